#pragma once
// At most one scan, action or Put Back runs at a time in the whole application.

#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace orvo {

// The gate's refusal: `busy` names the activity that holds the gate.
class ActivityError : public std::exception {
public:
    enum class Case { busy };

    static ActivityError busy(std::string runningName) { return ActivityError(std::move(runningName)); }

    Case kind() const { return Case::busy; }
    const std::string& name() const { return name_; }
    // No words of its own: callers word it (see S::anotherTask).
    const char* what() const noexcept override { return description_.c_str(); }

    friend bool operator==(const ActivityError& a, const ActivityError& b) { return a.name_ == b.name_; }

private:
    explicit ActivityError(std::string name)
        : name_(std::move(name)), description_("The operation couldn't be completed. (busy: " + name_ + ")") {}
    std::string name_;
    std::string description_;
};

class ActivityGate {
public:
    // The one gate of the process, made on first use and never released.
    static const std::shared_ptr<ActivityGate>& shared();

    // Claims the gate as one step; throws ActivityError::busy with the holder's name.
    void begin(const std::string& name);
    // Frees the gate; never fails, compares no names.
    void end();
    std::optional<std::string> running() const;

    // A claim that is released when it goes out of scope, on every path.
    class Claim {
    public:
        Claim(ActivityGate& gate, const std::string& name) : gate_(&gate) { gate.begin(name); }
        ~Claim() { release(); }
        void release() {
            if (gate_) gate_->end();
            gate_ = nullptr;
        }
        Claim(const Claim&) = delete;
        Claim& operator=(const Claim&) = delete;

    private:
        ActivityGate* gate_;
    };

private:
    mutable std::mutex mutex_;
    std::optional<std::string> running_;
};

} // namespace orvo

#pragma once
// What the tests of pages that work off the main thread share: a gate a fake
// waits at until the test opens it, so a test decides when background work
// ends, and a record of the threads the fakes ran on.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace orvo::test {

class WorkGate {
public:
    explicit WorkGate(bool open = true) : open_(open) {}
    void close() {
        std::lock_guard lock(mutex_);
        open_ = false;
    }
    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }
    // Waits until the gate is open; counts the waiters meanwhile.
    void pass() {
        std::unique_lock lock(mutex_);
        ++waiting_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
        --waiting_;
    }
    // Whether someone stands at the closed gate now.
    bool waiting() {
        std::lock_guard lock(mutex_);
        return waiting_ > 0;
    }
    // Waits until someone stands at the closed gate.
    void awaitWaiter() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return waiting_ > 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_;
    int waiting_ = 0;
};

// A closed gate of a test that the fakes' threads share: a call the
// application made just before the test ended may come to it after the end,
// so it lives as long as a fake holds it (capture held() by value), and it
// opens when the test ends, however it ends, so that no thread waits at it
// for ever.
class SharedGate {
public:
    SharedGate() = default;
    SharedGate(const SharedGate&) = delete;
    SharedGate& operator=(const SharedGate&) = delete;
    ~SharedGate() { gate_->open(); }
    std::shared_ptr<WorkGate> held() const { return gate_; }
    WorkGate* operator->() const { return gate_.get(); }

private:
    std::shared_ptr<WorkGate> gate_ = std::make_shared<WorkGate>(false);
};

} // namespace orvo::test

#pragma once
// A simulated launchd for the tests of the original platform's startup rules.
// This system has no launchd: the application never uses one.

#include "OrvoScanners/Startup/LaunchControl.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace orvo {

// A simulated launchd whose whole state lives in `file`: the loaded and the
// disabled jobs, each as domain + "/" + label. Every operation reads the file,
// changes the state and writes it back (only when it changed), under a lock of
// this instance (copies share it).
class SimulatedLaunchd {
public:
    struct State {
        std::set<std::string> loaded;
        std::set<std::string> disabled;
        friend bool operator==(const State&, const State&) = default;
    };

    explicit SimulatedLaunchd(URL file);

    const URL& file() const { return shared_->file; }

    // A login that loads every labelled job file of `folder` into `domain`, after
    // dropping what that domain had loaded; disabled jobs stay unloaded.
    void login(const URL& folder, const std::string& domain) const;
    bool isLoaded(const std::string& label, const std::string& domain) const;
    // The five operations on this instance (no change guard).
    LaunchControl control() const;

    // The "Label" text of a property-list file; absent when there is none.
    static std::optional<std::string> label(const URL& file);

private:
    struct Shared {
        URL file;
        std::mutex lock;
    };
    // One read-change-write cycle under the lock. `change` may throw; nothing is
    // written then.
    template <class Result>
    static Result cycle(Shared& shared, const std::function<Result(State&)>& change);

    std::shared_ptr<Shared> shared_;
};

} // namespace orvo

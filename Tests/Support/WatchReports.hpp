#pragma once
// Collects what a folder watcher reports from its own thread, as the names of
// the entries in each batch, so that a test waits for an arrival with a bound
// (an event, not a sleep). Every member may be called from any thread.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace orvo::test {

// The names of the entries a watcher reported, in its order.
inline std::vector<std::string> entryNames(const std::vector<std::filesystem::path>& urls) {
    std::vector<std::string> names;
    for (const auto& url : urls) names.push_back(url.filename().string());
    return names;
}

class WatchReports {
public:
    // The callback to hand the watcher.
    std::function<void(std::vector<std::filesystem::path>)> handler() {
        return [this](std::vector<std::filesystem::path> urls) {
            auto names = entryNames(urls);
            std::lock_guard guard(mutex_);
            batches_.push_back(std::move(names));
            changed_.notify_all();
        };
    }
    // Waits until `name` has been reported, at most `limit`.
    bool waitFor(const std::string& name, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return countLocked(name) > 0; });
    }
    int count(const std::string& name) {
        std::lock_guard guard(mutex_);
        return countLocked(name);
    }
    std::vector<std::vector<std::string>> batches() {
        std::lock_guard guard(mutex_);
        return batches_;
    }

private:
    int countLocked(const std::string& name) const {
        int n = 0;
        for (const auto& batch : batches_)
            for (const auto& each : batch) n += each == name;
        return n;
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::vector<std::string>> batches_;
};

} // namespace orvo::test

#pragma once
// The main thread of a test: work is queued until the test runs it, and delayed
// work waits on virtual time, so no test ever sleeps.

#include "Platform/MainExecutor.hpp"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>

namespace orvo {

class ManualMainExecutor final : public MainExecutor {
public:
    void post(std::function<void()> work) override;
    void postAfter(double seconds, std::function<void()> work) override;
    double monotonicNow() const override;

    // Runs everything posted so far, and whatever that posts, until the queue is empty.
    // Returns the number of jobs run. Delayed work runs only when time reaches it.
    int drain();
    // Moves virtual time forward by `seconds`, running due delayed work in time order
    // and draining after each.
    int advance(double seconds);
    // How long, on real time, a worker may take to report before a test calls it
    // hung: far beyond what any report takes even on a machine busy with other
    // work, so only a report that never comes reaches it.
    static constexpr double hangSeconds = 300;
    // Waits (on real time, up to `timeoutSeconds`) until some work is posted, for tests
    // whose worker thread reports back; returns false on time-out.
    bool waitForWork(double timeoutSeconds = hangSeconds);
    // Drains repeatedly until `done()` holds, waiting for worker posts in between;
    // `done()` is asked again at least every `recheckSeconds` without a post, as
    // it may look at state a worker changes after its last post.
    bool runUntil(const std::function<bool()>& done, double timeoutSeconds = hangSeconds);
    static constexpr double recheckSeconds = 0.01;
    size_t pendingCount() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<std::function<void()>> queue_;
    std::multimap<std::pair<double, uint64_t>, std::function<void()>> delayed_;
    uint64_t sequence_ = 0;
    double now_ = 0;
};

} // namespace orvo

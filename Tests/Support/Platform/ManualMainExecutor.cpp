#include "Support/Platform/ManualMainExecutor.hpp"

#include <algorithm>
#include <chrono>

namespace orvo {

void ManualMainExecutor::post(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(work));
    }
    posted_.notify_all();
}

void ManualMainExecutor::postAfter(double seconds, std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        delayed_.emplace(std::make_pair(now_ + (seconds > 0 ? seconds : 0), sequence_++), std::move(work));
    }
    posted_.notify_all();
}

double ManualMainExecutor::monotonicNow() const {
    std::lock_guard lock(mutex_);
    return now_;
}

int ManualMainExecutor::drain() {
    int ran = 0;
    for (;;) {
        std::function<void()> job;
        {
            std::lock_guard lock(mutex_);
            if (queue_.empty()) {
                // Delayed work that is already due counts as posted.
                auto it = delayed_.begin();
                if (it == delayed_.end() || it->first.first > now_) break;
                job = std::move(it->second);
                delayed_.erase(it);
            } else {
                job = std::move(queue_.front());
                queue_.pop_front();
            }
        }
        job();
        ++ran;
    }
    return ran;
}

int ManualMainExecutor::advance(double seconds) {
    int ran = drain();
    double target;
    {
        std::lock_guard lock(mutex_);
        target = now_ + seconds;
    }
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            auto it = delayed_.begin();
            if (it == delayed_.end() || it->first.first > target) {
                now_ = target;
                break;
            }
            if (it->first.first > now_) now_ = it->first.first;
        }
        ran += drain();
    }
    ran += drain();
    return ran;
}

bool ManualMainExecutor::waitForWork(double timeoutSeconds) {
    std::unique_lock lock(mutex_);
    return posted_.wait_for(lock, std::chrono::duration<double>(timeoutSeconds), [&] {
        return !queue_.empty() || (!delayed_.empty() && delayed_.begin()->first.first <= now_);
    });
}

bool ManualMainExecutor::runUntil(const std::function<bool()>& done, double timeoutSeconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    for (;;) {
        drain();
        if (done()) return true;
        auto left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return false;
        // Posted work wakes this at once; `done` may also turn on a worker's
        // own state that changes with no post after it (a worker that counts
        // itself finished only after posting its report), which nothing would
        // wake this for: it is looked at again after a short while.
        waitForWork(std::min(left, recheckSeconds));
    }
}

size_t ManualMainExecutor::pendingCount() const {
    std::lock_guard lock(mutex_);
    return queue_.size() + delayed_.size();
}

} // namespace orvo

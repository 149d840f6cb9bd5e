#pragma once
// Work spread over a fixed set of threads, each with a queue of its own: a
// thread takes its own newest item first (so a walk goes deep and its folders
// stay in the cache) and, when it has none, the oldest item of another thread
// (the largest piece of work left). Items are few (one per folder), so one lock
// guards every queue. The threads come from the ThreadReserve and go back to it.

#include "OrvoCore/Scan/ThreadReserve.hpp"
#include "Platform/Tasks.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace orvo {

template <class Item>
class StealingPool {
public:
    // `process(item, worker)` runs on worker `worker` and may push more items.
    // Workers run under `token`; the first failure of a `process` stops them all.
    using Process = std::function<void(Item&, unsigned worker)>;

    // While `gate` (when given) answers false no worker takes an item; reopen()
    // wakes them to ask again. `newestFirst`: a worker takes another's newest
    // item too, for work whose newest items are the most wanted.
    StealingPool(unsigned threads, Process process, std::stop_token token, std::function<bool()> gate = {},
                 bool newestFirst = false)
        : process_(std::move(process)), gate_(std::move(gate)), newestFirst_(newestFirst),
          queues_(std::max(1u, threads)) {
        threads_.reserve(queues_.size());
        for (unsigned w = 0; w < queues_.size(); ++w)
            threads_.push_back(ThreadReserve::run([this, w, token] { work(w, token); }));
    }
    ~StealingPool() { stop(); }
    StealingPool(const StealingPool&) = delete;
    StealingPool& operator=(const StealingPool&) = delete;

    unsigned size() const { return static_cast<unsigned>(queues_.size()); }

    // Adds an item to `worker`'s queue (any index; taken modulo the count).
    void push(unsigned worker, Item item) {
        {
            std::lock_guard guard(lock_);
            if (stopped_) return;
            queues_[worker % queues_.size()].push_back(std::move(item));
            ++pending_;
        }
        ready_.notify_one();
    }

    void reopen() {
        { std::lock_guard guard(lock_); }
        ready_.notify_all();
    }

    // Waits until every item pushed so far has been processed, then passes on
    // the first failure, if any.
    void waitIdle() {
        std::unique_lock guard(lock_);
        idle_.wait(guard, [&] { return pending_ == 0 || failure_; });
        if (failure_) std::rethrow_exception(failure_);
    }

    // The first failure so far, or none.
    std::exception_ptr failure() const {
        std::lock_guard guard(lock_);
        return failure_;
    }

    // Drops what is queued and joins every worker once it is done with its item.
    void stop() {
        {
            std::lock_guard guard(lock_);
            stopped_ = true;
            for (auto& q : queues_) q.clear();
        }
        ready_.notify_all();
        for (auto& t : threads_)
            if (t.joinable()) t.join();
    }

private:
    bool takeLocked(unsigned w, Item& item) {
        if (gate_ && !gate_()) return false;
        if (!queues_[w].empty()) {
            item = std::move(queues_[w].back());
            queues_[w].pop_back();
            return true;
        }
        for (std::size_t k = 1; k < queues_.size(); ++k) {
            auto& other = queues_[(w + k) % queues_.size()];
            if (!other.empty()) {
                if (newestFirst_) {
                    item = std::move(other.back());
                    other.pop_back();
                } else {
                    item = std::move(other.front());
                    other.pop_front();
                }
                return true;
            }
        }
        return false;
    }

    void work(unsigned w, std::stop_token token) {
        CancellationScope scope(token);
        for (;;) {
            Item item;
            {
                std::unique_lock guard(lock_);
                ready_.wait(guard, [&] { return stopped_ || takeLocked(w, item); });
                if (stopped_) return;
            }
            std::exception_ptr failed;
            try {
                process_(item, w);
            } catch (...) {
                failed = std::current_exception();
            }
            item = Item();
            bool idle = false;
            {
                std::lock_guard guard(lock_);
                if (failed && !failure_) failure_ = failed;
                if (failed) {
                    stopped_ = true;
                    for (auto& q : queues_) q.clear();
                }
                idle = --pending_ == 0 || failed;
            }
            if (failed) ready_.notify_all();
            if (idle) idle_.notify_all();
        }
    }

    Process process_;
    std::function<bool()> gate_;
    const bool newestFirst_;
    mutable std::mutex lock_;
    std::condition_variable ready_;
    std::condition_variable idle_;
    std::vector<std::deque<Item>> queues_;
    std::size_t pending_ = 0;
    bool stopped_ = false;
    std::exception_ptr failure_;
    std::vector<ThreadReserve::Running> threads_;
};

} // namespace orvo

/*
 * Runs numbered pieces of work on a pool of threads and commits them on the calling thread in
 * ascending order. Workers draw indices from one shared atomic counter and record, under one
 * mutex, that each index is done along with any exception it threw, then wake the caller. The
 * caller waits for index 0, then 1, and so on, committing each and rethrowing its failure after
 * the commit. The Pool guard outlives every early exit: it raises the abandoned flag and joins all
 * threads before the shared locals go away.
 */
#include "OrvoScanners/Duplicates/OrderedWorkerPool.hpp"

#include "Platform/Tasks.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace orvo {

void runInOrder(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& work,
                const std::function<void(std::size_t)>& commit) {
    // On this path a failure is rethrown right after its commit, so later indices neither work nor
    // commit.
    if (threads <= 1 || count <= 1) {
        for (std::size_t i = 0; i < count; ++i) {
            std::exception_ptr failure;
            try {
                work(i);
            } catch (...) {
                failure = std::current_exception();
            }
            commit(i);
            if (failure) std::rethrow_exception(failure);
        }
        return;
    }
    std::mutex lock;
    std::condition_variable finished;
    std::vector<char> done(count, 0);
    std::vector<std::exception_ptr> failures(count);
    std::atomic<std::size_t> next{0};
    std::atomic<bool> abandoned{false};
    // The caller's token is read on the caller's thread and handed to each worker's
    // CancellationScope, so the workers run under it.
    const std::stop_token token = currentStopToken();

    auto body = [&] {
        CancellationScope scope(token);
        while (!abandoned.load(std::memory_order_relaxed)) {
            // fetch_add gives each index to exactly one thread; a thread that draws count or more
            // returns. With count 3 and two threads, the draws of 3 and 4 end both threads.
            const std::size_t i = next.fetch_add(1);
            if (i >= count) return;
            std::exception_ptr failure;
            try {
                work(i);
            } catch (...) {
                failure = std::current_exception();
            }
            {
                // done and failures are written under the same lock the caller waits on, so after
                // its wait the caller sees both together.
                std::lock_guard guard(lock);
                done[i] = 1;
                failures[i] = failure;
            }
            finished.notify_all();
        }
    };
    // Declared after lock, done and failures, so it is destroyed first, also when commit or a
    // rethrow leaves early. Setting abandoned stops each worker after its current item, and the
    // joins finish before the state it uses is freed.
    struct Pool {
        std::atomic<bool>& abandoned;
        std::vector<std::jthread> threads;
        ~Pool() {
            abandoned = true;
            for (auto& t : threads) t.join();
        }
    } pool{abandoned, {}};
    // Never more threads than items.
    const std::size_t workers = std::min<std::size_t>(threads, count);
    pool.threads.reserve(workers);
    for (std::size_t t = 0; t < workers; ++t) pool.threads.emplace_back(body);

    for (std::size_t i = 0; i < count; ++i) {
        std::exception_ptr failure;
        {
            std::unique_lock guard(lock);
            // Waits for exactly index i, even when later indices are already done, which keeps
            // commits in ascending order.
            finished.wait(guard, [&] { return done[i] != 0; });
            failure = failures[i];
        }
        commit(i);
        // Rethrowing here skips every later commit; the Pool destructor then stops and joins the
        // workers.
        if (failure) std::rethrow_exception(failure);
    }
}

} // namespace orvo

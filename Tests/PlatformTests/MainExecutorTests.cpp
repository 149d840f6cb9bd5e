/*
 * Exercises ManualMainExecutor, which runs posted work only when the test calls drain, advance or
 * runUntil, and keeps a virtual clock that only advance moves, so delayed work runs at its due
 * time. It also checks that Task cancellation reaches code through a per-scope stop token:
 * checkCancellation throws CancellationError and isCancelled reports it, and CancellationScope
 * swaps the token for its lifetime.
 */
#include "Platform/Errors.hpp"
#include "Support/Platform/ManualMainExecutor.hpp"
#include "Platform/Tasks.hpp"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <vector>

using namespace orvo;

// Work posted while drain runs goes behind what was already queued, so 1 and 2 come before 3, and
// drain counts all three runs.
TEST(ManualMainExecutor, DrainRunsWorkInOrderIncludingWhatItPosts) {
    ManualMainExecutor main;
    std::vector<int> order;
    main.post([&] {
        order.push_back(1);
        main.post([&] { order.push_back(3); });
    });
    main.post([&] { order.push_back(2); });
    EXPECT_EQ(main.drain(), 3);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(ManualMainExecutor, DelayedWorkRunsOnlyWhenVirtualTimeReachesIt) {
    ManualMainExecutor main;
    std::vector<double> ranAt;
    // Due at virtual time 10, far beyond the first advance, so it waits for the second.
    main.postAfter(10, [&] { ranAt.push_back(main.monotonicNow()); });
    main.postAfter(0.2, [&] {
        ranAt.push_back(main.monotonicNow());
        // Posted at virtual time 0.2, so it falls due at 0.4, still inside the same advance to
        // 0.5.
        main.postAfter(0.2, [&] { ranAt.push_back(main.monotonicNow()); });
    });
    // drain runs only what is due now and leaves the clock at 0, so nothing delayed runs here.
    main.drain();
    EXPECT_TRUE(ranAt.empty());
    main.advance(0.5);
    ASSERT_EQ(ranAt.size(), 2u);
    // Each callback sees the clock at its own due time, not at the end of the advance.
    EXPECT_DOUBLE_EQ(ranAt[0], 0.2);
    EXPECT_DOUBLE_EQ(ranAt[1], 0.4);
    EXPECT_DOUBLE_EQ(main.monotonicNow(), 0.5);
    // 0.5 + 9.5 reaches exactly 10, so work due at the current time runs.
    main.advance(9.5);
    ASSERT_EQ(ranAt.size(), 3u);
    EXPECT_DOUBLE_EQ(ranAt[2], 10);
}

TEST(ManualMainExecutor, WorkerPostsAreRunByRunUntil) {
    ManualMainExecutor main;
    bool done = false;
    Task worker([&] { main.post([&] { done = true; }); });
    EXPECT_TRUE(main.runUntil([&] { return done; }));
}

// A worker that counts itself finished only after its report was posted and
// run, and posts nothing more: runUntil sees it finish, however long after the
// report that comes, instead of waiting for a post until it times out (then
// it would see it only at its time-out, and take that long).
TEST(ManualMainExecutor, RunUntilSeesAWorkerFinishAfterItsLastPost) {
    constexpr double timeout = 60;
    ManualMainExecutor main;
    const auto start = std::chrono::steady_clock::now();
    std::atomic<bool> reported = false, looked = false, finished = false;
    Task worker([&] {
        main.post([&] { reported = true; });
        // Blocks until the predicate has been checked at least once after the report ran, so
        // finished is set with no later post to wake runUntil.
        looked.wait(false); // until runUntil has looked once after the report
        finished = true;
    });
    EXPECT_TRUE(main.runUntil(
        [&] {
            // Releases the worker only once, and only after the posted report has run.
            if (reported && !looked) {
                looked = true;
                looked.notify_all();
            }
            return finished.load();
        },
        timeout));
    // Proves runUntil noticed the finish by itself rather than returning at the time-out.
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), timeout);
}

TEST(Tasks, CancellationIsSeenInsideTheTaskOnly) {
    // Outside any task there is no cancelled token, so neither call reports cancellation.
    EXPECT_FALSE(isCancelled());
    EXPECT_NO_THROW(checkCancellation());
    std::stop_source source;
    std::atomic<bool> threw{false};
    std::atomic<bool> started{false};
    Task task([&] {
        started = true;
        try {
            while (true) checkCancellation();
        } catch (const CancellationError&) {
            threw = true;
        }
    });
    while (!started) std::this_thread::yield();
    task.cancel();
    task.join();
    EXPECT_TRUE(threw);
}

TEST(Tasks, CancellationScopeRestoresThePreviousToken) {
    std::stop_source outer;
    outer.request_stop();
    {
        CancellationScope scope(outer.get_token());
        EXPECT_TRUE(isCancelled());
        {
            std::stop_source inner;
            CancellationScope nested(inner.get_token());
            EXPECT_FALSE(isCancelled());
        }
        // Once the nested scope ends, the stopped outer token is current again and
        // checkCancellation throws.
        EXPECT_THROW(checkCancellation(), CancellationError);
    }
    EXPECT_FALSE(isCancelled());
}

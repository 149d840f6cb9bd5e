/*
 * Checks that work posted from another thread runs on the thread that pumps the Qt event loop, in
 * posting order, that postAfter waits its delay, and that work posted to an executor destroyed
 * before the loop turns is dropped.
 */
#include "OrvoCleanApp/Shell/QtMainExecutor.hpp"

#include <QCoreApplication>
#include <QTest>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using namespace orvo;

// What a worker posts runs on the thread of the event loop, in order, and
// delayed work waits for its time.
TEST(QtMainExecutor, RunsWhatWorkersPostOnTheMainThread) {
    auto executor = std::make_shared<QtMainExecutor>();
    const auto mainThread = std::this_thread::get_id();
    std::vector<int> ran;
    bool onMain = true;
    // Starts at −1, so the delay check fails if the delayed work never records its time.
    double delayedAt = -1;
    double postedAt = 0;

    std::thread worker([&] {
        executor->post([&] {
            onMain = onMain && std::this_thread::get_id() == mainThread;
            ran.push_back(1);
        });
        executor->post([&] { ran.push_back(2); });
        postedAt = executor->monotonicNow();
        executor->postAfter(0.05, [&] {
            onMain = onMain && std::this_thread::get_id() == mainThread;
            delayedAt = executor->monotonicNow();
            ran.push_back(3);
        });
    });
    worker.join();
    EXPECT_TRUE(ran.empty()); // nothing runs until the loop turns

    ASSERT_TRUE(QTest::qWaitFor([&] { return ran.size() == 3; }, 5000));
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(onMain);
    // Allows 5 ms less than the 0.05 s delay, for timer coarseness.
    EXPECT_GE(delayedAt - postedAt, 0.045);
}

TEST(QtMainExecutor, WorkPostedAfterItIsGoneIsDropped) {
    bool ran = false;
    {
        auto executor = std::make_shared<QtMainExecutor>();
        executor->post([&] { ran = true; });
    }
    // The executor is gone before events are processed, so its queued work must not run.
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);
}

// The threads walks borrow: work runs to its end before join() returns, work
// handed out together runs at once, and a thread that is done is taken again.

#include "OrvoCore/Scan/ThreadReserve.hpp"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <latch>
#include <thread>
#include <vector>

using namespace orvo;

TEST(ThreadReserve, WorkHandedOutTogetherRunsAtOnceAndIsDoneWhenJoined) {
    // Each of the eight waits for all the others: one thread running two would never finish.
    constexpr int count = 8;
    std::latch together(count);
    std::atomic<int> finished{0};
    std::vector<ThreadReserve::Running> running;
    for (int i = 0; i < count; ++i)
        running.push_back(ThreadReserve::run([&] {
            together.arrive_and_wait();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ++finished;
        }));
    for (auto& work : running) {
        work.join();
        EXPECT_FALSE(work.joinable());
    }
    EXPECT_EQ(finished.load(), count);
    EXPECT_GE(ThreadReserve::waiting(), count);
}

TEST(ThreadReserve, AThreadDoneWithItsWorkTakesTheNextAndLettingGoWaits) {
    std::thread::id first, second;
    ThreadReserve::run([&] { first = std::this_thread::get_id(); }).join();
    const int waiting = ThreadReserve::waiting();
    ASSERT_GE(waiting, 1);
    std::atomic<bool> done{false};
    {
        ThreadReserve::Running work = ThreadReserve::run([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            second = std::this_thread::get_id();
            done = true;
        });
        EXPECT_EQ(ThreadReserve::waiting(), waiting - 1);
    } // let go of without a join
    EXPECT_TRUE(done.load());
    EXPECT_EQ(ThreadReserve::waiting(), waiting);
    EXPECT_NE(second, std::this_thread::get_id());
    EXPECT_NE(second, std::thread::id());
    if (waiting == 1) {
        EXPECT_EQ(second, first);
    }
}

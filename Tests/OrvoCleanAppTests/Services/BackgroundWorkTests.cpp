// The one owner of the work screens hand off the main thread: completions reach
// only a context that still lives, the owner's end stops what can stop and waits
// for what must finish (a log write), and a work can be stopped on its own.

#include "OrvoCleanAppTests/Support/BackgroundFakes.hpp"
#include "OrvoCleanApp/Services/BackgroundWork.hpp"
#include "Support/Platform/ManualMainExecutor.hpp"
#include "Support/TempFolder.hpp"
#include "OrvoCore/Removal/ActionLog.hpp"
#include "Platform/Tasks.hpp"

#include <QObject>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>

using namespace orvo;
using namespace orvo::test;

namespace {

// Waits (on real time, without sleeping) until `flag` is set.
void awaitSet(std::atomic<bool>& flag) {
    while (!flag.load()) flag.wait(false);
}
void set(std::atomic<bool>& flag) {
    flag.store(true);
    flag.notify_all();
}

// Runs until asked to stop; says so as it ends.
void untilStopped(std::atomic<bool>& stopped) {
    try {
        for (;;) {
            checkCancellation();
            std::this_thread::yield();
        }
    } catch (...) {
        set(stopped);
        throw;
    }
}

class BackgroundWorkTest : public ::testing::Test {
protected:
    std::shared_ptr<ManualMainExecutor> main = std::make_shared<ManualMainExecutor>();
    std::unique_ptr<BackgroundWork> work = std::make_unique<BackgroundWork>(main);
};

} // namespace

TEST_F(BackgroundWorkTest, ACompletionReachesOnlyAContextThatStillLives) {
    auto kept = std::make_unique<QObject>();
    auto gone = std::make_unique<QObject>();
    std::optional<int> keptGot, goneGot;
    work->run<int>(kept.get(), [] { return 7; }, [&](int value) { keptGot = value; });
    work->run<int>(gone.get(), [] { return 8; }, [&](int value) { goneGot = value; });
    // Both works end and post before the main thread runs; only then does the second screen go.
    while (main->pendingCount() < 2) ASSERT_TRUE(main->waitForWork());
    EXPECT_EQ(work->pending(), 2);
    gone.reset();
    ASSERT_TRUE(main->runUntil([&] { return work->pending() == 0; }));
    EXPECT_EQ(keptGot, 7);
    EXPECT_EQ(goneGot, std::nullopt);

    // A work that fails reports nothing, and counts as ended.
    bool reported = false;
    work->run<int>(kept.get(), []() -> int { throw std::runtime_error("unreadable"); }, [&](int) { reported = true; });
    ASSERT_TRUE(main->runUntil([&] { return work->pending() == 0; }));
    EXPECT_FALSE(reported);
}

TEST_F(BackgroundWorkTest, TheOwnersEndStopsWhatCanStopAndWaitsForWhatMustFinish) {
    std::atomic<bool> stopped{false}, finished{false}, finishSawStop{false};
    WorkGate gate(false);
    work->start([&] { untilStopped(stopped); });
    work->start(
        [&] {
            gate.pass();
            finishSawStop = isCancelled();
            set(finished);
        },
        BackgroundWork::AtEnd::finish);
    gate.awaitWaiter();

    std::jthread ending([&] { work.reset(); });
    // The stoppable work ends as the owner's end begins; the other is still waited for.
    awaitSet(stopped);
    EXPECT_FALSE(finished.load());
    gate.open();
    ending.join();
    EXPECT_TRUE(finished.load()) << "the owner ended before the work it must wait for";
    EXPECT_FALSE(finishSawStop.load()) << "work that must finish was asked to stop";
}

TEST_F(BackgroundWorkTest, AWorkStopsOnItsOwnWhenItsSourceAsks) {
    std::atomic<bool> stopped{false};
    QObject context;
    bool reported = false;
    std::stop_source source = work->run<int>(
        &context,
        [&] {
            untilStopped(stopped);
            return 1;
        },
        [&](int) { reported = true; });
    source.request_stop();
    ASSERT_TRUE(main->runUntil([&] { return work->pending() == 0; }));
    EXPECT_TRUE(stopped.load());
    EXPECT_FALSE(reported);
}

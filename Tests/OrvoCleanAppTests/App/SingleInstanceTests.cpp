// One instance per user: the lock and the socket in a private runtime folder.

#include "OrvoCleanApp/App/SingleInstance.hpp"
#include "Support/TempFolder.hpp"

#include <QLocalSocket>
#include <QTest>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

using namespace orvo;
using namespace orvo::test;

TEST(SingleInstance, ALaterStartAsksTheFirstToComeForwardAndTakesOverOnceItIsGone) {
    TempFolder runtime;
    const QString folder = QString::fromStdString(runtime.path().string());
    auto first = std::make_unique<SingleInstance>(folder);
    ASSERT_TRUE(first->isFirst());
    int raised = 0;
    first->onRaise([&] { ++raised; });

    SingleInstance second(folder, 2000);
    EXPECT_FALSE(second.isFirst());
    EXPECT_TRUE(second.asked());
    ASSERT_TRUE(QTest::qWaitFor([&] { return raised == 1; }, 5000));

    // Something else on the socket raises nothing.
    QLocalSocket stranger;
    stranger.connectToServer(folder + "/orvoclean.socket");
    ASSERT_TRUE(stranger.waitForConnected(2000));
    stranger.write("delete everything\n");
    stranger.waitForBytesWritten(1000);
    QTest::qWait(200);
    EXPECT_EQ(raised, 1);

    first.reset();
    SingleInstance third(folder);
    EXPECT_TRUE(third.isFirst());
}

TEST(SingleInstance, ARunningOneThatNeverListensIsNotWaitedForLong) {
    TempFolder runtime;
    const QString folder = QString::fromStdString(runtime.path().string());
    SingleInstance first(folder);
    ASSERT_TRUE(first.isFirst());
    // Its socket gone (a stuck run): the later start gives up within its limit.
    std::filesystem::remove(runtime.path() / "orvoclean.socket");
    SingleInstance second(folder, 300);
    EXPECT_FALSE(second.isFirst());
    EXPECT_FALSE(second.asked());
}

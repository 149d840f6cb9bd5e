/*
 * Tests the hold-to-exit timer and the wipe-down time limit against fixed times, each given as an
 * offset from one base Date. HoldToExit measures progress from the first key-down of a hold, held
 * between 0 and 1, and reports exit once progress reaches 1. Repeated key-downs keep the first
 * start, and keyUp returns the object to its freshly constructed state. WipeDownLimit counts down
 * from its start time and stops at zero once the limit is reached.
 */
#include "OrvoCore/System/WipeDown.hpp"

#include <gtest/gtest.h>


using namespace orvo;

namespace {
// Every case is written as an offset from this one base time, so only the differences between
// times matter.
const Date t{800'000'000};
}

TEST(HoldToExit, ProgressAndExitFollowTheHold) {
    HoldToExit hold(2.0);
    EXPECT_EQ(hold.progress(t), 0);
    EXPECT_FALSE(hold.shouldExit(t.addingSeconds(5)));

    hold.keyDown(t);
    struct Case { double after; double progress; bool exit; };
    // With a 2-second hold, 1 second gives 1/2 = 0.5 and 1.999 gives 0.9995. Progress is held at 1
    // from 2 seconds on and at 0 before the key-down (the -1 case).
    for (const auto& c : {Case{0, 0, false}, Case{1, 0.5, false}, Case{1.999, 0.9995, false}, Case{2, 1, true},
                          Case{3, 1, true}, Case{-1, 0, false}}) {
        SCOPED_TRACE(c.after);
        EXPECT_NEAR(hold.progress(t.addingSeconds(c.after)), c.progress, 1e-6);
        EXPECT_EQ(hold.shouldExit(t.addingSeconds(c.after)), c.exit);
    }
}

TEST(HoldToExit, RepeatedKeyDownKeepsTheHoldAndKeyUpEndsIt) {
    HoldToExit hold(2.0);
    hold.keyDown(t);
    // The second key-down does not restart the count, so exit still comes 2 seconds after the
    // first one.
    hold.keyDown(t.addingSeconds(1.5)); // the key repeating while held
    EXPECT_TRUE(hold.shouldExit(t.addingSeconds(2)));

    hold.keyUp();
    // Equality with a new HoldToExit(2.0) shows keyUp clears the whole state, not only the start
    // time.
    EXPECT_EQ(hold, HoldToExit(2.0));
    EXPECT_EQ(hold.progress(t.addingSeconds(1.9)), 0);
    EXPECT_FALSE(hold.shouldExit(t.addingSeconds(10)));

    // A new hold counts from its own key-down.
    hold.keyDown(t.addingSeconds(10));
    // The new hold starts at 10, so 11 is 1 of 2 seconds (0.5), and 11.9 is still short of the
    // exit at 12.
    EXPECT_DOUBLE_EQ(hold.progress(t.addingSeconds(11)), 0.5);
    EXPECT_FALSE(hold.shouldExit(t.addingSeconds(11.9)));
}

TEST(HoldToExit, AHoldOfNoLengthNeverGivesANonNumber) {
    HoldToExit hold(0);
    hold.keyDown(t);
    // A zero-length hold at zero elapsed time would divide 0 by 0; it must give 0, and any later
    // time gives 1.
    EXPECT_EQ(hold.progress(t), 0); // 0 / 0
    EXPECT_EQ(hold.progress(t.addingSeconds(1)), 1);
    EXPECT_TRUE(hold.shouldExit(t.addingSeconds(1)));
}

TEST(WipeDownLimit, ExpiresExactlyAtTheLimit) {
    WipeDownLimit limit(t, 1);
    EXPECT_EQ(limit.limit, 60);
    // A limit of 1 gives 60 seconds: at 59.9 seconds, 0.1 remains. The limit expires at exactly
    // 60, and the remaining time stays at 0 after that.
    EXPECT_FALSE(limit.expired(t.addingSeconds(59.9)));
    EXPECT_NEAR(limit.remaining(t.addingSeconds(59.9)), 0.1, 1e-6);
    EXPECT_TRUE(limit.expired(t.addingSeconds(60)));
    EXPECT_EQ(limit.remaining(t.addingSeconds(60)), 0);
    EXPECT_TRUE(limit.expired(t.addingSeconds(600)));
    EXPECT_EQ(limit.remaining(t.addingSeconds(600)), 0);
    EXPECT_EQ(limit.remaining(t), 60);
}

/*
 * Checks ActivityGate, which lets one named activity run at a time. begin throws
 * ActivityError::busy naming the current holder while the gate is held, end frees it, and Claim
 * holds the gate for the length of a scope. The tests cover refusals, a race between threads, and
 * release when a scope unwinds through an exception.
 */
#include "OrvoCore/Scan/ActivityGate.hpp"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

using namespace orvo;

TEST(ActivityGate, SecondClaimNamesTheHolderWhateverItsOwnName) {
    ActivityGate gate;
    gate.begin("A");
    // Even the holder's own name "A" is refused, so begin does not treat a second claim by the
    // holder as re-entry.
    for (const char* second : {"A", "B"}) {
        try {
            gate.begin(second);
            FAIL() << "claim " << second << " should be refused";
        } catch (const ActivityError& e) {
            EXPECT_EQ(e, ActivityError::busy("A"));
        }
    }
    EXPECT_EQ(gate.running(), "A");
    gate.end();
    gate.begin("B");
    EXPECT_EQ(gate.running(), "B");
    gate.end();
    gate.end(); // on a free gate: nothing happens
    EXPECT_FALSE(gate.running());
    EXPECT_NE(ActivityError::busy("A"), ActivityError::busy("B"));
}

TEST(ActivityGate, ConcurrentClaimsLetExactlyOneThrough) {
    // A fresh gate in each of fifty rounds gives the four threads many chances to overlap, and
    // every round must admit exactly one.
    for (int round = 0; round < 50; ++round) {
        ActivityGate gate;
        std::atomic<int> admitted{0};
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i)
            threads.emplace_back([&, i] {
                while (!go) std::this_thread::yield();
                try {
                    gate.begin("claim " + std::to_string(i));
                    ++admitted;
                } catch (const ActivityError&) {
                }
            });
        go = true;
        for (auto& t : threads) t.join();
        EXPECT_EQ(admitted, 1);
    }
}

TEST(ActivityGate, ClaimReleasesOnEveryPathButARefusedOneNeverEnds) {
    ActivityGate gate;
    try {
        ActivityGate::Claim claim(gate, "scan: X");
        throw std::runtime_error("failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(gate.running());
    ActivityGate::Claim holder(gate, "scan: X");
    // A Claim whose begin was refused must not end the gate when it is destroyed, because that
    // would free the holder's claim; the next line checks that "scan: X" still runs.
    EXPECT_THROW(ActivityGate::Claim(gate, "scan: Y"), ActivityError);
    EXPECT_EQ(gate.running(), "scan: X");
    EXPECT_EQ(&*ActivityGate::shared(), &*ActivityGate::shared());
}

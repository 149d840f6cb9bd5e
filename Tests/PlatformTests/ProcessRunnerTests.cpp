#include "Platform/ProcessRunner.hpp"
#include "Support/ProcessFacts.hpp"
#include "Support/TempFolder.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

using namespace orvo::platform;

namespace {

ProcessResult sh(const std::string& script, ProcessOptions options = {}) {
    return runProcess({"/bin/sh", "-c", script}, options);
}

} // namespace

TEST(ProcessRunner, KeepsTheStreamsApartAndReportsTheExitStatus) {
    auto r = sh("printf out; printf err >&2; exit 3");
    EXPECT_TRUE(r.started);
    EXPECT_EQ(r.exitStatus, 3);
    EXPECT_EQ(r.signal, std::nullopt);
    EXPECT_EQ(r.output, "out");
    EXPECT_EQ(r.errorOutput, "err");
    EXPECT_GE(r.seconds, 0);
}

TEST(ProcessRunner, MergedOutputKeepsTheOrderOfWriting) {
    auto r = sh("printf a; printf b >&2; printf c; printf d >&2", {.mergeOutput = true});
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.output, "abcd");
    EXPECT_EQ(r.errorOutput, "");
}

// A runner that read one stream to its end before the other would wait forever
// here: the child blocks on a full standard-error pipe while nobody reads it.
TEST(ProcessRunner, MegabytesOnBothStreamsNeverStallTheChild) {
    const std::string script = "head -c 2097152 /dev/zero >&2; head -c 2097152 /dev/zero; "
                               "head -c 2097152 /dev/zero >&2";
    auto r = sh(script);
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.output.size(), 2097152u);
    EXPECT_EQ(r.errorOutput.size(), 2u * 2097152u);

    auto limited = sh(script, {.outputLimit = 100});
    EXPECT_EQ(limited.exitStatus, 0);
    EXPECT_EQ(limited.output.size(), 100u);
    EXPECT_EQ(limited.errorOutput.size(), 100u);
    EXPECT_EQ(limited.droppedBytes, 3u * 2097152u - 200u);

    auto merged = sh(script, {.mergeOutput = true, .outputLimit = 2048});
    EXPECT_EQ(merged.output.size(), 2048u);
    EXPECT_EQ(merged.droppedBytes, 3u * 2097152u - 2048u);
}

TEST(ProcessRunner, AProgramEndedByASignalHasNoExitStatus) {
    auto r = sh("kill -TERM $$");
    EXPECT_TRUE(r.started);
    EXPECT_EQ(r.exitStatus, std::nullopt);
    EXPECT_EQ(r.signal, SIGTERM);
}

TEST(ProcessRunner, ProgramsThatCannotStartSayWhy) {
    orvo::test::TempFolder tmp;
    auto notExecutable = tmp.write("script.sh", "#!/bin/sh\necho hi\n");
    struct Case {
        std::vector<std::string> commandLine;
        int error;
    } cases[] = {
        {{(tmp / "missing").string()}, ENOENT},
        {{notExecutable.string()}, EACCES},
        {{tmp.path().string()}, EACCES},
        {{"sh", "-c", "true"}, ENOENT}, // a bare name is not looked up on the search path
        {{}, EINVAL},
    };
    for (const auto& c : cases) {
        auto r = runProcess(c.commandLine);
        EXPECT_FALSE(r.started) << testing::PrintToString(c.commandLine);
        EXPECT_EQ(r.startError, c.error) << testing::PrintToString(c.commandLine);
        EXPECT_EQ(r.exitStatus, std::nullopt);
        EXPECT_EQ(r.seconds, 0);
    }
}

TEST(ProcessRunner, ArgumentsReachTheProgramAsTheyAreWithNoShellBetween) {
    auto r = runProcess({"/bin/sh", "-c", "printf '%s|' \"$0\" \"$@\"", "zero", "a b", "$(id)", "; rm -rf x", ""});
    EXPECT_EQ(r.output, "zero|a b|$(id)|; rm -rf x||");
}

TEST(ProcessRunner, TheChildGetsNoOtherDescriptorAndTheDefaultPipeSignal) {
    int leaked = ::open("/dev/null", O_RDONLY); // deliberately without close-on-exec
    ASSERT_GE(leaked, 3);
    auto previous = std::signal(SIGPIPE, SIG_IGN);
    auto r = sh("test -e /proc/self/fd/" + std::to_string(leaked) + " && echo leaked; grep SigIgn /proc/self/status");
    std::signal(SIGPIPE, previous);
    ::close(leaked);
    EXPECT_EQ(r.output.find("leaked"), std::string::npos) << r.output;
    // grep's own ignored signals: SIGPIPE (bit 13) must not be among them.
    auto mask = std::stoull(r.output.substr(r.output.find(':') + 1), nullptr, 16);
    EXPECT_EQ(mask & (1ull << (SIGPIPE - 1)), 0u) << r.output;
}

TEST(ProcessRunner, TheLiveRunnerRunsRealPrograms) {
    auto runner = ProcessRunner::live();
    auto r = runner({"/bin/sh", "-c", "echo hi"});
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.output, "hi\n");
}

TEST(ProcessRunner, AStopRequestKillsTheProgramAndKeepsItsOutputSoFar) {
    // The stop comes once the program has written its output, which it says by making a file: a
    // loaded machine may take any time to get that far, so no fixed delay stands in for it.
    orvo::test::TempFolder tmp;
    const auto begun = tmp / "begun";
    std::stop_source stop;
    std::thread requester([&] {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!std::filesystem::exists(begun) && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        stop.request_stop();
    });
    auto r = runProcess({"/bin/sh", "-c", "printf begun; : >\"$0\"; exec sleep 30", begun.string()},
                        {.stop = stop.get_token()});
    requester.join();
    EXPECT_EQ(r.signal, SIGKILL);
    EXPECT_EQ(r.exitStatus, std::nullopt);
    EXPECT_EQ(r.output, "begun");
    EXPECT_LT(r.seconds, 20);

    // Asked before it starts: it never gets far.
    EXPECT_EQ(sh("exec sleep 30", {.stop = stop.get_token()}).signal, SIGKILL);
    // A token that is never asked changes nothing.
    EXPECT_EQ(sh("exit 4", {.stop = std::stop_source().get_token()}).exitStatus, 4);
}

using orvo::test::ended;
using orvo::test::pidIn;

TEST(ProcessRunner, AProgramPastItsTimeLimitIsKilledWithItsGroup) {
    orvo::test::TempFolder tmp;
    const auto child = tmp / "child";
    // What the program started is in its group and ends with it; a program
    // that closed its output but runs on is ended all the same.
    struct Case {
        const char* name;
        std::string script;
    } cases[] = {
        {"with a child", "sleep 60 & echo $! >\"$0\"; printf begun; wait"},
        {"without its output", "sleep 60 & echo $! >\"$0\"; printf begun; exec >/dev/null 2>&1; wait"},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(child);
        auto r = runProcess({"/bin/sh", "-c", c.script, child.string()},
                            {.ownProcessGroup = true, .timeLimit = std::chrono::seconds(3)});
        EXPECT_TRUE(r.timedOut) << c.name;
        EXPECT_EQ(r.signal, SIGKILL) << c.name;
        EXPECT_EQ(r.output, "begun") << c.name;
        EXPECT_LT(r.seconds, 50) << c.name;
        const pid_t started = pidIn(child);
        ASSERT_GT(started, 0) << c.name;
        for (int i = 0; i < 500 && !ended(started); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(ended(started)) << c.name;
    }

    // Within its limit nothing changes.
    auto quick = sh("printf done; exit 3", {.ownProcessGroup = true, .timeLimit = std::chrono::seconds(60)});
    EXPECT_FALSE(quick.timedOut);
    EXPECT_EQ(quick.exitStatus, 3);
    EXPECT_EQ(quick.output, "done");
}

TEST(ProcessRunner, AChildThatLeftTheGroupAndHoldsTheOutputKeepsNoOneWaitingPastTheLimit) {
    orvo::test::TempFolder tmp;
    const auto escaped = tmp / "escaped";
    auto r = runProcess({"/bin/sh", "-c", "setsid sh -c 'echo $$ >\"$0\"; exec sleep 60' \"$0\" & sleep 60",
                         escaped.string()},
                        {.ownProcessGroup = true, .timeLimit = std::chrono::seconds(3)});
    const pid_t left = pidIn(escaped);
    if (left > 0) ::kill(left, SIGKILL);
    EXPECT_TRUE(r.timedOut);
    EXPECT_EQ(r.signal, SIGKILL);
    EXPECT_LT(r.seconds, 50);
}

TEST(ProcessRunner, TheRunEndsWhenTheProgramEndsThoughWhatItLeftHoldsItsOutput) {
    orvo::test::TempFolder tmp;
    const auto inGroup = tmp / "in-group", ownSession = tmp / "own-session", silent = tmp / "silent";
    // What the program leaves: a child in its group holding the output, one in
    // a session of its own holding it, and one in a session of its own that
    // let go of it. Each would live two minutes.
    const std::string script = "sleep 120 & echo $! >\"$0\"; "
                               "setsid sleep 120 & echo $! >\"$1\"; "
                               "setsid sleep 120 >/dev/null 2>&1 & echo $! >\"$2\"; "
                               "printf listed; printf said >&2; exit 3";
    struct Case {
        const char* name;
        ProcessOptions options;
        bool leftoversEnded;
    } cases[] = {
        {"left alone", {}, false},
        {"with a time limit", {.ownProcessGroup = true, .timeLimit = std::chrono::seconds(100)}, false},
        {"ending what it left", {.endLeftovers = true, .timeLimit = std::chrono::seconds(100)}, true},
    };
    for (const auto& c : cases) {
        auto r = runProcess({"/bin/sh", "-c", script, inGroup.string(), ownSession.string(), silent.string()},
                            c.options);
        // Answered as soon as it ended, far before anything it left would have
        // let go of the output, with its own status and output.
        EXPECT_LT(r.seconds, 30) << c.name;
        EXPECT_FALSE(r.timedOut) << c.name;
        EXPECT_EQ(r.exitStatus, 3) << c.name;
        EXPECT_EQ(r.output, "listed") << c.name;
        EXPECT_EQ(r.errorOutput, "said") << c.name;
        for (const auto& file : {inGroup, ownSession, silent}) {
            const pid_t left = pidIn(file);
            ASSERT_GT(left, 0) << c.name << " " << file;
            if (c.leftoversEnded) {
                for (int i = 0; i < 6000 && !ended(left); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
                EXPECT_TRUE(ended(left)) << c.name << " " << file;
            } else {
                EXPECT_FALSE(ended(left)) << c.name << " " << file;
            }
            if (!ended(left)) ::kill(left, SIGKILL);
            std::filesystem::remove(file);
        }
    }
}

TEST(ProcessRunner, WhatAProgramPastItsLimitLeftInASessionOfItsOwnIsEndedWithIt) {
    orvo::test::TempFolder tmp;
    const auto escaped = tmp / "escaped";
    auto r = runProcess({"/bin/sh", "-c", "setsid sh -c 'echo $$ >\"$0\"; exec sleep 120' \"$0\" & sleep 120",
                         escaped.string()},
                        {.endLeftovers = true, .timeLimit = std::chrono::seconds(2)});
    EXPECT_TRUE(r.timedOut);
    EXPECT_LT(r.seconds, 60);
    pid_t left = 0;
    for (int i = 0; i < 1000 && (left = pidIn(escaped)) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GT(left, 0);
    for (int i = 0; i < 6000 && !ended(left); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(ended(left));
    if (!ended(left)) ::kill(left, SIGKILL);
}

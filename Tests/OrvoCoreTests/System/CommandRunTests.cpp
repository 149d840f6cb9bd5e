// The runner the helper's tasks and the application's own rebuilds share, with
// real programs and with a recording runner.

#include "OrvoCore/System/CommandRun.hpp"
#include "Support/RecordingProcessRunner.hpp"
#include "Support/TempFolder.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sys/stat.h>

using namespace orvo;

TEST(RunCommand, KeepsTheFirst2048BytesAndReplacesACutCharacter) {
    // 2046 letters, then "€" (three bytes) across byte 2048, then more: 3000 bytes in all.
    std::string script =
        "head -c 2046 /dev/zero | tr '\\0' a; printf '\\342\\202\\254'; head -c 951 /dev/zero | tr '\\0' b";
    auto r = runCommand({"/bin/sh", "-c", script});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, std::string(2046, 'a') + "\xEF\xBF\xBD");
    EXPECT_EQ(r.command, "/bin/sh -c " + script);
    EXPECT_GT(r.seconds, 0);
}

TEST(RunCommand, JoinsBothStreamsAndReportsTheStatus) {
    auto r = runCommand({"/bin/sh", "-c", "echo out; echo err >&2; exit 3"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.output, "out\nerr\n");

    auto killed = runCommand({"/bin/sh", "-c", "kill -KILL $$"});
    EXPECT_EQ(killed.status, SIGKILL);
}

// Reported, not thrown, and naming the program that didn't start and why.
TEST(RunCommand, AProgramThatCannotStartIsReportedByName) {
    test::TempFolder tmp;
    std::ofstream(tmp / "not-executable") << "#!/bin/sh\n";
    ::chmod((tmp / "not-executable").c_str(), 0644); // no execute bit stops even root
    struct Case {
        std::string program;
        std::string output;
    };
    const Case cases[] = {
        {(tmp / "no-such-tool").string(), "the command couldn't start: no-such-tool is not installed"},
        {(tmp / "not-executable" / "tool").string(), "the command couldn't start: tool is not installed"},
        {(tmp / "not-executable").string(), "the command couldn't start: not-executable: Permission denied"},
        // Not found on a search path: never looked for in the working folder.
        {"update-desktop-database", "the command couldn't start: update-desktop-database is not installed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        EXPECT_EQ(runCommand({c.program, "-x", "two words"}),
                  (CommandResult{c.program + " -x two words", -1, 0, c.output}));
    }
    EXPECT_EQ(runCommand({}), (CommandResult{"", -1, 0, "the command couldn't start"}));
}

TEST(RunCommand, AsksTheRunnerForOneMergedStreamOfBoundedSize) {
    test::RecordingProcessRunner fake(test::RecordingProcessRunner::exits(0, std::string(3000, 'x'), 1.5));
    auto r = runCommand({"/usr/sbin/purge"}, fake.runner());
    EXPECT_EQ(r, (CommandResult{"/usr/sbin/purge", 0, 1.5, std::string(2048, 'x')}));
    ASSERT_EQ(fake.options().size(), 1u);
    EXPECT_TRUE(fake.options()[0].mergeOutput);
    EXPECT_EQ(fake.options()[0].outputLimit, 2048u);
}

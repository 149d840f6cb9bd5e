#include "OrvoCore/System/Snapshots.hpp"

#include "Support/RecordingProcessRunner.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

using namespace orvo;

namespace {

const platform::Calendar paris{"Europe/Paris"};

Date at(const char* iso) { return *Date::fromISO8601(iso); }

test::RecordingProcessRunner::Answer answer(int status, std::string output, std::string errorOutput) {
    return [=](const std::vector<std::string>&) {
        platform::ProcessResult r;
        r.started = true;
        r.exitStatus = status;
        r.output = output;
        r.errorOutput = errorOutput;
        return r;
    };
}

} // namespace

TEST(SnapshotLister, ParseKeepsSnapshotLinesTrimmedInOrder) {
    const std::string listing =
        "Snapshots for disk /:\n"
        "   com.apple.TimeMachine.2024-01-15-123456.local\t\n"
        "\n"
        "com.apple.TimeMachine.2024-01-16-010203.local\n"
        "com.apple.otherThing.2024-01-16-010203\n";
    const auto snapshots = SnapshotLister::parse(listing, paris);
    const std::vector<LocalSnapshot> expected{
        {"com.apple.TimeMachine.2024-01-15-123456.local", at("2024-01-15T11:34:56Z")},
        {"com.apple.TimeMachine.2024-01-16-010203.local", at("2024-01-16T00:02:03Z")},
    };
    EXPECT_EQ(snapshots, expected);
    EXPECT_TRUE(SnapshotLister::parse("No snapshots found\n", paris).empty());
}

TEST(SnapshotLister, DatesInNames) {
    struct Case {
        const char* name;
        std::optional<Date> date;
    };
    const std::vector<Case> cases{
        // Paris is an hour ahead of UTC in January.
        {"com.apple.TimeMachine.2024-01-15-123456.local", at("2024-01-15T11:34:56Z")},
        {"com.apple.TimeMachine.2024-07-15-123456.local", at("2024-07-15T10:34:56Z")}, // summer time
        {"com.apple.TimeMachine.2024-01-15-1234.local", std::nullopt},                 // no 17-character part
        // No range test: the calendar carries a month of 13 into the next year.
        {"com.apple.TimeMachine.2024-13-15-123456.local", at("2025-01-15T11:34:56Z")},
        // The first qualifying part decides, even when a later one would read.
        {"com.apple.TimeMachine.2024_01_15_123456.2024-01-15-123456.local", std::nullopt},
        {"com.apple.TimeMachine.2024-01-151-12345.local", std::nullopt}, // time piece of 5 characters
        {"com.apple.TimeMachine.2024-01-15-1234567.2024-01-15-123456", at("2024-01-15T11:34:56Z")},
        {"..2024-01-15-123456..", at("2024-01-15T11:34:56Z")},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(SnapshotLister::date(c.name, paris), c.date) << c.name;
}

TEST(SnapshotLister, ListRunsTheSnapshotToolOnTheVolume) {
    test::RecordingProcessRunner recorder(answer(0, "Snapshots for disk /Volumes/Data:\n"
                                                    "com.apple.TimeMachine.2024-01-15-123456.local\n",
                                                 ""));
    const auto snapshots = SnapshotLister::list("/Volumes/Data", SnapshotLister::toolRunner(recorder.runner()));
    ASSERT_EQ(snapshots.size(), 1u);
    EXPECT_EQ(snapshots[0].name, "com.apple.TimeMachine.2024-01-15-123456.local");
    EXPECT_TRUE(snapshots[0].date.has_value());
    EXPECT_EQ(recorder.commandLines(), (std::vector<std::vector<std::string>>{
                                           {"/usr/bin/tmutil", "listlocalsnapshots", "/Volumes/Data"}}));
}

TEST(SnapshotLister, RunToolAnswers) {
    auto run = [](test::RecordingProcessRunner::Answer a) {
        test::RecordingProcessRunner recorder(std::move(a));
        return SnapshotLister::runTool("/usr/bin/tool", {"a", "b c"}, recorder.runner());
    };
    // Status 0: standard output only, invalid UTF-8 replaced.
    EXPECT_EQ(run(answer(0, "out\xff\n", "warning")), "out\xEF\xBF\xBD\n");

    // Another status: the trimmed error text, or the fixed sentence for none.
    try {
        run(answer(1, "ignored", ""));
        FAIL() << "no error";
    } catch (const SnapshotError& e) {
        EXPECT_STREQ(e.what(), "The snapshot tool didn\u2019t answer.");
        EXPECT_EQ(e.text(), "");
    }
    try {
        run(answer(2, "", " \n\tno such volume\n"));
        FAIL() << "no error";
    } catch (const SnapshotError& e) {
        EXPECT_STREQ(e.what(), "no such volume");
    }
    // Killed by a signal: an error too.
    EXPECT_THROW(run([](const std::vector<std::string>&) {
                     platform::ProcessResult r;
                     r.started = true;
                     r.signal = 9;
                     return r;
                 }),
                 SnapshotError);
    // Not started: the start error, naming the tool.
    try {
        run([](const std::vector<std::string>&) {
            return platform::ProcessResult{.started = false, .startError = EACCES};
        });
        FAIL() << "no error";
    } catch (const ToolStartError& e) {
        EXPECT_EQ(e.path(), "/usr/bin/tool");
        EXPECT_EQ(e.code(), EACCES);
        EXPECT_FALSE(e.toolIsMissing());
    }
}

TEST(SnapshotLister, RunToolStartsRealPrograms) {
    EXPECT_EQ(SnapshotLister::runTool("/bin/sh", {"-c", "printf 'out'; printf 'err' >&2"}), "out");
    try {
        SnapshotLister::runTool("/bin/sh", {"-c", "printf 'out'; printf ' gone \\n' >&2; exit 3"});
        FAIL() << "no error";
    } catch (const SnapshotError& e) {
        EXPECT_STREQ(e.what(), "gone");
    }
}

TEST(SnapshotLister, WithoutTheSnapshotToolListingCannotStart) {
    if (std::filesystem::exists("/usr/bin/tmutil")) GTEST_SKIP() << "this system has a snapshot tool";
    try {
        SnapshotLister::list("/");
        FAIL() << "no error";
    } catch (const ToolStartError& e) {
        EXPECT_TRUE(e.toolIsMissing());
        EXPECT_EQ(e.path(), "/usr/bin/tmutil");
    }
}

TEST(SnapshotLister, PurgeableIsNeverNegative) {
    auto probe = [](std::optional<VolumeCapacity> figures) {
        return [figures](const URL&) { return figures; };
    };
    EXPECT_EQ(SnapshotLister::purgeable("/", probe(VolumeCapacity{1000, 300, 250})), 0);
    EXPECT_EQ(SnapshotLister::purgeable("/", probe(VolumeCapacity{1000, 300, 450})), 150);
    EXPECT_EQ(SnapshotLister::purgeable("/", probe(VolumeCapacity{1000, 300, std::nullopt})), std::nullopt);
    EXPECT_EQ(SnapshotLister::purgeable("/", probe(std::nullopt)), std::nullopt);
    // This system clears nothing by itself.
    EXPECT_EQ(SnapshotLister::purgeable("/"), 0);
}

TEST(SnapshotLister, VolumesAreLocalWritableAndShown) {
    platform::VolumeSource source;
    source.mountInfo = [] {
        return std::string("21 1 259:2 / / rw,relatime - ext4 /dev/nvme0n1p2 rw\n"
                           "27 21 0:26 / /tmp rw,nosuid - tmpfs tmpfs rw\n"
                           "28 21 0:27 / /run/user/1000 rw - tmpfs tmpfs rw\n"
                           "31 21 8:17 / /media/ana/Backup ro,nosuid - ext4 /dev/sdb1 ro\n"
                           "32 21 8:33 / /media/ana/Photos rw,nosuid - exfat /dev/sdc1 rw\n"
                           "34 21 0:60 / /mnt/nas rw - nfs4 nas:/export rw\n");
    };
    source.space = [](const std::string&) { return platform::SpaceFigures{1000, 250, false}; };
    source.device = [](const std::string&) { return platform::DeviceFacts{std::nullopt, true, false, false}; };
    source.mountID = [](const std::string&) { return std::nullopt; };
    EXPECT_EQ(SnapshotLister::volumes(source), (std::vector<URL>{"/", "/media/ana/Photos"}));
}

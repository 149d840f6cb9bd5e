/*
 * Tests the snapshot code. MacOSSnapshots is checked on reading tmutil listings, the dates and
 * tokens in snapshot names, purgeable space and the volumes it shows. SnapshotLister is checked on
 * running a tool, parsing Timeshift's table and snapper's JSON into SnapshotVolume lists,
 * accepting only each tool's own snapshot and config names before it builds a deletion command
 * line, and listing every installed tool. Process runs go through RecordingProcessRunner, which
 * records each command line and returns a canned answer, or through FakeSnapshotTools, which sets
 * up programs in a temporary folder and logs their arguments. The Paris calendar turns the local
 * times in names into UTC, so expected dates are one hour earlier in winter and two in summer.
 */
#include "OrvoCore/System/Snapshots.hpp"

#include "OrvoCore/Text/Fixed/Snapshots.hpp"
#include "Support/Core/MacOSSnapshots.hpp"
#include "Support/FakeSnapshotTools.hpp"

#include "Support/RecordingProcessRunner.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

using namespace orvo;

namespace {

// Every expected UTC date below comes from this calendar: 12:34:56 local on 15 January gives
// 11:34:56Z.
const platform::Calendar paris{"Europe/Paris"};

// The optional is dereferenced unchecked, so every literal passed here must be a valid ISO 8601
// date.
Date at(const char* iso) { return *Date::fromISO8601(iso); }

} // namespace

TEST(MacOSSnapshots, ParseKeepsSnapshotLinesTrimmedInOrder) {
    // The header, the blank line and the last name, though it carries a date, are all expected to
    // be left out. The leading spaces and trailing tab of the first snapshot line are expected to
    // be trimmed.
    const std::string listing =
        "Snapshots for disk /:\n"
        "   com.apple.TimeMachine.2024-01-15-123456.local\t\n"
        "\n"
        "com.apple.TimeMachine.2024-01-16-010203.local\n"
        "com.apple.otherThing.2024-01-16-010203\n";
    const auto snapshots = MacOSSnapshots::parse(listing, paris);
    // The 123456 time piece reads as 12:34:56 Paris time, which is 11:34:56Z. The 010203 piece is
    // 01:02:03 local, which is 00:02:03Z.
    const std::vector<MacOSSnapshots::Snapshot> expected{
        {"com.apple.TimeMachine.2024-01-15-123456.local", at("2024-01-15T11:34:56Z")},
        {"com.apple.TimeMachine.2024-01-16-010203.local", at("2024-01-16T00:02:03Z")},
    };
    EXPECT_EQ(snapshots, expected);
    // A listing with no snapshot lines gives an empty vector, not an error.
    EXPECT_TRUE(MacOSSnapshots::parse("No snapshots found\n", paris).empty());
}

TEST(MacOSSnapshots, DatesInNames) {
    struct Case {
        const char* name;
        std::optional<Date> date;
    };
    // July is summer time, two hours ahead, so 12:34:56 local is 10:34:56Z. In the
    // 2024-01-151-12345 case the piece has 17 characters and 14 digits, so it qualifies, but its
    // time piece fails. In the case after it, the first piece has 18 characters and doesn't
    // qualify, so the second piece gives the date. The leading and trailing dots show that empty
    // pieces are skipped.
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
    // Streaming the name labels whichever case fails.
    for (const auto& c : cases) EXPECT_EQ(MacOSSnapshots::date(c.name, paris), c.date) << c.name;
}

TEST(MacOSSnapshots, ListRunsTheSnapshotToolOnTheVolume) {
    // The answer is status 0, with a tmutil-style listing on standard output and nothing on
    // standard error.
    test::RecordingProcessRunner recorder(test::RecordingProcessRunner::exits(0,
                                                                              "Snapshots for disk /Volumes/Data:\n"
                                                                              "com.apple.TimeMachine.2024-01-15-123456.local\n",
                                                                              ""));
    // toolRunner wraps the recorder's runner. The check on command lines pins the exact argv, with
    // the volume path as tmutil's last argument.
    const auto snapshots = MacOSSnapshots::list("/Volumes/Data", SnapshotLister::toolRunner(recorder.runner()));
    ASSERT_EQ(snapshots.size(), 1u);
    EXPECT_EQ(snapshots[0].name, "com.apple.TimeMachine.2024-01-15-123456.local");
    EXPECT_TRUE(snapshots[0].date.has_value());
    EXPECT_EQ(recorder.commandLines(), (std::vector<std::vector<std::string>>{
                                           {"/usr/bin/tmutil", "listlocalsnapshots", "/Volumes/Data"}}));
}

TEST(SnapshotLister, RunToolAnswers) {
    // Each call builds its own recorder, so one case's answer never leaks into the next.
    auto run = [](test::RecordingProcessRunner::Answer a) {
        test::RecordingProcessRunner recorder(std::move(a));
        return SnapshotLister::runTool("/usr/bin/tool", {"a", "b c"}, recorder.runner());
    };
    // Status 0: standard output only, invalid UTF-8 replaced.
    EXPECT_EQ(run(test::RecordingProcessRunner::exits(0, "out\xff\n", "warning")), "out\xEF\xBF\xBD\n");

    // Another status: the trimmed error text, or the fixed sentence for none.
    try {
        // Standard output is not used on failure. With empty error text, what() is the fixed
        // sentence and text() stays empty.
        run(test::RecordingProcessRunner::exits(1, "ignored", ""));
        FAIL() << "no error";
    } catch (const SnapshotError& e) {
        EXPECT_STREQ(e.what(), "The snapshot tool didn\u2019t answer.");
        EXPECT_EQ(e.text(), "");
    }
    try {
        // Whitespace and newlines around the error text are trimmed before it becomes the message.
        run(test::RecordingProcessRunner::exits(2, "", " \n\tno such volume\n"));
        FAIL() << "no error";
    } catch (const SnapshotError& e) {
        EXPECT_STREQ(e.what(), "no such volume");
    }
    // Killed by a signal: an error too.
    EXPECT_THROW(run([](const std::vector<std::string>&) {
                     // The process started but ended by signal 9, with no exit status set.
                     platform::ProcessResult r;
                     r.started = true;
                     r.signal = 9;
                     return r;
                 }),
                 SnapshotError);
    // Not started: the start error, naming the tool.
    try {
        run([](const std::vector<std::string>&) {
            // EACCES is a start failure, but it does not count as a missing tool.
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
    // No runner is passed here, so real processes start. Text on standard error is dropped because
    // the exit status is 0.
    EXPECT_EQ(SnapshotLister::runTool("/bin/sh", {"-c", "printf 'out'; printf 'err' >&2"}), "out");
    try {
        // The doubled backslash reaches sh as \n, which printf turns into a newline. The
        // surrounding spaces and newline are then trimmed to "gone".
        SnapshotLister::runTool("/bin/sh", {"-c", "printf 'out'; printf ' gone \\n' >&2; exit 3"});
        FAIL() << "no error";
    } catch (const SnapshotError& e) {
        EXPECT_STREQ(e.what(), "gone");
    }
}

TEST(MacOSSnapshots, PurgeableIsNeverNegative) {
    // The probe ignores the URL and returns the same figures for any volume.
    auto probe = [](std::optional<VolumeCapacity> figures) {
        return [figures](const URL&) { return figures; };
    };
    // The expected values fit purgeable being the third figure minus the second, floored at zero.
    // Here 250 − 300 is negative, so the result is 0. In the next case 450 − 300 gives 150. An
    // unknown third figure, or no figures at all, gives nullopt.
    EXPECT_EQ(MacOSSnapshots::purgeable("/", probe(VolumeCapacity{1000, 300, 250})), 0);
    EXPECT_EQ(MacOSSnapshots::purgeable("/", probe(VolumeCapacity{1000, 300, 450})), 150);
    EXPECT_EQ(MacOSSnapshots::purgeable("/", probe(VolumeCapacity{1000, 300, std::nullopt})), std::nullopt);
    EXPECT_EQ(MacOSSnapshots::purgeable("/", probe(std::nullopt)), std::nullopt);
}

TEST(MacOSSnapshots, VolumesAreLocalWritableAndShown) {
    platform::VolumeSource source;
    // The mounts are root, a tmpfs, a per-user tmpfs, a read-only ext4 disk, an exFAT disk and an
    // NFS share. Only / and the exFAT mount are expected back.
    source.mountInfo = [] {
        return std::string("21 1 259:2 / / rw,relatime - ext4 /dev/nvme0n1p2 rw\n"
                           "27 21 0:26 / /tmp rw,nosuid - tmpfs tmpfs rw\n"
                           "28 21 0:27 / /run/user/1000 rw - tmpfs tmpfs rw\n"
                           "31 21 8:17 / /media/ana/Backup ro,nosuid - ext4 /dev/sdb1 ro\n"
                           "32 21 8:33 / /media/ana/Photos rw,nosuid - exfat /dev/sdc1 rw\n"
                           "34 21 0:60 / /mnt/nas rw - nfs4 nas:/export rw\n");
    };
    // Space, device and mount ID answer the same for every mount, so only the mount lines decide
    // which volumes are listed.
    source.space = [](const std::string&) { return platform::SpaceFigures{1000, 250, false}; };
    source.device = [](const std::string&) { return platform::DeviceFacts{std::nullopt, true, false, false}; };
    source.mountID = [](const std::string&) { return std::nullopt; };
    EXPECT_EQ(MacOSSnapshots::volumes(source), (std::vector<URL>{"/", "/media/ana/Photos"}));
}

TEST(MacOSSnapshots, TheTokenIsTheFirstPartOf17CharactersWith14Numeric) {
    struct Case {
        std::string name;
        std::optional<std::string> token;
    };
    // A token is a dot-separated piece of exactly 17 characters, 14 of them numeric. Arabic-Indic
    // digits count as numeric, so the last case yields a token.
    for (const Case& c : std::initializer_list<Case>{
             {"com.apple.TimeMachine.2026-03-01-101500.local", "2026-03-01-101500"},
             {"com.apple.TimeMachine.20260301x101500yz.local", "20260301x101500yz"},
             {"com.apple.TimeMachine.2026-03-01-10150.local", std::nullopt},   // 16 characters
             {"com.apple.TimeMachine.2026-03-01-1015001.local", std::nullopt}, // 17, but 15 numeric
             {"..2026-03-01-101500..x", "2026-03-01-101500"},
             {"com.apple.TimeMachine.٢٠٢٦-٠٣-٠١-١٠١٥٠٠.local", "٢٠٢٦-٠٣-٠١-١٠١٥٠٠"}, // any numeric character counts
         })
        EXPECT_EQ(MacOSSnapshots::token(c.name), c.token) << c.name;
}

// ---- Timeshift and snapper -------------------------------------------------

namespace {

// Same as at(). It must be given valid ISO 8601 text.
Date utc(const char* iso) { return *Date::fromISO8601(iso); }

// Timeshift snapshots carry no configuration and no size, so those fields are left empty.
LocalSnapshot timeshift(std::string name, std::optional<Date> date, std::string description = "") {
    return {std::move(name), date, SnapshotTool::timeshift, "", std::nullopt, std::move(description)};
}
// Snapper snapshots carry their configuration name and an optional used-space figure.
LocalSnapshot snapper(std::string config, std::string name, std::optional<Date> date, std::optional<int64_t> size,
                      std::string description) {
    return {std::move(name), date, SnapshotTool::snapper, std::move(config), size, std::move(description)};
}

// This is the expected parse of test::timeshiftListing, in listing order. The second row keeps its
// description.
const std::vector<LocalSnapshot> timeshiftSnapshots{
    // Timeshift names them by local time: Paris is an hour ahead of UTC in winter.
    timeshift("2024-01-15_12-34-56", utc("2024-01-15T11:34:56Z")),
    timeshift("2024-01-16_01-00-01", utc("2024-01-16T00:00:01Z"), "after update"),
    timeshift("2024-02-01_09-00-00", utc("2024-02-01T08:00:00Z")),
};
// This is the expected parse of test::snapperListing: /home first, then / with two snapshots.
// Snapshot 42 has no size.
const std::vector<SnapshotVolume> snapperVolumes{
    {"/home", {snapper("home", "3", utc("2024-03-02T08:00:01Z"), 1048576, "timeline")}},
    {"/", {snapper("root", "41", utc("2024-03-01T10:15:00Z"), 268435456, "apt"),
           snapper("root", "42", utc("2024-03-01T10:16:30Z"), std::nullopt, "apt")}},
};

// Resolves a device to its mount point. Only /dev/sdb1 is mounted, at /media/backup. Any other
// device gives nullopt.
std::optional<std::string> backupDisk(const std::string& device) {
    if (device == "/dev/sdb1") return std::string("/media/backup");
    return std::nullopt;
}

} // namespace

TEST(TimeshiftListing, ReadsEachRowOnTheBackupDisk) {
    auto volumes = SnapshotLister::parseTimeshift(test::timeshiftListing, paris, backupDisk);
    ASSERT_TRUE(volumes);
    EXPECT_EQ(*volumes, (std::vector<SnapshotVolume>{{"/media/backup", timeshiftSnapshots}}));

    // A disk mounted nowhere is named by its device; btrfs snapshots lie on the system's own volume.
    auto unmounted = SnapshotLister::parseTimeshift(test::timeshiftListing, paris, [](const std::string&) {
        return std::optional<std::string>();
    });
    ASSERT_TRUE(unmounted);
    EXPECT_EQ(unmounted->at(0).path, "/dev/sdb1");
    std::string btrfs = test::timeshiftListing;
    // This replaces the first RSYNC in the listing with BTRFS. The snapshots are then expected on
    // "/" instead of the backup disk.
    btrfs.replace(btrfs.find("RSYNC"), 5, "BTRFS");
    EXPECT_EQ(SnapshotLister::parseTimeshift(btrfs, paris, backupDisk)->at(0).path, "/");
}

TEST(TimeshiftListing, NoneSeveralAndDamagedLines) {
    // None kept: an empty volume, not a failure.
    EXPECT_EQ(SnapshotLister::parseTimeshift(test::timeshiftNone, paris, backupDisk),
              (std::vector<SnapshotVolume>{{"/media/backup", {}}}));
    // No device set up and none found: nothing, nowhere.
    EXPECT_EQ(SnapshotLister::parseTimeshift("Device : Not Selected\n\nNo snapshots found\n", paris, backupDisk),
              std::vector<SnapshotVolume>{});
    // Rows whose name is not Timeshift's, or that are cut short, are left out; the others stay in order.
    std::string damaged = test::timeshiftListing;
    // These lines go ahead of the row found by "1    >". They are a non-numeric row number, an
    // unreadable date, a five-character time piece, an empty row and an error line. All are
    // expected to be dropped.
    damaged.insert(damaged.find("1    >"), "x    >  2024-01-15_12-34-57  O\n"
                                         "7    >  2024-13-1x_00-00-00  O\n"
                                         "8    >  2024-01-15_12-34-5   O\n"
                                         "9    >\n"
                                         "E: Failed to read snapshot info\n");
    auto volumes = SnapshotLister::parseTimeshift(damaged, paris, backupDisk);
    ASSERT_TRUE(volumes);
    EXPECT_EQ(volumes->at(0).snapshots, timeshiftSnapshots);
    // Neither table nor "none found": not a listing.
    EXPECT_EQ(SnapshotLister::parseTimeshift("Device : /dev/sdb1\nE: Failed to mount device\n", paris, backupDisk),
              std::nullopt);
    EXPECT_EQ(SnapshotLister::parseTimeshift("", paris, backupDisk), std::nullopt);
}

TEST(SnapperListing, OneVolumePerConfigurationWithoutTheLiveFileSystem) {
    // Snapshot number 0, the live file system, is never listed as a snapshot.
    EXPECT_EQ(SnapshotLister::parseSnapper(test::snapperListing), snapperVolumes);
    // A configuration with only the live file system holds none; no configuration, no volume.
    EXPECT_EQ(SnapshotLister::parseSnapper(R"({"data":[{"config":"data","subvolume":"/data","number":0,"date":"",)"
                                           R"("used-space":null,"description":"current"}]})"),
              (std::vector<SnapshotVolume>{{"/data", {}}}));
    // An empty object is a valid listing with no configurations, which differs from nullopt.
    EXPECT_EQ(SnapshotLister::parseSnapper("{}"), std::vector<SnapshotVolume>{});
}

TEST(SnapperListing, DamagedEntriesAreLeftOutAndOtherTextIsNoListing) {
    // These are expected to be dropped: the whole "bad name" configuration, a number given as a
    // string, a missing number, a negative number, 1e3, a non-object entry, and "tmp" because it
    // is not an array. Entry 8 is kept with an unreadable date, a negative size and a non-string
    // description, each turned into nullopt or an empty string.
    const std::string damaged = R"({
      "bad name": [{"config": "bad name", "subvolume": "/x", "number": 5, "date": "2024-03-01 10:15:00"}],
      "root": [
        {"subvolume": "/", "number": "7", "date": "2024-03-01 10:15:00"},
        {"subvolume": "/", "date": "2024-03-01 10:15:00"},
        {"subvolume": "/", "number": -3},
        {"subvolume": "/", "number": 1e3},
        "junk",
        {"subvolume": "/", "number": 8, "date": "yesterday", "used-space": -1, "description": 4},
        {"subvolume": "/", "number": 9, "date": "2024-03-01 10:15:00", "used-space": 10}
      ],
      "tmp": {"number": 1}
    })";
    EXPECT_EQ(SnapshotLister::parseSnapper(damaged),
              (std::vector<SnapshotVolume>{{"/", {snapper("root", "8", std::nullopt, std::nullopt, ""),
                                                  snapper("root", "9", utc("2024-03-01T10:15:00Z"), 10, "")}}}));
    // Only a JSON object counts. Empty text, an array, plain text, cut-off JSON and null all give
    // nullopt.
    for (const char* text : {"", "[]", "Config 'root' not found.", "{\"root\": [", "null"})
        EXPECT_EQ(SnapshotLister::parseSnapper(text), std::nullopt) << text;
}

TEST(SnapshotNames, OnlyEachToolsOwnFormReachesACommandLine) {
    struct Case {
        SnapshotTool tool;
        std::string name;
        bool accepted;
    };
    // Timeshift names must be exactly yyyy-mm-dd_hh-mm-ss with ASCII digits. Snapper names must be
    // a decimal number from 1 to 999999999 with no leading zero, sign or range.
    for (const Case& c : std::initializer_list<Case>{
             {SnapshotTool::timeshift, "2024-01-15_12-34-56", true},
             {SnapshotTool::timeshift, "2024-01-15-12-34-56", false},
             {SnapshotTool::timeshift, "2024-01-15_12-34-5", false},
             {SnapshotTool::timeshift, "2024-01-15_12-34-567", false},
             {SnapshotTool::timeshift, "2024-01-15_12-34-5x", false},
             {SnapshotTool::timeshift, "٢٠٢٤-01-15_12-34-56", false}, // other digits are not Timeshift's
             {SnapshotTool::timeshift, "--delete-all", false},
             {SnapshotTool::timeshift, "42", false},
             {SnapshotTool::snapper, "42", true},
             {SnapshotTool::snapper, "1", true},
             {SnapshotTool::snapper, "999999999", true},
             {SnapshotTool::snapper, "0", false}, // the live file system
             {SnapshotTool::snapper, "042", false},
             {SnapshotTool::snapper, "1-5", false}, // a range deletes many
             {SnapshotTool::snapper, "1000000000", false},
             {SnapshotTool::snapper, "-1", false},
             {SnapshotTool::snapper, "", false},
             {SnapshotTool::snapper, "2024-01-15_12-34-56", false},
         })
        EXPECT_EQ(SnapshotLister::isSnapshotName(c.tool, c.name), c.accepted) << rawValue(c.tool) << " " << c.name;
    // Letters, digits, underscore, dash and dot are accepted in a config name when they are not
    // its first character.
    for (const char* name : {"root", "home", "my_data-2.x"}) EXPECT_TRUE(SnapshotLister::isConfigName(name)) << name;
    // The long name outlives the loop: a temporary's text would be gone by the time the list is read.
    const std::string tooLong(65, 'a');
    // The rejected names are: empty, a leading dash, a leading dot, a space, a slash, a semicolon,
    // and a name 65 characters long.
    for (const char* name : {"", "-c", ".hidden", "a b", "a/b", "root;rm", tooLong.c_str()})
        EXPECT_FALSE(SnapshotLister::isConfigName(name)) << name;
}

TEST(SnapshotLister, DeletionIsTheOwningToolsCommandLine) {
    test::TempFolder temp;
    test::FakeSnapshotTools tools(temp);
    const auto& places = tools.places();
    // The program paths come from the fake tools' places. The snapshot name goes last, after
    // --snapshot.
    EXPECT_EQ(SnapshotLister::deletion(places, timeshiftSnapshots[1]),
              (std::vector<std::string>{places.timeshift, "--scripted", "--delete", "--snapshot", "2024-01-16_01-00-01"}));
    // The snapper command names its configuration after -c, and deletes by number.
    EXPECT_EQ(SnapshotLister::deletion(places, snapperVolumes[1].snapshots[0]),
              (std::vector<std::string>{places.snapper, "--no-dbus", "-c", "root", "delete", "41"}));
    // A config that fails isConfigName, such as "-a", or a name that fails isSnapshotName, such as
    // "0" or a number given to Timeshift, yields no command line.
    EXPECT_EQ(SnapshotLister::deletion(places, snapper("-a", "41", std::nullopt, std::nullopt, "")), std::nullopt);
    EXPECT_EQ(SnapshotLister::deletion(places, snapper("root", "0", std::nullopt, std::nullopt, "")), std::nullopt);
    EXPECT_EQ(SnapshotLister::deletion(places, timeshift("42", std::nullopt)), std::nullopt);
}

TEST(SnapshotLister, ListsEveryInstalledToolsSnapshotsThroughThePrograms) {
    test::TempFolder temp;
    test::FakeSnapshotTools tools(temp);
    tools.answer("timeshift", "list", 0, test::timeshiftListing);
    tools.answer("snapper", "list", 0, test::snapperListing);
    // Both tools answer with status 0. The volumes come Timeshift's first, then snapper's in their
    // parsed order.
    auto listing = SnapshotLister::list(tools.places());
    ASSERT_EQ(listing.volumes.size(), 3u);
    EXPECT_EQ(listing.volumes[0].path, "/media/backup");
    EXPECT_EQ(listing.volumes[0].snapshots.size(), 3u);
    EXPECT_EQ(std::vector<SnapshotVolume>(listing.volumes.begin() + 1, listing.volumes.end()), snapperVolumes);
    EXPECT_TRUE(listing.failures.empty());
    // The log shows each run's arguments in brackets. Each tool is run exactly once, and snapper
    // is asked for UTC JSON covering every configuration.
    EXPECT_EQ(tools.log(), (std::vector<std::string>{
                               "timeshift [--scripted][--list]",
                               "snapper [--no-dbus][--utc][--jsonout][list][--all-configs][--columns]"
                               "[config,subvolume,number,date,used-space,description]"}));
    EXPECT_EQ(SnapshotLister::installedTools(tools.places()),
              (std::vector<SnapshotTool>{SnapshotTool::timeshift, SnapshotTool::snapper}));
}

TEST(SnapshotLister, NoneKeptAFailingToolAndToolsThatAreMissingOrNotSetUp) {
    test::TempFolder temp;
    test::FakeSnapshotTools tools(temp);
    // Timeshift finds none (status 1); snapper fails, saying why on standard output only.
    tools.answer("timeshift", "list", 1, test::timeshiftNone);
    // Snapper's failure text comes from standard output, with the trailing newline trimmed.
    tools.answer("snapper", "list", 1, "No permissions.\n");
    auto listing = SnapshotLister::list(tools.places());
    EXPECT_EQ(listing.volumes, (std::vector<SnapshotVolume>{{"/media/backup", {}}}));
    EXPECT_EQ(listing.failures, (std::vector<SnapshotToolFailure>{{SnapshotTool::snapper, "No permissions."}}));

    // A Timeshift failure other than "none found", and a snapper that answers no JSON.
    tools.answer("timeshift", "list", 1, "Device : /dev/sdb1\nE: Failed to mount device '/dev/sdb1'\n");
    // Status 0 with output that is not a listing gives the fixed S::snapshotsToolFailed text.
    tools.answer("snapper", "list", 0, "");
    listing = SnapshotLister::list(tools.places());
    EXPECT_TRUE(listing.volumes.empty());
    EXPECT_EQ(listing.failures,
              (std::vector<SnapshotToolFailure>{{SnapshotTool::timeshift, "E: Failed to mount device '/dev/sdb1'"},
                                                {SnapshotTool::snapper, std::string(S::snapshotsToolFailed)}}));

    // Timeshift not set up is not asked (listing would set it up); a tool not installed neither.
    tools.clearLog();
    // With its settings gone, Timeshift stays installed but is never run. The empty log proves
    // that neither tool was started.
    tools.forgetTimeshiftSettings();
    tools.uninstall("snapper");
    listing = SnapshotLister::list(tools.places());
    EXPECT_EQ(listing, SnapshotListing{});
    EXPECT_TRUE(tools.log().empty());
    EXPECT_EQ(SnapshotLister::installedTools(tools.places()), (std::vector<SnapshotTool>{SnapshotTool::timeshift}));
    tools.uninstall("timeshift");
    EXPECT_TRUE(SnapshotLister::installedTools(tools.places()).empty());
}

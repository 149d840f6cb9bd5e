/*
 * Tests the maintenance helpers: each MaintenanceTask maps to a fixed list of absolute-path
 * command lines, SnapshotDeletion::arguments builds the argument list for deleting a local
 * snapshot only when both the date token and the volume pass, and isLocalWritableVolume turns down
 * paths that are not a volume root.
 */
#include "OrvoCore/Helper/Maintenance.hpp"
#include "Support/TempFolder.hpp"

#include <gtest/gtest.h>

using namespace orvo;

using CommandLines = std::vector<std::vector<std::string>>;

TEST(MaintenanceTask, EachTaskHasItsFixedCommandLinesInOrder) {
    EXPECT_EQ(commands(MaintenanceTask::flushDNS),
              (CommandLines{{"/usr/bin/dscacheutil", "-flushcache"}, {"/usr/bin/killall", "-HUP", "mDNSResponder"}}));
    EXPECT_EQ(commands(MaintenanceTask::purgeMemory), (CommandLines{{"/usr/sbin/purge"}}));
    EXPECT_EQ(commands(MaintenanceTask::reindexSpotlight), (CommandLines{{"/usr/bin/mdutil", "-E", "/"}}));
    EXPECT_EQ(commands(MaintenanceTask::periodicScripts),
              (CommandLines{{"/usr/sbin/periodic", "daily", "weekly", "monthly"}}));
}

// The cases show the date must be exactly 17 characters, with dashes at the fifth, eighth and
// eleventh places and number characters everywhere else. "/" is left out of the arguments, while
// any other volume goes between the verb and the date.
TEST(SnapshotDeletion, OnlyAWellFormedDateTokenOnAnAcceptedVolumeGivesArguments) {
    auto anyVolume = [](const std::string&) { return true; };
    using Arguments = std::optional<std::vector<std::string>>;
    struct Case {
        const char* volume;
        const char* date;
        Arguments expected;
    } cases[] = {
        {"/", "2024-05-01-120000", std::vector<std::string>{"deletelocalsnapshots", "2024-05-01-120000"}},
        {"/Volumes/Data", "2024-05-01-120000",
         std::vector<std::string>{"deletelocalsnapshots", "/Volumes/Data", "2024-05-01-120000"}},
        // Arabic-Indic digits are number characters; the tool judges them.
        {"/", "\u0662\u0660\u0662\u0664-\u0660\u0665-\u0660\u0661-\u0661\u0662\u0660\u0660\u0660\u0660",
         std::vector<std::string>{
             "deletelocalsnapshots",
             "\u0662\u0660\u0662\u0664-\u0660\u0665-\u0660\u0661-\u0661\u0662\u0660\u0660\u0660\u0660"}},
        {"/", "2024-05-01-12000", std::nullopt},   // 16 characters
        {"/", "2024-05-01-1200000", std::nullopt}, // 18
        {"/", "2024/05-01-120000", std::nullopt},
        {"/", "2024-05-01-12a000", std::nullopt},
        {"/", "2024-05-01--20000", std::nullopt},
        {"/", "20240-5-01-120000", std::nullopt},
        {"/", "2024-05-01-120000\n", std::nullopt},
        {"/", "", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SnapshotDeletion::arguments(c.volume, c.date, anyVolume), c.expected) << c.date;

    // The counting predicate shows the order of the checks: a bad date is refused before the
    // volume is asked about, and a good date on a non-root volume asks exactly once.
    int asked = 0;
    auto noVolume = [&](const std::string&) { return ++asked, false; };
    EXPECT_EQ(SnapshotDeletion::arguments("/", "2024-05-01-12000", noVolume), std::nullopt);
    EXPECT_EQ(asked, 0); // the date is refused first
    EXPECT_EQ(SnapshotDeletion::arguments("/Volumes/Data", "2024-05-01-120000", noVolume), std::nullopt);
    EXPECT_EQ(asked, 1);
}

TEST(SnapshotDeletion, AFolderInsideAVolumeIsNotItsRoot) {
    test::TempFolder tmp;
    // Neither a folder made inside the temporary folder nor a path that does not exist counts as a
    // local writable volume.
    EXPECT_FALSE(SnapshotDeletion::isLocalWritableVolume(tmp.folder("inside").string()));
    EXPECT_FALSE(SnapshotDeletion::isLocalWritableVolume((tmp / "missing").string()));
}

/*
 * Tests for two things: the command table each helper layout keeps for every maintenance task, and
 * the checks `SnapshotDeletion` makes before a snapshot deletion becomes tool arguments. The macOS
 * layout is checked as fixed command lines. The Linux layout is checked as per-cache DNS entries
 * plus a `systemctl` prefix, with no search-index task. Volume checks go through a probe built
 * from the test's own mount table, so each case traces through known paths. The last test uses the
 * real mount table instead.
 */
#include "OrvoHelper/SnapshotDeletion.hpp"
#include "Support/Helper/MacOSHelperLayout.hpp"
#include "Support/TempFolder.hpp"

#include <gtest/gtest.h>
#include <map>

using namespace orvo;

using CommandLines = std::vector<std::vector<std::string>>;

// Whole vectors are compared, so the order of the command lines and the order of the arguments
// inside each line are both part of the contract.
TEST(MaintenanceTask, TheMacOSLayoutRunsTheFixedCommandLinesInOrder) {
    const auto& layout = macOSHelperLayout();
    EXPECT_EQ(layout.commands(MaintenanceTask::flushDNS),
              (CommandLines{{"/usr/bin/dscacheutil", "-flushcache"}, {"/usr/bin/killall", "-HUP", "mDNSResponder"}}));
    EXPECT_EQ(layout.commands(MaintenanceTask::purgeMemory), (CommandLines{{"/usr/sbin/purge"}}));
    EXPECT_EQ(layout.commands(MaintenanceTask::reindexSpotlight), (CommandLines{{"/usr/bin/mdutil", "-E", "/"}}));
    EXPECT_EQ(layout.commands(MaintenanceTask::periodicScripts),
              (CommandLines{{"/usr/sbin/periodic", "daily", "weekly", "monthly"}}));
}

// `live()` must return the very `linuxSystem()` object, compared by address, so these expectations
// are what the helper runs on this platform. `flushDNS` has no fixed lines here (`nullopt`); its
// work is described by `dnsCaches` instead.
TEST(MaintenanceTask, TheLinuxLayoutRunsItsOwnToolsAndLeavesTheSearchIndexToTheUser) {
    const auto& layout = HelperLayout::live();
    EXPECT_EQ(&layout, &HelperLayout::linuxSystem());
    EXPECT_EQ(layout.commands(MaintenanceTask::flushDNS), std::nullopt);
    EXPECT_EQ(layout.maintenance.dnsCaches,
              (std::vector<HelperLayout::DNSCache>{
                  {"systemd-resolved.service", {"/usr/bin/resolvectl", "flush-caches"},
                   "run/systemd/resolve/io.systemd.Resolve", "systemd-resolve"},
                  {"nscd.service", {"/usr/sbin/nscd", "--invalidate=hosts"}, "run/nscd/socket", "nscd"}}));
    // The prefix carries no unit name, and below the live `flushDNS` task names only `systemctl`
    // as its program, not `resolvectl` or `nscd`.
    EXPECT_EQ(layout.maintenance.unitRuns, (std::vector<std::string>{"/usr/bin/systemctl", "is-active", "--quiet"}));
    EXPECT_EQ(layout.commands(MaintenanceTask::purgeMemory),
              (CommandLines{{"/usr/bin/sync"}, {"/usr/sbin/sysctl", "-w", "vm.drop_caches=3"}}));
    EXPECT_EQ(layout.commands(MaintenanceTask::reindexSpotlight), std::nullopt);
    EXPECT_EQ(layout.commands(MaintenanceTask::periodicScripts),
              (CommandLines{{"/usr/bin/run-parts", "/etc/cron.daily"},
                            {"/usr/bin/run-parts", "/etc/cron.weekly"},
                            {"/usr/bin/run-parts", "/etc/cron.monthly"}}));
}

// What the maintenance screen looks for before it offers a task: the programs
// of the same table the helper runs here.
TEST(MaintenanceTask, ATaskNamesEachProgramItStartsOnce) {
    using Programs = std::optional<std::vector<std::string>>;
    // `programs()` lists each distinct program of a task's command lines once. For example,
    // `periodicScripts` has three lines that all start with `run-parts`, yet yields a single
    // entry. `purgeMemory` yields two entries in command-line order.
    const auto& commands = MaintenanceCommands::live();
    EXPECT_EQ(commands.programs(MaintenanceTask::flushDNS), (Programs{{"/usr/bin/systemctl"}}));
    EXPECT_EQ(commands.programs(MaintenanceTask::purgeMemory), (Programs{{"/usr/bin/sync", "/usr/sbin/sysctl"}}));
    EXPECT_EQ(commands.programs(MaintenanceTask::reindexSpotlight), std::nullopt);
    EXPECT_EQ(commands.programs(MaintenanceTask::periodicScripts), (Programs{{"/usr/bin/run-parts"}}));
    // For every task, the helper's live layout and the screen's `MaintenanceCommands` table must
    // agree, so the screen never offers a task whose programs differ from what the helper starts.
    for (auto task : allCases<MaintenanceTask>())
        EXPECT_EQ(HelperLayout::live().maintenance.programs(task), commands.programs(task)) << rawValue(task);
    // On macOS, `flushDNS` takes its programs from its two fixed lines, in order.
    EXPECT_EQ(macOSHelperLayout().maintenance.programs(MaintenanceTask::flushDNS),
              (Programs{{"/usr/bin/dscacheutil", "/usr/bin/killall"}}));
}

// Both layouts are checked whatever the host. Every line that could be run is gathered: task lines
// (none when a task is `nullopt`), each cache's flush line, and the unit prefix.
TEST(MaintenanceTask, EveryProgramIsNamedByAnAbsolutePathInASystemFolder) {
    // Run as root: no search path, nothing a user may write.
    for (const HelperLayout* layout : {&macOSHelperLayout(), &HelperLayout::linuxSystem()}) {
        CommandLines lines;
        for (auto task : allCases<MaintenanceTask>())
            for (const auto& line : layout->commands(task).value_or(CommandLines{})) lines.push_back(line);
        for (const auto& cache : layout->maintenance.dnsCaches) lines.push_back(cache.flush);
        // The `unitRuns` prefix is only checked for a layout that has DNS caches to ask about.
        if (!layout->maintenance.dnsCaches.empty()) lines.push_back(layout->maintenance.unitRuns);
        for (const auto& line : lines)
            EXPECT_TRUE(line.at(0).starts_with("/usr/bin/") || line.at(0).starts_with("/usr/sbin/")) << line.at(0);
    }
}

namespace {

using Arguments = std::optional<std::vector<std::string>>;
// Wraps a literal list in an engaged `Arguments`, so the expected values in the case table read as
// plain argument lists.
Arguments args(std::initializer_list<const char*> list) { return std::vector<std::string>(list.begin(), list.end()); }

// A mount table of the test's own: mount point -> file system type, read-only.
struct Mount {
    std::string type;
    // Defaults to writable, so most mount entries give only their type.
    bool readOnly = false;
};
const std::map<std::string, Mount> mounts{
    {"/", {"ext4"}},
    {"/mnt/data", {"xfs"}},
    {"/mnt/readonly", {"ext4", true}},
    {"/mnt/nfs", {"nfs4"}},
    {"/mnt/ssh", {"fuse.sshfs"}},
    {"/mnt/ntfs", {"fuseblk"}},
};

// Paths resolve as written, except the link /mnt/to-data, which leads to /mnt/data.
SnapshotDeletion::VolumeProbe fakeProbe() {
    // Finds the mount holding a path by the longest mount point that equals the path or is
    // followed by "/". For example, "/mnt/data/inside" maps to "/mnt/data", while "/mnt" and
    // "/mnt/datax" fall back to "/". A "/mnt/to-data" prefix (12 characters) is swapped for
    // "/mnt/data" and the rest kept, so "/mnt/to-data/x" becomes "/mnt/data/x".
    auto holding = [](const std::string& pathIn) -> std::optional<std::pair<std::string, Mount>> {
        std::string path = pathIn.starts_with("/mnt/to-data") ? "/mnt/data" + pathIn.substr(12) : pathIn;
        if (path.starts_with("/mnt/gone")) return std::nullopt;
        // "/" is the starting answer and is skipped in the loop, so every absolute path matches at
        // least the startup volume.
        std::pair<std::string, Mount> best{"/", mounts.at("/")};
        for (const auto& [point, mount] : mounts)
            if (point != "/" && (path == point || path.starts_with(point + "/")) && point.size() > best.first.size())
                best = {point, mount};
        return best;
    };
    return {
        .mountHolding = [=](const std::string& path) -> std::optional<platform::MountEntry> {
            auto m = holding(path);
            if (!m) return std::nullopt;
            // The mount point returned is the holding mount's, not the path asked about: for
            // "/mnt/data/inside" it is "/mnt/data".
            return platform::MountEntry{1, m->first, m->second.type, "/dev/x"};
        },
        .traits = [=](const std::string& path) -> std::optional<platform::VolumeTraits> {
            auto m = holding(path);
            if (!m) return std::nullopt;
            // The kernel's own statistics know NFS, not what runs behind FUSE.
            return platform::VolumeTraits{m->second.type != "nfs4", m->second.readOnly};
        },
    };
}

} // namespace

TEST(SnapshotDeletion, OnlyAWellFormedDateTokenOnALocalWritableVolumeRootGivesArguments) {
    const std::string token = "2024-05-01-120000";
    const std::string arabic =
        "\u0662\u0660\u0662\u0664-\u0660\u0665-\u0660\u0661-\u0661\u0662\u0660\u0660\u0660\u0660";
    // Each case pairs a volume and a date token with the expected arguments, or `nullopt` when the
    // request must be refused.
    struct Case {
        std::string volume, date;
        Arguments expected;
    } cases[] = {
        {"/", token, args({"deletelocalsnapshots", "2024-05-01-120000"})},
        {"/mnt/data", token, args({"deletelocalsnapshots", "/mnt/data", "2024-05-01-120000"})},
        {"/mnt/data/", token, args({"deletelocalsnapshots", "/mnt/data/", "2024-05-01-120000"})}, // as sent
        {"/mnt/ntfs", token, args({"deletelocalsnapshots", "/mnt/ntfs", "2024-05-01-120000"})},
        // Only ASCII digits: not another script's, nor one carrying any number of marks.
        {"/", arabic, std::nullopt},
        {"/", "2024-05-01-12000" + [] {
             // A 17th ASCII "0" followed by 2500 combining marks: far more bytes than a token, yet
             // visually one digit too many, and it must still be refused.
             std::string marked = "0";
             for (int i = 0; i < 2500; ++i) marked += "\u0301";
             return marked;
         }(),
         std::nullopt},
        {"/", "2024-05-01-12000\uFF10", std::nullopt}, // a full-width zero
        {std::string("/\0/etc", 6), token, std::nullopt},
        // Volumes that are refused.
        {"/mnt/data/inside", token, std::nullopt}, // a folder inside a volume
        {"/mnt", token, std::nullopt},             // a folder of the startup volume
        {"/mnt/to-data", token, std::nullopt},     // a link to a volume's root
        {"/mnt/readonly", token, std::nullopt},
        {"/mnt/nfs", token, std::nullopt},
        {"/mnt/ssh", token, std::nullopt},
        {"/mnt/gone", token, std::nullopt}, // cannot be asked
        {"mnt/data", token, std::nullopt},  // not absolute
        {"", token, std::nullopt},
        // Tokens that are refused.
        {"/", "2024-05-01-12000", std::nullopt},   // 16 characters
        {"/", "2024-05-01-1200000", std::nullopt}, // 18
        {"/", "2024/05-01-120000", std::nullopt},
        {"/", "2024-05-01-12a000", std::nullopt},
        {"/", "2024-05-01--20000", std::nullopt},
        {"/", "20240-5-01-120000", std::nullopt},
        {"/", "2024-05-01-120000\n", std::nullopt},
        {"/", "2024-05-01-12000\xFF", std::nullopt},
        {"/", "2024-05-01-12000\u0301", std::nullopt}, // an accent on the last digit: still 16 characters
        {"/", "", std::nullopt},
    };
    auto probe = fakeProbe();
    // Binds the test probe so `arguments()` receives a one-argument predicate, just as it would
    // with the real volume check.
    auto isVolume = [&](const std::string& path) { return SnapshotDeletion::isLocalWritableVolume(path, probe); };
    // Accepted cases show the shape: for "/" the volume is left out, and otherwise the volume
    // comes before the token exactly as sent, trailing slash included.
    for (const auto& c : cases)
        EXPECT_EQ(SnapshotDeletion::arguments(c.volume, c.date, isVolume), c.expected) << c.volume << " " << c.date;
}

// The token is checked first. A 16-character token fails without calling the predicate. A
// well-formed one leads to exactly one volume question, and a `false` answer still yields
// `nullopt`.
TEST(SnapshotDeletion, TheVolumeIsAskedAboutOnlyOnceTheDateIsAccepted) {
    int asked = 0;
    // The comma operator counts the call, then answers that no path is a volume.
    auto noVolume = [&](const std::string&) { return ++asked, false; };
    EXPECT_EQ(SnapshotDeletion::arguments("/", "2024-05-01-12000", noVolume), std::nullopt);
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(SnapshotDeletion::arguments("/mnt/data", "2024-05-01-120000", noVolume), std::nullopt);
    EXPECT_EQ(asked, 1);
}

// Matching is on exact, case-sensitive type names: "NFS" and "fuse.sshfsx" do not count, and
// "fuseblk" is local.
TEST(SnapshotDeletion, NetworkFileSystemsAreKnownByTheirType) {
    for (const char* type : {"nfs", "nfs4", "cifs", "smb3", "9p", "fuse.sshfs"})
        EXPECT_TRUE(SnapshotDeletion::isNetworkFileSystem(type)) << type;
    for (const char* type : {"ext4", "xfs", "btrfs", "tmpfs", "fuseblk", "overlay", "fuse.sshfsx", "NFS"})
        EXPECT_FALSE(SnapshotDeletion::isNetworkFileSystem(type)) << type;
}

// Without a probe argument the real mount table is consulted. Neither a folder made in the
// temporary folder nor a path that does not exist is accepted as a volume root.
TEST(SnapshotDeletion, OnTheRealMountTableAFolderInsideAVolumeIsNotItsRoot) {
    test::TempFolder tmp;
    EXPECT_FALSE(SnapshotDeletion::isLocalWritableVolume(tmp.folder("inside").string()));
    EXPECT_FALSE(SnapshotDeletion::isLocalWritableVolume((tmp / "missing").string()));
}

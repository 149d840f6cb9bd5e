#pragma once
// The places and command lines the privileged service works with. The rules
// (what qualifies as system junk, how the holding area behaves, how a task's
// command lines run) are the same everywhere; only this table differs:
// linuxSystem() is what ships and what live() gives; the tests build the
// macOS-shaped table (Tests/Support/Core/MacOSHelperLayout.hpp) under a
// temporary root.
//
// Every path is relative to the service's root. Command lines are never
// rewritten for a root: each is an absolute executable path and fixed
// arguments, so nothing from the caller or the environment (no search path)
// decides which program runs as root.

#include "OrvoCore/Scan/MaintenanceTask.hpp"
#include "OrvoCore/System/Snapshots.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvo {

namespace SystemJunkCatalog {

inline constexpr std::string_view cachesCategory = "System caches";
inline constexpr std::string_view logsCategory = "System logs";
inline constexpr std::string_view rotatedCategory = "Rotated system logs";

} // namespace SystemJunkCatalog

struct HelperLayout {
    // One scanned system folder and which of its direct children qualify.
    struct Folder {
        std::string path; // relative to the root
        std::string_view category;
        std::vector<std::string> skippedPrefixes; // a name that begins with one of these never qualifies
        std::vector<std::string> skippedNames;    // nor one that equals one of these
        bool rotatedLogsOnly = false;             // only names SystemJunkCatalog::isRotatedLog accepts
        // Whether sub-folders that don't qualify themselves are searched too, to
        // `maxDepth` levels (never through a link, never into a skipped name;
        // skippedNames apply at the top level only).
        bool descends = false;
        static constexpr int maxDepth = 8;
    };
    using CommandLines = std::vector<std::vector<std::string>>;
    // A local DNS cache: the system service that keeps it and the command line
    // that empties it. Only a cache whose service runs is flushed: one that is
    // installed but stopped holds nothing, and its tool would only fail. Where
    // systemd can't say whether the service runs (a helper started by hand on
    // a system systemd didn't boot), its daemon is looked for itself: its
    // socket, then a process of its name.
    struct DNSCache {
        std::string unit; // the service's systemd unit
        std::vector<std::string> flush;
        std::string socket;  // the daemon's socket, relative to the root
        std::string process; // the daemon's process name as /proc/<pid>/comm gives it
        friend bool operator==(const DNSCache&, const DNSCache&) = default;
    };

    std::vector<Folder> scanned; // in scan order
    std::string holdingFolder;
    std::string helperLog;
    // The program that deletes a volume's local snapshots by the date in their
    // names, after the volume test; absent where no such program exists.
    std::optional<std::string> snapshotTool;
    // The tools that keep local snapshots here, which list them and delete one
    // by the name they gave it once a fresh listing holds it. With neither
    // this nor `snapshotTool`, deleteSnapshot answers that it is not available.
    std::optional<SnapshotPlaces> snapshotPlaces;
    // By MaintenanceTask: the task's command lines in the order they run, or
    // absent where this system has no such facility.
    std::array<std::optional<CommandLines>, allCases<MaintenanceTask>().size()> tasks;

    // Where not empty, flushDNS flushes these caches, in order, rather than
    // running fixed command lines; where none of them runs it answers
    // MaintenanceTasks::nothingToFlush and runs nothing.
    std::vector<DNSCache> dnsCaches;
    // The command line that asks whether a unit runs, followed by the unit's
    // name: exit status 0, it does; 3 (systemctl's "inactive") or 4 ("no such
    // unit"), it does not; any other answer, it could not tell.
    std::vector<std::string> unitRuns;

    // The command lines of `task`; absent when it is not available here.
    const std::optional<CommandLines>& commands(MaintenanceTask task) const {
        return tasks[static_cast<std::size_t>(task)];
    }
    // The programs `task` starts, each once, in the order it first starts
    // them; absent when it is not available here. flushDNS with DNS caches
    // starts the one that asks whether a cache's service runs: a cache's own
    // flush tool is run only where its service runs, which installs it.
    std::optional<std::vector<std::string>> programs(MaintenanceTask task) const;

    static const HelperLayout& linuxSystem();
    // The layout of the system this program runs on.
    static const HelperLayout& live() { return linuxSystem(); }
};

} // namespace orvo

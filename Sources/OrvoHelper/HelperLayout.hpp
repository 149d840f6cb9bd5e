#pragma once
// The places and command lines the privileged service works with. The rules
// (what qualifies as system junk, how the holding area behaves, how a task's
// command lines run) are the same everywhere; only this table differs:
// linuxSystem() is what ships and what live() gives; the tests build the
// macOS-shaped table (Tests/Support/Helper/MacOSHelperLayout.hpp) under a
// temporary root.
//
// Every path is relative to the service's root. Command lines are never
// rewritten for a root: each is an absolute executable path and fixed
// arguments, so nothing from the caller or the environment (no search path)
// decides which program runs as root.

#include "OrvoCore/HelperProtocol/HelperProtocol.hpp"
#include "OrvoCore/HelperProtocol/MaintenanceCommands.hpp"
#include "OrvoCore/System/Snapshots.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvo {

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
    using CommandLines = MaintenanceCommands::CommandLines;
    using DNSCache = MaintenanceCommands::DNSCache;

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
    // The maintenance tasks' command lines; the system's own are the ones the
    // application also reads.
    MaintenanceCommands maintenance;

    const std::optional<CommandLines>& commands(MaintenanceTask task) const { return maintenance.commands(task); }

    static const HelperLayout& linuxSystem();
    // The layout of the system this program runs on.
    static const HelperLayout& live() { return linuxSystem(); }
};

} // namespace orvo

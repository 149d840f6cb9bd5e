/*
 * Builds once and hands out the macOS-shaped layout: which folders are scanned under which
 * categories, where held items and the service log go, and which command lines make up each
 * maintenance task.
 */
#include "Support/Helper/MacOSHelperLayout.hpp"

#include "OrvoHelper/SnapshotDeletion.hpp"

namespace orvo {

namespace {
using CommandLines = HelperLayout::CommandLines;
}

// The returned reference stays valid for the whole program.
const HelperLayout& macOSHelperLayout() {
    // As a function-local static, this is built on the first call, thread-safely, and every caller
    // shares the one instance.
    static const HelperLayout layout{
        .scanned =
            {
                {"Library/Caches", SystemJunkCatalog::cachesCategory, {"com.apple.", "."}, {}, false, false},
                // "Orvo Clean" holds the service's own log.
                {"Library/Logs", SystemJunkCatalog::logsCategory, {"."}, {"Orvo Clean"}, false, false},
                {"private/var/log", SystemJunkCatalog::rotatedCategory, {"."}, {}, true, false},
            },
        .holdingFolder = "Library/Application Support/Orvo Clean/Holding",
        .helperLog = "Library/Logs/Orvo Clean/helper.log",
        .snapshotTool = std::string(SnapshotDeletion::tool),
        .maintenance = {.tasks =
                            {
                                CommandLines{{"/usr/bin/dscacheutil", "-flushcache"},
                                             {"/usr/bin/killall", "-HUP", "mDNSResponder"}},
                                CommandLines{{"/usr/sbin/purge"}},
                                CommandLines{{"/usr/bin/mdutil", "-E", "/"}},
                                CommandLines{{"/usr/sbin/periodic", "daily", "weekly", "monthly"}},
                            }},
    };
    return layout;
}

} // namespace orvo

#include "OrvoCore/Helper/HelperLayout.hpp"

namespace orvo {

const HelperLayout& HelperLayout::linuxSystem() {
    static const HelperLayout layout{
        .scanned =
            {
                // The package manager's downloads and state, debconf's answers, the
                // linker's cache and the private caches of services that run under
                // dynamic users are not junk: removing them breaks installs or services.
                {"var/cache", SystemJunkCatalog::cachesCategory, {"."}, {"apt", "debconf", "ldconfig", "private"},
                 false, false},
                // Only what logrotate has already rotated away (name.1, name.2.gz, ...),
                // also in the services' own folders (apt/, cups/, installer/ ...);
                // "orvoclean" holds the service's own log.
                {"var/log", SystemJunkCatalog::rotatedCategory, {"."}, {"orvoclean"}, true, true},
            },
        .holdingFolder = "var/lib/orvoclean/Holding",
        .helperLog = "var/log/orvoclean/helper.log",
        .snapshotTool = std::nullopt, // the file systems' snapshots are not the service's to delete
        .tasks =
            {
                CommandLines{{"/usr/bin/resolvectl", "flush-caches"}},
                // Dirty pages are written first, so dropping the caches frees the most.
                CommandLines{{"/usr/bin/sync"}, {"/usr/sbin/sysctl", "-w", "vm.drop_caches=3"}},
                std::nullopt, // no desktop search index the system itself keeps
                CommandLines{{"/usr/bin/run-parts", "/etc/cron.daily"},
                             {"/usr/bin/run-parts", "/etc/cron.weekly"},
                             {"/usr/bin/run-parts", "/etc/cron.monthly"}},
            },
    };
    return layout;
}

} // namespace orvo

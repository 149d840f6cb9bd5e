#include "OrvoHelper/HelperLayout.hpp"

namespace orvo {

const HelperLayout& HelperLayout::linuxSystem() {
    static const HelperLayout layout{
        .scanned =
            {
                // The package manager's downloads and state, debconf's answers, the
                // linker's cache and the private caches of services that run under
                // dynamic users are not junk: removing them breaks installs or services.
                // Nor are the folders that services keep here and need to run, which
                // only a package's set-up (not the service itself) makes again:
                // named's working folder (secondary zones, managed keys), the
                // password checker's dictionary PAM reads, the spelling dictionaries'
                // registry, PostgreSQL's text-search dictionaries, the stores of the
                // caching proxies (squid, apt-cacher-ng) and of the AFS client, and
                // the folders web servers and other services are set up to write in,
                // owned by users that cannot make them again under /var/cache.
                {"var/cache",
                 SystemJunkCatalog::cachesCategory,
                 {"."},
                 {"apt", "debconf", "ldconfig", "private", "bind", "cracklib", "dictionaries-common", "postgresql",
                  "squid", "apt-cacher-ng", "openafs", "nginx", "lighttpd", "apache2", "samba", "nscd", "munin",
                  "icinga2", "jenkins"},
                 false,
                 false},
                // Only what logrotate has already rotated away (name.1, name.2.gz, ...),
                // also in the services' own folders (apt/, cups/, installer/ ...);
                // "orvoclean" holds the service's own log.
                {"var/log", SystemJunkCatalog::rotatedCategory, {"."}, {"orvoclean"}, true, true},
            },
        .holdingFolder = "var/lib/orvoclean/Holding",
        .helperLog = "var/log/orvoclean/helper.log",
        .snapshotTool = std::nullopt,
        .snapshotPlaces = SnapshotPlaces::live(),
        .maintenance = MaintenanceCommands::linuxSystem(),
    };
    return layout;
}

} // namespace orvo

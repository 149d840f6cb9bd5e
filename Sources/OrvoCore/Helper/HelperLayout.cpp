#include "OrvoCore/Helper/HelperLayout.hpp"

#include <algorithm>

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
        .tasks =
            {
                std::nullopt, // the DNS caches below
                // Dirty pages are written first, so dropping the caches frees the most.
                CommandLines{{"/usr/bin/sync"}, {"/usr/sbin/sysctl", "-w", "vm.drop_caches=3"}},
                // The desktop's search index (Tracker, Baloo) is each user's own: the
                // application rebuilds it as the user, without the service.
                std::nullopt,
                CommandLines{{"/usr/bin/run-parts", "/etc/cron.daily"},
                             {"/usr/bin/run-parts", "/etc/cron.weekly"},
                             {"/usr/bin/run-parts", "/etc/cron.monthly"}},
            },
        // What a default installation caches depends on what the administrator
        // added: systemd-resolved's cache, glibc's name service cache daemon, or none.
        .dnsCaches = {{"systemd-resolved.service",
                       {"/usr/bin/resolvectl", "flush-caches"},
                       "run/systemd/resolve/io.systemd.Resolve",
                       "systemd-resolve"},
                      {"nscd.service", {"/usr/sbin/nscd", "--invalidate=hosts"}, "run/nscd/socket", "nscd"}},
        .unitRuns = {"/usr/bin/systemctl", "is-active", "--quiet"},
    };
    return layout;
}

std::optional<std::vector<std::string>> HelperLayout::programs(MaintenanceTask task) const {
    std::vector<std::string> found;
    auto add = [&found](const std::string& program) {
        if (std::find(found.begin(), found.end(), program) == found.end()) found.push_back(program);
    };
    if (task == MaintenanceTask::flushDNS && !dnsCaches.empty()) {
        if (!unitRuns.empty()) add(unitRuns.front());
        return found;
    }
    const auto& lines = commands(task);
    if (!lines) return std::nullopt;
    for (const auto& line : *lines)
        if (!line.empty()) add(line.front());
    return found;
}

} // namespace orvo

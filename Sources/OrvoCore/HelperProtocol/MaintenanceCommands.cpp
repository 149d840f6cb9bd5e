#include "OrvoCore/HelperProtocol/MaintenanceCommands.hpp"

#include <algorithm>

namespace orvo {

const MaintenanceCommands& MaintenanceCommands::linuxSystem() {
    static const MaintenanceCommands commands{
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
    return commands;
}

std::optional<std::vector<std::string>> MaintenanceCommands::programs(MaintenanceTask task) const {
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

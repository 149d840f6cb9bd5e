#include "OrvoCore/HelperProtocol/MaintenanceCommands.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>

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

std::string MaintenanceTasks::waitText(double seconds) {
    const auto minutes = std::max<int64_t>(1, static_cast<int64_t>(std::ceil(seconds / 60)));
    return minutes < 120 ? std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes")
                         : std::to_string((minutes + 59) / 60) + " hours";
}

namespace {

// A wait's words, parsed: what comes before " in <count> <unit>." and the
// wait's length in seconds.
struct NamedWait {
    std::string_view before;
    double length = 0;
};

std::optional<NamedWait> namedWait(std::string_view words) {
    // "...<when> in <count> <unit>.", as putBackWaits and putBackWaitsForShare end.
    constexpr std::string_view in = " in ";
    if (!words.ends_with('.')) return std::nullopt;
    const auto at = words.rfind(in);
    if (at == std::string_view::npos) return std::nullopt;
    const std::string_view before = words.substr(0, at);
    if (!before.ends_with("can be tried again") && !before.ends_with("can be put back")) return std::nullopt;
    const std::string_view wait = words.substr(at + in.size(), words.size() - at - in.size() - 1);
    int64_t count = 0;
    const auto [end, error] = std::from_chars(wait.data(), wait.data() + wait.size(), count);
    if (error != std::errc() || count < 1) return std::nullopt;
    const std::string_view unit(end, static_cast<std::size_t>(wait.data() + wait.size() - end));
    if (unit == " minute" || unit == " minutes") return NamedWait{before, static_cast<double>(count) * 60};
    if (unit == " hour" || unit == " hours") return NamedWait{before, static_cast<double>(count) * 3600};
    return std::nullopt;
}

} // namespace

std::optional<double> MaintenanceTasks::waitLeft(std::string_view words, double secondsAgo) {
    const auto wait = namedWait(words);
    if (!wait) return std::nullopt;
    // A clock set back since makes no wait longer than was said.
    return std::max(0.0, wait->length - std::max(0.0, secondsAgo));
}

std::string MaintenanceTasks::waitAsItStands(std::string_view words, double secondsAgo) {
    const auto wait = namedWait(words);
    if (!wait) return std::string(words);
    const double left = *waitLeft(words, secondsAgo);
    return std::string(wait->before) + (left <= 0 ? " now." : " within " + waitText(left) + ".");
}

} // namespace orvo

/*
 * Builds the security watch's plan: the folders to watch, the extension filter for new entries,
 * and a check bound to its options, with the live plan exempting the application's own autostart
 * entry. The check closures own their options and the executable's path, so a plan stays usable
 * after the call returns.
 */
#include "OrvoCleanApp/MenuBar/SecurityWatch.hpp"

#include "OrvoCleanApp/MenuBar/MenuBarServices.hpp"
#include "OrvoScanners/Places/AppsOptions.hpp"
#include "OrvoScanners/Security/SecurityScanner.hpp"
#include "OrvoScanners/Startup/StartupScanner.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace orvo {

bool SecurityWatch::isWanted(const URL& entry) {
    static constexpr std::array<std::string_view, 6> extensions{".plist", ".app", ".desktop", ".service", ".timer",
                                                                 ".AppImage"};
    const auto extension = entry.extension().native();
    // Matching is exact and case-sensitive: Foo.APP, or a file without an extension, is not looked
    // at.
    return std::find(extensions.begin(), extensions.end(), extension) != extensions.end();
}

std::optional<WatchFinding> SecurityWatch::findings(const URL& entry, const WatchOptions& options) {
    auto found = SecurityScanner::watchFindings(entry, options);
    if (!found) return std::nullopt;
    return WatchFinding{std::move(found->first), std::move(found->second)};
}

SecurityWatchPlan SecurityWatch::plan(WatchOptions options) {
    SecurityWatchPlan made;
    made.folders = options.launchRoots;
    made.folders.insert(made.folders.end(), options.appRoots.begin(), options.appRoots.end());
    made.wanted = isWanted;
    // The options are moved into the closure, so the check keeps the ones it was planned with
    // until the next set-up.
    made.check = [options = std::move(options)](const URL& entry) { return findings(entry, options); };
    return made;
}

bool SecurityWatch::isOwnLoginItem(const URL& entry, const URL& program) {
    // An empty program never matches, so when the executable's path can't be read nothing is
    // exempted.
    if (entry.filename() != AutostartLoginItem::fileName || program.empty()) return false;
    auto started = StartupScanner::Job(entry, StartupScanner::JobFormat::desktopEntry).program;
    return started && URL(*started) == program;
}

SecurityWatchPlan SecurityWatch::live(bool revocation) {
    auto made = plan(WatchOptions::live(revocation));
    std::error_code error;
    const URL self = std::filesystem::read_symlink("/proc/self/exe", error);
    // The executable's path is read once, when the plan is made, and compared to the entry's
    // program lexically as paths.
    made.check = [check = std::move(made.check), self](const URL& entry) -> std::optional<WatchFinding> {
        if (isOwnLoginItem(entry, self)) return std::nullopt;
        return check(entry);
    };
    return made;
}

} // namespace orvo

#include "OrvoCleanApp/MenuBar/SecurityWatch.hpp"

#include "OrvoCore/Text/FixedTexts.hpp"
#include "OrvoCleanApp/MenuBar/MenuBarServices.hpp"
#include "OrvoScanners/AppsOptions.hpp"
#include "OrvoScanners/StartupScanner.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace orvo {

// STAND-IN: the rules below judge a new entry until the security check's own
// SecurityScanner::watchFindings is on main. When it is, SecurityWatch::plan
// binds that function (see there) and findings() with its two rule helpers goes.

namespace {

enum class Severity { low, medium, high };

struct Finding {
    std::string_view check;
    Severity severity;
};

std::string severityText(Severity severity) {
    switch (severity) {
    case Severity::low: return "low";
    case Severity::medium: return "medium";
    case Severity::high: return "high";
    }
    return "low";
}

bool startsWithFolder(const std::string& path, const std::string& folder) {
    return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                              path[folder.size()] == '/');
}

std::vector<Finding> locationFindings(const std::string& program, bool isAgent, const URL& home,
                                      const std::vector<std::string>& temporaryFolders) {
    std::error_code error;
    if (!std::filesystem::exists(std::filesystem::symlink_status(program, error))) return {{S::checkMissingProgram, Severity::medium}};
    std::vector<Finding> found;
    for (const auto& component : URL(program).relative_path())
        if (component.native().starts_with('.')) {
            found.push_back({S::checkHiddenProgram, Severity::medium});
            break;
        }
    for (const auto& folder : temporaryFolders)
        if (startsWithFolder(program, folder)) {
            found.push_back({S::checkTemporaryProgram, Severity::high});
            break;
        }
    if (isAgent && program.starts_with((home / "Library").native() + "/"))
        found.push_back({S::checkLibraryProgram, Severity::low});
    return found;
}

std::vector<Finding> signatureFindings(const SignatureStatus& status, bool launchItem) {
    using Case = SignatureStatus::Case;
    switch (status.kind) {
    case Case::invalid: return {{S::checkInvalid, Severity::high}};
    case Case::unsigned_:
        return {launchItem ? Finding{S::checkUnsignedProgram, Severity::high} : Finding{S::checkUnsignedApp, Severity::medium}};
    case Case::adHoc: return {{S::checkAdHoc, Severity::medium}};
    case Case::revoked: return {{S::checkRevoked, Severity::high}};
    case Case::developerID:
        if (!status.notarized) return {{S::checkNotNotarized, Severity::low}};
        return {};
    case Case::other:
    case Case::apple: return {};
    }
    return {};
}

std::optional<StartupScanner::JobFormat> startupFormat(const URL& entry) {
    const auto extension = entry.extension().native();
    if (extension == ".plist") return StartupScanner::JobFormat::propertyList;
    if (extension == ".desktop") return StartupScanner::JobFormat::desktopEntry;
    if (extension == ".service") return StartupScanner::JobFormat::systemdUnit;
    return std::nullopt;
}

bool inAny(const URL& folder, const std::vector<URL>& roots) {
    return std::any_of(roots.begin(), roots.end(), [&](const URL& root) { return root.lexically_normal() == folder.lexically_normal(); });
}

std::string expandTilde(const std::string& path, const URL& home) {
    if (path == "~") return home.native();
    if (path.starts_with("~/")) return (home / path.substr(2)).native();
    return path;
}

} // namespace

WatchOptions WatchOptions::live(bool revocation) {
    const AppsOptions places = AppsOptions::live(6);
    WatchOptions options;
    options.appRoots = places.appRoots;
    options.launchRoots = places.launchRoots;
    options.home = places.home;
    options.revocation = revocation;
    options.temporaryFolders = {"/tmp", "/var/tmp", "/dev/shm"};
    return options;
}

WatchOptions WatchOptions::under(const URL& root, bool revocation) {
    const AppsOptions places = AppsOptions::under(root, 6);
    WatchOptions options;
    options.appRoots = places.appRoots;
    options.launchRoots = places.launchRoots;
    options.home = places.home;
    options.revocation = revocation;
    for (std::string_view folder : {"tmp", "private/tmp", "var/tmp", "private/var/tmp"})
        options.temporaryFolders.push_back((root / folder).native());
    return options;
}

bool SecurityWatch::isWanted(const URL& entry) {
    static constexpr std::array<std::string_view, 5> extensions{".plist", ".app", ".desktop", ".service", ".AppImage"};
    const auto extension = entry.extension().native();
    return std::find(extensions.begin(), extensions.end(), extension) != extensions.end();
}

std::optional<WatchFinding> SecurityWatch::findings(const URL& entry, const WatchOptions& options) {
    std::vector<Finding> found;
    const URL folder = entry.parent_path();
    auto format = startupFormat(entry);
    if (format && inAny(folder, options.launchRoots)) {
        auto program = StartupScanner::Job(entry, *format).program;
        if (!program || program->empty()) return std::nullopt;
        const std::string path = expandTilde(*program, options.home);
        found = locationFindings(path, folder.filename() == "LaunchAgents", options.home, options.temporaryFolders);
        std::error_code error;
        if (std::filesystem::exists(std::filesystem::symlink_status(path, error))) {
            auto signature = signatureFindings(options.signature(path, options.revocation), true);
            found.insert(found.end(), signature.begin(), signature.end());
        }
    } else if (entry.extension() == ".app" || entry.extension() == ".AppImage") {
        found = signatureFindings(options.signature(entry, options.revocation), false);
    } else if (format == StartupScanner::JobFormat::desktopEntry) {
        // An app's desktop entry: the program it starts stands for the app.
        auto program = StartupScanner::Job(entry, *format).program;
        if (!program || program->empty() || !program->starts_with('/')) return std::nullopt;
        found = signatureFindings(options.signature(*program, options.revocation), false);
    }
    if (found.empty()) return std::nullopt;
    const Finding* worst = &found.front();
    for (const auto& finding : found)
        if (finding.severity > worst->severity) worst = &finding;
    return WatchFinding{std::string(worst->check), severityText(worst->severity)};
}

SecurityWatchPlan SecurityWatch::plan(WatchOptions options) {
    SecurityWatchPlan made;
    made.folders = options.launchRoots;
    made.folders.insert(made.folders.end(), options.appRoots.begin(), options.appRoots.end());
    made.wanted = isWanted;
    // Wire here: [options](const URL& entry) { return SecurityScanner::watchFindings(entry, options); }
    made.check = [options = std::move(options)](const URL& entry) { return findings(entry, options); };
    return made;
}

bool SecurityWatch::isOwnLoginItem(const URL& entry, const URL& program) {
    if (entry.filename() != AutostartLoginItem::fileName || program.empty()) return false;
    auto started = StartupScanner::Job(entry, StartupScanner::JobFormat::desktopEntry).program;
    return started && URL(*started) == program;
}

SecurityWatchPlan SecurityWatch::live(bool revocation) {
    auto made = plan(WatchOptions::live(revocation));
    std::error_code error;
    const URL self = std::filesystem::read_symlink("/proc/self/exe", error);
    made.check = [check = std::move(made.check), self](const URL& entry) -> std::optional<WatchFinding> {
        if (isOwnLoginItem(entry, self)) return std::nullopt;
        return check(entry);
    };
    return made;
}

} // namespace orvo

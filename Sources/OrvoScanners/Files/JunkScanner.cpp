#include "OrvoScanners/Files/JunkScanner.hpp"

#include "OrvoCore/Scan/FileWalker.hpp"
#include "OrvoCore/Removal/RunningApps.hpp"
#include "OrvoCore/Scan/Scope.hpp"
#include "OrvoCore/Text/Fixed/Reasons.hpp"
#include "OrvoCore/Text/Fixed/UserJunk.hpp"
#include "OrvoCore/Text/S.hpp"
#include "Platform/InstalledApps.hpp"
#include "Platform/Processes.hpp"
#include "Platform/Tasks.hpp"
#include "Platform/TextServices.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <charconv>
#include <map>

namespace orvo {

namespace {

using Listing = JunkLocation::Listing;

// A decimal integer of digits only (no sign, no blanks) that fits in 64 bits.
std::optional<int64_t> decimal(std::string_view text) {
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The integers of a dotted version; absent when any piece is not one.
std::optional<std::vector<int64_t>> integers(const std::vector<std::string_view>& pieces) {
    if (pieces.empty()) return std::nullopt;
    std::vector<int64_t> numbers;
    numbers.reserve(pieces.size());
    for (auto piece : pieces) {
        auto n = decimal(piece);
        if (!n) return std::nullopt;
        numbers.push_back(*n);
    }
    return numbers;
}

// The letters at the start of `text` (a device family before its model number).
std::string_view leadingLetters(std::string_view text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const int32_t length = static_cast<int32_t>(text.size());
    int32_t at = 0;
    while (at < length) {
        int32_t next = at;
        UChar32 c;
        U8_NEXT(bytes, next, length, c);
        if (c < 0 || !u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) break;
        at = next;
    }
    return text.substr(0, static_cast<std::size_t>(at));
}

// A catalog path that stays inside the folder it is relative to.
bool isPlainRelativePath(std::string_view path) {
    if (path.empty() || path.front() == '/') return false;
    for (auto piece : platform::split(path, '/', true))
        if (piece.empty() || piece == "." || piece == "..") return false;
    return true;
}

// True when `url` itself is a symbolic link (false when it cannot be read).
bool isLink(const URL& url, const platform::FileFacts& files) {
    const auto values = files.values(platform::Place::at(url.native()));
    return values && values->isSymbolicLink;
}

// The path of what `url` leads to through links; absent when nothing is there.
std::optional<std::string> resolved(const URL& url, const platform::FileFacts& files) {
    std::string real = files.realPath(standardizedPath(url));
    if (!files.values(platform::Place::at(real))) return std::nullopt;
    return real;
}

std::string nameOf(const URL& url) { return url.filename().native(); }

// The text catalog paths are joined to with a "/": the root's standard path, and
// nothing for the root folder itself.
std::string homeText(const URL& root) {
    std::string path = standardizedPath(root);
    return path == "/" ? std::string() : path;
}

} // namespace

JunkScanner::JunkScanner(JunkCatalog catalog, AppName appName, IsRunning isRunning, RunningPrograms runningPrograms,
                         Clock now, const platform::FileFacts& files)
    : catalog(std::move(catalog)), appName(std::move(appName)), isRunning(std::move(isRunning)),
      runningPrograms(std::move(runningPrograms)), now(std::move(now)), files(&files) {}

std::string JunkScanner::name() const { return std::string(S::junkTool); }

std::string_view JunkScanner::badge(JunkClass junkClass) {
    switch (junkClass) {
    case JunkClass::regenerableCache: return S::badgeCache;
    case JunkClass::log: return S::badgeLog;
    case JunkClass::buildProduct: return S::badgeBuild;
    case JunkClass::userData: return S::badgeUserData;
    case JunkClass::oldVersion: return S::badgeOldVersion;
    }
    return S::badgeCache;
}

std::optional<std::string> JunkScanner::installedAppName(const std::string& bundleID) {
    auto name = platform::applicationName(bundleID);
    if (!name) return std::nullopt;
    constexpr std::string_view app = ".app";
    for (auto at = name->find(app); at != std::string::npos; at = name->find(app, at)) name->erase(at, app.size());
    return name;
}

std::vector<std::string> JunkScanner::listRunningPrograms() {
    std::vector<std::string> programs;
    for (auto& executable : platform::runningExecutables()) programs.push_back(std::move(executable).native());
    return programs;
}

bool JunkScanner::defaultIsRunning(const std::string& bundleID) { return RunningApps::isRunning(bundleID); }

std::string JunkScanner::displayName(const std::string& bundleID) const {
    auto name = appName ? appName(bundleID) : std::nullopt;
    return name.value_or(bundleID);
}

void JunkScanner::scan(ScanContext& context) const {
    for (const auto& root : context.scope.locations) {
        const std::string home = homeText(root);
        for (const auto& location : catalog.locations) {
            checkCancellation();
            if (!isPlainRelativePath(location.path)) continue;
            const std::string folderPath = home + "/" + location.path;
            const URL folder(folderPath);
            const std::string real = files->realPath(folderPath);
            const auto values = files->values(platform::Place::at(real));
            if (!values) continue;
            // A row naming one file (a session's log in the home folder) is that
            // file, never one reached through a link.
            const bool singleFile = !values->isDirectory && location.listing == Listing::itself;
            if (!values->isDirectory && !singleFile) continue;
            if (singleFile) {
                // Some desktops link the log to /dev/null: nothing to find, nothing to report.
                if (real == folderPath && values->isRegularFile) add(folder, location, context);
                continue;
            }
            // A link anywhere on the way could lead the tool out of the user's own files.
            if (real != folderPath) {
                context.notChecked(folder, NotCheckedReason::ioError(std::string(S::rLink)));
                continue;
            }
            // Not ScanContext::admits: only a rule for the whole tree passes the
            // place over, as one for the folder alone still leaves its children to
            // be found (add() asks about the folder where it is the finding).
            if (context.exclusions.excludesPath(folderPath, false)) continue;
            if (context.exclusions.ignore(folder) == IgnoreMatch::tree) {
                context.count(ScanCount::hiddenByIgnoreList, 1);
                continue;
            }
            // The readability test and the listing are one step, so a folder that
            // turns unreadable in between cannot pass as empty.
            auto listing = files->list(platform::Place::at(folderPath));
            if (!listing.ok()) {
                context.notChecked(folder, FileWalker::reason(folder, std::nullopt, *files));
                continue;
            }
            if (location.listing == Listing::itself) {
                listing = {};
                add(folder, location, context);
                continue;
            }
            std::vector<URL> children;
            children.reserve(listing.size());
            for (std::size_t i = 0; i < listing.size(); ++i) children.emplace_back(folderPath + "/" + listing.name(i));
            listing = {};
            // The system hands names out in no useful order; name order keeps
            // results and ties the same from one scan to the next.
            std::sort(children.begin(), children.end());
            for (const auto& candidate : listable(children, location, root)) {
                checkCancellation();
                add(candidate, location, context);
            }
        }
    }
}

std::vector<URL> JunkScanner::listable(const std::vector<URL>& children, const JunkLocation& location,
                                       const URL& root) const {
    const std::string home = homeText(root);
    std::vector<URL> candidates;
    for (const auto& child : children) {
        const JunkLocation* claimant = catalog.location(child.native(), home);
        if (!claimant || !(*claimant == location) || isLink(child, *files)) continue;
        // A child holding another location's folder is left to that location,
        // so that no finding lies inside another one and no byte counts twice.
        bool holdsAnother = std::any_of(catalog.locations.begin(), catalog.locations.end(), [&](const auto& other) {
            return !(other == location) && isAtOrUnder(home + "/" + other.path, child.native());
        });
        if (!holdsAnother) candidates.push_back(child);
    }

    switch (location.listing) {
    case Listing::itself:
    case Listing::children:
        return candidates;
    case Listing::perAppCaches: {
        std::vector<URL> folders;
        for (const auto& candidate : candidates)
            if (auto values = FileWalker::values(candidate, *files); values && values->isDirectory)
                folders.push_back(candidate);
        return folders;
    }
    case Listing::deviceSupport: {
        std::vector<std::pair<URL, DeviceSupportVersion>> named;
        for (const auto& candidate : candidates)
            if (auto version = deviceSupportVersion(nameOf(candidate))) named.emplace_back(candidate, *version);
        // The newest of each family stays; the first of equals wins.
        std::map<std::string, std::size_t> newest;
        for (std::size_t i = 0; i < named.size(); ++i) {
            auto [it, fresh] = newest.try_emplace(named[i].second.family, i);
            if (!fresh && named[it->second].second.version < named[i].second.version) it->second = i;
        }
        std::vector<URL> older;
        for (std::size_t i = 0; i < named.size(); ++i)
            if (newest.at(named[i].second.family) != i) older.push_back(named[i].first);
        return older;
    }
    case Listing::versions:
        return oldVersions(candidates, location, root);
    }
    return {};
}

std::vector<URL> JunkScanner::oldVersions(const std::vector<URL>& candidates, const JunkLocation& location,
                                          const URL& root) const {
    if (!location.activeLink) return {};
    const std::string home = homeText(root);
    const URL folder(home + "/" + location.path);
    auto active = activeVersion(URL(home + "/" + *location.activeLink), folder, *files);
    if (!active) return {};
    auto realFolder = resolved(folder, *files);
    if (!realFolder) return {};

    std::vector<std::string> kept{*active};
    const std::string prefix = *realFolder + "/";
    for (const auto& program : runningPrograms ? runningPrograms() : std::vector<std::string>{}) {
        if (!program.starts_with(prefix)) continue;
        std::string_view rest(program);
        rest.remove_prefix(prefix.size());
        kept.emplace_back(rest.substr(0, rest.find('/')));
    }

    std::vector<std::pair<URL, std::vector<int64_t>>> numbered;
    for (const auto& candidate : candidates) {
        const std::string name = nameOf(candidate);
        if (std::find(kept.begin(), kept.end(), name) != kept.end()) continue;
        // "1..2" and "2." are no versions: empty pieces count against the name.
        if (auto version = integers(platform::split(name, '.', true))) numbered.emplace_back(candidate, std::move(*version));
    }
    std::stable_sort(numbered.begin(), numbered.end(),
                     [](const auto& a, const auto& b) { return a.second < b.second; });
    std::vector<URL> old;
    for (std::size_t i = 0; i + 2 < numbered.size(); ++i) old.push_back(numbered[i].first);
    return old;
}

void JunkScanner::add(const URL& url, const JunkLocation& location, ScanContext& context) const {
    context.examining(url);
    if (!context.admits(url, false)) return;
    auto values = FileWalker::values(url, *files);
    if (!values) return;
    if (values->isDirectory && !FileWalker::isReadableDirectory(url, *files)) {
        context.notChecked(url, FileWalker::reason(url, std::nullopt, *files));
        return;
    }

    // Made as a file first; a folder then takes its sizes and dates from its summary.
    ScanItem item =
        ScanItem::from(url, FileWalker::Entry::file, *values, location.reason, location.category, std::nullopt);
    if (values->isDirectory) {
        const FileWalker::Tree tree = FileWalker::tree(url, *files);
        item.kind = values->isPackage ? ItemKind::bundle : ItemKind::folder;
        item.logicalSize = tree.logical;
        item.allocatedSize = tree.allocated;
        item.modified = tree.newest ? tree.newest : values->contentModificationDate;
        item.newestInside = tree.newest;
        item.folders = FileWalker::foldersSeen(*values, tree);
    }
    if (item.allocatedSize == 0 && item.logicalSize == 0) return;

    const std::string childName = nameOf(url);
    switch (location.listing) {
    case Listing::itself:
        item.title = location.name;
        break;
    case Listing::perAppCaches:
        item.title = appName ? appName(childName) : std::nullopt;
        if (!item.title) item.title = childName;
        break;
    case Listing::versions:
        item.title = location.name.value_or("") + " " + childName;
        break;
    case Listing::children:
    case Listing::deviceSupport:
        break;
    }
    item.appBundleID = location.listing == Listing::perAppCaches ? std::optional(childName) : location.bundleID;
    item.removalClass =
        location.junkClass == JunkClass::regenerableCache ? RemovalClass::regenerableCache : RemovalClass::ordinary;

    std::string badgeText(badge(location.junkClass));
    if (item.allocatedSize < smallItem) item.category = location.category + std::string(S::smallItemsSuffix);
    // A date in the future counts as recent too.
    const bool recent = item.modified && (now ? now() : Date::now()).secondsSince(*item.modified) < recentUse;
    if (recent) {
        badgeText += S::recentlyUsedBadge;
        item.reason += S::recentlyUsedReason;
    }
    item.badge = std::move(badgeText);

    if (item.appBundleID && isRunning && isRunning(*item.appBundleID)) {
        const std::string app = displayName(*item.appBundleID);
        item.safety = SafetyClass::protected_(S::junkInUseProtected(app));
        item.reason = S::junkInUseReason(app) + item.reason;
    }

    const bool safeClass = location.junkClass == JunkClass::regenerableCache || location.junkClass == JunkClass::log ||
                           location.junkClass == JunkClass::buildProduct;
    item.checkupSafe = safeClass && !recent && item.safety.isRemovable();
    context.add(std::move(item));
}

std::optional<std::string> JunkScanner::recheck(const ScanItem& item) const {
    if (!item.appBundleID || !isRunning || !isRunning(*item.appBundleID)) return std::nullopt;
    return S::appRunning(displayName(*item.appBundleID));
}

std::optional<JunkScanner::DeviceSupportVersion> JunkScanner::deviceSupportVersion(std::string_view name) {
    auto pieces = platform::split(name, ' ', false);
    if (pieces.empty()) return std::nullopt;
    DeviceSupportVersion result;
    std::size_t next = 0;
    if (pieces.front().find(',') != std::string_view::npos) {
        result.family = std::string(leadingLetters(pieces.front()));
        next = 1;
    }
    if (next == pieces.size()) return std::nullopt;
    auto version = integers(platform::split(pieces[next], '.', false));
    if (!version) return std::nullopt;
    result.version = std::move(*version);
    return result;
}

std::optional<std::string> JunkScanner::activeVersion(const URL& link, const URL& folder,
                                                     const platform::FileFacts& files) {
    if (!isLink(link, files)) return std::nullopt;
    auto target = resolved(link, files);
    auto realFolder = resolved(folder, files);
    if (!target || !realFolder) return std::nullopt;
    const std::string prefix = *realFolder + "/";
    if (!target->starts_with(prefix)) return std::nullopt;
    std::string_view rest(*target);
    rest.remove_prefix(prefix.size());
    return std::string(rest.substr(0, rest.find('/')));
}

} // namespace orvo

/*
 * Turns locations and exclusion lists into prefix tests on path text. Paths are made absolute and
 * lexically normal by standardizedPath, and realPath also resolves them through links. isAtOrUnder
 * matches only whole components. Scope keeps each resolved location once. Exclusions resolves user
 * paths, home-relative containers and its own places once, at construction, so excludesPath only
 * compares strings. The fixed system lists are tried first, behind a quick first-character filter,
 * and excludesPathBesideSystemFolders holds every test but those lists.
 */
#include "OrvoCore/Scan/Scope.hpp"

#include "Platform/FileFacts.hpp"
#include "Platform/Paths.hpp"

#include <algorithm>
#include <array>
#include <unordered_set>

namespace fs = std::filesystem;

namespace orvo {

std::string standardizedPath(const URL& url) {
    fs::path p = url;
    // An empty path stands for the root.
    if (p.empty()) return "/";
    if (p.is_relative()) {
        std::error_code ec;
        // When current_path fails it gives an empty path, so p stays relative.
        p = fs::current_path(ec) / p;
    }
    // With current folder /Users/x, "a/b/../c/" becomes "/Users/x/a/c/", and the loop below trims
    // it to "/Users/x/a/c"; "/" itself is kept.
    std::string s = p.lexically_normal().string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

bool isAtOrUnder(std::string_view path, std::string_view entry) {
    // Plain prefix first: "/usrx" has the prefix "/usr".
    if (path.size() < entry.size() || path.compare(0, entry.size(), entry) != 0) return false;
    if (path.size() == entry.size()) return true;
    // An entry ending in '/' (such as "/") already ends on a component boundary.
    if (!entry.empty() && entry.back() == '/') return true;
    // So "/usr/lib" is under "/usr" but "/usrx" is not.
    return path[entry.size()] == '/';
}

// Standardized first, so relative and trailing-slash forms resolve alike.
URL realPath(const URL& url) { return URL(platform::resolvedPath(standardizedPath(url))); }

Scope::Scope(const std::vector<URL>& urls) {
    std::unordered_set<std::string> seen;
    for (const auto& url : urls) {
        URL resolved = realPath(url);
        // Two urls that resolve to the same place, for instance through a link, become one
        // location. The first one keeps its position.
        if (seen.insert(resolved.string()).second) locations.push_back(std::move(resolved));
    }
}

const std::vector<std::string>& Exclusions::builtIn() {
    static const std::vector<std::string> list{
        "/System",       "/bin",         "/sbin",
        "/usr/bin",      "/usr/lib",     "/usr/libexec",
        "/usr/sbin",     "/usr/share",   "/private/var",
        "/Volumes/com.apple.TimeMachine.localsnapshots", "/.MobileBackups", "/Library/Apple"};
    return list;
}

const std::vector<std::string>& Exclusions::platformSystem() {
    // Pseudo file systems, boot and configuration, installed programs and libraries.
    static const std::vector<std::string> list{"/proc", "/sys",  "/dev", "/run",  "/boot", "/etc",
                                               "/usr",  "/var",  "/lib", "/lib32", "/lib64", "/libx32",
                                               "/bin",  "/sbin", "/snap"};
    return list;
}

const std::vector<std::string>& Exclusions::bookkeepingNames() {
    static const std::vector<std::string> list{".fseventsd",
                                               ".Spotlight-V100",
                                               ".Trashes",
                                               ".Trash",
                                               ".timemachine",
                                               ".DocumentRevisions-V100",
                                               ".TemporaryItems",
                                               ".PKInstallSandboxManager",
                                               ".PKInstallSandboxManager-SystemSoftware",
                                               ".MobileBackups",
                                               "Backups.backupdb",
                                               ".com.apple.timemachine.donotpresent"};
    return list;
}

const std::vector<std::string>& Exclusions::containerFolders() {
    static const std::vector<std::string> list{"Library/Containers", "Library/Group Containers"};
    return list;
}

const std::vector<std::string>& Exclusions::ownData() {
    // The macOS-shaped places first, then where this system really keeps them,
    // as the one provider of our places lays them out below a home: our data,
    // the settings (also where earlier versions kept them) and our cache, whose
    // compiled rules would only be made again, slowly, if they went.
    static const std::vector<std::string> list = [] {
        // Built for an empty home. The constructor joins each entry to the real home with `/`,
        // which leaves an entry that is already absolute unchanged.
        const auto layout = platform::Paths::forHome({});
        return std::vector<std::string>{"Library/Application Support/Orvo Clean",
                                        "Library/Preferences/com.krellwicklabs.orvoclean.plist",
                                        layout.appDataFolder().string(),
                                        layout.settingsFile().string(),
                                        layout.formerSettingsFile().string(),
                                        layout.appCacheFolder().string()};
    }();
    return list;
}

const std::vector<std::string>& Exclusions::backupsInHome() {
    static const std::vector<std::string> list{"Library/Application Support/MobileSync"};
    return list;
}

namespace {
bool hasAppExtension(const URL& url) { return url.extension() == ".app"; }

// Linear scan that compares text exactly, so different spellings of one place both stay.
void appendUnique(std::vector<std::string>& list, const std::string& path) {
    for (const auto& p : list)
        if (p == path) return;
    list.push_back(path);
}
} // namespace

Exclusions::Exclusions(const std::vector<URL>& userPathsIn, std::function<IgnoreMatch(const URL&)> ignoreIn,
                       const URL& home) {
    // Resolved once here, so the later tests compare resolved text only.
    for (const auto& u : userPathsIn) userPaths.push_back(realPath(u));
    URL h = realPath(home);
    for (const auto& c : containerFolders()) containers.push_back((h / c).string());
    for (const auto& o : ownData()) own.push_back((h / o).string());
    for (const auto& b : backupsInHome()) own.push_back((h / b).string());
    // Where XDG variables move our data, settings and cache out of the home,
    // those real places are ours too.
    auto paths = platform::Paths::current();
    // Added only when not already listed, so XDG places that match the home layout are not
    // doubled.
    appendUnique(own, realPath(paths.appDataFolder()).string());
    appendUnique(own, realPath(paths.settingsFile()).string());
    appendUnique(own, realPath(paths.appCacheFolder()).string());
    URL bundle = platform::mainBundleURL();
    // Only a bundle with the .app extension is treated as our own.
    if (hasAppExtension(bundle)) own.push_back(realPath(bundle).string());
    // A null rule leaves the member's default in place.
    if (ignoreIn) ignore = std::move(ignoreIn);
}

IgnoreMatch ignoreNothing(const URL&) { return IgnoreMatch::none; }

bool Exclusions::ignoresNothing() const {
    // target yields null unless the function holds exactly a plain function pointer of this type,
    // so a lambda that ignores nothing still reports false.
    const auto* rule = ignore.target<IgnoreMatch (*)(const URL&)>();
    return rule && *rule == &ignoreNothing;
}

bool Exclusions::isPlatformSystemPath(std::string_view p) {
    for (const auto& entry : platformSystem()) {
        if (!isAtOrUnder(p, entry)) continue;
        // Local installs and the persistent temporary folder belong to users.
        if (entry == "/usr" && isAtOrUnder(p, "/usr/local")) continue;
        if (entry == "/var" && isAtOrUnder(p, "/var/tmp")) continue;
        return true;
    }
    return false;
}

bool Exclusions::excludes(const URL& url, bool allowingContainers) const {
    return excludesPath(standardizedPath(url), allowingContainers);
}

namespace {
// Walks test every entry, so the fixed lists are passed over at once for the many
// paths whose first character after "/" begins none of their entries.
bool mayBeInFixedLists(std::string_view p) {
    static const std::array<bool, 256> firsts = [] {
        std::array<bool, 256> table{};
        for (const auto* list : {&Exclusions::builtIn(), &Exclusions::platformSystem()})
            for (const auto& entry : *list) table[entry.size() > 1 ? static_cast<unsigned char>(entry[1]) : 0] = true;
        return table;
    }();
    // Paths shorter than two characters always go through the full lists.
    return p.size() < 2 || firsts[static_cast<unsigned char>(p[1])];
}
} // namespace

bool Exclusions::excludesPath(std::string_view p, bool allowingContainers) const {
    if (mayBeInFixedLists(p)) {
        for (const auto& entry : builtIn()) {
            if (isAtOrUnder(p, entry)) {
                // break leaves only the built-in loop. /private/var/folders still faces the
                // platform list and every test after it.
                if (isAtOrUnder(p, "/private/var/folders")) break;
                return true;
            }
        }
        if (isPlatformSystemPath(p)) return true;
    }
    return excludesPathBesideSystemFolders(p, allowingContainers);
}

bool Exclusions::excludesPathBesideSystemFolders(std::string_view p, bool allowingContainers) const {
    for (const auto& u : userPaths)
        if (isAtOrUnder(p, u.native())) return true;
    for (const auto& o : own)
        if (isAtOrUnder(p, o)) return true;
    // Container folders keep a path out only when the caller does not allow containers.
    if (!allowingContainers)
        for (const auto& c : containers)
            if (isAtOrUnder(p, c)) return true;
    // Checked last; it needs no list, only the shape of the path.
    return isTimeMachineStore(p);
}

bool Exclusions::excludesAnyDescendant(const URL& url) const {
    return excludesAnyDescendantPath(realPath(url).native());
}

bool Exclusions::excludesAnyDescendantPath(std::string_view resolvedPath) const {
    std::string d(resolvedPath);
    // The added slash makes only strict descendants match: for "/a/b", "/a/bc" and "/a/b" itself
    // do not count.
    if (d.empty() || d.back() != '/') d += '/';
    for (const auto& u : userPaths)
        if (u.string().starts_with(d)) return true;
    for (const auto& o : own)
        if (o.starts_with(d)) return true;
    return false;
}

bool Exclusions::isOwnBundle(const URL& url) const {
    URL bundle = platform::mainBundleURL();
    if (!hasAppExtension(bundle)) return false;
    // Both sides are resolved, so a link to the bundle counts as the bundle.
    return realPath(url) == realPath(bundle);
}

// Only the last component's name is tested, wherever the item lies.
bool Exclusions::isBookkeeping(const URL& url) { return isBookkeepingName(platform::lastPathComponent(standardizedPath(url))); }

bool Exclusions::isBookkeepingName(std::string_view name) {
    const auto& names = bookkeepingNames();
    return std::find(names.begin(), names.end(), name) != names.end();
}

bool Exclusions::isTimeMachineStore(std::string_view p) {
    // These four match anywhere in the path, at any depth.
    if (p.find("/Backups.backupdb") != std::string_view::npos) return true;
    if (p.ends_with(".backupbundle")) return true;
    if (p.find("/.timemachine/") != std::string_view::npos) return true;
    if (p.ends_with("/.timemachine")) return true;
    std::array<std::string_view, 3> pieces;
    size_t found = 0;
    size_t start = 0;
    // Collects up to the first three non-empty components; repeated slashes give empty pieces,
    // which are skipped.
    while (start <= p.size() && found < 3) {
        size_t slash = p.find('/', start);
        std::string_view piece = p.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (!piece.empty()) pieces[found++] = piece;
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    // "/Volumes/Disk/Mac.backup/x" matches, but "/Volumes/Disk" has only two components and does
    // not.
    return found == 3 && pieces[0] == "Volumes" && pieces[2].ends_with(".backup");
}

} // namespace orvo

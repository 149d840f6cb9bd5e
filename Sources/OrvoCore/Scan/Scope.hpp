#pragma once
// Where a scan may look (Scope) and what no scan enters and no action touches
// (Exclusions), plus the one way paths are resolved before they are stored.

#include "OrvoCore/Scan/ScanModel.hpp"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace orvo {

enum class IgnoreMatch { none, item, tree };

// The path text of `url` in standard form: absolute, "." and ".." removed, no
// trailing "/" (links are not resolved).
std::string standardizedPath(const URL& url);

// True when `path` equals `entry` or begins with `entry` followed by "/"
// (`entry` is used unchanged when it already ends in "/"). Plain byte comparison.
bool isAtOrUnder(std::string_view path, std::string_view entry);

// `url` resolved through links as far as it exists; a missing tail is appended
// unresolved. Works for paths of any length.
URL realPath(const URL& url);

struct Scope {
    std::vector<URL> locations;

    Scope() = default;
    // Resolves each URL and drops later ones whose resolved path was already seen.
    explicit Scope(const std::vector<URL>& urls);

    friend bool operator==(const Scope&, const Scope&) = default;
};

// The ignore rule of Exclusions that hides nothing: the rule while no ignore list is set.
IgnoreMatch ignoreNothing(const URL&);

struct Exclusions {
    std::vector<URL> userPaths;
    std::vector<std::string> containers;
    std::vector<std::string> own;
    std::function<IgnoreMatch(const URL&)> ignore = ignoreNothing;

    // Empty lists; the ignore rule answers none. Useful before settings are known.
    Exclusions() = default;
    Exclusions(const std::vector<URL>& userPaths, std::function<IgnoreMatch(const URL&)> ignore, const URL& home);

    static const std::vector<std::string>& builtIn();
    // System folders of this platform that no scan enters, checked right after builtIn().
    static const std::vector<std::string>& platformSystem();
    static const std::vector<std::string>& bookkeepingNames();
    static const std::vector<std::string>& containerFolders();
    static const std::vector<std::string>& ownData();
    static const std::vector<std::string>& backupsInHome();

    bool excludes(const URL& url, bool allowingContainers) const;
    // The same test on a path already in standard form (see standardizedPath),
    // for callers that test many paths.
    bool excludesPath(std::string_view standardPath, bool allowingContainers) const;
    // excludesPath without the fixed system lists: the user's exclusions, the
    // application's own data, containers and backup stores. For a walk that
    // enters the system folders (ScanContext::enterSystemFolders).
    bool excludesPathBesideSystemFolders(std::string_view standardPath, bool allowingContainers) const;
    bool excludesAnyDescendant(const URL& url) const;
    // The same test on a path already resolved through links (see realPath).
    bool excludesAnyDescendantPath(std::string_view resolvedPath) const;
    // True while `ignore` is ignoreNothing, so a walk need not make a URL to ask it.
    bool ignoresNothing() const;
    bool isOwnBundle(const URL& url) const;

    static bool isBookkeeping(const URL& url);
    // True for a name in bookkeepingNames().
    static bool isBookkeepingName(std::string_view name);
    static bool isTimeMachineStore(std::string_view path);
    // True when `path` lies in one of the platform's system folders.
    static bool isPlatformSystemPath(std::string_view path);
};

} // namespace orvo

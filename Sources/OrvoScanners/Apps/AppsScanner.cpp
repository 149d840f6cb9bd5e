/*
 * Builds the scanner's layout for a freedesktop system, runs a scan and answers the checks made
 * later, when the user acts on what the scan found. A scan goes in a fixed order: discover apps
 * (desktop entries on a desktop layout, bundles otherwise), mark shared identifiers and add the
 * apps to the context, then record every identifier seen in the Pass before the user and system
 * data folders are listed for the related, remnant and installer passes, which depend on it. The
 * Pass carries what those passes share: last-opened dates, installed identifiers and the programs
 * that stay. Injected hooks (running, installed elsewhere, stopping a job) let the live system be
 * replaced.
 */
#include "OrvoScanners/Apps/AppsScanner.hpp"

#include "OrvoCore/Removal/RunningApps.hpp"
#include "OrvoCore/Scan/FileWalker.hpp"
#include "OrvoCore/Scan/ScanContext.hpp"
#include "OrvoCore/Scan/Scope.hpp"
#include "OrvoCore/Services/RecentlyUsed.hpp"
#include "OrvoCore/Text/DesktopWording.hpp"
#include "OrvoCore/Text/Fixed/Apps.hpp"
#include "OrvoCore/Text/Fixed/Reasons.hpp"
#include "OrvoCore/Text/S.hpp"
#include "OrvoScanners/Apps/AppsPass.hpp"
#include "OrvoScanners/Startup/LaunchControl.hpp"
#include "Platform/Calendar.hpp"
#include "Platform/Flatpak.hpp"
#include "Platform/InstalledApps.hpp"
#include "Platform/PackageDatabase.hpp"
#include "Platform/Paths.hpp"
#include "Platform/PlistReader.hpp"
#include "Platform/Processes.hpp"
#include "Platform/Errors.hpp"
#include "Platform/Tasks.hpp"
#include "Platform/TextServices.hpp"

#include <algorithm>
#include <unistd.h>

namespace fs = std::filesystem;

namespace orvo {

namespace {

using platform::PlistValue;

} // namespace

// Names are sorted by byte order. The error code ends the loop, so a folder that cannot be opened
// yields an empty list.
std::vector<std::string> sortedNames(const URL& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        names.push_back(it->path().filename().native());
    std::sort(names.begin(), names.end());
    return names;
}

// symlink_status does not follow the last link, and a failed status, such as a missing entry,
// answers false.
bool isLink(const URL& url) {
    std::error_code error;
    return fs::is_symlink(fs::symlink_status(url, error));
}

// A link to a folder is not a folder here, so walks that use this never follow links.
bool isFolder(const URL& url) {
    std::error_code error;
    return fs::is_directory(fs::symlink_status(url, error));
}

bool isRegular(const URL& url) {
    std::error_code error;
    return fs::is_regular_file(fs::symlink_status(url, error));
}

namespace {

// The key a data folder's items are categorised by: its path below the home.
std::string keyFor(const URL& folder, const URL& home) {
    // For example, home /home/u and folder /home/u/.config give ".config". The home itself, or any
    // folder outside it, keeps its full path as the key.
    const std::string path = standardizedPath(folder), base = standardizedPath(home);
    if (isAtOrUnder(path, base) && path.size() > base.size()) return path.substr(base.size() + 1);
    return path;
}

} // namespace

// The category names come from fixed texts; items and facets compare against these strings.
const std::string AppsScanner::appsCategory{S::appsCategory};
const std::string AppsScanner::remnantsCategory{S::remnantsCategory};
const std::string AppsScanner::installersCategory{S::installersCategory};

// --- layouts ------------------------------------------------------------------

AppsScanner::Layout AppsScanner::Layout::freedesktop(const AppsOptions& options, Desktop desktop) {
    Layout layout;
    const URL& home = options.home;
    // In the roles of a Mac's Containers, Preferences, Application Support,
    // Caches and Saved Application State.
    struct Place {
        URL url;
        FolderRole role;
        RemnantText text;
    };
    // Each place gives one user folder and one remnant row under the same key. Only .cache takes
    // the caches role.
    const std::vector<Place> places{{home / ".var/app", FolderRole::plain, &S::remnantContainer},
                                    {home / ".config", FolderRole::plain, &S::remnantPrefs},
                                    {home / ".local/share", FolderRole::plain, &S::remnantSupport},
                                    {home / ".cache", FolderRole::caches, &S::remnantCache},
                                    {home / ".local/state", FolderRole::plain, &S::remnantState}};
    for (const auto& place : places) {
        const std::string key = keyFor(place.url, home);
        layout.userFolders.push_back({key, place.url, place.role});
        layout.remnantRows.push_back({key, place.text});
    }
    // Job folders are read as user folders in the launch-jobs role but get no remnant row of their
    // own.
    for (const auto& folder : desktop.jobFolders)
        layout.userFolders.push_back({keyFor(folder, home), folder, FolderRole::launchJobs});
    // Installers are recognised by extension; deb, rpm and flatpakref use the package wording and
    // AppImage the disk-image wording.
    layout.installers = {{"deb", S::installerPKG},
                         {"rpm", S::installerPKG},
                         {"flatpakref", S::installerPKG},
                         {"appimage", S::installerDMG},
                         {"zip", {}, true}};
    layout.jobExtensions = {"desktop", "service"};
    layout.singleAppSuffix = ".AppImage";
    layout.desktop = std::move(desktop);
    return layout;
}

AppsScanner::Desktop AppsScanner::Desktop::live() {
    // Every value is read from the running system at call time; tests pass their own Desktop
    // instead.
    const platform::Paths paths = platform::Paths::current();
    const LinuxStartupPlaces places = LinuxStartupPlaces::current();
    Desktop desktop;
    desktop.userApplications = paths.home / "Applications";
    desktop.jobFolders = places.own();
    desktop.unitFolders = places.units;
    // Package ownership is asked of the live database, with paths taken relative to "/".
    desktop.packaged = packagedIn("/", platform::livePackageDatabase);
    desktop.flatpakInstallations = platform::flatpakInstallations();
    // Kept as a function, so the package query runs only when something calls it.
    desktop.removedPrograms = [] { return platform::packagesLeavingConfiguration("/"); };
    // These become the folders that StayingPrograms lists for programs installed by hand.
    desktop.programFolders = {"/opt", "/usr/local"};
    return desktop;
}

AppsScanner::Desktop::Packaged
AppsScanner::Desktop::packagedIn(URL root, std::function<std::shared_ptr<const platform::PackageDatabase>()> database) {
    // The root is resolved once, when the function is made. Each file's real path is made relative
    // to it, and the database is fetched only for files inside the root. The answer is empty
    // outside the root, without a database or without an owner. When several packages own a file,
    // only the first is reported.
    return [root = realPath(root).native(), database = std::move(database)](const URL& file) -> std::optional<Package> {
        const auto inside = platform::pathInsideRoot(realPath(file).native(), root);
        const auto packages = inside && database ? database() : nullptr;
        if (!packages) return std::nullopt;
        const auto owners = packages->owners(*inside);
        if (owners.empty()) return std::nullopt;
        return Package{std::string(owners.front().package), owners.front().installedSize};
    };
}

// --- construction -------------------------------------------------------------

AppsScanner::AppsScanner(AppsOptions options, LastUsedRecord lastOpened, BundleTest isRunning,
                         BundleTest isInstalledElsewhere, UnloadAgent unloadAgent, std::optional<Desktop> desktop)
    : options(std::move(options)), lastOpened(std::move(lastOpened)), isRunning(std::move(isRunning)),
      isInstalledElsewhere(std::move(isInstalledElsewhere)), unloadAgent(std::move(unloadAgent)),
      layout(Layout::freedesktop(this->options, desktop ? std::move(*desktop) : Desktop::live())) {}

// This form takes a ready layout and uses the default hooks and the systemd job control.
AppsScanner::AppsScanner(AppsOptions options, Layout layout)
    : options(std::move(options)), lastOpened(defaultLastOpened), isRunning(defaultIsRunning),
      isInstalledElsewhere(defaultIsInstalledElsewhere), unloadAgent(stopping(LaunchControl::systemd())),
      layout(std::move(layout)) {}

AppsScanner AppsScanner::live(int unusedMonths) {
    AppsOptions options = AppsOptions::live(unusedMonths);
    // Flatpak's exports belong to the applications folders even in a session
    // that did not add them to the data folders.
    for (const auto& installation : platform::flatpakInstallations()) {
        // Each Flatpak installation's exported desktop entries count as an app root.
        URL exports = installation / "exports/share/applications";
        // An exports folder not yet listed goes just before the last root, so the root that was
        // last stays last.
        if (std::find(options.appRoots.begin(), options.appRoots.end(), exports) == options.appRoots.end())
            options.appRoots.insert(options.appRoots.end() - 1, exports);
    }
    auto isRunning = [](const std::string& id) { return platform::desktopApplicationRuns(id); };
    // An identifier is installed elsewhere when a desktop entry of that name exists, a Flatpak
    // installation holds app/<id>, or the search path finds a program of that name. The checks run
    // in that order and stop at the first yes.
    auto elsewhere = [](const std::string& id) {
        if (platform::desktopEntryName(id, platform::ApplicationFolders::current())) return true;
        for (const auto& installation : platform::flatpakInstallations())
            if (platform::existsFollowingLinks((installation / "app" / id).native())) return true;
        return onSearchPath(id).has_value();
    };
    return AppsScanner(std::move(options), defaultLastOpened, isRunning, elsewhere, stopping(LaunchControl::systemd()),
                       Desktop::live());
}

AppsScanner::UnloadAgent AppsScanner::stopping(LaunchControl control) {
    // The job control is moved into the returned function and used each time a job is stopped.
    return [control = std::move(control)](const URL& job) {
        // A ".service" unit is stopped in the user-units domain; any other job file, such as an
        // autostart entry, in the autostart domain.
        const std::string domain(job.extension() == ".service" ? LaunchControl::userUnitsDomain
                                                               : LaunchControl::autostartDomain);
        control.bootout(domain, job);
    };
}

std::string AppsScanner::name() const { return std::string(S::appsTool); }

AppsScanner::LastOpened AppsScanner::defaultLastOpened() { return RecentlyUsed::desktop(); }

bool AppsScanner::defaultIsRunning(const std::string& bundleID) { return RunningApps::isRunning(bundleID); }

bool AppsScanner::defaultIsInstalledElsewhere(const std::string& bundleID) {
    return platform::applicationBundle(bundleID, platform::ApplicationFolders::current()).has_value();
}

// access checks write permission with the real user and group, not the effective ones.
bool AppsScanner::defaultIsWritableFolder(const URL& folder) { return ::access(folder.c_str(), W_OK) == 0; }

bool AppsScanner::ownedByUser(const URL& url) const {
    // An entry whose owner cannot be read is never the user's. The layout's unknown owner, when it
    // has one, counts as the user too.
    auto owner = ownership.owner(url);
    return owner && (*owner == ownership.currentUser() || (layout.unknownOwner && *owner == *layout.unknownOwner));
}

// --- scan flow ----------------------------------------------------------------

void AppsScanner::scan(ScanContext& context) const {
    // One Pass per scan, so nothing learned in one scan carries into the next.
    Pass pass(*this);
    // Without a last-opened hook every app is given no date.
    pass.opened = lastOpened ? lastOpened() : LastOpened(noDate);
    Discovery found;
    // If the scan is stopped during discovery, the apps found so far are marked and added before
    // the stop goes on; the later passes do not run.
    try {
        discover(context, pass.opened, found, pass.programs);
    } catch (const CancellationError&) {
        // The apps found before a stop are a partial result's findings.
        markDuplicates(found.apps);
        for (const auto& app : found.apps) context.add(app.item);
        throw;
    }
    for (const auto& app : found.apps) context.add(app.item);
    // Must follow discovery: the related and remnant passes ask these identifiers, including those
    // of system apps, which are never offered.
    pass.setInstalled(found.installed);
    const Listing user = userListing(context);
    const Listing system = systemListing();
    related(found.apps, user, system, pass, context);
    remnants(user, pass, context);
    installers(context, pass.opened);
}

void AppsScanner::discover(ScanContext& context, const LastOpened& opened, Discovery& found,
                           StayingPrograms& programs) const {
    // The layout decides the source: desktop entries when it has a desktop, bundles in the app
    // roots otherwise.
    if (layout.desktop)
        discoverDesktopEntries(context, found, opened, programs);
    else
        discoverBundles(context, found, opened);
    // Marked once here, after either source has added all its apps.
    markDuplicates(found.apps);
}

void AppsScanner::markDuplicates(std::vector<App>& apps) const {
    // Counts are case sensitive, and apps without an identifier are never marked. Two apps with id
    // "org.x" both get the note; a single one does not.
    std::unordered_map<std::string, int> counts;
    for (const auto& app : apps)
        if (app.id) ++counts[*app.id];
    for (auto& app : apps)
        if (app.id && counts[*app.id] > 1) app.item.reason += S::appDuplicateNote;
}

void AppsScanner::discoverBundles(ScanContext& context, Discovery& found, const LastOpened& opened) const {
    // User roots come first, then system roots; the flag tells which kind each is.
    std::vector<std::pair<URL, bool>> roots;
    for (const auto& root : options.appRoots) roots.emplace_back(root, false);
    for (const auto& root : options.systemAppRoots) roots.emplace_back(root, true);

    // The walk recurses: hidden names are skipped, and each bundle that is not a link adds its
    // identifiers to the installed set. Only bundles in user roots that the context admits are
    // offered as apps.
    std::function<void(const URL&, bool)> visit = [&](const URL& folder, bool system) {
        for (const auto& name : sortedNames(folder)) {
            if (name.starts_with(".")) continue;
            const URL url = folder / name;
            checkCancellation();
            context.examining(url);
            const bool link = isLink(url);
            if (url.extension() == ".app" && !link) {
                const auto ids = identifiers(url);
                found.installed.insert(ids.begin(), ids.end());
                if (!system && context.admits(url, false)) {
                    App offered = app(url, false, opened);
                    // The family holds the lowercased identifiers, used to tell an app's own data
                    // from another app's.
                    for (const auto& id : ids) offered.family.insert(platform::asciiLowercased(id));
                    found.apps.push_back(std::move(offered));
                }
            }
            // Packages are not entered, nor are links.
            if (!link && isFolder(url) && !platform::hasPackageExtension(name)) visit(url, system);
        }
    };
    // The root is tested through its real path, so a root reached by a link is still walked.
    for (const auto& [root, system] : roots)
        if (isFolder(realPath(root))) visit(root, system);
}

// Without a last-opened record the app gets no date.
AppsScanner::App AppsScanner::app(const URL& url, bool system) const { return app(url, system, noDate); }

AppsScanner::App AppsScanner::app(const URL& url, bool system, const LastOpened& opened) const {
    auto info = platform::PlistReader::read(url / "Contents/Info.plist");
    auto text = [&](const char* key) -> std::optional<std::string> {
        // Keys are read only when the property list's top level is a dictionary; otherwise every
        // key is missing.
        return info && info->get<PlistValue::Dictionary>() ? info->text(key) : std::nullopt;
    };
    App found;
    found.url = url;
    found.id = text("CFBundleIdentifier");
    // The name falls back from display name to bundle name to the file's stem ("Foo.app" gives
    // "Foo").
    found.name = text("CFBundleDisplayName").value_or(text("CFBundleName").value_or(url.stem().native()));
    const auto version = text("CFBundleShortVersionString");
    // A store receipt inside the bundle decides the store badge.
    const bool receipt = platform::existsFollowingLinks((url / "Contents/_MASReceipt/receipt").native());

    const FileWalker::Tree tree = FileWalker::tree(url, *files);
    const auto values = FileWalker::values(url, *files);
    ScanItem& item = found.item;
    item.url = url;
    item.kind = ItemKind::bundle;
    item.logicalSize = tree.logical;
    item.allocatedSize = tree.allocated;
    if (values) {
        item.created = values->creationDate;
        item.modified = values->contentModificationDate;
        item.isLocked = values->isUserImmutable;
        item.folders = FileWalker::foldersSeen(*values, tree);
    }
    item.lastOpened = opened(url);
    item.newestInside = tree.newest;
    item.category = appsCategory;
    item.reason = S::appReason(found.id);
    item.title = found.name;
    // The badge is the version, when known, then the store label, joined with " · ".
    std::vector<std::string> badges;
    if (version) badges.push_back(*version);
    badges.emplace_back(receipt ? S::badgeAppStore : S::badgeOther);
    item.badge = platform::joined(badges, " · ");
    item.appBundleID = found.id;
    // Apps from system roots, or with an identifier starting "com.apple." in any case, are
    // protected. Otherwise an app the user doesn't own needs an administrator; any other app keeps
    // its default safety.
    if (system || (found.id && platform::asciiLowercased(*found.id).starts_with("com.apple.")))
        item.safety = SafetyClass::protected_(std::string(S::appleAppProtected));
    else if (!ownedByUser(url))
        item.safety = SafetyClass::protected_(std::string(S::appNeedsAdmin));
    return found;
}

std::optional<std::vector<URL>> AppsScanner::entries(const Folder& folder) const {
    // The folder is listed through its real path, but the URLs kept are built on the folder's own
    // path.
    auto names = files->list(platform::Place::at(realPath(folder.url).native()));
    if (!names.ok()) return std::nullopt;
    std::vector<std::string> sorted;
    for (std::size_t i = 0; i < names.size(); ++i) sorted.emplace_back(names.name(i));
    names = {};
    std::sort(sorted.begin(), sorted.end());
    std::vector<URL> kept;
    for (const auto& name : sorted) {
        if (name.starts_with(".")) continue;
        URL url = folder.url / name;
        // With onlyExtension "plist", only names ending ".plist" are kept.
        if (folder.onlyExtension && url.extension() != "." + *folder.onlyExtension) continue;
        auto values = FileWalker::values(url, *files);
        // Links are dropped; an entry whose values cannot be read is kept.
        if (values && values->isSymbolicLink) continue;
        kept.push_back(std::move(url));
    }
    return kept;
}

AppsScanner::Listing AppsScanner::userListing(ScanContext& context) const {
    // On this system the data folders also hold places the desktop itself keeps
    // there (the folders of apps and jobs this scan reads, the Trash): an entry
    // that is or holds one is nobody's leftover, whatever its name.
    std::vector<std::string> reserved;
    if (layout.desktop) {
        for (const auto* list : {&options.appRoots, &options.launchRoots, &layout.desktop->jobFolders})
            for (const auto& place : *list) reserved.push_back(standardizedPath(place));
        reserved.push_back(standardizedPath(options.home / ".local/share/Trash"));
    }
    // An entry is removed when it is, or holds, a reserved place. On a desktop, Trash under
    // .local/share goes, and so does .local/share/applications when it is an app root.
    auto holdsReserved = [&](const URL& url) {
        const std::string path = standardizedPath(url);
        return std::any_of(reserved.begin(), reserved.end(),
                           [&](const std::string& place) { return isAtOrUnder(place, path); });
    };

    Listing listing;
    for (const auto& folder : layout.userFolders) {
        // A missing folder is skipped without a note; one that exists but cannot be listed is
        // reported unless marked quiet.
        if (!platform::existsFollowingLinks(folder.url.native())) continue;
        auto found = entries(folder);
        if (!found) {
            if (!folder.quiet) context.notChecked(folder.url, FileWalker::reason(folder.url, std::nullopt, *files));
            continue;
        }
        if (!reserved.empty()) std::erase_if(*found, holdsReserved);
        listing[folder.key] = std::move(*found);
    }
    return listing;
}

AppsScanner::Listing AppsScanner::systemListing() const {
    Listing listing;
    // No system listing without system folders and an existing system library root. Unlistable
    // system folders are skipped without a note.
    if (layout.systemFolders.empty() || options.systemLibraryRoot.empty() ||
        !platform::existsFollowingLinks(options.systemLibraryRoot.native()))
        return listing;
    for (const auto& folder : layout.systemFolders) {
        if (!platform::existsFollowingLinks(folder.url.native())) continue;
        if (auto found = entries(folder)) listing[folder.key] = std::move(*found);
    }
    return listing;
}

// --- action time and facets ---------------------------------------------------

bool AppsScanner::isLaunchAgent(const URL& url) const {
    // In the bundle layout a launch agent is a ".plist" directly inside a folder named
    // LaunchAgents.
    if (!layout.desktop) return url.extension() == ".plist" && url.parent_path().filename() == "LaunchAgents";
    // Only a unit runs as a job that can be stopped; an autostart entry's program
    // runs until the session ends, so nothing could truly be said stopped.
    if (url.extension() != ".service") return false;
    // The parent must equal a job folder once both are standardized; a unit in a subfolder of one
    // is not a job.
    const std::string parent = standardizedPath(url.parent_path());
    return std::any_of(layout.desktop->jobFolders.begin(), layout.desktop->jobFolders.end(),
                       [&](const URL& folder) { return standardizedPath(folder) == parent; });
}

std::optional<std::string> AppsScanner::recheck(const ScanItem& item) const {
    // System-library traces are refused unless the user owns the item and can write its folder.
    // This runs before the app check, so it applies to every category.
    if (item.category && item.category->starts_with("/Library/")) {
        if (!ownedByUser(item.url) || !isWritableFolder(item.url.parent_path()))
            return std::string(S::appTraceNeedsAdmin);
    }
    // An app itself is never refused here: the confirmation offers to quit it.
    // Known by its category, not by an ".app" extension, which the data folder
    // of an app named "com.example.app" has too.
    if (item.category == appsCategory) return std::nullopt;
    // Installers, items without an identifier, and scanners without a running hook are never
    // refused for a running app.
    if (item.appBundleID && item.category != installersCategory && isRunning && isRunning(*item.appBundleID))
        return std::string(S::relatedAppRunning);
    return std::nullopt;
}

std::optional<std::string> AppsScanner::prepareRemoval(const ScanItem& item) const {
    // Only launch jobs need work before removal.
    if (!isLaunchAgent(item.url)) return std::nullopt;
    if (unloadAgent) unloadAgent(item.url);
    // The stopped note is returned even when no stopping hook is set.
    return std::string(S::rAgentStopped);
}

std::vector<ReviewFacet> AppsScanner::facets(Date now) const {
    // With unusedMonths 6 the cutoff is six months before now. If the date cannot be computed, the
    // distant past is used, so no app counts as unused.
    const Date cutoff = platform::addingMonths(now, -options.unusedMonths).value_or(Date::distantPast());
    const std::string apps = appsCategory;
    auto from = [](std::string_view store) {
        // Matched by the badge's end, since a version may come before the store label.
        return [store](const ScanItem& item) { return item.badge && item.badge->ends_with(store); };
    };
    const bool desktop = layout.desktop.has_value();
    auto packageManager = from(S::badgeAppStore);
    // Outside a desktop layout no item counts as a Flatpak, so the "Other" bucket does not depend
    // on that badge there.
    auto flatpak = [desktop, isFlatpak = from(S::badgeFlatpak)](const ScanItem& item) {
        return desktop && isFlatpak(item);
    };
    using Bucket = ReviewFacet::Bucket;
    std::vector<Bucket> buckets{
        Bucket{"apps.unused", S::notOpenedFor(options.unusedMonths),
               [apps, cutoff](const ScanItem& item) {
                   // An app never opened, with no date, does not count as unused.
                   return item.category == apps && item.lastOpened && *item.lastOpened < cutoff;
               }},
        Bucket{"apps.appStore", std::string(S::badgeAppStore),
               [apps, packageManager](const ScanItem& item) { return item.category == apps && packageManager(item); }}};
    // Here Flatpak is a store beside the package manager, with a group of its
    // own; "Other" keeps the apps of neither.
    if (desktop)
        buckets.push_back(Bucket{"apps.flatpak", std::string(S::badgeFlatpak), [apps, flatpak](const ScanItem& item) {
                                     return item.category == apps && flatpak(item);
                                 }});
    buckets.push_back(Bucket{"apps.other", std::string(S::badgeOther),
                             [apps, packageManager, flatpak](const ScanItem& item) {
                                 // "Other" takes every app in neither store, so each app falls
                                 // into exactly one store bucket.
                                 return item.category == apps && !packageManager(item) && !flatpak(item);
                             }});
    return {ReviewFacet{std::string(S::appsCategory), std::move(buckets)}};
}

} // namespace orvo

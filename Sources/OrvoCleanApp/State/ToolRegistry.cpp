/*
 * Holds the typed table of the thirteen scan tools and the table of screens that are not scans,
 * with the lookups every layer uses to reach a row by ToolId, ScreenId or text key. Each tool row
 * bundles its texts, its style, a maker for its start-up scanner, an optional rebuild that makes
 * the scanner again from changed settings while keeping the current scanner's hooks, and an
 * optional default scope. The rebuild helpers each check the current scanner's concrete type with
 * dynamic_cast and return null on a mismatch. The Trash bins tool's default scope comes from
 * trashPlaces, which drops volumes whose Trash folder, or whose block device, is already listed.
 * Lookups by id index the tables directly, so each table's row order must follow its enumeration.
 */
#include "OrvoCleanApp/State/ToolRegistry.hpp"

#include "OrvoCleanApp/State/AppState.hpp"
#include "OrvoCleanApp/State/SettingsTable.hpp"

#include "OrvoCore/Scan/Scope.hpp"
#include "OrvoCore/Text/DesktopWording.hpp"
#include "OrvoCore/Text/Fixed/AppPermissions.hpp"
#include "OrvoCore/Text/Fixed/AppUpdates.hpp"
#include "OrvoCore/Text/Fixed/Application.hpp"
#include "OrvoCore/Text/Fixed/Apps.hpp"
#include "OrvoCore/Text/Fixed/Checkup.hpp"
#include "OrvoCore/Text/Fixed/CloudDownloads.hpp"
#include "OrvoCore/Text/Fixed/Downloads.hpp"
#include "OrvoCore/Text/Fixed/Duplicates.hpp"
#include "OrvoCore/Text/Fixed/LargeOld.hpp"
#include "OrvoCore/Text/Fixed/MailAttachments.hpp"
#include "OrvoCore/Text/Fixed/Maintenance.hpp"
#include "OrvoCore/Text/Fixed/Overview.hpp"
#include "OrvoCore/Text/Fixed/PhotosLibrary.hpp"
#include "OrvoCore/Text/Fixed/Privacy.hpp"
#include "OrvoCore/Text/Fixed/Security.hpp"
#include "OrvoCore/Text/Fixed/SimilarPhotos.hpp"
#include "OrvoCore/Text/Fixed/Snapshots.hpp"
#include "OrvoCore/Text/Fixed/Startup.hpp"
#include "OrvoCore/Text/Fixed/StorageMap.hpp"
#include "OrvoCore/Text/Fixed/SystemJunk.hpp"
#include "OrvoCore/Text/Fixed/TrashBins.hpp"
#include "OrvoCore/Text/Fixed/UserJunk.hpp"
#include "OrvoCore/Text/Fixed/WipeDown.hpp"
#include "OrvoScanners/Apps/AppsScanner.hpp"
#include "OrvoScanners/Files/CloudScanner.hpp"
#include "OrvoScanners/Files/DownloadsScanner.hpp"
#include "OrvoScanners/Duplicates/DuplicateScanner.hpp"
#include "OrvoScanners/Files/JunkScanner.hpp"
#include "OrvoScanners/Files/LargeOldScanner.hpp"
#include "OrvoScanners/Files/MailAttachmentsScanner.hpp"
#include "OrvoScanners/Privacy/PrivacyScanner.hpp"
#include "OrvoScanners/Security/SecurityScanner.hpp"
#include "OrvoScanners/Photos/SimilarPhotosScanner.hpp"
#include "OrvoScanners/Startup/StartupScanner.hpp"
#include "OrvoScanners/StorageMap/StorageMapScanner.hpp"
#include "OrvoScanners/Files/TrashBinsScanner.hpp"
#include "Platform/UserFolders.hpp"

#include <sys/stat.h>

#include <array>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>

namespace orvo::ToolRegistry {

namespace {

using Scanner = std::shared_ptr<const ModuleScanner>;

// The default scope of most tools: the home folder alone.
std::vector<URL> home(const ToolPlaces& places) { return {places.home}; }

// The home and each writable volume once. A place's Trash is known by the
// device and inode of its folder (the place's own where it has none yet, whose
// Trash it would be), so a disk mounted at two places, or mounted at the home,
// is listed once. The mount points of one device that show parts of a disk
// already listed (/, /etc and /var bound from one partition) add nothing either,
// unless one holds a Trash of its own.
std::vector<URL> trashPlaces(const ToolPlaces& places) {
    const std::string uid = std::to_string(places.uid);
    // Tries `.Trash/<uid>`, then `.Trash-<uid>`, then the volume's own folder, and takes the
    // device and inode of the first that exists. With uid 1000 and a volume at /mnt/usb holding
    // `.Trash-1000`, the identity is that folder's and ownTrash is true; when nothing can be
    // stat'ed, ownTrash is false and there is no identity.
    auto identity = [&uid](const URL& top, bool& ownTrash) -> std::optional<std::pair<dev_t, ino_t>> {
        struct stat st {};
        for (const URL& folder : {top / ".Trash" / uid, top / (".Trash-" + uid), top})
            if (::stat(folder.c_str(), &st) == 0) {
                ownTrash = folder != top;
                return std::pair{st.st_dev, st.st_ino};
            }
        ownTrash = false;
        return std::nullopt;
    };
    // The home always comes first and stays even when nothing under it can be stat'ed.
    std::vector<URL> made{places.home};
    std::set<std::pair<dev_t, ino_t>> seen;
    bool homeTrash = false;
    // Recording the home's identity first makes any later volume whose Trash resolves to the same
    // folder drop out.
    if (auto home = identity(places.home, homeTrash)) seen.insert(*home);
    std::set<std::string> devices;
    for (const URL& top : places.writableVolumes) {
        // A volume mounted at the home itself is compared by standardized path, before any stat is
        // made.
        if (standardizedPath(top) == standardizedPath(places.home)) continue;
        bool ownTrash = false;
        // A volume with no identity is not dropped here; it falls through to the device check
        // below.
        if (auto known = identity(top, ownTrash); known && !seen.insert(*known).second) continue;
        // Only a block device names one disk; "tmpfs" and the like name many.
        const auto source = places.volumeSources.find(top.native());
        // Only sources starting with "/dev/" enter the devices set, and a volume with its own
        // Trash is inserted and then still kept. Example: / and /var both from /dev/sda2 with no
        // Trash folders have different inodes, so both pass the identity check, but /var is then
        // dropped because /dev/sda2 is already in the set.
        if (source != places.volumeSources.end() && source->second.starts_with("/dev/") &&
            !devices.insert(source->second).second && !ownTrash)
            continue;
        made.push_back(top);
    }
    return made;
}

// Each scanner's hooks are what start-up gave it (or a test's fakes); only what
// the settings carry changes.
Scanner rebuildDuplicates(const ModuleScanner& current, const ScannerSettings& settings) {
    // Duplicates takes nothing from the current scanner: its options come wholly from the
    // settings.
    if (!dynamic_cast<const DuplicateScanner*>(&current)) return nullptr;
    return std::make_shared<DuplicateScanner>(Settings::duplicateOptions(*settings.values));
}

Scanner rebuildLargeOld(const ModuleScanner& current, const ScannerSettings& settings) {
    const auto* largeOld = dynamic_cast<const LargeOldScanner*>(&current);
    if (!largeOld) return nullptr;
    // Only the options and the home (resolved again through links) come from the settings;
    // lastOpened, now, homeTrash and the file source are carried over from the current scanner.
    return std::make_shared<LargeOldScanner>(Settings::largeOldOptions(*settings.values), realPath(settings.home),
                                             largeOld->lastOpened, largeOld->now, largeOld->homeTrash,
                                             *largeOld->files);
}

Scanner rebuildApps(const ModuleScanner& current, const ScannerSettings& settings) {
    const auto* apps = dynamic_cast<const AppsScanner*>(&current);
    if (!apps) return nullptr;
    // Starting from a copy of the current options keeps every option that is not a setting; only
    // the unused-months count is replaced.
    AppsOptions options = apps->options;
    options.unusedMonths = settings.values->appsUnusedMonths;
    // The constructor takes only the desktop part of the layout, so the whole layout is copied
    // over afterwards, along with the runner, files, ownership and writable-folder hooks.
    auto made = std::make_shared<AppsScanner>(std::move(options), apps->lastOpened, apps->isRunning,
                                              apps->isInstalledElsewhere, apps->unloadAgent, apps->layout.desktop);
    // The layout holds no setting: the current one is kept whole, a test's Mac layout too.
    made->layout = apps->layout;
    made->runner = apps->runner;
    made->files = apps->files;
    made->ownership = apps->ownership;
    made->isWritableFolder = apps->isWritableFolder;
    return made;
}

Scanner rebuildDownloads(const ModuleScanner& current, const ScannerSettings& settings) {
    const auto* downloads = dynamic_cast<const DownloadsScanner*>(&current);
    if (!downloads) return nullptr;
    const auto& ignored = settings.values->downloadsIgnoredSources;
    // The app roots are kept from the current options; the ignored sources are copied from the
    // settings into the options' own container.
    DownloadsOptions options{downloads->options.appRoots, {ignored.begin(), ignored.end()}};
    return std::make_shared<DownloadsScanner>(std::move(options), downloads->attributes, *downloads->files);
}

Scanner rebuildSimilar(const ModuleScanner& current, const ScannerSettings& settings) {
    const auto* similar = dynamic_cast<const SimilarPhotosScanner*>(&current);
    if (!similar) return nullptr;
    // Only the strictness is a setting; the printer, image and file sources and the analysis
    // thread count come from the current scanner.
    return std::make_shared<SimilarPhotosScanner>(SimilarPhotosOptions{settings.values->similarStrictness},
                                                  similar->printer(), similar->images(), similar->files(),
                                                  similar->analysisThreads());
}

Scanner rebuildSecurity(const ModuleScanner& current, const ScannerSettings& settings) {
    const auto* security = dynamic_cast<const SecurityScanner*>(&current);
    if (!security) return nullptr;
    // The revocation setting and the ClamAV choice replace the copied values, and the launchd hook
    // is kept.
    SecurityOptions options = security->options;
    options.revocation = settings.values->securityRevocation;
    // Looked up again each time, so a ClamAV installed since is found.
    options.clamscan = SecurityOptions::installedClamscan();
    options.useClamAV = settings.values->securityClamAV;
    return std::make_shared<SecurityScanner>(std::move(options), security->launchd);
}

Scanner rebuildCloud(const ModuleScanner& current, const ScannerSettings& settings) {
    const auto* cloud = dynamic_cast<const CloudScanner*>(&current);
    if (!cloud) return nullptr;
    // The options are built afresh from the minimum size in MB and the home, so only the
    // downloaded-cloud-item hook has to be carried over by hand.
    CloudOptions options = AppState::cloudOptions(settings.values->cloudMinimumMB, settings.home);
    options.isDownloadedCloudItem = cloud->options.isDownloadedCloudItem;
    return std::make_shared<CloudScanner>(std::move(options), cloud->available, *cloud->files);
}

// The sizeFloor hook for the large-and-old tool: the threshold its scanner actually holds, or
// nullopt for a scanner of any other type.
std::optional<int64_t> largeOldFloor(const ModuleScanner& scanner) {
    const auto* largeOld = dynamic_cast<const LargeOldScanner*>(&scanner);
    if (!largeOld) return std::nullopt;
    return largeOld->options.threshold;
}

using namespace SystemColor;

// The scanners whose options are settings are made again from them when the
// tools are installed; what they are made with here is the same settings.
const std::array<ToolRow, 13> table{{
    {ToolId::duplicates, "duplicates", S::dupTool, S::dupToolNote, "doc.on.doc",
     [] { return ToolStyle{{blue(), cyan()}, "doc.on.doc.fill"}; },
     [](const ToolPlaces&, const ScannerSettings& settings) -> Scanner {
         // Each row sits at the index of its ToolId, since tool() reads the table by index; a new
         // tool has to go in at the same position in the enumeration and in this table, and the
         // array's count has to grow with it.
         return std::make_shared<DuplicateScanner>(Settings::duplicateOptions(*settings.values));
     },
     rebuildDuplicates, nullptr, false, {}},
    {ToolId::largeOld, "largeOld", S::largeTool, S::largeToolNote, "externaldrive",
     [] { return ToolStyle{{orange(), yellow()}, "externaldrive.fill"}; },
     [](const ToolPlaces& places, const ScannerSettings& settings) -> Scanner {
         // Start-up passes only the settings' options and the resolved home; a rebuild later fills
         // its other arguments from the current scanner.
         return std::make_shared<LargeOldScanner>(Settings::largeOldOptions(*settings.values), places.realHome);
     },
     rebuildLargeOld, home, true, {.sizeFloor = largeOldFloor}},
    {ToolId::junk, "junk", S::junkTool, S::junkToolNote, "trash.circle",
     [] { return ToolStyle{{pink(), red()}, "trash.fill"}; },
     [](const ToolPlaces&, const ScannerSettings&) -> Scanner { return std::make_shared<JunkScanner>(); }, nullptr,
     home, true, {}},
    {ToolId::apps, "apps", S::appsTool, S::appsToolNote, "app.badge.checkmark",
     [] { return ToolStyle{{purple(), indigo()}, "app.badge.checkmark.fill"}; },
     [](const ToolPlaces&, const ScannerSettings& settings) -> Scanner {
         // The apps tool's default scope is the desktop's Downloads and Desktop folders, not the
         // home.
         return std::make_shared<AppsScanner>(AppsScanner::live(settings.values->appsUnusedMonths));
     },
     rebuildApps, [](const ToolPlaces& places) { return std::vector<URL>{places.downloads, places.desktop}; },
     true, {.scope = ScopeKind::apps}},
    {ToolId::startup, "startup", S::startupTool, S::startupToolNote, "power",
     [] { return ToolStyle{{teal(), green()}, "power"}; },
     [](const ToolPlaces&, const ScannerSettings&) -> Scanner {
         return std::make_shared<StartupScanner>(StartupScanner::live());
     },
     nullptr, home, true, {.scope = ScopeKind::startup, .loginItemsNote = true}},
    {ToolId::storageMap, "storageMap", S::mapTool, S::mapToolNote, "square.grid.3x3.square",
     [] { return ToolStyle{{cyan(), teal()}, "square.grid.3x3.square"}; },
     [](const ToolPlaces& places, const ScannerSettings&) -> Scanner {
         // Every user folder is resolved through links, like the real home, so paths met while
         // scanning compare equal to the protected ones.
         std::vector<std::string> userFolders;
         for (const auto& folder : platform::userFolders(places.paths))
             userFolders.push_back(realPath(folder).string());
         // The storage map scans from "/" and counts only what it examined, since everything it
         // sees is a finding.
         return std::make_shared<StorageMapScanner>(StorageProtection(places.realHome, std::move(userFolders), {}));
     },
     nullptr, [](const ToolPlaces&) { return std::vector<URL>{URL("/")}; }, false, {.countsFindings = false}},
    {ToolId::downloads, "downloads", S::downloadsTool, S::downloadsToolNote, "arrow.down.circle",
     [] { return ToolStyle{{mint(), green()}, "arrow.down.circle.fill"}; },
     [](const ToolPlaces&, const ScannerSettings&) -> Scanner {
         return std::make_shared<DownloadsScanner>(DownloadsOptions::live());
     },
     rebuildDownloads, [](const ToolPlaces& places) { return std::vector<URL>{places.downloads}; }, false, {}},
    {ToolId::similar, "similar", S::similarTool, S::similarToolNote, "photo.on.rectangle.angled",
     [] { return ToolStyle{{pink(), orange()}, "photo.on.rectangle.angled"}; },
     [](const ToolPlaces&, const ScannerSettings& settings) -> Scanner {
         return std::make_shared<SimilarPhotosScanner>(SimilarPhotosOptions{settings.values->similarStrictness});
     },
     rebuildSimilar, nullptr, false, {.keep = KeepRules::photos}},
    {ToolId::trashBins, "trashBins", S::trashTool, S::trashToolNote, "trash.slash",
     [] { return ToolStyle{{red(), orange()}, "trash.slash.fill"}; },
     [](const ToolPlaces& places, const ScannerSettings&) -> Scanner {
         // The live scanner is built from the platform paths, then given the uid so it looks at
         // the same `.Trash/<uid>` and `.Trash-<uid>` folders that trashPlaces checked.
         TrashBinsScanner scanner = TrashBinsScanner::live(places.paths);
         scanner.uid = places.uid;
         return std::make_shared<TrashBinsScanner>(std::move(scanner));
     },
     nullptr,
     trashPlaces,
     false, {}},
    {ToolId::privacy, "privacy", S::privacyTool, S::privacyToolNote, "eye.slash",
     [] { return ToolStyle{{gray(), indigo()}, "eye.slash.fill"}; },
     [](const ToolPlaces&, const ScannerSettings&) -> Scanner {
         return std::make_shared<PrivacyScanner>(PrivacyScanner::live());
     },
     nullptr, home, false, {}},
    {ToolId::security, "security", S::securityTool, S::securityToolNote, "checkmark.shield",
     [] { return ToolStyle{{red(), purple()}, "checkmark.shield.fill"}; },
     [](const ToolPlaces&, const ScannerSettings& settings) -> Scanner {
         // Set up exactly as rebuildSecurity does, with clamscan looked up at this moment, so a
         // start-up scanner and a rebuilt one agree for the same settings.
         SecurityScanner scanner = SecurityScanner::live(settings.values->securityRevocation);
         scanner.options.clamscan = SecurityOptions::installedClamscan();
         scanner.options.useClamAV = settings.values->securityClamAV;
         return std::make_shared<SecurityScanner>(std::move(scanner));
     },
     rebuildSecurity, home, false, {.scope = ScopeKind::security}},
    // No file here is a cloud copy: the page says so and leads to the large files.
    {ToolId::cloud, "cloud", S::cloudTool, S::cloudToolNote, "icloud.and.arrow.down",
     [] { return ToolStyle{{cyan(), blue()}, "icloud.and.arrow.down.fill"}; },
     [](const ToolPlaces&, const ScannerSettings& settings) -> Scanner {
         // The default scope is the drive folder that CloudOptions derives from the home.
         return std::make_shared<CloudScanner>(CloudScanner::live(settings.values->cloudMinimumMB));
     },
     rebuildCloud, [](const ToolPlaces& places) { return std::vector<URL>{CloudOptions::driveFolder(places.home)}; },
     false, {.notHere = ToolScreens::NotHere{S::cloudNotSetUp, ToolId::largeOld}}},
    {ToolId::mailAttachments, "mailAttachments", S::mailTool, S::mailToolNote, "paperclip",
     [] { return ToolStyle{{blue(), indigo()}, "paperclip"}; },
     [](const ToolPlaces&, const ScannerSettings&) -> Scanner {
         // Scans its own default places; the page does not offer a scan here and points to the
         // downloads tool instead.
         return std::make_shared<MailAttachmentsScanner>(MailAttachmentsScanner::live());
     },
     // No mail program here keeps attachments as files: the page says so and
     // leads to the downloads, where saved attachments land.
     nullptr, home, false, {.notHere = ToolScreens::NotHere{S::mailNotHere, ToolId::downloads}}},
}};

// Rows follow ScreenId order, because key() and title() index this table by id. The first seven
// are the non-scan screens; the last four carry only an id, key and title, with empty note and
// symbol.
const std::array<ScreenRow, 11> screenTable{{
    {ScreenId::wipeDown, "wipeDown", S::wipeDownTool, S::wipeDownNote, "keyboard"},
    {ScreenId::snapshots, "snapshots", S::snapshotsTool, S::snapshotsNote, "clock.arrow.circlepath"},
    {ScreenId::permissions, "permissions", S::permissionsTool, S::permissionsNote, "hand.raised"},
    {ScreenId::photosLibrary, "photosLibrary", S::photosTool, S::photosNote, "photo.stack"},
    {ScreenId::updater, "updater", S::updaterTool, S::updaterNote, "arrow.triangle.2.circlepath"},
    {ScreenId::systemJunk, "systemJunk", S::systemJunkTool, S::systemJunkNote, "internaldrive"},
    {ScreenId::maintenance, "maintenance", S::maintenanceTool, S::maintenanceNote, "wrench.and.screwdriver"},
    // The main window's own views: ids only, shown by the window itself.
    {ScreenId::overview, "overview", S::overviewTool, {}, {}},
    {ScreenId::checkup, "checkup", S::checkupTool, {}, {}},
    {ScreenId::allTools, "allTools", S::allTools, {}, {}},
    {ScreenId::settings, "settings", S::settingsWindow, {}, {}},
}};

// The count of rows before the main window's own views; screens() returns exactly this prefix, so
// it has to change whenever a non-scan screen is added or removed.
constexpr std::size_t nonScanScreens = 7;

} // namespace

// All thirteen rows, in ToolId order.
std::span<const ToolRow> tools() { return table; }

const ToolRow& tool(ToolId id) {
    // The table is in enumeration order, so the id is its index.
    return table[static_cast<std::size_t>(id)];
}

// A linear, case-sensitive, exact comparison over the thirteen keys; no screen key matches.
const ToolRow* find(std::string_view key) {
    for (const auto& row : table)
        if (row.key == key) return &row;
    return nullptr;
}

const ToolScreens& screensOf(std::string_view key) {
    // One shared default with the plain scope, the modified-date keep rules, findings counted and
    // no note, not-here page or size floor; being static, the returned reference stays valid for
    // the whole program.
    static const ToolScreens plain;
    const ToolRow* row = find(key);
    return row ? row->screens : plain;
}

std::span<const ScreenRow> screens() { return std::span(screenTable).first(nonScanScreens); }

// Works for every ScreenId, the main window's own views included, unlike screens().
std::string_view key(ScreenId id) { return screenTable[static_cast<std::size_t>(id)].key; }

std::string_view title(ScreenId id) { return screenTable[static_cast<std::size_t>(id)].title; }

// Screens and navigation pillars have no tool row, so their style comes from the style table by
// the same key.
ToolStyle styleOf(std::string_view key) {
    if (const auto* row = find(key)) return row->style();
    return ToolStyle::of(key);
}

} // namespace orvo::ToolRegistry

/*
 * Assembles the live application state: StartUpSystem::live gathers the platform services and the
 * menu-bar model, and startUp turns them into an AppState, then builds one scanning Session per
 * tool entry and installs them. The order matters: the action log is opened and an interrupted
 * move recovered before the state exists; the state is made, reading every setting, before the
 * scanners, since several factories take options from it; stateMade links the menu bar's watch to
 * the state; and the menu bar starts only through a post that runs after startUp returns.
 */
#include "OrvoCleanApp/Shell/StartUp.hpp"

#include "OrvoCleanApp/Helper/HelperClient.hpp"
#include "OrvoCleanApp/MenuBar/MenuBarModel.hpp"
#include "OrvoCleanApp/Reminder/CheckupReminders.hpp"
#include "OrvoCleanApp/Shell/PhotoKitLibrary.hpp"
#include "OrvoCore/Removal/MoveJournal.hpp"
#include "OrvoCore/Scan/Scope.hpp"
#include "OrvoCore/Text/FixedTexts.hpp"
#include "OrvoScanners/AppsScanner.hpp"
#include "OrvoScanners/CloudScanner.hpp"
#include "OrvoScanners/DownloadsScanner.hpp"
#include "OrvoScanners/Duplicates/DuplicateScanner.hpp"
#include "OrvoScanners/JunkScanner.hpp"
#include "OrvoScanners/LargeOldScanner.hpp"
#include "OrvoScanners/MailAttachmentsScanner.hpp"
#include "OrvoScanners/PrivacyScanner.hpp"
#include "OrvoScanners/SecurityScanner.hpp"
#include "OrvoScanners/SimilarPhotosScanner.hpp"
#include "OrvoScanners/StartupScanner.hpp"
#include "OrvoScanners/StorageMap/StorageMapScanner.hpp"
#include "OrvoScanners/TrashBinsScanner.hpp"
#include "Platform/Errors.hpp"
#include "Platform/UserFolders.hpp"
#include "Platform/Diagnostics.hpp"

#include <unistd.h>

#include <exception>
#include <map>
#include <utility>

namespace orvo {

namespace {

// Copies a fixed text view into an owned string for the entry tables.
std::string text(std::string_view words) { return std::string(words); }

std::shared_ptr<IgnoreList> openIgnoreList(const platform::Paths& paths) {
    try {
        // On failure the result is null and the state gets no ignore list; the exception's text is
        // logged.
        return std::make_shared<IgnoreList>(IgnoreList::defaultFile(paths));
    } catch (const std::exception& error) {
        diagnostics::warning("startup", std::string("the ignore list can't be read: ") + error.what());
        return nullptr; // the run goes on without ignore rules; the file stays as it is
    }
}

// A log that can be opened neither here nor there leaves the error of the second try.
std::shared_ptr<ActionLog> openLog(const StartUpSystem& system) {
    try {
        // First try in the default directory; a throw there retries in the temporary folder, and a
        // throw from the retry leaves startUp.
        return std::make_shared<ActionLog>(ActionLog::defaultDirectory(system.paths), ActionLog::defaultRetention);
    } catch (const std::exception& error) {
        diagnostics::warning("startup", std::string("the action log goes to the temporary folder this run: ") +
                                            error.what());
        return std::make_shared<ActionLog>(ActionLog::fallbackDirectory(system.temporaryFolder()),
                                           ActionLog::defaultRetention);
    }
}

// The places the scanners and the default scopes are made from.
struct Places {
    // The home resolved through realPath, for scanners that compare resolved paths.
    URL realHome;
    platform::Paths paths;
    // The process's user id, read by live() through getuid.
    uint32_t uid;
};

using ScannerFactory = std::function<std::shared_ptr<const ModuleScanner>(const Places&, const AppState&)>;

// How start-up makes each tool's scanner. The scanners whose options are
// settings are made again from them when the tools are installed, so what they
// are made with here never scans.
const std::map<std::string, ScannerFactory>& scannerFactories() {
    // The keys must cover every id in toolEntries, because startUp looks each one up with at(),
    // which throws std::out_of_range for a missing one.
    static const std::map<std::string, ScannerFactory> factories{
        {"duplicates",
         [](const Places&, const AppState& state) {
             return std::make_shared<DuplicateScanner>(state.duplicateOptions());
         }},
        {"largeOld",
         [](const Places& places, const AppState& state) {
             return std::make_shared<LargeOldScanner>(state.largeOldOptions(), places.realHome);
         }},
        {"junk", [](const Places&, const AppState&) { return std::make_shared<JunkScanner>(); }},
        {"apps", [](const Places&, const AppState&) { return std::make_shared<AppsScanner>(AppsScanner::live(6)); }},
        {"startup",
         [](const Places&, const AppState&) { return std::make_shared<StartupScanner>(StartupScanner::live()); }},
        {"storageMap",
         [](const Places& places, const AppState&) {
             // The storage map protects the resolved home and each platform user folder, also
             // resolved through realPath; the third list is empty.
             std::vector<std::string> userFolders;
             for (const auto& folder : platform::userFolders(places.paths))
                 userFolders.push_back(realPath(folder).string());
             return std::make_shared<StorageMapScanner>(
                 StorageProtection(places.realHome, std::move(userFolders), {}));
         }},
        {"downloads",
         [](const Places&, const AppState&) { return std::make_shared<DownloadsScanner>(DownloadsOptions::live()); }},
        {"similar",
         [](const Places&, const AppState&) {
             // Similar photos always start here at normal strictness, whatever the settings hold.
             return std::make_shared<SimilarPhotosScanner>(SimilarPhotosOptions{SimilarStrictness::normal});
         }},
        {"trashBins",
         [](const Places& places, const AppState&) {
             TrashBinsScanner scanner = TrashBinsScanner::live(places.paths);
             // The user id is set after live(paths) builds the scanner and before it is moved into
             // shared ownership.
             scanner.uid = places.uid;
             return std::make_shared<TrashBinsScanner>(std::move(scanner));
         }},
        {"privacy",
         [](const Places&, const AppState&) { return std::make_shared<PrivacyScanner>(PrivacyScanner::live()); }},
        {"security",
         [](const Places&, const AppState& state) {
             SecurityScanner scanner = SecurityScanner::live(state.securityRevocation());
             // The clamscan location is looked up on each call; whether it is used follows the
             // securityClamAV setting.
             scanner.options.clamscan = SecurityOptions::installedClamscan();
             scanner.options.useClamAV = state.securityClamAV();
             return std::make_shared<SecurityScanner>(std::move(scanner));
         }},
        {"cloud",
         [](const Places&, const AppState& state) {
             // The cloud scanner's threshold comes from the settings, in megabytes.
             return std::make_shared<CloudScanner>(CloudScanner::live(state.cloudMinimumMB()));
         }},
        {"mailAttachments",
         [](const Places&, const AppState&) {
             return std::make_shared<MailAttachmentsScanner>(MailAttachmentsScanner::live());
         }},
    };
    return factories;
}

} // namespace

// Screens without a scanner, each as id, title, note and symbol name.
std::vector<AppState::Screen> screenEntries() {
    return {
        {"wipeDown", text(S::wipeDownTool), text(S::wipeDownNote), "keyboard"},
        {"snapshots", text(S::snapshotsTool), text(S::snapshotsNote), "clock.arrow.circlepath"},
        {"permissions", text(S::permissionsTool), text(S::permissionsNote), "hand.raised"},
        {"photosLibrary", text(S::photosTool), text(S::photosNote), "photo.stack"},
        {"updater", text(S::updaterTool), text(S::updaterNote), "arrow.triangle.2.circlepath"},
        {"systemJunk", text(S::systemJunkTool), text(S::systemJunkNote), "internaldrive"},
        {"maintenance", text(S::maintenanceTool), text(S::maintenanceNote), "wrench.and.screwdriver"},
    };
}

// Tools are built and installed in this order; each id needs an entry in scannerFactories.
std::vector<ToolEntry> toolEntries() {
    return {
        {"duplicates", text(S::dupTool), text(S::dupToolNote), "doc.on.doc"},
        {"largeOld", text(S::largeTool), text(S::largeToolNote), "externaldrive"},
        {"junk", text(S::junkTool), text(S::junkToolNote), "trash.circle"},
        {"apps", text(S::appsTool), text(S::appsToolNote), "app.badge.checkmark"},
        {"startup", text(S::startupTool), text(S::startupToolNote), "power"},
        {"storageMap", text(S::mapTool), text(S::mapToolNote), "square.grid.3x3.square"},
        {"downloads", text(S::downloadsTool), text(S::downloadsToolNote), "arrow.down.circle"},
        {"similar", text(S::similarTool), text(S::similarToolNote), "photo.on.rectangle.angled"},
        {"trashBins", text(S::trashTool), text(S::trashToolNote), "trash.slash"},
        {"privacy", text(S::privacyTool), text(S::privacyToolNote), "eye.slash"},
        {"security", text(S::securityTool), text(S::securityToolNote), "checkmark.shield"},
        {"cloud", text(S::cloudTool), text(S::cloudToolNote), "icloud.and.arrow.down"},
        {"mailAttachments", text(S::mailTool), text(S::mailToolNote), "paperclip"},
    };
}

StartUpSystem StartUpSystem::live(std::shared_ptr<MainExecutor> main) {
    StartUpSystem system;
    system.paths = platform::Paths::current();
    system.defaults = platform::UserDefaults::standard();
    system.volumes = platform::VolumeSource::live();
    // Stored as a function, so the temporary folder is reached only if the action log falls back
    // to it.
    system.temporaryFolder = platform::privateTemporaryFolder;
    system.gate = ActivityGate::shared();
    system.environment = ExecutorEnvironment::live();
    system.uid = static_cast<uint32_t>(::getuid());
    system.photosLibrary = std::make_shared<PhotoKitLibrary>();
    // The security watch follows the state's settings, which exist only once the
    // state does; until then (and after it) the watch is off.
    auto madeState = std::make_shared<std::weak_ptr<AppState>>();
    MenuBarModel::Dependencies bar;
    bar.defaults = system.defaults;
    bar.main = main;
    bar.home = system.paths.home;
    system.notifier = Notifier::live();
    bar.notifier = system.notifier;
    bar.wifi = WifiProbe::live();
    bar.ejector = VolumeEjector::live();
    bar.loginItem = AutostartLoginItem::current();
    bar.watchSettings = [madeState] {
        auto state = madeState->lock();
        // Before the state exists and after it is gone, all three watches read as off.
        if (!state) return MenuBarModel::WatchSettings{false, false, false};
        return MenuBarModel::WatchSettings{state->menuBarShown(), state->securityWatch(), state->securityRevocation()};
    };
    system.menuBar = MenuBarModel::make(std::move(bar));
    system.stateMade = [madeState](const std::shared_ptr<AppState>& state) { *madeState = state; };
    system.reminders = CheckupReminders::live(main, system.notifier);
    // Kept as a deferred call, so startUp decides when the helper client is first reached.
    system.helperClient = [] { HelperClient::shared(); };
    // Moved last because the menu bar and the reminders copied the executor above.
    system.mainExecutor = std::move(main);
    return system;
}

std::shared_ptr<AppState> startUp(StartUpSystem system) {
    const URL home = system.paths.home;
    AppState::Dependencies made;
    made.screens = screenEntries();
    made.photosLibrary = system.photosLibrary;
    made.defaults = system.defaults;
    made.ignoreList = openIgnoreList(system.paths);
    made.log = openLog(system);
    // A move a crash cut short is finished and logged before anything is shown.
    MoveJournal::recover(*made.log);
    made.home = home;
    made.menuBar = system.menuBar;
    made.reminders = system.reminders;
    made.notifier = system.notifier;
    made.mainExecutor = system.mainExecutor;
    // Reads every setting.
    auto state = AppState::make(std::move(made));
    // From here on the menu bar's watchSettings reads the real settings.
    if (system.stateMade) system.stateMade(state);

    // The home is resolved once here and shared by every scanner factory.
    const Places places{realPath(home), system.paths, system.uid};
    AppState::HomeFolders folders = AppState::HomeFolders::in(home);
    // Folders the platform names override the defaults made from the home folder.
    if (auto downloads = platform::userFolder(system.paths, "DOWNLOAD")) folders.downloads = *downloads;
    if (auto desktop = platform::userFolder(system.paths, "DESKTOP")) folders.desktop = *desktop;
    std::vector<URL> writableVolumes;
    // Each writable mount point is offered to the default scopes.
    for (const auto& mountPoint : system.volumes.writableMountPoints()) writableVolumes.emplace_back(mountPoint);
    const auto scopes = AppState::defaultScopes(home, writableVolumes, folders);

    std::vector<AppState::Tool> tools;
    for (auto& entry : toolEntries()) {
        // Each factory receives the already-made state, so settings-based options are in place.
        auto scanner = scannerFactories().at(entry.id)(places, *state);
        // Every session shares the log, gate, environment and executor, with permanent deletion of
        // regenerable caches off.
        auto session = Session::make(std::move(scanner), state->log(), system.gate, system.environment,
                                     RemovalSettings{.permanentlyDeleteRegenerableCaches = false, .catalogHome = home},
                                     system.mainExecutor);
        // A tool without a default scope keeps whatever scope its session starts with.
        if (auto scope = scopes.find(entry.id); scope != scopes.end()) session->setScope(scope->second);
        tools.push_back({entry.id, entry.title, entry.note, entry.symbol, std::move(session)});
    }
    // The helper client only reads the helper's status; nothing registers it.
    if (system.helperClient) system.helperClient();
    // The check-up, the ignore list in every session, the retention and the settings.
    state->installTools(std::move(tools));
    // The menu-bar model starts once the start-up has returned and the main thread is free.
    if (state->menuBarShown())
        system.mainExecutor->post([weak = std::weak_ptr<AppState>(state)] {
            // Held weakly, so a state released before the post runs is not started.
            if (auto started = weak.lock()) started->startMenuBar();
        });
    return state;
}

std::shared_ptr<AppState> makeLiveState(std::shared_ptr<MainExecutor> main) {
    // The live system, passed straight to start-up on the calling thread.
    return startUp(StartUpSystem::live(std::move(main)));
}

} // namespace orvo

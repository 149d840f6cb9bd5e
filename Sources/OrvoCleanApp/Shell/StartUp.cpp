#include "OrvoCleanApp/Shell/StartUp.hpp"

#include "OrvoCleanApp/MenuBar/MenuBarModel.hpp"
#include "OrvoCleanApp/Reminder/CheckupReminders.hpp"

#include "OrvoCore/Scan/ActivityGate.hpp"
#include "OrvoCore/Scan/Scope.hpp"
#include "OrvoCore/Text/FixedTexts.hpp"
#include "OrvoScanners/Duplicates/DuplicateScanner.hpp"
#include "OrvoScanners/JunkScanner.hpp"
#include "OrvoScanners/LargeOldScanner.hpp"
#include "OrvoScanners/StorageMap/StorageMapScanner.hpp"
#include "Platform/Errors.hpp"
#include "Platform/Paths.hpp"

#include <exception>
#include <map>
#include <utility>

namespace orvo {

namespace {

std::string text(std::string_view words) { return std::string(words); }

std::shared_ptr<ActionLog> openLog() {
    try {
        return std::make_shared<ActionLog>(ActionLog::defaultDirectory(), ActionLog::defaultRetention);
    } catch (const std::exception&) {
        return std::make_shared<ActionLog>(ActionLog::fallbackDirectory(), ActionLog::defaultRetention);
    }
}

std::shared_ptr<IgnoreList> openIgnoreList() {
    try {
        return std::make_shared<IgnoreList>(IgnoreList::defaultFile());
    } catch (const std::exception&) {
        return nullptr; // the run goes on without ignore rules; the file stays as it is
    }
}

} // namespace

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

std::vector<ToolEntry> toolEntries() {
    return {
        {"duplicates", text(S::dupTool), text(S::dupToolNote), "doc.on.doc"},
        {"largeOld", text(S::largeTool), text(S::largeToolNote), "externaldrive"},
        {"junk", text(S::junkTool), text(S::junkToolNote), "trash.circle"},
        {"storageMap", text(S::mapTool), text(S::mapToolNote), "square.grid.3x3.square"},
    };
}

std::shared_ptr<AppState> makeLiveState(std::shared_ptr<MainExecutor> main) {
    platform::Paths paths = platform::Paths::current();
    AppState::Dependencies made;
    made.defaults = platform::UserDefaults::standard();
    made.ignoreList = openIgnoreList();
    made.log = openLog();
    made.home = paths.home;
    made.screens = screenEntries();
    // The security watch follows the state's settings, which exist only once the
    // state does; until then (and after it) the watch is off.
    auto madeState = std::make_shared<std::weak_ptr<AppState>>();
    MenuBarModel::Dependencies bar;
    bar.defaults = made.defaults;
    bar.main = main;
    bar.home = paths.home;
    bar.notifier = Notifier::live();
    made.notifier = bar.notifier;
    bar.wifi = WifiProbe::live();
    bar.ejector = VolumeEjector::live();
    bar.loginItem = AutostartLoginItem::current();
    bar.watchSettings = [madeState] {
        auto state = madeState->lock();
        if (!state) return MenuBarModel::WatchSettings{false, false, false};
        return MenuBarModel::WatchSettings{state->menuBarShown(), state->securityWatch(), state->securityRevocation()};
    };
    made.menuBar = MenuBarModel::make(std::move(bar));
    made.reminders = CheckupReminders::live(main, made.notifier);
    made.mainExecutor = main;
    auto state = AppState::make(std::move(made));
    *madeState = state;

    URL home = paths.home;
    URL realHome = realPath(home);
    auto session = [&](std::shared_ptr<const ModuleScanner> scanner, std::vector<URL> scope) {
        auto fresh = Session::make(std::move(scanner), state->log(), ActivityGate::shared(), ExecutorEnvironment::live(),
                                  RemovalSettings{.permanentlyDeleteRegenerableCaches = false, .catalogHome = home},
                                  main);
        fresh->setScope(std::move(scope));
        return fresh;
    };
    // The scanners whose options are settings are made again from them when the
    // tools are installed; what they are made with here never scans.
    std::map<std::string, std::pair<std::shared_ptr<const ModuleScanner>, std::vector<URL>>> scanners{
        {"duplicates", {std::make_shared<DuplicateScanner>(state->duplicateOptions()), {}}},
        {"largeOld", {std::make_shared<LargeOldScanner>(state->largeOldOptions(), realHome), {home}}},
        {"junk", {std::make_shared<JunkScanner>(), {home}}},
        {"storageMap", {std::make_shared<StorageMapScanner>(StorageProtection(realHome)), {URL("/")}}},
    };
    std::vector<AppState::Tool> tools;
    for (auto& entry : toolEntries()) {
        auto& [scanner, scope] = scanners.at(entry.id);
        tools.push_back({entry.id, entry.title, entry.note, entry.symbol, session(scanner, scope)});
    }
    state->installTools(std::move(tools));
    state->startMenuBar();
    return state;
}

} // namespace orvo

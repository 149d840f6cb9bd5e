#include "OrvoCleanApp/App/StartUp.hpp"
#include "OrvoCleanApp/State/SettingsTable.hpp"

#include "OrvoCleanApp/Helper/HelperActions.hpp"
#include "OrvoCleanApp/Helper/HelperClient.hpp"
#include "OrvoCleanApp/MenuBar/MenuBarModel.hpp"
#include "OrvoCleanApp/Reminder/CheckupReminders.hpp"
#include "OrvoCleanApp/State/ToolRegistry.hpp"
#include "OrvoCleanApp/App/PhotoKitLibrary.hpp"
#include "OrvoCore/Removal/MoveJournal.hpp"
#include "OrvoCore/Removal/Recovery.hpp"
#include "OrvoCore/Scan/Scope.hpp"
#include "OrvoCore/Text/Fixed/ActionLog.hpp"
#include "Platform/Diagnostics.hpp"
#include "Platform/Errors.hpp"
#include "Platform/FileFacts.hpp"
#include "Platform/UserFolders.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <map>
#include <utility>
#include <variant>

namespace orvo {

namespace {

// Where the storage map's folder, once chosen, is kept for the next run.
constexpr std::string_view mapFolderKey = "storageMapFolder";

// The storage map opens on the folder chosen last, while it is still there,
// and keeps each folder chosen since.
void rememberMapFolder(Session& session, const std::shared_ptr<platform::UserDefaults>& defaults) {
    if (!defaults) return;
    if (auto saved = defaults->string(mapFolderKey)) {
        std::error_code unreadable;
        if (!saved->empty() && std::filesystem::is_directory(*saved, unreadable)) session.setScope({URL(*saved)});
    }
    session.observe([&session, defaults](Session::Field field) {
        if (field != Session::Field::scope || session.scope().size() != 1) return;
        if (defaults->string(mapFolderKey) != session.scope().front().string())
            defaults->set(mapFolderKey, session.scope().front().string());
    });
}

std::string text(std::string_view words) { return std::string(words); }

// Every notification the application posts goes through the user's one switch
// ("Show alerts as notifications"), read from the state once it exists; before
// that, and after it is gone, nothing is posted.
std::shared_ptr<Notifier> switchedByAlerts(std::shared_ptr<Notifier> notifier,
                                           std::shared_ptr<std::weak_ptr<AppState>> state) {
    if (!notifier) return nullptr;
    return std::make_shared<SwitchedNotifier>(std::move(notifier), [state = std::move(state)] {
        auto made = state->lock();
        return made && made->get(Settings::alertsOn);
    });
}

// A damaged file moved aside to "<name>.unreadable" (or "-2", "-3" ...), never
// over another file; the name it got, or why it stays.
std::variant<URL, std::string> keepAside(const URL& file) {
    for (int n = 1; n < 1000; ++n) {
        URL aside = file;
        aside += n == 1 ? std::string(".unreadable") : ".unreadable-" + std::to_string(n);
        const int refused = platform::renameNoReplace(AT_FDCWD, file.c_str(), AT_FDCWD, aside.c_str());
        if (refused == 0) return aside;
        if (refused != EEXIST) return std::string(std::strerror(refused));
    }
    return std::string("no free name is left beside it");
}

// The ignore list. One whose file doesn't decode is kept aside and a fresh,
// empty list takes its place, so ignoring works again and the user's rules
// stay in the kept file; the user is told at start. Where it can't be kept
// aside, the run goes on without an ignore list and the file stays as it is.
std::shared_ptr<IgnoreList> openIgnoreList(const platform::Paths& paths, std::optional<UnreadableFile>& unreadable) {
    const URL file = IgnoreList::defaultFile(paths);
    try {
        return std::make_shared<IgnoreList>(file);
    } catch (const std::exception& error) {
        diagnostics::warning("startup", std::string("the ignore list can't be read: ") + error.what());
    }
    auto kept = keepAside(file);
    if (auto* reason = std::get_if<std::string>(&kept)) {
        unreadable = UnreadableFile{file, std::nullopt, *reason};
        return nullptr;
    }
    unreadable = UnreadableFile{file, std::get<URL>(kept), std::nullopt};
    try {
        return std::make_shared<IgnoreList>(file);
    } catch (const std::exception& error) {
        unreadable->keepError = error.what();
        return nullptr;
    }
}

// A log that can be opened neither here nor there leaves the error of the second try.
std::shared_ptr<ActionLog> openLog(const StartUpSystem& system) {
    try {
        return std::make_shared<ActionLog>(ActionLog::defaultDirectory(system.paths), ActionLog::defaultRetention);
    } catch (const std::exception& error) {
        diagnostics::warning("startup", std::string("the action log goes to the temporary folder this run: ") +
                                            error.what());
        return std::make_shared<ActionLog>(ActionLog::fallbackDirectory(system.temporaryFolder()),
                                           ActionLog::defaultRetention);
    }
}

} // namespace

std::vector<AppState::Screen> screenEntries() {
    std::vector<AppState::Screen> entries;
    for (const auto& screen : ToolRegistry::screens())
        entries.push_back({text(screen.key), text(screen.title), text(screen.note), text(screen.symbol)});
    return entries;
}

std::vector<ToolEntry> toolEntries() {
    std::vector<ToolEntry> entries;
    for (const auto& tool : ToolRegistry::tools())
        entries.push_back({text(tool.key), text(tool.title), text(tool.note), text(tool.symbol)});
    return entries;
}

StartUpSystem StartUpSystem::live(std::shared_ptr<MainExecutor> main) {
    StartUpSystem system;
    system.paths = platform::Paths::current();
    system.defaults = platform::UserDefaults::standard();
    system.volumes = platform::VolumeSource::live();
    system.temporaryFolder = platform::privateTemporaryFolder;
    system.gate = ActivityGate::shared();
    system.environment = ExecutorEnvironment::live();
    system.uid = static_cast<uint32_t>(::getuid());
    system.photosLibrary = std::make_shared<PhotoKitLibrary>();
    MenuBarModel::Dependencies bar;
    bar.defaults = system.defaults;
    bar.main = main;
    bar.home = system.paths.home;
    system.notifier = Notifier::live();
    bar.notifier = system.notifier;
    bar.wifi = WifiProbe::live();
    bar.ejector = VolumeEjector::live();
    bar.loginItem = AutostartLoginItem::current();
    bar.networkTest = MenuBarModel::NetworkTest::live();
    system.wireMenuBar(std::move(bar));
    system.reminders = CheckupReminders::live(main, system.notifier);
    system.helperClient = [] { return HelperClient::shared(); };
    system.mainExecutor = std::move(main);
    return system;
}

void StartUpSystem::wireMenuBar(MenuBarModel::Dependencies bar) {
    // The model is made before the state whose settings it follows; it reads
    // them through this link, which start-up fills as soon as the state exists.
    auto madeState = std::make_shared<std::weak_ptr<AppState>>();
    bar.watchSettings = [madeState] {
        auto state = madeState->lock();
        if (!state) return MenuBarModel::WatchSettings{false, false, false};
        return MenuBarModel::WatchSettings{state->get(Settings::menuBarShown), state->get(Settings::securityWatch),
                                           state->get(Settings::securityRevocation)};
    };
    bar.notifier = switchedByAlerts(std::move(bar.notifier), madeState);
    menuBar = MenuBarModel::make(std::move(bar));
    auto before = std::move(stateMade);
    stateMade = [madeState, before](const std::shared_ptr<AppState>& state) {
        *madeState = state;
        if (before) before(state);
    };
}

std::shared_ptr<AppState> startUp(StartUpSystem system) {
    const URL home = system.paths.home;
    AppState::Dependencies made;
    made.screens = screenEntries();
    made.photosLibrary = system.photosLibrary;
    made.defaults = system.defaults;
    made.ignoreList = openIgnoreList(system.paths, made.ignoreListUnreadable);
    made.log = openLog(system);
    // A move a crash cut short is finished and logged before anything is shown.
    Recovery::recover(*made.log);
    made.home = home;
    made.menuBar = system.menuBar;
    made.reminders = system.reminders;
    auto madeState = std::make_shared<std::weak_ptr<AppState>>();
    made.notifier = switchedByAlerts(system.notifier, madeState);
    made.mainExecutor = system.mainExecutor;
    // Reads every setting.
    auto state = AppState::make(std::move(made));
    *madeState = state;
    if (system.stateMade) system.stateMade(state);

    ToolPlaces places;
    places.home = home;
    places.realHome = realPath(home);
    places.paths = system.paths;
    places.uid = system.uid;
    AppState::HomeFolders folders = AppState::HomeFolders::in(home);
    if (auto downloads = platform::userFolder(system.paths, "DOWNLOAD")) folders.downloads = *downloads;
    if (auto desktop = platform::userFolder(system.paths, "DESKTOP")) folders.desktop = *desktop;
    places.downloads = folders.downloads;
    places.desktop = folders.desktop;
    for (const auto& volume : system.volumes.writableVolumes()) {
        places.writableVolumes.emplace_back(volume.mountPoint);
        places.volumeSources.emplace(volume.mountPoint, volume.source);
    }
    const auto scopes = AppState::defaultScopes(home, places.writableVolumes, folders, places.volumeSources);
    const ScannerSettings settings = state->scannerSettings();

    std::vector<AppState::Tool> tools;
    for (const auto& row : ToolRegistry::tools()) {
        auto session = Session::make(row.makeScanner(places, settings), state->log(), system.gate, system.environment,
                                     RemovalSettings{.permanentlyDeleteRegenerableCaches = false, .catalogHome = home},
                                     system.mainExecutor);
        if (auto scope = scopes.find(std::string(row.key)); scope != scopes.end()) {
            std::vector<URL> places = scope->second;
            // A folder of the home this one doesn't have (no Desktop, say) is left
            // out: the user never chose it, so it is nothing to choose again. A
            // fixed scope keeps its places; its page says what is missing.
            if (!session->scanner()->fixedScope())
                std::erase_if(places, [&home](const URL& url) {
                    std::error_code error;
                    const std::string path = standardizedPath(url);
                    return path != standardizedPath(home) && isAtOrUnder(path, standardizedPath(home)) &&
                           !std::filesystem::exists(url, error);
                });
            session->setScope(std::move(places));
        }
        if (row.id == ToolId::storageMap) rememberMapFolder(*session, system.defaults);
        tools.push_back({text(row.key), text(row.title), text(row.note), text(row.symbol), std::move(session)});
    }
    // The helper client only reads the helper's status; nothing registers it.
    // Its actions are owned beside the sessions, and held system junk past its
    // seven days goes as soon as the helper is read as on.
    std::shared_ptr<HelperClient> helper = system.helper;
    if (helper)
        helper->refresh();
    else if (system.helperClient)
        helper = system.helperClient();
    if (helper) state->setHelperActions(HelperActions::make(helper, state->log(), system.mainExecutor));
    // The check-up, the ignore list in every session, the retention and the settings.
    state->installTools(std::move(tools));
    if (const auto& reminders = system.reminders) {
        std::weak_ptr<AppState> weak = state;
        reminders->whenPosted([weak](Date posted) {
            if (auto alive = weak.lock()) alive->set(Settings::reminderPosted, posted);
        });
        const bool on = state->get(Settings::reminder) != ReminderInterval::off;
        // A reminder kept by an earlier version knows not when it was chosen:
        // it counts from this start, which is kept, not from every start.
        if (on && !state->get(Settings::lastCheckup) && !state->get(Settings::reminderChosen))
            state->set(Settings::reminderChosen, reminders->now());
        // A reminder the application keeps itself lives only while it runs, so
        // it is armed again at every start; it counts from the last one posted,
        // so an overdue one comes once. The service manager's timer outlives
        // us: it is written only where the manager lacks the reminder (chosen
        // while none answered) or withdrawn where it holds one turned off since.
        if (reminders->onlyWhileRunning() || on != reminders->holdsReminder()) state->applyReminder();
    }
    // The menu-bar model starts once the start-up has returned and the main thread is free.
    if (state->get(Settings::menuBarShown))
        system.mainExecutor->post([weak = std::weak_ptr<AppState>(state)] {
            if (auto started = weak.lock()) started->startMenuBar();
        });
    return state;
}

} // namespace orvo

/*
 * Builds the application state, keeps each setting in the user defaults and pushes it where it is
 * used, and answers the operations that notifications and the menu bar start. `make` checks the
 * required dependencies, builds the state and hooks the store's write observer to
 * `settingsSaveFailure`; `installTools` then assigns the tools, builds the check-up over them and
 * applies the retention and the settings. Every setting assignment goes through `stored`, which
 * writes the field's table lines, runs one follow-up and tells observers only of real changes.
 * Permission answers reach the state through weak references, so an answer that arrives after the
 * state is gone does nothing.
 */
#include "OrvoCleanApp/State/AppState.hpp"

#include "OrvoCleanApp/State/SettingsTable.hpp"
#include "OrvoCleanApp/State/ToolRegistry.hpp"

#include "OrvoCore/Scan/Scope.hpp"
#include "OrvoCore/System/Reminder.hpp"
#include "OrvoCore/Text/Fixed/Application.hpp"
#include "OrvoCore/Text/S.hpp"

#include <unistd.h>

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace orvo {

using platform::UserDefaults;
using Value = UserDefaults::Value;

// The set is built from the settings table on the first call only; every later call returns that
// same set by reference.
const std::set<std::string>& AppState::defaultCheckupIncluded() {
    static const std::set<std::string> tools = Settings::checkedToolsByDefault();
    return tools;
}

std::shared_ptr<AppState> AppState::make(Dependencies dependencies) {
    // The ignore list, home, screens, self-updater and notifier are not checked here; a missing
    // self-updater is made in the constructor.
    if (!dependencies.defaults || !dependencies.log || !dependencies.photosLibrary || !dependencies.menuBar ||
        !dependencies.reminders || !dependencies.rebuildScanner || !dependencies.mainExecutor)
        throw std::invalid_argument("The application state needs its settings store, log, photos library, menu bar, "
                                    "reminders, scanner rebuild and main executor.");
    // Passkey is a private type, so only this function can build the state.
    auto state = std::make_shared<AppState>(Passkey{}, std::move(dependencies));
    // Every writer of the store runs on the main thread, as the state does.
    state->defaults_->setWriteObserver([weak = std::weak_ptr(state)](const std::optional<std::string>& error) {
        // An absent error (a successful write) clears the failure; observers hear of it only when
        // it changes.
        if (auto self = weak.lock()) self->write(self->settingsSaveFailure_, error, Field::settingsSaveFailure);
    });
    return state;
}

// Members are built in declaration order: selfUpdater_ comes first, so `dependencies.mainExecutor`
// is still intact when it is used here, before main_ takes it; settings_ comes after defaults_, so
// `*defaults_` is already set.
AppState::AppState(Passkey, Dependencies dependencies)
    : selfUpdater_(dependencies.selfUpdater
                       ? std::move(dependencies.selfUpdater)
                       : SelfUpdateManager::make(SelfUpdateManager::Environment::live(), dependencies.mainExecutor)),
      defaults_(std::move(dependencies.defaults)),
      log_(std::move(dependencies.log)),
      ignoreList_(std::move(dependencies.ignoreList)),
      ignoreListUnreadable_(std::move(dependencies.ignoreListUnreadable)),
      home_(std::move(dependencies.home)),
      screens_(std::move(dependencies.screens)),
      photosLibrary_(std::move(dependencies.photosLibrary)),
      menuBar_(std::move(dependencies.menuBar)),
      reminders_(std::move(dependencies.reminders)),
      rebuildScanner_(std::move(dependencies.rebuildScanner)),
      main_(std::move(dependencies.mainExecutor)),
      notifier_(std::move(dependencies.notifier)),
      // Nothing is written back, so a value that fails its check stays in the
      // store until its field is next assigned.
      settings_(std::make_unique<Settings::Values>(Settings::read(*defaults_))) {
    // The stand-by check-up has no tools and includes nothing, until installTools replaces it.
    checkup_ = Checkup::make({}, std::string(ToolRegistry::key(ToolId::junk)), {}, main_);
}

AppState::~AppState() = default;

std::map<std::string, std::vector<URL>> AppState::defaultScopes(const URL& home,
                                                                const std::vector<URL>& writableVolumes,
                                                                const HomeFolders& folders,
                                                                const std::map<std::string, std::string>& volumeSources) {
    ToolPlaces places;
    places.home = home;
    places.writableVolumes = writableVolumes;
    places.volumeSources = volumeSources;
    // The real user id of the running process.
    places.uid = static_cast<uint32_t>(::getuid());
    places.downloads = folders.downloads;
    places.desktop = folders.desktop;
    std::map<std::string, std::vector<URL>> scopes;
    // Tools with no defaultScope get no entry at all, rather than an empty list.
    for (const auto& row : ToolRegistry::tools())
        if (row.defaultScope) scopes.emplace(row.key, row.defaultScope(places));
    return scopes;
}

CloudOptions AppState::cloudOptions(int megabytes, const URL& home) {
    // The megabytes are widened before the multiplication, so 3000 gives 3,000,000,000 bytes
    // without overflowing an int; 50 gives 50,000,000.
    return CloudOptions{{CloudOptions::driveFolder(home)}, int64_t{megabytes} * 1'000'000, CloudOptions::live};
}

void AppState::installTools(std::vector<Tool> tools) {
    // The argument has been moved into tools_, so every step below reads tools_.
    setTools(std::move(tools));
    std::vector<Checkup::Tool> checked;
    for (const auto& tool : tools_)
        if (tool.id != ToolRegistry::key(ToolId::storageMap)) checked.push_back({tool.id, tool.title, tool.session});
    setCheckup(Checkup::make(std::move(checked), std::string(ToolRegistry::key(ToolId::junk)),
                             settings_->checkupIncluded, main_));
    // The ignore list may be null when it could not be opened, and each session is given it as it
    // is.
    for (const auto& tool : tools_) tool.session->setIgnoreList(ignoreList_);
    applyRetention();
    applySettings();
}

// --- Fields ------------------------------------------------------------------

void AppState::setTools(std::vector<Tool> tools) { assign(tools_, std::move(tools), Field::tools); }

void AppState::setSelectedScreen(std::optional<std::string> id) {
    write(selectedScreen_, std::move(id), Field::selectedScreen);
}

void AppState::setReminderDenied(bool denied) { write(reminderDenied_, denied, Field::reminderDenied); }

void AppState::setCheckup(std::shared_ptr<Checkup> checkup) {
    // Comparing the pointers means the same check-up object causes no assignment and no
    // notification.
    if (checkup == checkup_) return;
    assign(checkup_, std::move(checkup), Field::checkup);
}

void AppState::setAlertsDenied(bool denied) { write(alertsDenied_, denied, Field::alertsDenied); }

void AppState::startMenuBar() {
    if (settings_->menuBarShown) showMenuBar();
}

void AppState::showMenuBar() {
    menuBar_->refresh();
    menuBar_->restartTimer();
    menuBar_->watchTrash();
    menuBar_->applyWatches();
}

void AppState::stored(Field field, bool changed) {
    // The lines of one field are pushed where the first of them says.
    std::optional<SettingUse> use;
    // forEach visits every line of the table; each line of this field writes its member's current
    // value to the store.
    Settings::forEach([&](const auto& setting) {
        if (setting.field != field) return;
        setting.write(*defaults_, (*settings_).*setting.member);
        // Only the first line's use is kept, so a field with several lines runs one follow-up.
        if (!use) use = setting.use;
    });
    if (use) push(*use);
    // The store is written and the follow-up runs even for an unchanged value; only the
    // notification depends on a real change.
    if (changed) notify(field);
}

void AppState::push(SettingUse use) {
    switch (use) {
    case SettingUse::whereShown: return;
    case SettingUse::actionLog: applyRetention(); return;
    case SettingUse::sessions: applySettings(); return;
    case SettingUse::checkup:
        if (checkup_) checkup_->setIncluded(settings_->checkupIncluded);
        return;
    case SettingUse::menuBar:
        // Turning the menu bar on refreshes it, restarts its timer and reapplies its watches;
        // turning it off stops it.
        if (settings_->menuBarShown)
            showMenuBar();
        else
            menuBar_->stop();
        return;
    case SettingUse::watches: menuBar_->applyWatches(); return;
    }
}

// --- Pushing settings ----------------------------------------------------------

void AppState::applyRetention() {
    const int64_t days = settings_->retentionDays;
    // Zero means no limit; for example, 30 days becomes 2,592,000 seconds.
    if (days == 0)
        log_->setRetention(std::nullopt);
    else
        log_->setRetention(static_cast<double>(days) * 86400.0);
}

void AppState::applySettings() {
    ScannerSettings settings = scannerSettings();
    for (const auto& tool : tools_) {
        Session& session = *tool.session;
        // The catalog stays the session's own (the bundled one in the application).
        RemovalSettings removal = session.settings();
        removal.permanentlyDeleteRegenerableCaches = settings_->permanentCaches;
        removal.catalogHome = home_;
        session.setSettings(std::move(removal));
        session.setExclusions(Exclusions(settings_->userExclusions, ignoreNothing, home_));
        // The scanner is replaced only when the rebuild returns one; otherwise the session keeps
        // its scanner.
        if (auto replacement = rebuildScanner_(session.scanner(), settings)) session.setScanner(std::move(replacement));
    }
}

ScannerSettings AppState::scannerSettings() const {
    // A copy of the values, so later setting changes do not alter what an already rebuilt scanner
    // was given.
    return {std::make_shared<const Settings::Values>(*settings_), home_};
}

// --- Operations ------------------------------------------------------------------

void AppState::toggleFavourite(const std::string& id) {
    // The toggle always changes the list, so change's unconditional notification matches.
    change(Settings::favourites, [&](std::vector<std::string>& ids) {
        auto found = std::find(ids.begin(), ids.end(), id);
        if (found != ids.end())
            ids.erase(found);
        else
            ids.push_back(id);
    });
}

std::shared_ptr<Session> AppState::busySession() const {
    for (const auto& tool : tools_)
        if (tool.session->isBusy()) return tool.session;
    return nullptr;
}

std::string AppState::moduleTitle(const std::optional<std::string>& id) const {
    if (!id) return std::string(S::allTools);
    for (const auto& tool : tools_)
        if (tool.id == *id) return tool.title;
    if (*id == ToolRegistry::key(ScreenId::settings)) return std::string(S::settingsWindow);
    // An id that names no tool and is not settings, such as a navigation id, is returned as it is.
    return *id;
}

void AppState::setReminder(ReminderInterval interval, Done done) {
    setReminderDenied(false);
    // Turning the reminder off needs no permission, so it is stored and applied at once.
    if (interval == ReminderInterval::off) {
        set(Settings::reminder, ReminderInterval::off);
        applyReminder(std::move(done));
        return;
    }
    // If the state is gone when the answer comes, neither the setting nor `done` runs.
    std::weak_ptr<AppState> weak = weak_from_this();
    reminders_->requestPermission([weak, interval, done = std::move(done)](bool granted) mutable {
        auto self = weak.lock();
        if (!self) return;
        if (granted) {
            // Before any check-up the reminder counts from when it was chosen,
            // which choosing it again doesn't move.
            if (interval != self->settings_->reminder || !self->settings_->reminderChosen)
                self->set(Settings::reminderChosen, self->reminders_->now());
            self->set(Settings::reminder, interval);
        } else {
            self->setReminderDenied(true);
            self->set(Settings::reminder, ReminderInterval::off);
        }
        self->applyReminder(std::move(done));
    });
}

void AppState::setAlertsOn(bool on, Done done) {
    setAlertsDenied(false);
    // Turning alerts off asks for nothing and runs `done` at once.
    if (!on) {
        set(Settings::alertsOn, false);
        if (done) done();
        return;
    }
    std::weak_ptr<AppState> weak = weak_from_this();
    reminders_->requestPermission([weak, done = std::move(done)](bool granted) {
        auto self = weak.lock();
        if (!self) return;
        if (!granted) self->setAlertsDenied(true);
        self->set(Settings::alertsOn, granted);
        if (done) done();
    });
}

void AppState::showSecurityCheck() { showTool(std::string(ToolRegistry::key(ToolId::security))); }

void AppState::showLeftovers(const std::string&) { showTool(std::string(ToolRegistry::key(ToolId::apps))); }

void AppState::showTool(const std::string& id) {
    setSelectedScreen(id);
    auto tool = std::find_if(tools_.begin(), tools_.end(), [&](const Tool& entry) { return entry.id == id; });
    // The scan starts only for a known tool when no tool at all is busy; an unknown id is still
    // selected and the window still comes forward.
    if (tool != tools_.end() && !tool->session->isBusy() && !busySession()) tool->session->startScan();
    bringForward();
}

void AppState::bringForward() {
    if (commands_.bringForward) commands_.bringForward();
}

void AppState::ignoreSource(const std::string& source, const std::string&) {
    const auto& sources = settings_->downloadsIgnoredSources;
    // Returning early for a source already listed avoids a duplicate entry and the notification
    // that change always sends.
    if (std::find(sources.begin(), sources.end(), source) != sources.end()) return;
    change(Settings::downloadsIgnoredSources, [&](std::vector<std::string>& sources) { sources.push_back(source); });
}

void AppState::startWipeDown() {
    if (commands_.startWipeDown) commands_.startWipeDown();
}

void AppState::uninstallSelf() {
    if (commands_.uninstallSelf) commands_.uninstallSelf();
}

void AppState::applyReminder(Done done) {
    // A no-op stands in for an empty `done`, so the reminder service always receives a callable.
    reminders_->apply(settings_->reminder,
                      ReminderPlanner::since(settings_->lastCheckup, settings_->reminderChosen,
                                             settings_->reminderPosted),
                      done ? std::move(done) : Done([] {}));
}

} // namespace orvo

#include "OrvoCleanApp/State/AppState.hpp"

#include "OrvoCleanApp/State/ToolRegistry.hpp"

#include "OrvoCore/Scan/Scope.hpp"
#include "OrvoCore/Text/Fixed/Application.hpp"
#include "OrvoCore/Text/S.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace orvo {

using platform::UserDefaults;
using Value = UserDefaults::Value;

namespace {

DuplicateOptions defaultDuplicateOptions() {
    return DuplicateOptions(Settings::dupMinimumSize.fallback(), Settings::dupExcludedFolders.fallback(),
                            Settings::dupSkipHidden.fallback());
}

} // namespace

const std::set<std::string>& AppState::defaultCheckupIncluded() {
    static const std::set<std::string> tools = Settings::checkedToolsByDefault();
    return tools;
}

std::shared_ptr<AppState> AppState::make(Dependencies dependencies) {
    if (!dependencies.defaults || !dependencies.log || !dependencies.photosLibrary || !dependencies.menuBar ||
        !dependencies.reminders || !dependencies.rebuildScanner || !dependencies.mainExecutor)
        throw std::invalid_argument("The application state needs its settings store, log, photos library, menu bar, "
                                    "reminders, scanner rebuild and main executor.");
    auto state = std::make_shared<AppState>(Passkey{}, std::move(dependencies));
    // Every writer of the store runs on the main thread, as the state does.
    state->defaults_->setWriteObserver([weak = std::weak_ptr(state)](const std::optional<std::string>& error) {
        if (auto self = weak.lock()) self->write(self->settingsSaveFailure_, error, Field::settingsSaveFailure);
    });
    return state;
}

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
      scanner_{.duplicateOptions = defaultDuplicateOptions(), .home = home_} {
    checkup_ = Checkup::make({}, std::string(ToolRegistry::key(ToolId::junk)), {}, main_);
    load();
}

// Every setting in turn, through its line of the table; nothing is written back, so
// a value that fails its check stays in the store until the field is next assigned.
void AppState::load() {
    const UserDefaults& store = *defaults_;
    retentionDays_ = Settings::retentionDays.read(store);
    permanentCaches_ = Settings::permanentCaches.read(store);
    userExclusions_ = Settings::userExclusions.read(store);
    scanner_.duplicateOptions = DuplicateOptions(Settings::dupMinimumSize.read(store),
                                                 Settings::dupExcludedFolders.read(store),
                                                 Settings::dupSkipHidden.read(store));
    scanner_.largeOldOptions = LargeOldOptions{Settings::largeThreshold.read(store),
                                               Settings::largeAgeSource.read(store),
                                               Settings::largeMinAgeMonths.read(store)};
    scanner_.appsUnusedMonths = Settings::appsUnusedMonths.read(store);
    favourites_ = Settings::favourites.read(store);
    checkupIncluded_ = Settings::checkupIncluded.read(store);
    reminder_ = Settings::reminder.read(store);
    lastCheckup_ = Settings::lastCheckup.read(store);
    overviewHidden_ = Settings::overviewHidden.read(store);
    wipeDownMinutes_ = Settings::wipeDownMinutes.read(store);
    scanner_.downloadsIgnoredSources = Settings::downloadsIgnoredSources.read(store);
    scanner_.securityRevocation = Settings::securityRevocation.read(store);
    scanner_.securityClamAV = Settings::securityClamAV.read(store);
    securityWatch_ = Settings::securityWatch.read(store);
    scanner_.cloudMinimumMB = Settings::cloudMinimumMB.read(store);
    scanner_.similarStrictness = Settings::similarStrictness.read(store);
    menuBarShown_ = Settings::menuBarShown.read(store);
    alertsOn_ = Settings::alertsOn.read(store);
}

std::map<std::string, std::vector<URL>> AppState::defaultScopes(const URL& home,
                                                                const std::vector<URL>& writableVolumes,
                                                                const HomeFolders& folders) {
    ToolPlaces places;
    places.home = home;
    places.writableVolumes = writableVolumes;
    places.downloads = folders.downloads;
    places.desktop = folders.desktop;
    std::map<std::string, std::vector<URL>> scopes;
    for (const auto& row : ToolRegistry::tools())
        if (row.defaultScope) scopes.emplace(row.key, row.defaultScope(places));
    return scopes;
}

CloudOptions AppState::cloudOptions(int megabytes, const URL& home) {
    return CloudOptions{{CloudOptions::driveFolder(home)}, int64_t{megabytes} * 1'000'000, CloudOptions::live};
}

void AppState::installTools(std::vector<Tool> tools) {
    setTools(std::move(tools));
    std::vector<Checkup::Tool> checked;
    for (const auto& tool : tools_)
        if (tool.id != ToolRegistry::key(ToolId::storageMap)) checked.push_back({tool.id, tool.title, tool.session});
    setCheckup(Checkup::make(std::move(checked), std::string(ToolRegistry::key(ToolId::junk)), checkupIncluded_, main_));
    for (const auto& tool : tools_) tool.session->setIgnoreList(ignoreList_);
    applyRetention();
    applySettings();
}

// --- Fields ------------------------------------------------------------------

void AppState::setTools(std::vector<Tool> tools) { assign(tools_, std::move(tools), Field::tools); }

void AppState::setRetentionDays(int64_t days) {
    assignSetting(Settings::retentionDays, retentionDays_, days);
}

void AppState::setPermanentCaches(bool on) {
    assignSetting(Settings::permanentCaches, permanentCaches_, on);
}

void AppState::setUserExclusions(std::vector<URL> folders) {
    assignSetting(Settings::userExclusions, userExclusions_, std::move(folders));
}

void AppState::setDuplicateOptions(DuplicateOptions options) {
    write(scanner_.duplicateOptions, std::move(options), Field::duplicateOptions, [&] {
        saveDuplicateOptions();
        applySettings();
    });
}

void AppState::changeDuplicateOptions(const std::function<void(DuplicateOptions&)>& change) {
    modify(scanner_.duplicateOptions, change, Field::duplicateOptions, [&] {
        saveDuplicateOptions();
        applySettings();
    });
}

void AppState::setLargeOldOptions(LargeOldOptions options) {
    write(scanner_.largeOldOptions, options, Field::largeOldOptions, [&] {
        saveLargeOldOptions();
        applySettings();
    });
}

void AppState::setAppsUnusedMonths(int months) {
    assignSetting(Settings::appsUnusedMonths, scanner_.appsUnusedMonths, months);
}

void AppState::setSelectedScreen(std::optional<std::string> id) {
    write(selectedScreen_, std::move(id), Field::selectedScreen);
}

void AppState::setFavourites(std::vector<std::string> ids) {
    assignSetting(Settings::favourites, favourites_, std::move(ids));
}

void AppState::setCheckupIncluded(std::set<std::string> ids) {
    assignSetting(Settings::checkupIncluded, checkupIncluded_, std::move(ids));
}

void AppState::assignReminder(ReminderInterval interval) {
    assignSetting(Settings::reminder, reminder_, interval);
}

void AppState::setReminderDenied(bool denied) { write(reminderDenied_, denied, Field::reminderDenied); }

void AppState::setLastCheckup(std::optional<Date> date) {
    assignSetting(Settings::lastCheckup, lastCheckup_, date);
}

void AppState::setOverviewHidden(std::map<std::string, Date> hidden) {
    assignSetting(Settings::overviewHidden, overviewHidden_, std::move(hidden));
}

void AppState::setCheckup(std::shared_ptr<Checkup> checkup) {
    if (checkup == checkup_) return;
    assign(checkup_, std::move(checkup), Field::checkup);
}

void AppState::setWipeDownMinutes(int minutes) {
    assignSetting(Settings::wipeDownMinutes, wipeDownMinutes_, minutes);
}

void AppState::setMenuBarShown(bool shown) {
    assignSetting(Settings::menuBarShown, menuBarShown_, shown);
}

void AppState::startMenuBar() {
    if (menuBarShown_) showMenuBar();
}

void AppState::showMenuBar() {
    menuBar_->refresh();
    menuBar_->restartTimer();
    menuBar_->watchTrash();
    menuBar_->applyWatches();
}

void AppState::assignAlertsOn(bool on) {
    assignSetting(Settings::alertsOn, alertsOn_, on);
}

void AppState::setAlertsDenied(bool denied) { write(alertsDenied_, denied, Field::alertsDenied); }

void AppState::setSimilarStrictness(SimilarStrictness strictness) {
    assignSetting(Settings::similarStrictness, scanner_.similarStrictness, strictness);
}

void AppState::setDownloadsIgnoredSources(std::vector<std::string> sources) {
    assignSetting(Settings::downloadsIgnoredSources, scanner_.downloadsIgnoredSources, std::move(sources));
}

void AppState::changeDownloadsIgnoredSources(const std::function<void(std::vector<std::string>&)>& change) {
    changeSetting(Settings::downloadsIgnoredSources, scanner_.downloadsIgnoredSources, change);
}

void AppState::setSecurityRevocation(bool on) {
    assignSetting(Settings::securityRevocation, scanner_.securityRevocation, on);
}

void AppState::setSecurityClamAV(bool on) {
    assignSetting(Settings::securityClamAV, scanner_.securityClamAV, on);
}

void AppState::setCloudMinimumMB(int megabytes) {
    assignSetting(Settings::cloudMinimumMB, scanner_.cloudMinimumMB, megabytes);
}

void AppState::setSecurityWatch(bool on) {
    assignSetting(Settings::securityWatch, securityWatch_, on);
}

void AppState::push(SettingUse use) {
    switch (use) {
    case SettingUse::whereShown: return;
    case SettingUse::actionLog: applyRetention(); return;
    case SettingUse::sessions: applySettings(); return;
    case SettingUse::checkup:
        if (checkup_) checkup_->setIncluded(checkupIncluded_);
        return;
    case SettingUse::menuBar:
        if (menuBarShown_)
            showMenuBar();
        else
            menuBar_->stop();
        return;
    case SettingUse::watches: menuBar_->applyWatches(); return;
    }
}

// --- Pushing settings ----------------------------------------------------------

void AppState::applyRetention() {
    if (retentionDays_ == 0)
        log_->setRetention(std::nullopt);
    else
        log_->setRetention(static_cast<double>(retentionDays_) * 86400.0);
}

void AppState::applySettings() {
    ScannerSettings settings = scannerSettings();
    for (const auto& tool : tools_) {
        Session& session = *tool.session;
        // The catalog stays the session's own (the bundled one in the application).
        RemovalSettings removal = session.settings();
        removal.permanentlyDeleteRegenerableCaches = permanentCaches_;
        removal.catalogHome = home_;
        session.setSettings(std::move(removal));
        session.setExclusions(Exclusions(userExclusions_, ignoreNothing, home_));
        if (auto replacement = rebuildScanner_(session.scanner(), settings)) session.setScanner(std::move(replacement));
    }
}

void AppState::saveDuplicateOptions() {
    Settings::dupMinimumSize.write(*defaults_, scanner_.duplicateOptions.minimumSize);
    Settings::dupExcludedFolders.write(*defaults_, scanner_.duplicateOptions.excludedFolderNames);
    Settings::dupSkipHidden.write(*defaults_, scanner_.duplicateOptions.skipHiddenFiles);
}

void AppState::saveLargeOldOptions() {
    Settings::largeThreshold.write(*defaults_, scanner_.largeOldOptions.threshold);
    Settings::largeAgeSource.write(*defaults_, scanner_.largeOldOptions.ageSource);
    Settings::largeMinAgeMonths.write(*defaults_, scanner_.largeOldOptions.minimumAgeMonths);
}

ScannerSettings AppState::scannerSettings() const { return scanner_; }

// --- Operations ------------------------------------------------------------------

void AppState::toggleFavourite(const std::string& id) {
    modify(
        favourites_,
        [&](std::vector<std::string>& ids) {
            auto found = std::find(ids.begin(), ids.end(), id);
            if (found != ids.end())
                ids.erase(found);
            else
                ids.push_back(id);
        },
        Field::favourites, [&] {
            Settings::favourites.write(*defaults_, favourites_);
            push(Settings::favourites.use);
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
    return *id;
}

void AppState::setReminder(ReminderInterval interval, Done done) {
    setReminderDenied(false);
    if (interval == ReminderInterval::off) {
        assignReminder(ReminderInterval::off);
        applyReminder(std::move(done));
        return;
    }
    std::weak_ptr<AppState> weak = weak_from_this();
    reminders_->requestPermission([weak, interval, done = std::move(done)](bool granted) mutable {
        auto self = weak.lock();
        if (!self) return;
        if (granted) {
            self->assignReminder(interval);
        } else {
            self->setReminderDenied(true);
            self->assignReminder(ReminderInterval::off);
        }
        self->applyReminder(std::move(done));
    });
}

void AppState::setAlertsOn(bool on, Done done) {
    setAlertsDenied(false);
    if (!on) {
        assignAlertsOn(false);
        if (done) done();
        return;
    }
    std::weak_ptr<AppState> weak = weak_from_this();
    reminders_->requestPermission([weak, done = std::move(done)](bool granted) {
        auto self = weak.lock();
        if (!self) return;
        if (!granted) self->setAlertsDenied(true);
        self->assignAlertsOn(granted);
        if (done) done();
    });
}

void AppState::showSecurityCheck() { showTool(std::string(ToolRegistry::key(ToolId::security))); }

void AppState::showLeftovers(const std::string&) { showTool(std::string(ToolRegistry::key(ToolId::apps))); }

void AppState::showTool(const std::string& id) {
    setSelectedScreen(id);
    auto tool = std::find_if(tools_.begin(), tools_.end(), [&](const Tool& entry) { return entry.id == id; });
    if (tool != tools_.end() && !tool->session->isBusy() && !busySession()) tool->session->startScan();
    bringForward();
}

void AppState::bringForward() {
    if (commands_.bringForward) commands_.bringForward();
}

void AppState::ignoreSource(const std::string& source, const std::string&) {
    if (std::find(scanner_.downloadsIgnoredSources.begin(), scanner_.downloadsIgnoredSources.end(), source) !=
        scanner_.downloadsIgnoredSources.end())
        return;
    changeDownloadsIgnoredSources([&](std::vector<std::string>& sources) { sources.push_back(source); });
}

void AppState::startWipeDown() {
    if (commands_.startWipeDown) commands_.startWipeDown();
}

void AppState::uninstallSelf() {
    if (commands_.uninstallSelf) commands_.uninstallSelf();
}

void AppState::applyReminder(Done done) {
    reminders_->apply(reminder_, lastCheckup_, done ? std::move(done) : Done([] {}));
}

} // namespace orvo

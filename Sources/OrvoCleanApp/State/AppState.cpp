#include "OrvoCleanApp/State/AppState.hpp"

#include "OrvoCleanApp/State/ToolRegistry.hpp"

#include "OrvoCore/Scan/Scope.hpp"
#include "OrvoCore/Text/S.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace orvo {

using platform::UserDefaults;
using Value = UserDefaults::Value;

namespace {

// The keys of the settings, in the order start-up reads them.
namespace Key {
constexpr std::string_view retention = "logRetentionDays";
constexpr std::string_view permanentCaches = "permanentlyDeleteRegenerableCaches";
constexpr std::string_view userExclusions = "userExclusions";
constexpr std::string_view dupMinimumSize = "dupMinimumSize";
constexpr std::string_view dupExcludedFolders = "dupExcludedFolders";
constexpr std::string_view dupSkipHidden = "dupSkipHidden";
constexpr std::string_view largeThreshold = "largeThreshold";
constexpr std::string_view largeAgeSource = "largeAgeSource";
constexpr std::string_view largeMinAgeMonths = "largeMinAgeMonths";
constexpr std::string_view appsUnusedMonths = "appsUnusedMonths";
constexpr std::string_view favourites = "favouriteTools";
constexpr std::string_view checkupIncluded = "checkupIncluded";
constexpr std::string_view reminder = "checkupReminder";
constexpr std::string_view lastCheckup = "lastCheckup";
constexpr std::string_view overviewHidden = "overviewHidden";
constexpr std::string_view wipeDownMinutes = "wipeDownMinutes";
constexpr std::string_view downloadsIgnoredSources = "downloadsIgnoredSources";
constexpr std::string_view securityRevocation = "securityRevocation";
constexpr std::string_view securityClamAV = "securityClamAV";
constexpr std::string_view securityWatch = "securityWatch";
constexpr std::string_view cloudMinimumMB = "cloudMinimumMB";
constexpr std::string_view similarStrictness = "similarStrictness";
constexpr std::string_view menuBarShown = "menuBarShown";
constexpr std::string_view alertsOn = "alertsOn";
} // namespace Key

// A stored integer that fits an int; anything else is unusable.
std::optional<int> smallInteger(const UserDefaults& store, std::string_view key) {
    auto number = store.integer(key);
    if (!number || *number < std::numeric_limits<int>::min() || *number > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(*number);
}

template <std::size_t N>
int oneOf(std::optional<int> value, const std::array<int, N>& choices, int fallback) {
    if (value && std::find(choices.begin(), choices.end(), *value) != choices.end()) return *value;
    return fallback;
}

DuplicateOptions defaultDuplicateOptions() {
    return DuplicateOptions(DuplicateOptions::defaultMinimumSize,
                            {DuplicateOptions::builtInFolderNames.begin(), DuplicateOptions::builtInFolderNames.end()},
                            true);
}

} // namespace

const std::set<std::string>& AppState::defaultCheckupIncluded() {
    static const std::set<std::string> tools = [] {
        std::set<std::string> keys;
        for (const auto& row : ToolRegistry::tools())
            if (row.checkedByDefault) keys.emplace(row.key);
        return keys;
    }();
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
      duplicateOptions_(defaultDuplicateOptions()) {
    checkup_ = Checkup::make({}, std::string(ToolRegistry::key(ToolId::junk)), {}, main_);
    load();
}

// Every key in turn, each value checked for its kind; nothing is written back, so a
// value that fails its check stays in the store until the field is next assigned.
void AppState::load() {
    const UserDefaults& store = *defaults_;
    retentionDays_ = store.integer(Key::retention).value_or(90);
    permanentCaches_ = store.boolean(Key::permanentCaches).value_or(false);
    userExclusions_.clear();
    if (auto paths = store.stringArray(Key::userExclusions))
        for (const auto& path : *paths) userExclusions_.emplace_back(path);

    DuplicateOptions duplicates = defaultDuplicateOptions();
    if (auto size = store.integer(Key::dupMinimumSize)) duplicates.minimumSize = *size;
    if (auto names = store.stringArray(Key::dupExcludedFolders))
        duplicates.excludedFolderNames = {names->begin(), names->end()};
    if (auto skip = store.boolean(Key::dupSkipHidden)) duplicates.skipHiddenFiles = *skip;
    duplicateOptions_ = std::move(duplicates);

    LargeOldOptions largeOld;
    if (auto threshold = store.integer(Key::largeThreshold)) largeOld.threshold = *threshold;
    largeOld.ageSource = store.string(Key::largeAgeSource) == "modified" ? LargeOldOptions::AgeSource::modified
                                                                          : LargeOldOptions::AgeSource::lastOpened;
    largeOld.minimumAgeMonths = smallInteger(store, Key::largeMinAgeMonths);
    largeOldOptions_ = largeOld;

    appsUnusedMonths_ = smallInteger(store, Key::appsUnusedMonths).value_or(6);
    favourites_ = store.stringArray(Key::favourites).value_or(std::vector<std::string>{});
    if (auto included = store.stringArray(Key::checkupIncluded))
        checkupIncluded_ = {included->begin(), included->end()};
    else
        checkupIncluded_ = defaultCheckupIncluded();
    reminder_ = ReminderInterval::off;
    if (auto days = smallInteger(store, Key::reminder))
        reminder_ = reminderIntervalFromRawValue(*days).value_or(ReminderInterval::off);
    lastCheckup_ = store.date(Key::lastCheckup);

    overviewHidden_.clear();
    if (auto hidden = store.dictionary(Key::overviewHidden)) {
        std::map<std::string, Date> dates;
        bool allNumbers = true;
        for (const auto& [id, value] : *hidden) {
            if (const auto* whole = value.get<int64_t>())
                dates.emplace(id, Date::fromUnix(static_cast<double>(*whole)));
            else if (const auto* real = value.get<double>())
                dates.emplace(id, Date::fromUnix(*real));
            else
                allNumbers = false;
        }
        if (allNumbers) overviewHidden_ = std::move(dates);
    }

    wipeDownMinutes_ = oneOf(smallInteger(store, Key::wipeDownMinutes), wipeDownChoicesMinutes, 3);
    downloadsIgnoredSources_ = store.stringArray(Key::downloadsIgnoredSources).value_or(std::vector<std::string>{});
    securityRevocation_ = store.boolean(Key::securityRevocation).value_or(false);
    securityClamAV_ = store.boolean(Key::securityClamAV).value_or(false);
    securityWatch_ = store.boolean(Key::securityWatch).value_or(true);
    cloudMinimumMB_ = oneOf(smallInteger(store, Key::cloudMinimumMB), cloudChoicesMB, 50);
    similarStrictness_ = SimilarStrictness::normal;
    if (auto name = store.string(Key::similarStrictness))
        similarStrictness_ = fromRawValue<SimilarStrictness>(*name).value_or(SimilarStrictness::normal);
    menuBarShown_ = store.boolean(Key::menuBarShown).value_or(true);
    alertsOn_ = store.boolean(Key::alertsOn).value_or(false);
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
    write(retentionDays_, days, Field::retentionDays, [&] {
        defaults_->set(Key::retention, retentionDays_);
        applyRetention();
    });
}

void AppState::setPermanentCaches(bool on) {
    write(permanentCaches_, on, Field::permanentCaches, [&] {
        defaults_->set(Key::permanentCaches, permanentCaches_);
        applySettings();
    });
}

void AppState::setUserExclusions(std::vector<URL> folders) {
    write(userExclusions_, std::move(folders), Field::userExclusions, [&] {
        std::vector<std::string> paths;
        for (const auto& folder : userExclusions_) paths.push_back(folder.string());
        writeStrings(Key::userExclusions, paths);
        applySettings();
    });
}

void AppState::setDuplicateOptions(DuplicateOptions options) {
    write(duplicateOptions_, std::move(options), Field::duplicateOptions, [&] {
        saveDuplicateOptions();
        applySettings();
    });
}

void AppState::changeDuplicateOptions(const std::function<void(DuplicateOptions&)>& change) {
    modify(duplicateOptions_, change, Field::duplicateOptions, [&] {
        saveDuplicateOptions();
        applySettings();
    });
}

void AppState::setLargeOldOptions(LargeOldOptions options) {
    write(largeOldOptions_, options, Field::largeOldOptions, [&] {
        saveLargeOldOptions();
        applySettings();
    });
}

void AppState::setAppsUnusedMonths(int months) {
    write(appsUnusedMonths_, months, Field::appsUnusedMonths, [&] {
        defaults_->set(Key::appsUnusedMonths, appsUnusedMonths_);
        applySettings();
    });
}

void AppState::setSelectedScreen(std::optional<std::string> id) {
    write(selectedScreen_, std::move(id), Field::selectedScreen);
}

void AppState::setFavourites(std::vector<std::string> ids) {
    write(favourites_, std::move(ids), Field::favourites, [&] { writeStrings(Key::favourites, favourites_); });
}

void AppState::setCheckupIncluded(std::set<std::string> ids) {
    write(checkupIncluded_, std::move(ids), Field::checkupIncluded, [&] {
        writeStrings(Key::checkupIncluded, {checkupIncluded_.begin(), checkupIncluded_.end()});
        if (checkup_) checkup_->setIncluded(checkupIncluded_);
    });
}

void AppState::assignReminder(ReminderInterval interval) {
    write(reminder_, interval, Field::reminder, [&] { defaults_->set(Key::reminder, days(reminder_)); });
}

void AppState::setReminderDenied(bool denied) { write(reminderDenied_, denied, Field::reminderDenied); }

void AppState::setLastCheckup(std::optional<Date> date) {
    write(lastCheckup_, date, Field::lastCheckup, [&] {
        if (lastCheckup_)
            defaults_->set(Key::lastCheckup, *lastCheckup_);
        else
            defaults_->remove(Key::lastCheckup);
    });
}

void AppState::setOverviewHidden(std::map<std::string, Date> hidden) {
    write(overviewHidden_, std::move(hidden), Field::overviewHidden, [&] {
        UserDefaults::Dictionary stored;
        for (const auto& [id, until] : overviewHidden_) stored.emplace(id, Value(until.unixSeconds()));
        defaults_->set(Key::overviewHidden, std::move(stored));
    });
}

void AppState::setCheckup(std::shared_ptr<Checkup> checkup) {
    if (checkup == checkup_) return;
    assign(checkup_, std::move(checkup), Field::checkup);
}

void AppState::setWipeDownMinutes(int minutes) {
    write(wipeDownMinutes_, minutes, Field::wipeDownMinutes,
          [&] { defaults_->set(Key::wipeDownMinutes, wipeDownMinutes_); });
}

void AppState::setMenuBarShown(bool shown) {
    write(menuBarShown_, shown, Field::menuBarShown, [&] {
        defaults_->set(Key::menuBarShown, menuBarShown_);
        if (menuBarShown_)
            showMenuBar();
        else
            menuBar_->stop();
    });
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
    write(alertsOn_, on, Field::alertsOn, [&] { defaults_->set(Key::alertsOn, alertsOn_); });
}

void AppState::setAlertsDenied(bool denied) { write(alertsDenied_, denied, Field::alertsDenied); }

void AppState::setSimilarStrictness(SimilarStrictness strictness) {
    write(similarStrictness_, strictness, Field::similarStrictness, [&] {
        defaults_->set(Key::similarStrictness, rawValue(similarStrictness_));
        applySettings();
    });
}

void AppState::setDownloadsIgnoredSources(std::vector<std::string> sources) {
    write(downloadsIgnoredSources_, std::move(sources), Field::downloadsIgnoredSources, [&] {
        writeStrings(Key::downloadsIgnoredSources, downloadsIgnoredSources_);
        applySettings();
    });
}

void AppState::changeDownloadsIgnoredSources(const std::function<void(std::vector<std::string>&)>& change) {
    modify(downloadsIgnoredSources_, change, Field::downloadsIgnoredSources, [&] {
        writeStrings(Key::downloadsIgnoredSources, downloadsIgnoredSources_);
        applySettings();
    });
}

void AppState::setSecurityRevocation(bool on) {
    write(securityRevocation_, on, Field::securityRevocation, [&] {
        defaults_->set(Key::securityRevocation, securityRevocation_);
        applySettings();
    });
}

void AppState::setSecurityClamAV(bool on) {
    write(securityClamAV_, on, Field::securityClamAV, [&] {
        defaults_->set(Key::securityClamAV, securityClamAV_);
        applySettings();
    });
}

void AppState::setCloudMinimumMB(int megabytes) {
    write(cloudMinimumMB_, megabytes, Field::cloudMinimumMB, [&] {
        defaults_->set(Key::cloudMinimumMB, cloudMinimumMB_);
        applySettings();
    });
}

void AppState::setSecurityWatch(bool on) {
    write(securityWatch_, on, Field::securityWatch, [&] {
        defaults_->set(Key::securityWatch, securityWatch_);
        menuBar_->applyWatches();
    });
}

void AppState::writeStrings(std::string_view key, const std::vector<std::string>& strings) {
    UserDefaults::Array array;
    array.reserve(strings.size());
    for (const auto& text : strings) array.emplace_back(text);
    defaults_->set(key, std::move(array));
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
    defaults_->set(Key::dupMinimumSize, duplicateOptions_.minimumSize);
    // The set is ordered by plain byte order, so equal sets give the same array.
    writeStrings(Key::dupExcludedFolders,
                 {duplicateOptions_.excludedFolderNames.begin(), duplicateOptions_.excludedFolderNames.end()});
    defaults_->set(Key::dupSkipHidden, duplicateOptions_.skipHiddenFiles);
}

void AppState::saveLargeOldOptions() {
    defaults_->set(Key::largeThreshold, largeOldOptions_.threshold);
    defaults_->set(Key::largeAgeSource, rawValue(largeOldOptions_.ageSource));
    if (largeOldOptions_.minimumAgeMonths)
        defaults_->set(Key::largeMinAgeMonths, *largeOldOptions_.minimumAgeMonths);
    else
        defaults_->remove(Key::largeMinAgeMonths);
}

ScannerSettings AppState::scannerSettings() const {
    return ScannerSettings{.duplicateOptions = duplicateOptions_,
                           .largeOldOptions = largeOldOptions_,
                           .appsUnusedMonths = appsUnusedMonths_,
                           .downloadsIgnoredSources = downloadsIgnoredSources_,
                           .similarStrictness = similarStrictness_,
                           .securityRevocation = securityRevocation_,
                           .securityClamAV = securityClamAV_,
                           .cloudMinimumMB = cloudMinimumMB_,
                           .home = home_};
}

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
        Field::favourites, [&] { writeStrings(Key::favourites, favourites_); });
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
    if (std::find(downloadsIgnoredSources_.begin(), downloadsIgnoredSources_.end(), source) !=
        downloadsIgnoredSources_.end())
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

#pragma once
// The application's one state object: every user setting, kept in the user
// defaults under its own key, the tools with their sessions, the check-up, and
// the few values that live only while the application runs.
//
// It lives on the main thread and is observed there: observers are told the
// field (an AppState::Field) after an assignment that changed it. Every assignment of a
// setting, also of the value it already holds, stores it, writes the keys of
// its field and runs its follow-up (pushing it into the sessions, the action
// log or the menu-bar model); only the telling is limited to real changes. A
// change made in place to part of a field always tells.
//
// The settings' values are members the settings table makes, one per line:
// `get(Settings::x)` and `set(Settings::x, value)` read and assign any of them
// where the table is included, and they are the only way to them.
//
// No Qt here: AppStateObject adapts it for widgets.

#include "OrvoCleanApp/Services/AppServices.hpp"
#include "OrvoCleanApp/MenuBar/MenuBarServices.hpp"
#include "OrvoCleanApp/SelfUpdate/SelfUpdateManager.hpp"
#include "OrvoCleanApp/State/AppStateField.hpp"
#include "OrvoCleanApp/State/SettingsForward.hpp"
#include "OrvoCleanApp/State/SettingsScanners.hpp"
#include "OrvoCore/Removal/ActionLog.hpp"
#include "OrvoCore/Scan/IgnoreList.hpp"
#include "OrvoCore/Scan/ReminderInterval.hpp"
#include "OrvoCore/Scan/SimilarStrictness.hpp"
#include "OrvoCore/Services/PhotosLibrary.hpp"
#include "OrvoCore/Session/Checkup.hpp"
#include "OrvoCore/Session/Session.hpp"
#include "OrvoScanners/Files/CloudScanner.hpp"
#include "OrvoScanners/Duplicates/DuplicateScanner.hpp"
#include "OrvoScanners/Files/LargeOldScanner.hpp"
#include "Platform/Date.hpp"
#include "Platform/EnumNames.hpp"
#include "Platform/MainExecutor.hpp"
#include "Platform/Observable.hpp"
#include "Platform/UserDefaults.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace orvo {

class HelperActions;

// A file of the user's that start-up couldn't read: kept aside under another
// name so that nothing writes over it, or, when that failed, left where it was.
struct UnreadableFile {
    URL file;
    std::optional<URL> keptAt;
    std::optional<std::string> keepError; // why it couldn't be kept aside
    friend bool operator==(const UnreadableFile&, const UnreadableFile&) = default;
};

// Made only through AppState::make, as a shared object: the answers of the
// permission requests reach it through weak references.
class AppState final : public Observable<AppStateField>, public std::enable_shared_from_this<AppState> {
    struct Passkey {
        explicit Passkey() = default;
    };

public:
    using Field = AppStateField;

    // One scan tool of the main window; its id is its scanner's module id.
    struct Tool {
        std::string id;
        std::string title;
        std::string note;
        std::string symbol;
        std::shared_ptr<Session> session; // shared with the check-up
        friend bool operator==(const Tool&, const Tool&) = default;
    };

    // One screen that is not a scan.
    struct Screen {
        std::string id;
        std::string title;
        std::string note;
        std::string symbol;
        friend bool operator==(const Screen&, const Screen&) = default;
    };

    using Done = std::function<void()>;

    // What the state is built over. Everything but the ignore list is required.
    struct Dependencies {
        std::shared_ptr<platform::UserDefaults> defaults;
        std::shared_ptr<ActionLog> log;
        std::shared_ptr<IgnoreList> ignoreList; // absent when it could not be opened
        // What start-up found wrong with the ignore list's file; the user is told at start.
        std::optional<UnreadableFile> ignoreListUnreadable;
        URL home;                               // the user's home folder
        std::vector<Screen> screens;
        std::shared_ptr<PhotosLibraryAccess> photosLibrary;
        std::shared_ptr<MenuBarControl> menuBar;
        std::shared_ptr<ReminderService> reminders;
        ScannerRebuild rebuildScanner = SettingsScanners::rebuild;
        std::shared_ptr<MainExecutor> mainExecutor = MainExecutor::shared();
        // Made over the live environment when absent.
        std::shared_ptr<SelfUpdateManager> selfUpdater;
        // Where the application's notifications are posted; absent, none are.
        std::shared_ptr<Notifier> notifier;
    };

    // What the operations that outside events start reach in the application
    // around the state; each may be absent (then that part does nothing).
    struct Commands {
        // Brings the application forward with a main window shown.
        std::function<void()> bringForward;
        // The self-uninstall command, from its confirmation to the quit.
        std::function<void()> uninstallSelf;
        // Turns the wipe-down mode on with the limit the user chose.
        std::function<void()> startWipeDown;
    };

    // The tools a check-up runs until the user chooses.
    static const std::set<std::string>& defaultCheckupIncluded();

    // The user's own folders the default scopes name: the desktop's Downloads
    // and Desktop folders (XDG user directories), else those names in the home.
    struct HomeFolders {
        URL downloads;
        URL desktop;
        static HomeFolders in(const URL& home) { return {home / "Downloads", home / "Desktop"}; }
    };
    // Tool id -> the places a scan of that tool starts with. The duplicates and
    // similar photos tools have none: the user chooses their folders.
    // `volumeSources` tells what is mounted at each writable volume (its device).
    static std::map<std::string, std::vector<URL>> defaultScopes(
        const URL& home, const std::vector<URL>& writableVolumes, const HomeFolders& folders,
        const std::map<std::string, std::string>& volumeSources = {});
    // The iCloud tool's options for a smallest size in decimal megabytes: the
    // drive folder in `home`, the standard test of a downloaded item.
    static CloudOptions cloudOptions(int megabytes, const URL& home);

    // Reads every setting from the store into its field, writing nothing back and
    // running no follow-up. Starts with no tools and a stand-by check-up (no tools,
    // junk tool "junk", nothing included). Throws std::invalid_argument when a
    // required dependency is missing.
    static std::shared_ptr<AppState> make(Dependencies dependencies);
    AppState(Passkey, Dependencies dependencies);
    ~AppState();

    // Start-up with the tools built: assigns them, makes the check-up over every
    // tool but the storage map (sharing their sessions), gives each session the
    // ignore list, then applies the retention and the settings.
    void installTools(std::vector<Tool> tools);

    // --- Constants -------------------------------------------------------------
    const std::shared_ptr<ActionLog>& log() const { return log_; }
    const std::shared_ptr<IgnoreList>& ignoreList() const { return ignoreList_; }
    // The ignore list's file as start-up found it damaged: where it was kept
    // aside (a fresh list took its place), or why it couldn't be.
    const std::optional<UnreadableFile>& ignoreListUnreadable() const { return ignoreListUnreadable_; }
    const std::vector<Screen>& screens() const { return screens_; }
    const std::shared_ptr<PhotosLibraryAccess>& photosLibrary() const { return photosLibrary_; }
    const std::shared_ptr<platform::UserDefaults>& defaults() const { return defaults_; }
    const URL& home() const { return home_; }
    // The application's own update manager.
    const std::shared_ptr<SelfUpdateManager>& selfUpdater() const { return selfUpdater_; }
    // Null when notifications are not posted.
    const std::shared_ptr<Notifier>& notifier() const { return notifier_; }
    const std::shared_ptr<ReminderService>& reminders() const { return reminders_; }
    // Set once the application around the state exists.
    void setCommands(Commands commands) { commands_ = std::move(commands); }
    // What the administrator helper does for the user, beside the tools'
    // sessions; set by start-up once the helper client is made (absent without one).
    const std::shared_ptr<HelperActions>& helperActions() const { return helperActions_; }
    void setHelperActions(std::shared_ptr<HelperActions> actions) { helperActions_ = std::move(actions); }

    // --- Settings --------------------------------------------------------------
    // Every setting's value, one member per line of the settings table.
    const Settings::Values& settings() const { return *settings_; }
    template <class T>
    const T& get(const Setting<T>& setting) const {
        return (*settings_).*setting.member;
    }
    // The write rule for one setting: the lines of its field are written and
    // their follow-up runs, also for the value held; its observers are told
    // when it changed.
    template <class T>
    void set(const Setting<T>& setting, std::type_identity_t<T> value) {
        T& held = (*settings_).*setting.member;
        const bool changed = !(held == value);
        held = std::move(value);
        stored(setting.field, changed);
    }
    // Changes the value in place: tells always and runs the same follow-up as
    // an assignment.
    template <class T, class Change>
    void change(const Setting<T>& setting, const Change& change) {
        change((*settings_).*setting.member);
        stored(setting.field, true);
    }

    // --- Fields ----------------------------------------------------------------
    // Assigned once, at start-up; tells always.
    const std::vector<Tool>& tools() const { return tools_; }
    void setTools(std::vector<Tool> tools);

    // What the main window shows: a tool id, a screen id or a navigation id.
    const std::optional<std::string>& selectedScreen() const { return selectedScreen_; }
    void setSelectedScreen(std::optional<std::string> id);
    bool reminderDenied() const { return reminderDenied_; }
    void setReminderDenied(bool denied);
    // Absent only in a state made by hand without a check-up.
    const std::shared_ptr<Checkup>& checkup() const { return checkup_; }
    // Compared by identity: the same object does nothing at all.
    void setCheckup(std::shared_ptr<Checkup> checkup);
    bool alertsDenied() const { return alertsDenied_; }
    void setAlertsDenied(bool denied);
    // Why the settings could not be saved at the last write, by any writer of
    // the store; absent once a write succeeds. Not stored. The changes still
    // hold until the application quits.
    const std::optional<std::string>& settingsSaveFailure() const { return settingsSaveFailure_; }

    // --- Pushing settings where they are used -----------------------------------
    // The action log keeps entries retentionDays days; 0 keeps them forever.
    void applyRetention();
    // Every session's removal settings and exclusions, and the scanners whose
    // options are settings made again.
    void applySettings();
    // The settings the rebuilt scanners are made from, as they are now.
    ScannerSettings scannerSettings() const;

    // --- Operations ------------------------------------------------------------
    // Removes the id from the favourites when it is there, else adds it at the
    // end; writes "favouriteTools" and tells always.
    void toggleFavourite(const std::string& id);
    // The session of the first tool, in tool order, that is busy; null when none is.
    std::shared_ptr<Session> busySession() const;
    // "All tools" for none, a tool's title for its id, "Settings" for "settings",
    // anything else unchanged.
    std::string moduleTitle(const std::optional<std::string>& id) const;
    // Clears reminderDenied; for an interval other than off asks for permission
    // and, when refused, records the refusal and turns the reminder off; then
    // applies the reminder. `done` runs on the main thread when all that has ended.
    // (`set(Settings::reminder, ...)` only stores the interval and arms nothing.)
    void setReminder(ReminderInterval interval, Done done = {});
    // Clears alertsDenied; turning on asks for permission and stores the answer
    // (recording a refusal); turning off asks nothing. `done` runs when it has ended.
    // (`set(Settings::alertsOn, ...)` only stores the switch and asks nothing.)
    void setAlertsOn(bool on, Done done = {});
    // Schedules or cancels the check-up reminder from reminder and lastCheckup
    // (before any check-up, from when the reminder was chosen; after a posted
    // reminder, from when it was posted).
    void applyReminder(Done done = {});
    // At launch: starts the menu-bar model when the menu bar is shown.
    void startMenuBar();
    // A tapped security-watch notification: selects the security tool, starts its
    // scan when no tool is busy, and brings the application forward.
    void showSecurityCheck();
    // A tapped trashed-app notification: the same for the apps tool. The name
    // narrows neither the scan nor the screen.
    void showLeftovers(const std::string& name);
    // Adds a downloads ignore rule ("site:" + domain or "app:" + name) at the end
    // of downloadsIgnoredSources, as one change; one already there changes
    // nothing. The module id of the tool that offered it is not used.
    void ignoreSource(const std::string& source, const std::string& module);
    // Removes the application from this computer, after asking.
    void uninstallSelf();
    // The wipe-down mode with `wipeDownMinutes` as its limit; the menu bar starts it too.
    void startWipeDown();
    // Brings the application forward with a main window shown.
    void bringForward();

private:
    // The one write rule: compare, store, run the follow-up, and tell the
    // observers only when the value changed.
    template <class T, class U, class FollowUp>
    void write(T& field, U&& value, Field name, FollowUp followUp) {
        bool changed = !(field == value);
        field = std::forward<U>(value);
        followUp();
        if (changed) notify(name);
    }
    template <class T, class U>
    void write(T& field, U&& value, Field name) {
        write(field, std::forward<U>(value), name, [] {});
    }
    // After a setting's member was assigned: writes every line of `field` and
    // pushes each where its line says, then tells when it changed.
    void stored(Field field, bool changed);
    void push(SettingUse use);
    void showMenuBar();
    void showTool(const std::string& id);

    // Constants.
    const std::shared_ptr<SelfUpdateManager> selfUpdater_;
    const std::shared_ptr<platform::UserDefaults> defaults_;
    const std::shared_ptr<ActionLog> log_;
    const std::shared_ptr<IgnoreList> ignoreList_;
    const std::optional<UnreadableFile> ignoreListUnreadable_;
    const URL home_;
    const std::vector<Screen> screens_;
    const std::shared_ptr<PhotosLibraryAccess> photosLibrary_;
    const std::shared_ptr<MenuBarControl> menuBar_;
    const std::shared_ptr<ReminderService> reminders_;
    const ScannerRebuild rebuildScanner_;
    const std::shared_ptr<MainExecutor> main_;
    const std::shared_ptr<Notifier> notifier_;
    Commands commands_;
    std::shared_ptr<HelperActions> helperActions_;

    // Every setting, read from the store at construction, each through its line
    // of the settings table.
    const std::unique_ptr<Settings::Values> settings_;
    // The fields that are no settings.
    std::vector<Tool> tools_;
    std::optional<std::string> selectedScreen_ = "overview";
    bool reminderDenied_ = false;
    std::shared_ptr<Checkup> checkup_;
    bool alertsDenied_ = false;
    std::optional<std::string> settingsSaveFailure_;
};

} // namespace orvo

#pragma once
// The one object behind the menu-bar extra: it samples the system on a timer
// (every 2 s while its menu is open, every 30 s otherwise), keeps the alerts it
// raised and notified, watches the user's Trash for trashed apps and the startup
// and app folders for new items that fail the security check, and switches the
// application's login item.
//
// It lives on the main thread and is observed there: assigning a field tells
// observers only when the value changed (the two watcher fields tell always),
// while a write's follow-up (restarting the timer for `menuOpen`) runs on every
// write. A sampling pass reads the system on a worker thread and hands its
// figures back through the main executor, and so does the security check of
// new items: a planted file may take long to judge, and the window never
// waits for it. No Qt here.
//
// Apps that do not respond have no counterpart on this system and are never
// asked for (no accessibility trust). The network test is speedtest-cli's,
// where it is installed; where it is not, the test is not offered.

#include "OrvoCleanApp/Services/AppServices.hpp"
#include "OrvoCleanApp/MenuBar/MenuBarServices.hpp"
#include "OrvoCleanApp/MenuBar/SecurityWatch.hpp"
#include "OrvoCore/Scan/SystemFacts.hpp"
#include "OrvoCore/Services/FolderWatcher.hpp"
#include "OrvoCore/System/AlertRules.hpp"
#include "OrvoCore/System/StatusSummary.hpp"
#include "OrvoCore/System/TrashedApps.hpp"
#include "Platform/Calendar.hpp"
#include "Platform/Date.hpp"
#include "Platform/EnumNames.hpp"
#include "Platform/MainExecutor.hpp"
#include "Platform/Observable.hpp"
#include "Platform/ProcessRunner.hpp"
#include "Platform/Tasks.hpp"
#include "Platform/UserDefaults.hpp"

#include <array>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvo {

// The fields the menu-bar model publishes, in the order they are declared
// (MenuBarModel::Field).
enum class MenuBarModelField {
    facts, alerts, networkQuality, wifiRate, networkQualityRunning, loginItemError, menuOpen, trashWatcher,
    trashWatchOff, securityWatchers, securityWatchPartial
};
template <>
struct EnumNames<MenuBarModelField> {
    static constexpr std::array<std::string_view, 11> names{"facts", "alerts", "networkQuality", "wifiRate",
                                                            "networkQualityRunning", "loginItemError", "menuOpen",
                                                            "trashWatcher", "trashWatchOff", "securityWatchers",
                                                            "securityWatchPartial"};
};

class MenuBarModel final : public Observable<MenuBarModelField>,
                           public MenuBarControl,
                           public std::enable_shared_from_this<MenuBarModel> {
    struct Passkey {
        explicit Passkey() = default;
    };

public:
    using Field = MenuBarModelField;

    static constexpr double openInterval = 2.0;
    static constexpr double closedInterval = 30.0;
    static constexpr int openTopProcesses = 5;

    // The application settings the security watch and the alerts follow.
    struct WatchSettings {
        bool menuBarShown = true;
        bool securityWatch = true;
        bool securityRevocation = false;
    };

    // What one sampling pass reads, each called on the worker thread.
    struct Sampling {
        std::function<SystemFacts(const URL& home, int topProcessCount)> facts;
        std::function<std::optional<NetworkCounters::Reading>(const std::string& interface, Date now)> counters;
        // Absent where apps that don't respond can't be found (no accessibility
        // trust): then they are never asked for.
        std::function<std::vector<std::string>()> hungApps;

        // This system's figures; no detection of apps that don't respond.
        static Sampling live();
    };

    // The network test: speedtest-cli, which measures against speedtest.net's
    // servers. Absent program: not installed, and the test is not offered.
    struct NetworkTest {
        std::optional<std::string> program;
        platform::ProcessRunner run = platform::ProcessRunner::live();

        // speedtest-cli where it is in one of the absolute folders of `searchPath` (PATH's form).
        static NetworkTest installed(std::string_view searchPath);
        // From this process's PATH.
        static NetworkTest live();
    };

    // Everything but the Trash folder, the watch settings and the network test is required.
    struct Dependencies {
        std::shared_ptr<platform::UserDefaults> defaults;
        std::shared_ptr<MainExecutor> main;
        URL home;
        // Where alerts, trashed apps and the security watch's findings are
        // posted; start-up hands in the one behind the user's switch.
        std::shared_ptr<Notifier> notifier;
        std::shared_ptr<WifiProbe> wifi;
        std::shared_ptr<VolumeEjector> ejector;
        std::shared_ptr<LoginItem> loginItem;
        Sampling sampling = Sampling::live();
        // The folder trashed items land in.
        URL trashFolder = TrashWatcher::userTrashFolder();
        // Read on the main thread at every set-up of the security watch.
        std::function<WatchSettings()> watchSettings = [] { return WatchSettings{}; };
        // The watch's folders and check for the revocation setting.
        std::function<SecurityWatchPlan(bool revocation)> securityWatch = SecurityWatch::live;
        std::function<Date()> clock = [] { return Date::now(); };
        platform::Calendar calendar = platform::Calendar::current();
        // None unless given: start-up gives NetworkTest::live().
        NetworkTest networkTest;
    };

    // Creating it starts nothing. Throws std::invalid_argument without a required dependency.
    static std::shared_ptr<MenuBarModel> make(Dependencies dependencies);
    MenuBarModel(Passkey, Dependencies dependencies);
    // Stops the timer and the watchers, and waits for a pass under way.
    ~MenuBarModel();

    // --- Fields (main thread) --------------------------------------------------
    const SystemFacts& facts() const { return facts_; }
    const std::vector<SystemAlert>& alerts() const { return alerts_; }
    const std::optional<std::string>& networkQuality() const { return networkQuality_; }
    const std::optional<NetworkCounters::Rate>& wifiRate() const { return wifiRate_; }
    bool networkQualityRunning() const { return networkQualityRunning_; }
    const std::optional<std::string>& loginItemError() const { return loginItemError_; }
    bool menuOpen() const { return menuOpen_; }
    // Stores the flag and restarts the timer, also when it did not change.
    void setMenuOpen(bool open);
    bool trashWatchOff() const { return trashWatchOff_; }
    bool securityWatchPartial() const { return securityWatchPartial_; }
    // The interval of the running timer; absent when none runs.
    std::optional<double> timerInterval() const;
    // The running security folder watchers, in folder order.
    std::vector<URL> watchedFolders() const;
    bool watchesTrash() const { return trashWatcher_ != nullptr; }
    // A sampling pass is under way.
    bool refreshing() const { return refreshing_; }
    // The watch's judging of new items is under way, or some wait for it:
    // once it isn't, every finding of theirs has been told.
    bool judgingNewItems() const { return judging_ || !watchQueue_.empty(); }

    // --- Alert settings and state, in the user defaults ----------------------
    // Missing or undecodable data reads as the defaults.
    AlertSettings settings() const;
    void setSettings(const AlertSettings& settings);
    AlertState state() const;
    void setState(const AlertState& state);

    // --- Operations (main thread; background work continues after they return)
    void refresh() override;
    void restartTimer() override;
    void watchTrash() override;
    void applyWatches() override;
    void stop() override;
    // Clears every snooze (lastFired and criticalSince stay) and judges the
    // last sample again at once: an alert that was snoozed and still holds is
    // back in the list now, not a day later; it was told once and is not told
    // again. A fresh sample follows.
    void showSnoozedAgain();
    // What the alert says, in the panel window and its notification: the
    // low-disk alert names the limits in force now.
    std::string alertBody(const SystemAlert& alert) const;
    // Stores the end of the snooze for the alert's kind and drops the alert from the list.
    void snooze(const SystemAlert& alert, Snooze period);
    // Whether there is a network test to offer.
    bool networkTestAvailable() const { return networkTest_.program.has_value(); }
    // Runs the network test on a worker unless one runs; its result text (or
    // the failure text) arrives on the main thread. Without a test program it
    // ends with the failure text. Destroying the model ends a test under way.
    void runNetworkQuality();
    // The result text of speedtest-cli's JSON: its download and upload figures
    // (bits per second) in whole megabits per second, a missing or non-numeric
    // one counting as 0; the failure text when the output is not a JSON object.
    static std::string networkTestResult(std::string_view output);
    // What the user reads once the test ended: its figures, or why it could not
    // run (no network, the tool's own message, its status).
    static std::string networkTestOutcome(const platform::ProcessResult& ended);
    // Unmounts and ejects; a failure is silent (the next pass shows the volume).
    void ejectVolume(const URL& volume);
    // Registers or unregisters the login item; a failure leaves its description
    // in loginItemError, which the next call clears first.
    void setOpenAtLogin(bool on);
    // Whether the application starts at login, as the login item says now.
    bool opensAtLogin() const { return loginItem_->isOn(); }

private:
    // The end of a sampling pass, on the main thread.
    void apply(SystemFacts facts, std::vector<std::string> hungApps);
    void updateRate(const std::optional<NetworkCounters::Reading>& reading);
    void notify(const SystemAlert& alert);
    void promptTrashed(const std::vector<URL>& bundles);
    // Queues new entries for the watch's judging, which runs on a worker.
    void reportNew(std::vector<URL> entries, std::shared_ptr<const SecurityWatchPlan> plan);
    void judgeNextEntries();
    void reportFinding(const URL& entry, const WatchFinding& finding);
    // Ends the judging of the watch set up before: a newer set-up, or none, takes its place.
    void supersedeJudging();
    bool stillTrue(const SystemAlert& alert, const AlertSettings& settings) const;
    void stopSecurityWatchers();

    const std::shared_ptr<platform::UserDefaults> defaults_;
    const std::shared_ptr<MainExecutor> main_;
    const URL home_;
    const std::shared_ptr<Notifier> notifier_;
    const std::shared_ptr<WifiProbe> wifi_;
    const std::shared_ptr<VolumeEjector> ejector_;
    const std::shared_ptr<LoginItem> loginItem_;
    const Sampling sampling_;
    const URL trashFolder_;
    const std::function<WatchSettings()> watchSettings_;
    const std::function<SecurityWatchPlan(bool)> securityWatch_;
    const std::function<Date()> clock_;
    const platform::Calendar calendar_;
    const NetworkTest networkTest_;

    // Fields, in their order.
    SystemFacts facts_;
    std::vector<SystemAlert> alerts_;
    std::optional<std::string> networkQuality_;
    std::optional<NetworkCounters::Rate> wifiRate_;
    std::optional<NetworkCounters::Reading> lastReading_;
    bool networkQualityRunning_ = false;
    std::optional<std::string> loginItemError_;
    bool menuOpen_ = false;
    std::optional<double> timerInterval_; // the timer: its interval while one runs
    uint64_t timerGeneration_ = 0;        // a tick of an older timer does nothing
    std::vector<std::string> hungApps_;
    bool passApplied_ = false; // a pass has been applied since the model was made
    std::unique_ptr<TrashWatcher> trashWatcher_;
    bool trashWatchOff_ = false;
    std::vector<std::unique_ptr<FolderWatcher>> securityWatchers_;
    bool securityWatchPartial_ = false;
    bool refreshing_ = false;

    // The security watch's judging: the batches of new entries waiting, in
    // the order the watchers reported them, and the worker judging one. A run
    // of an older set-up is asked to stop and kept until it says it ended,
    // so the main thread never waits for one.
    std::deque<std::pair<std::vector<URL>, std::shared_ptr<const SecurityWatchPlan>>> watchQueue_;
    uint64_t watchGeneration_ = 0; // a report of an older set-up's run does nothing
    bool judging_ = false;
    std::map<uint64_t, Task> endingJudges_;

    Task pass_;        // the sampling pass's worker
    Task networkTask_; // the network test's worker
    Task judge_;       // the security watch's judging
};

} // namespace orvo

#pragma once
// The check-up reminder as a desktop notification, and the notification
// permission the reminder and alert settings ask for.
//
// Where the user has a systemd service manager, the reminder is a timer unit of
// our own in the user's unit folder that runs notify-send at the start of the
// fire date's minute, so it comes also when Orvo Clean is not running. The
// timer is persistent: it survives logging out and restarting, and a date that
// passed while the computer was off fires at the next login. Without a service
// manager, the application keeps the timer itself and the reminder comes only
// while it runs.

#include "OrvoCleanApp/Services/AppServices.hpp"
#include "OrvoCleanApp/MenuBar/MenuBarServices.hpp"
#include "OrvoCore/System/Reminder.hpp"
#include "Platform/Date.hpp"
#include "Platform/MainExecutor.hpp"
#include "Platform/Paths.hpp"
#include "Platform/ProcessRunner.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace orvo {

// The programs the systemd reminder runs.
struct ReminderPrograms {
    std::filesystem::path systemctl = "/usr/bin/systemctl";
    std::filesystem::path notifySend = "/usr/bin/notify-send";
};

// Where the systemd reminder's files live.
struct ReminderPlaces {
    // The user's unit folder: $XDG_CONFIG_HOME/systemd/user.
    std::filesystem::path unitFolder;
    // Where the service manager notes when a persistent timer last fired:
    // $XDG_DATA_HOME/systemd/timers.
    std::filesystem::path stampFolder;

    static ReminderPlaces of(const platform::Paths& paths);
};

// The reminder as a persistent timer unit of the user's service manager: a
// service that runs notify-send with the notification's texts as arguments, and
// a timer for the fire date, enabled so that the manager starts it at every
// login. Every command is an argument vector run through the injected runner,
// never a shell. Blocks while the commands run; their failures are ignored (no
// reminder is pending then).
class SystemdReminderScheduler final : public ReminderScheduler {
public:
    static constexpr std::string_view unit = "orvoclean-checkup-reminder";

    using Programs = ReminderPrograms;

    SystemdReminderScheduler(platform::ProcessRunner run, ReminderPlaces places, Programs programs = {});

    // Withdraws the pending timer, then writes and enables one for the minute of `at`.
    void schedule(Date at) override;
    // Stops and disables the timer and removes its files; a reminder already shown stays.
    void cancel() override;

    // Whether the manager holds the reminder's timer (whether or not it fired).
    bool holds() const;

    // The two unit files' contents.
    std::string serviceFile() const;
    static std::string timerFile(Date at);
    std::filesystem::path serviceFilePath() const;
    std::filesystem::path timerFilePath() const;
    // The calendar event of the start of `at`'s minute, in UTC so that the
    // service manager's time zone doesn't matter: "2026-12-19 09:05:00 UTC".
    static std::string calendarEvent(Date at);

    // Whether the user's service manager answers and notify-send is installed.
    static bool available(const platform::ProcessRunner& run, const Programs& programs = {});

private:
    std::vector<std::string> systemctl(std::initializer_list<std::string> arguments) const;
    void withdraw();

    platform::ProcessRunner run_;
    ReminderPlaces places_;
    Programs programs_;
};

// The reminder kept by the running application: it is posted through the
// notifier when the wall clock reaches the fire date while the application
// runs, and forgotten when it quits. Schedule and cancel may be called from any
// thread; the timer lives on the main thread. It looks at the clock at least
// once a minute, so a computer that slept still gets the reminder on waking.
class InProcessReminderScheduler final : public ReminderScheduler,
                                         public std::enable_shared_from_this<InProcessReminderScheduler> {
public:
    static constexpr double checkInterval = 60.0;

    InProcessReminderScheduler(std::shared_ptr<MainExecutor> main, std::shared_ptr<Notifier> notifier,
                               std::function<Date()> clock = [] { return Date::now(); });

    void schedule(Date at) override;
    void cancel() override;
    // The date of the pending reminder (main thread).
    std::optional<Date> pending() const { return pending_; }
    // `record` is told the clock's time whenever a reminder is posted (main thread).
    void whenPosted(std::function<void(Date posted)> record) { posted_ = std::move(record); }

private:
    void arm(Date at);
    void check(std::uint64_t generation);

    std::shared_ptr<MainExecutor> main_;
    std::shared_ptr<Notifier> notifier_;
    std::function<Date()> clock_;
    std::optional<Date> pending_;
    std::function<void(Date)> posted_;
    std::uint64_t generation_ = 0; // a check of an older reminder does nothing
};

// The application's reminder service: the permission is whether the desktop's
// notification service answers, and applying runs the reminder planner with the
// scheduler, both on a worker; the answers come back on the main thread.
class CheckupReminders final : public ReminderService {
public:
    struct Dependencies {
        std::shared_ptr<MainExecutor> main;
        std::shared_ptr<ReminderScheduler> scheduler;
        // May block (it asks the desktop); asked on a worker.
        std::function<bool()> permitted;
        std::function<Date()> clock = [] { return Date::now(); };
        // The scheduler is the application's own timer.
        bool onlyWhileRunning = false;
        // Whether a reminder is pending outside the application; absent, none is.
        std::function<bool()> holds;
    };

    explicit CheckupReminders(Dependencies dependencies);
    // Waits for the workers under way.
    ~CheckupReminders() override;

    void requestPermission(std::function<void(bool granted)> answer) override;
    void apply(ReminderInterval interval, std::optional<Date> lastCheckup, Done done) override;
    bool onlyWhileRunning() const override { return dependencies_.onlyWhileRunning; }
    bool holdsReminder() const override { return dependencies_.holds && dependencies_.holds(); }
    // Where the scheduler is the application's own timer, whose posts `record` is told.
    void whenPosted(std::function<void(Date posted)> record) override;
    Date now() const override { return dependencies_.clock(); }
    // Withdraws the pending reminder at once (self-uninstall).
    void cancelNow();

    // The systemd timer where a user service manager and notify-send are there,
    // otherwise the in-process timer; notifications through `notifier`.
    static std::shared_ptr<CheckupReminders> live(std::shared_ptr<MainExecutor> main,
                                                  std::shared_ptr<Notifier> notifier);

private:
    void spawn(std::function<void()> work);

    Dependencies dependencies_;
    // One scheduler call at a time, and only the newest asked: workers may take
    // the lock in any order, and an older request (start-up's, say) must not
    // undo the one the user made after it.
    struct Scheduling {
        std::mutex lock;
        std::atomic<std::uint64_t> latest{0};
    };
    std::shared_ptr<Scheduling> scheduling_ = std::make_shared<Scheduling>();
    struct Worker {
        std::shared_ptr<std::atomic<bool>> finished;
        std::jthread thread;
    };
    std::mutex workersLock_;
    std::list<Worker> workers_;
};

} // namespace orvo

// The check-up reminder: the planner run with a fixed clock, the persistent
// user timer unit (its files under a temporary home, the service manager a
// runner that keeps what it was asked to enable and start), and the in-process
// timer that fires only while the application runs.

#include "OrvoCleanAppTests/Support/MenuBarFixture.hpp"
#include "OrvoCleanApp/Reminder/CheckupReminders.hpp"
#include "Platform/Calendar.hpp"
#include "Support/TempFolder.hpp"
#include "Support/Platform/ManualMainExecutor.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <iterator>
#include <mutex>
#include <set>

using namespace orvo;
using namespace orvo::test;
using Strings = std::vector<std::string>;

namespace {

// Records every schedule and cancel in the order they arrive, so a test that compares the whole
// vector also fails on any extra or missing call.
class RecordingScheduler final : public ReminderScheduler {
public:
    std::vector<std::optional<Date>> calls; // a date for schedule, none for cancel
    void schedule(Date at) override { calls.emplace_back(at); }
    void cancel() override { calls.emplace_back(std::nullopt); }
};

// Seconds in one day, used with addingSeconds to put the last check-up a whole number of days
// before the fixed clock.
constexpr double day = 86400;
const Date now = Date::fromUnix(1'800'000'000); // 2027-01-15 08:00:00 UTC

// The permission check always answers true and the clock always returns the fixed date, so the
// reminder's computed dates can be compared exactly.
struct Applied {
    std::shared_ptr<ManualMainExecutor> main = std::make_shared<ManualMainExecutor>();
    std::shared_ptr<RecordingScheduler> scheduler = std::make_shared<RecordingScheduler>();
    CheckupReminders reminders{{main, scheduler, [] { return true; }, [] { return now; }}};

    // The request finishes on a worker, and its completion handler runs only when the manual
    // executor is pumped; runUntil pumps it until the handler has run, so the calls returned hold
    // everything the request did.
    std::vector<std::optional<Date>> apply(ReminderInterval interval, std::optional<Date> last) {
        bool done = false;
        reminders.apply(interval, last, [&] { done = true; });
        EXPECT_TRUE(main->runUntil([&] { return done; }));
        return scheduler->calls;
    }
};

// The user's service manager as far as the reminder uses it: every command
// line, and the timers enabled (which it starts at every login) and running.
struct FakeUserManager {
    // Every command line is kept in order, so tests can compare the exact sequence a scheduler
    // issues.
    std::vector<Strings> commands;
    std::set<std::string> enabled, running;

    // The runner captures this, so the manager must outlive the runner and any scheduler it is
    // handed.
    platform::ProcessRunner runner() {
        return {[this](const Strings& line, const platform::ProcessOptions&) {
            commands.push_back(line);
            // Drops the three words that systemctl() puts before the verb, leaving only the verb
            // and its unit.
            const Strings verb(line.begin() + 3, line.end());
            // enable --now both enables and starts; disable empties only the enabled set and stop
            // only the running set, so a cancel must issue both to leave both sets empty;
            // daemon-reload is only recorded.
            if (verb.size() == 3 && verb[0] == "enable" && verb[1] == "--now") {
                enabled.insert(verb[2]);
                running.insert(verb[2]);
            } else if (verb.size() == 2 && verb[0] == "disable") {
                enabled.erase(verb[1]);
            } else if (verb.size() == 2 && verb[0] == "stop") {
                running.erase(verb[1]);
            }
            // Every command reports that it started and exited with status 0.
            return platform::ProcessResult{.started = true, .exitStatus = 0};
        }};
    }
};

Strings systemctl(std::initializer_list<std::string> verb) {
    Strings line{"/usr/bin/systemctl", "--user", "--quiet"};
    line.insert(line.end(), verb);
    return line;
}

} // namespace

// A weekly reminder whose last check-up was ten days ago is already overdue, so exactly one
// schedule call arrives, for a minute after now rather than a date in the past.
TEST(CheckupReminders, WeeklyAfterACheckupTenDaysAgoComesInAMinute) {
    Applied applied;
    EXPECT_EQ(applied.apply(ReminderInterval::weekly, now.addingSeconds(-10 * day)),
              (std::vector<std::optional<Date>>{now.addingSeconds(60)}));
}

// With no check-up to count from, the due date is the calendar's seven days after now; addingDays
// gives an optional, which is compared as it stands.
TEST(CheckupReminders, WithoutACheckupItComesAfterTheIntervalsDays) {
    Applied applied;
    auto calls = applied.apply(ReminderInterval::weekly, std::nullopt);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], platform::Calendar::current().addingDays(now, 7));
}

// Off gives a single cancel entry and no schedule call, even with a recent check-up.
TEST(CheckupReminders, OffOnlyCancels) {
    Applied applied;
    EXPECT_EQ(applied.apply(ReminderInterval::off, now.addingSeconds(-2 * day)),
              (std::vector<std::optional<Date>>{std::nullopt}));
}

// No clock is passed here; each answer gets a fresh executor, and the callback receives exactly
// what the desktop check returned.
TEST(CheckupReminders, PermissionIsWhetherTheDesktopAnswers) {
    for (bool answers : {true, false}) {
        auto main = std::make_shared<ManualMainExecutor>();
        CheckupReminders reminders{{main, std::make_shared<RecordingScheduler>(), [answers] { return answers; }}};
        std::optional<bool> granted;
        reminders.requestPermission([&](bool answer) { granted = answer; });
        ASSERT_TRUE(main->runUntil([&] { return granted.has_value(); }));
        EXPECT_EQ(*granted, answers);
    }
}

// A scheduler whose first call waits until the test lets it go, so that the
// requests made meanwhile all wait for the scheduling lock at once.
class GatedScheduler final : public ReminderScheduler {
public:
    // Guards calls, entered and open; the test thread reads and sets these under it.
    std::mutex lock;
    std::condition_variable changed;
    bool entered = false, open = false;
    std::vector<std::optional<Date>> calls;
    void schedule(Date at) override { record(at); }
    void cancel() override { record(std::nullopt); }

private:
    // Every call blocks until open is set; wait releases the lock while blocked, which lets the
    // test thread take it to see entered and to set open.
    void record(std::optional<Date> call) {
        std::unique_lock held(lock);
        calls.push_back(call);
        entered = true;
        changed.notify_all();
        changed.wait(held, [&] { return open; });
    }
};

// Start-up applies the stored reminder on a worker while the user chooses
// another: whichever worker takes the lock last, the user's choice stands.
TEST(CheckupReminders, AnOlderRequestThatTakesTheLockLastChangesNothing) {
    auto main = std::make_shared<ManualMainExecutor>();
    auto scheduler = std::make_shared<GatedScheduler>();
    CheckupReminders reminders{{main, scheduler, [] { return true; }, [] { return now; }}};
    int done = 0;
    // The first request, monthly with no check-up, reaches the scheduler and blocks there while
    // holding the reminders' scheduling lock.
    reminders.apply(ReminderInterval::monthly, std::nullopt, [&] { ++done; });
    {
        std::unique_lock held(scheduler->lock);
        // Waits up to a minute for the first request to enter the scheduler; the test stops if it
        // never does.
        ASSERT_TRUE(scheduler->changed.wait_for(held, std::chrono::seconds(60), [&] { return scheduler->entered; }));
    }
    // Both wait for the lock the first holds; either may get it first.
    reminders.apply(ReminderInterval::off, now.addingSeconds(-2 * day), [&] { ++done; });
    // This weekly request is the newest, and it is overdue, so whatever order the two waiting
    // requests take the lock in, the last date scheduled must be now plus 60 seconds.
    reminders.apply(ReminderInterval::weekly, now.addingSeconds(-10 * day), [&] { ++done; });
    {
        std::lock_guard held(scheduler->lock);
        // Set under the lock so the blocked predicate sees it; the notify follows once the lock is
        // released.
        scheduler->open = true;
    }
    scheduler->changed.notify_all();
    // All three completion handlers must run, including the one for the request that made no call.
    ASSERT_TRUE(main->runUntil([&] { return done == 3; }));
    std::lock_guard held(scheduler->lock);
    // Only the monthly request's call and the weekly request's call are recorded: the off request
    // was superseded before it got the lock, so it skips its cancel whether it locks first or
    // last.
    ASSERT_EQ(scheduler->calls.size(), 2u) << "the request overtaken while it waited made no call";
    EXPECT_EQ(scheduler->calls.back(), now.addingSeconds(60));
}

// The unit folder and the manager's stamp folder under a temporary home.
struct UnitFolders {
    TempFolder temp;
    // Both folders lie under the temporary home, so writes and removals stay inside it.
    ReminderPlaces places{temp / "config/systemd/user", temp / "data/systemd/timers"};
    FakeUserManager manager;

    std::filesystem::path timer() const { return places.unitFolder / "orvoclean-checkup-reminder.timer"; }
    std::filesystem::path service() const { return places.unitFolder / "orvoclean-checkup-reminder.service"; }
    std::filesystem::path stamp() const { return places.stampFolder / "stamp-orvoclean-checkup-reminder.timer"; }
};

TEST(SystemdReminder, ThePersistentTimerUnitRunsNotifySendWithTheTextsAsArguments) {
    UnitFolders folders;
    SystemdReminderScheduler scheduler(folders.manager.runner(), folders.places);
    // The fixed clock plus 7 h 5 min 42 s; calendarEvent drops the 42 seconds rather than rounding
    // up to the next minute.
    const Date at = Date::fromUnix(1'800'000'000 + 7 * 3600 + 5 * 60 + 42); // 15:05:42 UTC
    EXPECT_EQ(SystemdReminderScheduler::calendarEvent(at), "2027-01-15 15:05:00 UTC");
    scheduler.schedule(at);

    // Each ExecStart word is quoted separately, and "--" comes before the title and body, so
    // notify-send cannot read them as options.
    EXPECT_EQ(readFile(folders.service()),
              "[Unit]\n"
              "Description=Orvo Clean check-up reminder\n"
              "StartLimitIntervalSec=10min\n"
              "StartLimitBurst=5\n"
              "\n"
              "[Service]\n"
              "Type=oneshot\n"
              "ExecStart=\"/usr/bin/notify-send\" \"--app-name=Orvo Clean\" "
              "\"--hint=string:desktop-entry:com.krellwicklabs.orvoclean\" \"--\" \"Time for a Check-up\" "
              "\"Open Orvo Clean to scan the tools you include.\"\n"
              "Restart=on-failure\n"
              "RestartSec=30s\n");
    EXPECT_EQ(readFile(folders.timer()),
              "[Unit]\n"
              "Description=Orvo Clean check-up reminder\n"
              "\n"
              "[Timer]\n"
              "OnCalendar=2027-01-15 15:05:00 UTC\n"
              "AccuracySec=1s\n"
              "Persistent=true\n"
              "\n"
              "[Install]\n"
              "WantedBy=timers.target\n");
    // The timer is stopped before the manager reloads the new unit files, then enabled and started
    // in one command; afterwards only the timer is enabled.
    EXPECT_EQ(folders.manager.commands,
              (std::vector<Strings>{systemctl({"stop", "orvoclean-checkup-reminder.timer"}), systemctl({"daemon-reload"}),
                                    systemctl({"enable", "--now", "orvoclean-checkup-reminder.timer"})}));
    EXPECT_EQ(folders.manager.enabled, std::set<std::string>{"orvoclean-checkup-reminder.timer"});
}

TEST(SystemdReminder, TheCommandLineKeepsEveryCharacterOfItsArguments) {
    UnitFolders folders;
    SystemdReminderScheduler scheduler(folders.manager.runner(), folders.places,
                                       {"/usr/bin/systemctl", "/opt/100% \"odd\" $HOME\\bin/notify-send"});
    const std::string unit = scheduler.serviceFile();
    // In the unit's text, % is doubled, quotes and backslashes are backslash-escaped and $ is
    // doubled, so the program path reaches the service unchanged.
    EXPECT_NE(unit.find("ExecStart=\"/opt/100%% \\\"odd\\\" $$HOME\\\\bin/notify-send\" "), std::string::npos) << unit;
}

TEST(SystemdReminder, SchedulingAgainChangesTheDateAndCancelRemovesTheUnit) {
    UnitFolders folders;
    SystemdReminderScheduler scheduler(folders.manager.runner(), folders.places);
    scheduler.schedule(now.addingSeconds(3 * day));
    // Stands in for the stamp the manager writes when a persistent timer starts, so that cancel
    // can be shown to remove it.
    folders.temp.write("data/systemd/timers/stamp-orvoclean-checkup-reminder.timer"); // as the manager notes its start
    scheduler.schedule(now.addingSeconds(7 * day));
    EXPECT_NE(readFile(folders.timer()).find("OnCalendar=" + SystemdReminderScheduler::calendarEvent(now.addingSeconds(7 * day)) + "\n"),
              std::string::npos);
    // Rescheduling rewrites the same two files instead of adding new ones.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folders.places.unitFolder), {}), 2);
    EXPECT_EQ(folders.manager.running, std::set<std::string>{"orvoclean-checkup-reminder.timer"});

    // Cleared so that only the commands issued by cancel are compared below.
    folders.manager.commands.clear();
    scheduler.cancel();
    EXPECT_FALSE(std::filesystem::exists(folders.timer()));
    EXPECT_FALSE(std::filesystem::exists(folders.service()));
    EXPECT_FALSE(std::filesystem::exists(folders.stamp()));
    EXPECT_TRUE(folders.manager.enabled.empty());
    EXPECT_TRUE(folders.manager.running.empty());
    // Cancel stops first, then disables, then reloads once the unit files are gone.
    EXPECT_EQ(folders.manager.commands,
              (std::vector<Strings>{systemctl({"stop", "orvoclean-checkup-reminder.timer"}),
                                    systemctl({"disable", "orvoclean-checkup-reminder.timer"}),
                                    systemctl({"daemon-reload"})}));
}

// As the application drives it: turning reminders off, and the self-uninstall,
// leave no unit behind.
TEST(SystemdReminder, TurningRemindersOffAndUninstallingRemoveTheUnit) {
    UnitFolders folders;
    auto main = std::make_shared<ManualMainExecutor>();
    // The real systemd scheduler driven through CheckupReminders, with the fake manager standing
    // in for the user's service manager.
    CheckupReminders reminders{{main, std::make_shared<SystemdReminderScheduler>(folders.manager.runner(), folders.places),
                                [] { return true; }, [] { return now; }}};
    auto apply = [&](ReminderInterval interval) {
        bool done = false;
        reminders.apply(interval, now.addingSeconds(-2 * day), [&] { done = true; });
        ASSERT_TRUE(main->runUntil([&] { return done; }));
    };
    apply(ReminderInterval::weekly);
    // Weekly, two days after a check-up: the due date is the calendar's seven days after that
    // check-up, five days from now.
    EXPECT_NE(readFile(folders.timer()).find("OnCalendar=" + SystemdReminderScheduler::calendarEvent(*platform::Calendar::current().addingDays(now.addingSeconds(-2 * day), 7))),
              std::string::npos);
    apply(ReminderInterval::off);
    EXPECT_FALSE(std::filesystem::exists(folders.timer()));
    EXPECT_FALSE(std::filesystem::exists(folders.service()));

    apply(ReminderInterval::monthly);
    EXPECT_TRUE(std::filesystem::exists(folders.timer()));
    // cancelNow is checked with no pumping of the executor, so it removes the unit and disables
    // the timer before it returns.
    reminders.cancelNow();
    EXPECT_FALSE(std::filesystem::exists(folders.timer()));
    EXPECT_TRUE(folders.manager.enabled.empty());
}

TEST(SystemdReminder, UnavailableWithoutItsProgramsOrAUserManager) {
    TempFolder temp;
    // write creates the systemctl file; notify-send is only a path, so that file does not exist
    // yet.
    ReminderPrograms programs{temp.write("systemctl"), temp / "notify-send"};
    int asked = 0;
    auto answering = [&](int status) {
        return platform::ProcessRunner{[&asked, status](const Strings&, const platform::ProcessOptions&) {
            ++asked;
            return platform::ProcessResult{.started = true, .exitStatus = status};
        }};
    };
    // A missing program is enough to answer false, without running any command.
    EXPECT_FALSE(SystemdReminderScheduler::available(answering(0), programs)) << "no notify-send";
    EXPECT_EQ(asked, 0);
    temp.write("notify-send");
    EXPECT_TRUE(SystemdReminderScheduler::available(answering(0), programs));
    // With both programs present, availability follows the exit status of the command sent to the
    // user manager: 0 means available, 1 means not.
    EXPECT_FALSE(SystemdReminderScheduler::available(answering(1), programs)) << "no user manager answers";
}

TEST(InProcessReminder, ItFiresAtTheStartOfTheMinuteOnceAndNotWhenCancelled) {
    auto main = std::make_shared<ManualMainExecutor>();
    auto notifier = std::make_shared<RecordingNotifier>();
    Date clock = now;
    auto scheduler = std::make_shared<InProcessReminderScheduler>(main, notifier, [&] { return clock; });
    // Moves the injected clock and the executor together in 10-second steps, so a span that is not
    // a multiple of ten rounds up.
    auto pass = [&](double seconds) {
        for (double step = 0; step < seconds; step += 10) {
            clock = clock.addingSeconds(10);
            main->advance(10);
        }
    };

    scheduler->schedule(now.addingSeconds(90)); // 08:01:30 fires at 08:01:00
    scheduler->schedule(now.addingSeconds(150)); // replaces it: 08:02:30 fires at 08:02:00
    // Runs the queued scheduling work, so pending shows the replacement.
    main->drain();
    EXPECT_EQ(scheduler->pending(), now.addingSeconds(150));
    // After 110 seconds the clock is still short of the start of the second reminder's minute, at
    // now plus 120 seconds.
    pass(110);
    EXPECT_TRUE(notifier->posted.empty());
    pass(10);
    ASSERT_EQ(notifier->posted.size(), 1u);
    EXPECT_EQ(notifier->posted[0],
              (Notification{"checkup.reminder", "Time for a Check-up", "Open Orvo Clean to scan the tools you include.", {}}));
    EXPECT_FALSE(scheduler->pending());
    pass(600);
    EXPECT_EQ(notifier->posted.size(), 1u) << "a reminder that fired is not re-armed";

    // Cancelled before the executor runs the schedule, so nothing fires within the next ten
    // minutes.
    scheduler->schedule(clock.addingSeconds(300));
    scheduler->cancel();
    main->drain();
    pass(600);
    EXPECT_EQ(notifier->posted.size(), 1u);
}

TEST(InProcessReminder, ADateDaysAwayIsCheckedAgainstTheWallClock) {
    auto main = std::make_shared<ManualMainExecutor>();
    auto notifier = std::make_shared<RecordingNotifier>();
    Date clock = now;
    auto scheduler = std::make_shared<InProcessReminderScheduler>(main, notifier, [&] { return clock; });
    scheduler->schedule(now.addingSeconds(30 * day));
    main->drain();
    // The computer slept through the date: the next look at the clock fires it.
    clock = now.addingSeconds(31 * day);
    // The executor advances by only one check interval, yet the clock it reads has jumped a day
    // past the date, so the reminder fires on that single check.
    main->advance(InProcessReminderScheduler::checkInterval);
    EXPECT_EQ(notifier->posted.size(), 1u);
}

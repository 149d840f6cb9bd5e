// The check-up reminder: the planner run with a fixed clock, the user timer of
// the service manager (through a runner that keeps the units it was asked
// for), and the in-process timer that fires only while the application runs.

#include "MenuBarFixture.hpp"
#include "OrvoCleanApp/Reminder/CheckupReminders.hpp"
#include "Platform/Calendar.hpp"
#include "Support/TempFolder.hpp"
#include "Support/Platform/ManualMainExecutor.hpp"

#include <gtest/gtest.h>

#include <map>

using namespace orvo;
using namespace orvo::test;
using Strings = std::vector<std::string>;

namespace {

// Stands in for the platform scheduler and keeps every call in order, so a test can compare the
// whole sequence the reminders made, cancels included.
class RecordingScheduler final : public ReminderScheduler {
public:
    std::vector<std::optional<Date>> calls; // a date for schedule, none for cancel
    void schedule(Date at) override { calls.emplace_back(at); }
    void cancel() override { calls.emplace_back(std::nullopt); }
};

// Seconds in a day; tests offset `now` by multiples of it with addingSeconds.
constexpr double day = 86400;
const Date now = Date::fromUnix(1'800'000'000); // 2027-01-15 08:00:00 UTC

// Builds the reminders over a manual main executor, the recording scheduler, a permission answer
// of true and a clock frozen at `now`, so what gets scheduled depends only on the interval and
// last check-up passed to apply.
struct Applied {
    std::shared_ptr<ManualMainExecutor> main = std::make_shared<ManualMainExecutor>();
    std::shared_ptr<RecordingScheduler> scheduler = std::make_shared<RecordingScheduler>();
    CheckupReminders reminders{{main, scheduler, [] { return true; }, [] { return now; }}};

    // Pumps the manual executor until apply's completion has run, and only then reads the recorded
    // calls; if the completion never comes, runUntil returns false and the expectation fails.
    std::vector<std::optional<Date>> apply(ReminderInterval interval, std::optional<Date> last) {
        bool done = false;
        reminders.apply(interval, last, [&] { done = true; });
        EXPECT_TRUE(main->runUntil([&] { return done; }));
        return scheduler->calls;
    }
};

// The user's service manager as far as the reminder uses it: the transient
// units started and stopped, and every command line.
struct FakeUserManager {
    std::vector<Strings> commands;
    std::map<std::string, Strings> timers; // unit -> its command line

    // Records each command line and answers as the user manager would: systemd-run registers a
    // timer under its --unit name plus ".timer", and a stop command erases the unit it names.
    // Every other command starts and exits 0.
    platform::ProcessRunner runner() {
        return {[this](const Strings& line, const platform::ProcessOptions&) {
            commands.push_back(line);
            platform::ProcessResult result{.started = true, .exitStatus = 0};
            if (line[0] == "/usr/bin/systemd-run") {
                std::string unit;
                for (const auto& argument : line)
                    if (argument.starts_with("--unit=")) unit = argument.substr(7) + ".timer";
                // A second systemd-run for a loaded unit is refused with status 1, so a scheduler
                // that did not stop the old timer first could not replace it; the scheduling-twice
                // test relies on this.
                if (timers.contains(unit)) {
                    result.exitStatus = 1; // a unit of that name is loaded already
                    result.errorOutput = "Unit " + unit + " was already loaded.";
                } else {
                    timers[unit] = line;
                }
            } else if (line.size() >= 5 && line[3] == "stop") {
                timers.erase(line[4]);
            }
            return result;
        }};
    }
};

} // namespace

// Ten days since the last check-up is past a weekly interval, so the reminder is overdue and comes
// 60 seconds from now rather than at a date already gone.
TEST(CheckupReminders, WeeklyAfterACheckupTenDaysAgoComesInAMinute) {
    Applied applied;
    EXPECT_EQ(applied.apply(ReminderInterval::weekly, now.addingSeconds(-10 * day)),
              (std::vector<std::optional<Date>>{now.addingSeconds(60)}));
}

// With no check-up on record the date is seven calendar days from now, taken from the calendar's
// day arithmetic rather than from seconds.
TEST(CheckupReminders, WithoutACheckupItComesAfterTheIntervalsDays) {
    Applied applied;
    auto calls = applied.apply(ReminderInterval::weekly, std::nullopt);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], platform::Calendar::current().addingDays(now, 7));
}

// Off schedules nothing even after a recent check-up: the single recorded call is a cancel, kept
// as nullopt.
TEST(CheckupReminders, OffOnlyCancels) {
    Applied applied;
    EXPECT_EQ(applied.apply(ReminderInterval::off, now.addingSeconds(-2 * day)),
              (std::vector<std::optional<Date>>{std::nullopt}));
}

// The third argument decides the permission answer; for both values requestPermission must report
// it back unchanged once the main executor runs. No clock is passed here.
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

// calendarEvent truncates to the minute, 15:05:42 becoming 15:05:00, so the timer fires at the
// start of the minute holding the date. The texts follow "--", so notify-send takes them as
// arguments, not options.
TEST(SystemdReminder, TheTimerRunsNotifySendWithTheTextsAsArguments) {
    FakeUserManager manager;
    SystemdReminderScheduler scheduler(manager.runner());
    const Date at = Date::fromUnix(1'800'000'000 + 7 * 3600 + 5 * 60 + 42); // 15:05:42 UTC
    EXPECT_EQ(SystemdReminderScheduler::calendarEvent(at), "2027-01-15 15:05:00 UTC");
    scheduler.schedule(at);
    ASSERT_EQ(manager.timers.size(), 1u);
    const Strings& line = manager.timers.begin()->second;
    EXPECT_EQ(line, (Strings{"/usr/bin/systemd-run", "--user", "--quiet", "--collect",
                             "--unit=orvoclean-checkup-reminder", "--description=Orvo Clean check-up reminder",
                             "--on-calendar=2027-01-15 15:05:00 UTC", "--timer-property=RemainAfterElapse=no",
                             "--timer-property=AccuracySec=1s", "--", "/usr/bin/notify-send", "--app-name=Orvo Clean",
                             "--hint=string:desktop-entry:com.krellwicklabs.orvoclean", "--", "Time for a Check-up",
                             "Open Orvo Clean to scan the tools you include."}));
}

// The later date can only be on record if the scheduler stopped the first timer, because the fake
// refuses a second systemd-run for a loaded unit. Index 6 of the command line is its --on-calendar
// argument.
TEST(SystemdReminder, SchedulingTwiceLeavesOneTimerForTheLaterDateAndCancelStopsIt) {
    FakeUserManager manager;
    SystemdReminderScheduler scheduler(manager.runner());
    scheduler.schedule(now.addingSeconds(3 * day));
    scheduler.schedule(now.addingSeconds(7 * day));
    ASSERT_EQ(manager.timers.size(), 1u);
    EXPECT_EQ(manager.timers.begin()->first, "orvoclean-checkup-reminder.timer");
    EXPECT_EQ(manager.timers.begin()->second[6],
              "--on-calendar=" + SystemdReminderScheduler::calendarEvent(now.addingSeconds(7 * day)));

    scheduler.cancel();
    EXPECT_TRUE(manager.timers.empty());
    EXPECT_EQ(manager.commands.back(),
              (Strings{"/usr/bin/systemctl", "--user", "--quiet", "stop", "orvoclean-checkup-reminder.timer"}));
}

// systemd-run and systemctl exist as files while notify-send is only a path; asked staying 0 shows
// that available runs nothing when a program is missing. Once all exist, the runner's status
// decides: 0 answers, 1 does not.
TEST(SystemdReminder, UnavailableWithoutItsProgramsOrAUserManager) {
    TempFolder temp;
    ReminderPrograms programs{temp.write("systemd-run"), temp.write("systemctl"), temp / "notify-send"};
    int asked = 0;
    auto answering = [&](int status) {
        return platform::ProcessRunner{[&asked, status](const Strings&, const platform::ProcessOptions&) {
            ++asked;
            return platform::ProcessResult{.started = true, .exitStatus = status};
        }};
    };
    EXPECT_FALSE(SystemdReminderScheduler::available(answering(0), programs)) << "no notify-send";
    EXPECT_EQ(asked, 0);
    temp.write("notify-send");
    EXPECT_TRUE(SystemdReminderScheduler::available(answering(0), programs));
    EXPECT_FALSE(SystemdReminderScheduler::available(answering(1), programs)) << "no user manager answers";
}

// pass moves the clock and the executor together in 10-second steps, so timers and wall-clock
// reads stay in step.
TEST(InProcessReminder, ItFiresAtTheStartOfTheMinuteOnceAndNotWhenCancelled) {
    auto main = std::make_shared<ManualMainExecutor>();
    auto notifier = std::make_shared<RecordingNotifier>();
    Date clock = now;
    auto scheduler = std::make_shared<InProcessReminderScheduler>(main, notifier, [&] { return clock; });
    auto pass = [&](double seconds) {
        for (double step = 0; step < seconds; step += 10) {
            clock = clock.addingSeconds(10);
            main->advance(10);
        }
    };

    scheduler->schedule(now.addingSeconds(90)); // 08:01:30 fires at 08:01:00
    scheduler->schedule(now.addingSeconds(150)); // replaces it: 08:02:30 fires at 08:02:00
    main->drain();
    EXPECT_EQ(scheduler->pending(), now.addingSeconds(150));
    // After 110 seconds the clock reads 08:01:50, short of 08:02:00, so nothing is posted; ten
    // more seconds reach 08:02:00 and it fires once.
    pass(110);
    EXPECT_TRUE(notifier->posted.empty());
    pass(10);
    ASSERT_EQ(notifier->posted.size(), 1u);
    EXPECT_EQ(notifier->posted[0],
              (Notification{"checkup.reminder", "Time for a Check-up", "Open Orvo Clean to scan the tools you include.", {}}));
    EXPECT_FALSE(scheduler->pending());
    // Firing clears pending, so ten more minutes post nothing.
    pass(600);
    EXPECT_EQ(notifier->posted.size(), 1u) << "a reminder that fired is not re-armed";

    // The cancel comes before the executor drains, and must still win over the schedule queued
    // just before it.
    scheduler->schedule(clock.addingSeconds(300));
    scheduler->cancel();
    main->drain();
    pass(600);
    EXPECT_EQ(notifier->posted.size(), 1u);
}

// The scheduler compares the date with the clock each checkInterval, so jumping the clock a day
// past the date and advancing one interval posts the reminder without waiting out thirty days of
// time.
TEST(InProcessReminder, ADateDaysAwayIsCheckedAgainstTheWallClock) {
    auto main = std::make_shared<ManualMainExecutor>();
    auto notifier = std::make_shared<RecordingNotifier>();
    Date clock = now;
    auto scheduler = std::make_shared<InProcessReminderScheduler>(main, notifier, [&] { return clock; });
    scheduler->schedule(now.addingSeconds(30 * day));
    main->drain();
    // The computer slept through the date: the next look at the clock fires it.
    clock = now.addingSeconds(31 * day);
    main->advance(InProcessReminderScheduler::checkInterval);
    EXPECT_EQ(notifier->posted.size(), 1u);
}

/*
 * Schedules the check-up reminder in one of two ways: as a systemd user timer, by writing a
 * service and a timer unit and driving `systemctl --user`, or as an in-process timer that waits on
 * the main executor and posts the notification itself. `CheckupReminders::live` picks systemd when
 * `available` says the user manager answers, and the in-process timer otherwise. The service runs
 * permission checks and scheduling on threads of its own and hands each answer back through the
 * main executor. A shared request counter, read under a lock, lets only the newest `apply` reach
 * the scheduler, and `cancelNow` overtakes any that are still waiting.
 */
#include "OrvoCleanApp/Reminder/CheckupReminders.hpp"

#include "OrvoCore/Text/DesktopWording.hpp"
#include "OrvoCore/Text/Fixed/Reminder.hpp"
#include "Platform/AtomicFile.hpp"
#include "Platform/Errors.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <system_error>

namespace orvo {

namespace {

constexpr const char* reminderIdentifier = "checkup.reminder";

Notification reminderNotification() {
    return {reminderIdentifier, std::string(S::reminderNotificationTitle), std::string(S::reminderNotificationBody),
            {}};
}

} // namespace

// ---- systemd user timer

namespace {

// One argument of a unit file's command line, quoted: a backslash or quote
// escaped, and the "%" of a specifier and the "$" of a variable doubled, so the
// service manager passes the text on as it is.
std::string execArgument(std::string_view text) {
    // A backslash or quote gets a backslash before it, while a `%` or `$` is written twice, so
    // `50% off` becomes `"50%% off"` and `a"b` becomes `"a\"b"`.
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"') quoted += '\\';
        if (c == '%' || c == '$') quoted += c;
        quoted += c;
    }
    return quoted + "\"";
}

} // namespace

// Unit files go under the config home's systemd/user folder; the second folder is where `withdraw`
// looks for the timer's stamp file.
ReminderPlaces ReminderPlaces::of(const platform::Paths& paths) {
    return {paths.configHome / "systemd" / "user", paths.dataHome / "systemd" / "timers"};
}

SystemdReminderScheduler::SystemdReminderScheduler(platform::ProcessRunner run, ReminderPlaces places,
                                                   Programs programs)
    : run_(std::move(run)), places_(std::move(places)), programs_(std::move(programs)) {}

std::string SystemdReminderScheduler::calendarEvent(Date at) {
    // Fractions of a second are dropped and the text always ends in `:00`, so the event is the
    // start of the minute, in UTC whatever the local zone.
    const auto seconds = static_cast<std::time_t>(std::floor(at.unixSeconds()));
    std::tm fields{};
    ::gmtime_r(&seconds, &fields);
    // The formatted text is 23 characters for a four-digit year, well inside the buffer;
    // `snprintf` truncates rather than overruns anything longer.
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:00 UTC", fields.tm_year + 1900, fields.tm_mon + 1,
                  fields.tm_mday, fields.tm_hour, fields.tm_min);
    return text;
}

std::filesystem::path SystemdReminderScheduler::serviceFilePath() const {
    return places_.unitFolder / (std::string(unit) + ".service");
}

std::filesystem::path SystemdReminderScheduler::timerFilePath() const {
    return places_.unitFolder / (std::string(unit) + ".timer");
}

std::string SystemdReminderScheduler::serviceFile() const {
    // Each argument is quoted and joined by single spaces; the `--` keeps a title or body that
    // starts with a dash from being read as an option.
    std::string command;
    for (const std::string& argument :
         {programs_.notifySend.string(), std::string("--app-name=Orvo Clean"),
          std::string("--hint=string:desktop-entry:com.krellwicklabs.orvoclean"), std::string("--"),
          S::shown(S::reminderNotificationTitle), S::shown(S::reminderNotificationBody)})
        command += (command.empty() ? "" : " ") + execArgument(argument);
    // A date missed while the computer was off fires as the user logs in,
    // perhaps before the desktop's notification service answers: a few more
    // tries, then it gives up.
    return "[Unit]\n"
           "Description=Orvo Clean check-up reminder\n"
           "StartLimitIntervalSec=10min\n"
           "StartLimitBurst=5\n"
           "\n"
           "[Service]\n"
           "Type=oneshot\n"
           "ExecStart=" + command + "\n"
           "Restart=on-failure\n"
           "RestartSec=30s\n";
}

std::string SystemdReminderScheduler::timerFile(Date at) {
    return "[Unit]\n"
           "Description=Orvo Clean check-up reminder\n"
           "\n"
           "[Timer]\n"
           "OnCalendar=" + calendarEvent(at) + "\n"
           "AccuracySec=1s\n"
           // The manager keeps when it last fired, so a date that passed while it
           // did not run (logged out, switched off) fires as it starts again.
           "Persistent=true\n"
           "\n"
           "[Install]\n"
           "WantedBy=timers.target\n";
}

// For example `{"stop", "x.timer"}` gives `systemctl --user --quiet stop x.timer`, with the
// program's full path first.
std::vector<std::string> SystemdReminderScheduler::systemctl(std::initializer_list<std::string> arguments) const {
    std::vector<std::string> line{programs_.systemctl.string(), "--user", "--quiet"};
    line.insert(line.end(), arguments);
    return line;
}

// Every step ignores failure: the filesystem calls take an error code, and the runner's results
// are not looked at.
void SystemdReminderScheduler::withdraw() {
    const std::string timer = std::string(unit) + ".timer";
    // Also ends a transient timer of that name that an earlier version started.
    run_(systemctl({"stop", timer}));
    std::error_code ec;
    // Disabling is asked only when the timer file is there to be disabled.
    if (std::filesystem::exists(timerFilePath(), ec)) run_(systemctl({"disable", timer}));
    std::filesystem::remove(timerFilePath(), ec);
    std::filesystem::remove(serviceFilePath(), ec);
    // Deletes the record that `Persistent=true` keeps of when this timer last fired.
    std::filesystem::remove(places_.stampFolder / ("stamp-" + timer), ec);
}

// The old timer is always withdrawn first, so a failed write leaves no reminder at all rather than
// the previous one.
void SystemdReminderScheduler::schedule(Date at) {
    withdraw();
    try {
        std::error_code ec;
        std::filesystem::create_directories(places_.unitFolder, ec);
        platform::writeFileAtomically(serviceFilePath(), serviceFile());
        platform::writeFileAtomically(timerFilePath(), timerFile(at));
    } catch (const UserError&) {
        std::error_code ec;
        std::filesystem::remove(serviceFilePath(), ec);
        return;
    }
    // The reload makes the manager read the new files before `enable --now` installs and starts
    // the timer.
    run_(systemctl({"daemon-reload"}));
    run_(systemctl({"enable", "--now", std::string(unit) + ".timer"}));
}

// Tells whether a reminder is set only by whether the timer file exists; an error reading the
// folder counts as none.
bool SystemdReminderScheduler::holds() const {
    std::error_code ec;
    return std::filesystem::exists(timerFilePath(), ec);
}

// The reload after withdrawing makes the manager forget the units whose files were removed.
void SystemdReminderScheduler::cancel() {
    withdraw();
    run_(systemctl({"daemon-reload"}));
}

// Both programs must be regular files, and `systemctl --user show-environment` must start and exit
// with status 0, showing that a user manager answers.
bool SystemdReminderScheduler::available(const platform::ProcessRunner& run, const Programs& programs) {
    std::error_code ec;
    for (const auto& program : {programs.systemctl, programs.notifySend})
        if (!std::filesystem::is_regular_file(program, ec)) return false;
    auto answer = run({programs.systemctl.string(), "--user", "show-environment"}, {.outputLimit = 0});
    return answer.started && answer.exitStatus == 0;
}

// ---- in-process timer

InProcessReminderScheduler::InProcessReminderScheduler(std::shared_ptr<MainExecutor> main,
                                                       std::shared_ptr<Notifier> notifier,
                                                       std::function<Date()> clock)
    : main_(std::move(main)), notifier_(std::move(notifier)), clock_(std::move(clock)) {}

// The arming runs on the main thread; a scheduler destroyed before then turns the posted work into
// nothing through the weak pointer.
void InProcessReminderScheduler::schedule(Date at) {
    std::weak_ptr<InProcessReminderScheduler> weak = weak_from_this();
    main_->post([weak, at] {
        if (auto self = weak.lock()) self->arm(at);
    });
}

void InProcessReminderScheduler::cancel() {
    std::weak_ptr<InProcessReminderScheduler> weak = weak_from_this();
    main_->post([weak] {
        if (auto self = weak.lock()) {
            // Bumping the generation ends any check chain still waiting, even if a posted `arm`
            // follows later.
            ++self->generation_;
            self->pending_.reset();
        }
    });
}

// Each arm starts a new generation, so the checks of an earlier date stop at their next wake-up.
void InProcessReminderScheduler::arm(Date at) {
    pending_ = at;
    check(++generation_);
}

// A check whose generation is no longer current belongs to a replaced or cancelled date and ends
// its chain.
void InProcessReminderScheduler::check(std::uint64_t generation) {
    if (generation != generation_ || !pending_) return;
    // The notification comes at the start of the fire date's minute.
    const double due = std::floor(pending_->unixSeconds() / 60.0) * 60.0;
    const double left = due - clock_().unixSeconds();
    // The date is cleared before posting, so each armed date gives at most one notification.
    if (left <= 0) {
        pending_.reset();
        if (notifier_) notifier_->post(reminderNotification());
        if (posted_) posted_(clock_());
        return;
    }
    std::weak_ptr<InProcessReminderScheduler> weak = weak_from_this();
    // Sleeping no longer than `checkInterval` means the clock is read again regularly, so a clock
    // change shifts the firing by at most one interval.
    main_->postAfter(std::min(left, checkInterval), [weak, generation] {
        if (auto self = weak.lock()) self->check(generation);
    });
}

// ---- the service

CheckupReminders::CheckupReminders(Dependencies dependencies) : dependencies_(std::move(dependencies)) {}

// Holding the lock while each thread is joined keeps `spawn` from adding a worker during teardown.
CheckupReminders::~CheckupReminders() {
    std::lock_guard lock(workersLock_);
    workers_.clear(); // joins
}

// The flag is set only after `work` returns, so a removed entry's thread is already done and
// joining it does not wait.
void CheckupReminders::spawn(std::function<void()> work) {
    std::lock_guard lock(workersLock_);
    // Those that are done are joined here, so the list stays short.
    workers_.remove_if([](const Worker& worker) { return worker.finished->load(); });
    auto finished = std::make_shared<std::atomic<bool>>(false);
    workers_.push_back({finished, std::jthread([finished, work = std::move(work)] {
                            work();
                            finished->store(true);
                        })});
}

void CheckupReminders::requestPermission(std::function<void(bool granted)> answer) {
    spawn([permitted = dependencies_.permitted, main = dependencies_.main, answer = std::move(answer)]() mutable {
        // An absent permission check counts as refused.
        const bool granted = permitted && permitted();
        main->post([answer = std::move(answer), granted] { answer(granted); });
    });
}

void CheckupReminders::apply(ReminderInterval interval, std::optional<Date> lastCheckup, Done done) {
    const Date now = dependencies_.clock();
    // The clock is read here on the calling thread, so the plan uses the time of the request, not
    // the time the worker gets the lock.
    const std::uint64_t asked = ++scheduling_->latest;
    spawn([scheduler = dependencies_.scheduler, main = dependencies_.main, state = scheduling_, asked, interval,
           lastCheckup, now, done = std::move(done)]() mutable {
        {
            std::lock_guard scheduling(state->lock);
            // A newer request overtook this one: it, not this, says what stands.
            if (state->latest.load() == asked) ReminderPlanner::apply(interval, lastCheckup, *scheduler, now);
        }
        if (done) main->post(std::move(done));
    });
}

void CheckupReminders::whenPosted(std::function<void(Date posted)> record) {
    // Only the in-process timer posts the notification itself, so only there is there a posting
    // time to record.
    if (!dependencies_.onlyWhileRunning) return;
    if (auto own = std::dynamic_pointer_cast<InProcessReminderScheduler>(dependencies_.scheduler))
        own->whenPosted(std::move(record));
}

void CheckupReminders::cancelNow() {
    // The cancel happens on the calling thread and first waits for any `apply` that currently
    // holds the lock.
    ++scheduling_->latest; // requests still waiting for the lock come too late
    std::lock_guard scheduling(scheduling_->lock);
    dependencies_.scheduler->cancel();
}

std::shared_ptr<CheckupReminders> CheckupReminders::live(std::shared_ptr<MainExecutor> main,
                                                         std::shared_ptr<Notifier> notifier) {
    Dependencies made;
    made.main = main;
    auto run = platform::ProcessRunner::live();
    // Only the systemd route sets `holds`, since the in-process timer keeps nothing once the
    // program quits.
    if (SystemdReminderScheduler::available(run)) {
        auto timer = std::make_shared<SystemdReminderScheduler>(run, ReminderPlaces::of(platform::Paths::current()));
        made.holds = [timer] { return timer->holds(); };
        made.scheduler = std::move(timer);
    } else {
        made.scheduler = std::make_shared<InProcessReminderScheduler>(main, notifier);
        made.onlyWhileRunning = true;
    }
    // Permission is refused when there is no notifier.
    made.permitted = [notifier] { return notifier && notifier->permitted(); };
    return std::make_shared<CheckupReminders>(std::move(made));
}

} // namespace orvo

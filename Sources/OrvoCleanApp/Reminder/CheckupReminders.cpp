#include "OrvoCleanApp/Reminder/CheckupReminders.hpp"

#include "OrvoCore/Text/DesktopWording.hpp"
#include "OrvoCore/Text/FixedTexts.hpp"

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

SystemdReminderScheduler::SystemdReminderScheduler(platform::ProcessRunner run, Programs programs)
    : run_(std::move(run)), programs_(std::move(programs)) {}

std::string SystemdReminderScheduler::calendarEvent(Date at) {
    const auto seconds = static_cast<std::time_t>(std::floor(at.unixSeconds()));
    std::tm fields{};
    ::gmtime_r(&seconds, &fields);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:00 UTC", fields.tm_year + 1900, fields.tm_mon + 1,
                  fields.tm_mday, fields.tm_hour, fields.tm_min);
    return text;
}

std::vector<std::string> SystemdReminderScheduler::scheduleCommand(Date at) const {
    return {programs_.systemdRun.string(),
            "--user",
            "--quiet",
            "--collect",
            "--unit=" + std::string(unit),
            "--description=Orvo Clean check-up reminder",
            "--on-calendar=" + calendarEvent(at),
            // Fired once, the timer goes, so the next schedule finds the name free.
            "--timer-property=RemainAfterElapse=no",
            "--timer-property=AccuracySec=1s",
            "--",
            programs_.notifySend.string(),
            "--app-name=Orvo Clean",
            "--hint=string:desktop-entry:com.krellwicklabs.orvoclean",
            "--",
            S::shown(S::reminderNotificationTitle),
            S::shown(S::reminderNotificationBody)};
}

std::vector<std::string> SystemdReminderScheduler::cancelCommand() const {
    return {programs_.systemctl.string(), "--user", "--quiet", "stop", std::string(unit) + ".timer"};
}

void SystemdReminderScheduler::schedule(Date at) {
    cancel();
    run_(scheduleCommand(at));
}

void SystemdReminderScheduler::cancel() { run_(cancelCommand()); }

bool SystemdReminderScheduler::available(const platform::ProcessRunner& run, const Programs& programs) {
    std::error_code ec;
    for (const auto& program : {programs.systemdRun, programs.systemctl, programs.notifySend})
        if (!std::filesystem::is_regular_file(program, ec)) return false;
    auto answer = run({programs.systemctl.string(), "--user", "show-environment"}, {.outputLimit = 0});
    return answer.started && answer.exitStatus == 0;
}

// ---- in-process timer

InProcessReminderScheduler::InProcessReminderScheduler(std::shared_ptr<MainExecutor> main,
                                                       std::shared_ptr<Notifier> notifier,
                                                       std::function<Date()> clock)
    : main_(std::move(main)), notifier_(std::move(notifier)), clock_(std::move(clock)) {}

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
            ++self->generation_;
            self->pending_.reset();
        }
    });
}

void InProcessReminderScheduler::arm(Date at) {
    pending_ = at;
    check(++generation_);
}

void InProcessReminderScheduler::check(std::uint64_t generation) {
    if (generation != generation_ || !pending_) return;
    // The notification comes at the start of the fire date's minute.
    const double due = std::floor(pending_->unixSeconds() / 60.0) * 60.0;
    const double left = due - clock_().unixSeconds();
    if (left <= 0) {
        pending_.reset();
        if (notifier_) notifier_->post(reminderNotification());
        return;
    }
    std::weak_ptr<InProcessReminderScheduler> weak = weak_from_this();
    main_->postAfter(std::min(left, checkInterval), [weak, generation] {
        if (auto self = weak.lock()) self->check(generation);
    });
}

// ---- the service

CheckupReminders::CheckupReminders(Dependencies dependencies) : dependencies_(std::move(dependencies)) {}

CheckupReminders::~CheckupReminders() {
    std::lock_guard lock(workersLock_);
    workers_.clear(); // joins
}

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
        const bool granted = permitted && permitted();
        main->post([answer = std::move(answer), granted] { answer(granted); });
    });
}

void CheckupReminders::apply(ReminderInterval interval, std::optional<Date> lastCheckup, Done done) {
    const Date now = dependencies_.clock();
    spawn([scheduler = dependencies_.scheduler, main = dependencies_.main, lock = scheduling_, interval,
           lastCheckup, now, done = std::move(done)]() mutable {
        {
            std::lock_guard scheduling(*lock);
            ReminderPlanner::apply(interval, lastCheckup, *scheduler, now);
        }
        if (done) main->post(std::move(done));
    });
}

void CheckupReminders::cancelNow() {
    std::lock_guard scheduling(*scheduling_);
    dependencies_.scheduler->cancel();
}

std::shared_ptr<CheckupReminders> CheckupReminders::live(std::shared_ptr<MainExecutor> main,
                                                         std::shared_ptr<Notifier> notifier) {
    Dependencies made;
    made.main = main;
    auto run = platform::ProcessRunner::live();
    if (SystemdReminderScheduler::available(run))
        made.scheduler = std::make_shared<SystemdReminderScheduler>(run);
    else
        made.scheduler = std::make_shared<InProcessReminderScheduler>(main, notifier);
    made.permitted = [notifier] { return notifier && notifier->permitted(); };
    return std::make_shared<CheckupReminders>(std::move(made));
}

} // namespace orvo

#include "OrvoCore/System/Reminder.hpp"

namespace orvo::ReminderPlanner {

std::optional<Date> fireDate(ReminderInterval interval, std::optional<Date> lastCheckup, Date now,
                             const platform::Calendar& calendar) {
    if (interval == ReminderInterval::off) return std::nullopt;
    const Date base = lastCheckup.value_or(now);
    // Calendar days, so the reminder keeps the clock time across summer-time changes.
    const Date candidate = calendar.addingDays(base, days(interval)).value_or(now);
    // A moment already passed would never fire; a minute from now still gets noticed.
    if (candidate > now) return candidate;
    return now.addingSeconds(60);
}

std::optional<Date> since(std::optional<Date> lastCheckup, std::optional<Date> chosen,
                          std::optional<Date> lastPosted) {
    std::optional<Date> base = lastCheckup ? lastCheckup : chosen;
    if (lastPosted && (!base || *base < *lastPosted)) base = lastPosted;
    return base;
}

void apply(ReminderInterval interval, std::optional<Date> lastCheckup, ReminderScheduler& scheduler, Date now) {
    // Scheduling replaces the pending reminder by itself; nothing is cancelled first.
    if (auto at = fireDate(interval, lastCheckup, now, platform::Calendar::current()))
        scheduler.schedule(*at);
    else
        scheduler.cancel();
}

} // namespace orvo::ReminderPlanner

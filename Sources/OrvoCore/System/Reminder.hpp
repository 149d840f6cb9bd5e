#pragma once
// When the next check-up reminder comes, and the interface that delivers it.

#include "OrvoCore/Scan/ReminderInterval.hpp"
#include "Platform/Calendar.hpp"
#include "Platform/Date.hpp"

#include <optional>

namespace orvo {

// Delivers the check-up reminder. The application's implementation posts one
// notification under a fixed identifier; both calls may block until done and
// keep their own problems to themselves.
class ReminderScheduler {
public:
    virtual ~ReminderScheduler() = default;
    // Exactly one reminder at `at`, replacing any scheduled before.
    virtual void schedule(Date at) = 0;
    // Withdraws the pending reminder, if any.
    virtual void cancel() = 0;
};

namespace ReminderPlanner {

// The moment of the next reminder: `days` calendar days after the last check-up
// (or after now when there was none), kept in the future by at least a minute.
// Absent when the reminder is off.
std::optional<Date> fireDate(ReminderInterval interval, std::optional<Date> lastCheckup, Date now,
                             const platform::Calendar& calendar);

// What the next reminder counts its days from: the last check-up, else the
// moment the reminder was chosen; a reminder posted since then counts instead,
// so a posted reminder is not posted again before another interval has passed.
// Absent when none of them is known (the planner then counts from now).
std::optional<Date> since(std::optional<Date> lastCheckup, std::optional<Date> chosen,
                          std::optional<Date> lastPosted);

// Schedules the next reminder in the user's calendar, or cancels it when the
// reminder is off. Returns once the scheduler has done its part.
void apply(ReminderInterval interval, std::optional<Date> lastCheckup, ReminderScheduler& scheduler, Date now);

} // namespace ReminderPlanner

} // namespace orvo

#pragma once
// What the application state sets in motion in parts of the application that
// live beside it: the menu-bar model, and the notification permission with the
// check-up reminder. The application state calls them through these small
// interfaces; the menu-bar model and the reminder scheduler implement them, and
// tests pass recorders.

#include "OrvoCore/Scan/ReminderInterval.hpp"
#include "Platform/Date.hpp"

#include <functional>
#include <optional>

namespace orvo {

// The menu-bar model's operations that the menu-bar settings start and stop.
// Called on the main thread; any background work they start is theirs.
class MenuBarControl {
public:
    virtual ~MenuBarControl() = default;
    // One sampling pass of the system figures (unless one runs), then the alerts.
    virtual void refresh() = 0;
    // Replaces the sampling timer.
    virtual void restartTimer() = 0;
    // Starts watching the user's Trash for trashed apps, once.
    virtual void watchTrash() = 0;
    // Stops the security folder watchers and starts them again when the security
    // watch setting is on.
    virtual void applyWatches() = 0;
    // Stops the sampling timer, the Trash watcher and every security watcher.
    virtual void stop() = 0;
};

// The user's notification permission and the one pending check-up reminder.
class ReminderService {
public:
    using Done = std::function<void()>;

    virtual ~ReminderService() = default;
    // Asks whether the application may post notifications (the user may be
    // asked); `answer` runs later, on the main thread.
    virtual void requestPermission(std::function<void(bool granted)> answer) = 0;
    // Schedules the check-up reminder from the interval and the last check-up, or
    // cancels it when the interval is off; `done` runs later, on the main thread.
    virtual void apply(ReminderInterval interval, std::optional<Date> lastCheckup, Done done) = 0;
    // Whether a reminder comes only while the application runs (no service
    // manager of the user's keeps it otherwise).
    virtual bool onlyWhileRunning() const { return false; }
    // Whether a reminder is pending where it outlives the application (the
    // service manager holds one), whether or not its moment has passed.
    virtual bool holdsReminder() const { return false; }
    // `record` is told, on the main thread, the moment the application's own
    // timer posts a reminder, so that the next run counts from it.
    virtual void whenPosted(std::function<void(Date posted)> record) { (void)record; }
    // The clock reminders are planned by.
    virtual Date now() const { return Date::now(); }
};

} // namespace orvo

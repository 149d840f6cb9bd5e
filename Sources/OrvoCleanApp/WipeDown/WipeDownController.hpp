#pragma once
// The wipe-down mode: every screen under a black window that swallows input
// while the user wipes the keyboard and the displays. The controller turns it
// on with a time limit, times the Escape hold on a tick, watches for sleep,
// screen changes and the focus leaving its windows, and turns it off by undoing
// everything it set up, whatever the reason.
//
// A user must never be locked out of the machine: the windows hold the X
// server's keyboard and pointer grabs, so a watchdog thread takes them away
// (and the windows off the screen) if the event loop stops turning for longer
// than the time limit plus a grace, when no tick can end the mode any more.
// A thread stops with a stopped process, so a watchdog process of its own
// (WipeDownWatchdog) waits a little longer and kills the application if not
// even the thread has answered by then.

#include "OrvoCleanApp/WipeDown/WipeDownWatchdog.hpp"
#include "OrvoCore/System/WipeDown.hpp"
#include "Platform/EnumNames.hpp"
#include "Platform/Observable.hpp"

#include <QDBusConnection>
#include <QPointer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QObject;
class QScreen;

namespace orvo {

class WipeDownWindow;

// The fields the controller publishes (WipeDownController::Field).
enum class WipeDownField { active, holdProgress, remaining };
template <>
struct EnumNames<WipeDownField> {
    static constexpr std::array<std::string_view, 3> names{"active", "holdProgress", "remaining"};
};

class WipeDownController final : public Observable<WipeDownField> {
public:
    using Field = WipeDownField;

    struct Hooks {
        std::function<Date()> now = [] { return Date::now(); };
        // Speaks to assistive technology (the main window's announcer).
        std::function<void(const std::string&)> announce;
        // Where logind's sleep signal comes from; a disconnected bus watches nothing.
        QDBusConnection systemBus = QDBusConnection::systemBus();
        // How long each overlay shows its hint lines after it appears.
        int hintMilliseconds = 3000;
        // How long after the time limit the watchdog steps in.
        double watchdogGraceSeconds = 10;
        // What the watchdog does, from its own thread, when the event loop is
        // stuck: by default it releases the X grabs and unmaps the windows
        // through the display connection, which may be used from any thread.
        std::function<void(const std::vector<unsigned long>& windowIds)> rescue;
        // How much longer than the thread the watchdog process waits before
        // it kills the application, and how that process is made.
        double watcherGraceSeconds = 5;
        std::function<std::unique_ptr<WipeDownWatchdog>(double seconds)> startWatcher;
        // The display server's word on whether the key with this native code is
        // down now; absent where it cannot be asked. By default the X server's.
        std::function<std::optional<bool>(uint32_t keyCode)> keyIsDown;
        // Asks the display server for the keyboard grab on this window again:
        // true when the mode (still) holds it, false when the server refuses
        // (another client holds it, the window is off the screen); absent where
        // there is no such server. By default the X server's.
        std::function<std::optional<bool>(unsigned long windowId)> regrabKeyboard;
        // How long a release of Escape waits for the press that follows it when
        // the key repeats, before it counts as the key let go.
        std::chrono::milliseconds releaseSettle{80};
        // Called once the mode has ended and its windows are gone, whatever
        // ended it: the application gives the focus back to its main window.
        std::function<void()> ended;
    };

    explicit WipeDownController(Hooks hooks);
    ~WipeDownController();

    bool active() const { return active_; }
    double holdProgress() const { return holdProgress_; }
    double remaining() const { return remaining_; }

    // Ignored while on.
    void start(int minutes);
    // Escape pressed and released on one of the mode's windows, with the
    // event's time in milliseconds (the display server's clock) and, for a
    // release, the key's native code. A held key repeats as a release and a
    // press of the same time, which the platform does not always mark: a
    // release counts only once no press followed it within a few milliseconds
    // and, where the server can be asked, the key is up.
    void escDown(unsigned long eventTime = 0);
    void escUp(unsigned long eventTime = 0, uint32_t keyCode = 0);
    // Ignored while off.
    void end(std::string_view reason);

    // Whether the desktop lets the windows keep the keyboard to themselves (and
    // so the desktop's own shortcuts out): known from the last start, assumed
    // under X11 before one.
    bool canHoldKeyboard() const;
    // Whether the mode holds the keyboard and pointer grabs right now.
    bool holdsKeyboard() const { return keyboardHeld_; }
    bool holdsPointer() const { return pointerHeld_; }
    const std::vector<QPointer<WipeDownWindow>>& windows() const { return windows_; }
    const Hooks& hooks() const { return hooks_; }

    static constexpr double holdSeconds = 2.0;
    static constexpr int tickMilliseconds = 50;
    // A press this close after a release is the key's repeat.
    static constexpr unsigned long repeatGapMilliseconds = 8;

private:
    void update();
    void grabInput();
    void releaseInput();
    void focusMoved();
    void letGo();
    // The server's answer whether the mode still holds the keyboard grab;
    // absent where it can't be asked or the mode never held it.
    std::optional<bool> grabStillHeld();
    void watchScreens();
    void startWatchdog(double seconds);
    void stopWatchdog();

    Hooks hooks_;
    bool active_ = false;
    double holdProgress_ = 0;
    double remaining_ = 0;
    std::vector<QPointer<WipeDownWindow>> windows_;
    std::vector<QPointer<WipeDownWindow>> retired_; // ended, waiting for their deletion
    HoldToExit hold_{holdSeconds};
    // A release of Escape not yet known to be the key let go.
    struct PendingRelease {
        unsigned long eventTime = 0;
        std::chrono::steady_clock::time_point seen;
        uint32_t keyCode = 0;
    };
    std::optional<PendingRelease> release_;
    std::optional<WipeDownLimit> limit_;
    // Owns the Qt side: while the mode is on, the timer and every connection
    // hang on it, and ending deletes them all at once.
    std::unique_ptr<QObject> context_;
    QObject* tick_ = nullptr;
    bool keyboardHeld_ = false;
    bool pointerHeld_ = false;
    bool grabsSettled_ = false;
    std::optional<bool> keyboardHeldLastTime_;

    struct Watchdog;
    std::unique_ptr<Watchdog> watchdog_;
    std::unique_ptr<WipeDownWatchdog> watcher_;
};

} // namespace orvo

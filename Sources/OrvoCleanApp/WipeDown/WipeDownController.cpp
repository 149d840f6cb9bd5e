#include "OrvoCleanApp/WipeDown/WipeDownController.hpp"

#include "OrvoCleanApp/WipeDown/WipeDownRescue.hpp"
#include "OrvoCleanApp/WipeDown/WipeDownServer.hpp"
#include "OrvoCleanApp/WipeDown/WipeDownSleepWatch.hpp"
#include "OrvoCleanApp/WipeDown/WipeDownWindow.hpp"
#include "OrvoCore/Text/DesktopWording.hpp"
#include "OrvoCore/Text/Fixed/WipeDown.hpp"
#include "OrvoCore/Text/S.hpp"
#include "Platform/Diagnostics.hpp"

#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace orvo {
namespace {

constexpr std::string_view logCategory = "wipe-down";
const QString login1 = QStringLiteral("org.freedesktop.login1");
const QString login1Path = QStringLiteral("/org/freedesktop/login1");
const QString login1Manager = QStringLiteral("org.freedesktop.login1.Manager");
const QString prepareForSleep = QStringLiteral("PrepareForSleep");

// While the desktop moves the focus between windows it may pass it through
// none for a moment; a focus that stays nowhere this long has left the mode.
constexpr int focusSettleMilliseconds = 250;

} // namespace

struct WipeDownController::Watchdog {
    std::thread thread;
    std::mutex mutex;
    std::condition_variable wake;
    bool stop = false;
};

WipeDownController::WipeDownController(Hooks hooks) : hooks_(std::move(hooks)), context_(std::make_unique<QObject>()) {
    if (!hooks_.rescue) hooks_.rescue = liveWipeDownRescue();
    if (!hooks_.startWatcher) hooks_.startWatcher = &WipeDownWatchdog::start;
    if (!hooks_.keyIsDown) hooks_.keyIsDown = liveKeyIsDown();
    if (!hooks_.regrabKeyboard) hooks_.regrabKeyboard = liveKeyboardRegrab();
}

WipeDownController::~WipeDownController() {
    stopWatchdog();
    if (active_) releaseInput();
    // Windows of an ended mode go later; they observe this controller, so
    // whatever has not gone yet goes now.
    for (auto& window : windows_) delete window.data();
    for (auto& window : retired_) delete window.data();
}

bool WipeDownController::canHoldKeyboard() const {
    if (keyboardHeldLastTime_) return *keyboardHeldLastTime_;
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

void WipeDownController::start(int minutes) {
    if (active_) return;
    assignIfChanged(active_, true, Field::active);
    hold_ = HoldToExit(holdSeconds);
    release_.reset();
    limit_ = WipeDownLimit(hooks_.now(), minutes);
    assignIfChanged(holdProgress_, 0.0, Field::holdProgress);

    bool x11 = QGuiApplication::platformName() == QLatin1String("xcb");
    for (QScreen* screen : QGuiApplication::screens()) {
        auto* window = new WipeDownWindow(*this, screen, hooks_.hintMilliseconds);
        if (x11)
            window->show();
        else
            window->showFullScreen();
        window->raise();
        window->activateWindow();
        windows_.emplace_back(window);
    }
    if (!windows_.empty()) {
        windows_.front()->activateWindow();
        windows_.front()->setFocus(Qt::OtherFocusReason);
    }
    grabInput();

    // Everything the mode watches hangs on this object: ending deletes it, and
    // with it the timer and every connection.
    tick_ = new QObject(context_.get());
    auto* timer = new QTimer(tick_);
    timer->setTimerType(Qt::PreciseTimer);
    timer->setInterval(tickMilliseconds);
    // Each firing only queues the tick, as the notifications below do; what is
    // queued goes with the context when the mode ends.
    QObject::connect(timer, &QTimer::timeout, tick_, [this] {
        QMetaObject::invokeMethod(tick_, [this] { update(); }, Qt::QueuedConnection);
    });
    timer->start();

    // Only logind's own signal counts: the bus checks the sender's name.
    auto* sleep = new WipeDownSleepWatch(tick_);
    QObject::connect(sleep, &WipeDownSleepWatch::preparing, tick_, [this] { end(S::wipeDownEndedSleep); },
                     Qt::QueuedConnection);
    if (hooks_.systemBus.isConnected())
        sleep->watch(hooks_.systemBus, login1, login1Path, login1Manager, prepareForSleep);
    watchScreens();
    QObject::connect(qGuiApp, &QGuiApplication::focusWindowChanged, tick_, [this] { focusMoved(); },
                     Qt::QueuedConnection);

    diagnostics::info(logCategory, "wipe-down started");
    if (hooks_.announce) hooks_.announce(S::shown(S::wipeDownAnnounce));
    startWatchdog(minutes * 60.0 + hooks_.watchdogGraceSeconds);
}

void WipeDownController::watchScreens() {
    auto changed = [this] { end(S::wipeDownEndedScreens); };
    QObject::connect(qGuiApp, &QGuiApplication::screenAdded, tick_, changed, Qt::QueuedConnection);
    QObject::connect(qGuiApp, &QGuiApplication::screenRemoved, tick_, changed, Qt::QueuedConnection);
    for (QScreen* screen : QGuiApplication::screens())
        QObject::connect(screen, &QScreen::geometryChanged, tick_, changed, Qt::QueuedConnection);
}

void WipeDownController::grabInput() {
    if (windows_.empty() || !windows_.front()) return;
    WipeDownWindow* first = windows_.front();
    QWindow* handle = first->windowHandle();
    if (!handle) return;
    // The display server's grabs keep the desktop's shortcuts and every other
    // window out; they succeed only once the window is on the screen, so the
    // tick tries again until they do.
    if (!keyboardHeld_) {
        keyboardHeld_ = handle->setKeyboardGrabEnabled(true);
        if (keyboardHeld_) first->grabKeyboard();
    }
    if (!pointerHeld_) {
        pointerHeld_ = handle->setMouseGrabEnabled(true);
        if (pointerHeld_) first->grabMouse();
    }
    // Once the window is on the screen the answer is final: a platform that
    // refuses then (a compositor without the shortcuts protocol) refuses for good.
    grabsSettled_ = (keyboardHeld_ && pointerHeld_) || handle->isExposed();
}

void WipeDownController::releaseInput() {
    WipeDownWindow* first = windows_.empty() ? nullptr : windows_.front().data();
    if (first && keyboardHeld_) first->releaseKeyboard();
    if (first && pointerHeld_) first->releaseMouse();
    if (first && first->windowHandle()) {
        first->windowHandle()->setKeyboardGrabEnabled(false);
        first->windowHandle()->setMouseGrabEnabled(false);
    }
    keyboardHeld_ = false;
    pointerHeld_ = false;
    grabsSettled_ = false;
}

void WipeDownController::update() {
    if (!active_) return;
    Date now = hooks_.now();
    if (!grabsSettled_) grabInput();
    if (release_ && std::chrono::steady_clock::now() - release_->seen >= hooks_.releaseSettle) {
        // No press followed the release. Where the server can say so, a key
        // still down was repeating and its press is late; otherwise it was let go.
        std::optional<bool> down;
        if (hooks_.keyIsDown && release_->keyCode) down = hooks_.keyIsDown(release_->keyCode);
        if (down.value_or(false))
            release_.reset();
        else
            letGo();
    }
    // While a release waits for its answer the ring stands still.
    if (!release_) assignIfChanged(holdProgress_, hold_.progress(now), Field::holdProgress);
    assignIfChanged(remaining_, limit_ ? limit_->remaining(now) : 0.0, Field::remaining);
    if (!release_ && hold_.shouldExit(now)) {
        end(S::wipeDownEndedEsc);
        return;
    }
    if (limit_ && limit_->expired(now)) {
        end(S::wipeDownEndedLimit);
        return;
    }
    // A window taken off the screen (by another client, a window manager) loses
    // the grab it held, with or without a focus change Qt would report.
    WipeDownWindow* first = windows_.empty() ? nullptr : windows_.front().data();
    if (keyboardHeld_ && first && first->windowHandle() && !first->windowHandle()->isExposed()) {
        if (auto held = grabStillHeld(); held && !*held) end(S::wipeDownEndedFocus);
    }
}

void WipeDownController::escDown(unsigned long eventTime) {
    if (release_) {
        // A repeating key's release and press carry the same time.
        if (eventTime >= release_->eventTime && eventTime - release_->eventTime <= repeatGapMilliseconds) {
            release_.reset();
            return;
        }
        letGo();
    }
    hold_.keyDown(hooks_.now());
}

void WipeDownController::escUp(unsigned long eventTime, uint32_t keyCode) {
    if (!hold_.heldSince) return;
    release_ = PendingRelease{eventTime, std::chrono::steady_clock::now(), keyCode};
}

void WipeDownController::letGo() {
    release_.reset();
    hold_.keyUp();
    assignIfChanged(holdProgress_, 0.0, Field::holdProgress);
}

void WipeDownController::focusMoved() {
    if (!active_) return;
    auto ours = [this](QWindow* focus) {
        for (const auto& window : windows_)
            if (window && window->windowHandle() == focus) return true;
        return false;
    };
    QWindow* focus = QGuiApplication::focusWindow();
    if (ours(focus)) return;
    // Under a grab no other window gets a key or a click, whatever has the
    // focus: the mode has lost the keyboard only when the server says the grab
    // is gone. While it holds, the focus comes back to the mode's window.
    if (auto held = grabStillHeld()) {
        if (!*held) {
            end(S::wipeDownEndedFocus);
            return;
        }
        windows_.front()->activateWindow();
        return;
    }
    if (focus) {
        end(S::wipeDownEndedFocus);
        return;
    }
    QTimer::singleShot(focusSettleMilliseconds, tick_, [this, ours] {
        if (active_ && !ours(QGuiApplication::focusWindow())) end(S::wipeDownEndedFocus);
    });
}

std::optional<bool> WipeDownController::grabStillHeld() {
    WipeDownWindow* first = windows_.empty() ? nullptr : windows_.front().data();
    if (!keyboardHeld_ || !first || !hooks_.regrabKeyboard) return std::nullopt;
    auto held = hooks_.regrabKeyboard(static_cast<unsigned long>(first->winId()));
    if (held && !*held) diagnostics::info(logCategory, "the display server took the keyboard grab away");
    return held;
}

void WipeDownController::end(std::string_view reason) {
    if (!active_) return;
    assignIfChanged(active_, false, Field::active);
    stopWatchdog();
    // The timer, the watches and whatever they queued go together.
    delete tick_;
    tick_ = nullptr;
    keyboardHeldLastTime_ = keyboardHeld_ || keyboardHeldLastTime_.value_or(false);
    releaseInput();
    std::erase_if(retired_, [](const QPointer<WipeDownWindow>& window) { return !window; });
    for (auto& window : windows_) {
        if (!window) continue;
        window->hide();
        window->deleteLater();
        retired_.push_back(window);
    }
    windows_.clear();
    diagnostics::info(logCategory, "wipe-down ended: " + std::string(reason));
    if (hooks_.ended) hooks_.ended();
}

void WipeDownController::startWatchdog(double seconds) {
    std::vector<unsigned long> ids;
    for (const auto& window : windows_)
        if (window) ids.push_back(static_cast<unsigned long>(window->winId()));
    watcher_ = hooks_.startWatcher(seconds + hooks_.watcherGraceSeconds);
    watchdog_ = std::make_unique<Watchdog>();
    watchdog_->thread = std::thread([watchdog = watchdog_.get(), watcher = watcher_.get(), rescue = hooks_.rescue,
                                     ids = std::move(ids), seconds] {
        std::unique_lock lock(watchdog->mutex);
        auto limit = std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
        if (watchdog->wake.wait_for(lock, limit, [watchdog] { return watchdog->stop; })) return;
        // The event loop has not ended the mode well past its time limit: it is
        // stuck, and the user must get the machine back without it.
        diagnostics::warning(logCategory, "the event loop is stuck; the wipe-down windows and grabs are taken away");
        rescue(ids);
        // The process is not stopped after all: the watcher need not kill it.
        if (watcher) watcher->answered();
    });
}

void WipeDownController::stopWatchdog() {
    if (watchdog_) {
        {
            std::lock_guard lock(watchdog_->mutex);
            watchdog_->stop = true;
        }
        watchdog_->wake.notify_all();
        watchdog_->thread.join();
        watchdog_.reset();
    }
    // After the thread, which may still be answering it.
    watcher_.reset();
}

} // namespace orvo

// The wipe-down mode on the offscreen platform, over a clock of the test's own:
// its start and its five ends, the Escape hold, what the windows swallow, the
// overlay's pictures, the watchdog, and the page. What the display server sees
// (grabs, a second client's events, a real screen change) is tested under Xvfb
// by WipeDownDisplayTests.

#include "OrvoCleanApp/WipeDown/WipeDownController.hpp"
#include "OrvoCleanApp/State/SettingsTable.hpp"
#include "OrvoCleanApp/WipeDown/WipeDownView.hpp"
#include "OrvoCleanApp/WipeDown/WipeDownWatchdog.hpp"
#include "OrvoCleanApp/WipeDown/WipeDownWindow.hpp"
#include "OrvoCore/Text/DesktopWording.hpp"
#include "OrvoCore/Text/Fixed/WipeDown.hpp"
#include "OrvoCore/Text/S.hpp"
#include "OrvoCleanAppTests/Support/PrivateBus.hpp"
#include "OrvoCleanAppTests/Support/RecordedDiagnostics.hpp"
#include "OrvoCleanAppTests/Support/WidgetFixture.hpp"

#include <QAbstractItemView>
#include <QComboBox>
#include <QDBusMessage>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QTest>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

using namespace orvo;
using namespace orvo::test;

namespace {

// Builds a WipeDownController for each test from hooks that hand it the fixture's own Date,
// collect its announcements and the window ids given to its rescue hook, and name a bus connection
// that nothing has connected unless a test swaps in its own. Tests drive the mode by sending
// Escape events to its first window and moving the clock. They read the outcome from the
// controller's accessors and from the diagnostics lines that begin with "wipe-down: ". advance and
// letReleaseSettle return only after a tick has read the clock at or after a noted moment.
// WipeDownPageTest puts a WipeDownView over the same controller.
QString shownText(std::string_view text) { return QString::fromStdString(S::shown(text)); }

class WipeDownTest : public WidgetFixture {
protected:
    // Holds the lines the mode logs; logLines and ends filter them.
    RecordedDiagnostics diagnostics;
    // The only time the mode sees, through hooks().now; it starts at the real time and moves only
    // when a test adds to it.
    Date clock = Date::now();
    std::vector<std::string> announced;
    // rescues is filled by the rescue hook while the main thread is blocked in sleep_for, so that
    // hook runs on another thread; every read and write goes through this mutex.
    std::mutex rescueMutex;
    std::vector<std::vector<unsigned long>> rescues;
    // Held by pointer so that a test can replace it with one built from altered hooks; each
    // replacement drops the previous controller.
    std::unique_ptr<WipeDownController> controller;
    // When the mode last read the clock: its ticks read it first.
    std::chrono::steady_clock::time_point clockReadAt;

    // Builds a fresh set on each call, so a test can copy it and change one field (hint time,
    // grace, keyIsDown, startWatcher) before building its own controller. Fields not named here
    // keep their defaults, as releaseSettle does for letReleaseSettle.
    WipeDownController::Hooks hooks() {
        return WipeDownController::Hooks{
            .now =
                [this] {
                    // Stamped before the clock is returned, so tickAfter knows a tick has read the
                    // clock after a given moment.
                    clockReadAt = std::chrono::steady_clock::now();
                    return clock;
                },
            .announce = [this](const std::string& text) { announced.push_back(text); },
            .systemBus = QDBusConnection(QStringLiteral("orvo-no-bus")),
            .hintMilliseconds = 3000,
            .watchdogGraceSeconds = 10,
            .rescue =
                [this](const std::vector<unsigned long>& ids) {
                    // Called from the watchdog's thread while the main thread may be sleeping,
                    // hence the lock.
                    std::lock_guard lock(rescueMutex);
                    rescues.push_back(ids);
                },
        };
    }
    void SetUp() override { controller = std::make_unique<WipeDownController>(hooks()); }
    // The controller goes first, and settle then lets its released windows be deleted before the
    // next test starts.
    void TearDown() override {
        controller.reset();
        settle();
    }

    // Moves the clock, then lets the tick that follows run.
    void advance(double seconds) {
        // Only the mode's clock jumps: advance(60) takes one minute off the limit at once, with no
        // real wait.
        clock = clock.addingSeconds(seconds);
        // Noted after the clock moved, so any tick that read the clock at or after this moment has
        // seen the new time.
        const auto moved = std::chrono::steady_clock::now();
        // Three tick periods are normally enough; tickAfter covers a timer that runs late.
        QTest::qWait(WipeDownController::tickMilliseconds * 3);
        tickAfter(moved);
    }
    // A loaded machine runs a timer late: waits, within a bound, until a tick
    // has read the clock at `moment` or later, or the mode has ended.
    void tickAfter(std::chrono::steady_clock::time_point moment) {
        (void)QTest::qWaitFor([&] { return clockReadAt >= moment || !controller || !controller->active(); }, 10000);
    }
    std::vector<std::string> logLines() { return diagnostics.startingWith("wipe-down: "); }
    // 28 is the length of "wipe-down: wipe-down ended: ", so each entry is only the reason, such
    // as "time limit".
    std::vector<std::string> ends() {
        std::vector<std::string> found;
        for (const auto& line : logLines())
            if (line.starts_with("wipe-down: wipe-down ended: ")) found.push_back(line.substr(28));
        return found;
    }
    // Gives nullptr past the end, so a lookup after the mode has ended yields null instead of
    // indexing an empty vector.
    WipeDownWindow* window(size_t index = 0) {
        return index < controller->windows().size() ? controller->windows()[index].data() : nullptr;
    }
    // After an end, nothing the mode set up is left.
    void expectUndone() {
        EXPECT_FALSE(controller->active());
        EXPECT_TRUE(controller->windows().empty());
        EXPECT_FALSE(controller->holdsKeyboard());
        EXPECT_FALSE(controller->holdsPointer());
        // Released windows are only gone from topLevelWidgets once pending deletions have run.
        settle();
        for (QWidget* top : QApplication::topLevelWidgets())
            EXPECT_FALSE(top->objectName() == QStringLiteral("wipeDownWindow")) << "the windows are released";
    }
    // The event goes straight to the first window, bypassing the platform. The timestamp and
    // native key code let the controller pair a release with the press that follows it.
    void escape(QEvent::Type type, Qt::KeyboardModifiers modifiers = Qt::NoModifier, bool repeat = false,
                unsigned long time = 0, quint32 keyCode = 0) {
        QKeyEvent key(type, Qt::Key_Escape, modifiers, keyCode, 0, 0, QString(), repeat);
        key.setTimestamp(time);
        QApplication::sendEvent(window(), &key);
    }
    // A release counts once no press followed it for the settle time.
    void letReleaseSettle() {
        // Taken before the wait: a tick that reads the clock after this has seen the whole settle
        // time pass.
        const auto settled = std::chrono::steady_clock::now() + hooks().releaseSettle;
        QTest::qWait(static_cast<int>(hooks().releaseSettle.count()) + WipeDownController::tickMilliseconds * 3);
        tickAfter(settled);
    }
};

} // namespace

// The second start is ignored entirely, its ten-minute limit included, so the one-minute limit of
// the first call ends the mode after advance(60).
TEST_F(WipeDownTest, AStartCoversEveryScreenOnceAndASecondStartChangesNothing) {
    controller->start(1);
    ASSERT_TRUE(controller->active());
    // One window per screen, each laid over that screen's geometry.
    ASSERT_EQ(controller->windows().size(), QGuiApplication::screens().size());
    for (size_t i = 0; i < controller->windows().size(); ++i) {
        EXPECT_TRUE(window(i)->isVisible());
        EXPECT_EQ(window(i)->geometry(), QGuiApplication::screens()[static_cast<int>(i)]->geometry());
        EXPECT_TRUE(window(i)->windowFlags() & Qt::WindowStaysOnTopHint);
        EXPECT_TRUE(window(i)->windowFlags() & Qt::FramelessWindowHint);
    }
    EXPECT_EQ(announced, std::vector<std::string>{S::shown(S::wipeDownAnnounce)});
    EXPECT_EQ(logLines(), std::vector<std::string>{"wipe-down: wipe-down started"});

    auto* first = window();
    controller->start(10);
    EXPECT_EQ(window(), first) << "no second set of windows";
    EXPECT_EQ(announced.size(), 1u);
    EXPECT_EQ(logLines().size(), 1u);
    advance(60); // the first call's limit holds
    EXPECT_EQ(ends(), std::vector<std::string>{"time limit"});
    expectUndone();

    // The mode is already off here, so this end adds no line to the log.
    controller->end(S::wipeDownEndedSleep);
    EXPECT_EQ(ends().size(), 1u) << "an end while off logs nothing";
}

// Progress is the held time over two seconds: one second gives 0.5, and 1.5 seconds gives 0.75.
TEST_F(WipeDownTest, EscapeHeldTwoSecondsEndsItAndReleasingStartsAgainFromNothing) {
    controller->start(3);
    escape(QEvent::KeyPress);
    advance(1);
    EXPECT_DOUBLE_EQ(controller->holdProgress(), 0.5);
    EXPECT_TRUE(window()->overlay()->ringShown());

    // The repeat flag is set on both events, so neither the press nor the release touches the hold
    // under way.
    escape(QEvent::KeyPress, Qt::NoModifier, true); // the key's repeat
    escape(QEvent::KeyRelease, Qt::NoModifier, true);
    advance(0.5);
    EXPECT_DOUBLE_EQ(controller->holdProgress(), 0.75) << "a repeat does not restart the hold";

    // A real release only counts after the settle time, and then the progress drops to 0 and the
    // ring hides.
    escape(QEvent::KeyRelease);
    letReleaseSettle();
    EXPECT_EQ(controller->holdProgress(), 0);
    EXPECT_FALSE(window()->overlay()->ringShown());
    advance(1);
    EXPECT_TRUE(controller->active());

    // With Shift held it is Escape all the same.
    escape(QEvent::KeyPress, Qt::ShiftModifier);
    // One second after the Shift+Escape press gives 0.5, not more, so the earlier hold left
    // nothing behind; one more second reaches 1.0 and ends the mode.
    advance(1);
    EXPECT_DOUBLE_EQ(controller->holdProgress(), 0.5) << "the next press starts from nothing";
    advance(1);
    EXPECT_EQ(ends(), std::vector<std::string>{"Esc held"});
    expectUndone();
}

// In the first case the limit is 60 s: 30 + 29.9 = 59.9 leaves it running, and 0.1 more reaches
// 60. A zero limit ends at the first tick. In the third case, Escape is pressed 58 s in, so the
// two-second hold and the limit both fall due at 60, and the hold is the reason logged.
TEST_F(WipeDownTest, TheLimitEndsItAtTheFirstTickPastItAndAHoldDueTogetherWins) {
    struct Case {
        int minutes;
        double escapeAfter; // < 0: no Escape
        std::vector<double> steps;
        std::string reason;
    };
    for (const Case& c : std::vector<Case>{
             {1, -1, {30, 29.9, 0.1}, "time limit"},
             {0, -1, {0}, "time limit"},
             {1, 58, {60}, "Esc held"},
         }) {
        SCOPED_TRACE(c.minutes);
        // Made fresh for each case, so the check below sees only this case's end.
        RecordedDiagnostics lines;
        controller->start(c.minutes);
        if (c.escapeAfter >= 0) {
            // The clock is moved forward only while the press is sent, so the press carries a time
            // 58 s in, and then it is put back to the start.
            clock = clock.addingSeconds(c.escapeAfter);
            escape(QEvent::KeyPress);
            clock = clock.addingSeconds(-c.escapeAfter);
        }
        for (size_t i = 0; i < c.steps.size(); ++i) {
            advance(c.steps[i]);
            // Every step but the last must leave the mode running with time still left.
            if (i + 1 < c.steps.size()) {
                EXPECT_TRUE(controller->active());
                EXPECT_GT(controller->remaining(), 0);
            }
        }
        EXPECT_FALSE(controller->active());
        EXPECT_EQ(lines.startingWith("wipe-down: wipe-down ended: "),
                  std::vector<std::string>{"wipe-down: wipe-down ended: " + c.reason});
        expectUndone();
        controller->escUp();
    }
}

// Ctrl+Q is an application-wide shortcut on another window, so it would fire from any window if
// the key reached the shortcut map.
TEST_F(WipeDownTest, EveryOtherInputIsSwallowedAndNoShortcutFires) {
    QWidget other;
    int shortcuts = 0;
    auto* quit = new QShortcut(QKeySequence(QStringLiteral("Ctrl+Q")), &other);
    quit->setContext(Qt::ApplicationShortcut);
    QObject::connect(quit, &QShortcut::activated, [&] { ++shortcuts; });
    other.show();
    controller->start(3);
    QApplication::setActiveWindow(window());
    window()->setFocus();
    QTest::keyClick(window(), Qt::Key_Q, Qt::ControlModifier);
    QTest::keyClick(window(), Qt::Key_W, Qt::ControlModifier);
    QTest::keyClick(window(), Qt::Key_A);
    QTest::keyClick(window(), Qt::Key_Shift);
    QTest::mouseClick(window(), Qt::LeftButton);
    QTest::mouseClick(window(), Qt::RightButton);
    QTest::mouseDClick(window(), Qt::MiddleButton);
    // A wheel turn of one notch (120) upward, sent like the keys and clicks straight to the mode's
    // window.
    QWheelEvent wheel(QPointF(10, 10), window()->mapToGlobal(QPointF(10, 10)), {}, QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(window(), &wheel);
    advance(0.2);
    EXPECT_EQ(shortcuts, 0);
    EXPECT_TRUE(controller->active()) << "nothing but Escape and the watches ends it";
    EXPECT_EQ(controller->holdProgress(), 0);
    // A QCloseEvent starts out accepted, so an unaccepted one after sending shows that the window
    // refused to close.
    QCloseEvent close;
    QApplication::sendEvent(window(), &close);
    EXPECT_FALSE(close.isAccepted());
    EXPECT_TRUE(window()->isVisible()) << "only the controller takes a window away";
}

TEST_F(WipeDownTest, TheHintShowsFirstThenOnlyWhileEscapeIsHeld) {
    // A hint time of 150 ms means it is over by the time the release below has settled.
    auto quick = hooks();
    quick.hintMilliseconds = 150;
    controller = std::make_unique<WipeDownController>(quick);
    controller->start(3);
    auto* overlay = window()->overlay();
    EXPECT_TRUE(overlay->hintShown());
    EXPECT_FALSE(overlay->ringShown());
    EXPECT_TRUE(overlay->findChild<QLabel*>("wipeDownHint")->isVisible());
    EXPECT_EQ(overlay->findChild<QLabel*>("wipeDownHint")->text(), shownText(S::wipeDownHint));
    EXPECT_EQ(overlay->accessibleName(), shownText(S::wipeDownAnnounce));
    // A fixed size for the saved picture, whatever size the offscreen screen has.
    window()->resize(1000, 640);
    saveScreen(*window(), "wipe-down-hint");

    // The 0.3 s of clock below shows the ring while the hint, still within its first moments,
    // stays up.
    escape(QEvent::KeyPress); // held inside the first moments: the hint stays, the ring comes
    advance(0.3);
    EXPECT_TRUE(overlay->ringShown());
    EXPECT_TRUE(overlay->findChild<QLabel*>("wipeDownHint")->isVisible());
    escape(QEvent::KeyRelease);
    letReleaseSettle();
    EXPECT_FALSE(overlay->hintShown()) << "plain black after the first moments";
    EXPECT_FALSE(overlay->findChild<QLabel*>("wipeDownHint")->isVisible());
    EXPECT_FALSE(overlay->findChild<QWidget*>("wipeDownRing")->isVisible());

    escape(QEvent::KeyPress);
    // Long after the hint time, holding Escape for 1.2 s brings back both the hint and the ring.
    advance(1.2);
    EXPECT_TRUE(overlay->hintShown());
    EXPECT_TRUE(overlay->findChild<QWidget*>("wipeDownRing")->isVisible());
    saveScreen(*window(), "wipe-down-ring");
    escape(QEvent::KeyRelease);
    letReleaseSettle();
    EXPECT_FALSE(overlay->hintShown());
}

// A held key repeats as a release and a press of the same time, which the
// platform does not always mark as a repeat.
TEST_F(WipeDownTest, AReleaseCountsOnlyWhenNoPressFollowsItAndTheKeyIsUp) {
    // The press is at 1000 ms and the release at 2000 ms, with one second of clock between them
    // (0.5). If the release does not count, one more second makes 1.0 and ends the mode. A later
    // press that counts as a new one gives 0.5, and no press gives 0.
    struct Case {
        const char* name;
        unsigned long pressAfterMs; // the next press's time after the release's; 0: none
        std::optional<bool> keyIsDown; // what the server says after the settle time
        double progressAfter;          // one more second on
    };
    for (const Case& c : std::vector<Case>{
             {"a repeat's release and press of one time", 1, std::nullopt, 1.0},
             {"a press a few milliseconds later", 5, std::nullopt, 1.0},
             {"let go, pressed again a moment later", 250, std::nullopt, 0.5},
             {"let go, no press", 0, std::nullopt, 0.0},
             {"no press, but the server has the key down", 0, true, 1.0},
             {"no press, and the server has the key up", 0, false, 0.0},
         }) {
        SCOPED_TRACE(c.name);
        RecordedDiagnostics lines;
        auto asked = hooks();
        // Answers only for the code the events below carry; nullopt stands for a server that gives
        // no answer, leaving the release's timing to decide.
        asked.keyIsDown = [&c](uint32_t code) -> std::optional<bool> {
            return code == 9 ? c.keyIsDown : std::nullopt;
        };
        controller = std::make_unique<WipeDownController>(asked);
        controller->start(3);
        escape(QEvent::KeyPress, Qt::NoModifier, false, 1000, 9);
        advance(1);
        escape(QEvent::KeyRelease, Qt::NoModifier, false, 2000, 9);
        if (c.pressAfterMs) escape(QEvent::KeyPress, Qt::NoModifier, false, 2000 + c.pressAfterMs, 9);
        letReleaseSettle();
        advance(1);
        EXPECT_DOUBLE_EQ(controller->holdProgress(), c.progressAfter);
        // The mode is still running exactly when the hold did not reach two seconds.
        EXPECT_EQ(controller->active(), c.progressAfter < 1.0);
        // Every case then logs one end: where Escape had already ended the mode, this call logs
        // nothing and "Esc held" stays the only line.
        controller->end(S::wipeDownEndedLimit);
        EXPECT_EQ(lines.startingWith("wipe-down: wipe-down ended: "),
                  std::vector<std::string>{std::string("wipe-down: wipe-down ended: ") +
                                           (c.progressAfter >= 1.0 ? "Esc held" : "time limit")});
    }
}

// The other window is shown before the mode starts, so it only counts once it takes the focus
// afterwards.
TEST_F(WipeDownTest, AnotherWindowTakingTheFocusEndsIt) {
    QLineEdit other;
    other.show();
    controller->start(3);
    QApplication::setActiveWindow(window());
    settle();
    advance(0.1);
    ASSERT_TRUE(controller->active()) << "the mode's own window taking the focus is no end";
    QApplication::setActiveWindow(&other);
    other.activateWindow();
    (void)QTest::qWaitFor([&] { return !controller->active(); }, 10000);
    EXPECT_EQ(ends(), std::vector<std::string>{"lost the key window"});
    expectUndone();
}

TEST_F(WipeDownTest, AScreenChangeEndsItWithoutRebuildingTheWindows) {
    controller->start(3);
    QScreen* screen = QGuiApplication::primaryScreen();
    // Emitting the signal by hand stands in for a screen change, which the offscreen platform does
    // not produce.
    Q_EMIT screen->geometryChanged(QRect(0, 0, 640, 480));
    (void)QTest::qWaitFor([&] { return !controller->active(); }, 10000);
    EXPECT_EQ(ends(), std::vector<std::string>{"screens changed"});
    expectUndone();
    // After the end, a second change must not reach the mode, whose screen watches were dropped
    // with it.
    Q_EMIT screen->geometryChanged(screen->geometry());
    QTest::qWait(50);
    EXPECT_EQ(ends().size(), 1u) << "the watches went with the mode";
}

// Runs on a private dbus-daemon, so the sleep signals come from connections made here, one of
// which owns the logind service name.
TEST_F(WipeDownTest, LogindsSleepEndsItAndNoOneElseCanSayIt) {
    PrivateBus bus;
    if (!bus.ready()) GTEST_SKIP() << "no dbus-daemon on this machine";
    auto watched = hooks();
    watched.systemBus = bus.connect(QStringLiteral("orvo-wipe-down"));
    controller = std::make_unique<WipeDownController>(watched);
    QDBusConnection stranger = bus.connect(QStringLiteral("orvo-stranger"));
    QDBusConnection logind = bus.connect(QStringLiteral("orvo-logind"));
    ASSERT_TRUE(logind.registerService(QStringLiteral("org.freedesktop.login1")));
    // Sends logind's PrepareForSleep signal, whose argument is true for going to sleep and false
    // for waking.
    auto sleep = [](QDBusConnection& from, bool starting) {
        auto signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                                 QStringLiteral("org.freedesktop.login1.Manager"),
                                                 QStringLiteral("PrepareForSleep"));
        signal << starting;
        from.send(signal);
    };
    controller->start(3);
    // A stranger's signal has the right path and interface but is not from the name's owner, and
    // so it changes nothing.
    sleep(stranger, true);
    sleep(logind, false); // waking up is not going to sleep
    QTest::qWait(300);
    EXPECT_TRUE(controller->active());
    sleep(logind, true);
    (void)QTest::qWaitFor([&] { return !controller->active(); }, 10000);
    EXPECT_EQ(ends(), std::vector<std::string>{"sleep"});
    expectUndone();
    sleep(logind, true);
    QTest::qWait(100);
    EXPECT_EQ(ends().size(), 1u) << "no longer watched once ended";
}

// With a 0.2 s grace, the watchdog must step in only if the loop stays stuck past the limit plus
// the grace.
TEST_F(WipeDownTest, TheWatchdogTakesTheWindowsAwayOnlyWhenTheEventLoopIsStuck) {
    auto quick = hooks();
    quick.watchdogGraceSeconds = 0.2;
    controller = std::make_unique<WipeDownController>(quick);

    // A loop that turns ends the mode itself; the watchdog stays out.
    controller->start(0);
    // Zero minutes: the first tick ends the mode, and the 400 ms sleep, twice the grace, must
    // bring no rescue.
    advance(0);
    EXPECT_FALSE(controller->active());
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    {
        std::lock_guard lock(rescueMutex);
        EXPECT_TRUE(rescues.empty());
    }

    // A loop that does not turn past the limit and the grace.
    controller->start(0);
    // Window ids in window order; the rescue must name exactly these.
    std::vector<unsigned long> ids;
    for (const auto& made : controller->windows()) ids.push_back(static_cast<unsigned long>(made->winId()));
    // The main thread stuck past the grace, however late a loaded machine runs the watchdog.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    // Polls for up to 500 × 20 ms = 10 s while the main thread stays blocked.
    for (int turn = 0; turn < 500; ++turn) {
        if (std::lock_guard lock(rescueMutex); !rescues.empty()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    {
        std::lock_guard lock(rescueMutex);
        ASSERT_EQ(rescues.size(), 1u);
        EXPECT_EQ(rescues.front(), ids);
    }
    // Letting the loop turn again ends the mode at its limit, the second "time limit" in the log.
    advance(0);
    EXPECT_EQ(ends(), (std::vector<std::string>{"time limit", "time limit"}));
    expectUndone();
}

namespace {

// Exited (not yet reaped) or gone.
bool processEnded(pid_t pid) {
    // Reads the process's stat line. A missing file gives empty text and counts as gone.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name is in parentheses and may itself contain ')', so the state letter is found
    // two characters past the last ')', and 'Z' marks an exited process that has not been reaped.
    auto close = text.rfind(')');
    return text.empty() || (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z');
}

} // namespace

TEST_F(WipeDownTest, TheWatchdogProcessWaitsLongerThanTheThreadAndGoesWithTheMode) {
    std::vector<double> deadlines;
    std::vector<pid_t> watchers;
    auto watched = hooks();
    watched.watcherGraceSeconds = 5;
    // Wraps the real start, noting each deadline asked for and the process id, with 0 where no
    // process was made.
    watched.startWatcher = [&](double seconds) {
        deadlines.push_back(seconds);
        auto made = WipeDownWatchdog::start(seconds);
        watchers.push_back(made ? made->pid() : 0);
        return made;
    };
    controller = std::make_unique<WipeDownController>(watched);

    controller->start(3);
    ASSERT_EQ(watchers.size(), 1u);
    ASSERT_GT(watchers[0], 0);
    // 3 × 60 = 180 s of limit, plus 10 s of thread grace and 5 s of its own, gives 195.
    EXPECT_DOUBLE_EQ(deadlines[0], 3 * 60 + 10 + 5) << "the limit, the thread's grace, then its own";
    EXPECT_FALSE(processEnded(watchers[0]));
    // Ending the mode must leave the watcher process exited by the time end returns.
    controller->end("test");
    EXPECT_TRUE(processEnded(watchers[0])) << "ended with the mode";

    // The thread that freed the display answers for a process that is not
    // stopped: the watcher goes by itself, the application lives on.
    auto quick = watched;
    quick.watchdogGraceSeconds = 0.2;
    quick.watcherGraceSeconds = 30;
    // Here the watcher's deadline would be 0 + 0.2 + 30 = 30.2 s, longer than the polling below,
    // so its going comes from the rescuing thread and not from its own deadline.
    controller = std::make_unique<WipeDownController>(quick);
    controller->start(0);
    ASSERT_EQ(watchers.size(), 2u);
    bool gone = false;
    // Polls for up to 600 × 50 ms = 30 s without letting the event loop turn.
    for (int turn = 0; turn < 600 && !gone; ++turn) { // the main thread stuck meanwhile
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        gone = processEnded(watchers[1]);
    }
    EXPECT_TRUE(gone);
    {
        std::lock_guard lock(rescueMutex);
        // The thread's rescue happened exactly once while the loop was stuck.
        EXPECT_EQ(rescues.size(), 1u);
    }
    advance(0);
    EXPECT_FALSE(controller->active());
}

namespace {

class WipeDownPageTest : public WipeDownTest {
protected:
    std::unique_ptr<WipeDownView> page;
    // The view is given the fixture's controller by reference, so a start from the page shows up
    // on controller.
    void makePage() {
        makeStateWith({});
        page = std::make_unique<WipeDownView>(context(), *controller);
        page->resize(760, 520);
        page->show();
        settle();
    }
    // The page goes before the controller it refers to.
    void TearDown() override {
        page.reset();
        WipeDownTest::TearDown();
    }
};

} // namespace

// With nothing saved, the picker shows 3 minutes out of the four limits listed.
TEST_F(WipeDownPageTest, WithNoChoiceMadeItOffersThreeMinutesAndEveryLimit) {
    makePage();
    auto* minutes = page->findChild<QComboBox*>("wipeDownMinutes");
    ASSERT_NE(minutes, nullptr);
    EXPECT_EQ(minutes->currentText(), QStringLiteral("3 minutes"));
    QStringList labels;
    for (int i = 0; i < minutes->count(); ++i) labels << minutes->itemText(i);
    EXPECT_EQ(labels, (QStringList{"1 minute", "3 minutes", "5 minutes", "10 minutes"}));
    EXPECT_EQ(page->findChild<QPushButton*>("wipeDownStart")->text(), shownText(S::wipeDownStart));
    EXPECT_EQ(page->findChild<QLabel*>("wipeDownSystemShortcuts")->text(), shownText(S::wipeDownSystemShortcuts));
    saveScreen(*page, "wipe-down-page");
}

TEST_F(WipeDownPageTest, TheChosenLimitIsKeptAndReturnStartsWithIt) {
    makePage();
    auto* minutes = page->findChild<QComboBox*>("wipeDownMinutes");
    // setCurrentIndex does not emit activated, the signal a user's choice sends, so it is emitted
    // by hand.
    minutes->setCurrentIndex(3);
    Q_EMIT minutes->activated(3);
    EXPECT_EQ(state->get(Settings::wipeDownMinutes), 10);
    // makeState builds a new state, and it reads back the 10 saved through the first.
    EXPECT_EQ(makeState()->get(Settings::wipeDownMinutes), 10) << "the choice outlives a restart";

    QApplication::setActiveWindow(page.get());
    minutes->setFocus();
    QTest::keyClick(minutes, Qt::Key_Return);
    ASSERT_TRUE(controller->active());
    // Ten minutes is 600 s: after 599 s, 1 s is left, and the next second ends it.
    advance(599);
    EXPECT_TRUE(controller->active());
    EXPECT_NEAR(controller->remaining(), 1, 1e-6);
    advance(1);
    EXPECT_EQ(ends(), std::vector<std::string>{"time limit"});
}

// A key that chooses in the open list of the limit picker chooses only there:
// it never also starts the mode. Escape closes the list without a choice.
TEST_F(WipeDownPageTest, AKeyInTheOpenLimitListOnlyChooses) {
    // The saved limit starts at 3. Escape: Down moves to 5, and Escape leaves 3. Return: the list
    // opens at 3, Down moves to 5, and Return saves 5. Enter: the list opens at 5, Down moves to
    // 10, and Enter saves 10.
    struct Case {
        Qt::Key key;
        int chosen; // minutes saved after the key
    };
    makePage();
    auto* minutes = page->findChild<QComboBox*>("wipeDownMinutes");
    QApplication::setActiveWindow(page.get());
    settle();
    // Escape first, while Down still moves the highlight off the chosen row.
    for (const auto& c : std::vector<Case>{{Qt::Key_Escape, 3}, {Qt::Key_Return, 5}, {Qt::Key_Enter, 10}}) {
        SCOPED_TRACE(QKeySequence(c.key).toString().toStdString());
        minutes->setFocus();
        minutes->showPopup();
        settle();
        QWidget* list = QApplication::activePopupWidget();
        ASSERT_TRUE(list);
        // Keys go to the widget that holds the focus inside the open list, or to the list itself
        // if none does.
        QWidget* keys = list->focusWidget() ? list->focusWidget() : list;
        QTest::keyClick(keys, Qt::Key_Down);
        QTest::keyClick(keys, c.key);
        settle();
        EXPECT_FALSE(minutes->view()->isVisible());
        EXPECT_EQ(state->get(Settings::wipeDownMinutes), c.chosen);
        EXPECT_FALSE(controller->active()) << "the key chose in the list and started nothing";
    }
    // With the list closed, Return starts it, with the limit chosen.
    QTest::keyClick(minutes, Qt::Key_Return);
    // Return on the closed picker starts the mode, with 10 minutes as the last choice saved.
    EXPECT_TRUE(controller->active());
    controller->end("test");
}

TEST_F(WipeDownPageTest, WhereTheKeyboardCannotBeHeldThePageSaysSo) {
    // The offscreen platform, like a compositor without the shortcuts
    // protocol, gives no keyboard grab.
    ASSERT_FALSE(controller->canHoldKeyboard());
    makePage();
    auto* kept = page->findChild<QLabel*>("wipeDownShortcutsKept");
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->text(), shownText(S::wipeDownShortcutsKept));
    // A click on Start begins the mode even though no keyboard grab can be had.
    QTest::mouseClick(page->findChild<QPushButton*>("wipeDownStart"), Qt::LeftButton);
    EXPECT_TRUE(controller->active());
    EXPECT_FALSE(controller->holdsKeyboard());
    controller->end(S::wipeDownEndedEsc);
    // After a start without the grab, the controller still reports that the keyboard cannot be
    // held.
    EXPECT_FALSE(controller->canHoldKeyboard()) << "known from the start that did not get it";
}

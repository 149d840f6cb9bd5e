// The wipe-down mode on a real X server with two screens: what another client
// of the same server sees while the mode is on (no key, no click, no keyboard
// grab of its own), that Escape held with the server's key repeat on ends it,
// that a window appearing mid-mode neither ends it nor gets a key, and that
// every end — Escape held, a screen change, the grab taken away, the
// watchdog — gives the server back; and that the watchdog process frees the
// server from an application stopped outright.

#include "DisplayServer.hpp"
#include "OrvoCleanApp/WipeDown/WipeDownController.hpp"
#include "OrvoCleanApp/WipeDown/WipeDownWatchdog.hpp"
#include "OrvoCleanApp/WipeDown/WipeDownWindow.hpp"
#include "OrvoCore/Text/S.hpp"
#include "Platform/Diagnostics.hpp"
#include "Support/TempFolder.hpp"

#include <QApplication>
#include <QKeyEvent>
#include <QProcess>
#include <QStandardPaths>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include <unistd.h>

using namespace orvo;

namespace {

constexpr uint8_t escapeKey = 9; // the server's default keymap
constexpr uint8_t letterKey = 38;

// A second client of the test's X server, with a window of its own that asks
// for every key and click.
class OtherClient {
public:
    OtherClient() {
        connection_ = xcb_connect(test::display().c_str(), nullptr);
        screen_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        window_ = xcb_generate_id(connection_);
        uint32_t mask = XCB_CW_EVENT_MASK;
        uint32_t values[] = {XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE | XCB_EVENT_MASK_BUTTON_PRESS |
                             XCB_EVENT_MASK_BUTTON_RELEASE};
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen_->root, 50, 50, 300, 200, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual, mask, values);
        xcb_map_window(connection_, window_);
        xcb_flush(connection_);
        for (int wait = 0; wait < 100 && mapState(window_) != XCB_MAP_STATE_VIEWABLE; ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~OtherClient() { xcb_disconnect(connection_); }

    // As `xset r on` / `xset r off` do.
    void setKeyRepeat(bool on) {
        uint32_t mode = on ? XCB_AUTO_REPEAT_MODE_ON : XCB_AUTO_REPEAT_MODE_OFF;
        xcb_change_keyboard_control(connection_, XCB_KB_AUTO_REPEAT_MODE, &mode);
        xcb_aux_sync();
    }
    // Takes a window of another client off the screen, as a window manager may.
    void unmap(xcb_window_t window) {
        xcb_unmap_window(connection_, window);
        xcb_aux_sync();
    }
    void takeFocus() {
        xcb_set_input_focus(connection_, XCB_INPUT_FOCUS_POINTER_ROOT, window_, XCB_CURRENT_TIME);
        xcb_flush(connection_);
        xcb_aux_sync();
    }
    void key(uint8_t code, bool press) {
        xcb_test_fake_input(connection_, press ? XCB_KEY_PRESS : XCB_KEY_RELEASE, code, XCB_CURRENT_TIME, XCB_NONE, 0,
                            0, 0);
        xcb_aux_sync();
    }
    void type(uint8_t code) {
        key(code, true);
        key(code, false);
    }
    // Moves the pointer over this client's window and clicks.
    void click() {
        xcb_test_fake_input(connection_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, screen_->root, 100, 100, 0);
        xcb_test_fake_input(connection_, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_test_fake_input(connection_, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_aux_sync();
    }
    // The key presses and button presses this client was sent since last asked.
    int inputEvents() {
        xcb_aux_sync();
        int count = 0;
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
            uint8_t type = event->response_type & 0x7f;
            if (type == XCB_KEY_PRESS || type == XCB_BUTTON_PRESS) ++count;
            std::free(event);
        }
        return count;
    }
    // Whether another client holds the keyboard (this one's grab is refused).
    bool keyboardHeldElsewhere() {
        auto* reply = xcb_grab_keyboard_reply(
            connection_,
            xcb_grab_keyboard(connection_, 0, screen_->root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
            nullptr);
        bool held = !reply || reply->status != XCB_GRAB_STATUS_SUCCESS;
        std::free(reply);
        xcb_ungrab_keyboard(connection_, XCB_CURRENT_TIME);
        xcb_aux_sync();
        return held;
    }
    bool pointerHeldElsewhere() {
        auto* reply = xcb_grab_pointer_reply(connection_,
                                             xcb_grab_pointer(connection_, 0, screen_->root, 0, XCB_GRAB_MODE_ASYNC,
                                                              XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE, XCB_CURRENT_TIME),
                                             nullptr);
        bool held = !reply || reply->status != XCB_GRAB_STATUS_SUCCESS;
        std::free(reply);
        xcb_ungrab_pointer(connection_, XCB_CURRENT_TIME);
        xcb_aux_sync();
        return held;
    }
    uint8_t mapState(xcb_window_t window) {
        auto* reply = xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, window), nullptr);
        uint8_t state = reply ? reply->map_state : static_cast<uint8_t>(XCB_MAP_STATE_UNMAPPED);
        std::free(reply);
        return state;
    }
private:
    void xcb_aux_sync() { std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr)); }

    xcb_connection_t* connection_;
    xcb_screen_t* screen_;
    xcb_window_t window_;
};

class KeyCounter : public QObject {
public:
    int keys = 0;
    int escapeReleases = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) ++keys;
        if (event->type() == QEvent::KeyRelease && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape)
            ++escapeReleases;
        return false;
    }
};

class WipeDownDisplayTest : public ::testing::Test {
protected:
    Date clock = Date::now();
    // When the mode last read the clock: its ticks read it first.
    std::chrono::steady_clock::time_point clockReadAt;
    std::mutex mutex;
    std::vector<std::string> ended;
    std::unique_ptr<WipeDownController> controller;

    void SetUp() override {
        if (test::display().empty()) GTEST_SKIP() << "no Xvfb on this machine";
        diagnostics::setSink([this](diagnostics::Level, std::string_view, std::string_view message) {
            std::lock_guard lock(mutex);
            if (message.starts_with("wipe-down ended: ")) ended.emplace_back(message.substr(17));
        });
        controller = std::make_unique<WipeDownController>(hooks());
    }
    void TearDown() override {
        controller.reset();
        QTest::qWait(50);
        diagnostics::setSink({});
    }
    WipeDownController::Hooks hooks() {
        WipeDownController::Hooks made;
        made.now = [this] {
            clockReadAt = std::chrono::steady_clock::now();
            return clock;
        };
        made.systemBus = QDBusConnection(QStringLiteral("orvo-no-bus"));
        return made;
    }
    // Starts the mode and waits until it holds the keyboard and the pointer.
    // Every wait below is bounded far past what an idle machine takes, for a
    // loaded one that runs the server, the timers and the events late.
    void startHolding(int minutes = 3) {
        controller->start(minutes);
        (void)QTest::qWaitFor([&] { return controller->holdsKeyboard() && controller->holdsPointer(); }, 10000);
        ASSERT_TRUE(controller->holdsKeyboard());
        ASSERT_TRUE(controller->holdsPointer());
    }
    std::vector<std::string> ends() {
        std::lock_guard lock(mutex);
        return ended;
    }
    void clearEnds() {
        std::lock_guard lock(mutex);
        ended.clear();
    }
    void waitForEnd() {
        (void)QTest::qWaitFor([&] { return !controller->active(); }, 10000);
        QTest::qWait(50);
    }
    // Moves the clock, then waits until a tick has read it.
    void advance(double seconds) {
        clock = clock.addingSeconds(seconds);
        const auto moved = std::chrono::steady_clock::now();
        (void)QTest::qWaitFor([&] { return clockReadAt >= moved || !controller->active(); }, 10000);
    }
    // After every end the other client gets the keyboard and the pointer back.
    void expectServerGivenBack(OtherClient& other, const std::vector<unsigned long>& windows) {
        EXPECT_FALSE(controller->active());
        EXPECT_FALSE(other.keyboardHeldElsewhere());
        EXPECT_FALSE(other.pointerHeldElsewhere());
        for (unsigned long id : windows) EXPECT_NE(other.mapState(static_cast<xcb_window_t>(id)), XCB_MAP_STATE_VIEWABLE);
    }
    std::vector<unsigned long> windowIds() {
        std::vector<unsigned long> ids;
        for (const auto& window : controller->windows()) ids.push_back(static_cast<unsigned long>(window->winId()));
        return ids;
    }
};

} // namespace

TEST_F(WipeDownDisplayTest, WhileOnNoOtherClientGetsAKeyOrAClickAndEscapeHeldGivesItAllBack) {
    OtherClient other;
    other.takeFocus();
    other.type(letterKey);
    other.click();
    ASSERT_EQ(other.inputEvents(), 2) << "the other client hears keys and clicks before the mode";

    startHolding();
    ASSERT_EQ(QGuiApplication::screens().size(), 2);
    ASSERT_EQ(controller->windows().size(), 2u) << "one window on each screen";
    for (size_t i = 0; i < 2; ++i)
        EXPECT_EQ(controller->windows()[i]->screen(), QGuiApplication::screens()[static_cast<int>(i)]);
    auto windows = windowIds();
    for (unsigned long id : windows) EXPECT_EQ(other.mapState(static_cast<xcb_window_t>(id)), XCB_MAP_STATE_VIEWABLE);
    EXPECT_TRUE(other.keyboardHeldElsewhere());
    EXPECT_TRUE(other.pointerHeldElsewhere());

    other.takeFocus(); // even with the focus handed to it
    other.type(letterKey);
    other.click();
    QTest::qWait(100);
    EXPECT_EQ(other.inputEvents(), 0);
    EXPECT_TRUE(controller->active());

    KeyCounter presses;
    qApp->installEventFilter(&presses);
    other.key(escapeKey, true);
    (void)QTest::qWaitFor([&] { return presses.keys > 0; }, 10000);
    qApp->removeEventFilter(&presses);
    advance(1);
    EXPECT_DOUBLE_EQ(controller->holdProgress(), 0.5);
    for (const auto& window : controller->windows()) EXPECT_TRUE(window->overlay()->ringShown()) << "on every screen";
    clock = clock.addingSeconds(1);
    waitForEnd();
    other.key(escapeKey, false);
    EXPECT_EQ(ends(), std::vector<std::string>{"Esc held"});
    expectServerGivenBack(other, windows);
    other.takeFocus();
    other.type(letterKey);
    EXPECT_EQ(other.inputEvents(), 1) << "keys reach the other client again";
}

// Counts the key events a widget of the application is sent.
TEST_F(WipeDownDisplayTest, EscapeHeldWhileTheServerRepeatsTheKeyEndsItEveryTime) {
    // The real clock: the server's repeats come at its own pace.
    auto real = hooks();
    real.now = [] { return Date::now(); };
    controller = std::make_unique<WipeDownController>(real);
    OtherClient other;
    other.setKeyRepeat(true);
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        clearEnds();
        startHolding();
        auto windows = windowIds();
        KeyCounter releases;
        qApp->installEventFilter(&releases);
        other.key(escapeKey, true);
        // Held as a hand holds it, until the mode is gone: it must go before the key comes up. The
        // bound is far past the two seconds, for a loaded machine that delivers the repeats late.
        const auto pressed = std::chrono::steady_clock::now();
        while (controller->active() && std::chrono::steady_clock::now() - pressed < std::chrono::seconds(30))
            QTest::qWait(50);
        const bool endedWhileHeld = !controller->active();
        other.key(escapeKey, false);
        qApp->removeEventFilter(&releases);
        EXPECT_TRUE(endedWhileHeld);
        EXPECT_GT(releases.escapeReleases, 0) << "the server repeated the key as releases and presses";
        waitForEnd();
        EXPECT_EQ(ends(), std::vector<std::string>{"Esc held"});
        expectServerGivenBack(other, windows);
    }
    // A real let-go before the two seconds still starts the hold again.
    clearEnds();
    startHolding();
    other.key(escapeKey, true);
    QTest::qWait(1500);
    other.key(escapeKey, false);
    // The ring stands still until the release is known for a let-go, which a loaded machine tells late.
    (void)QTest::qWaitFor([&] { return controller->holdProgress() == 0 || !controller->active(); }, 10000);
    EXPECT_TRUE(controller->active()) << "a hold of 1.5 s let go does not end the mode";
    EXPECT_EQ(controller->holdProgress(), 0);
    other.key(escapeKey, true);
    QTest::qWait(1000);
    other.key(escapeKey, false);
    QTest::qWait(300);
    EXPECT_TRUE(controller->active()) << "two holds of 1.5 s and 1 s are no hold of 2 s";
    other.setKeyRepeat(false);
}

TEST_F(WipeDownDisplayTest, AWindowMappedMidModeNeitherEndsItNorGetsAKey) {
    startHolding();
    // A window of the application itself, and one of another client that
    // takes the focus, both appearing while the mode is on.
    QWidget elsewhere;
    KeyCounter keys;
    elsewhere.installEventFilter(&keys);
    elsewhere.setGeometry(100, 100, 200, 100);
    elsewhere.show();
    elsewhere.activateWindow();
    OtherClient other;
    other.takeFocus();
    QTest::qWait(500); // past the time the focus may pass through no window
    other.type(letterKey);
    other.click();
    QTest::qWait(100);
    EXPECT_TRUE(controller->active());
    EXPECT_TRUE(ends().empty());
    EXPECT_EQ(keys.keys, 0) << "the application's window gets no key";
    EXPECT_EQ(other.inputEvents(), 0) << "nor does the other client's";
    EXPECT_TRUE(other.keyboardHeldElsewhere());
    EXPECT_TRUE(controller->holdsKeyboard());
}

TEST_F(WipeDownDisplayTest, TheServerTakingTheGrabAwayEndsIt) {
    OtherClient other;
    startHolding();
    auto windows = windowIds();
    // Its window off the screen, the mode's grab is gone: the server says so.
    other.unmap(static_cast<xcb_window_t>(windows.front()));
    waitForEnd();
    EXPECT_EQ(ends(), std::vector<std::string>{"lost the key window"});
    expectServerGivenBack(other, windows);
}

TEST_F(WipeDownDisplayTest, TheWatchdogGivesTheServerBackWhenTheEventLoopIsStuck) {
    auto quick = hooks();
    quick.watchdogGraceSeconds = 0.3;
    controller = std::make_unique<WipeDownController>(quick);
    OtherClient other;
    startHolding(0);
    auto windows = windowIds();
    // The main thread stuck past the limit and the grace: no tick can end the mode.
    std::this_thread::sleep_for(std::chrono::milliseconds(900));
    for (int turn = 0; turn < 500 && (other.keyboardHeldElsewhere() || other.pointerHeldElsewhere()); ++turn)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(other.keyboardHeldElsewhere());
    EXPECT_FALSE(other.pointerHeldElsewhere());
    for (unsigned long id : windows) EXPECT_NE(other.mapState(static_cast<xcb_window_t>(id)), XCB_MAP_STATE_VIEWABLE);
    waitForEnd();
    EXPECT_EQ(ends(), std::vector<std::string>{"time limit"});
}

// The tests' server is set up once for every repeat of the tests in a
// process: the monitor this test adds is taken away again, and the test ends
// once the application sees the screens it began with.
TEST_F(WipeDownDisplayTest, ZAMonitorAddedEndsItWithoutNewWindows) {
    const QString xrandr = QStandardPaths::findExecutable(QStringLiteral("xrandr"));
    if (xrandr.isEmpty()) GTEST_SKIP() << "no xrandr on this machine";
    const auto screens = QGuiApplication::screens().size();
    auto monitor = [&](const QStringList& change) {
        QProcess run;
        run.start(xrandr, QStringList{QStringLiteral("--display"), QString::fromStdString(test::display())} + change);
        return run.waitForFinished(10000) && run.exitStatus() == QProcess::NormalExit ? run.exitCode() : -1;
    };
    struct TakenAway {
        std::function<int(const QStringList&)> monitor;
        qsizetype screens;
        ~TakenAway() {
            if (monitor({QStringLiteral("--delmonitor"), QStringLiteral("ORVO-TEST")}) != 0) return;
            while (QGuiApplication::screens().size() != screens)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 1000);
        }
    };
    OtherClient other;
    startHolding();
    auto windows = windowIds();
    // A monitor added to the first screen, as plugging in a display does.
    const TakenAway takenAway{monitor, screens};
    ASSERT_EQ(monitor({QStringLiteral("--setmonitor"), QStringLiteral("ORVO-TEST"),
                       QStringLiteral("400/100x300/75+100+0"), QStringLiteral("none")}),
              0);
    waitForEnd();
    EXPECT_EQ(ends(), std::vector<std::string>{"screens changed"});
    expectServerGivenBack(other, windows);
}

// Not a test of its own: the application as the watchdog process sees it, in a
// process of its own that the tests below start, stop and kill. It holds the
// server's keyboard and pointer on a window, starts the watchdog for the
// seconds it is given, and ends the mode when a line comes on its input.
TEST(WipeDownStandIn, HoldsTheServerUnderTheWatchdog) {
    const char* seconds = std::getenv("ORVO_WIPE_DOWN_STAND_IN");
    if (!seconds) GTEST_SKIP() << "run only as the application's stand-in by WipeDownWatchdogProcess";
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    ASSERT_EQ(xcb_connection_has_error(connection), 0);
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    xcb_window_t window = xcb_generate_id(connection);
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 400, 300, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    xcb_map_window(connection, window);
    xcb_flush(connection);
    bool keyboard = false;
    bool pointer = false;
    for (int turn = 0; turn < 500 && !(keyboard && pointer); ++turn) {
        if (!keyboard) {
            auto* reply = xcb_grab_keyboard_reply(
                connection,
                xcb_grab_keyboard(connection, 0, window, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
                nullptr);
            keyboard = reply && reply->status == XCB_GRAB_STATUS_SUCCESS;
            std::free(reply);
        }
        if (!pointer) {
            auto* reply = xcb_grab_pointer_reply(connection,
                                                 xcb_grab_pointer(connection, 0, window, 0, XCB_GRAB_MODE_ASYNC,
                                                                  XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE, XCB_CURRENT_TIME),
                                                 nullptr);
            pointer = reply && reply->status == XCB_GRAB_STATUS_SUCCESS;
            std::free(reply);
        }
        if (!(keyboard && pointer)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(keyboard && pointer);
    auto watchdog = WipeDownWatchdog::start(std::atof(seconds));
    ASSERT_NE(watchdog, nullptr);
    std::printf("holding %d\n", static_cast<int>(watchdog->pid()));
    std::fflush(stdout);
    char line[16];
    if (std::fgets(line, sizeof line, stdin)) {
        watchdog.reset();
        std::printf("ended\n");
        std::fflush(stdout);
    }
    for (;;) ::pause();
}

namespace {

// Gone, or gone but not yet reaped by whoever took it over.
bool processEnded(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    if (text.empty()) return true;
    auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

class WipeDownWatchdogProcess : public ::testing::Test {
protected:
    test::TempFolder temporary; // what the killed stand-in can't remove goes with it
    QProcess standIn;

    void SetUp() override {
        if (test::display().empty()) GTEST_SKIP() << "no Xvfb on this machine";
    }
    void TearDown() override {
        if (standIn.state() != QProcess::NotRunning) {
            ::kill(static_cast<pid_t>(standIn.processId()), SIGKILL);
            standIn.waitForFinished(30000);
        }
    }
    // Starts the stand-in with a watchdog of these seconds; the watchdog's pid.
    pid_t startStandIn(double seconds) {
        auto environment = QProcessEnvironment::systemEnvironment();
        // The one test of its own, whatever shard this process runs.
        environment.remove(QStringLiteral("GTEST_TOTAL_SHARDS"));
        environment.remove(QStringLiteral("GTEST_SHARD_INDEX"));
        environment.remove(QStringLiteral("GTEST_OUTPUT"));
        environment.insert(QStringLiteral("ORVO_WIPE_DOWN_STAND_IN"), QString::number(seconds));
        environment.insert(QStringLiteral("TMPDIR"), QString::fromStdString(temporary.path().string()));
        standIn.setProcessEnvironment(environment);
        standIn.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        standIn.start(QCoreApplication::applicationFilePath(),
                      {QStringLiteral("--gtest_filter=WipeDownStandIn.HoldsTheServerUnderTheWatchdog")});
        QByteArray line = lineStarting("holding ");
        return line.isEmpty() ? 0 : static_cast<pid_t>(line.mid(8).trimmed().toInt());
    }
    // The stand-in's next line that starts so, past the test framework's own.
    QByteArray lineStarting(const QByteArray& start) {
        for (int turn = 0; turn < 600; ++turn) {
            while (standIn.canReadLine()) {
                QByteArray line = standIn.readLine();
                if (line.startsWith(start)) return line;
            }
            if (standIn.state() == QProcess::NotRunning) break;
            standIn.waitForReadyRead(100);
        }
        return {};
    }
    static bool waitUntilEnded(pid_t pid) {
        for (int turn = 0; turn < 600; ++turn) {
            if (processEnded(pid)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
};

} // namespace

TEST_F(WipeDownWatchdogProcess, AStoppedApplicationIsEndedPastItsTimeAndTheServerFreed) {
    OtherClient other;
    const pid_t watcher = startStandIn(4);
    ASSERT_GT(watcher, 0);
    ::kill(static_cast<pid_t>(standIn.processId()), SIGSTOP);
    // Stopped, the application's threads stop too; its grabs stay.
    EXPECT_TRUE(other.keyboardHeldElsewhere());
    EXPECT_TRUE(other.pointerHeldElsewhere());
    ASSERT_TRUE(standIn.waitForFinished(60000)) << "the watchdog did not end the stopped application";
    EXPECT_EQ(standIn.exitStatus(), QProcess::CrashExit);
    EXPECT_FALSE(other.keyboardHeldElsewhere());
    EXPECT_FALSE(other.pointerHeldElsewhere());
    other.takeFocus();
    other.type(letterKey);
    EXPECT_EQ(other.inputEvents(), 1) << "keys reach the other client again";
    EXPECT_TRUE(waitUntilEnded(watcher));
}

TEST_F(WipeDownWatchdogProcess, EndingTheModeEndsTheWatchdogAndKillingTheApplicationToo) {
    OtherClient other;
    // A deadline no load reaches before the mode ends: what is checked is
    // that the watchdog goes with the mode, not how soon the mode ends.
    pid_t watcher = startStandIn(600);
    ASSERT_GT(watcher, 0);
    standIn.write("end\n");
    EXPECT_FALSE(lineStarting("ended").isEmpty());
    // Gone, and reaped by the end of the mode: nothing is left that could
    // kill the application at any deadline.
    EXPECT_TRUE(processEnded(watcher)) << "ended with the mode";
    EXPECT_EQ(standIn.state(), QProcess::Running);
    EXPECT_TRUE(other.keyboardHeldElsewhere());
    ::kill(static_cast<pid_t>(standIn.processId()), SIGKILL);
    ASSERT_TRUE(standIn.waitForFinished(30000));
    EXPECT_FALSE(other.keyboardHeldElsewhere());

    // An application killed outright takes its watchdog with it.
    watcher = startStandIn(600);
    ASSERT_GT(watcher, 0);
    ::kill(static_cast<pid_t>(standIn.processId()), SIGKILL);
    ASSERT_TRUE(standIn.waitForFinished(30000));
    EXPECT_TRUE(waitUntilEnded(watcher));
    EXPECT_FALSE(other.keyboardHeldElsewhere());
}

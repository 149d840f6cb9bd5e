// The one way out (quit checks, waiting for a stopped action, the last window,
// SIGTERM) and where taps on notifications lead.

#include "OrvoCleanAppTests/Support/ActionScreenFixture.hpp"
#include "OrvoCleanApp/State/SettingsTable.hpp"
#include "OrvoCleanAppTests/Support/MenuBarFixture.hpp"
#include "OrvoCleanApp/Shell/AppDelegate.hpp"
#include "OrvoCleanApp/Shell/MainWindow.hpp"
#include "OrvoCleanApp/State/AppStateObject.hpp"
#include "OrvoCleanApp/Tools/ActionScreens.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPainter>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <csignal>

using namespace orvo;
using namespace orvo::test;
using Strings = std::vector<std::string>;

namespace {

// A picture of `window` with `dialog` drawn over its middle, as the user sees them.
void saveOver(QWidget& window, QWidget& dialog, const std::string& name) {
    // Sizing the dialog to its contents first makes the grab below come out at the size the user
    // would see, not at some earlier size.
    dialog.adjustSize();
    QPixmap picture = window.grab();
    const QPixmap over = dialog.grab();
    QPainter painter(&picture);
    // A faint dark wash over the whole window stands in for the dimming behind a modal question.
    painter.fillRect(picture.rect(), QColor(0, 0, 0, 40));
    // The dialog is centred across and placed a third of the way down. For a 700×400 window and a
    // 300×150 dialog it lands at x = 200 and y = 250/3 = 83.
    painter.drawPixmap((picture.width() - over.width()) / 2, (picture.height() - over.height()) / 3, over);
    painter.setPen(QColor(0, 0, 0, 90));
    // The outline is drawn one pixel short of the width and height so that it stays inside the
    // dialog's own pixels.
    painter.drawRect((picture.width() - over.width()) / 2, (picture.height() - over.height()) / 3, over.width() - 1,
                     over.height() - 1);
    painter.end();
    // The picture is written as `<name>.png` into the fixture's screens folder, and any earlier
    // picture of that name is replaced.
    picture.save(QString::fromStdString((screensFolder() / (name + ".png")).string()));
}

// A fixture that plays the user and the platform for an AppDelegate. It records every question
// asked, answers with `answerQuit`, and counts the quits and bring-forward calls the delegate
// makes.
class AppDelegateTest : public ActionScreenFixture {
protected:
    // Each QuitTexts handed to the question, in the order asked.
    std::vector<AppDelegate::QuitTexts> asked;
    // The answer the fake question returns: true quits, false cancels.
    bool answerQuit = true;
    // How many times the delegate's environment quit ran; tests use it to check that the program
    // ends once and only once.
    int quits = 0;
    // How many times the state's bringForward command ran.
    int broughtForward = 0;
    bool inLoop = false; // the quit ends the application's event loop
    // What happens while the question is open, given what it would say.
    std::function<void(const AppDelegate::Reword&)> whileAsked;

    // Drains, lets the virtual clock run in small steps, until `done` or `limit` seconds.
    bool runFor(const std::function<bool()>& done, double limit = 11) {
        // Steps in `settlePoll` increments of virtual time. With the default limit of 11 it covers
        // a little more than the ten-second bound tested further down.
        for (double waited = 0; waited <= limit; waited += AppDelegate::settlePoll) {
            // Reports already queued are applied before `done` is checked, so a finished condition
            // is seen without another clock step.
            main->drain();
            if (done()) return true;
            main->waitForWork(0.02); // a worker's report
            main->drain();
            // Moving the virtual clock one poll interval fires the delegate's scheduled checks on
            // whether the stopped session has come to rest.
            main->advance(AppDelegate::settlePoll);
        }
        // One last check, because the final step of the loop may itself have made `done` true.
        return done();
    }

    std::unique_ptr<AppDelegate> delegate() {
        AppDelegate::Environment environment;
        // The fake question records its texts and then runs `whileAsked`, which can change the
        // session while the question is "open" and call `reword`. It returns `answerQuit`.
        environment.confirmQuit = [this](const AppDelegate::QuitTexts& texts, const AppDelegate::Reword& reword) {
            asked.push_back(texts);
            if (whileAsked) whileAsked(reword);
            return answerQuit;
        };
        // Exiting the event loop with status 0 happens only inside `closeTheLastWindow`. Elsewhere
        // no loop is running, so the quit is only counted.
        environment.quit = [this] {
            ++quits;
            if (inLoop) QCoreApplication::exit(0);
        };
        // bringForward is counted. uninstallSelf is left empty because no test here uses it.
        state->setCommands({.bringForward = [this] { ++broughtForward; }, .uninstallSelf = {}});
        // The delegate shares the fixture's state and main queue, so the tests can drive its
        // settling through `main`.
        return std::make_unique<AppDelegate>(state, main, std::move(environment));
    }

    // Shows a window and closes it inside the application's event loop (Qt tells
    // of the last window only there); the loop ends with the quit, or after `limit` ms.
    int closeTheLastWindow(int limit) {
        // The window is shown and settled before the loop starts, so Qt counts it as an open
        // top-level window when it closes.
        QWidget window;
        window.show();
        settle();
        // The guard is the timers' context: if the loop ends before a timer fires, that timer dies
        // with the guard instead of firing into a later test.
        QObject guard;
        // The close is deferred to a zero timer so that it runs inside `exec`, where Qt reports
        // the last window closing.
        QTimer::singleShot(0, &guard, [&] { window.close(); });
        // Status 1 marks a loop that ran out of time, as distinct from the quit's status 0.
        QTimer::singleShot(limit, &guard, [] { QCoreApplication::exit(1); });
        inLoop = true;
        int status = QCoreApplication::exec();
        inLoop = false;
        return status;
    }

    // A tool whose scan waits until stopped.
    AppState::Tool parkingTool(const std::string& id) {
        // The gate is shared with the scan callback, which parks on it. The scan therefore stays
        // busy until it is stopped.
        auto parked = std::make_shared<Gate>();
        auto made = tool(id, std::make_shared<FakeScanner>(id, [parked](ScanContext&) { parked->park(); }));
        made.session->setScope({temp.path()});
        return made;
    }
};

} // namespace

// With no session busy, a quit asks nothing and ends at once. A second request still reports true
// but triggers no second quit.
TEST_F(AppDelegateTest, QuitWhileIdleAsksNothing) {
    makeStateWith({tool("junk")});
    auto app = delegate();
    EXPECT_TRUE(app->requestQuit());
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(quits, 1);
    // Another way out meanwhile ends nothing twice.
    EXPECT_TRUE(app->requestQuit());
    EXPECT_EQ(quits, 1);
}

TEST_F(AppDelegateTest, QuitWhileScanningAsksAndCancelKeepsTheScanRunning) {
    makeStateWith({tool("junk"), parkingTool("largeOld")});
    auto session = state->tools()[1].session;
    session->setScope({temp.path()});
    // The parking scanner holds this scan in the scanning phase, so the quit request finds work in
    // progress.
    session->startScan();
    auto app = delegate();

    answerQuit = false;
    // A cancelled question returns false and leaves the delegate not quitting and the scan
    // running.
    EXPECT_FALSE(app->requestQuit());
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], (AppDelegate::QuitTexts{"Quit while scanning?", "The results found so far will be lost."}));
    EXPECT_EQ(quits, 0);
    EXPECT_FALSE(app->isQuitting());
    EXPECT_EQ(session->phase(), Session::Phase::scanning);

    answerQuit = true;
    // After the user confirms, the request returns true at once, but the quit itself waits for the
    // stopped scan to come to rest.
    EXPECT_TRUE(app->requestQuit());
    EXPECT_EQ(quits, 0) << "not before the stopped scan is at rest";
    // runFor drives reports and the virtual clock until the delegate's settle checks see the
    // session idle and quit.
    ASSERT_TRUE(runFor([&] { return quits == 1; }));
    EXPECT_FALSE(session->isBusy());
}

TEST_F(AppDelegateTest, TheQuestionSaysSoOnceTheWorkItAskedAboutHasEnded) {
    makeStateWith({parkingTool("junk")});
    auto session = state->tools()[0].session;
    session->startScan();
    auto app = delegate();
    std::vector<std::optional<AppDelegate::QuitTexts>> said;
    // While the question is open, the scan is stopped and waited on. `reword` is read before the
    // stop and after the scan is idle: first nothing has changed, then there are new texts for a
    // finished scan.
    whileAsked = [&](const AppDelegate::Reword& reword) {
        said.push_back(reword());
        session->stop();
        // A failed ASSERT here returns only from this lambda, so the size check after requestQuit
        // catches that case.
        ASSERT_TRUE(main->runUntil([&] { return !session->isBusy(); }));
        said.push_back(reword());
    };
    answerQuit = false;
    EXPECT_FALSE(app->requestQuit());
    ASSERT_EQ(said.size(), 2u);
    EXPECT_EQ(said[0], std::nullopt) << "unchanged while the scan runs";
    EXPECT_EQ(said[1], (AppDelegate::QuitTexts{"Quit Orvo Clean?", "The scan has finished. Its results will be lost."}));
    EXPECT_EQ(quits, 0) << "the answer stays the user's";
}

TEST_F(AppDelegateTest, TheLiveQuestionIsRewordedWhileOpenWhenTheScanEnds) {
    makeStateWith({parkingTool("junk")});
    auto session = state->tools()[0].session;
    session->startScan();
    QWidget window;
    window.setObjectName("main");
    window.resize(700, 400);
    window.show();
    settle();
    AppDelegate::Environment shell;
    // The real question comes from the live environment, so a modal QMessageBox opens and
    // `requestQuit` blocks until it is answered.
    shell.confirmQuit = AppDelegate::Environment::live().confirmQuit;
    shell.quit = [this] { ++quits; };
    state->setCommands({.bringForward = [] {}, .uninstallSelf = {}});
    auto app = std::make_unique<AppDelegate>(state, main, std::move(shell));

    QString before, after, title;
    QObject guard;
    QTimer user;
    // Every 20 ms this timer plays the user. The first time it sees the visible alert named
    // quitAlert, it records the texts and stops the scan. Once the scan is idle and the text has
    // changed, it records the new texts, saves a picture and presses cancel.
    QObject::connect(&user, &QTimer::timeout, &guard, [&] {
        main->drain();
        for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(top);
            if (!box || !box->isVisible() || box->objectName() != "quitAlert") continue;
            if (before.isEmpty()) {
                before = box->text() + "|" + box->informativeText();
                session->stop();
            } else if (!session->isBusy() && box->text() != "Quit while scanning?") {
                after = box->text() + "|" + box->informativeText();
                title = box->windowTitle();
                saveOver(window, *box, "quit-question-after-the-scan");
                box->findChild<QAbstractButton*>("quitAlert.cancel")->click();
            }
        }
    });
    user.start(20);
    // After 20 seconds, any visible message box is rejected, so a question that is never reworded
    // cannot hang the test.
    QTimer::singleShot(20000, &guard, [] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(top); box && box->isVisible()) box->reject();
    });
    EXPECT_FALSE(app->requestQuit());
    user.stop();
    EXPECT_EQ(before.toStdString(), "Quit while scanning?|The results found so far will be lost.");
    EXPECT_EQ(after.toStdString(), "Quit Orvo Clean?|The scan has finished. Its results will be lost.");
    EXPECT_EQ(title.toStdString(), "Orvo Clean") << "the question is in the body, not the title";
    EXPECT_EQ(quits, 0);
}

TEST_F(AppDelegateTest, QuitWhileActingWaitsForTheStoppedActionAndLogsEveryPlannedItem) {
    // The hold gate parks the executor on its first item, so the session is mid-action when the
    // quit is requested.
    hold = std::make_shared<Gate>();
    auto session = plannedSession({"a", "b", "c"});
    makeStateWith({AppState::Tool{"junk", "Junk", "note", "trash", session}});
    session->confirm();
    {
        std::unique_lock lock(hold->mutex);
        // Waiting until the executor reports it has parked ensures the delegate sees an action in
        // progress rather than a confirmation not yet started.
        hold->changed.wait(lock, [&] { return hold->parked; });
    }
    auto app = delegate();

    EXPECT_TRUE(app->requestQuit());
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].title, "Quit while removing items?");
    EXPECT_EQ(asked[0].body, "The remaining items won't be processed. Items already handled stay where they are.");
    // The stop lets the item in hand finish; the quit waits until the session is at rest.
    EXPECT_EQ(quits, 0);
    // Once stopped, the item in hand finishes (one moved to the trash), the other two become not
    // processed, and each of the three gets a log line.
    ASSERT_TRUE(runFor([&] { return quits == 1; }));
    EXPECT_EQ(session->phase(), Session::Phase::completed);
    ASSERT_TRUE(session->report());
    EXPECT_EQ(session->report()->count(Outcome::movedToTrash), 1);
    EXPECT_EQ(session->report()->count(Outcome::notProcessed), 2);
    EXPECT_EQ(log->entries(session->report()->actionID).size(), 3u) << "one line for every planned item";
}

TEST_F(AppDelegateTest, ASessionThatWontComeToRestDelaysTheQuitAtMostTenSeconds) {
    // The executor's first item ignores the stop and waits for the test.
    std::mutex mutex;
    std::condition_variable changed;
    bool parked = false;
    bool released = false;
    // On its first call, isInUse parks the executor until `released` is set, whatever stop was
    // requested. The session then never comes to rest on its own.
    environment.isInUse = [&](const URL&) {
        std::unique_lock lock(mutex);
        if (!parked) {
            parked = true;
            changed.notify_all();
            changed.wait(lock, [&] { return released; });
        }
        return false;
    };
    auto session = plannedSession({"a", "b"});
    makeStateWith({AppState::Tool{"junk", "Junk", "note", "trash", session}});
    session->confirm();
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return parked; });
    }
    auto app = delegate();
    EXPECT_TRUE(app->requestQuit());
    // At 9.9 virtual seconds the delegate still waits. Another 0.2 crosses the ten-second bound,
    // and it quits with the session still busy.
    main->advance(9.9);
    EXPECT_EQ(quits, 0);
    EXPECT_TRUE(app->isQuitting());
    main->advance(0.2);
    EXPECT_EQ(quits, 1);

    {
        // The worker is released and awaited so that it finishes before the test's locals go out
        // of scope.
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
    ASSERT_TRUE(main->runUntil([&] { return !session->isBusy(); }));
}

// Closing the last window and receiving SIGTERM must both go through requestQuit. Qt's own
// quit-on-last-window is switched off once the delegate is installed.
TEST_F(AppDelegateTest, TheLastWindowClosedAndSigtermQuitThroughTheSameCheck) {
    makeStateWith({tool("junk")});
    auto app = delegate();
    auto notifier = std::make_shared<RecordingNotifier>();
    app->install(*notifier);

    EXPECT_EQ(closeTheLastWindow(5000), 0);
    EXPECT_EQ(quits, 1);
    EXPECT_FALSE(QGuiApplication::quitOnLastWindowClosed()) << "Qt's own quit would skip the check";

    // The first delegate is destroyed before the second is installed, so only `again` answers the
    // signal.
    app.reset();
    auto again = delegate();
    again->install(*notifier);
    std::raise(SIGTERM);
    // qWaitFor keeps events running so that the signal's effect reaches the quit.
    ASSERT_TRUE(QTest::qWaitFor([&] { return quits == 2; }, 5000));
    again.reset();
    // Qt's default is restored so that later tests close windows as usual.
    QGuiApplication::setQuitOnLastWindowClosed(true);
}

TEST_F(AppDelegateTest, ClosingTheLastWindowWhileBusyAndCancellingShowsTheMainWindowAgain) {
    makeStateWith({parkingTool("junk")});
    auto session = state->tools()[0].session;
    session->startScan();
    auto app = delegate();
    auto notifier = std::make_shared<RecordingNotifier>();
    app->install(*notifier);
    answerQuit = false;
    // When the user cancels, nothing quits, so the loop ends by the 200 ms timeout with status 1.
    // The main window is brought forward once.
    EXPECT_EQ(closeTheLastWindow(200), 1) << "still running";
    EXPECT_EQ(asked.size(), 1u);
    EXPECT_EQ(quits, 0);
    EXPECT_EQ(broughtForward, 1);
    session->stop();
    ASSERT_TRUE(main->runUntil([&] { return !session->isBusy(); }));
    app.reset();
    QGuiApplication::setQuitOnLastWindowClosed(true);
}

TEST_F(AppDelegateTest, ClosingTheMainWindowDuringAnActionAsksOnceAndQuitsWhenTheActionIsAtRest) {
    hold = std::make_shared<Gate>();
    auto session = plannedSession({"a", "b", "c"});
    makeStateWith({AppState::Tool{"junk", "Junk", "note", "trash", session}});
    session->confirm();
    waitUntilHeld();

    // The main window on the acting tool's page.
    AppStateObject observed(state);
    ScreenFactory screens;
    // Default ActionServices are enough here, because only the window's page for the acting tool
    // is needed.
    registerActionScreens(screens, ActionServices{});
    MainWindow window(observed, screens);
    window.resize(MainWindow::minimumWidth, MainWindow::minimumHeight);
    state->setSelectedScreen("junk");
    window.show();
    settle();
    // The live question, a modal alert, answered by the user as it comes.
    AppDelegate::Environment shell;
    shell.confirmQuit = AppDelegate::Environment::live().confirmQuit;
    shell.quit = [this] {
        ++quits;
        QCoreApplication::exit(0);
    };
    // Bringing forward here really shows and raises the window, which closing it had hidden. The
    // user timer can then check that the alert sits over it.
    state->setCommands({.bringForward = [&] {
                            ++broughtForward;
                            window.show();
                            window.raise();
                        },
                        .uninstallSelf = {}});
    auto app = std::make_unique<AppDelegate>(state, main, std::move(shell));
    auto notifier = std::make_shared<RecordingNotifier>();
    app->install(*notifier);

    std::vector<QMessageBox*> questions;
    bool mainShownBehind = false;
    QObject guard;
    // Every 5 ms the pump applies reports and moves the virtual clock one poll step, standing in
    // for the real time a settling quit waits.
    QTimer pump; // the session's reports and the virtual clock of the settling quit
    QObject::connect(&pump, &QTimer::timeout, &guard, [&] {
        main->drain();
        main->advance(AppDelegate::settlePoll);
    });
    pump.start(5);
    QTimer user;
    // Each alert named quitAlert is handled once, when first seen. The first is confirmed and any
    // later one is cancelled, so a second question shows up in the count instead of quitting
    // again.
    QObject::connect(&user, &QTimer::timeout, &guard, [&] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(top);
            if (!box || !box->isVisible() || box->objectName() != "quitAlert") continue;
            if (std::find(questions.begin(), questions.end(), box) != questions.end()) continue;
            questions.push_back(box);
            // The alert must belong to the main window and appear with it visible, not as a
            // parentless box.
            mainShownBehind = window.isVisible() && box->parentWidget() == &window;
            if (questions.size() == 1) saveOver(window, *box, "quit-question-main-window");
            // Quit once; any question after that is cancelled.
            auto* answer = box->findChild<QAbstractButton*>(questions.size() == 1 ? "quitAlert.confirm"
                                                                                   : "quitAlert.cancel");
            if (answer) answer->click();
        }
    });
    user.start(20);
    // The close is deferred into the loop, where Qt reports the last window, as in
    // closeTheLastWindow.
    QTimer::singleShot(0, &guard, [&] { window.close(); });
    // Status 1 after 20 seconds marks a quit that never came, as distinct from the quit's status
    // 0.
    QTimer::singleShot(20000, &guard, [] { QCoreApplication::exit(1); });
    const int status = QCoreApplication::exec();
    pump.stop();
    user.stop();

    EXPECT_EQ(status, 0) << "the program ends by itself";
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(questions.size(), 1u) << "asked once";
    EXPECT_TRUE(mainShownBehind);
    EXPECT_FALSE(session->isBusy()) << "the quit waited for the action to come to rest";
    EXPECT_EQ(session->phase(), Session::Phase::completed);
    ASSERT_TRUE(session->report());
    EXPECT_EQ(session->report()->count(Outcome::movedToTrash), 1);
    EXPECT_EQ(session->report()->count(Outcome::notProcessed), 2);
    EXPECT_EQ(log->entries(session->report()->actionID).size(), 3u) << "every item logged";
    app.reset();
    QGuiApplication::setQuitOnLastWindowClosed(true);
}

TEST_F(AppDelegateTest, TapsLeadToTheirTools) {
    // One case per notification identifier. `screen` is the screen expected afterwards and
    // `scanning` is the tool expected busy; absent means neither changes.
    struct Case {
        std::string identifier;
        std::map<std::string, std::string> userInfo;
        std::optional<std::string> screen; // selected afterwards; absent: unchanged
        std::optional<std::string> scanning;
    };
    // A securityWatch identifier opens and scans the security tool. A trashedApp identifier does
    // so only with an `app` entry in userInfo. The disk alert and the checkup reminder change
    // neither screen nor scans.
    const std::vector<Case> cases{
        {"securityWatch./home/u/.config/autostart/x.desktop", {}, "security", "security"},
        {"trashedApp.Editor.app", {{"app", "Editor"}}, "apps", "apps"},
        {"trashedApp.Editor.app", {}, std::nullopt, std::nullopt},
        {"alert.lowDisk|/", {}, std::nullopt, std::nullopt},
        {"checkup.reminder", {}, std::nullopt, std::nullopt},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.identifier);
        // Each case gets fresh state, starting on the overview, with the counter reset.
        makeStateWith({parkingTool("apps"), parkingTool("security")});
        state->setSelectedScreen("overview");
        broughtForward = 0;
        auto app = delegate();
        app->route(test.identifier, test.userInfo);
        EXPECT_EQ(state->selectedScreen(), test.screen.value_or("overview"));
        EXPECT_EQ(broughtForward, test.screen ? 1 : 0);
        for (const auto& tool : state->tools())
            EXPECT_EQ(tool.session->isBusy(), tool.id == test.scanning) << tool.id;
        // Every session is stopped and awaited, so the next case starts with nothing busy.
        for (const auto& tool : state->tools()) tool.session->stop();
        ASSERT_TRUE(main->runUntil([&] { return !state->busySession(); }));
    }
}

TEST_F(AppDelegateTest, ATapWhileAnotherToolIsBusyOnlyShowsTheScreen) {
    makeStateWith({parkingTool("junk"), parkingTool("security")});
    auto junk = state->tools()[0].session;
    junk->setScope({temp.path()});
    junk->startScan();
    auto app = delegate();
    // Because junk is already scanning, the tap only shows the security screen and starts no
    // second scan.
    app->route("securityWatch./tmp/x", {});
    EXPECT_EQ(state->selectedScreen(), "security");
    EXPECT_EQ(broughtForward, 1);
    EXPECT_FALSE(state->tools()[1].session->isBusy());
    junk->stop();
    ASSERT_TRUE(main->runUntil([&] { return !junk->isBusy(); }));
}

TEST_F(AppDelegateTest, TheInstalledDelegateRoutesTheNotifiersTaps) {
    makeStateWith({parkingTool("security")});
    auto app = delegate();
    // This notifier only keeps the tap handler, so the test can tap as the platform would.
    class TappableNotifier final : public Notifier {
    public:
        Tap tap;
        void post(const Notification&) override {}
        bool permitted() override { return true; }
        void onTap(Tap handler) override { tap = std::move(handler); }
    } notifier;
    app->install(notifier);
    ASSERT_TRUE(notifier.tap);
    notifier.tap("securityWatch./tmp/x", {});
    EXPECT_EQ(state->selectedScreen(), "security");
    state->tools()[0].session->stop();
    ASSERT_TRUE(main->runUntil([&] { return !state->busySession(); }));
    // Installing turned off Qt's quit-on-last-window, so it is turned back on here for later
    // tests.
    app.reset();
    QGuiApplication::setQuitOnLastWindowClosed(true);
}

TEST_F(AppDelegateTest, IgnoringASourceTwiceAddsItOnce) {
    int rebuilds = 0;
    auto made = dependencies();
    // Rebuilds are counted, and a null scanner is returned, because only whether a rebuild happens
    // matters here.
    made.rebuildScanner = [&](const std::shared_ptr<const ModuleScanner>&, const ScannerSettings&) {
        ++rebuilds;
        return std::shared_ptr<const ModuleScanner>();
    };
    state = AppState::make(std::move(made));
    state->installTools({tool("downloads")});
    // Each changed field is collected by its raw name, for takeTold to return.
    state->observe([this](AppState::Field field) { told.emplace_back(rawValue(field)); });
    // Rebuilds made while installing tools are counted as the baseline, so only rebuilds caused by
    // ignoreSource are measured.
    const int before = rebuilds;

    // A new source is stored in state and defaults, triggers one rebuild, and reports one change.
    state->ignoreSource("site:example.com", "downloads");
    EXPECT_EQ(state->get(Settings::downloadsIgnoredSources), Strings{"site:example.com"});
    EXPECT_EQ(defaults->stringArray("downloadsIgnoredSources"), Strings{"site:example.com"});
    EXPECT_EQ(rebuilds, before + 1);
    EXPECT_EQ(takeTold(), Strings{"downloadsIgnoredSources"});

    defaults->remove("downloadsIgnoredSources"); // a second write would bring it back
    // The same source again, even from another tool, changes nothing: nothing is written to
    // defaults, nothing is rebuilt and nothing is reported.
    state->ignoreSource("site:example.com", "other");
    EXPECT_EQ(state->get(Settings::downloadsIgnoredSources), Strings{"site:example.com"});
    EXPECT_FALSE(defaults->stringArray("downloadsIgnoredSources"));
    EXPECT_EQ(rebuilds, before + 1);
    EXPECT_TRUE(takeTold().empty());

    // A different source is appended after the existing one, in the order added.
    state->ignoreSource("app:Browser", "downloads");
    EXPECT_EQ(state->get(Settings::downloadsIgnoredSources), (Strings{"site:example.com", "app:Browser"}));
}

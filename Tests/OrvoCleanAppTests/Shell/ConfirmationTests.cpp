#include "OrvoCleanApp/Shell/Confirmation.hpp"

#include "OrvoCleanApp/Shell/FolderDialog.hpp"
#include "OrvoCleanApp/Shell/MainMenu.hpp"
#include "OrvoCleanApp/Services/DesktopFocus.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QEvent>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHideEvent>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace orvo;

namespace {

// Lets the closed question's deletion and the activation it gives back run.
void settle() {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

// The main window with its menus (Ctrl+Q counts its quits) and a question asked over it.
class ConfirmationTest : public ::testing::Test {
protected:
    QMainWindow window;
    int quits = 0, confirmed = 0;

    void SetUp() override {
        MainMenu::install(window, {.quit = [this] { ++quits; }});
        auto* inside = new QWidget(&window);
        inside->setFocusPolicy(Qt::StrongFocus);
        window.setCentralWidget(inside);
        window.resize(640, 480);
        window.show();
        QApplication::setActiveWindow(&window);
        inside->setFocus();
        settle();
    }

    // A question over the window, active as the desktop makes a new window.
    QPointer<QMessageBox> ask() {
        QPointer<QMessageBox> box = askToConfirm(
            window.centralWidget(), {"question", "Do it?", "It can be undone.", "Do It", "questionConfirm"},
            [this] { ++confirmed; });
        QApplication::setActiveWindow(box);
        settle();
        return box;
    }
    QAbstractButton* button(QMessageBox& box, const char* name) { return box.findChild<QAbstractButton*>(name); }
    // The main window has the keys again: active, and Ctrl+Q reaches its menu.
    void expectKeysBack() {
        EXPECT_TRUE(QTest::qWaitFor([this] { return window.isActiveWindow(); }, 5000));
        quits = 0;
        QTest::keyClick(window.centralWidget(), Qt::Key_Q, Qt::ControlModifier);
        EXPECT_EQ(quits, 1);
    }
    void click(QMessageBox& box, const char* name) { QTest::mouseClick(button(box, name), Qt::LeftButton); }
};

} // namespace

// Some window managers activate nothing when a window goes: a question closed
// with the mouse or the keys would leave the main window deaf to Ctrl+Q.
TEST_F(ConfirmationTest, AnsweredHoweverTheQuestionLeavesTheMainWindowActiveForItsKeys) {
    struct Case {
        std::string how;
        std::function<void(QMessageBox&)> answer;
        int confirmed;
    };
    const std::vector<Case> cases{
        {"the action's button clicked", [this](QMessageBox& box) { click(box, "questionConfirm"); }, 1},
        {"Cancel clicked", [this](QMessageBox& box) { click(box, "confirmCancel"); }, 0},
        {"Escape", [](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Escape); }, 0},
        {"Return", [](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Return); }, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        confirmed = quits = 0;
        QPointer<QMessageBox> box = ask();
        ASSERT_TRUE(box);
        ASSERT_TRUE(box->isActiveWindow());
        ASSERT_FALSE(window.isActiveWindow());
        c.answer(*box);
        settle();
        EXPECT_FALSE(box) << "answered, the question is gone";
        EXPECT_EQ(confirmed, c.confirmed);
        EXPECT_TRUE(window.isActiveWindow());
        QTest::keyClick(window.centralWidget(), Qt::Key_Q, Qt::ControlModifier);
        EXPECT_EQ(quits, 1);
    }
}

// A question the user left for another window closes without taking that
// window's activation away.
TEST_F(ConfirmationTest, AQuestionClosedWhileAnotherWindowIsActiveLeavesThatWindowActive) {
    QPointer<QMessageBox> box = ask();
    ASSERT_TRUE(box);
    QWidget other;
    other.resize(200, 100);
    other.show();
    QApplication::setActiveWindow(&other);
    settle();
    button(*box, "confirmCancel")->click();
    settle();
    EXPECT_FALSE(box);
    EXPECT_TRUE(other.isActiveWindow());
    EXPECT_FALSE(window.isActiveWindow());
}

// Under X in the Qt releases that leave the activation to the window system,
// the question's hide comes while it is still the active window, and its
// deactivation only after: the window gets its keys back all the same.
TEST_F(ConfirmationTest, AHideThatComesWhileTheQuestionIsStillActiveGivesTheKeysBack) {
    QPointer<QMessageBox> box = ask();
    ASSERT_TRUE(box);
    ASSERT_TRUE(box->isActiveWindow());
    QHideEvent hidden;
    QCoreApplication::sendEvent(box, &hidden);
    expectKeysBack();
}

// A window manager may hand the activation to the window and move it again as
// it learns of the question's going (here to a window that is no widget of
// the application's, as to nothing); the window asks again until it has it.
TEST_F(ConfirmationTest, AnActivationMovedAwayRightAfterTheCloseIsAskedForAgain) {
    QPointer<QMessageBox> box = ask();
    ASSERT_TRUE(box);
    QWindow elsewhere;
    elsewhere.resize(10, 10);
    struct MovedAway : QObject {
        QWindow* to = nullptr;
        bool once = false, moved = false;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::WindowActivate && !std::exchange(once, true))
                QMetaObject::invokeMethod(this, [this] {
                    to->show();
                    to->requestActivate();
                    moved = true;
                }, Qt::QueuedConnection);
            return false;
        }
    } manager;
    manager.to = &elsewhere;
    window.installEventFilter(&manager);
    click(*box, "confirmCancel");
    ASSERT_TRUE(QTest::qWaitFor([&] { return manager.moved; }, 5000));
    expectKeysBack();
    window.removeEventFilter(&manager);
}

// The desktop as the hand-back reads it: a window of the application's has the
// focus while Qt has one; once the focus is on `elsewhere` (which stands for
// what the X server would name, there being no other program here) it is
// where `away` says.
class Desktop {
public:
    DesktopFocus away = DesktopFocus::noWindow;
    QWindow elsewhere;
    // Whether the application's window `watched` was given the focus after `elsewhere` had it.
    bool pulledBack = false, wentElsewhere = false;

    explicit Desktop(QWidget& watched) {
        elsewhere.resize(10, 10);
        live_ = replaceDesktopFocusReader([this] {
            QWindow* focus = QGuiApplication::focusWindow();
            if (focus == &elsewhere) return away;
            return focus ? DesktopFocus::thisApplication : DesktopFocus::noWindow;
        });
        watch_ = QObject::connect(qApp, &QGuiApplication::focusWindowChanged, [this, &watched](QWindow* focus) {
            if (focus == &elsewhere) wentElsewhere = true;
            if (wentElsewhere && focus && focus == watched.windowHandle()) pulledBack = true;
        });
    }
    ~Desktop() {
        QObject::disconnect(watch_);
        replaceDesktopFocusReader(std::move(live_));
    }
    // The focus leaves the application, as the window manager or another program moves it.
    void moveFocusAway() {
        elsewhere.show();
        elsewhere.requestActivate();
    }

private:
    DesktopFocusReader live_;
    QMetaObject::Connection watch_;
};

// The window manager hands the main window the activation back after a
// question and then puts the focus on nothing (as a manager on a second X
// screen does): the main window, active once already, asks for it again.
TEST_F(ConfirmationTest, FocusGoingToNoWindowAfterTheKeysWereBackIsAskedForAgain) {
    Desktop desktop(window);
    desktop.away = DesktopFocus::noWindow;
    QPointer<QMessageBox> box = ask();
    ASSERT_TRUE(box);
    click(*box, "confirmCancel");
    ASSERT_TRUE(QTest::qWaitFor([this] { return window.isActiveWindow(); }, 5000));
    // A moment later, well within the while the window looks after its activation.
    QTest::qWait(150);
    ASSERT_TRUE(window.isActiveWindow());
    desktop.moveFocusAway();
    ASSERT_TRUE(QTest::qWaitFor([&] { return desktop.wentElsewhere; }, 5000)) << "the focus went to no window";
    expectKeysBack();
}

// Another program takes the focus as the question closes, or just after the
// main window had it back (a page the question opened in the browser, a
// window the user clicked): it keeps it, the main window is not raised over it.
TEST_F(ConfirmationTest, AnotherProgramTakingTheFocusAfterAQuestionKeepsIt) {
    for (const bool first : {true, false}) {
        SCOPED_TRACE(first ? "as the question closes" : "once the main window had it back");
        Desktop desktop(window);
        desktop.away = DesktopFocus::otherApplication;
        QPointer<QMessageBox> box = ask();
        ASSERT_TRUE(box);
        click(*box, "confirmCancel");
        if (!first) {
            ASSERT_TRUE(QTest::qWaitFor([this] { return window.isActiveWindow(); }, 5000));
            QTest::qWait(150);
        }
        desktop.moveFocusAway();
        // Longer than the hand-back looks after the window.
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 1500) {
            QTest::qWait(20);
            settle();
        }
        EXPECT_TRUE(desktop.wentElsewhere);
        EXPECT_FALSE(desktop.pulledBack) << "the main window took the focus back from the other program";
        EXPECT_EQ(QGuiApplication::focusWindow(), &desktop.elsewhere);
        EXPECT_FALSE(window.isActiveWindow());
        QApplication::setActiveWindow(&window);
        settle();
    }
}

// The folder chooser, a modal file dialog of Qt's own, is a question too.
TEST_F(ConfirmationTest, TheFolderChooserAnsweredLeavesTheMainWindowActiveForItsKeys) {
    struct Case {
        std::string how;
        std::function<void(QFileDialog&)> answer;
        bool chosen;
    };
    const std::vector<Case> cases{
        {"Cancel clicked", [](QFileDialog& dialog) {
             QTest::mouseClick(dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel), Qt::LeftButton);
         }, false},
        {"Return", [](QFileDialog& dialog) { QTest::keyClick(&dialog, Qt::Key_Return); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        bool answered = false;
        // The chooser runs its own loop: it is answered from within, once it is the active window.
        QTimer answering;
        QObject::connect(&answering, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeWindow());
            if (!dialog || answered) return;
            answered = true;
            c.answer(*dialog);
        });
        answering.start(10);
        // Never made active: closed unanswered, so the test goes on.
        QTimer giveUp;
        giveUp.setSingleShot(true);
        QObject::connect(&giveUp, &QTimer::timeout, [] {
            for (QWidget* top : QApplication::topLevelWidgets())
                if (auto* dialog = qobject_cast<QFileDialog*>(top); dialog && dialog->isVisible()) dialog->reject();
        });
        giveUp.start(5000);
        const auto chosen = chooseFolders(window.centralWidget(), false);
        answering.stop();
        giveUp.stop();
        ASSERT_TRUE(answered) << "the chooser became the active window";
        EXPECT_EQ(chosen.has_value(), c.chosen);
        settle();
        expectKeysBack();
    }
}

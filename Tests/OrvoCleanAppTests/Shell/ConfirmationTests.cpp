#include "OrvoCleanApp/Shell/Confirmation.hpp"

#include "OrvoCleanApp/Shell/MainMenu.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QTest>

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

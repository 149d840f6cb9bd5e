#pragma once
// A question answered as a person answers it (once it is the active window,
// by a click or a key), and what the window it stood over must have at once
// afterwards: the activation, and its keys (Ctrl+Q, as the main window's menu
// has it). A window's shortcut reaches it only while it is the active window,
// so a question that leaves it inactive leaves it deaf to Ctrl+Q.

#include "OrvoCleanApp/Shell/MainMenu.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>

namespace orvo::test {

// How a question is answered.
struct Answer {
    std::string how;
    std::function<void(QDialog&)> give;
};

// A button of the question, by its object name, clicked with the mouse.
inline Answer clicking(const char* button) {
    return {std::string("clicked ") + button, [button](QDialog& dialog) {
                auto* found = dialog.findChild<QAbstractButton*>(QString::fromLatin1(button));
                ASSERT_NE(found, nullptr) << button;
                QTest::mouseClick(found, Qt::LeftButton);
            }};
}
// A standard button of the question's button box (a file dialog's Cancel).
inline Answer clickingBox(QDialogButtonBox::StandardButton which, const char* how) {
    return {how, [which](QDialog& dialog) {
                auto* box = dialog.findChild<QDialogButtonBox*>();
                ASSERT_NE(box, nullptr);
                ASSERT_NE(box->button(which), nullptr);
                QTest::mouseClick(box->button(which), Qt::LeftButton);
            }};
}
// A key pressed in the question.
inline Answer pressing(Qt::Key key, const char* how) {
    return {how, [key](QDialog& dialog) { QTest::keyClick(&dialog, key); }};
}
inline Answer pressingEscape() { return pressing(Qt::Key_Escape, "Escape"); }
inline Answer pressingReturn() { return pressing(Qt::Key_Return, "Return"); }

// Which question is meant.
using Question = std::function<bool(const QDialog&)>;
inline Question named(const char* name) {
    return [name](const QDialog& dialog) { return dialog.objectName() == QLatin1String(name); };
}
template <class Dialog>
Question ofClass() {
    return [](const QDialog& dialog) { return qobject_cast<const Dialog*>(&dialog) != nullptr; };
}

// Lets a closed question's deletion and the activation it hands back run.
inline void settleQuestions() {
    for (int i = 0; i < 2; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// Calls `ask`, which shows the question `is` picks (or runs a modal one to its
// end), and gives it `answer` once it is the active window. Fails when no such
// question became active within a few seconds; it is rejected then, so a modal
// one lets the test go on.
inline ::testing::AssertionResult answerOnceActive(const Question& is, const std::function<void()>& ask,
                                                   const Answer& answer) {
    constexpr qint64 patienceMs = 5000;
    bool answered = false, gaveUp = false;
    QElapsedTimer asked;
    asked.start();
    QTimer answering;
    QObject::connect(&answering, &QTimer::timeout, [&] {
        auto* active = qobject_cast<QDialog*>(QApplication::activeWindow());
        if (active && active->isVisible() && is(*active)) {
            answering.stop();
            answered = true;
            answer.give(*active);
        } else if (asked.elapsed() > patienceMs) {
            answering.stop();
            gaveUp = true;
            for (QWidget* top : QApplication::topLevelWidgets())
                if (auto* dialog = qobject_cast<QDialog*>(top); dialog && dialog->isVisible() && is(*dialog))
                    dialog->reject();
        }
    });
    answering.start(10);
    ask();
    // Either comes within the patience; what the wait says adds nothing.
    static_cast<void>(QTest::qWaitFor([&] { return answered || gaveUp; }, int(patienceMs) + 1000));
    answering.stop();
    if (!answered) {
        QWidget* active = QApplication::activeWindow();
        return ::testing::AssertionFailure() << "the question never became the active window; active: "
                                             << (active ? active->objectName().toStdString() : "none");
    }
    settleQuestions();
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QDialog*>(top); dialog && dialog->isVisible() && is(*dialog))
            return ::testing::AssertionFailure() << "answered, the question is still shown";
    return ::testing::AssertionSuccess();
}

// The Ctrl+Q of a window a question stands over, counted: a shortcut of the
// window's own, or the Quit of its menu (counted in place of quitting).
class QuitKeys {
public:
    explicit QuitKeys(QWidget& window) : window_(&window), shortcut_(new QShortcut(MainMenu::quitKeys, &window)) {
        QObject::connect(shortcut_, &QShortcut::activated, [this] { ++quits_; });
    }
    QuitKeys(QWidget& window, QObject& quit) : window_(&window), counter_(quits_) { quit.installEventFilter(&counter_); }
    ~QuitKeys() { delete shortcut_.data(); }
    QuitKeys(const QuitKeys&) = delete;
    QuitKeys& operator=(const QuitKeys&) = delete;

    // The window is the active window again (within the hand-back's second)
    // and Ctrl+Q pressed in it reaches it, once.
    ::testing::AssertionResult reachTheWindow() {
        if (!QTest::qWaitFor([this] { return window_->isActiveWindow(); }, 2000)) {
            QWidget* active = QApplication::activeWindow();
            return ::testing::AssertionFailure() << "the window is not active again; active: "
                                                 << (active ? active->metaObject()->className() : "none") << " \""
                                                 << (active ? active->objectName().toStdString() : "") << "\"";
        }
        quits_ = 0;
        QTest::keyClick(window_, Qt::Key_Q, Qt::ControlModifier);
        if (quits_ != 1) return ::testing::AssertionFailure() << "Ctrl+Q reached the window " << quits_ << " times";
        return ::testing::AssertionSuccess();
    }

private:
    // Takes the shortcut events of the menu's Quit.
    struct Counter final : QObject {
        explicit Counter(int& count) : count(count) {}
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() != QEvent::Shortcut) return false;
            ++count;
            return true;
        }
        int& count;
    };

    QWidget* window_;
    int quits_ = 0;
    QPointer<QShortcut> shortcut_;
    Counter counter_{quits_};
};

} // namespace orvo::test

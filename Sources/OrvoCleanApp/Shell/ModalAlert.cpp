/*
 * Runs a blocking message box for the application-level questions and final messages, parented to
 * whichever window is current so it stays over it. When a reword callback is given, a timer asks
 * it for new texts every rewordPoll milliseconds while exec() runs, and stops after the first
 * answer. With a confirm label the alert is a two-button warning whose result is whether that
 * button was clicked; without one it is an informational box with OK that always answers false.
 */
#include "OrvoCleanApp/Shell/ModalAlert.hpp"

#include "OrvoCleanApp/Shell/Confirmation.hpp"
#include "OrvoCleanApp/Style/Widgets.hpp"
#include "OrvoCore/Text/Fixed/Application.hpp"
#include "OrvoCore/Text/Fixed/Confirmation.hpp"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

namespace orvo {

namespace {

// Interval of the reword poll; at 200 ms the callback is asked five times a second.
constexpr int rewordPoll = 200; // ms

// The active window, else the main window while it is shown: an alert without a
// parent is a window of its own, and its closing can be the last window closed.
QWidget* alertParent() {
    if (QWidget* active = QApplication::activeWindow()) return active;
    // The main window is found by its object name "main"; a hidden one is skipped, so the alert
    // can end up without a parent.
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->objectName() == QLatin1String("main") && window->isVisible()) return window;
    return nullptr;
}

} // namespace

bool runModalAlert(const char* objectName, const std::string& title, const std::string& body,
                   std::optional<std::string_view> confirm, const std::function<std::optional<AlertTexts>()>& reword) {
    // The icon follows the kind of alert: a warning when there is something to confirm,
    // information otherwise.
    QMessageBox alert(confirm ? QMessageBox::Warning : QMessageBox::Information, qshown(S::appName), qshown(title),
                      QMessageBox::NoButton, alertParent());
    alert.setObjectName(QString::fromLatin1(objectName));
    // Plain text, so markup characters in a title or body show as typed.
    alert.setTextFormat(Qt::PlainText);
    alert.setInformativeText(qshown(body));
    handBackActivationOnClose(alert);
    QTimer watch;
    if (reword) {
        // The lambda captures alert and watch by reference; both are locals that outlive exec(),
        // the only time the timer fires.
        QObject::connect(&watch, &QTimer::timeout, &alert, [&] {
            if (auto now = reword()) {
                alert.setText(qshown(now->title));
                alert.setInformativeText(qshown(now->body));
                // The timer stops after the first non-empty answer, so later changes are not
                // shown.
                watch.stop();
            }
        });
        watch.start(rewordPoll);
    }
    if (!confirm) {
        alert.addButton(QMessageBox::Ok);
        alert.exec();
        // An alert with OK alone has nothing to confirm, so the answer is false however it was
        // closed.
        return false;
    }
    auto* cancel = alert.addButton(qshown(S::cancel), QMessageBox::RejectRole);
    auto* chosen = alert.addButton(qshown(*confirm), QMessageBox::DestructiveRole);
    cancel->setObjectName(alert.objectName() + QLatin1String(".cancel"));
    chosen->setObjectName(alert.objectName() + QLatin1String(".confirm"));
    // Cancel is both default and escape button, so Enter and Escape both decline.
    alert.setDefaultButton(cancel);
    alert.setEscapeButton(cancel);
    alert.exec();
    // Any close other than choosing the confirm button answers false.
    return alert.clickedButton() == chosen;
}

} // namespace orvo

#include "OrvoCleanApp/Services/ActivationHandBack.hpp"

#include "OrvoCleanApp/Services/DesktopFocus.hpp"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QEvent>
#include <QPointer>
#include <QTimer>

#include <utility>

namespace orvo {

namespace {

// Asks the window manager to activate `host` whenever no window has the focus,
// from the question's close on and for a short while. Under X the server
// learns of the question's hide after the application has, and the manager
// then moves the focus as it likes: to nothing, with some, or away again after
// granting the request (a manager on a second X screen takes it as the focus
// leaves this one); so neither one request at the close nor asking until the
// host was active once is enough. The asking ends at once when a window of
// another program has the focus (the user turned to it, or it was opened from
// the question), or another window of the application is active (the user
// chose it, or a new question came up), when the host goes, or when the while
// has passed. It lives with the host.
class HandBack final : public QObject {
public:
    HandBack(QWidget& host, QWidget& closed) : QObject(&host), host_(&host), closed_(&closed) {
        since_.start();
        connect(&retry_, &QTimer::timeout, this, &HandBack::check);
        retry_.start(handBackRetryMs);
        check();
    }

private:
    void check() {
        if (!host_->isVisible() || since_.elapsed() > handBackPatienceMs ||
            desktopFocus() == DesktopFocus::otherApplication) {
            finish();
            return;
        }
        QWidget* active = QApplication::activeWindow();
        if (active == host_) return;
        if (active && active != closed_) {
            finish();
            return;
        }
        host_->raise();
        host_->activateWindow();
    }
    void finish() {
        retry_.stop();
        deleteLater();
    }

    QWidget* host_;
    QPointer<QWidget> closed_;
    QElapsedTimer since_;
    QTimer retry_;
};

// Watches a dialog for its closing while it is the active window (by a button,
// Escape, Return, the window manager or its owner's going alike). The order
// differs with the platform and the Qt release: the activation may be taken
// away before the hide arrives (the dialog notes a deactivation that comes
// while it is being hidden), or be left to the window system, and the dialog
// is still the active window when its hide arrives. A deactivation while the
// dialog stays shown (another window was chosen) gives nothing back, nor does
// a hide of the window system's own (minimised).
class ActivationHandBack final : public QObject {
public:
    explicit ActivationHandBack(QDialog& dialog) : QObject(&dialog) { dialog.installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* dialog = static_cast<QWidget*>(watched);
        switch (event->type()) {
        case QEvent::Show:
            // Kept for a close that comes as the owner leaves the window (a screen replaced).
            host_ = hostOf(*dialog);
            break;
        case QEvent::WindowDeactivate:
            closingActive_ = dialog->isHidden();
            break;
        case QEvent::Hide:
            if (event->spontaneous()) break;
            if (std::exchange(closingActive_, false) || QApplication::activeWindow() == dialog) {
                QWidget* host = hostOf(*dialog);
                if (!host || !host->isVisible()) host = host_;
                if (host && host->isVisible()) new HandBack(*host, *dialog);
            }
            break;
        default:
            break;
        }
        return false;
    }

private:
    static QWidget* hostOf(const QWidget& dialog) {
        return dialog.parentWidget() ? dialog.parentWidget()->window() : nullptr;
    }

    bool closingActive_ = false;
    QPointer<QWidget> host_;
};

} // namespace

void handBackActivationOnClose(QDialog& dialog) { new ActivationHandBack(dialog); }

} // namespace orvo

#include "OrvoCleanApp/Services/ActivationHandBack.hpp"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QEvent>
#include <QPointer>
#include <QTimer>

#include <utility>

namespace orvo {

namespace {

// How often, and for how long, the window a question stood over asks for its
// activation back once the question closed: long enough for a window manager
// that moves the focus late, short enough that a user who turned to another
// application at once is not pulled back.
constexpr int handBackRetryMs = 50;
constexpr qint64 handBackPatienceMs = 1000;

// Asks the window manager to activate `host` until it has, from the question's
// close on. Under X the server learns of the question's hide after the
// application has, and the manager then moves the focus as it likes (to
// nothing, with some, or away again after granting the request); so one
// request at the close is not enough. The asking stops once the host is
// active, once another window of the application is (the user chose it, or a
// new question came up), when the host goes, or after a short while. It lives
// with the host.
class HandBack final : public QObject {
public:
    HandBack(QWidget& host, QWidget& closed) : QObject(&host), host_(&host), closed_(&closed) {
        since_.start();
        ask();
        auto* retry = new QTimer(this);
        connect(retry, &QTimer::timeout, this, &HandBack::check);
        retry->start(handBackRetryMs);
    }

private:
    void check() {
        QWidget* active = QApplication::activeWindow();
        const bool settled = active == host_ || (active && active != closed_);
        if (settled || !host_->isVisible() || since_.elapsed() > handBackPatienceMs) {
            deleteLater();
            return;
        }
        ask();
    }
    void ask() {
        host_->raise();
        host_->activateWindow();
    }

    QWidget* host_;
    QPointer<QWidget> closed_;
    QElapsedTimer since_;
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

#include "OrvoCleanApp/Shell/Confirmation.hpp"

#include "OrvoCleanApp/Style/Widgets.hpp"
#include "OrvoCore/Text/Fixed/Application.hpp"
#include "OrvoCore/Text/Fixed/Confirmation.hpp"

#include <QAbstractButton>
#include <QEvent>
#include <QMessageBox>
#include <QPushButton>

#include <utility>

namespace orvo {

namespace {

// Watches a dialog for its closing while it is the active window. Hiding a
// window takes its activation away before its hide arrives, so the dialog
// notes a deactivation that comes while it is being hidden; one that comes
// while it stays shown (another window was chosen) gives nothing back, nor
// does a hide of the window system's own (minimised).
class ActivationHandBack final : public QObject {
public:
    explicit ActivationHandBack(QDialog& dialog) : QObject(&dialog) { dialog.installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* dialog = static_cast<QWidget*>(watched);
        if (event->type() == QEvent::WindowDeactivate) {
            closingActive_ = dialog->isHidden();
        } else if (event->type() == QEvent::Hide && !event->spontaneous()) {
            QWidget* host = dialog->parentWidget() ? dialog->parentWidget()->window() : nullptr;
            if (std::exchange(closingActive_, false) && host && host->isVisible()) {
                host->raise();
                host->activateWindow();
            }
        }
        return false;
    }

private:
    bool closingActive_ = false;
};

} // namespace

void handBackActivationOnClose(QDialog& dialog) { new ActivationHandBack(dialog); }

QPointer<QMessageBox> askToConfirm(QWidget* parent, const Confirmation& question, std::function<void()> confirmed,
                                   std::function<void()> closed) {
    auto* box = new QMessageBox(question.destructive ? QMessageBox::Warning : QMessageBox::Question,
                                qshown(S::appName), qshown(question.title), QMessageBox::NoButton, parent);
    box->setObjectName(QString::fromLatin1(question.objectName));
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(qshown(question.message));
    box->setWindowModality(Qt::NonModal);
    auto* act = box->addButton(qshown(question.confirm),
                               question.destructive ? QMessageBox::DestructiveRole : QMessageBox::AcceptRole);
    act->setObjectName(QString::fromLatin1(question.confirmObjectName));
    auto* cancel = box->addButton(qshown(S::cancel), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("confirmCancel"));
    box->setEscapeButton(cancel);
    box->setDefaultButton(question.destructive ? cancel : static_cast<QPushButton*>(act));
    handBackActivationOnClose(*box);
    QObject::connect(box, &QMessageBox::finished, box,
                     [box, act, confirmed = std::move(confirmed), closed = std::move(closed)] {
                         const bool chosen = box->clickedButton() == act;
                         box->deleteLater();
                         if (closed) closed();
                         if (chosen && confirmed) confirmed();
                     });
    box->show();
    return box;
}

} // namespace orvo

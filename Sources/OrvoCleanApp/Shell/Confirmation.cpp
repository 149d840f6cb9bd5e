/*
 * Shows a non-modal confirmation box and reports the answer through callbacks. The box deletes
 * itself once it finishes, so the returned QPointer becomes null then.
 */
#include "OrvoCleanApp/Shell/Confirmation.hpp"

#include "OrvoCleanApp/Style/Widgets.hpp"
#include "OrvoCore/Text/Fixed/Application.hpp"
#include "OrvoCore/Text/Fixed/Confirmation.hpp"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

#include <utility>

namespace orvo {

QPointer<QMessageBox> askToConfirm(QWidget* parent, const Confirmation& question, std::function<void()> confirmed,
                                   std::function<void()> closed) {
    // A destructive question gets a warning icon, DestructiveRole and Cancel as default. Any other
    // question gets a question icon, AcceptRole and the confirm button as default.
    auto* box = new QMessageBox(question.destructive ? QMessageBox::Warning : QMessageBox::Question,
                                qshown(S::appName), qshown(question.title), QMessageBox::NoButton, parent);
    box->setObjectName(QString::fromLatin1(question.objectName));
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(qshown(question.message));
    // Non-modal, so this call returns at once and the answer arrives only through `finished`.
    box->setWindowModality(Qt::NonModal);
    auto* act = box->addButton(qshown(question.confirm),
                               question.destructive ? QMessageBox::DestructiveRole : QMessageBox::AcceptRole);
    act->setObjectName(QString::fromLatin1(question.confirmObjectName));
    auto* cancel = box->addButton(qshown(S::cancel), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("confirmCancel"));
    // Escape counts as Cancel.
    box->setEscapeButton(cancel);
    box->setDefaultButton(question.destructive ? cancel : static_cast<QPushButton*>(act));
    handBackActivationOnClose(*box);
    // `finished` fires however the box closes, and only a click on the confirm button counts as
    // chosen. `closed` always runs first, then `confirmed` if chosen.
    QObject::connect(box, &QMessageBox::finished, box,
                     [box, act, confirmed = std::move(confirmed), closed = std::move(closed)] {
                         const bool chosen = box->clickedButton() == act;
                         // Deferred deletion keeps the box alive for the rest of this handler.
                         box->deleteLater();
                         if (closed) closed();
                         if (chosen && confirmed) confirmed();
                     });
    box->show();
    return box;
}

} // namespace orvo

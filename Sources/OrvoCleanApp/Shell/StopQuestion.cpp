/*
 * Asks whether to stop a running scan in a non-modal warning box that offers Stop and Keep
 * Scanning. `open` marks the box as showing, so a second call does nothing while it is up. When
 * the box finishes, `open` is cleared, the box is deleted later, and `stop` runs only if Stop was
 * the button clicked.
 */
#include "OrvoCleanApp/Shell/StopQuestion.hpp"

#include "OrvoCleanApp/Shell/Confirmation.hpp"
#include "OrvoCleanApp/Style/Widgets.hpp"
#include "OrvoCore/Text/Fixed/Application.hpp"
#include "OrvoCore/Text/Fixed/Scanning.hpp"

#include <QAbstractButton>
#include <QPushButton>
#include <QMessageBox>
#include <QWidget>

namespace orvo {

void askToStop(QWidget* parent, QMessageBox*& open, const StopQuestion& question, std::function<void()> stop) {
    // A question already showing is left alone, so repeated requests never stack a second box.
    if (open) return;
    auto* box = new QMessageBox(QMessageBox::Warning, qshown(S::appName), qshown(question.title),
                                QMessageBox::NoButton, parent);
    box->setObjectName(QString::fromLatin1(question.objectName));
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(qshown(question.body));
    box->setWindowModality(Qt::NonModal);
    auto* stopButton = box->addButton(qshown(S::stop), QMessageBox::DestructiveRole);
    stopButton->setObjectName(QString::fromLatin1(question.stopObjectName));
    auto* keep = box->addButton(qshown(S::keepScanning), QMessageBox::RejectRole);
    keep->setObjectName(QStringLiteral("keepScanning"));
    box->setEscapeButton(keep);
    box->setDefaultButton(keep);
    handBackActivationOnClose(*box);
    open = box;
    // `open` is a member of `parent`, which owns the box: it outlives the answer.
    QObject::connect(box, &QMessageBox::finished, parent, [&open, box, stopButton, stop = std::move(stop)] {
        // This is read before the box is cleared. Escape and the window's close both choose the
        // keep button, so only a click on Stop counts as stopping.
        const bool stopping = box->clickedButton() == stopButton;
        open = nullptr;
        // The box is still emitting `finished` here, so it is deleted later rather than at once.
        box->deleteLater();
        if (stopping && stop) stop();
    });
    box->show();
}

} // namespace orvo

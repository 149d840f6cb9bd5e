/*
 * Keeps at most one non-modal refusal warning per QPointer. A missing refusal closes it, a new
 * refusal while it is up rewrites and raises it, and otherwise a fresh box is made over the
 * owner's window. The finished handler clears the pointer and calls dismissed only while the
 * pointer still names that box, and deletes the box later in every case.
 */
#include "OrvoCleanApp/Shell/RefusalAlert.hpp"

#include "OrvoCleanApp/Shell/Confirmation.hpp"
#include "OrvoCleanApp/Style/Widgets.hpp"
#include "OrvoCore/Text/Fixed/ActionLog.hpp"
#include "OrvoCore/Text/Fixed/Application.hpp"
#include "OrvoCore/Text/S.hpp"

#include <QMessageBox>
#include <QPushButton>

namespace orvo {

void showRefusal(QWidget& owner, QPointer<QMessageBox>& alert, const std::optional<std::string>& refusal,
                 std::function<void()> dismissed) {
    if (!refusal) {
        if (alert) alert->close();
        return;
    }
    const QString text = qshown(*refusal);
    if (alert) {
        alert->setText(text);
        alert->raise();
        return;
    }
    // Parented to the owner's top-level window so it stands over it.
    alert = new QMessageBox(QMessageBox::Warning, qshown(S::appName), text, QMessageBox::NoButton, owner.window());
    alert->setObjectName(QStringLiteral("refusalAlert"));
    alert->setWindowModality(Qt::NonModal);
    auto* ok = alert->addButton(qshown(S::ok), QMessageBox::AcceptRole);
    ok->setObjectName(QStringLiteral("refusalOK"));
    alert->setEscapeButton(ok);
    handBackActivationOnClose(*alert);
    QMessageBox* shown = alert.data();
    // The connection ends with the owner, and `alert` with it.
    QObject::connect(shown, &QMessageBox::finished, &owner, [&alert, shown, dismissed = std::move(dismissed)] {
        // The check makes dismissed run only for the box alert still points at.
        if (alert == shown) {
            alert = nullptr;
            if (dismissed) dismissed();
        }
        shown->deleteLater();
    });
    alert->show();
}

} // namespace orvo

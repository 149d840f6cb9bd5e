#include "OrvoCleanApp/Shell/ModalAlert.hpp"

#include "OrvoCleanApp/Style/Widgets.hpp"
#include "OrvoCore/Text/FixedTexts.hpp"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

namespace orvo {

bool runModalAlert(const char* objectName, const std::string& title, const std::string& body,
                   std::optional<std::string_view> confirm) {
    QMessageBox alert(confirm ? QMessageBox::Warning : QMessageBox::Information, qshown(title), qshown(title),
                      QMessageBox::NoButton, QApplication::activeWindow());
    alert.setObjectName(QString::fromLatin1(objectName));
    alert.setTextFormat(Qt::PlainText);
    alert.setInformativeText(qshown(body));
    if (!confirm) {
        alert.addButton(QMessageBox::Ok);
        alert.exec();
        return false;
    }
    auto* cancel = alert.addButton(qshown(S::cancel), QMessageBox::RejectRole);
    auto* chosen = alert.addButton(qshown(*confirm), QMessageBox::DestructiveRole);
    alert.setDefaultButton(cancel);
    alert.setEscapeButton(cancel);
    alert.exec();
    return alert.clickedButton() == chosen;
}

} // namespace orvo

#include "OrvoCleanApp/Shell/ModalAlert.hpp"

#include "OrvoCore/Text/FixedTexts.hpp"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

namespace orvo {

namespace {
QString qtext(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }
} // namespace

bool runModalAlert(const char* objectName, const std::string& title, const std::string& body,
                   std::optional<std::string_view> confirm) {
    QMessageBox alert(confirm ? QMessageBox::Warning : QMessageBox::Information, qtext(title), qtext(title),
                      QMessageBox::NoButton, QApplication::activeWindow());
    alert.setObjectName(QString::fromLatin1(objectName));
    alert.setTextFormat(Qt::PlainText);
    alert.setInformativeText(qtext(body));
    if (!confirm) {
        alert.addButton(QMessageBox::Ok);
        alert.exec();
        return false;
    }
    auto* cancel = alert.addButton(qtext(S::cancel), QMessageBox::RejectRole);
    auto* chosen = alert.addButton(qtext(*confirm), QMessageBox::DestructiveRole);
    alert.setDefaultButton(cancel);
    alert.setEscapeButton(cancel);
    alert.exec();
    return alert.clickedButton() == chosen;
}

} // namespace orvo

/*
 * Speaks text to assistive technology by putting it on a hidden label and raising an accessibility
 * Alert event on that label.
 */
#include "OrvoCleanApp/Shell/Announcer.hpp"

#include "OrvoCore/Text/DesktopWording.hpp"

#include <QAccessible>
#include <QLabel>

namespace orvo {

AccessibleAnnouncer::AccessibleAnnouncer(QWidget* host) : label_(new QLabel(host)) {
    label_->setObjectName(QStringLiteral("announcement"));
    // Plain text, so markup in an announcement is read as written.
    label_->setTextFormat(Qt::PlainText);
    // Present for the accessibility bridge, but takes no room and shows nothing.
    label_->setFixedSize(0, 0);
    label_->setAttribute(Qt::WA_TransparentForMouseEvents);
}

void AccessibleAnnouncer::announce(const std::string& text) {
    QString spoken = QString::fromStdString(S::shown(text));
    label_->setText(spoken);
    // The words go into both the visible text and the accessible name before the Alert event is
    // raised.
    label_->setAccessibleName(spoken);
    QAccessibleEvent alert(label_, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
}

} // namespace orvo

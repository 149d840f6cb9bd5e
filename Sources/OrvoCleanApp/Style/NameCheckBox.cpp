#include "OrvoCleanApp/Style/NameCheckBox.hpp"

#include "OrvoCleanApp/Style/Elide.hpp"

#include <QResizeEvent>

#include <algorithm>

namespace orvo {

NameCheckBox::NameCheckBox(const QString& name, QWidget* parent) : QCheckBox(name, parent), name_(name) {
    setToolTip(name);
    // A button takes at least the room it asks for; this one gives it up
    // down to its least, as a layout short of room asks.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

int NameCheckBox::boxWidth() const { return QCheckBox::sizeHint().width() - fontMetrics().horizontalAdvance(text()); }

QSize NameCheckBox::sizeHint() const {
    return {boxWidth() + fontMetrics().horizontalAdvance(name_), QCheckBox::sizeHint().height()};
}

QSize NameCheckBox::minimumSizeHint() const {
    // The box, an ellipsis and a few characters of the name's end.
    const int least = fontMetrics().horizontalAdvance(QChar(0x2026) + name_.right(4));
    return {boxWidth() + std::min(least, fontMetrics().horizontalAdvance(name_)), QCheckBox::sizeHint().height()};
}

void NameCheckBox::resizeEvent(QResizeEvent* event) {
    QCheckBox::resizeEvent(event);
    const QString shown = elideKeepingEnd(fontMetrics(), name_, width() - boxWidth());
    if (shown != text()) setText(shown);
}

} // namespace orvo

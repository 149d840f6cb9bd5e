#include "OrvoCleanApp/Style/NameCheckBox.hpp"

#include <QResizeEvent>

#include <algorithm>

namespace orvo {

QString elideKeepingEnd(const QFontMetrics& metrics, const QString& text, int room) {
    if (metrics.horizontalAdvance(text) <= room) return text;
    const QString ellipsis(QChar(0x2026));
    // A few characters of the start, fewer where the room is small, then the longest end that fits.
    for (qsizetype head = std::min<qsizetype>(4, text.size() / 3); head >= 0; --head) {
        const QString start = text.left(head) + ellipsis;
        const int left = room - metrics.horizontalAdvance(start);
        if (left <= 0) continue;
        qsizetype tail = 0;
        while (tail < text.size() - head && metrics.horizontalAdvance(text.right(tail + 1)) <= left) ++tail;
        if (tail > 0 || head == 0) return start + text.right(tail);
    }
    return metrics.elidedText(text, Qt::ElideRight, room);
}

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

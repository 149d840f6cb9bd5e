#pragma once
// What a test of a screen's pane asks of it at a narrow width: that whatever
// it shows lies inside it, and that no text is cut off rather than wrapped or
// shortened with an ellipsis.

#include <QAbstractButton>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextEdit>
#include <QWidget>

#include <string>
#include <vector>

namespace orvo::test {

// What of the pane is shown and reaches beyond the width it has, or shows
// a text cut off rather than wrapped or shortened: one line each.
inline std::vector<std::string> paneFaults(QWidget& pane) {
    auto* scroll = pane.findChild<QScrollArea*>("detailScroll");
    std::vector<std::string> found;
    for (QWidget* widget : pane.findChildren<QWidget*>()) {
        if (!widget->isVisibleTo(&pane) || widget->width() <= 0) continue;
        const std::string name =
            widget->metaObject()->className() + std::string(" ") + widget->objectName().toStdString();
        // Inside the form the scrolled viewport is the visible part; its height may scroll.
        QWidget* room = scroll && scroll->viewport()->isAncestorOf(widget) ? scroll->viewport() : &pane;
        const int left = widget->mapTo(room, QPoint(0, 0)).x();
        if (left < 0 || left + widget->width() > room->width())
            found.push_back(name + " spans " + std::to_string(left) + ".." + std::to_string(left + widget->width()) +
                            " of " + std::to_string(room->width()));
        if (auto* label = qobject_cast<QLabel*>(widget); label && !label->text().isEmpty()) {
            const QString text = label->text();
            if (label->wordWrap()) {
                if (label->heightForWidth(label->contentsRect().width()) > label->contentsRect().height())
                    found.push_back(name + " \"" + text.toStdString() + "\" is cut below");
            } else if (label->fontMetrics().horizontalAdvance(text) > label->contentsRect().width()) {
                found.push_back(name + " \"" + text.toStdString() + "\" is cut at the side");
            }
        }
        if (auto* button = qobject_cast<QAbstractButton*>(widget); button && !button->text().isEmpty()) {
            const QString text = button->text();
            if (!text.endsWith(QChar(0x2026)) && button->fontMetrics().horizontalAdvance(text) > button->width())
                found.push_back(name + " \"" + text.toStdString() + "\" is cut");
        }
        if (auto* edit = qobject_cast<QTextEdit*>(widget)) {
            const QSizeF document = edit->document()->size();
            if (document.width() > edit->viewport()->width() + 1)
                found.push_back(name + " is wider than its room");
            if (!edit->verticalScrollBar()->isVisible() && document.height() > edit->viewport()->height() + 1)
                found.push_back(name + " is cut below");
        }
    }
    return found;
}

} // namespace orvo::test

/*
 * PathLabel keeps the whole path in path_ and shows only a middle-elided copy that fits its
 * current width, redoing that on every setPath() and resize. Its size hints let layouts shrink it
 * to 40 pixels while preferring the path's full width. secondaryLabel() builds a plain-text label
 * in the secondary colour.
 */
#include "OrvoCleanApp/Style/Widgets.hpp"

#include "OrvoCleanApp/Style/Brand.hpp"

#include <QResizeEvent>

namespace orvo {

PathLabel::PathLabel(const QString& path, QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setPath(path);
}

void PathLabel::setPath(const QString& path) {
    path_ = path;
    setToolTip(path);
    elide();
    updateGeometry();
}

QSize PathLabel::minimumSizeHint() const { return {40, QLabel::minimumSizeHint().height()}; }

QSize PathLabel::sizeHint() const {
    return {fontMetrics().horizontalAdvance(path_) + 2, QLabel::sizeHint().height()};
}

void PathLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    elide();
}

void PathLabel::elide() {
    // A label with no width yet, before its first layout, elides to the path's own width and so
    // shows it whole.
    int room = width() > 0 ? width() : fontMetrics().horizontalAdvance(path_);
    QString shown = fontMetrics().elidedText(path_, Qt::ElideMiddle, room);
    // Setting the text only when it changed avoids needless relayouts on every resize.
    if (shown != text()) QLabel::setText(shown);
}

QLabel* secondaryLabel(const QString& text, bool wrap, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(wrap);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, SystemColor::secondaryLabel());
    label->setPalette(palette);
    return label;
}

} // namespace orvo

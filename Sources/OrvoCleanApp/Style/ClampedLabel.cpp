#include "OrvoCleanApp/Style/ClampedLabel.hpp"

#include <QEvent>
#include <QPainter>
#include <QTextLayout>

#include <cmath>

namespace orvo {

ClampedLabel::ClampedLabel(const QString& text, int maxLines, QWidget* parent)
    : QWidget(parent), text_(text), maxLines_(std::max(1, maxLines)) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAccessibleName(text_);
}

void ClampedLabel::setText(const QString& text) {
    text_ = text;
    setAccessibleName(text_);
    updateGeometry();
    fitHeight();
    update();
}

void ClampedLabel::setColour(const QColor& colour) {
    QPalette changed = palette();
    changed.setColor(QPalette::WindowText, colour);
    setPalette(changed);
}

QStringList ClampedLabel::lines(int width, bool* elided) const {
    QStringList shown;
    if (elided) *elided = false;
    if (text_.isEmpty() || width <= 0) return shown;
    QTextLayout layout(text_, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QList<QPair<int, int>> ranges;
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        ranges.append({line.textStart(), line.textLength()});
    }
    layout.endLayout();
    QFontMetrics metrics(font());
    for (int i = 0; i < ranges.size() && i < maxLines_; ++i) {
        bool last = i == maxLines_ - 1 && ranges.size() > maxLines_;
        if (last) {
            if (elided) *elided = true;
            // The rest runs over this line, so the elided text ends in an ellipsis.
            shown.append(metrics.elidedText(text_.mid(ranges[i].first).simplified(), Qt::ElideRight, width));
        } else {
            shown.append(text_.mid(ranges[i].first, ranges[i].second).trimmed());
        }
    }
    return shown;
}

bool ClampedLabel::isElided() const {
    bool elided = false;
    lines(width(), &elided);
    return elided;
}

int ClampedLabel::heightForWidth(int width) const {
    int count = static_cast<int>(lines(width).size());
    return std::max(1, count) * QFontMetrics(font()).lineSpacing();
}

QSize ClampedLabel::sizeHint() const {
    QFontMetrics metrics(font());
    int natural = metrics.horizontalAdvance(text_);
    int width = std::min(natural + 1, 640);
    return QSize(width, heightForWidth(width));
}

QSize ClampedLabel::minimumSizeHint() const { return QSize(40, QFontMetrics(font()).lineSpacing()); }

void ClampedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    QFontMetrics metrics(font());
    int y = metrics.ascent();
    for (const auto& line : lines(width())) {
        painter.drawText(0, y, line);
        y += metrics.lineSpacing();
    }
}

void ClampedLabel::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange) {
        updateGeometry();
        fitHeight();
    }
    QWidget::changeEvent(event);
}

void ClampedLabel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitHeight();
}

void ClampedLabel::fitHeight() {
    if (width() <= 0) return;
    // Layouts that never ask for a height at a width (a grid of cards, a row in a
    // scroll area) would keep the height of the preferred width, and the lines a
    // narrower width needs would be cut off at the bottom: the label asks for them.
    const int needed = heightForWidth(width());
    if (minimumHeight() != needed) {
        setMinimumHeight(needed);
        updateGeometry();
    }
    // What the line limit leaves out stays readable.
    setToolTip(isElided() ? text_ : QString());
}

} // namespace orvo

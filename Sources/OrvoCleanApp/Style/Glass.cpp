/*
 * Draws the shared glass look. paintGlassPanel fills a rounded shape, either opaque with the
 * window background or translucent white, and adds a one-pixel separator edge when transparency is
 * reduced or contrast increased. GlassPanel paints that shape with settings captured when it is
 * made, until setDisplay replaces them. glassButton styles buttons through a style sheet, and
 * GlassGroup is a margin-free horizontal row for them.
 */
#include "OrvoCleanApp/Style/Glass.hpp"

#include "OrvoCleanApp/Style/Brand.hpp"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

namespace orvo {

namespace {

// Writes a colour as a style sheet rgba() with all four channels from 0 to 255, for example
// QColor(0, 0, 0, 90) as "rgba(0, 0, 0, 90)".
QString rgba(const QColor& colour) {
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(colour.red())
        .arg(colour.green())
        .arg(colour.blue())
        .arg(colour.alpha());
}

} // namespace

void paintGlassPanel(QPainter& painter, const QRectF& rect, qreal radius, const DisplaySettings& display) {
    // Saving and restoring keeps the render hint, pen and brush set here from reaching the
    // caller's painter.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(rect, radius, radius);
    if (display.reduceTransparency) {
        painter.fillPath(shape, SystemColor::windowBackground());
    } else {
        // A frosted sheet: mostly white, letting the wash show through.
        painter.fillPath(shape, QColor(255, 255, 255, 150));
    }
    if (display.reduceTransparency || display.increasedContrast) {
        // Inside the edge: the shape inset by half the line.
        QPainterPath border;
        // A one-pixel pen is centred on its path, so the half-pixel inset puts the whole line
        // inside rect, where the widget's edge cannot clip it. The corner radius shrinks by the
        // same half so the line follows the outer curve, for example 14 to 13.5; it is clamped at
        // zero for radii under 0.5.
        QRectF inset = rect.adjusted(0.5, 0.5, -0.5, -0.5);
        qreal inner = std::max<qreal>(0, radius - 0.5);
        border.addRoundedRect(inset, inner, inner);
        painter.setPen(QPen(SystemColor::separator(), 1, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(border);
    }
    painter.restore();
}

GlassPanel::GlassPanel(qreal radius, QWidget* parent)
    : QWidget(parent), radius_(radius), display_(DisplaySettings::current()) {
    // A translucent background leaves the corners outside the rounded shape clear, so what lies
    // behind shows there.
    setAttribute(Qt::WA_TranslucentBackground);
}

void GlassPanel::setDisplay(DisplaySettings display) {
    display_ = display;
    // Replacing the settings schedules a repaint, so the panel is redrawn with the new settings.
    update();
}

void GlassPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintGlassPanel(painter, QRectF(rect()), radius_, display_);
}

void glassButton(QAbstractButton& button, bool prominent) {
    // The choice is also kept on the button as a dynamic property, which can be read later.
    button.setProperty("glassProminent", prominent);
    button.setCursor(Qt::PointingHandCursor);
    // The hover and pressed fills derive from the accent: lighter(110) is 10% lighter and
    // darker(115) is its darker counterpart.
    QColor accent = Brand::accent();
    if (prominent) {
        button.setStyleSheet(QStringLiteral("QAbstractButton { background: %1; color: white; border: none;"
                                            " border-radius: 7px; padding: 5px 14px; font-weight: 600; }"
                                            "QAbstractButton:hover { background: %2; }"
                                            "QAbstractButton:pressed { background: %3; }"
                                            "QAbstractButton:disabled { background: %4; color: %5; }")
                                 .arg(rgba(accent), rgba(accent.lighter(110)), rgba(accent.darker(115)),
                                      rgba(QColor(0, 0, 0, 25)), rgba(QColor(0, 0, 0, 90))));
    } else {
        // The plain button's padding is one pixel less on each side than the prominent one's (4px
        // 13px against 5px 14px), which its 1px border makes up, so both kinds come out the same
        // size.
        button.setStyleSheet(QStringLiteral("QAbstractButton { background: %1; color: %2; border: 1px solid %3;"
                                            " border-radius: 7px; padding: 4px 13px; }"
                                            "QAbstractButton:hover { background: %4; }"
                                            "QAbstractButton:pressed { background: %5; }"
                                            "QAbstractButton:disabled { color: %6; }")
                                 .arg(rgba(QColor(255, 255, 255, 200)), rgba(QColor(0, 0, 0, 220)),
                                      rgba(QColor(0, 0, 0, 40)), rgba(QColor(255, 255, 255, 240)),
                                      rgba(QColor(0, 0, 0, 30)), rgba(QColor(0, 0, 0, 90))));
    }
}

// Giving the layout this widget as its parent installs it as the group's layout.
GlassGroup::GlassGroup(QWidget* parent) : QWidget(parent), row_(new QHBoxLayout(this)) {
    row_->setContentsMargins(0, 0, 0, 0);
}

} // namespace orvo

/*
 * Draws the glyph in its own 18-unit square. crescents() computes the three disc pairs around the
 * centre (9, 9). drawGlyph fills each pair as a crescent, clears the hole in the middle and draws
 * the star there. image() renders that onto a transparent image at a given scale. icon() and
 * trayIcon() gather 1x and 2x pixmaps into icons, the tray one with a rim or from the theme, in
 * the tone panelForeground() chooses.
 */
#include "OrvoCleanApp/Style/MenuBarGlyph.hpp"

#include <QGuiApplication>
#include <QPainter>
#include <QPalette>
#include <QPainterPath>

#include <cmath>
#include <numbers>

namespace orvo::MenuBarGlyph {

// Each outer disc is centred 2.2 units from (9, 9) at its angle, and its inner disc 1.9 units
// further at the angle less 0.9 radians, so the bite is off to one side. For the top one at 90
// degrees, the outer centre is (9, 11.2) and the inner about (10.49, 12.38). The smaller inner
// diameter leaves a rim round the bite.
std::array<Crescent, 3> crescents() {
    constexpr double outerDiameter = 10.4, innerDiameter = 8.6;
    constexpr double spread = 2.2, shift = 1.9, turn = 0.9;
    constexpr double degrees[] = {90, 210, 330};
    std::array<Crescent, 3> made;
    for (size_t i = 0; i < made.size(); ++i) {
        double angle = degrees[i] * std::numbers::pi / 180.0;
        QPointF outer(9 + spread * std::cos(angle), 9 + spread * std::sin(angle));
        QPointF inner(outer.x() + shift * std::cos(angle - turn), outer.y() + shift * std::sin(angle - turn));
        made[i].outer = QRectF(outer.x() - outerDiameter / 2, outer.y() - outerDiameter / 2, outerDiameter, outerDiameter);
        made[i].inner = QRectF(inner.x() - innerDiameter / 2, inner.y() - innerDiameter / 2, innerDiameter, innerDiameter);
    }
    return made;
}

namespace {

void drawGlyph(QPainter& painter, const QColor& colour) {
    painter.setRenderHint(QPainter::Antialiasing);
    // Our units have y upwards; the painter's go down.
    painter.translate(0, side);
    painter.scale(1, -1);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);

    // Each crescent: the outer disc with the inner one wound the other way, so
    // under the non-zero rule their overlap stays empty.
    for (const auto& crescent : crescents()) {
        QPainterPath outer, inner;
        outer.addEllipse(crescent.outer);
        inner.addEllipse(crescent.inner);
        QPainterPath path = outer;
        path.addPath(inner.toReversed());
        path.setFillRule(Qt::WindingFill);
        painter.drawPath(path);
    }

    // Clear mode erases everything under the hole back to transparent, crescent edges included;
    // the normal mode is restored before the star is drawn.
    painter.setCompositionMode(QPainter::CompositionMode_Clear);
    painter.drawEllipse(hole());
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);

    // The star's four tips lie 2.6 units from the centre, joined by curves that pass 0.45 units
    // off it, which gives it concave sides. It spans 6.4 to 11.6, inside the hole's 5.7 to 12.3,
    // so it stands free.
    QPainterPath star;
    star.moveTo(9, 11.6);
    star.cubicTo(9.45, 9.45, 9.45, 9.45, 11.6, 9);
    star.cubicTo(9.45, 8.55, 9.45, 8.55, 9, 6.4);
    star.cubicTo(8.55, 8.55, 8.55, 8.55, 6.4, 9);
    star.cubicTo(8.55, 9.45, 8.55, 9.45, 9, 11.6);
    painter.drawPath(star);
}

} // namespace

QImage image(qreal scale, const QColor& colour) {
    // Pixel size is the side times the scale, rounded: 36 at 2x, 27 at 1.5x.
    int pixels = static_cast<int>(std::lround(side * scale));
    QImage made(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    made.fill(Qt::transparent);
    // The image is filled transparent because it starts uninitialised. With the ratio set, the
    // painter works in glyph units at any scale.
    made.setDevicePixelRatio(scale);
    QPainter painter(&made);
    drawGlyph(painter, colour);
    return made;
}

QColor panelForeground() {
    const QByteArray desktop = qgetenv("XDG_CURRENT_DESKTOP");
    // A substring match also catches compound values such as "ubuntu:GNOME".
    if (desktop.contains("GNOME") || desktop.contains("Unity")) return QColor(0xf2, 0xf2, 0xf2);
    return QGuiApplication::palette().color(QPalette::Active, QPalette::WindowText);
}

QIcon trayIcon(const QColor& foreground) {
    // When the theme has the symbolic icon, it is returned as is and the foreground goes unused.
    if (QIcon::hasThemeIcon(QString::fromLatin1(symbolicName))) return QIcon::fromTheme(QString::fromLatin1(symbolicName));
    // A light foreground gets a black rim and a dark one a white rim, both at 45% opacity.
    const bool light = foreground.lightnessF() >= 0.5;
    QColor rim = light ? QColor(0, 0, 0) : QColor(255, 255, 255);
    rim.setAlphaF(0.45);
    QIcon made;
    for (qreal scale : {1.0, 2.0}) {
        const QImage glyph = image(scale, foreground);
        // The rim: the glyph's shape in the opposite tone, a pixel out all round.
        const QImage shape = image(scale, rim);
        QImage drawn(glyph.size(), QImage::Format_ARGB32_Premultiplied);
        drawn.fill(Qt::transparent);
        drawn.setDevicePixelRatio(scale);
        QPainter painter(&drawn);
        // One device pixel in glyph units, 0.5 at 2x. The rim shape is drawn one pixel left,
        // right, up and down with the glyph over it, so the rim shows only as an outline.
        const qreal pixel = 1.0 / scale;
        for (QPointF offset : {QPointF(-pixel, 0), QPointF(pixel, 0), QPointF(0, -pixel), QPointF(0, pixel)})
            painter.drawImage(offset, shape);
        painter.drawImage(QPointF(0, 0), glyph);
        // Painting is ended before the image is turned into a pixmap.
        painter.end();
        made.addPixmap(QPixmap::fromImage(drawn));
    }
    return made;
}

QIcon icon() {
    QIcon made;
    for (qreal scale : {1.0, 2.0}) made.addPixmap(QPixmap::fromImage(image(scale)));
    // Marked as a mask, the black glyph can be tinted by a desktop that honours masks.
    made.setIsMask(true);
    return made;
}

} // namespace orvo::MenuBarGlyph

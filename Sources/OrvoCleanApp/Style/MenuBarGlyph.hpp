#pragma once
// The menu-bar extra's label: an 18 x 18 template image of three crescents
// around a free-standing four-pointed star, drawn on demand. Coordinates are the
// glyph's own, origin at the bottom left, y upwards.

#include <QIcon>
#include <QImage>
#include <QRectF>

#include <array>

namespace orvo::MenuBarGlyph {

inline constexpr qreal side = 18;

struct Crescent {
    QRectF outer; // the disc
    QRectF inner; // the disc taken out of it
};

// The three crescents: top, lower left, lower right.
std::array<Crescent, 3> crescents();
// The hole around the star, cleared after the crescents are drawn.
inline QRectF hole() { return QRectF(5.7, 5.7, 6.6, 6.6); }

// The glyph in black on transparent, at `scale` device pixels per unit.
QImage image(qreal scale = 1.0);
// The glyph as a template icon: the desktop tints it to suit its bar.
QIcon icon();

} // namespace orvo::MenuBarGlyph

#pragma once
// The menu-bar extra's label: an 18 x 18 template image of three crescents
// around a free-standing four-pointed star, drawn on demand. Coordinates are the
// glyph's own, origin at the bottom left, y upwards.

#include <QColor>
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

// The glyph in `colour` (black unless given) on transparent, at `scale`
// device pixels per unit.
QImage image(qreal scale = 1.0, const QColor& colour = Qt::black);
// The glyph as a template icon: the desktop tints it to suit its bar.
QIcon icon();

// The icon theme's name for the tray icon, tinted by the panel where the theme has it.
inline constexpr const char* symbolicName = "com.krellwicklabs.orvoclean-symbolic";
// The tone a panel draws its icons in: light on the panels that are dark
// whatever the style (GNOME's top bar), else the desktop palette's text tone,
// which the panels of KDE, Xfce and the like follow.
QColor panelForeground();
// The tray icon: the theme's symbolic icon where it has one, else the glyph in
// `foreground` inside a faint rim of the opposite tone, so that it shows on a
// light panel and a dark one alike. Linux trays take colour images as they
// come, so a black template would vanish on a dark panel.
QIcon trayIcon(const QColor& foreground);

} // namespace orvo::MenuBarGlyph

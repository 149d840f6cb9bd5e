#pragma once
// Symbols by name. The screens name symbols the way the design does ("trash.fill",
// "sparkles"); one table maps each name to an icon of the Material Design Icons
// font. A name the table lacks, or a machine without the font, draws a neutral
// glyph instead, never nothing.

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPixmap>
#include <QRectF>

#include <optional>
#include <string_view>
#include <vector>

class QPainter;

namespace orvo::Symbols {

struct Entry {
    std::string_view name;     // the design's symbol name
    std::string_view iconName; // the font's icon name, for readers of the table
    char32_t codepoint;
};

const std::vector<Entry>& table();
// The font's code point for a symbol name; absent when the table lacks it.
std::optional<char32_t> codepoint(std::string_view name);
// The icon font at a pixel size, loaded on first use; absent when it is not installed.
std::optional<QFont> font(int pixelSize);
// The name is in the table and the installed font holds its glyph.
bool resolves(std::string_view name);

// Draws the symbol centred in `box`, its glyph `box`'s height tall.
void draw(QPainter& painter, const QRectF& box, std::string_view name, const QColor& colour);
// The symbol alone, `size` device-independent pixels square.
QPixmap pixmap(std::string_view name, int size, const QColor& colour, qreal devicePixelRatio = 1.0);
QIcon icon(std::string_view name, int size, const QColor& colour);

} // namespace orvo::Symbols

#pragma once
// The application's colours: the three brand colours and the accent, the named
// system colours the tool styles use, and the style (gradient colours and a
// symbol) of every screen and navigation pillar that is not a scan tool, looked
// up by its id. The scan tools' styles stand in the tool registry.

#include <QColor>

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace orvo {

namespace Brand {
const QColor& cyan();
const QColor& blue();
const QColor& violet();
// The tint of the windows: the same colour as blue().
const QColor& accent();
} // namespace Brand

// The desktop's standard named colours, as the tool styles name them.
namespace SystemColor {
QColor red();
QColor orange();
QColor yellow();
QColor green();
QColor mint();
QColor teal();
QColor cyan();
QColor blue();
QColor indigo();
QColor purple();
QColor pink();
QColor brown();
QColor gray();
// The user's accent colour (the palette's highlight), not the brand accent.
QColor accent();
// Text and fills drawn over the window background.
QColor secondaryLabel();
QColor separator();
QColor quaternaryFill();
QColor windowBackground();
} // namespace SystemColor

struct ToolStyle {
    // The gradient's stops in order (two or three); the first alone colours
    // shadows and the start of the scan ring.
    std::vector<QColor> colors;
    // A symbol name, drawn through Symbols.
    std::string symbol;

    friend bool operator==(const ToolStyle&, const ToolStyle&) = default;

    // Every id with a style of its own here (the scan tools have theirs in the
    // tool registry).
    static const std::map<std::string, ToolStyle, std::less<>>& table();
    // The table's entry (exact, case-sensitive); any other id gets the user's
    // accent colour twice and "sparkles".
    static ToolStyle of(std::string_view id);
};

} // namespace orvo

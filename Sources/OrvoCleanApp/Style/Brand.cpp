/*
 * Supplies the application's colours and each non-scan screen's look. The three brand colours are
 * function-local statics returned by reference, so each is built once on first use. The named
 * system colours are fresh constant values. Only `accent()` and `windowBackground()` follow the
 * running GUI application's palette, with a constant when there is none. `ToolStyle::table()` maps
 * screen ids to gradient stops and a symbol name. `ToolStyle::of` looks an id up there and
 * otherwise builds a fallback from the live accent.
 */
#include "OrvoCleanApp/Style/Brand.hpp"

#include <QGuiApplication>
#include <QPalette>

namespace orvo {

namespace Brand {
// The reference stays valid for the whole program, because the static lives until exit and its
// first-call initialisation is thread-safe in C++11.
const QColor& cyan() {
    static const QColor colour = QColor::fromRgbF(0.16f, 0.83f, 1.0f);
    return colour;
}
const QColor& blue() {
    static const QColor colour = QColor::fromRgbF(0.18f, 0.42f, 1.0f);
    return colour;
}
const QColor& violet() {
    static const QColor colour = QColor::fromRgbF(0.43f, 0.27f, 0.97f);
    return colour;
}
// Returns the very object `blue()` holds, so the two references compare equal by address as well
// as by value.
const QColor& accent() { return blue(); }
} // namespace Brand

// The light-appearance values of the desktop palette the styles were drawn for.
namespace SystemColor {
QColor red() { return QColor(255, 59, 48); }
QColor orange() { return QColor(255, 149, 0); }
QColor yellow() { return QColor(255, 204, 0); }
QColor green() { return QColor(52, 199, 89); }
QColor mint() { return QColor(0, 199, 190); }
QColor teal() { return QColor(48, 176, 199); }
QColor cyan() { return QColor(50, 173, 230); }
QColor blue() { return QColor(0, 122, 255); }
QColor indigo() { return QColor(88, 86, 214); }
QColor purple() { return QColor(175, 82, 222); }
QColor pink() { return QColor(255, 45, 85); }
QColor brown() { return QColor(162, 132, 94); }
QColor gray() { return QColor(142, 142, 147); }

// `qobject_cast` yields null both when there is no application object and when it is only a
// `QCoreApplication`; `QGuiApplication::palette()` is read only when a GUI application exists.
QColor accent() {
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return QGuiApplication::palette().color(QPalette::Active, QPalette::Highlight);
    return blue();
}

// These three are black at alphas 128, 26 and 13 of 255, so they darken whatever lies beneath
// rather than setting a fixed grey.
QColor secondaryLabel() { return QColor(0, 0, 0, 128); }
QColor separator() { return QColor(0, 0, 0, 26); }
QColor quaternaryFill() { return QColor(0, 0, 0, 13); }

QColor windowBackground() {
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return QGuiApplication::palette().color(QPalette::Active, QPalette::Window);
    return QColor(236, 236, 236);
}
} // namespace SystemColor

// The table is built on the first call and never rebuilt. Its entries use the constant system
// colours, not the palette accent, so later palette changes do not reach it.
const std::map<std::string, ToolStyle, std::less<>>& ToolStyle::table() {
    using namespace SystemColor;
    // `std::less<>` makes the map's comparison transparent, so `find` can take a `string_view`
    // without building a `std::string`.
    static const std::map<std::string, ToolStyle, std::less<>> styles{
        {"overview", {{Brand::cyan(), Brand::blue(), Brand::violet()}, "house.fill"}},
        {"checkup", {{green(), mint()}, "checkmark.seal.fill"}},
        {"pillar.clean", {{pink(), red()}, "sparkles"}},
        {"pillar.storage", {{cyan(), blue()}, "internaldrive.fill"}},
        {"pillar.apps", {{purple(), indigo()}, "square.stack.3d.up.fill"}},
        {"pillar.security", {{red(), purple()}, "checkmark.shield.fill"}},
        {"pillar.system", {{teal(), blue()}, "gearshape.2.fill"}},
        {"allTools", {{Brand::blue(), Brand::violet()}, "square.grid.2x2.fill"}},
        {"wipeDown", {{gray(), blue()}, "keyboard.fill"}},
        {"snapshots", {{brown(), orange()}, "clock.arrow.circlepath"}},
        {"menuBar", {{Brand::blue(), Brand::violet()}, "menubar.rectangle"}},
        {"permissions", {{purple(), pink()}, "hand.raised.fill"}},
        {"photosLibrary", {{orange(), pink()}, "photo.stack.fill"}},
        {"updater", {{green(), teal()}, "arrow.triangle.2.circlepath"}},
        {"systemJunk", {{red(), pink()}, "internaldrive.fill"}},
        {"maintenance", {{blue(), teal()}, "wrench.and.screwdriver.fill"}},
        {"dev.files", {{gray(), gray()}, "hammer.fill"}},
    };
    return styles;
}

ToolStyle ToolStyle::of(std::string_view id) {
    const auto& styles = table();
    // The match is exact, so "Overview" or "overview " misses and gets the fallback.
    if (auto found = styles.find(id); found != styles.end()) return found->second;
    // The accent is read on every miss, so fallback styles follow the current palette while table
    // entries do not.
    QColor accent = SystemColor::accent();
    return {{accent, accent}, "sparkles"};
}

} // namespace orvo

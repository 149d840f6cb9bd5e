/*
 * Tests of the style layer's tool styles, symbols, gauges, glyphs, tiles, washes, rings, glass
 * panels, clamped labels and digit font, each checked through values it returns or pixels it
 * draws. Widgets are drawn by `render` into a transparent image, so only what they paint has
 * alpha, and pixels are read at chosen points and compared by `sameColour`, which ignores alpha.
 * Tests that need a widget laid out show it and run the event loop before reading sizes. One test
 * sets `XDG_CURRENT_DESKTOP` and unsets it again before it ends, so later tests see the
 * environment as it was.
 */
#include "OrvoCleanApp/App/StartUp.hpp"
#include "OrvoCleanApp/State/ToolRegistry.hpp"
#include "OrvoCleanApp/Style/Brand.hpp"
#include "OrvoCleanApp/Style/ClampedLabel.hpp"
#include "OrvoCleanApp/Style/Typography.hpp"
#include "OrvoCleanApp/Style/Components.hpp"
#include "OrvoCleanApp/Style/Glass.hpp"
#include "OrvoCleanApp/Style/MenuBarGlyph.hpp"
#include "OrvoCleanApp/Style/Symbols.hpp"

#include <QApplication>
#include <QGridLayout>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <numbers>
#include <set>

using namespace orvo;

namespace {

// What the widget itself draws, over nothing.
QImage render(QWidget& widget) {
    // Polishing first lets the style set the widget's font and palette, which the drawing below
    // then uses.
    widget.ensurePolished();
    // A premultiplied image filled with transparent: any pixel the widget leaves untouched keeps
    // alpha 0.
    QImage drawn(widget.size(), QImage::Format_ARGB32_Premultiplied);
    drawn.fill(Qt::transparent);
    // Only `DrawChildren` is passed, without `DrawWindowBackground`, so no window background is
    // filled behind the widget.
    widget.render(&drawn, QPoint(), QRegion(), QWidget::DrawChildren);
    // Converted to straight ARGB so that `pixelColor` gives unpremultiplied channels, comparable
    // with palette colours.
    return drawn.convertToFormat(QImage::Format_ARGB32);
}

// Compares red, green and blue only, each within `tolerance`; alpha is never compared. With the
// default 2, (100,100,100) matches (102,99,100) but not (103,100,100).
bool sameColour(const QColor& a, const QColor& b, int tolerance = 2) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

} // namespace

TEST(ToolStyles, EveryStyleHasColoursAndASymbolThatResolves) {
    // The shared table comes first; each registry tool is then added, and a key already present
    // makes `emplace` return false, failing the check.
    std::map<std::string, ToolStyle> table(ToolStyle::table().begin(), ToolStyle::table().end());
    for (const auto& tool : ToolRegistry::tools()) EXPECT_TRUE(table.emplace(tool.key, tool.style()).second) << tool.key;
    // Thirty distinct keys in all, table rows and registry tools together.
    EXPECT_EQ(table.size(), 30u);
    for (const auto& [id, style] : table) {
        SCOPED_TRACE(id);
        // A style's gradient has two or three stops.
        EXPECT_GE(style.colors.size(), 2u);
        EXPECT_LE(style.colors.size(), 3u);
        EXPECT_TRUE(Symbols::resolves(style.symbol)) << style.symbol;
    }
    // The symbols the tool and screen entries name resolve too, and so do those the
    // tool page, the scope screen and the confirmation sheet draw themselves.
    for (const auto& screen : screenEntries()) EXPECT_TRUE(Symbols::resolves(screen.symbol)) << screen.symbol;
    for (const auto& tool : toolEntries()) EXPECT_TRUE(Symbols::resolves(tool.symbol)) << tool.symbol;
    for (const char* own : {"sparkles", "exclamationmark.triangle", "trash", "lock", "shield.lefthalf.filled",
                            "exclamationmark.octagon.fill", "externaldrive.badge.xmark", "person.badge.clock",
                            // the results screen's
                            "pause.circle", "eye.slash", "info.circle", "clock", "checkmark.circle", "doc",
                            "shippingbox", "hand.raised", "lock.fill", "gearshape", "sidebar.right"})
        EXPECT_TRUE(Symbols::resolves(own)) << own;
    // Every row of the symbol table is a glyph the installed font holds.
    for (const auto& entry : Symbols::table()) EXPECT_TRUE(Symbols::resolves(entry.name)) << entry.name;
}

TEST(ToolStyles, ChosenEntriesAndTheBrand) {
    EXPECT_EQ(ToolRegistry::styleOf("overview").colors,
              (std::vector<QColor>{Brand::cyan(), Brand::blue(), Brand::violet()}));
    EXPECT_EQ(ToolRegistry::styleOf("overview").symbol, "house.fill");
    // Whole styles are compared here, colours and symbol alike.
    EXPECT_EQ(ToolRegistry::styleOf("security"), ToolRegistry::styleOf("pillar.security"));
    EXPECT_EQ(ToolRegistry::styleOf("junk").colors, ToolRegistry::styleOf("pillar.clean").colors);
    EXPECT_NE(ToolRegistry::styleOf("junk").symbol, ToolRegistry::styleOf("pillar.clean").symbol);
    // A plain look is still two stops, the same gray twice, so it keeps the two-stop minimum.
    EXPECT_EQ(ToolRegistry::styleOf("dev.files").colors, (std::vector<QColor>{SystemColor::gray(), SystemColor::gray()}));
    EXPECT_EQ(ToolRegistry::styleOf("storageMap").symbol, "square.grid.3x3.square");

    EXPECT_EQ(Brand::accent(), Brand::blue());
    // Brand channels are checked as fractions, within 1e-3 of the given values.
    EXPECT_NEAR(Brand::cyan().redF(), 0.16, 1e-3);
    EXPECT_NEAR(Brand::cyan().greenF(), 0.83, 1e-3);
    EXPECT_NEAR(Brand::blue().greenF(), 0.42, 1e-3);
    EXPECT_NEAR(Brand::violet().redF(), 0.43, 1e-3);
    EXPECT_NEAR(Brand::violet().blueF(), 0.97, 1e-3);
}

TEST(ToolStyles, AnyOtherIdGetsTheUsersAccentAndSparkles) {
    // The fallback follows the palette's active highlight, read at test time.
    QColor accent = QGuiApplication::palette().color(QPalette::Active, QPalette::Highlight);
    // Lookup is exact: "Junk" and "pillar.Clean" differ only in case from known ids and still fall
    // back, as do the empty id and an unregistered one.
    for (const char* id : {"Junk", "", "settings", "pillar.Clean"}) {
        SCOPED_TRACE(id);
        ToolStyle style = ToolRegistry::styleOf(id);
        EXPECT_EQ(style.colors, (std::vector<QColor>{accent, accent}));
        EXPECT_EQ(style.symbol, "sparkles");
    }
}

TEST(Symbols, AnUnknownNameDrawsANeutralGlyph) {
    // An unknown name yields no codepoint and does not resolve, yet the pixmap below is still
    // drawn.
    EXPECT_FALSE(Symbols::codepoint("no.such.symbol"));
    EXPECT_FALSE(Symbols::resolves("no.such.symbol"));
    QImage drawn = Symbols::pixmap("no.such.symbol", 24, Qt::black).toImage();
    int opaque = 0;
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x) opaque += qAlpha(drawn.pixel(x, y)) > 128;
    // More than 20 pixels above half alpha show that a glyph was drawn rather than an empty image.
    EXPECT_GT(opaque, 20);
}

TEST(Components, TheRingGaugeHoldsItsValueToTheRing) {
    // Each pair is a value and what the gauge shows: values clamp to [0, 1], so 2 shows 1 and -0.5
    // shows 0; NaN and minus infinity show 0, plus infinity shows 1.
    const std::vector<std::pair<double, double>> cases{
        {-0.5, 0}, {2, 1}, {std::numeric_limits<double>::quiet_NaN(), 0}, {0.4, 0.4}, {0, 0}, {1, 1},
        {-std::numeric_limits<double>::infinity(), 0}, {std::numeric_limits<double>::infinity(), 1}};
    for (const auto& [value, shown] : cases) {
        RingGauge gauge(value, "Disk", "40%", ToolStyle::of("overview"));
        EXPECT_DOUBLE_EQ(gauge.shownValue(), shown) << value;
        // The accessible name joins the label and the text with ": ", whatever the value.
        EXPECT_EQ(gauge.accessibleName(), "Disk: 40%");
    }
    RingGauge gauge(0.5, "Memory", "50%", ToolStyle::of("overview"));
    // `setValue` clamps as the constructor does: NaN after 0.5 shows 0.
    gauge.setValue(std::numeric_limits<double>::quiet_NaN());
    EXPECT_DOUBLE_EQ(gauge.shownValue(), 0);
}

TEST(MenuBarGlyph, CrescentsStandWhereTheyShould) {
    struct Rects {
        QRectF outer, inner;
    };
    // Each crescent is a circle of 10.4 with one of 8.6 inside it; positions are checked to 1e-4,
    // sizes to 1e-9.
    const Rects expected[] = {
        {{3.8, 6.0, 10.4, 10.4}, {6.1883, 8.0811, 8.6, 8.6}},
        {{1.8947, 2.7, 10.4, 10.4}, {1.0278, 4.2984, 8.6, 8.6}},
        {{5.7053, 2.7, 10.4, 10.4}, {6.8839, 1.7205, 8.6, 8.6}},
    };
    auto made = MenuBarGlyph::crescents();
    for (size_t i = 0; i < made.size(); ++i) {
        SCOPED_TRACE(i);
        for (auto [got, want] : {std::pair{made[i].outer, expected[i].outer}, std::pair{made[i].inner, expected[i].inner}}) {
            EXPECT_NEAR(got.x(), want.x(), 1e-4);
            EXPECT_NEAR(got.y(), want.y(), 1e-4);
            EXPECT_NEAR(got.width(), want.width(), 1e-9);
            EXPECT_NEAR(got.height(), want.height(), 1e-9);
        }
    }
}

TEST(MenuBarGlyph, TheStarStandsFreeInsideATransparentRing) {
    constexpr double scale = 4;
    QImage glyph = MenuBarGlyph::image(scale).convertToFormat(QImage::Format_ARGB32);
    // At scale 4 a 72-pixel image means the glyph is 18 units square.
    ASSERT_EQ(glyph.size(), QSize(72, 72));
    // Glyph units have y upwards; image rows go down.
    auto alphaAt = [&](double x, double y) {
        // Glyph units to pixels: (9, 10.2) reads column 36 and row (18 - 10.2) * 4 = 31.2,
        // truncated to 31.
        return qAlpha(glyph.pixel(static_cast<int>(x * scale), static_cast<int>((18 - y) * scale)));
    };
    EXPECT_EQ(alphaAt(9, 9), 255);       // the star's centre
    EXPECT_EQ(alphaAt(9, 10.2), 255);    // up its top point
    EXPECT_EQ(alphaAt(7.8, 9), 255);     // along its left point
    // Between the points the hole is clear all round, out to its edge.
    for (double degrees : {45.0, 135.0, 225.0, 315.0, 20.0, 160.0})
        for (double radius : {1.6, 2.4, 3.0}) {
            double angle = degrees * std::numbers::pi / 180;
            EXPECT_EQ(alphaAt(9 + radius * std::cos(angle), 9 + radius * std::sin(angle)), 0)
                << degrees << "° at " << radius;
        }
    // The crescents themselves are drawn, outside the hole.
    int opaque = 0;
    for (int y = 0; y < glyph.height(); ++y)
        for (int x = 0; x < glyph.width(); ++x) {
            // Pixel centres, in glyph units from the centre (9, 9); the sign of `dy` does not
            // matter for the distance.
            double dx = (x + 0.5) / scale - 9, dy = (y + 0.5) / scale - 9;
            if (std::hypot(dx, dy) > 3.6 && qAlpha(glyph.pixel(x, y)) == 255) ++opaque;
        }
    // More than 400 fully opaque pixels of the 5184 lie outside the hole.
    EXPECT_GT(opaque, 400);
    EXPECT_EQ(qAlpha(glyph.pixel(0, 0)), 0);
    // The plain icon is marked as a mask, for platforms that draw mask icons in their own tint.
    EXPECT_TRUE(MenuBarGlyph::icon().isMask());
}

// Trays on this desktop show an icon's colours as they are: the glyph comes in
// the panel's tone, inside a faint rim of the opposite one.
TEST(MenuBarGlyph, TheTrayIconIsDrawnInThePanelsToneWithAnOppositeRim) {
    // Light, dark and a near-white grey, whose lightness is well over 0.5, so it counts as light.
    for (const QColor& tone : {QColor(Qt::white), QColor(Qt::black), QColor(0xf2, 0xf2, 0xf2)}) {
        SCOPED_TRACE(tone.name().toStdString());
        const QImage drawn = MenuBarGlyph::trayIcon(tone).pixmap(QSize(36, 36)).toImage();
        ASSERT_FALSE(drawn.isNull());
        const bool light = tone.lightnessF() >= 0.5;
        int glyph = 0, rim = 0;
        for (int y = 0; y < drawn.height(); ++y)
            for (int x = 0; x < drawn.width(); ++x) {
                const QColor pixel = drawn.pixelColor(x, y);
                // Pixels under alpha 200 count only as rim, and only above alpha 40 and on the
                // other side of 0.5 lightness from the tone; fainter ones are ignored.
                if (pixel.alpha() < 200) {
                    if (pixel.alpha() > 40 && (pixel.lightnessF() >= 0.5) != light) ++rim;
                    continue;
                }
                // Solid pixels count as glyph when their lightness is on the tone's side of 0.5.
                if ((pixel.lightnessF() >= 0.5) == light) ++glyph;
            }
        EXPECT_GT(glyph, 40) << "the glyph is in the panel's tone";
        EXPECT_GT(rim, 20) << "its rim in the opposite one";
    }
    // The panel's tone: light over GNOME's dark top bar whatever the style.
    qputenv("XDG_CURRENT_DESKTOP", "ubuntu:GNOME");
    EXPECT_GE(MenuBarGlyph::panelForeground().lightnessF(), 0.5);
    qunsetenv("XDG_CURRENT_DESKTOP");
}

TEST(Components, TheIconTileShadowIsItsFirstColourAndTheFallbackTileIsUniform) {
    // Red first, blue second: a shadow in the first colour reads high in red and low in blue.
    ToolStyle twoColours{{SystemColor::red(), SystemColor::blue()}, "trash.fill"};
    IconTile tile(twoColours, 44);
    QImage drawn = render(tile);
    QRectF square = tile.tileRect();
    // Below the tile, in the middle: only the shadow.
    QColor shadow = drawn.pixelColor(static_cast<int>(square.center().x()), static_cast<int>(square.bottom() + 4));
    ASSERT_GT(shadow.alpha(), 0);
    EXPECT_GT(shadow.red(), 200);
    EXPECT_LT(shadow.blue(), 110);

    QColor accent = SystemColor::accent();
    // An unknown id falls back to two equal stops, so the face should be one colour.
    IconTile fallback(ToolStyle::of("no.such.tool"), 44);
    QImage plain = render(fallback);
    QRectF inside = fallback.tileRect();
    // Corners of the tile's face, clear of its rounded edge and of the symbol.
    for (QPointF at : {inside.topLeft() + QPointF(10, 8), inside.topRight() + QPointF(-10, 8),
                       inside.bottomLeft() + QPointF(10, -8), inside.bottomRight() + QPointF(-10, -8)})
        EXPECT_TRUE(sameColour(plain.pixelColor(at.toPoint()), accent)) << at.x() << "," << at.y();
}

TEST(Components, TheWashIsPlainWhenTransparencyIsReduced) {
    QColor window = SystemColor::windowBackground();
    // Each call paints the junk wash over a fresh transparent 200 by 120 image.
    auto wash = [](bool reduceTransparency) {
        QImage drawn(200, 120, QImage::Format_ARGB32_Premultiplied);
        drawn.fill(Qt::transparent);
        QPainter painter(&drawn);
        Wash::paint(painter, QRectF(drawn.rect()), ToolStyle::of("junk"), reduceTransparency);
        painter.end();
        return drawn.convertToFormat(QImage::Format_ARGB32);
    };
    QImage plain = wash(true);
    // The centre and two opposite corners all read as the window colour.
    for (QPoint at : {QPoint(1, 1), QPoint(100, 60), QPoint(198, 118)}) EXPECT_TRUE(sameColour(plain.pixelColor(at), window));

    QImage tinted = wash(false);
    // The tinted wash still meets the window colour at the top left and departs from it at the
    // bottom right.
    EXPECT_TRUE(sameColour(tinted.pixelColor(0, 0), window)); // the clear stop
    EXPECT_FALSE(sameColour(tinted.pixelColor(199, 119), window));
}

TEST(Components, TheScanRingRestsWhenMotionIsReduced) {
    ScanRing ring(ToolStyle::of("junk"), 120);
    // `spin` follows visibility; `rotating` also needs motion not to be reduced, and then the
    // angle rests at 0.
    EXPECT_FALSE(ring.spin());
    ring.show();
    EXPECT_TRUE(ring.spin());
    EXPECT_TRUE(ring.rotating());
    ring.setReduceMotion(true);
    EXPECT_TRUE(ring.spin());
    EXPECT_FALSE(ring.rotating());
    EXPECT_EQ(ring.angle(), 0);
    ring.hide();
    ring.setReduceMotion(false);
    EXPECT_FALSE(ring.rotating()); // only while shown
}

TEST(Glass, ThePanelIsFramedOnlyWhenAskedAndOpaqueWithoutTransparency) {
    struct Case {
        DisplaySettings display;
        bool opaque;
        bool framed;
    };
    // Default settings: translucent and unframed; increased contrast adds a frame; reduced
    // transparency makes the panel opaque and framed.
    const Case cases[] = {
        {{}, false, false},
        {{.increasedContrast = true}, false, true},
        {{.reduceTransparency = true}, true, true},
    };
    for (const auto& [display, opaque, framed] : cases) {
        GlassPanel panel(12);
        panel.resize(120, 60);
        panel.setDisplay(display);
        QImage drawn = render(panel);
        QColor middle = drawn.pixelColor(60, 30);
        EXPECT_EQ(middle.alpha() == 255, opaque);
        QColor edge = drawn.pixelColor(60, 0);
        // Framed means the top edge differs from the middle by more than 3 in some channel, or in
        // alpha.
        EXPECT_EQ(!sameColour(edge, middle, 3) || edge.alpha() != middle.alpha(), framed);
    }
}

TEST(ClampedLabel, AGridOfCardsGivesItTheLinesItsWidthNeedsAndTheWholeTextAsTip) {
    const QString longNote = QStringLiteral(
        "Finds the files that apps keep after you removed them: caches, settings, saved states and logs that no "
        "installed program uses any more, in your home and in the system's folders, and offers to remove them.");
    QWidget card;
    auto* grid = new QGridLayout(&card); // a grid asks no height for a width
    auto* title = new QWidget;
    title->setFixedHeight(20);
    // The long note is held to three lines; the short one needs only one.
    auto* note = new ClampedLabel(longNote, 3);
    auto* shortNote = new ClampedLabel(QStringLiteral("Short."), 3);
    grid->addWidget(title, 0, 0);
    grid->addWidget(note, 1, 0);
    grid->addWidget(shortNote, 2, 0);
    card.setFixedWidth(260);
    card.show();
    // Events are processed twice so that layout requests posted while handling the first pass are
    // handled too before sizes are read.
    QApplication::processEvents();
    QApplication::processEvents();
    const int line = QFontMetrics(note->font()).lineSpacing();
    EXPECT_GE(note->height(), 3 * line) << "three lines, none cut at the bottom";
    // The minimum height is exactly the line count times the line spacing: three for the long
    // note, one for the short.
    EXPECT_EQ(note->minimumHeight(), 3 * line);
    EXPECT_TRUE(note->isElided());
    EXPECT_EQ(note->toolTip(), longNote);
    EXPECT_GE(shortNote->height(), line);
    EXPECT_EQ(shortNote->minimumHeight(), line);
    EXPECT_TRUE(shortNote->toolTip().isEmpty());

    // Wide enough for all of it: no tip.
    card.setFixedWidth(2400);
    QApplication::processEvents();
    QApplication::processEvents();
    EXPECT_FALSE(note->isElided());
    EXPECT_TRUE(note->toolTip().isEmpty());
}

TEST(Typography, CountsAreDrawnInTheUIFontNotAFixedPitchOne) {
    const QFont ui = textFont(TextStyle::body);
    // Monospaced digits keep the UI font's family.
    EXPECT_EQ(monospacedDigits(ui).family(), ui.family());
}

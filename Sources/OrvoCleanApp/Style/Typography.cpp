#include "OrvoCleanApp/Style/Typography.hpp"

#include "OrvoCleanApp/Style/DisplaySettings.hpp"

#include <QApplication>

namespace orvo {

namespace {
DisplaySettings& stored() {
    static DisplaySettings settings;
    return settings;
}
} // namespace

DisplaySettings DisplaySettings::current() { return stored(); }

QFont monospacedDigits(QFont font) {
    // The desktop's UI fonts (DejaVu Sans, Cantarell, Noto Sans, ...) draw their
    // digits of one width already; a fixed-pitch family would turn every count
    // into typewriter text that matches nothing around it.
    return font;
}

QFont textFont(TextStyle style, QFont::Weight weight) {
    int pixels = 13;
    switch (style) {
    case TextStyle::largeTitle: pixels = 26; break;
    case TextStyle::title: pixels = 22; break;
    case TextStyle::title2: pixels = 17; break;
    case TextStyle::title3: pixels = 15; break;
    case TextStyle::headline:
        pixels = 13;
        if (weight == QFont::Normal) weight = QFont::DemiBold;
        break;
    case TextStyle::body: pixels = 13; break;
    case TextStyle::callout: pixels = 12; break;
    case TextStyle::subheadline: pixels = 11; break;
    case TextStyle::footnote:
    case TextStyle::caption:
    case TextStyle::caption2: pixels = 10; break;
    }
    QFont made = QApplication::font();
    made.setPixelSize(pixels);
    made.setWeight(weight);
    return made;
}

} // namespace orvo

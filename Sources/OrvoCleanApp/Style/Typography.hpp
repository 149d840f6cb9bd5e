#pragma once
// The text styles of the screens, sized as the design gives them (in pixels at
// a scale of one), in the application's own font family.

#include <QFont>

namespace orvo {

enum class TextStyle { largeTitle, title, title2, title3, headline, body, callout, subheadline, footnote, caption, caption2 };

QFont textFont(TextStyle style, QFont::Weight weight = QFont::Normal);

// `font` for counts and sizes that change in place or stand in columns: the UI
// font itself, whose digits are of one width, never a fixed-pitch family.
QFont monospacedDigits(QFont font);

} // namespace orvo

#pragma once
// The text styles of the screens, sized as the design gives them (in pixels at
// a scale of one), in the application's own font family.

#include <QFont>

namespace orvo {

enum class TextStyle { largeTitle, title, title2, title3, headline, body, callout, subheadline, footnote, caption, caption2 };

QFont textFont(TextStyle style, QFont::Weight weight = QFont::Normal);

// `font` with digits of one width, so counts and sizes that change in place
// don't shift and columns of numbers line up.
QFont monospacedDigits(QFont font);

} // namespace orvo

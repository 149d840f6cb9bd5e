#pragma once
// A name or path as one line of text: each control character written out as
// an escape ("\n" for a newline, "\t" for a tab, "\0" for a NUL, "\x1B" for
// the others), so that none hides the rest of the text or breaks its line,
// in any font.

#include <QString>

#include <string_view>

namespace orvo {

QString oneLine(std::string_view text);

} // namespace orvo

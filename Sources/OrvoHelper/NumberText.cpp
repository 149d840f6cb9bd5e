/*
 * Splits UTF-8 text into user-perceived characters by asking the platform for grapheme prefixes of
 * growing length, and tests each character's first code point for a Unicode numeric value through
 * ICU; the whole-text check combines both.
 */
#include "OrvoHelper/NumberText.hpp"

#include "Platform/TextServices.hpp"

#include <algorithm>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace orvo::numbertext {

std::vector<std::string> characters(std::string_view text) {
    std::vector<std::string> out;
    std::size_t used = 0;
    // Pass n takes the prefix of n characters and keeps only the bytes past the previous prefix,
    // so "a1" yields "a" then "1".
    for (std::size_t n = 1; used < text.size(); ++n) {
        std::string through = platform::graphemePrefix(text, n);
        if (through.size() <= used) break; // never expected: every step takes at least one byte
        out.emplace_back(through.substr(used));
        used = through.size();
    }
    return out;
}

bool isNumberCharacter(std::string_view character) {
    if (character.empty()) return false;
    int32_t at = 0;
    UChar32 c = 0;
    // U8_NEXT gives a negative code point for an ill-formed sequence, so a stray byte is never a
    // number character.
    U8_NEXT(reinterpret_cast<const uint8_t*>(character.data()), at, static_cast<int32_t>(character.size()), c);
    return c >= 0 && u_getNumericValue(c) != U_NO_NUMERIC_VALUE;
}

bool consistsOfNumberCharacters(std::string_view text) {
    auto all = characters(text);
    return !all.empty() &&
           std::all_of(all.begin(), all.end(), [](const std::string& c) { return isNumberCharacter(c); });
}

} // namespace orvo::numbertext

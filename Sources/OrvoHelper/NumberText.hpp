#pragma once
// Number characters as the helper's name and token checks count them: a
// user-perceived character whose first code point has a numeric value (ASCII
// digits, Arabic-Indic digits, fractions, Roman numerals, ...).

#include <string>
#include <string_view>
#include <vector>

namespace orvo::numbertext {

// The user-perceived characters of `text`, in order (a byte that is not UTF-8
// stands alone).
std::vector<std::string> characters(std::string_view text);

// True when `character` (one user-perceived character) is a number character.
bool isNumberCharacter(std::string_view character);

// True when `text` is not empty and each of its characters is a number character.
bool consistsOfNumberCharacters(std::string_view text);

} // namespace orvo::numbertext

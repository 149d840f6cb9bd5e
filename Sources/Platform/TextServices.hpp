#pragma once
// Text services shown to the user, backed by ICU: integers and byte counts in a
// locale's conventions, and user-perceived characters (graphemes).
//
// Numbers follow the *current locale*, a process-wide setting that starts as the
// user's locale from the environment (LC_ALL, then LC_NUMERIC, then LANG; the C
// locale counts as "en_US_POSIX", which groups no digits). Tests pin it to
// "en_US". Every function here is safe to call from any thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::platform {

// The ICU identifier of the current locale, for example "en_US".
std::string currentLocale();
void setCurrentLocale(std::string localeID);

// The integer in the locale's default integer format: grouping separators, no
// decimals ("1,234" and "-1" in en_US).
std::string formatInteger(int64_t value);
std::string formatInteger(int64_t value, std::string_view localeID);

// A byte count the way the platform's file-style byte-count formatter writes it:
// decimal units (1 KB = 1000 bytes), "1 byte" and "-1 byte", "N bytes" below
// 1000 ("0 bytes" for nothing, as this desktop writes it), then KB with no
// decimals, MB with up to one, GB, TB, PB and EB with up to two (trailing zeros
// dropped; half-even rounding of the exact value). The unit is chosen from the unrounded size, so 999,999 bytes read
// "1,000 KB". Digits follow the locale; unit words are always English.
std::string formatByteCount(int64_t bytes);
std::string formatByteCount(int64_t bytes, std::string_view localeID);

// The number of user-perceived characters (extended grapheme clusters) in UTF-8
// text. Invalid bytes count as one character each.
std::size_t graphemeCount(std::string_view text);

// The first `maxCount` user-perceived characters of `text`, never splitting one
// (an emoji sequence or a letter with its accents stays whole); shorter text is
// returned whole.
std::string graphemePrefix(std::string_view text, std::size_t maxCount);

// `text` with its first user-perceived character upper-cased by the full,
// locale-independent Unicode mapping ("ß" becomes "SS"); the rest is unchanged.
std::string uppercasingFirstCharacter(std::string_view text);

// ASCII letters lower-cased and every other byte kept as it is: for names,
// extensions and identifiers matched against tables spelled in lowercase ASCII,
// the same in every locale. Text a person types or reads is compared through
// foldedForSearch (Collation.hpp) instead.
constexpr char asciiLowercased(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
std::string asciiLowercased(std::string_view text);

// The pieces of `text` between its `separator`s; the empty ones only when
// `keepEmpty` ("a,,b" gives a, b or a, "", b; "" gives nothing or one "").
std::vector<std::string_view> split(std::string_view text, char separator, bool keepEmpty = false);

// The parts with `separator` between each two.
std::string joined(const std::vector<std::string>& parts, std::string_view separator);

// `text` between curly double quotes, the way sentences shown to the user name
// a file, a path or a program: “text”.
std::string inQuotes(std::string_view text);

// The spaces and tabs that stand around the words of a line.
inline constexpr std::string_view blanks = " \t";
// `text` without any of `characters` at either end (bytes, not user-perceived
// characters: for the ASCII white space of files and tool output).
std::string_view trimmed(std::string_view text, std::string_view characters = blanks);
// A line of a text file without the blanks at either end and the carriage
// returns a CRLF line end leaves at its end; one at its start is content and stays.
std::string_view trimmedLine(std::string_view line);

// True when `text` is well-formed UTF-8.
bool isValidUTF8(std::string_view text);

// `text` with every ill-formed byte sequence replaced by U+FFFD; well-formed
// text comes back unchanged.
std::string replacingInvalidUTF8(std::string_view text);

} // namespace orvo::platform

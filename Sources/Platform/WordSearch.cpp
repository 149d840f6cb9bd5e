/*
 * Finds a name as a whole word in text through an ICU regular expression compiled once per
 * WordSearch, and splits text into case-folded words. The constructor escapes the name and wraps
 * it in classes that require a non-word character or the text's edge on each side. foundIn runs
 * that compiled pattern over each text, and a failed compile makes every search miss.
 */
#include "Platform/WordSearch.hpp"

#include "Platform/TextServices.hpp"

#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cstdio>

namespace orvo::platform {

struct WordSearch::Compiled {
    std::unique_ptr<icu::RegexPattern> regex;
};

namespace {

// Word characters are Unicode letters and numbers of any kind; punctuation, spaces, marks and
// underscores split words.
bool isWordCharacter(UChar32 c) { return (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_N_MASK)) != 0; }

icu::UnicodeString unicode(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string folded(const icu::UnicodeString& word) {
    icu::UnicodeString copy(word);
    copy.foldCase();
    std::string out;
    copy.toUTF8String(out);
    return out;
}

} // namespace

// A name such as "cat" is then found in "the Cat." or at either end of a text, but not in "cats"
// or "concat".
WordSearch::WordSearch(std::string_view name) {
    // Only the name is matched without regard to case: the classes around it
    // are closed under case already, and closing such large sets again would
    // make each compilation cost milliseconds.
    const std::string pattern = "(^|[^\\p{L}\\p{N}])(?i:" + escaped(name) + ")($|[^\\p{L}\\p{N}])";
    UErrorCode status = U_ZERO_ERROR;
    UParseError where{};
    auto regex = std::unique_ptr<icu::RegexPattern>(icu::RegexPattern::compile(unicode(pattern), 0, where, status));
    // Every character is escaped, so the pattern always compiles; should ICU
    // still refuse it, the name is found nowhere.
    auto compiled = std::make_shared<Compiled>();
    if (U_SUCCESS(status)) compiled->regex = std::move(regex);
    pattern_ = std::move(compiled);
}

bool WordSearch::foundIn(std::string_view text) const {
    if (!pattern_->regex) return false;
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString subject = unicode(text);
    std::unique_ptr<icu::RegexMatcher> matcher(pattern_->regex->matcher(subject, status));
    if (U_FAILURE(status)) return false;
    // find looks anywhere in the text; an error status counts as not found.
    const bool found = matcher->find(status);
    return U_SUCCESS(status) && found;
}

std::string WordSearch::escaped(std::string_view text) {
    const std::string valid = replacingInvalidUTF8(text);
    std::string out;
    // Each code point becomes \x{HEX}, "a" as \x{61}, so no character can act as regex syntax;
    // eight bytes are reserved per input byte.
    out.reserve(valid.size() * 8);
    const auto* bytes = reinterpret_cast<const uint8_t*>(valid.data());
    const auto length = static_cast<int32_t>(valid.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        char code[16];
        std::snprintf(code, sizeof code, "\\x{%X}", static_cast<unsigned>(c));
        out += code;
    }
    return out;
}

std::vector<std::string> WordSearch::foldedWords(std::string_view text) {
    std::vector<std::string> words;
    const icu::UnicodeString subject = unicode(text);
    icu::UnicodeString word;
    // Stepping by U16_LENGTH passes over a surrogate pair in one step, so characters beyond the
    // BMP join words whole. "Hello, World42!" gives "hello" and "world42".
    for (int32_t i = 0; i < subject.length();) {
        const UChar32 c = subject.char32At(i);
        if (isWordCharacter(c)) {
            word.append(c);
        } else if (!word.isEmpty()) {
            words.push_back(folded(word));
            word.remove();
        }
        i += U16_LENGTH(c);
    }
    // A word that runs to the end of the text is added here.
    if (!word.isEmpty()) words.push_back(folded(word));
    return words;
}

std::string WordSearch::leadingFoldedWord(std::string_view text) {
    const icu::UnicodeString subject = unicode(text);
    icu::UnicodeString word;
    for (int32_t i = 0; i < subject.length();) {
        const UChar32 c = subject.char32At(i);
        // Stops at the first non-word character, so text that starts with a space or punctuation
        // gives an empty string.
        if (!isWordCharacter(c)) break;
        word.append(c);
        i += U16_LENGTH(c);
    }
    return word.isEmpty() ? std::string() : folded(word);
}

} // namespace orvo::platform

/*
 * Formats numbers and byte counts for a locale, and measures and cuts UTF-8 text by user-perceived
 * characters, all through ICU. The current locale is read from the environment once, on first use,
 * and kept under a mutex unless set explicitly. Number formatters are built once per locale and
 * shared through a cache. Character break iterators are kept one per thread. The rest are plain
 * byte-level string helpers.
 */
#include "Platform/TextServices.hpp"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/numberformatter.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <array>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>

namespace orvo::platform {

namespace {

// The user's locale as POSIX names it ("de_DE.UTF-8@euro"), in ICU's form.
std::string localeFromEnvironment() {
    // The first variable that is set and non-empty decides, even when it names C. Its codeset and
    // modifier are cut off: "de_DE.UTF-8@euro" becomes "de_DE", and "C.UTF-8" becomes "C", which
    // maps to en_US_POSIX.
    for (const char* variable : {"LC_ALL", "LC_NUMERIC", "LANG"}) {
        const char* value = std::getenv(variable);
        if (!value || !*value) continue;
        std::string name(value);
        name = name.substr(0, name.find_first_of(".@"));
        if (name.empty() || name == "C" || name == "POSIX") return "en_US_POSIX";
        return name;
    }
    return "en_US_POSIX";
}

struct LocaleState {
    std::mutex lock;
    std::optional<std::string> current;
};

// A function-local static, so it is built on first use whatever the order of static
// initialisation.
LocaleState& localeState() {
    static LocaleState state;
    return state;
}

// Formatters are immutable and thread-safe once built, so one set per locale is
// shared by every caller. Index = the most fraction digits shown.
struct Formatters {
    icu::number::LocalizedNumberFormatter integer;
    std::array<icu::number::LocalizedNumberFormatter, 3> fractions;
};

// The lookup holds the lock, but the build does not, so two threads may build the same locale at
// once. emplace keeps whichever entry got in first and returns it, so every caller ends up sharing
// one set.
std::shared_ptr<const Formatters> formattersFor(std::string_view localeID) {
    static std::mutex lock;
    static std::map<std::string, std::shared_ptr<const Formatters>, std::less<>> cache;
    {
        std::lock_guard guard(lock);
        if (auto it = cache.find(localeID); it != cache.end()) return it->second;
    }
    icu::Locale locale(std::string(localeID).c_str());
    auto base = icu::number::NumberFormatter::withLocale(locale);
    auto made = std::make_shared<Formatters>(Formatters{
        base.precision(icu::number::Precision::integer()),
        {base.precision(icu::number::Precision::minMaxFraction(0, 0)).roundingMode(UNUM_ROUND_HALFEVEN),
         base.precision(icu::number::Precision::minMaxFraction(0, 1)).roundingMode(UNUM_ROUND_HALFEVEN),
         base.precision(icu::number::Precision::minMaxFraction(0, 2)).roundingMode(UNUM_ROUND_HALFEVEN)},
    });
    std::lock_guard guard(lock);
    return cache.emplace(std::string(localeID), std::move(made)).first->second;
}

std::string toUTF8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// A character break iterator per thread (ICU iterators are not shareable).
icu::BreakIterator& characterBreaks() {
    // Built lazily the first time each thread asks, and throws if ICU lacks the rules.
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status) || !made) throw std::runtime_error("ICU has no character break rules");
        return made;
    }();
    return *iterator;
}

// Runs `body` with the iterator set on `text`; the UText only borrows the bytes.
template <class Body>
auto withBreaks(std::string_view text, Body body) {
    UErrorCode status = U_ZERO_ERROR;
    // Break positions over a UTF-8 UText are byte offsets into `text`, which is what the callers
    // cut with.
    UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    icu::BreakIterator& breaks = characterBreaks();
    breaks.setText(utext, status);
    utext_close(utext); // the iterator keeps a shallow clone
    return body(breaks);
}

} // namespace

std::string currentLocale() {
    auto& state = localeState();
    std::lock_guard guard(state.lock);
    if (!state.current) state.current = localeFromEnvironment();
    return *state.current;
}

void setCurrentLocale(std::string localeID) {
    auto& state = localeState();
    std::lock_guard guard(state.lock);
    state.current = std::move(localeID);
}

std::string formatInteger(int64_t value) { return formatInteger(value, currentLocale()); }

std::string formatInteger(int64_t value, std::string_view localeID) {
    UErrorCode status = U_ZERO_ERROR;
    auto text = formattersFor(localeID)->integer.formatInt(value, status).toString(status);
    if (U_FAILURE(status)) return std::to_string(value);
    return toUTF8(text);
}

std::string formatByteCount(int64_t bytes) { return formatByteCount(bytes, currentLocale()); }

std::string formatByteCount(int64_t bytes, std::string_view localeID) {
    // Plus or minus one takes the singular word.
    if (bytes == 1 || bytes == -1) return formatInteger(bytes, localeID) + " byte";
    const bool negative = bytes < 0;
    // The magnitude as unsigned, so that the most negative value has one too.
    const uint64_t magnitude = negative ? uint64_t{0} - static_cast<uint64_t>(bytes) : static_cast<uint64_t>(bytes);
    // Whole numbers below 1000 in magnitude: -999 gives "-999 bytes".
    if (magnitude < 1000) return formatInteger(bytes, localeID) + " bytes";

    static constexpr std::array<std::string_view, 7> units{"bytes", "KB", "MB", "GB", "TB", "PB", "EB"};
    static constexpr std::array<uint64_t, 7> unitSizes{1, 1'000, 1'000'000, 1'000'000'000, 1'000'000'000'000,
                                                       1'000'000'000'000'000, 1'000'000'000'000'000'000};
    // Starts at KB, since the magnitude is at least 1000 here, and climbs while the next unit
    // still fits the unrounded value, stopping at EB.
    std::size_t unit = 1;
    while (unit + 1 < units.size() && magnitude >= unitSizes[unit + 1]) ++unit;
    // The exact value in that unit as decimal text, rounded by ICU to the
    // unit's fraction digits.
    std::string digits = std::to_string(magnitude);
    // Places the decimal point 3×unit digits from the end. 1,234,567 bytes in MB becomes
    // "1.234567", shown as "1.2 MB" with one digit. 999,999 in KB becomes "999.999", which rounds
    // to "1,000 KB".
    digits.insert(digits.size() - 3 * unit, ".");
    if (negative) digits.insert(0, "-");
    const std::size_t fractionDigits = unit == 1 ? 0 : unit == 2 ? 1 : 2;

    UErrorCode status = U_ZERO_ERROR;
    auto formatted = formattersFor(localeID)->fractions[fractionDigits].formatDecimal(
        icu::StringPiece(digits.data(), static_cast<int32_t>(digits.size())), status);
    auto text = formatted.toString(status);
    // If ICU fails, the unrounded digits with a '.' point are shown instead.
    std::string number = U_FAILURE(status) ? digits : toUTF8(text);
    number += ' ';
    number += units[unit];
    return number;
}

// Counts the boundaries after the start: each one ends one character.
std::size_t graphemeCount(std::string_view text) {
    if (text.empty()) return 0;
    return withBreaks(text, [](icu::BreakIterator& breaks) {
        std::size_t count = 0;
        breaks.first();
        while (breaks.next() != icu::BreakIterator::DONE) ++count;
        return count;
    });
}

// Walks at most maxCount boundaries; on shorter text it stops at DONE, with the position at the
// end. Example: "e" plus a combining acute accent then "x", with maxCount 1, ends after the accent
// at byte 3.
std::string graphemePrefix(std::string_view text, std::size_t maxCount) {
    if (text.empty() || maxCount == 0) return {};
    const int32_t end = withBreaks(text, [maxCount](icu::BreakIterator& breaks) {
        int32_t position = breaks.first();
        for (std::size_t taken = 0; taken < maxCount; ++taken) {
            const int32_t next = breaks.next();
            if (next == icu::BreakIterator::DONE) break;
            position = next;
        }
        return position;
    });
    return std::string(text.substr(0, static_cast<std::size_t>(end)));
}

// Only the bytes of the first character are converted and upper-cased, so a change in its length
// ("ß" to "SS") leaves the rest untouched.
std::string uppercasingFirstCharacter(std::string_view text) {
    if (text.empty()) return {};
    const int32_t end = withBreaks(text, [](icu::BreakIterator& breaks) {
        breaks.first();
        return breaks.next();
    });
    const std::size_t split = static_cast<std::size_t>(end);
    auto first = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(split)));
    std::string out = toUTF8(first.toUpper(icu::Locale::getRoot()));
    out.append(text.substr(split));
    return out;
}

// U8_NEXT moves i past one sequence and sets c negative when that sequence is ill-formed.
bool isValidUTF8(std::string_view text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        if (c < 0) return false;
    }
    return true;
}

// Well-formed text takes the fast path and is copied as it is.
std::string replacingInvalidUTF8(std::string_view text) {
    if (isValidUTF8(text)) return std::string(text);
    // Reading UTF-8 into ICU replaces each ill-formed sequence with U+FFFD.
    return toUTF8(icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size()))));
}

std::string asciiLowercased(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = asciiLowercased(c);
    return out;
}

std::string inQuotes(std::string_view text) {
    std::string quoted = "“";
    quoted += text;
    quoted += "”";
    return quoted;
}

// Text made only of `characters` gives an empty view: "  a b " gives "a b".
std::string_view trimmed(std::string_view text, std::string_view characters) {
    const auto first = text.find_first_not_of(characters);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(characters);
    return text.substr(first, last - first + 1);
}

// Only blanks are stripped at the start, so a leading carriage return stays; the end strips blanks
// and carriage returns.
std::string_view trimmedLine(std::string_view line) {
    const auto first = line.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    const auto last = line.find_last_not_of(" \t\r");
    if (last == std::string_view::npos) return {}; // only carriage returns after the blanks
    return line.substr(first, last - first + 1);
}

// A missing separator yields npos, clamped to the text end, so the last piece always ends the
// loop. "" yields one empty piece, kept only with keepEmpty. "a," yields "a" and, with keepEmpty,
// a final "".
std::vector<std::string_view> split(std::string_view text, char separator, bool keepEmpty) {
    std::vector<std::string_view> pieces;
    for (std::size_t start = 0;;) {
        const std::size_t end = std::min(text.find(separator, start), text.size());
        const std::string_view piece = text.substr(start, end - start);
        if (keepEmpty || !piece.empty()) pieces.push_back(piece);
        if (end == text.size()) return pieces;
        start = end + 1;
    }
}

// No separator before the first part or after the last; an empty vector gives "".
std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) text += separator;
        text += parts[i];
    }
    return text;
}

} // namespace orvo::platform

/*
 * Checks the text helpers of the platform layer. It covers byte counts written as file sizes,
 * integers grouped by locale, counting and cutting text by user-perceived characters, case
 * changes, trimming, splitting and curly quoting. Each test calls a helper directly with literal
 * input and compares the exact string it returns. Locale-dependent results either name a locale or
 * use the current one, which one test expects to start as en_US and switches with a scoped guard.
 */
#include "Platform/TextServices.hpp"

#include "Support/PinnedLocale.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

using namespace orvo::platform;

namespace {

// A family emoji: four people joined by zero-width joiners, one character, 25 bytes.
const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7\xE2\x80\x8D\xF0\x9F\x91\xA6";
const std::string flag = "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA"; // two regional indicators
const std::string eAcute = "e\xCC\x81";                         // e + combining acute accent

} // namespace

TEST(ByteCount, FileStyleFromZeroToExabytes) {
    struct Case {
        int64_t bytes;
        const char* text;
    };
    // Units step by powers of 1000, so 1024 bytes is "1 KB". KB shows no decimals, MB one, and GB
    // and above two, rounded half to even with trailing zeros dropped. For example, 12345678987 is
    // 12.345678987 GB, which rounds to "12.35 GB", and 2345000000000 is 2.345 TB, which rounds to
    // the even "2.34 TB". Negative sizes mirror the positive ones, down to the int64 minimum.
    const Case cases[] = {
        {0, "0 bytes"},
        {1, "1 byte"},
        {2, "2 bytes"},
        {999, "999 bytes"},
        {1000, "1 KB"},
        {1023, "1 KB"},
        {1024, "1 KB"},
        {1500, "2 KB"},
        {2500, "2 KB"}, // half-even
        {11999, "12 KB"},
        {900000, "900 KB"},
        {999999, "1,000 KB"}, // the unit follows the unrounded size
        {1000000, "1 MB"},
        {1050000, "1 MB"}, // half-even, trailing zero dropped
        {12345678, "12.3 MB"},
        {123456789, "123.5 MB"},
        {999900000, "999.9 MB"},
        {1000000000, "1 GB"},
        {1500000000, "1.5 GB"},
        {1234567898, "1.23 GB"},
        {12345678987, "12.35 GB"},
        {1000000000000, "1 TB"},
        {2345000000000, "2.34 TB"},
        {999999999999999, "1,000 TB"},
        {1000000000000000, "1 PB"},
        {1230000000000000, "1.23 PB"},
        {999000000000000000, "999 PB"},
        {std::numeric_limits<int64_t>::max(), "9.22 EB"},
        {-1, "-1 byte"},
        {-2, "-2 bytes"},
        {-1023, "-1 KB"},
        {-1234567898, "-1.23 GB"},
        {std::numeric_limits<int64_t>::min(), "-9.22 EB"},
    };
    // Streaming the input into the expectation names the failing row, since every row runs through
    // this one line.
    for (const auto& c : cases) EXPECT_EQ(formatByteCount(c.bytes), c.text) << c.bytes;
}

TEST(ByteCount, DigitsFollowTheLocaleButUnitWordsStayEnglish) {
    // German swaps the separators: the comma becomes the decimal mark and the dot groups
    // thousands.
    EXPECT_EQ(formatByteCount(1234567898, "de_DE"), "1,23 GB");
    EXPECT_EQ(formatByteCount(999999, "de_DE"), "1.000 KB");
    EXPECT_EQ(formatByteCount(0, "de_DE"), "0 bytes");
    EXPECT_EQ(formatByteCount(5, "de_DE"), "5 bytes");
}

TEST(Integers, GroupedByTheLocale) {
    EXPECT_EQ(formatInteger(1234, "en_US"), "1,234");
    EXPECT_EQ(formatInteger(-1234567, "en_US"), "-1,234,567");
    EXPECT_EQ(formatInteger(1234567, "de_DE"), "1.234.567");
    EXPECT_EQ(formatInteger(1234, "en_US_POSIX"), "1234"); // what the C locale stands for
    // The most negative int64 is included because its magnitude does not fit in int64.
    EXPECT_EQ(formatInteger(std::numeric_limits<int64_t>::min(), "en_US"), "-9,223,372,036,854,775,808");
}

TEST(Integers, CurrentLocaleIsUsedAndCanBeSwitched) {
    // Relies on the process starting in en_US; the rest of the test measures changes against that.
    EXPECT_EQ(currentLocale(), "en_US");
    EXPECT_EQ(formatInteger(1234), "1,234");
    {
        // The guard switches the current locale for this block only; the line after the block
        // checks that the old one is back.
        orvo::test::ScopedLocale german("de_DE");
        EXPECT_EQ(formatInteger(1234), "1.234");
        EXPECT_EQ(formatByteCount(1500000), "1,5 MB");
    }
    EXPECT_EQ(formatInteger(1234), "1,234");
}

TEST(Graphemes, CountUserPerceivedCharacters) {
    EXPECT_EQ(graphemeCount(""), 0u);
    // Plain ASCII gives one character per byte.
    EXPECT_EQ(graphemeCount("abc"), 3u);
    EXPECT_EQ(graphemeCount(family), 1u);
    // Each pair of regional indicators forms one flag, so two flags side by side count as two
    // rather than one or four.
    EXPECT_EQ(graphemeCount(flag + flag), 2u);
    // The letter with its combining accent is one character, and CR followed by LF is also one, so
    // five bytes count as two.
    EXPECT_EQ(graphemeCount(eAcute + "\r\n"), 2u);
    EXPECT_EQ(graphemeCount("\xFF\xFE"), 2u); // invalid bytes still count
}

TEST(Graphemes, PrefixNeverSplitsACharacter) {
    // A byte cut at 120 would land inside the emoji; a character cut keeps it whole.
    const std::string text = std::string(118, 'a') + family + "bcd";
    // The limit counts characters, not bytes: 118 letters, the emoji and "b" make 120.
    EXPECT_EQ(graphemePrefix(text, 120), std::string(118, 'a') + family + "b");
    EXPECT_EQ(graphemePrefix(text, 119), std::string(118, 'a') + family);
    EXPECT_EQ(graphemePrefix(text, 118), std::string(118, 'a'));
    // One character here spans three bytes, and the cut keeps all of them.
    EXPECT_EQ(graphemePrefix(eAcute + eAcute, 1), eAcute);
    EXPECT_EQ(graphemePrefix("short", 120), "short");
    EXPECT_EQ(graphemePrefix("abc", 0), "");
}

TEST(Graphemes, UppercasingOnlyTheFirstCharacter) {
    // Only the first character changes case; the rest of the text is copied as it is.
    EXPECT_EQ(uppercasingFirstCharacter("trash is big; memory busy"), "Trash is big; memory busy");
    EXPECT_EQ(uppercasingFirstCharacter("\xC3\xA9t\xC3\xA9"), "\xC3\x89t\xC3\xA9"); // été -> Été
    // Full case mapping can change the length: one two-byte letter becomes two ASCII letters.
    EXPECT_EQ(uppercasingFirstCharacter("\xC3\x9F" "a"), "SSa");                       // full mapping of ß
    // The first character is the whole cluster, so only its base letter changes and the combining
    // accent follows it.
    EXPECT_EQ(uppercasingFirstCharacter(eAcute + "x"), "E\xCC\x81x");                 // accent stays with its letter
    EXPECT_EQ(uppercasingFirstCharacter("iX"), "IX");                                  // no Turkish dotted I
    EXPECT_EQ(uppercasingFirstCharacter(""), "");
    // A first character without an uppercase form leaves the text unchanged.
    EXPECT_EQ(uppercasingFirstCharacter("1abc"), "1abc");
}

TEST(AsciiCase, OnlyAsciiLettersAreLowerCased) {
    // Only A to Z change, so mixed-case file names compare equal once lowered.
    EXPECT_EQ(asciiLowercased("Photos LIBRARY.PhotosLibrary"), "photos library.photoslibrary");
    // Bytes beyond ASCII, valid UTF-8 or not, stay as they are: "É" keeps its case.
    EXPECT_EQ(asciiLowercased("\xC3\x89TAT\xFF@[`{"), "\xC3\x89tat\xFF@[`{");
    EXPECT_EQ(asciiLowercased(""), "");
    // The single-character overload is constexpr, so it can be checked at compile time.
    static_assert(asciiLowercased('I') == 'i' && asciiLowercased('i') == 'i' && asciiLowercased('@') == '@');
}

TEST(Trimming, OnlyTheGivenCharactersGoAndOnlyAtTheEnds) {
    struct Case {
        std::string_view text;
        std::string_view characters;
        std::string_view expected;
    };
    // The rows show that blanks holds only space and tab: a carriage return is not trimmed unless
    // it is named in the set.
    const Case cases[] = {
        {" \tkey = value\t ", blanks, "key = value"},
        {"value\r", blanks, "value\r"}, // a carriage return is no blank
        {"\r\n 42\n", " \t\r\n", "42"},
        {" \t \t", blanks, ""},
        {"", blanks, ""},
        {"  /usr/bin/env", " ", "/usr/bin/env"},
        {"x", blanks, "x"},
    };
    // Quoting the input in the failure message makes leading and trailing whitespace visible.
    for (const auto& c : cases) EXPECT_EQ(trimmed(c.text, c.characters), c.expected) << '"' << c.text << '"';
    // With no set given, the default is blanks.
    EXPECT_EQ(trimmed(" \tdefault blanks\t "), "default blanks");
}

TEST(Trimming, ALineLosesTheCarriageReturnOfItsEndOnly) {
    struct Case {
        std::string_view line;
        std::string_view expected;
    };
    // Blanks go from both ends, and carriage returns go only from the end, where they may mix with
    // blanks in any order.
    const Case cases[] = {
        {"  Name=Files \t\r", "Name=Files"},
        {"Name=Files\r \r", "Name=Files"}, // blanks and returns mixed at the end all go
        {"\rName=Files", "\rName=Files"},  // one at the start is content
        {"\t\r", ""},
        {"\r", ""},
        {"a\r b", "a\r b"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(trimmedLine(c.line), c.expected) << '"' << c.line << '"';
}

TEST(Splitting, EmptyPiecesOnlyWhenAskedFor) {
    using Pieces = std::vector<std::string_view>;
    struct Case {
        std::string_view text;
        bool keepEmpty;
        Pieces expected;
    };
    // Without keepEmpty, empty fields vanish wherever they are; with it, n separators always give
    // n+1 fields.
    const Case cases[] = {
        {"a,,b", false, {"a", "b"}},
        {"a,,b", true, {"a", "", "b"}},
        {",a,", false, {"a"}},
        {",a,", true, {"", "a", ""}}, // a separator at either end leaves an empty field there
        {"", false, {}},
        {"", true, {""}},
        {"abc", true, {"abc"}},
    };
    // The vectors hold string_views into the case literals, so the comparison is by content.
    for (const auto& c : cases) EXPECT_EQ(split(c.text, ',', c.keepEmpty), c.expected) << '"' << c.text << '"';
}

TEST(Quoting, CurlyQuotesAroundTheTextAsItIs) {
    // The text is wrapped in U+201C and U+201D, each encoded as UTF-8.
    EXPECT_EQ(inQuotes("Photos Library.photoslibrary"), "\u201CPhotos Library.photoslibrary\u201D");
    EXPECT_EQ(inQuotes(""), "\u201C\u201D");
    EXPECT_EQ(inQuotes("\xFF/x"), "\u201C\xFF/x\u201D"); // bytes that aren't UTF-8 are left for the caller
}

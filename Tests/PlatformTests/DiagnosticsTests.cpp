#include "Platform/Diagnostics.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvo::diagnostics {
namespace {

TEST(Diagnostics, NoTextCanBreakOrForgeALine) {
    struct Case {
        std::string in;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"plain words", "plain words"},
        {"two\nlines", "two\\nlines"},
        {"cr\rtab\t", "cr\\rtab\\t"},
        {"back\\slash", "back\\\\slash"},
        {std::string("nul\0x", 5), "nul\\x00x"},
        {"bell\x07", "bell\\x07"},
        {"del\x7f", "del\\x7f"},
        {"next\xc2\x85line", "next\\xc2\\x85line"},           // NEL
        {"line\xe2\x80\xa8sep", "line\\xe2\\x80\\xa8sep"},    // U+2028
        {"para\xe2\x80\xa9sep", "para\\xe2\\x80\\xa9sep"},    // U+2029
        // Directional formatting characters, which would show a line in another order than it reads.
        {"x\xe2\x80\xaekcab tup", "x\\xe2\\x80\\xaekcab tup"},  // U+202E
        {"\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad",
         "\\xe2\\x80\\xaa\\xe2\\x80\\xab\\xe2\\x80\\xac\\xe2\\x80\\xad"}, // U+202A...U+202D
        {"\xe2\x81\xa6\xe2\x81\xa9", "\\xe2\\x81\\xa6\\xe2\\x81\\xa9"},      // U+2066, U+2069
        {"\xe2\x80\x8e\xe2\x80\x8f", "\\xe2\\x80\\x8e\\xe2\\x80\\x8f"},      // U+200E, U+200F
        {"\xd8\x9c", "\\xd8\\x9c"},                                // U+061C
        // Invisible format characters, which make two texts that differ look the same.
        {"a\xe2\x80\x8b\xe2\x80\x8c\xe2\x80\x8dz", "a\\xe2\\x80\\x8b\\xe2\\x80\\x8c\\xe2\\x80\\x8dz"}, // U+200B...U+200D
        {"\xe2\x81\xa0", "\\xe2\\x81\\xa0"},                                                  // U+2060
        {"\xe2\x81\xaa\xe2\x81\xaf", "\\xe2\\x81\\xaa\\xe2\\x81\\xaf"},              // U+206A, U+206F
        {"\xef\xbb\xbf" "bom", "\\xef\\xbb\\xbfbom"},                                           // U+FEFF
        {"soft\xc2\xadhyphen", "soft\\xc2\\xadhyphen"},                                         // U+00AD
        {"tag\xf3\xa0\x80\x81\xf3\xa0\x81\xbf", "tag\\xf3\\xa0\\x80\\x81\\xf3\\xa0\\x81\\xbf"}, // U+E0001, U+E007F
        {"mongolian\xe1\xa0\x8evowel", "mongolian\\xe1\\xa0\\x8evowel"},                                 // U+180E
        {"\xef\xbf\xb9note\xef\xbf\xbaruby\xef\xbf\xbb", "\\xef\\xbf\\xb9note\\xef\\xbf\\xbaruby\\xef\\xbf\\xbb"}, // U+FFF9...U+FFFB
        // Their neighbours are text.
        {"\xe2\x80\xb0 \xe2\x81\xa5 \xe2\x80\x8a \xd8\x9b \xc2\xae \xef\xbb\xbe \xf3\xa0\x82\x80",
         "\xe2\x80\xb0 \xe2\x81\xa5 \xe2\x80\x8a \xd8\x9b \xc2\xae \xef\xbb\xbe \xf3\xa0\x82\x80"}, // U+2030, U+2065, U+200A, U+061B, U+00AE, U+FEFE, U+E0080
        {"\xe1\xa0\x8d \xe1\xa0\x8f \xef\xbf\xb8 \xef\xbf\xbc", "\xe1\xa0\x8d \xe1\xa0\x8f \xef\xbf\xb8 \xef\xbf\xbc"}, // U+180D, U+180F, U+FFF8, U+FFFC
        {"bad\xff", "bad\\xff"},                              // not UTF-8
        {"cut\xe2\x82", "cut\\xe2\\x82"},                     // a sequence cut short
        {"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"}, // kept as it is
    };
    for (const auto& c : cases) EXPECT_EQ(escapedForLog(c.in), c.out) << c.in;
}

TEST(Diagnostics, AnOutsideTextIsQuotedUpToItsLimitAndCutBeforeACharacter) {
    struct Case {
        std::string in;
        std::size_t limit;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"short", 8, "short"},
        {"exactly8", 8, "exactly8"},
        {"ninebytes", 8, "ninebyte\u2026 (9 bytes)"},
        {"abcdefg\xc3\xa9", 8, "abcdefg\u2026 (9 bytes)"},           // "é" would be cut in two
        {"abcde\xe2\x82\xac!", 7, "abcde\u2026 (9 bytes)"},        // so would "€"
        {"abcd\xf0\x9f\x98\x80xyz", 6, "abcd\u2026 (11 bytes)"},  // and an emoji
        {"\xff\xff\xff\xff\xff", 2, "\xff\xff\u2026 (5 bytes)"}, // no character to keep whole
        {std::string(3 * 1024 * 1024, 'v'), quotedTextLimit,
         std::string(quotedTextLimit, 'v') + "\u2026 (3145728 bytes)"},
    };
    for (const auto& c : cases) EXPECT_EQ(quotedForLog(c.in, c.limit), c.out) << c.in.substr(0, 20);
}

TEST(Diagnostics, ASinkReceivesTheCategoryAndTheEscapedMessage) {
    struct Line {
        Level level;
        std::string category;
        std::string message;
    };
    std::vector<Line> lines;
    setSink([&](Level level, std::string_view category, std::string_view message) {
        lines.push_back({level, std::string(category), std::string(message)});
    });
    warning("results", "undo failed:\nno Trash");
    info("helper.listener", "ok");
    setSink({});
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].level, Level::warning);
    EXPECT_EQ(lines[0].category, "results");
    EXPECT_EQ(lines[0].message, "undo failed:\\nno Trash");
    EXPECT_EQ(lines[1].level, Level::info);
    EXPECT_EQ(lines[1].category, "helper.listener");
}

} // namespace
} // namespace orvo::diagnostics

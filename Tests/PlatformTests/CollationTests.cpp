/*
 * Tests the text helpers in Collation: StandardCollation ordering and sort keys, canonical
 * composition and equality, case- and accent-free folding for search, and whitespace trimming.
 * Ordering is checked both through compare and by sorting with it.
 */
#include "Platform/Collation.hpp"

#include "Support/PinnedLocale.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace orvo::platform;

namespace {

const std::string eAcuteComposed = "\xC3\xA9";  // é as one code point
const std::string eAcuteDecomposed = "e\xCC\x81"; // e + combining acute accent

// Sorts with collation.compare; names is taken by value, so the caller's list is left as it was.
std::vector<std::string> sortedWith(const StandardCollation& collation, std::vector<std::string> names) {
    std::sort(names.begin(), names.end(), [&](const auto& a, const auto& b) { return collation.compare(a, b) < 0; });
    return names;
}

} // namespace

TEST(StandardCollation, OrdersNamesLikeAFileManager) {
    const StandardCollation collation;
    const std::vector<std::string> expected{"file1.txt", "File2.txt", "file10.txt", "file10b.txt", "zebra"};
    // Digit runs compare as numbers, so file2 sorts before file10, and case is ignored where the
    // rest matches.
    EXPECT_EQ(sortedWith(collation, {"zebra", "file10b.txt", "file10.txt", "File2.txt", "file1.txt"}), expected);
    EXPECT_EQ(collation.compare("Report.PDF", "report.pdf"), 0) << "case does not count";
    EXPECT_NE(collation.compare("resume", "r" + eAcuteComposed + "sum" + eAcuteComposed), 0) << "accents do";
    EXPECT_EQ(collation.compare(eAcuteComposed, eAcuteDecomposed), 0) << "canonically equivalent";
}

TEST(StandardCollation, FollowsTheLocale) {
    const std::string apple = "\xC3\xA4pple"; // äpple
    EXPECT_LT(StandardCollation("en_US").compare(apple, "zebra"), 0);
    // Swedish sorts ä after z; English treats it as an accented a.
    EXPECT_GT(StandardCollation("sv_SE").compare(apple, "zebra"), 0);
    {
        orvo::test::ScopedLocale swedish("sv_SE");
        // With no locale given, the collation follows the process locale, switched to Swedish for
        // this block.
        EXPECT_GT(StandardCollation().compare(apple, "zebra"), 0) << "the default is the current locale";
    }
}

TEST(StandardCollation, SortKeysOrderAsCompareDoes) {
    const StandardCollation collation;
    // The list includes the empty string, invalid UTF-8 and both spellings of é.
    const std::vector<std::string> texts{"file10", "file2", "FILE2", "a", "A b", eAcuteComposed, "e", "f",
                                         eAcuteDecomposed, "", "x\xFFy", "photo 9.jpg", "photo 10.jpg"};
    for (const auto& a : texts) {
        for (const auto& b : texts) {
            const int byCompare = collation.compare(a, b);
            const int byKeys = collation.sortKey(a).compare(collation.sortKey(b));
            // Only signs are compared, since compare and the key comparison may return different
            // magnitudes.
            EXPECT_EQ(byCompare < 0, byKeys < 0) << a << " / " << b;
            EXPECT_EQ(byCompare == 0, byKeys == 0) << a << " / " << b;
        }
    }
}

TEST(CanonicalComposition, ComposesValidTextAndLeavesBadBytesAlone) {
    EXPECT_EQ(canonicallyComposed("caf" + eAcuteDecomposed), "caf" + eAcuteComposed);
    EXPECT_EQ(canonicallyComposed("plain/ascii"), "plain/ascii");
    // A lone lead byte makes the text invalid UTF-8; then nothing is composed, not even the valid
    // decomposed é after it.
    const std::string broken = "bad\xC3(" + eAcuteDecomposed;
    EXPECT_EQ(canonicallyComposed(broken), broken);
    EXPECT_TRUE(canonicallyEqual("Caf" + eAcuteComposed, "Caf" + eAcuteDecomposed));
    EXPECT_FALSE(canonicallyEqual("Cafe", "Caf" + eAcuteComposed));
    // Canonical equality still tells case apart.
    EXPECT_FALSE(canonicallyEqual("cafe", "Cafe"));
}

TEST(SearchFolding, IgnoresCaseAndAccentsWithoutALocale) {
    struct Case {
        std::string text;
        std::string folded;
    };
    const Case cases[] = {
        {"Caf" + eAcuteComposed + ".txt", "cafe.txt"},
        {"CAF" + eAcuteDecomposed + ".TXT", "cafe.txt"},
        {"Stra\xC3\x9F" "e", "strasse"},           // ß folds to ss
        {"\xC4\xB0stanbul", "istanbul"},           // İ: i plus a dot above, which goes
        {"/Users/Ann/Documents", "/users/ann/documents"},
        {"\xEA\xB0\x80", "\xEA\xB0\x80"},          // a Hangul syllable stays whole
    };
    // Each text folds to lowercase with accents dropped; ß expands to two letters, so the folded
    // text can be longer than the original.
    for (const auto& c : cases) EXPECT_EQ(foldedForSearch(c.text), c.folded) << c.text;
}

TEST(Trimming, RemovesSpacesAndTabsButNotLineBreaks) {
    struct Case {
        std::string text;
        std::string trimmed;
    };
    const Case cases[] = {
        {"  cafe\t", "cafe"},
        {"\xC2\xA0 caf\xC3\xA9 \xE3\x80\x80", "caf\xC3\xA9"}, // no-break and ideographic spaces
        {"\ncafe\n", "\ncafe\n"},
        {" \t ", ""},
        {"a b", "a b"},
        {"", ""},
    };
    // Unicode spaces count, no-break and ideographic included; line breaks are kept, and all-blank
    // text becomes empty.
    for (const auto& c : cases) EXPECT_EQ(trimmingWhitespace(c.text), c.trimmed) << c.text;
}

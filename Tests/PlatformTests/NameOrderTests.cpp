#include "Platform/NameOrder.hpp"

#include "Support/PinnedLocale.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <random>
#include <unicode/ucol.h>
#include <unicode/uset.h>

using namespace orvo::platform;

namespace {

std::vector<std::string> sortedByKeys(std::vector<std::string> names) {
    std::vector<std::string_view> views(names.begin(), names.end());
    NameSortKeys keys(views);
    std::vector<std::size_t> order(names.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    std::vector<std::string> out;
    for (auto i : order) out.push_back(names[i]);
    return out;
}

int sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

} // namespace

TEST(NameOrder, OrdersNamesAsTheFileBrowserDoes) {
    // Digits before letters, numbers by value, case only between otherwise equal names.
    const std::vector<std::string> expected{"a", "B", "c", "é", "f1", "f02", "f2", "f9", "f10", "f100", "File", "file", "z"};
    std::vector<std::string> shuffled(expected.rbegin(), expected.rend());
    EXPECT_EQ(sortedByKeys(shuffled), expected);
    std::vector<std::string> byCompare = shuffled;
    std::sort(byCompare.begin(), byCompare.end(),
              [](const std::string& a, const std::string& b) { return localizedStandardCompare(a, b) < 0; });
    EXPECT_EQ(byCompare, expected);
    EXPECT_EQ(localizedStandardCompare("same", "same"), 0);
    EXPECT_NE(localizedStandardCompare("File", "file"), 0);
}

TEST(NameOrder, KeysAgreeWithTheComparisonForPlainAndOtherNames) {
    // Names of printable ASCII take keys of their own; a set with any other name
    // takes the collator's keys. Both must order exactly as the comparison does,
    // in the pinned locale and in one whose collation differs for ASCII letters.
    std::mt19937 random(15);
    std::string alphabet;
    for (char c = 0x20; c < 0x7F; ++c) alphabet.push_back(c);
    alphabet += "0000011119";
    std::vector<std::string> plain;
    for (int i = 0; i < 600; ++i) {
        std::string name;
        for (int n = 1 + static_cast<int>(random() % 9); n > 0; --n) name.push_back(alphabet[random() % alphabet.size()]);
        plain.push_back(name);
    }
    // Letters some languages join into one ("ch" in Czech, after "h"; "aa" in Danish, after "z").
    plain.insert(plain.end(), {"ch", "Ch", "cha", "ca", "ci", "h", "hz", "aa", "Aa", "ab", "z", "zz"});
    std::vector<std::string> mixed = plain;
    mixed.insert(mixed.end(), {"é1", "Ä", "日本", "e\xCC\x81", "ﬁle"});
    for (const char* locale : {"en_US", "cs_CZ", "da_DK", "tr_TR", "en_US_POSIX"}) {
        orvo::test::ScopedLocale scoped(locale);
        for (const auto* names : {&plain, &mixed}) {
            std::vector<std::string_view> views(names->begin(), names->end());
            NameSortKeys keys(views);
            for (std::size_t i = 0; i < views.size(); ++i)
                for (std::size_t j = i % 7; j < views.size(); j += 7)
                    ASSERT_EQ(sign(keys[i].compare(keys[j])), localizedStandardCompare(views[i], views[j]))
                        << locale << " '" << views[i] << "' '" << views[j] << "'";
        }
    }
}

TEST(NameOrder, ThePOSIXLocaleStillIgnoresCase) {
    orvo::test::ScopedLocale scoped("en_US_POSIX");
    EXPECT_LT(localizedStandardCompare("apple", "Banana"), 0);
    EXPECT_LT(localizedStandardCompare("f9", "f10"), 0);
}

TEST(NameOrder, TheRootCollationOrdersPrintableASCIICharacterByCharacter) {
    // The plain-name keys rest on this: in the root collation no printable ASCII
    // character expands, and no contraction is made of such characters alone.
    UErrorCode status = U_ZERO_ERROR;
    UCollator* root = ucol_open("", &status);
    ASSERT_TRUE(U_SUCCESS(status));
    USet* contractions = uset_openEmpty();
    USet* expansions = uset_openEmpty();
    ucol_getContractionsAndExpansions(root, contractions, expansions, true, &status);
    ASSERT_TRUE(U_SUCCESS(status));
    USet* printable = uset_open(0x20, 0x7E);
    EXPECT_FALSE(uset_containsSome(expansions, printable));
    for (int32_t i = 0; i < uset_getItemCount(contractions); ++i) {
        UChar32 start = 0, end = 0;
        UChar text[64];
        UErrorCode itemStatus = U_ZERO_ERROR;
        const int32_t length = uset_getItem(contractions, i, &start, &end, text, 64, &itemStatus);
        if (length == 0) {
            EXPECT_FALSE(start <= 0x7E && end >= 0x20);
        } else {
            EXPECT_FALSE(std::all_of(text, text + length, [](UChar u) { return u >= 0x20 && u <= 0x7E; }));
        }
    }
    uset_close(printable);
    uset_close(expansions);
    uset_close(contractions);
    ucol_close(root);
}

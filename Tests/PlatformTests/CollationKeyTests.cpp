// Sort keys made for whole sets of names, which plain names get without ICU.
#include "Platform/Collation.hpp"

#include "Support/PinnedLocale.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <random>
#include <unicode/ucol.h>
#include <unicode/uset.h>

using namespace orvo::platform;

namespace {

int sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

bool isPlain(UChar u) { return u >= 0x20 && u <= 0x7E; }

} // namespace

TEST(CollationKeySet, KeysOrderAsCompareDoesForPlainAndOtherNames) {
    // A set of plain names takes keys of its own; a set with any other name takes
    // ICU's. Both must order exactly as compare() does, in locales that order
    // plain names as the root collation does and in ones that do not.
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
    plain.insert(plain.end(), {"ch", "Ch", "cha", "ca", "ci", "h", "hz", "aa", "Aa", "ab", "z", "zz", "", "0", "00"});
    std::vector<std::string> mixed = plain;
    mixed.insert(mixed.end(), {"é1", "Ä", "日本", "e\xCC\x81", "ﬁle", "x\xFFy"});
    for (const char* locale : {"en_US", "de_DE", "cs_CZ", "da_DK", "tr_TR", "en_US_POSIX"}) {
        const StandardCollation collation(locale);
        for (const auto* names : {&plain, &mixed}) {
            std::vector<std::string_view> views(names->begin(), names->end());
            const auto keys = collation.sortKeys(views);
            ASSERT_EQ(keys.size(), views.size());
            for (std::size_t i = 0; i < views.size(); ++i)
                for (std::size_t j = i % 7; j < views.size(); j += 7)
                    ASSERT_EQ(sign(keys[i].compare(keys[j])), sign(collation.compare(views[i], views[j])))
                        << locale << " '" << views[i] << "' '" << views[j] << "'";
        }
    }
    EXPECT_EQ(StandardCollation().sortKeys({}).size(), 0u);
}

TEST(CollationKeySet, TheRootCollationOrdersPlainNamesCharacterByCharacter) {
    // The plain keys rest on this: in the root collation no printable ASCII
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
        if (length == 0) EXPECT_FALSE(start <= 0x7E && end >= 0x20);
        else EXPECT_FALSE(std::all_of(text, text + length, isPlain));
    }
    uset_close(printable);
    uset_close(expansions);
    uset_close(contractions);
    ucol_close(root);
}

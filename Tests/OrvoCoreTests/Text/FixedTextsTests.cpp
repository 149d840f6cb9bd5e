/*
 * Pins the typographic details of the S text constants: the ellipsis character on buttons that
 * open a dialog, the single leading space on texts appended to others, dashes, separators, quotes,
 * apostrophes, escaped quotes and the rules credit. The static_asserts show the constants are
 * constant expressions. Case and MEMBER pair each text with its own name, so a failing check
 * inside a loop reports which constant it was.
 */
#include "OrvoCore/Text/FixedTexts.hpp"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

using namespace std::string_view_literals;
namespace S = orvo::S;

// The expectations spell the special characters as universal character names, so
// an editor or tool that swaps them for look-alikes in the table shows up here.
#define ELLIPSIS "\u2026"
// Each macro is a string literal, so writing "6" EN_DASH "12 months ago" joins the pieces into one
// literal at compile time.
#define EM_DASH "\u2014"
#define EN_DASH "\u2013"
#define MIDDLE_DOT "\u00B7"
#define SINGLE_GUILLEMET "\u203A"
#define LEFT_QUOTE "\u201C"
#define RIGHT_QUOTE "\u201D"
#define CURLY_APOSTROPHE "\u2019"

// The texts are part of the program image: usable where only constants are.
static_assert(S::appName == "Orvo Clean");
// A single check mark; the test at 585 confirms it takes three UTF-8 bytes.
static_assert(S::tickColumn == "\u2713");
static_assert(S::snooze_ == "Snooze");
// ends_with is constexpr on string_view, so even this check runs at compile time.
static_assert(S::addFolder.ends_with(ELLIPSIS));

namespace {

// Holds views only; both point at the names and the table's static constants, so they stay valid
// for the whole run.
struct Case {
    std::string_view name;
    std::string_view text;
};
// #m turns the member name into a string literal, so MEMBER(addFolder) gives Case{"addFolder",
// S::addFolder}.
#define MEMBER(m) Case{#m, S::m}

TEST(FixedTexts, ButtonsThatOpenADialogEndWithTheEllipsisCharacterNotThreeDots) {
    const std::vector<Case> cases = {
        MEMBER(addFolder),
        MEMBER(scanning),
        MEMBER(moveToTrashEllipsis),
        MEMBER(exportCSV),
        MEMBER(ignoreResetAll),
        MEMBER(allCopiesMenu),
        MEMBER(keepInsideFolder),
        MEMBER(disableEllipsis),
        MEMBER(quarantineEllipsis),
        MEMBER(updaterCheck),
        MEMBER(uninstallSelf),
        MEMBER(actionWipe),
        MEMBER(checkForUpdates),
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(c.text.ends_with(ELLIPSIS));
        // Three periods anywhere in the text fail, not only at its end.
        EXPECT_EQ(c.text.find("..."), std::string_view::npos);
    }
    // Inside a text too, not only at its end.
    EXPECT_EQ(S::devScopeOnly,
              "Development build: only test volumes (OrvoTest-" ELLIPSIS " or OrvoLab) can be scanned.");
    EXPECT_EQ(S::downloadsNoIgnoredSources,
              "None yet. In a download" CURLY_APOSTROPHE "s details, choose " LEFT_QUOTE
              "Ignore downloads from " ELLIPSIS RIGHT_QUOTE ".");
}

TEST(FixedTexts, TextsAppendedToAnotherKeepTheirSingleLeadingSpace) {
    const std::vector<Case> cases = {
        MEMBER(smallItemsSuffix),
        MEMBER(recentlyUsedBadge),
        MEMBER(recentlyUsedReason),
        MEMBER(appDuplicateNote),
        MEMBER(installerNote),
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An ASSERT failure leaves the whole test at once, so text[1] is never read from a text
        // shorter than two bytes.
        ASSERT_GE(c.text.size(), 2u);
        EXPECT_EQ(c.text[0], ' ');
        // A space in the second byte would make two leading spaces when the text is appended.
        EXPECT_NE(c.text[1], ' ');
    }
    EXPECT_EQ(S::smallItemsSuffix, " " EM_DASH " small items");
    EXPECT_EQ(S::recentlyUsedBadge, " " MIDDLE_DOT " recently used");
    EXPECT_EQ(S::installerNote, " Once the app is installed, the installer is no longer needed.");
}

TEST(FixedTexts, DashesAndPathSeparatorsAreTheTypographicCharacters) {
    EXPECT_EQ(S::system, "System item " EM_DASH " can't be removed");  // no full stop
    EXPECT_EQ(S::size500M, "500 MB " EN_DASH " 1 GB");                   // spaced range
    EXPECT_EQ(S::age6to12, "6" EN_DASH "12 months ago");                 // unspaced range
    EXPECT_EQ(S::checkupNoTools,
              "No tool is included. Choose the tools in Settings " SINGLE_GUILLEMET " Check-up.");
    EXPECT_EQ(S::tickColumn.size(), 3u);  // one character, three UTF-8 bytes
}

TEST(FixedTexts, EachTextKeepsItsOwnKindOfQuoteAndApostrophe) {
    // Compares only up to the first comma. If the text had no comma, find would give npos and the
    // whole text would be compared.
    EXPECT_EQ(S::hungAppsNeedAccessibility.substr(0, S::hungAppsNeedAccessibility.find(',')),
              LEFT_QUOTE "An app isn" CURLY_APOSTROPHE "t responding" RIGHT_QUOTE
                         " needs Accessibility access for Orvo Clean");
    EXPECT_EQ(S::dontShowAgain, "Don" CURLY_APOSTROPHE "t show again");
    // Straight apostrophes where the text has them.
    EXPECT_EQ(S::whyFound, "Why it's listed");
    EXPECT_EQ(S::ignoreFolder, "The Folder It's In, and Everything Inside");
}

TEST(FixedTexts, EscapedStraightDoubleQuotesAreRealQuotes) {
    EXPECT_EQ(S::maintenanceOpenWith, R"(Rebuild the "Open With" list)");
    // The source escapes these double quotes; the compiled text must hold real quotes and no
    // backslash.
    EXPECT_NE(S::updaterConfirmBody.find(R"(only the label "OrvoClean"; nothing)"), std::string_view::npos);
    EXPECT_EQ(S::updaterConfirmBody.find('\\'), std::string_view::npos);
}

TEST(FixedTexts, RulesCreditNamesTheRuleSetItsLicenceAndEndsAsRequired) {
    // Each of the three parts must appear somewhere in the credit, and the credit must end with
    // exactly this sentence.
    for (std::string_view part : {"signature-base"sv, "Detection Rule License 1.1"sv, "YARA (BSD-3)"sv}) {
        EXPECT_NE(S::rulesCredit.find(part), std::string_view::npos) << part;
    }
    EXPECT_TRUE(S::rulesCredit.ends_with("Nothing is looked up online."));
}

}  // namespace

/*
 * Checks the scan data types. A ScanItem's id comes from its URL alone, while equality and
 * std::hash take in every field. displayName falls back to the file name only when no title is
 * set, and cases with a payload compare by both case and text. Raw values round-trip the exact
 * case names. ScanResult::mayClaimNothingFound is true only with no items, no gaps, no hidden
 * count above zero and no partial flag.
 */
#include "OrvoCore/Scan/ScanModel.hpp"

#include <gtest/gtest.h>
#include <unordered_set>

using namespace orvo;

TEST(ScanItem, IdentityIsTheURLButEqualityAndHashCoverEveryField) {
    ScanItem a{.url = "/x/a.txt", .reason = "one"};
    ScanItem b = a;
    b.reason = "two";
    // id() reflects the URL only, so changing reason leaves it equal, while operator== sees the
    // change.
    EXPECT_EQ(a.id(), b.id());
    EXPECT_NE(a, b);
    // Each of the late fields alone makes a difference too.
    std::vector<ScanItem> variants(6, a);
    variants[0].tags["score"] = "1";
    variants[1].checkupSafe = true;
    variants[2].relatedTo = URL("/x");
    variants[3].safety = SafetyClass::protected_("kept");
    variants[4].sharing = StorageSharing::hardLinked;
    variants[5].newestInside = Date{1};
    // The set holds a plus six variants that each differ from a in one field. A size of 7 shows
    // hash and equality tell all seven apart, and a copy of a finding exactly one entry shows
    // equal items hash alike.
    std::unordered_set<ScanItem> set{a};
    for (const auto& v : variants) {
        EXPECT_NE(v, a);
        set.insert(v);
    }
    EXPECT_EQ(set.size(), 7u);
    EXPECT_EQ(set.count(ScanItem(a)), 1u);
}

TEST(ScanItem, DisplayNameFallsBackOnlyWhenTitleIsAbsent) {
    ScanItem item{.url = "/x/report.pdf"};
    EXPECT_EQ(item.displayName(), "report.pdf");
    // An empty title still counts as set: only an absent title falls back to the last URL
    // component.
    item.title = "";
    EXPECT_EQ(item.displayName(), "");
    item.title = "Report";
    EXPECT_EQ(item.displayName(), "Report");
}

TEST(ScanModel, PayloadCasesCompareByCaseAndText) {
    EXPECT_EQ(NotCheckedReason::ioError("A"), NotCheckedReason::ioError("A"));
    EXPECT_NE(NotCheckedReason::ioError("A"), NotCheckedReason::ioError("B"));
    EXPECT_NE(NotCheckedReason::ioError("A"), NotCheckedReason::kept("A"));
    EXPECT_EQ(std::hash<NotCheckedReason>{}(NotCheckedReason::kept("A")), std::hash<NotCheckedReason>{}(NotCheckedReason::kept("A")));
    EXPECT_NE(SafetyClass::protected_("a"), SafetyClass::protected_("b"));
    EXPECT_EQ(SafetyClass::system(), SafetyClass::system());
    EXPECT_NE(SafetyClass::removable(), SafetyClass::system());
}

TEST(ScanModel, RawValuesMatchCaseNamesExactly) {
    EXPECT_EQ(fromRawValue<ScanCount>("hiddenByIgnoreList"), ScanCount::hiddenByIgnoreList);
    // Lookup is case-sensitive, so a capitalised name gives no value.
    EXPECT_FALSE(fromRawValue<ScanCount>("HiddenByIgnoreList"));
    EXPECT_EQ(rawValue(ScanCount::notCompared), "notCompared");
    // Every case must come back unchanged from rawValue followed by fromRawValue.
    for (auto c : allCases<PrivacyCategoryName>()) EXPECT_EQ(fromRawValue<PrivacyCategoryName>(rawValue(c)), c);
    EXPECT_EQ(rawValue(PrivacyCategoryName::siteStorage), "siteStorage");
    EXPECT_FALSE(fromRawValue<PrivacyCategoryName>("site_storage"));
}

TEST(ScanResult, MayClaimNothingFound) {
    struct Case {
        const char* name;
        std::function<void(ScanResult&)> change;
        bool expected;
    };
    // A hidden-by-ignore-list entry blocks the claim only when it is above zero, while a
    // small-files count of any size never does.
    const Case cases[] = {
        {"empty", [](ScanResult&) {}, true},
        {"only a small-files count", [](ScanResult& r) { r.counts[ScanCount::smallFilesSkipped] = 3; }, true},
        {"hidden entry of 0", [](ScanResult& r) { r.counts[ScanCount::hiddenByIgnoreList] = 0; }, true},
        {"hidden entry of 1", [](ScanResult& r) { r.counts[ScanCount::hiddenByIgnoreList] = 1; }, false},
        {"an item", [](ScanResult& r) { r.items.push_back(ScanItem{.url = "/a"}); }, false},
        {"a gap", [](ScanResult& r) { r.notChecked.push_back({"/a", NotCheckedReason::excluded()}); }, false},
        {"partial", [](ScanResult& r) { r.isPartial = true; }, false},
    };
    for (const auto& c : cases) {
        ScanResult r;
        c.change(r);
        // The case name is streamed so that a failing row says which change broke it.
        EXPECT_EQ(r.mayClaimNothingFound(), c.expected) << c.name;
    }
}

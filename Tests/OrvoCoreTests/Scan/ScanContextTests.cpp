/*
 * Checks how ScanContext decides whether a place is admitted: user exclusions and containers are
 * consulted before the ignore list, an exclusion is either noted as not checked or passed over
 * silently depending on WhenExcluded, and each ignore-list hit adds one to the hiddenByIgnoreList
 * count. Each case builds a fresh context from the same exclusions, makes one admission call and
 * then reads the snapshot, so only that call's side effects are seen.
 */
#include "OrvoCore/Scan/ScanContext.hpp"

#include <gtest/gtest.h>

using namespace orvo;
using WhenExcluded = ScanContext::WhenExcluded;

namespace {

// Places that need not exist, below a root that none of the fixed lists names,
// so that only the lists below decide.
const URL root = "/orvo-screen";
const URL excluded = root / "excluded";
const URL container = root / "container";
const URL ignoredItem = root / "ignored";
const URL ignoredTree = root / "hidden";

// The ignore rule also marks excluded/ignored, so a case can show that a place already excluded is
// never counted as hidden as well.
Exclusions exclusions() {
    Exclusions made;
    made.userPaths = {excluded};
    made.containers = {container.native()};
    made.ignore = [](const URL& url) {
        if (url == ignoredItem || url == excluded / "ignored") return IgnoreMatch::item;
        if (url == ignoredTree) return IgnoreMatch::tree;
        return IgnoreMatch::none;
    };
    return made;
}

// The expected not-checked list: empty, or the one url with the excluded reason.
std::vector<NotChecked> notedExcluded(bool noted, const URL& url) {
    if (!noted) return {};
    return {NotChecked{url, NotCheckedReason::excluded()}};
}

// A missing hiddenByIgnoreList key reads as zero, so a context that never hid anything matches a
// case expecting 0.
int64_t hidden(const ScanContext::Snapshot& snapshot) {
    auto found = snapshot.counts.find(ScanCount::hiddenByIgnoreList);
    return found == snapshot.counts.end() ? 0 : found->second;
}

} // namespace

TEST(ScanContextAdmission, TheExclusionsSpeakFirstThenTheIgnoreList) {
    struct Case {
        const char* name;
        URL url;
        bool allowingContainers;
        WhenExcluded whenExcluded;
        bool admitted;
        bool noted;
        int64_t hidden;
    };
    // For example, excluded/ignored with noteNotChecked is refused and noted once as excluded,
    // while its hidden count stays 0, because the exclusion decides before the ignore list is
    // asked. The tree-ignored case is still refused and counted with containers allowed and
    // passOver.
    const Case cases[] = {
        {"neither", root / "kept", false, WhenExcluded::noteNotChecked, true, false, 0},
        {"excluded, passed over", excluded / "a", false, WhenExcluded::passOver, false, false, 0},
        {"excluded, noted", excluded / "a", false, WhenExcluded::noteNotChecked, false, true, 0},
        {"excluded and ignored: only the exclusion counts", excluded / "ignored", false,
         WhenExcluded::noteNotChecked, false, true, 0},
        {"in a container", container / "a", false, WhenExcluded::noteNotChecked, false, true, 0},
        {"in a container, containers allowed", container / "a", true, WhenExcluded::noteNotChecked, true, false, 0},
        {"ignored as an item", ignoredItem, false, WhenExcluded::noteNotChecked, false, false, 1},
        {"ignored as a tree", ignoredTree, true, WhenExcluded::passOver, false, false, 1},
    };
    for (const auto& c : cases) {
        ScanContext context(Scope(), exclusions());
        EXPECT_EQ(context.admits(c.url, c.allowingContainers, c.whenExcluded), c.admitted) << c.name;
        const auto snapshot = context.snapshot();
        EXPECT_EQ(snapshot.notChecked, notedExcluded(c.noted, c.url)) << c.name;
        EXPECT_EQ(hidden(snapshot), c.hidden) << c.name;
        EXPECT_TRUE(snapshot.items.empty()) << c.name;
    }
}

TEST(ScanContextAdmission, AWholeIsKeptOutByWhatItHoldsAndJudgedWhereItLeads) {
    struct Case {
        const char* name;
        URL url;
        URL resolved;
        WhenExcluded whenExcluded;
        bool admitted;
        bool noted;
        int64_t hidden;
    };
    // admitsWhole takes the name a place is reached by and where it resolves: root is refused
    // because it holds the excluded place, an exclusion the resolved place leads into is noted
    // under the reached url, a container is allowed, and the ignore list is matched against the
    // resolved place only, so ignoredItem resolving elsewhere is admitted.
    const Case cases[] = {
        {"neither", root / "kept", root / "kept", WhenExcluded::noteNotChecked, true, false, 0},
        {"holds an excluded place", root, root, WhenExcluded::noteNotChecked, false, true, 0},
        {"holds an excluded place, passed over", root, root, WhenExcluded::passOver, false, false, 0},
        {"leads into an exclusion", root / "link", excluded / "a", WhenExcluded::noteNotChecked, false, true, 0},
        {"leads into a container, which is allowed", root / "link", container / "a", WhenExcluded::noteNotChecked,
         true, false, 0},
        {"leads to an ignored place", root / "link", ignoredItem, WhenExcluded::noteNotChecked, false, false, 1},
        {"ignored only under the name it is reached by", ignoredItem, root / "elsewhere",
         WhenExcluded::noteNotChecked, true, false, 0},
    };
    for (const auto& c : cases) {
        ScanContext context(Scope(), exclusions());
        EXPECT_EQ(context.admitsWhole(c.url, c.resolved, c.whenExcluded), c.admitted) << c.name;
        const auto snapshot = context.snapshot();
        EXPECT_EQ(snapshot.notChecked, notedExcluded(c.noted, c.url)) << c.name << ": noted as reached";
        EXPECT_EQ(hidden(snapshot), c.hidden) << c.name;
    }
}

// hiddenByIgnoreList asks only the ignore rule: the excluded place is not hidden and leaves
// nothing noted, and the item hit and the tree hit each add one to the same count, giving 2.
TEST(ScanContextAdmission, TheIgnoreListAloneAsksNothingOfTheExclusionsAndCountsEachHiding) {
    ScanContext context(Scope(), exclusions());
    EXPECT_FALSE(context.hiddenByIgnoreList(excluded / "a"));
    EXPECT_TRUE(context.hiddenByIgnoreList(ignoredItem));
    EXPECT_TRUE(context.hiddenByIgnoreList(ignoredTree));
    const auto snapshot = context.snapshot();
    EXPECT_EQ(hidden(snapshot), 2);
    EXPECT_TRUE(snapshot.notChecked.empty());
}

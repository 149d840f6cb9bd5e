/*
 * Checks what the review model lets a user tick and what each tick takes with it: the refusal
 * rules in their order, last-copy protection within a copy group, related items following their
 * parent, keep rules choosing one copy per group, and removal and restore. modelOf can pass a
 * RecommendScore that the recommended keep rule reads. Several tests mark items with
 * noteSharedFile and noteEntry so the model can tell another path of the same file, or a second
 * hard link, from a real copy. State is changed through select, deselect, includeLocked,
 * allowAllCopies and apply, and read back through selectedItems, keptCopies and goingWithSelected.
 */
#include "OrvoCore/Review/ReviewModel.hpp"
#include "OrvoCore/Scan/FreedSpace.hpp"
#include "Platform/FileFacts.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace orvo;

namespace {

// Both sizes are equal, so selectedSize is the same in either measure.
ScanItem file(const std::string& path, int64_t size = 0) {
    return ScanItem{.url = path, .logicalSize = size, .allocatedSize = size};
}

ScanItem copyOf(ScanItem item, std::string group) {
    item.copyGroup = std::move(group);
    return item;
}

// withParent false makes a weak match, which is never ticked with its parent.
ScanItem belongingTo(ScanItem item, const std::string& parent, bool withParent = true) {
    item.relatedTo = URL(parent);
    item.includeWithParent = withParent;
    return item;
}

// The default, empty score is enough for every rule but recommended.
ReviewModel modelOf(std::vector<ScanItem> items, SizeMeasure measure = SizeMeasure::onDisk,
                    ReviewModel::RecommendScore score = {}) {
    ScanResult result;
    result.items = std::move(items);
    result.finishedAt = Date{1000};
    return ReviewModel(result, measure, std::move(score));
}

std::vector<std::string> paths(const std::vector<ScanItem>& items) {
    std::vector<std::string> out;
    for (const auto& item : items) out.push_back(item.url.native());
    return out;
}

std::vector<std::string> selected(const ReviewModel& model) { return paths(model.selectedItems()); }

// ADD_FAILURE marks the test failed but goes on, returning an empty group so the caller does not
// crash.
ReviewGroup copiesGroup(const ReviewModel& model, const std::string& copyGroup) {
    for (auto& group : model.groups())
        if (group.id == "copies:" + copyGroup) return group;
    ADD_FAILURE() << "no copy group " << copyGroup;
    return {};
}

} // namespace

// everything breaks every rule and reports only the first; each other item breaks one rule, so the
// expected refusals show the order: protected, system, locked, not in results, parent stays, last
// copy.
TEST(ReviewRefusal, RulesApplyInOrder) {
    ScanItem everything = belongingTo(copyOf(file("/p/everything"), "solo"), "/p/app");
    everything.safety = SafetyClass::protected_("Needed by Mail");
    everything.isLocked = true;
    ScanItem system = file("/p/system");
    system.safety = SafetyClass::system();
    ScanItem locked = belongingTo(copyOf(file("/p/locked"), "solo2"), "/p/app");
    locked.isLocked = true;
    auto model = modelOf({everything, system, locked, file("/p/app"), copyOf(file("/p/only"), "one"),
                          belongingTo(file("/p/orphan"), "/nowhere")});

    struct Case {
        const char* url;
        std::optional<SelectionRefusal> expected;
    };
    const Case before[] = {
        {"/p/everything", SelectionRefusal::protected_("Needed by Mail")},
        {"/p/system", SelectionRefusal::system()},
        {"/p/locked", SelectionRefusal::lockedNeedsOptIn()},
        {"/p/missing", SelectionRefusal::notInResults()},
        {"/p/orphan", SelectionRefusal::appStays()},
        {"/p/only", SelectionRefusal::lastCopy()},
        {"/p/app", std::nullopt},
    };
    for (const auto& c : before) EXPECT_EQ(model.refusal(URL(c.url)), c.expected) << c.url;

    // Each permission lets the item on to the next rule.
    model.includeLocked(URL("/p/locked"));
    // The opt-in clears the lock rule, so the next rule speaks: /p/app is not ticked, so the app
    // stays.
    EXPECT_EQ(model.refusal(URL("/p/locked")), SelectionRefusal::appStays());
    EXPECT_EQ(model.select(URL("/p/app")), std::nullopt);
    // Once the app is ticked, locked is the single copy of solo2.
    EXPECT_EQ(model.refusal(URL("/p/locked")), SelectionRefusal::lastCopy());
    model.allowAllCopies("solo2");
    EXPECT_EQ(model.refusal(URL("/p/locked")), std::nullopt);
    model.allowAllCopies("one");
    EXPECT_EQ(model.refusal(URL("/p/only")), std::nullopt);
    model.includeLocked(URL("/p/everything"));
    model.allowAllCopies("solo");
    // A protected item stays refused whatever is opted in or allowed.
    EXPECT_EQ(model.refusal(URL("/p/everything")), SelectionRefusal::protected_("Needed by Mail"));
    EXPECT_EQ(model.refusal(URL("/p/orphan")), SelectionRefusal::appStays()) << "a parent outside the results never stays";
}

TEST(ReviewSelection, TheLastCopyStaysUntilAllCopiesAreAllowed) {
    auto model = modelOf({copyOf(file("/a/photo.jpg"), "h"), copyOf(file("/b/photo.jpg"), "h")});
    EXPECT_EQ(model.select(URL("/a/photo.jpg")), std::nullopt);
    // Only two copies of h: once /a is ticked, /b would leave none standing.
    EXPECT_EQ(model.select(URL("/b/photo.jpg")), SelectionRefusal::lastCopy());
    EXPECT_EQ(selected(model), std::vector<std::string>{"/a/photo.jpg"});
    EXPECT_EQ(model.refusal(URL("/a/photo.jpg")), std::nullopt) << "its own tick does not count against it";
    EXPECT_EQ(model.select(URL("/a/photo.jpg")), std::nullopt) << "selecting again is no refusal";
    model.allowAllCopies("h");
    EXPECT_EQ(model.select(URL("/b/photo.jpg")), std::nullopt);
    EXPECT_EQ(selected(model), (std::vector<std::string>{"/a/photo.jpg", "/b/photo.jpg"}));
    // allCopiesAllowed keeps the group id after the second tick.
    EXPECT_EQ(model.allCopiesAllowed().count("h"), 1u);
}

TEST(ReviewSelection, LastCopyCountsEveryOtherCopyOfALargeGroup) {
    std::vector<ScanItem> items;
    for (int i = 0; i < 2000; ++i) items.push_back(copyOf(file("/c/" + std::to_string(i)), "big"));
    // A weak related item in the same copy group; ticking /c/0 does not tick it, so it stays the
    // one copy left while all 2000 others are ticked.
    items.push_back(belongingTo(copyOf(file("/c/related"), "big"), "/c/0", false));
    auto model = modelOf(items);
    for (int i = 0; i < 2000; ++i) EXPECT_EQ(model.select(URL("/c/" + std::to_string(i))), std::nullopt) << i;
    // Its parent /c/0 is ticked, so the parent rule passes and the last-copy rule refuses it.
    EXPECT_EQ(model.refusal(URL("/c/related")), SelectionRefusal::lastCopy()) << "related copies count too";
    model.deselect(URL("/c/7"));
    // With /c/7 unticked, an unticked copy other than itself remains.
    EXPECT_EQ(model.refusal(URL("/c/related")), std::nullopt);
    model.selectNone();
    EXPECT_EQ(model.selectedCount(), 0u);
    // Had the counts not reset, /c/7 would be judged against the old ticks.
    EXPECT_EQ(model.select(URL("/c/7")), std::nullopt) << "selectNone resets the counts";
}

TEST(ReviewSelection, RelatedItemsFollowTheirParent) {
    ScanItem protectedChild = belongingTo(file("/L/x.protected"), "/Apps/X.app");
    protectedChild.safety = SafetyClass::protected_("in use");
    auto model = modelOf({
        file("/Apps/X.app", 100),
        belongingTo(file("/L/x.support", 50), "/Apps/X.app"),
        belongingTo(file("/L/x.weak"), "/Apps/X.app", false),
        protectedChild,
        belongingTo(file("/L/x.support/cache"), "/L/x.support"),
        belongingTo(file("/L/x.support/weak"), "/L/x.support", false),
    });
    // A weak match stays refused while its parent is unticked.
    EXPECT_EQ(model.select(URL("/L/x.weak")), SelectionRefusal::appStays());
    EXPECT_EQ(model.select(URL("/Apps/X.app")), std::nullopt);
    // Ticking the app ticks the included items down the chain (support, then its cache) and skips
    // the weak match and the protected child.
    EXPECT_EQ(selected(model), (std::vector<std::string>{"/Apps/X.app", "/L/x.support", "/L/x.support/cache"}));
    EXPECT_EQ(model.selectedCount(), 3u);
    // 100 + 50; the other items have size 0.
    EXPECT_EQ(model.selectedSize(), 150);

    // Weak matches are ticked by hand; unticking the parent takes them too, one level deep.
    EXPECT_EQ(model.select(URL("/L/x.weak")), std::nullopt);
    EXPECT_EQ(model.select(URL("/L/x.support/weak")), std::nullopt);
    model.deselect(URL("/L/x.support/cache"));
    EXPECT_TRUE(model.selection().contains(URL("/L/x.support"))) << "unticking a related item leaves its parent";
    model.deselect(URL("/Apps/X.app"));
    // Only support's weak match survives, two levels below the app.
    EXPECT_EQ(selected(model), std::vector<std::string>{"/L/x.support/weak"});
    // related lists direct items only, weak and protected ones included, in scan order; the cache
    // under support is left out.
    EXPECT_EQ(paths(model.related(URL("/Apps/X.app"))),
              (std::vector<std::string>{"/L/x.support", "/L/x.weak", "/L/x.protected"}));
}

TEST(ReviewSelection, SelectedSizeCountsOnDiskAndNothingForSharedStorage) {
    ScanItem linked = file("/b", 100);
    linked.sharing = StorageSharing::hardLinked;
    ScanItem small{.url = "/a", .logicalSize = 1, .allocatedSize = 4096};
    auto model = modelOf({small, linked}, SizeMeasure::logical);
    (void)model.select(URL("/a"));
    (void)model.select(URL("/b"));
    // The hard-linked /b frees nothing and /a counts its 4096 on disk, though the model measures
    // logically.
    EXPECT_EQ(model.selectedSize(), 4096);
}

TEST(ReviewSelection, SelectAllTakesCategoryGroupsOnly) {
    ScanItem guarded = file("/c/guarded");
    guarded.safety = SafetyClass::system();
    auto model = modelOf({file("/c/a"), guarded, file("/c/b"), copyOf(file("/d/1"), "h"), copyOf(file("/d/2"), "h")});
    const auto groups = model.groups();
    ASSERT_EQ(groups.size(), 2u);
    // groups[1] is copies:h; selectAll ticks nothing there.
    model.selectAll(groups[1]);
    EXPECT_EQ(model.selectedCount(), 0u) << "a copies group";
    // The system item is refused, so only /c/a and /c/b are ticked.
    model.selectAll(groups[0]);
    EXPECT_EQ(selected(model), (std::vector<std::string>{"/c/a", "/c/b"}));
}

TEST(ReviewKeepRules, ApplyLargestKeepsTheFirstOfEqualCopiesByNameThenPath) {
    auto model = modelOf({copyOf(file("/y/photo.jpg", 30), "h"), copyOf(file("/a/zz.jpg", 10), "h"),
                          copyOf(file("/b/photo.jpg", 30), "h"), copyOf(file("/n/photo10.jpg", 30), "k"),
                          copyOf(file("/m/photo2.jpg", 30), "k")});
    // In h the two 30s tie and share a name, so /b is kept by path; in k the names decide, photo2
    // before photo10, so /m/photo2 is kept.
    model.apply(KeepRule::largest(), model.groups());
    // selectedItems follows scan order, not group order.
    EXPECT_EQ(selected(model), (std::vector<std::string>{"/y/photo.jpg", "/a/zz.jpg", "/n/photo10.jpg"}));
    EXPECT_EQ(paths(model.keptCopies()), (std::vector<std::string>{"/b/photo.jpg", "/m/photo2.jpg"}));

    // A rule that finds no keeper leaves the group as it was.
    model.apply(KeepRule::inside("/elsewhere"), model.groups());
    EXPECT_EQ(model.selectedCount(), 3u);
    // Another rule moves the kept copy.
    model.apply(KeepRule::smallest(), {copiesGroup(model, "h")});
    EXPECT_EQ(selected(model), (std::vector<std::string>{"/y/photo.jpg", "/b/photo.jpg", "/n/photo10.jpg"}));
}

// A folder mounted a second time shows one file under two paths; the scan
// records both as paths of that file. Whichever path a rule keeps, the other one
// is the same file and stays with it; only the real copy is ticked.
TEST(ReviewKeepRules, NeverTickAnotherPathOfTheFileTheyKeep) {
    auto pathOf = [](const std::string& path, uint64_t inode, int64_t links) {
        ScanItem item = copyOf(file(path, 6000), "file:r");
        // old and mirror share inode 42 with one link, so they are one file seen twice; linkA and
        // linkB share inode 50 with two links.
        noteSharedFile(item, 7, inode, links);
        return item;
    };
    const std::string old = "/h/Documents/dups/old/report-final.odt";
    const std::string mirror = "/h/Documents/mirror/report-final.odt";
    const std::string real = "/h/Documents/report-final.odt";
    const std::string linkA = "/h/a/data.bin", linkB = "/h/b/data.bin", other = "/h/c/data.bin";
    auto model = modelOf({pathOf(old, 42, 1), pathOf(mirror, 42, 1), copyOf(file(real, 6000), "file:r"),
                          pathOf(linkA, 50, 2), pathOf(linkB, 50, 2), copyOf(file(other, 6000), "file:r")});

    struct Case {
        const char* name;
        KeepRule rule;
        std::vector<std::string> selected;
    };
    const std::vector<Case> cases = {
        {"inside the second mount", KeepRule::inside("/h/Documents/mirror"), {real, linkA, linkB, other}},
        {"inside the first mount", KeepRule::inside("/h/Documents/dups"), {real, linkA, linkB, other}},
        {"a hard link", KeepRule::inside("/h/b"), {old, mirror, real, other}},
        {"a real copy", KeepRule::inside("/h/c"), {old, mirror, real, linkA, linkB}},
    };
    for (const auto& c : cases) {
        // The model is shared across cases, so each starts from no ticks.
        model.selectNone();
        model.apply(c.rule, model.groups());
        EXPECT_EQ(selected(model), c.selected) << c.name;
        // Nothing ticked is the file that stays.
        for (const auto& kept : model.keptCopies())
            EXPECT_EQ(std::count(c.selected.begin(), c.selected.end(), kept.url.native()), 0) << c.name;
    }
}

TEST(ReviewKeepRules, EachRuleChoosesItsCopy) {
    ScanItem a = file("/v/one/A.dat", 10);
    a.modified = Date{300};
    a.tags["score"] = "0.5";
    ScanItem b = file("/v/B.dat", 30);
    b.created = Date{100};
    b.tags["score"] = "0.9";
    ScanItem c = file("/v/two/three/C.dat", 20);
    c.modified = Date{200};
    c.created = Date{50};
    c.tags["score"] = "0.9";
    // d starts as a copy of c and differs in path, dates and score: only lastOpened 400 is set.
    ScanItem d = c;
    d.url = "/v/two/D.dat";
    d.lastOpened = Date{400};
    d.modified.reset();
    d.created.reset();
    d.tags["score"] = "0.1";
    // The score reads the score tag; the model holds no items, and keeper works on the list it is
    // given.
    const auto model = modelOf({}, SizeMeasure::onDisk, [](const ScanItem& item) { return std::stod(item.tags.at("score")); });
    const std::vector<ScanItem> copies{d, c, b, a};

    struct Case {
        const char* name;
        KeepRule rule;
        std::optional<std::string> kept;
    };
    // For modified, a has 300, c 200, and b and d have none; for created, b has 100, c 50. For
    // age, d's lastOpened 400 beats a's modified 300. Sizes: b 30, c and d 20, a 10.
    const Case cases[] = {
        {"newest modified: a missing date is the distant past", KeepRule::newest(DateField::modified), "/v/one/A.dat"},
        {"oldest modified: a missing date is the distant future", KeepRule::oldest(DateField::modified), "/v/two/three/C.dat"},
        {"newest created", KeepRule::newest(DateField::created), "/v/B.dat"},
        {"oldest created", KeepRule::oldest(DateField::created), "/v/two/three/C.dat"},
        {"newest by age reads lastOpened first", KeepRule::newest(DateField::age), "/v/two/D.dat"},
        {"largest", KeepRule::largest(), "/v/B.dat"},
        {"smallest", KeepRule::smallest(), "/v/one/A.dat"},
        {"recommended: equal scores go to the first by name", KeepRule::recommended(), "/v/B.dat"},
        {"shortest path", KeepRule::shortestPath(), "/v/B.dat"},
        {"inside a folder", KeepRule::inside("/v/two"), "/v/two/three/C.dat"},
        {"inside, trailing slash", KeepRule::inside("/v/two/"), "/v/two/three/C.dat"},
        {"inside, dots resolved", KeepRule::inside("/v/one/../two/three"), "/v/two/three/C.dat"},
        {"inside a sibling with a common prefix", KeepRule::inside("/v/tw"), std::nullopt},
    };
    for (const auto& c : cases) {
        const auto kept = model.keeper(c.rule, copies);
        EXPECT_EQ(kept ? std::optional(kept->url.native()) : std::nullopt, c.kept) << c.name;
    }
    // An empty list gives no keeper.
    EXPECT_FALSE(model.keeper(KeepRule::largest(), {}));
}

TEST(ReviewKeepRules, ShortestPathCountsComponentsThenCharacters) {
    const auto model = modelOf({});
    // Same components; "é" written decomposed is one character but three bytes.
    const std::string accented = "/v/e\xCC\x81.dat";
    EXPECT_EQ(model.keeper(KeepRule::shortestPath(), {file("/v/ab.dat"), file(accented)})->url.native(), accented);
    // Same number of components, so the shorter name wins: 5 characters against 6.
    EXPECT_EQ(model.keeper(KeepRule::shortestPath(), {file("/v/ab.dat"), file("/v/a.dat")})->url.native(), "/v/a.dat");
    // Fewer components win even with more characters: 2 against 3.
    EXPECT_EQ(model.keeper(KeepRule::shortestPath(), {file("/v/w/a"), file("/v/abcdefgh")})->url.native(), "/v/abcdefgh");
}

TEST(ReviewKeepRules, ApplySkipsRefusedCopies) {
    ScanItem guarded = copyOf(file("/g/1", 5), "h");
    guarded.safety = SafetyClass::protected_("kept");
    ScanItem locked = copyOf(file("/g/2", 5), "h");
    locked.isLocked = true;
    auto model = modelOf({guarded, locked, copyOf(file("/g/3", 50), "h"), copyOf(file("/g/4", 5), "h")});
    // The protected and the locked copy are refused; 50 is kept, so only /g/4 can be ticked.
    model.apply(KeepRule::largest(), model.groups());
    EXPECT_EQ(selected(model), std::vector<std::string>{"/g/4"});
}

TEST(ReviewSelection, KeptCopiesListOnlyGroupsWithASelectedCopy) {
    auto model = modelOf({copyOf(file("/g/c"), "g"), copyOf(file("/g/a"), "g"), copyOf(file("/g/b"), "g"),
                          copyOf(file("/h/a"), "h"), copyOf(file("/h/b"), "h")});
    // No tick in any group, so nothing is listed as kept.
    EXPECT_TRUE(model.keptCopies().empty());
    (void)model.select(URL("/g/b"));
    // Only g has a tick; its other copies are listed by name, a before c, though c was scanned
    // first.
    EXPECT_EQ(paths(model.keptCopies()), (std::vector<std::string>{"/g/a", "/g/c"}));
}

// A path of a ticked file is never a copy that stays: the same entry under a
// folder mounted twice goes with the ticked path, a second link is the ticked
// file itself. So a group whose only other copies are such paths is refused
// as its last copy is, and what stays is only another file.
TEST(ReviewSelection, APathOfATickedFileIsNoCopyThatStays) {
    // A path of the file `inode` (of `links` links), in the folder `folder`.
    auto pathOf = [](const std::string& path, const std::string& group, uint64_t inode, int64_t links,
                     uint64_t folder) {
        ScanItem item = copyOf(file(path, 6000), group);
        // The same folder inode marks the same entry: old and mirror share folder 5, twinOld and
        // twinMirror share 6, while linkA and linkB sit in 8 and 9, two entries of one file.
        noteSharedFile(item, 7, inode, links);
        platform::ResourceValues values;
        values.isDirectory = true;
        values.volume.device = 7;
        values.inode = folder;
        noteEntry(item, values);
        return item;
    };
    const std::string old = "/h/Pictures/old/vnc-old.jpg", mirror = "/h/Pictures/mirror/vnc-old.jpg",
                      resave = "/h/Pictures/Copies/vnc-q78.jpg";
    const std::string twinOld = "/h/t/old/x", twinMirror = "/h/t/mirror/x";
    const std::string linkA = "/h/a/data.bin", linkB = "/h/b/data.bin", other = "/h/c/data.bin";
    auto model = modelOf({pathOf(old, "p", 42, 1, 5), pathOf(mirror, "p", 42, 1, 5), copyOf(file(resave), "p"),
                          pathOf(twinOld, "t", 43, 1, 6), pathOf(twinMirror, "t", 43, 1, 6),
                          pathOf(linkA, "l", 50, 2, 8), pathOf(linkB, "l", 50, 2, 9), copyOf(file(other), "l")});
    struct Case {
        const char* name;
        std::vector<std::string> ticks;
        std::vector<std::string> refused, kept, goingWith;
    };
    const std::vector<Case> cases = {
        {"one path, a re-save beside", {old}, {}, {resave}, {mirror}},
        {"the other path", {mirror}, {}, {resave}, {old}},
        {"both paths", {old, mirror}, {}, {resave}, {}},
        {"the re-save, then one path", {resave, old}, {old}, {old, mirror}, {}},
        {"one path, nothing beside", {twinOld}, {twinOld}, {}, {}},
        {"a link, a copy beside", {linkA}, {}, {other}, {}},
        {"the copy, then a link", {other, linkA}, {linkA}, {linkA, linkB}, {}},
    };
    for (const auto& c : cases) {
        // The model is shared across cases, so each starts from no ticks.
        model.selectNone();
        std::vector<std::string> refused;
        for (const auto& tick : c.ticks)
            if (auto refusal = model.select(URL(tick))) {
                // Any refusal here must be the last-copy one; the test records the refused ticks
                // to compare.
                EXPECT_EQ(*refusal, SelectionRefusal::lastCopy()) << c.name;
                refused.push_back(tick);
            }
        std::vector<std::string> kept = c.kept, going = c.goingWith;
        // Both lists are sorted, so only the set of kept copies is compared; goingWithSelected is
        // compared in its own order.
        std::sort(kept.begin(), kept.end());
        auto sortedPaths = [](const std::vector<ScanItem>& items) {
            auto out = paths(items);
            std::sort(out.begin(), out.end());
            return out;
        };
        EXPECT_EQ(refused, c.refused) << c.name;
        EXPECT_EQ(sortedPaths(model.keptCopies()), kept) << c.name;
        EXPECT_EQ(paths(model.goingWithSelected()), going) << c.name;
    }
}

TEST(ReviewRemoval, RemovingAParentTakesItsRelatedItemsAndRestoreBringsThemBackUnselected) {
    ScanItem lockedChild = belongingTo(file("/L/two", 20), "/Apps/X.app");
    lockedChild.isLocked = true;
    auto model = modelOf({
        file("/Apps/X.app", 100),
        belongingTo(file("/L/one", 10), "/Apps/X.app"),
        file("/other"),
        lockedChild,
        belongingTo(file("/L/one/deeper", 5), "/L/one"),
        copyOf(file("/c/1"), "h"),
        copyOf(file("/c/2"), "h"),
    });
    // Opting in lets the locked child be ticked with its app.
    model.includeLocked(URL("/L/two"));
    ASSERT_EQ(model.select(URL("/Apps/X.app")), std::nullopt);
    ASSERT_EQ(model.select(URL("/other")), std::nullopt);
    // The app, /L/one, /L/two and /L/one/deeper (through /L/one), plus /other: 5.
    ASSERT_EQ(model.selectedCount(), 5u);

    const auto taken = model.remove([](const ScanItem& item) { return item.url == URL("/Apps/X.app"); });
    // Removing the app takes its direct related items only; deeper, two levels down, stays and
    // stays ticked.
    EXPECT_EQ(paths(taken), (std::vector<std::string>{"/Apps/X.app", "/L/one", "/L/two"}));
    EXPECT_EQ(paths(model.items()), (std::vector<std::string>{"/other", "/L/one/deeper", "/c/1", "/c/2"}));
    EXPECT_EQ(selected(model), (std::vector<std::string>{"/other", "/L/one/deeper"})) << "one level only";
    // The opt-in went with /L/two.
    EXPECT_TRUE(model.lockedOptIns().empty());
    EXPECT_EQ(model.refusal(URL("/L/one")), SelectionRefusal::notInResults());
    EXPECT_TRUE(model.remove([](const ScanItem&) { return false; }).empty());

    // Restored items are appended in the order taken and come back unticked.
    model.restore(taken);
    EXPECT_EQ(paths(model.items()), (std::vector<std::string>{"/other", "/L/one/deeper", "/c/1", "/c/2", "/Apps/X.app",
                                                              "/L/one", "/L/two"}));
    EXPECT_EQ(selected(model), (std::vector<std::string>{"/other", "/L/one/deeper"}));
    // 100 + 10 + 20 = 130; deeper is a grandchild, so it does not count.
    EXPECT_EQ(model.displaySize(model.items()[4]), 130) << "related sizes follow the items";
    EXPECT_EQ(model.refusal(URL("/L/two")), SelectionRefusal::lockedNeedsOptIn()) << "opt-ins do not come back";
    model.restore({file("/other", 999)});
    EXPECT_EQ(model.items().size(), 7u);
    // /other still has size 0, not 999.
    EXPECT_EQ(model.items()[0].allocatedSize, 0) << "a URL already present is not restored";

    // The copy counts follow the items too: once one copy is gone, the other is the last.
    ASSERT_EQ(model.select(URL("/c/1")), std::nullopt);
    model.remove([](const ScanItem& item) { return item.url == URL("/c/2"); });
    // With /c/2 gone, /c/1 is the one copy of h.
    EXPECT_EQ(model.refusal(URL("/c/1")), SelectionRefusal::lastCopy());
}

TEST(ReviewModel, LookupsByURLSeeTheFirstOfTwoItems) {
    ScanItem guarded = file("/d/x", 1);
    guarded.safety = SafetyClass::protected_("first");
    auto model = modelOf({guarded, file("/d/x", 2)});
    EXPECT_EQ(model.items().size(), 2u);
    // Two items share /d/x; the refusal is the first one's.
    EXPECT_EQ(model.refusal(URL("/d/x")), SelectionRefusal::protected_("first"));
}

TEST(ReviewModel, CopiesAreIndependent) {
    auto original = modelOf({copyOf(file("/a"), "h"), copyOf(file("/b"), "h"), belongingTo(file("/a/c"), "/a")});
    ReviewModel copy = original;
    // Ticking /a in the copy also ticks its related /a/c.
    ASSERT_EQ(copy.select(URL("/a")), std::nullopt);
    EXPECT_EQ(original.selectedCount(), 0u);
    EXPECT_EQ(copy.refusal(URL("/b")), SelectionRefusal::lastCopy());
    EXPECT_EQ(original.refusal(URL("/b")), std::nullopt);
    // Reassigning the original leaves the copy's ticks as they were.
    original = modelOf({});
    EXPECT_EQ(selected(copy), (std::vector<std::string>{"/a", "/a/c"}));
}

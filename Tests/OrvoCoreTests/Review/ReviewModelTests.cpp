/*
 * Checks how ReviewModel groups, sizes, filters and sorts a scan result, and that its index-based
 * views give the same answers as its item-list forms. Every test builds the model through modelOf,
 * which sets the scan's finish time to 1000 so the freshness checks have a known origin. The
 * positions tests compare filteredPositions, sortedPositions and groupPositions with filtered,
 * sorted and groups, including after remove and restore. The sort tests use ReviewModel::tieBreak
 * as the name-then-path order behind every tie, and one test pins the locale to show that name
 * order is fixed when the model is built.
 */
#include "OrvoCore/Review/ReviewModel.hpp"

#include "Support/PinnedLocale.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace orvo;

namespace {

const std::string eAcute = "\xC3\xA9";            // é composed
const std::string eAcuteDecomposed = "e\xCC\x81"; // e + combining acute

// Logical and on-disk sizes are equal here, so a result is the same in either measure unless a
// test sets them apart.
ScanItem file(const std::string& path, int64_t size = 0) {
    return ScanItem{.url = path, .logicalSize = size, .allocatedSize = size};
}

// Takes the item by value and returns the changed copy, so calls nest, as in
// inCategory(copyOf(...)).
ScanItem inCategory(ScanItem item, std::string category) {
    item.category = std::move(category);
    return item;
}

ScanItem copyOf(ScanItem item, std::string group) {
    item.copyGroup = std::move(group);
    return item;
}

// finishedAt 1000 is the base of the age checks: 1000 + 3600 is the last moment the results count
// as fresh.
ReviewModel modelOf(std::vector<ScanItem> items, SizeMeasure measure = SizeMeasure::onDisk) {
    ScanResult result;
    result.items = std::move(items);
    result.finishedAt = Date{1000};
    return ReviewModel(result, measure);
}

// Native path strings keep the order and make a failed EXPECT_EQ print readable paths.
std::vector<std::string> paths(const std::vector<ScanItem>& items) {
    std::vector<std::string> out;
    for (const auto& item : items) out.push_back(item.url.native());
    return out;
}

std::vector<std::string> ids(const std::vector<ReviewGroup>& groups) {
    std::vector<std::string> out;
    for (const auto& group : groups) out.push_back(group.id);
    return out;
}

} // namespace

// Category groups come in the order their first item appears: Logs (file10.log), then the
// uncategorised "All" (loose), then Caches. Copies groups follow, by freed space falling, with
// equal amounts by id.
TEST(ReviewGroups, CategoriesInOrderOfAppearanceThenCopiesByFreedSpace) {
    // Removing a hard-linked copy frees nothing, so keeping it costs nothing and only the plain
    // copy /h0/a counts: h0 frees 100.
    ScanItem linked = copyOf(file("/h0/b", 100), "h0");
    linked.sharing = StorageSharing::hardLinked;
    // The support item hangs off file10.log, so it appears under that item and in no group, and
    // its 5000 bytes change no group's total.
    ScanItem support = inCategory(file("/c/log.support", 5000), "Support");
    support.relatedTo = URL("/c/file10.log");
    const auto model = modelOf({
        inCategory(file("/c/file10.log", 1), "Logs"),
        inCategory(copyOf(file("/h1/one", 100), "h1"), "Logs"), // a copy joins its copy group only
        file("/c/loose"),
        copyOf(file("/h2/a", 100), "h2"),
        copyOf(file("/h1/two", 100), "h1"),
        inCategory(file("/c/cache", 1), "Caches"),
        copyOf(file("/h0/a", 100), "h0"),
        linked,
        copyOf(file("/h2/b", 100), "h2"),
        inCategory(file("/d/file2.log", 1), "Logs"),
        copyOf(file("/h1/three", 100), "h1"),
        inCategory(file("/c/file2.log", 1), "Logs"),
        support,
    });
    const auto groups = model.groups();
    // h1 frees 200; h0 (one copy hard-linked) and h2 both free 100 and go by id.
    EXPECT_EQ(ids(groups), (std::vector<std::string>{"category:Logs", "category:All", "category:Caches", "copies:h1",
                                                     "copies:h0", "copies:h2"}));
    // Three copies of 100 with one left standing: 2 × 100 = 200.
    EXPECT_EQ(model.freed(groups[3]), 200);
    EXPECT_EQ(model.freed(groups[4]), 100);
    EXPECT_FALSE(groups[0].isCopies);
    EXPECT_TRUE(groups[3].isCopies);
    // Within a group: name in file-manager order (file2 before file10), then path.
    EXPECT_EQ(paths(groups[0].items), (std::vector<std::string>{"/c/file2.log", "/d/file2.log", "/c/file10.log"}));
    // All three share /h1, so name order decides: one, three, two.
    EXPECT_EQ(paths(groups[3].items), (std::vector<std::string>{"/h1/one", "/h1/three", "/h1/two"}));
    // An empty result gives no groups at all, not an empty "All".
    EXPECT_TRUE(modelOf({}).groups().empty());
}

TEST(ReviewGroups, FreedCountsOnDiskSizesAndNothingForSharedStorage) {
    const auto model = modelOf({}, SizeMeasure::logical);
    auto copies = [](std::vector<ScanItem> items) { return ReviewGroup{"copies:x", true, std::move(items)}; };
    // The two sizes differ so the test can tell which one freed reads: 4096 is the on-disk figure.
    ScanItem big{.url = "/a", .logicalSize = 10, .allocatedSize = 4096};
    ScanItem shared = big;
    shared.sharing = StorageSharing::sharedStorage;
    // A group with no items frees 0 rather than failing on a missing keeper.
    EXPECT_EQ(model.freed(copies({})), 0);
    // Three copies of 100, one stays: 200.
    EXPECT_EQ(model.freed(copies({file("/a", 100), file("/b", 100), file("/c", 100)})), 200);
    EXPECT_EQ(model.freed(copies({big, big})), 4096) << "on disk whatever the measure";
    // Keeping the shared clone costs nothing, so big goes and its 4096 is freed.
    EXPECT_EQ(model.freed(copies({big, shared})), 4096);
    // freed also takes a single item; a clone on its own frees nothing.
    EXPECT_EQ(model.freed(shared), 0);
}

// parent 10 + child 100 = 110 on disk; child 100 + grandchild 1000 = 1100; in the logical measure
// parent 5 + child 50 = 55.
TEST(ReviewModel, DisplaySizeCountsDirectRelatedItemsInTheChosenMeasure) {
    ScanItem parent{.url = "/Apps/X.app", .logicalSize = 5, .allocatedSize = 10};
    ScanItem child{.url = "/L/x", .logicalSize = 50, .allocatedSize = 100, .relatedTo = URL("/Apps/X.app")};
    ScanItem grandchild{.url = "/L/x/y", .logicalSize = 500, .allocatedSize = 1000, .relatedTo = URL("/L/x")};
    ScanItem orphan{.url = "/L/z", .logicalSize = 7, .allocatedSize = 7, .relatedTo = URL("/gone")};
    // weak keeps includeWithParent false, so its 3000 is added to no one.
    for (auto* item : {&child, &grandchild, &orphan}) item->includeWithParent = true;
    // A file that goes only when ticked itself is not what ticking the app frees.
    ScanItem weak{.url = "/L/w", .logicalSize = 3000, .allocatedSize = 3000, .relatedTo = URL("/Apps/X.app")};
    auto model = modelOf({parent, child, grandchild, orphan, weak});
    EXPECT_EQ(model.displaySize(parent), 110) << "the grandchild counts for its own parent only";
    EXPECT_EQ(model.displaySize(child), 1100);
    EXPECT_EQ(model.displaySize(orphan), 7);
    // /gone is not in the model, yet the orphan naming it as parent still adds its 7: 1 + 7 = 8.
    EXPECT_EQ(model.displaySize(file("/gone", 1)), 8) << "the parent need not be an item";
    model.setSizeMeasure(SizeMeasure::logical);
    EXPECT_EQ(model.displaySize(parent), 55);
    // size is the item's own amount in the current measure; only displaySize adds the related
    // items.
    EXPECT_EQ(model.size(parent), 5);
    // The orphan and the weak item are left out as well, though one's parent is missing and the
    // other is not included with its parent.
    EXPECT_EQ(paths(model.groups().at(0).items), std::vector<std::string>{"/Apps/X.app"}) << "related items are in no group";
}

// Fresh up to and including 3600 seconds after the finish; a thousandth of a second more is stale.
// A time before the finish is not stale.
TEST(ReviewModel, FreshForExactlyOneHour) {
    const auto model = modelOf({});
    EXPECT_FALSE(model.mayBeOutOfDate(Date{1000 + 3600}));
    EXPECT_TRUE(model.mayBeOutOfDate(Date{1000 + 3600.001}));
    EXPECT_FALSE(model.mayBeOutOfDate(Date{0}));

    // Once the disk changed under the results (items put back), their age doesn't matter.
    auto changed = model;
    // markOutOfDate makes the results stale at any time, even at the finish itself.
    changed.markOutOfDate();
    EXPECT_TRUE(changed.mayBeOutOfDate(Date{1000}));
    EXPECT_FALSE(model.mayBeOutOfDate(Date{1000})) << "a copy's mark is its own";
}

// Each case sets one filter field, so a wrong result points at that field alone; the last case
// shows that two tests combine as "and".
TEST(ReviewFilter, EachTestAlone) {
    ScanItem dated = file("/m/dated", 5);
    dated.modified = Date{100};
    ScanItem opened = file("/m/opened", 5);
    opened.modified = Date{100};
    opened.lastOpened = Date{500};
    ScanItem late = file("/m/late", 5);
    late.modified = Date{200};
    const std::vector<ScanItem> items{
        file("/a", 1),
        inCategory(file("/a/x", 10), "Caf" + eAcute),
        file("/ab/x", 20),
        file("/home/u/Caf" + eAcute + ".txt", 30),
        file("/home/u/CAFE notes/readme", 40),
        file("/home/u/" + eAcuteDecomposed + "clair.txt", 50),
        dated,
        opened,
        late,
    };
    const auto model = modelOf(items);
    struct Case {
        const char* name;
        ReviewFilter filter;
        std::vector<std::string> expected;
    };
    // With no constraint the filter returns its input in input order, which is why the expected
    // list is the items' own paths.
    const std::vector<std::string> all = paths(items);
    // Location keeps only strict descendants by whole component: /a itself and /ab/x are out, and
    // a trailing slash changes nothing.
    const Case cases[] = {
        {"no constraint", {}, all},
        {"blank search", {.search = " \t "}, all},
        {"location", {.location = URL("/a")}, {"/a/x"}},
        {"location with slash", {.location = URL("/a/")}, {"/a/x"}},
        {"search ignores case and accents", {.search = " cafe "}, {"/home/u/Caf" + eAcute + ".txt", "/home/u/CAFE notes/readme"}},
        {"search of a decomposed name", {.search = "\xC3\x89" "CLAIR"}, {"/home/u/" + eAcuteDecomposed + "clair.txt"}},
        {"search in the path", {.search = "u/caf"}, {"/home/u/Caf" + eAcute + ".txt", "/home/u/CAFE notes/readme"}},
        {"canonically equal category", {.category = "Caf" + eAcuteDecomposed}, {"/a/x"}},
        {"other category", {.category = "Cafe"}, {}},
        {"size range excludes its upper bound", {.sizeRange = HalfOpenRange<int64_t>{10, 30}}, {"/a/x", "/ab/x"}},
        {"date range excludes its end and undated items",
         {.date = DateFilter{DateField::modified, {Date{100}, Date{200}}}},
         {"/m/dated", "/m/opened"}},
        {"age reads lastOpened, else modified",
         {.date = DateFilter{DateField::age, {Date{100}, Date{300}}}},
         {"/m/dated", "/m/late"}},
        {"tests combine", {.search = "x", .location = URL("/a")}, {"/a/x"}},
    };
    // The size range [10, 30) keeps 10 and 20 and drops 30; the modified range [100, 200) keeps
    // both items dated 100, drops late at 200 and every undated item; age reads lastOpened first,
    // so opened (500) falls outside [100, 300) while late (200) is inside.
    for (const auto& c : cases) EXPECT_EQ(paths(model.filtered(items, c.filter)), c.expected) << c.name;
    // An empty input gives an empty output for any filter.
    EXPECT_TRUE(model.filtered({}, {.search = "x"}).empty());
    // Items the model does not hold are searched all the same.
    EXPECT_EQ(paths(model.filtered({file("/elsewhere/CAF" + eAcuteDecomposed)}, {.search = "caf" + eAcute})),
              std::vector<std::string>{"/elsewhere/CAF" + eAcuteDecomposed});
}

// Numbers in names compare by value (file2 before file10), and file2 and File2 tie by name, so
// their paths order them.
TEST(ReviewSort, NamesInFileManagerOrderWithTiesAscending) {
    const std::vector<ScanItem> items{file("/x/file10"), file("/y/File2"), file("/x/file2"), file("/x/file1")};
    const auto model = modelOf(items);
    EXPECT_EQ(paths(model.sorted(items, SortKey::name(), true)),
              (std::vector<std::string>{"/x/file1", "/x/file2", "/y/File2", "/x/file10"}));
    // Descending reverses the names, yet the tie between /x/file2 and /y/File2 stays ascending by
    // path.
    EXPECT_EQ(paths(model.sorted(items, SortKey::name(), false)),
              (std::vector<std::string>{"/x/file10", "/x/file2", "/y/File2", "/x/file1"}));
    // The static forms agree, and so does an item the model never saw.
    std::vector<ScanItem> more = items;
    more.push_back(file("/z/file3"));
    // stable gives name order ascending, even for /z/file3, which the model never held.
    EXPECT_EQ(paths(ReviewModel::stable(more)), paths(model.sorted(more, SortKey::name(), true)));
    // Names come before paths: file2 sorts first although /x comes after /a.
    EXPECT_TRUE(ReviewModel::tieBreak(file("/x/file2"), file("/a/file10")));
    EXPECT_TRUE(ReviewModel::tieBreak(file("/a/same"), file("/b/same")));
    // An item is not before itself, as a strict weak order needs.
    EXPECT_FALSE(ReviewModel::tieBreak(file("/a/same"), file("/a/same")));
}

// Sizes 1, 5, 5, 5, 9: the three items of size 5 order by name (other, same) and then by path (/a
// before /b) both ways.
TEST(ReviewSort, EqualSizesAndDatesFallBackToNameThenPathInBothDirections) {
    ScanItem big = file("/z/big", 9);
    big.modified = Date{50};
    ScanItem undated = file("/z/undated", 1);
    const std::vector<ScanItem> items{file("/b/same", 5), big, file("/a/same", 5), file("/a/other", 5), undated};
    const auto model = modelOf(items);
    EXPECT_EQ(paths(model.sorted(items, SortKey::size(), true)),
              (std::vector<std::string>{"/z/undated", "/a/other", "/a/same", "/b/same", "/z/big"}));
    EXPECT_EQ(paths(model.sorted(items, SortKey::size(), false)),
              (std::vector<std::string>{"/z/big", "/a/other", "/a/same", "/b/same", "/z/undated"}));
    // Missing dates count as the distant past: first ascending, last descending.
    EXPECT_EQ(paths(model.sorted(items, SortKey::date(DateField::modified), true)),
              (std::vector<std::string>{"/a/other", "/a/same", "/b/same", "/z/undated", "/z/big"}));
    EXPECT_EQ(paths(model.sorted(items, SortKey::date(DateField::modified), false)),
              (std::vector<std::string>{"/z/big", "/a/other", "/a/same", "/b/same", "/z/undated"}));
    EXPECT_TRUE(model.sorted({}, SortKey::name(), true).empty());
}

// small.app shows 10 + 100 = 110, which beats big.app's 50, so descending puts it first, though
// the child is not in the list passed in.
TEST(ReviewSort, DisplaySizeIncludesRelatedItems) {
    ScanItem child = file("/L/support", 100);
    child.relatedTo = URL("/Apps/small.app");
    child.includeWithParent = true;
    const std::vector<ScanItem> tops{file("/Apps/small.app", 10), file("/Apps/big.app", 50)};
    auto items = tops;
    items.push_back(child);
    const auto model = modelOf(items);
    EXPECT_EQ(paths(model.sorted(tops, SortKey::size(), false)),
              (std::vector<std::string>{"/Apps/small.app", "/Apps/big.app"}));
}

// Name order follows the locale current when the model is built, not the one current when sorted
// is called.
TEST(ReviewSort, NameOrderFollowsTheLocaleTheModelWasBuiltIn) {
    const std::vector<ScanItem> items{file("/x/zebra"), file("/x/\xC3\xA4pple")};
    EXPECT_EQ(paths(modelOf(items).sorted(items, SortKey::name(), true)),
              (std::vector<std::string>{"/x/\xC3\xA4pple", "/x/zebra"}));
    // Each model built from here on uses the Swedish collation, where this name sorts after zebra.
    test::ScopedLocale swedish("sv_SE");
    EXPECT_EQ(paths(modelOf(items).sorted(items, SortKey::name(), true)),
              (std::vector<std::string>{"/x/zebra", "/x/\xC3\xA4pple"}));
}

TEST(ReviewValues, EqualityAndHashingFollowThePayload) {
    EXPECT_EQ(SortKey::date(DateField::age), SortKey::date(DateField::age));
    EXPECT_NE(SortKey::date(DateField::age), SortKey::date(DateField::created));
    EXPECT_EQ(SortKey::size(), SortKey::size());
    EXPECT_NE(KeepRule::inside("/a"), KeepRule::inside("/b"));
    EXPECT_EQ(KeepRule::newest(DateField::modified), KeepRule::newest(DateField::modified));
    EXPECT_NE(KeepRule::newest(DateField::modified), KeepRule::oldest(DateField::modified));
    // Equal payloads must hash alike, so these values can be used as keys in hashed containers.
    EXPECT_EQ(std::hash<KeepRule>{}(KeepRule::inside("/a")), std::hash<KeepRule>{}(KeepRule::inside("/a")));
    const ReviewFilter a{.search = "x", .location = URL("/a")};
    ReviewFilter b = a;
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<ReviewFilter>{}(a), std::hash<ReviewFilter>{}(b));
    // Changing only the date makes the filters unequal.
    b.date = DateFilter{DateField::created, {Date{0}, Date{1}}};
    EXPECT_NE(a, b);
}

// 37 is prime to 50, so the paths repeat only every lcm(7, 50) = 350 items: all 300 are distinct,
// while sizes (i × 13) % 5 take only five values, so most ties are settled by tieBreak.
TEST(ReviewSort, AgreesWithAReferenceSortOfAShuffledList) {
    std::vector<ScanItem> items;
    for (int i = 0; i < 300; ++i)
        items.push_back(file("/d" + std::to_string(i % 7) + "/f" + std::to_string((i * 37) % 50), (i * 13) % 5));
    const auto model = modelOf(items);
    for (bool ascending : {true, false}) {
        auto expected = items;
        std::stable_sort(expected.begin(), expected.end(), [&](const ScanItem& a, const ScanItem& b) {
            // Only the size comparison turns with the direction; ties stay ascending through
            // tieBreak.
            if (a.allocatedSize != b.allocatedSize) return ascending == (a.allocatedSize < b.allocatedSize);
            return ReviewModel::tieBreak(a, b);
        });
        EXPECT_EQ(model.sorted(items, SortKey::size(), ascending), expected) << ascending;
    }
}

// The positions views are what a screen lists: they must agree with the item
// lists, order for order, for every filter and sort.
TEST(ReviewPositions, AgreeWithTheItemListsForEveryFilterAndSort) {
    std::vector<ScanItem> items;
    for (int i = 0; i < 120; ++i) {
        // The paths repeat every 40 items, so each appears three times with sizes and dates that
        // differ; name sort meets full ties that both forms must break alike.
        ScanItem item = file("/d" + std::to_string(i % 5) + "/Caf" + eAcute + std::to_string((i * 37) % 40), (i * 13) % 7);
        item.modified = Date{static_cast<double>((i * 7) % 11)};
        // Every third item gets a category, Logs for odd i and Caches for even.
        if (i % 3 == 0) item.category = i % 2 ? "Logs" : "Caches";
        // i is odd here, so only copy groups h1 and h3 occur.
        if (i % 10 == 5) item = copyOf(item, "h" + std::to_string(i % 4));
        // These items are related to /d0/Café0, an item present three times, so related items are
        // in the mix too.
        if (i % 17 == 16) item.relatedTo = URL("/d0/Caf" + eAcute + "0");
        items.push_back(item);
    }
    // Names equal but for their composition or case, which sort by name alone
    // as equals or neighbours, and by their paths after that.
    items.push_back(file("/d9/Cafe" + std::string("\xCC\x81") + "7", 3));
    items.push_back(file("/d8/CAF" + eAcute + "7", 3));
    items.push_back(file("/d7/caf" + eAcute + "7", 3));
    auto model = modelOf(items);
    // Identity positions into model.items(), so filteredPositions sees every item.
    std::vector<std::size_t> all(items.size());
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
    auto itemsAt = [&](const std::vector<std::size_t>& positions) {
        std::vector<ScanItem> out;
        for (std::size_t i : positions) out.push_back(model.items()[i]);
        return out;
    };
    // "CAFE " has a trailing space that the search trims; "d3/" matches inside the path; the last
    // filter sets location with an empty search.
    const std::vector<ReviewFilter> filters = {
        {}, {.search = "CAFE" + std::string(" ")}, {.search = "d3/"}, {.category = "Logs"},
        {.search = "", .location = URL("/d2")}, {.sizeRange = HalfOpenRange<int64_t>{2, 5}}};
    for (const auto& filter : filters)
        EXPECT_EQ(itemsAt(model.filteredPositions(all, filter)), model.filtered(items, filter)) << filter.search;
    // The positions index model.items(), so this check holds only when list is model.items() in
    // the same order.
    auto everySort = [&](const std::vector<ScanItem>& list, const std::string& when) {
        std::vector<std::size_t> positions(list.size());
        for (std::size_t i = 0; i < positions.size(); ++i) positions[i] = i;
        for (SortKey key : {SortKey::size(), SortKey::name(), SortKey::date(DateField::modified)})
            for (bool ascending : {true, false})
                EXPECT_EQ(itemsAt(model.sortedPositions(positions, key, ascending)), model.sorted(list, key, ascending))
                    << when << ", ascending " << ascending;
    };
    everySort(items, "as scanned");

    const auto groups = model.groups();
    // groupPositions runs parallel to groups, and group(position) must rebuild the same group.
    const auto positions = model.groupPositions();
    ASSERT_EQ(positions.size(), groups.size());
    for (std::size_t g = 0; g < groups.size(); ++g) {
        EXPECT_EQ(model.group(positions[g]), groups[g]);
        EXPECT_EQ(model.freed(positions[g]), model.freed(groups[g]));
    }

    // The order holds after items were taken out and after they came back
    // with a name the model had not seen.
    auto taken = model.remove([](const ScanItem& item) { return item.url.native().starts_with("/d1/"); });
    ASSERT_FALSE(taken.empty());
    everySort(model.items(), "after a removal");
    // A new name the model has never sorted must still fall into place after restore.
    taken.push_back(file("/d1/Caf" + eAcute + "15b", 4));
    model.restore(taken);
    everySort(model.items(), "after a restore");
}

TEST(ReviewPositions, TheRevisionChangesWithTheItemsAndNotWithTheSelection) {
    auto model = modelOf({file("/a/one", 1), file("/a/two", 2)});
    // A copy of the model carries the same revision.
    const auto copy = model;
    EXPECT_EQ(copy.revision(), model.revision());
    // A second model with the same items gets its own revision, so the revision is not derived
    // from the items' contents.
    EXPECT_NE(modelOf({file("/a/one", 1), file("/a/two", 2)}).revision(), model.revision());

    const auto first = model.revision();
    // Ticking and opting in change the selection only, and the revision stays.
    ASSERT_FALSE(model.select(URL("/a/one")));
    model.includeLocked(URL("/a/two"));
    EXPECT_EQ(model.revision(), first);
    auto removed = model.remove([](const ScanItem& item) { return item.url == URL("/a/one"); });
    const auto second = model.revision();
    EXPECT_NE(second, first);
    // Restoring moves the revision on again rather than back to an earlier value.
    model.restore(removed);
    EXPECT_NE(model.revision(), second);
}

// A set with a suggested keeper frees all but that one, not all but the smallest:
// similar photos suggest the best copy, often the largest.
TEST(ReviewGroups, ASetWithASuggestedKeeperFreesAllButTheKeeper) {
    ScanItem best = copyOf(file("/p/best.jpg", 1900), "set");
    // The badge marks best as the suggested keeper, so the two smaller files go: 800 + 1000 =
    // 1800.
    best.badge = "suggested to keep · identical copy";
    const ScanItem small = copyOf(file("/p/small.jpg", 800), "set");
    const ScanItem middle = copyOf(file("/p/middle.jpg", 1000), "set");
    auto model = modelOf({small, best, middle});
    ASSERT_EQ(model.groups().size(), 1u);
    EXPECT_EQ(model.freed(model.groups()[0]), 1800);
    EXPECT_EQ(model.freed(model.groupPositions()[0]), 1800);
    // Without a suggestion 800 stays and 1000 is freed.
    EXPECT_EQ(model.freed(modelOf({small, middle}).groups()[0]), 1000) << "without a suggestion: all but the smallest";
}

#include "OrvoCore/Removal/ConfirmationPlan.hpp"
#include "OrvoCore/Review/ReviewModel.hpp"
#include "OrvoCore/Scan/FreedSpace.hpp"
#include "OrvoCore/Text/Fixed/SimilarPhotos.hpp"
#include "Platform/FileFacts.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using namespace orvo;

namespace {

ScanItem file(const std::string& path, int64_t size) {
    return ScanItem{.url = path, .logicalSize = size / 2, .allocatedSize = size};
}

// One of `links` links to the file with inode `inode`, as a scanner marks it.
ScanItem link(const std::string& path, int64_t size, uint64_t inode, int64_t links) {
    ScanItem item = file(path, size);
    platform::ResourceValues values;
    values.isRegularFile = true;
    values.volume.device = 7;
    values.inode = inode;
    values.linkCount = links;
    noteLinks(item, values);
    return item;
}

// An original, a copy with a second link beside it, a file linked from outside
// the results, a clone, and another copy.
const std::vector<ScanItem>& items() {
    static const std::vector<ScanItem> all = [] {
        ScanItem clone = file("/p/clone.jpg", 500);
        clone.sharing = StorageSharing::sharedStorage;
        return std::vector<ScanItem>{file("/p/original.jpg", 500), link("/p/copy.jpg", 500, 42, 2),
                                     link("/p/copy-link.jpg", 500, 42, 2), link("/p/elsewhere.jpg", 500, 43, 2),
                                     clone, file("/p/small.jpg", 300)};
    }();
    return all;
}

const ScanItem& named(const std::string& name) {
    for (const auto& item : items())
        if (item.url.filename() == name) return item;
    throw std::out_of_range(name);
}

} // namespace

TEST(FreedSpace, OnlyAFileWithMoreThanOneLinkIsMarkedLinked) {
    EXPECT_EQ(named("copy.jpg").sharing, StorageSharing::hardLinked);
    EXPECT_EQ(named("copy.jpg").tags, (std::map<std::string, std::string>{{"file", "7:42"}, {"links", "2"}}));
    EXPECT_EQ(link("/p/single.jpg", 500, 44, 1), file("/p/single.jpg", 500));
}

// What a choice frees is the same in the footer (the selection), in the
// confirmation sheet (the plan) and in either measure: each file once, a linked
// file only when all its links go, a clone nothing.
TEST(FreedSpace, AChoiceFreesEachFileOnceAndALinkedFileOnlyWithAllItsLinks) {
    struct Case {
        std::vector<std::string> chosen;
        int64_t freed;
    };
    const Case cases[] = {
        {{"copy.jpg"}, 0},
        {{"copy.jpg", "copy-link.jpg"}, 500},
        {{"original.jpg", "copy.jpg"}, 500},
        {{"original.jpg", "copy.jpg", "copy-link.jpg"}, 1000},
        {{"elsewhere.jpg"}, 0},
        {{"clone.jpg", "small.jpg"}, 300},
        {{"original.jpg", "copy.jpg", "copy-link.jpg", "elsewhere.jpg", "clone.jpg", "small.jpg"}, 1300},
    };
    for (const auto& c : cases) {
        std::string trace;
        for (const auto& name : c.chosen) trace += name + " ";
        SCOPED_TRACE(trace);
        ScanResult result;
        result.items = items();
        ReviewModel model(result, SizeMeasure::logical);
        ConfirmationPlan plan;
        for (const auto& name : c.chosen) {
            ASSERT_EQ(model.select(named(name).url), std::nullopt);
            plan.toTrash.push_back({named(name), Destination::trash, false});
        }
        EXPECT_EQ(model.selectedSize(), c.freed);
        EXPECT_EQ(plan.totalSize(SizeMeasure::onDisk), c.freed);
        EXPECT_EQ(plan.totalSize(SizeMeasure::logical), c.freed / 2);
    }
}

// A copies group frees all but the copy that stays: the suggested one where a
// scanner suggests one, else the one whose keeping costs least; keeping one link
// of a file keeps the file.
TEST(FreedSpace, ACopiesGroupFreesAllButTheCopyThatStays) {
    ScanResult none;
    const ReviewModel model(none, SizeMeasure::onDisk);
    auto group = [](std::vector<std::string> names, const std::string& suggested = "") {
        ReviewGroup made{"copies:x", true, {}};
        for (const auto& name : names) {
            ScanItem item = named(name);
            if (name == suggested) item.badge = std::string(S::badgeSuggested);
            made.items.push_back(std::move(item));
        }
        return made;
    };
    EXPECT_EQ(model.freed(group({"original.jpg", "copy.jpg", "copy-link.jpg"})), 500);
    EXPECT_EQ(model.freed(group({"original.jpg", "copy.jpg", "copy-link.jpg"}, "copy-link.jpg")), 500);
    EXPECT_EQ(model.freed(group({"original.jpg", "copy.jpg", "copy-link.jpg", "small.jpg"})), 1000);
    EXPECT_EQ(model.freed(group({"original.jpg", "copy.jpg", "copy-link.jpg", "small.jpg"}, "original.jpg")), 800);
    EXPECT_EQ(model.freed(group({"copy.jpg", "copy-link.jpg"})), 0);
    // Keeping the file linked from elsewhere costs nothing: the original goes.
    EXPECT_EQ(model.freed(group({"original.jpg", "elsewhere.jpg"})), 500);
    EXPECT_EQ(model.freed(group({"original.jpg", "elsewhere.jpg"}, "original.jpg")), 0);
}

// A folder mounted a second time shows one entry of a file (its name in its
// folder) under two paths, and a move by either path takes it from both: one
// of them ticked frees the file, both count it once. A second link is another
// entry, which stays while it isn't ticked, through whichever path it is seen.
// Where the scan could read no entry, every path found counts as a link.
TEST(FreedSpace, APathOfAFileMountedTwiceFreesItAndASecondLinkKeepsIt) {
    // A path of the file with inode `inode` and `links` links, seen in the
    // folder with inode `folder` (0: unread) among `paths` paths found.
    auto at = [](const std::string& path, uint64_t inode, int64_t links, uint64_t folder, int64_t paths) {
        ScanItem item = link(path, 500, inode, links);
        if (folder != 0) {
            if (!fileIdentity(item)) noteSharedFile(item, 7, inode, 1);
            platform::ResourceValues values;
            values.isDirectory = true;
            values.volume.device = 7;
            values.inode = folder;
            noteEntry(item, values);
        }
        notePathsFound(item, 7, inode, paths);
        return item;
    };
    // report.odt in a folder (inode 5) mounted at old/ and mirror/.
    const ScanItem old = at("/p/old/report.odt", 60, 1, 5, 2), mirror = at("/p/mirror/report.odt", 60, 1, 5, 2);
    const ScanItem real = file("/p/report.odt", 500);
    // a and b, two links of one file in that folder, each seen at both mounts.
    const ScanItem oldA = at("/p/old/a", 61, 2, 5, 4), mirrorA = at("/p/mirror/a", 61, 2, 5, 4),
                   mirrorB = at("/p/mirror/b", 61, 2, 5, 4);
    // One link, the entries unread.
    const ScanItem first = at("/p/x/report.odt", 62, 1, 0, 2), second = at("/p/y/report.odt", 62, 1, 0, 2);
    struct Case {
        std::vector<ScanItem> chosen;
        int64_t freed;
    };
    const Case cases[] = {
        {{old}, 500},
        {{mirror}, 500},
        {{old, mirror}, 500},
        {{old, mirror, real}, 1000},
        {{oldA}, 0},
        {{oldA, mirrorA}, 0},
        {{oldA, mirrorB}, 500},
        {{first}, 0},
        {{first, second}, 500},
    };
    for (const auto& c : cases) {
        std::string trace;
        for (const auto& item : c.chosen) trace += item.url.string() + " ";
        SCOPED_TRACE(trace);
        ScanResult result;
        result.items = c.chosen;
        ReviewModel footer(result, SizeMeasure::onDisk);
        ConfirmationPlan sheet;
        for (const auto& item : c.chosen) {
            ASSERT_EQ(footer.select(item.url), std::nullopt);
            sheet.toTrash.push_back({item, Destination::trash, false});
        }
        EXPECT_EQ(footer.selectedSize(), c.freed);
        EXPECT_EQ(sheet.totalSize(SizeMeasure::onDisk), c.freed);
    }
    // The mount's second path is no second link; an unread one is taken for one.
    EXPECT_EQ(old.tags.at(linkCountTag), "1");
    EXPECT_EQ(entryOf(old), entryOf(mirror));
    EXPECT_NE(entryOf(mirrorA), entryOf(mirrorB));
    EXPECT_EQ(first.tags.at(linkCountTag), "2");

    ScanResult none;
    const ReviewModel model(none, SizeMeasure::onDisk);
    EXPECT_EQ(model.freed(ReviewGroup{"copies:r", true, {old, mirror, real}}), 500);
    EXPECT_EQ(model.freed(ReviewGroup{"copies:r", true, {first, second, real}}), 500);
}

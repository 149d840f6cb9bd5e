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

// A folder mounted a second time shows one file (one link) under two paths,
// and the scan records both as paths of that file. While one of them stays the
// user still has the file: it frees its blocks in the footer and the sheet only
// when both go, once; a group that keeps one of its paths keeps the file. A
// file with a second link seen under a third path needs all three.
TEST(FreedSpace, OneFileUnderTwoMountedPathsFreesOnlyWithBothAndOnce) {
    auto mounted = [](const std::string& path, int64_t links = 1, int64_t paths = 2) {
        ScanItem item = link(path, 500, 60, links);
        notePathsFound(item, 7, 60, paths);
        return item;
    };
    const ScanItem first = mounted("/p/old/report.odt"), second = mounted("/p/mirror/report.odt");
    const ScanItem real = file("/p/report.odt", 500);
    struct Case {
        std::vector<ScanItem> chosen;
        int64_t freed;
    };
    const Case cases[] = {
        {{first}, 0},
        {{first, second}, 500},
        {{first, second, real}, 1000},
        {{mounted("/p/a", 2, 3), mounted("/p/b", 2, 3)}, 0},
        {{mounted("/p/a", 2, 3), mounted("/p/b", 2, 3), mounted("/p/c", 2, 3)}, 500},
    };
    for (const auto& c : cases) {
        ScanResult result;
        result.items = c.chosen;
        ReviewModel footer(result, SizeMeasure::onDisk);
        ConfirmationPlan sheet;
        for (const auto& item : c.chosen) {
            ASSERT_EQ(footer.select(item.url), std::nullopt);
            sheet.toTrash.push_back({item, Destination::trash, false});
        }
        EXPECT_EQ(footer.selectedSize(), c.freed) << c.chosen.size();
        EXPECT_EQ(sheet.totalSize(SizeMeasure::onDisk), c.freed) << c.chosen.size();
    }
    EXPECT_EQ(first.tags.at(linkCountTag), "2");

    ScanResult none;
    const ReviewModel model(none, SizeMeasure::onDisk);
    const ReviewGroup group{"copies:r", true, {first, second, real}};
    EXPECT_EQ(model.freed(group), 500);
}

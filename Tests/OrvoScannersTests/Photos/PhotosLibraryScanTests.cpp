/*
 * Tests how a photo library is scanned for similar photos and how chosen members are deleted. The
 * Library helper stores assets, and images keyed by asset id, and places each image at a point for
 * a line printer; every scan wraps these in a fresh fake library. Scans are checked for their
 * counts of examined, skipped and not-downloaded assets, for progress, and for the order of sets
 * and members. Deletion is checked for one log entry per member, including when the library
 * refuses the batch.
 */
#include "OrvoScanners/Photos/PhotosLibraryScan.hpp"

#include "OrvoCore/Text/Fixed/PhotosLibrary.hpp"
#include "OrvoCore/Text/Fixed/SimilarPhotos.hpp"
#include "Platform/Errors.hpp"
#include "Support/Core/FakePhotosLibrary.hpp"
#include "Support/LinePrinter.hpp"
#include "Support/TempFolder.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

using namespace orvo;
using platform::Bitmap;
using platform::FeaturePrint;

namespace {

// Assets are kept in library order; only assets given an image appear in images, and only images
// given a position in printer.at can be printed.
struct Library {
    std::vector<LibraryAsset> assets;
    std::map<std::string, LibraryImage> images;
    test::LinePrinter printer;

    // A photo whose image prints at `at`; none when `at` is absent (not on this device).
    LibraryAsset& add(const std::string& id, std::optional<float> at, int64_t width = 4000, int64_t height = 3000) {
        // The returned reference is into a vector, so it stays valid only until the next add; the
        // tests set fields on it at once.
        assets.push_back(LibraryAsset{.id = id, .name = id + ".HEIC", .width = width, .height = height, .bytes = 1000});
        if (at) {
            auto image = std::make_shared<const Bitmap>(); // no pixels: sharpness 0, fast
            printer.at[image.get()] = *at;
            images[id] = image;
        }
        return assets.back();
    }
    // An image the printer cannot print.
    void addUnprintable(const std::string& id) {
        assets.push_back(LibraryAsset{.id = id, .name = id, .width = 4000, .height = 3000});
        // The image is stored but given no position in printer.at, so it is found yet cannot be
        // printed.
        images[id] = std::make_shared<const Bitmap>();
    }
    PhotosScanResult scan(bool includeScreenshots = false, std::vector<int64_t>* progress = nullptr) {
        // A new fake library is built from the current assets and images on every call, so assets
        // added after one scan show up in the next.
        FakePhotosLibrary library(assets, images, PhotosAccess::allowed);
        return PhotosSimilarity::scan(
            library, std::nullopt, SimilarStrictness::normal, includeScreenshots,
            [progress](int64_t n) {
                // With no progress vector given, the counts are dropped.
                if (progress) progress->push_back(n);
            },
            printer);
    }
};

// Keeps set order and member order, so comparing the result also checks both orderings.
std::vector<std::vector<std::string>> idsOf(const PhotosScanResult& result) {
    std::vector<std::vector<std::string>> out;
    for (const auto& set : result.sets) {
        out.emplace_back();
        for (const auto& m : set.members) out.back().push_back(m.asset.id);
    }
    return out;
}

// Counts every delete request and fails each one with a UserError, so the failure path can be
// driven.
class RefusingLibrary final : public FakePhotosLibrary {
public:
    using FakePhotosLibrary::FakePhotosLibrary;
    int calls = 0;
    void delete_(const std::vector<std::string>&) override {
        ++calls;
        throw UserError("The library refused to delete.");
    }
};

} // namespace

TEST(PhotosSimilarity, EmptyLibrary) {
    Library empty;
    EXPECT_EQ(empty.scan(), PhotosScanResult{});
}

TEST(PhotosSimilarity, WhichAssetsAreCandidates) {
    Library lib;
    lib.add("photo", 0);
    lib.add("copy", 0.1f);
    lib.add("screenshot", 0.05f).isScreenshot = true;
    lib.add("video", 0).isVideo = true;
    // Only the height of 127 sets this apart from "square", which is 128 by 128 and is examined.
    lib.add("low", 0, 128, 127);
    lib.add("square", 0.2f, 128, 128);
    lib.add("iCloud only", std::nullopt);
    lib.addUnprintable("unprintable");

    std::vector<int64_t> progress;
    auto result = lib.scan(false, &progress);
    // There are 8 assets; screenshot, video and low are skipped (3), and the other 5 are examined,
    // of which "iCloud only" has no image.
    EXPECT_EQ(result.examined, 5); // photo, copy, square, iCloud only, unprintable
    EXPECT_EQ(result.notDownloaded, 1);
    EXPECT_EQ(result.skipped, 3); // screenshot, video, low
    EXPECT_EQ(progress, (std::vector<int64_t>{1, 2, 3, 4, 5}));
    ASSERT_EQ(result.sets.size(), 1u);
    // The set is photo (0), copy (0.1) and square (0.2); the assets with no image and no print
    // stay out.
    EXPECT_EQ(result.sets[0].members.size(), 3u);

    // With screenshots included, the screenshot at 0.05 joins: 2 skipped, 6 examined and 4
    // members.
    auto withScreenshots = lib.scan(true);
    EXPECT_EQ(withScreenshots.skipped, 2);
    EXPECT_EQ(withScreenshots.examined, 6);
    EXPECT_EQ(withScreenshots.sets[0].members.size(), 4u);
}

// Photos without an image do not use up the 5000; once 5000 are analysed every
// further asset is skipped, whatever it is.
TEST(PhotosSimilarity, LimitCountsAnalysedPhotosOnly) {
    Library lib;
    for (int k = 0; k < 3; ++k) lib.add("missing" + std::to_string(k), std::nullopt);
    // The photos are 10 apart, so none join another.
    for (int k = 0; k < SmallImage::maxImages; ++k) lib.add("p" + std::to_string(k), float(k) * 10);
    lib.add("after", 0);
    lib.add("after video", 0).isVideo = true;
    auto result = lib.scan();
    // The 3 assets with no image count as examined without using up any of the limit; the 2 assets
    // after the limit are skipped.
    EXPECT_EQ(result.examined, SmallImage::maxImages + 3);
    EXPECT_EQ(result.notDownloaded, 3);
    EXPECT_EQ(result.skipped, 2);
    EXPECT_TRUE(result.sets.empty()); // "after" would have joined p0
}

TEST(PhotosSimilarity, SetsNewestFirstMembersByScore) {
    Library lib;
    auto date = [](const char* text) { return Date::fromISO8601(text); };
    // Undated set, found first.
    lib.add("u1", 100, 1000, 1000);
    lib.add("u2", 100.1f, 2000, 1000);
    // A 2023 set.
    lib.add("a1", 0, 1000, 1000).date = date("2023-05-01T00:00:00Z");
    // This member's later date does not move its set, which is dated by a1.
    lib.add("a2", 0.1f, 1000, 1000).date = date("2025-01-01T00:00:00Z");
    // A 2024 set, its biggest member last.
    lib.add("b1", 50, 1000, 1000).date = date("2026-01-01T00:00:00Z");
    // 3000×2000 is the largest score here, so b2 comes first and its 2024 date ranks this set
    // first.
    lib.add("b2", 50.2f, 3000, 2000).date = date("2024-06-01T00:00:00Z");
    auto result = lib.scan();
    // Ordered by the date of each set's first (best) member.
    EXPECT_EQ(idsOf(result),
              (std::vector<std::vector<std::string>>{{"b2", "b1"}, {"a1", "a2"}, {"u2", "u1"}}));
    const auto& first = result.sets[0];
    // The id gives b1 before b2, although the members run b2 first.
    EXPECT_EQ(first.id, "b1\x01" "b2");
    EXPECT_TRUE(first.members[0].suggested);
    EXPECT_FALSE(first.members[1].suggested);
    // No pixels means sharpness 0, and the score comes out as the plain pixel count.
    EXPECT_EQ(first.members[0].score, 3000.0 * 2000.0);
    EXPECT_EQ(first.members[0].badges(), std::vector<std::string>{std::string(S::badgeSuggested)});
    EXPECT_TRUE(first.members[1].badges().empty());
    // Equal scores keep the library's order: a1 is the keeper.
    EXPECT_TRUE(result.sets[1].members[0].suggested);
}

TEST(PhotosSimilarity, BadgesOfAKeeperThatIsAlsoBlurry) {
    // A keeper that is also blurry shows both badges, the suggested one first.
    PhotoSetMember member{.asset = {}, .score = 1, .suggested = true, .blurry = true};
    EXPECT_EQ(member.badges(), (std::vector<std::string>{std::string(S::badgeSuggested), std::string(S::badgeBlurry)}));
}

TEST(PhotosSimilarity, DeleteLogsOneEntryPerMember) {
    test::TempFolder tmp;
    ActionLog log(tmp / "Logs", std::nullopt);
    Library lib;
    lib.add("ABC/L0/001", 0).name = "IMG_0001.HEIC";
    lib.add("DEF/L0/002", 0).name = "IMG_0002.HEIC";
    FakePhotosLibrary library(lib.assets, lib.images, PhotosAccess::allowed);
    // Fields in order: asset, score, suggested, blurry.
    std::vector<PhotoSetMember> members{{lib.assets[0], 1, true, false}, {lib.assets[1], 1, false, false}};

    auto entries = PhotosSimilarity::delete_(members, library, log);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(library.deleted(), (std::vector<std::string>{"ABC/L0/001", "DEF/L0/002"}));
    // The original path is the asset name followed by its id in parentheses.
    EXPECT_EQ(entries[0].originalPath, "IMG_0001.HEIC (ABC/L0/001)");
    for (const auto& e : entries) {
        EXPECT_EQ(e.actionID, entries[0].actionID);
        EXPECT_EQ(e.module, S::photosTool);
        EXPECT_EQ(e.action, Destination::trash);
        EXPECT_EQ(e.destination, std::string(S::photosRecentlyDeleted));
        EXPECT_EQ(e.outcome, Outcome::movedToRecentlyDeleted);
        EXPECT_EQ(e.reason, std::nullopt);
        EXPECT_EQ(e.size, 1000);
    }
    // Both entries are filed under one action id.
    EXPECT_EQ(log.entries(entries[0].actionID).size(), 2u);
}

TEST(PhotosSimilarity, FailedDeleteMarksEveryMemberFailed) {
    test::TempFolder tmp;
    ActionLog log(tmp / "Logs", std::nullopt);
    Library lib;
    lib.add("one", 0);
    lib.add("two", 0);
    lib.add("three", 0);
    RefusingLibrary library(lib.assets, lib.images, PhotosAccess::allowed);
    std::vector<PhotoSetMember> members;
    for (const auto& asset : lib.assets) members.push_back({asset, 1, false, false});

    auto entries = PhotosSimilarity::delete_(members, library, log);
    // All three members go to the library in one request.
    EXPECT_EQ(library.calls, 1);
    ASSERT_EQ(entries.size(), 3u);
    for (const auto& e : entries) {
        EXPECT_EQ(e.outcome, Outcome::failed);
        EXPECT_EQ(e.reason, "The library refused to delete.");
    }
    // Appended once, as one batch: three lines in the file, all of one action.
    std::ifstream file(log.file);
    std::string line;
    int lines = 0;
    while (std::getline(file, line)) ++lines;
    EXPECT_EQ(lines, 3);
    EXPECT_EQ(log.entries(entries[0].actionID).size(), 3u);

    // The library is asked even for no members.
    EXPECT_TRUE(PhotosSimilarity::delete_({}, library, log).empty());
    EXPECT_EQ(library.calls, 2);
}

/*
 * Runs the duplicates scanner end to end through the scan engine on real temporary folders, with a
 * fake file-facts layer injecting clones, cloud-only content and read failures, and checks each
 * reported item's group, reason, category, sharing and safety. Some tests carry the result onward
 * into the review model, the freed-space count and the confirmation plan, checking that each file
 * is counted once whichever copy stays. Others check what the walk skips, the size floor, the
 * re-check before removal, that any thread count gives the same items in the same order, and that
 * a cancelled scan keeps an exact prefix of the full result.
 */
#include "OrvoScanners/Duplicates/DuplicateScanner.hpp"

#include "OrvoCore/Removal/ConfirmationPlan.hpp"
#include "OrvoCore/Review/ReviewModel.hpp"
#include "OrvoCore/Scan/FileWalker.hpp"
#include "OrvoCore/Scan/FreedSpace.hpp"
#include "OrvoCore/Scan/ScanEngine.hpp"
#include "OrvoCore/Text/Fixed/Duplicates.hpp"
#include "OrvoCore/Text/S.hpp"
#include "OrvoScanners/Duplicates/BucketComparison.hpp"
#include "Platform/Errors.hpp"
#include "Platform/Tasks.hpp"
#include "Support/DeepFolder.hpp"
#include "Support/FakeFileFacts.hpp"
#include "Support/PinnedLocale.hpp"
#include "Support/TempFolder.hpp"

#include <algorithm>
#include <map>
#include <gtest/gtest.h>

using namespace orvo;
namespace fs = std::filesystem;

namespace {

// The seed shifts the sequence by 13 per step, so seed 0 gives the content tests' pattern and seed
// 1 starts at 16 instead of 3: same length, other content.
std::string pattern(std::size_t length, unsigned seed = 0) {
    std::string bytes(length, '\0');
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>((i * 7 + 3 + seed * 13) % 251);
    return bytes;
}

// A size floor of 1 byte, no folder names skipped and hidden entries kept, so every non-empty file
// is compared.
DuplicateOptions everything() { return DuplicateOptions(1, {}, false); }

// Skips the built-in folder names; hidden entries are skipped unless the caller says otherwise.
DuplicateOptions builtInNames(bool skipHidden = true) {
    const auto& names = DuplicateOptions::builtInFolderNames;
    return DuplicateOptions(1, {names.begin(), names.end()}, skipHidden);
}

ScanResult scan(const std::vector<URL>& roots, const DuplicateScanner& scanner) {
    // Each run gets its own activity gate and no exclusions, so scans share no state.
    return ScanEngine(std::make_shared<ActivityGate>()).run(scanner, Scope(roots), Exclusions());
}

// threads is passed to the scanner as is; the live file facts are used unless a fake is given.
ScanResult scan(const std::vector<URL>& roots, DuplicateOptions options,
                const platform::FileFacts& files = platform::FileFacts::live(), unsigned threads = 0) {
    return scan(roots, DuplicateScanner(std::move(options), files, threads));
}

// Matches the first item with exactly this path, or returns null when there is none.
const ScanItem* itemAt(const ScanResult& result, const fs::path& path) {
    auto it = std::find_if(result.items.begin(), result.items.end(), [&](const ScanItem& i) { return i.url == path; });
    return it == result.items.end() ? nullptr : &*it;
}

// Sorted, so comparisons do not depend on the order in which the items were reported.
std::vector<URL> urlsOf(const ScanResult& result) {
    std::vector<URL> urls;
    for (const auto& item : result.items) urls.push_back(item.url);
    std::sort(urls.begin(), urls.end());
    return urls;
}

// A kind absent from the counts reads as 0.
int64_t counted(const ScanResult& result, ScanCount kind) {
    auto it = result.counts.find(kind);
    return it == result.counts.end() ? 0 : it->second;
}

} // namespace

TEST(DuplicateScanner, FileHardLinkAndCopyMakeOneGroupOfThree) {
    test::TempFolder t;
    test::FakeFileFacts files;
    const auto original = t.write("photos/original.jpg", pattern(5000));
    const auto link = t / "elsewhere/link.jpg";
    fs::create_directories(link.parent_path());
    fs::create_hard_link(original, link);
    const auto copy = t.write("copy.JPG", pattern(5000));
    // Only the copy is marked by the fake; the original and its link are real hard links.
    files.shared.insert(copy.native()); // a clone of another file

    const auto result = scan({t.path()}, everything(), files);
    // Sorted full paths: "copy.JPG" at the top comes before "elsewhere/..." and "photos/...".
    ASSERT_EQ(urlsOf(result), (std::vector<URL>{copy, link, original}));
    const std::string hash = DuplicateScanner::fullHash(original);
    for (const auto& item : result.items) {
        SCOPED_TRACE(item.url);
        EXPECT_EQ(item.kind, ItemKind::file);
        // Three paths, two of them one file: the count of other copies still counts each path.
        EXPECT_EQ(item.reason, "Same content as 2 other copies (names and dates don't matter).");
        // The upper-case extension still gives the image category.
        EXPECT_EQ(item.category, "image");
        EXPECT_EQ(item.copyGroup, "file:" + hash);
        EXPECT_EQ(item.contentHash, hash);
        EXPECT_TRUE(item.safety.isRemovable());
        EXPECT_EQ(item.logicalSize, 5000);
        EXPECT_TRUE(item.modified.has_value());
    }
    EXPECT_EQ(itemAt(result, original)->sharing, StorageSharing::hardLinked);
    EXPECT_EQ(itemAt(result, link)->sharing, StorageSharing::hardLinked);
    EXPECT_EQ(itemAt(result, copy)->sharing, StorageSharing::sharedStorage);
    // The two paths of one file are reported together.
    const auto at = [&](const fs::path& p) { return itemAt(result, p) - result.items.data(); };
    EXPECT_EQ(std::abs(at(original) - at(link)), 1);
}

TEST(DuplicateScanner, LinksWithoutACopyAreShownButProtected) {
    test::TempFolder t;
    const auto a = t.write("a.bin", pattern(5000));
    const auto b = t / "b.bin";
    fs::create_hard_link(a, b);
    // Another file of the same size with other content makes no difference.
    t.write("other.bin", pattern(5000, 1));

    const auto result = scan({t.path()}, everything());
    ASSERT_EQ(urlsOf(result), (std::vector<URL>{a, b}));
    for (const auto& item : result.items) {
        EXPECT_EQ(item.reason, "Another path to the same file. Removing one frees 0 bytes.");
        EXPECT_EQ(item.category, "Linked files");
        EXPECT_EQ(item.sharing, StorageSharing::hardLinked);
        // With no real copy, both paths are protected, since removing either frees nothing.
        EXPECT_EQ(item.safety,
                  SafetyClass::protected_("a link to the same file, not a copy: removing it frees 0 bytes"));
        EXPECT_FALSE(item.copyGroup.has_value());
        EXPECT_FALSE(item.contentHash.has_value());
    }
}

// An original, a copy, and a second link to the copy, a file linked from
// outside the scan, and its copy: whichever copy stays, the footer and the
// confirmation sheet say what removing the rest frees, each file once. A file
// whose other link lies outside what was scanned frees nothing, and says so.
// A folder mounted a second time shows one file under two paths with a single
// link, one name in one folder (the walk's device and inode and the file facts
// say so; OneFileTwoPaths mounts for real, so the bucket here is made as the
// walk would make it). Both paths carry the file's identity: the rule that
// keeps one never ticks the other, and either path's move takes the file from
// both, so one path frees the file, and both count it once.
TEST(DuplicateScanner, OneFileUnderTwoMountedPathsIsOneFile) {
    test::TempFolder t;
    const std::string content = pattern(6000);
    const std::string old = t.write("Documents/dups/old/report-final.odt", content).string();
    const std::string mirror = t.write("Documents/mirror/report-final.odt", content).string();
    const std::string real = t.write("Documents/report-final.odt", content).string();
    // The real file's device and inode, used to build the candidates as the walk would.
    const auto values = *FileWalker::values(URL(old));
    auto candidate = [&](const std::string& path, uint64_t inode) {
        return duplicates_detail::FileCandidate{.path = path, .size = 6000, .device = values.volume.device,
                                                .inode = inode, .singleLink = true};
    };
    // old and mirror get the same inode, one file seen through two paths; real is a separate file
    // with equal bytes.
    std::vector<duplicates_detail::FileCandidate> files = {
        candidate(old, values.inode), candidate(mirror, values.inode),
        candidate(real, FileWalker::values(URL(real))->inode)};
    std::vector<duplicates_detail::FileCandidate*> bucket;
    for (auto& file : files) bucket.push_back(&file);
    duplicates_detail::Findings found;
    test::FakeFileFacts facts;
    // Tells the comparison that the mirror folder is the old folder seen again.
    facts.sameFileAs[URL(mirror).parent_path().native()] = URL(old).parent_path().native();
    duplicates_detail::compareFiles(bucket, duplicates_detail::identitiesOf(bucket), facts, found);

    ScanResult result;
    result.items = found.items;
    ASSERT_EQ(result.items.size(), 3u);
    // The identity is the device and the inode joined by a colon.
    const std::string identity = std::to_string(values.volume.device) + ":" + std::to_string(values.inode);
    for (const std::string& path : {old, mirror}) {
        ASSERT_NE(fileIdentity(*itemAt(result, path)), nullptr) << path;
        EXPECT_EQ(*fileIdentity(*itemAt(result, path)), identity) << path;
    }
    EXPECT_EQ(fileIdentity(*itemAt(result, real)), nullptr);

    ReviewModel review(result, SizeMeasure::onDisk);
    // Keeping the copy in the mirror folder also keeps old, which is the same file, so only real
    // is ticked.
    review.apply(KeepRule::inside(URL(mirror).parent_path()), review.groups());
    std::vector<URL> ticked;
    for (const auto& item : review.selectedItems()) ticked.push_back(item.url);
    EXPECT_EQ(ticked, std::vector<URL>{URL(real)});

    const int64_t size = itemAt(result, old)->allocatedSize;
    FreedSpace one, both;
    // Adding one path or both gives the same total: the file's allocated size, once.
    one.add(*itemAt(result, mirror));
    both.add(*itemAt(result, old));
    both.add(*itemAt(result, mirror));
    EXPECT_EQ(one.total(), size);
    EXPECT_EQ(both.total(), size);
}

TEST(DuplicateScanner, TheSheetCountsWhatRemovalFreesAsTheFooterDoes) {
    // outside is a second folder that is never scanned, holding another link to shared.
    test::TempFolder t, outside;
    const auto original = t.write("a/original.jpg", pattern(50000));
    const auto copy = t.write("b/copy.jpg", pattern(50000));
    const auto link = t / "c/copy-link.jpg";
    fs::create_directories(link.parent_path());
    fs::create_hard_link(copy, link);
    const auto shared = t.write("d/shared.bin", pattern(30000, 1));
    fs::create_hard_link(shared, outside / "shared.bin");
    const auto alone = t.write("e/alone.bin", pattern(30000, 1));

    const auto result = scan({t.path()}, everything());
    ASSERT_EQ(result.items.size(), 5u);
    EXPECT_EQ(itemAt(result, original)->sharing, std::nullopt);
    EXPECT_EQ(itemAt(result, copy)->sharing, StorageSharing::hardLinked);
    EXPECT_EQ(itemAt(result, link)->sharing, StorageSharing::hardLinked);
    EXPECT_EQ(itemAt(result, shared)->sharing, StorageSharing::hardLinked);
    EXPECT_EQ(itemAt(result, alone)->sharing, std::nullopt);
    // picture is the on-disk size of one 50,000-byte file, data that of one 30,000-byte file.
    const int64_t picture = itemAt(result, copy)->allocatedSize, data = itemAt(result, alone)->allocatedSize;
    ASSERT_GT(picture, 0);

    struct Case {
        const char* keepPicture; // the folder whose copy of each content stays
        const char* keepData;
        int64_t freed;
    };
    // Keeping the file linked from outside frees its copy; keeping that copy
    // frees nothing, the linked file staying linked.
    const Case cases[] = {{"a", "d", picture + data}, {"b", "d", picture + data}, {"c", "e", picture}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.keepPicture) + c.keepData);
        auto review = ReviewModel(result, SizeMeasure::onDisk);
        for (const auto& group : review.groups()) {
            // Only the picture group has three members; the data group has two.
            const bool pictures = group.items.size() == 3;
            review.apply(KeepRule::inside(t / (pictures ? c.keepPicture : c.keepData)), {group});
        }
        ConfirmationPlan plan;
        for (const auto& item : review.selectedItems()) plan.toTrash.push_back({item, Destination::trash, false});
        // The review's selected size and the sheet's total must both equal the expected number.
        EXPECT_EQ(review.selectedSize(), c.freed);
        EXPECT_EQ(plan.totalSize(SizeMeasure::onDisk), c.freed);
    }
}

TEST(DuplicateScanner, OnlyEqualContentMakesCopies) {
    test::TempFolder t;
    const auto a = t.write("one/a.txt", pattern(20000));
    const auto b = t.write("two/b.txt", pattern(20000));
    // Same size and same samples, one byte apart between them.
    std::string nearMiss = pattern(20000);
    // One byte differs at offset 6000, so only a full read separates this file from the pair.
    nearMiss[6000] ^= 1;
    t.write("three/c.txt", nearMiss);
    // Same content up to a size that differs.
    t.write("d.txt", pattern(20001));

    const auto result = scan({t.path()}, everything());
    // The near miss and the 20,001-byte file are absent; only the exact pair is reported.
    ASSERT_EQ(urlsOf(result), (std::vector<URL>{a, b}));
    // Both items carry the same reason and category, so checking the first one reported is enough.
    EXPECT_EQ(result.items[0].reason, "Same content as 1 other copy (names and dates don't matter).");
    EXPECT_EQ(result.items[0].category, "document");
    EXPECT_EQ(result.items[0].sharing, std::nullopt);
    EXPECT_TRUE(result.notChecked.empty());
}

TEST(DuplicateScanner, WhatTheWalkEnters) {
    // A pair of copies: one always visible, one placed by each case.
    struct Case {
        const char* place;
        DuplicateOptions options;
        bool compared;
    };
    // Folder names match case-sensitively (node_modules is skipped, Node_modules is not); trash
    // folders are skipped even with no names given, yet .Trash-x is entered unlike .Trash-1000,
    // and a plain Trash folder is skipped only at the place given as the home trash.
    const std::vector<Case> cases{
        {"node_modules/copy.bin", builtInNames(), false},
        {"Node_modules/copy.bin", builtInNames(), true},
        {"deep/target/x/copy.bin", builtInNames(), false},
        {"deep/DerivedData/x/copy.bin", builtInNames(), true}, // another system's build folder: a plain name here
        {"build.app/copy.bin", builtInNames(), false}, // a package is not entered anyway
        {".Trash/copy.bin", everything(), false},
        {"v/.Trashes/501/copy.bin", everything(), false},
        {".Trash-1000/files/copy.bin", everything(), false},
        {".Trash-x/copy.bin", everything(), true},
        {".copy.bin", builtInNames(true), false},
        {".copy.bin", builtInNames(false), true},
        {".config/copy.bin", builtInNames(true), false},
        {".config/copy.bin", everything(), true},
        {"xdg/Trash/files/copy.bin", everything(), false}, // the home Trash of this system
        {"other/Trash/copy.bin", everything(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.place) + (c.options.skipHiddenFiles ? " (hidden skipped)" : ""));
        test::TempFolder t;
        t.write("visible.bin", pattern(3000));
        t.write(c.place, pattern(3000));
        // The fourth argument names xdg/Trash as the home trash, which other/Trash is not.
        const DuplicateScanner scanner(c.options, platform::FileFacts::live(), 0, t / "xdg/Trash");
        // visible.bin alone has no copy, so a skipped place gives no items at all.
        EXPECT_EQ(scan({t.path()}, scanner).items.size(), c.compared ? 2u : 0u);
    }
}

TEST(DuplicateScanner, SizeFloorCountsSmallFiles) {
    test::TempFolder t;
    const auto a = t.write("a", pattern(1000));
    const auto b = t.write("b", pattern(1000));
    t.write("small1", pattern(999));
    t.write("small2", pattern(999));
    t.write("empty1");
    t.write("empty2");

    // A floor of 1000 keeps the 1000-byte pair and counts the two 999-byte files as skipped; the
    // empty files stay out of the count.
    const auto result = scan({t.path()}, DuplicateOptions(1000, {}, false));
    EXPECT_EQ(urlsOf(result), (std::vector<URL>{a, b}));
    EXPECT_EQ(counted(result, ScanCount::smallFilesSkipped), 2);
    // Empty files are neither compared nor counted, whatever the floor.
    EXPECT_TRUE(scan({t / "empty1", t / "empty2"}, DuplicateOptions(0, {}, false)).items.empty());
    EXPECT_EQ(counted(scan({t.path()}, DuplicateOptions(0, {}, false)), ScanCount::smallFilesSkipped), 0);
}

TEST(DuplicateScanner, UnreadableFileIsNotCheckedAndTheRestIsCompared) {
    for (unsigned threads : {1u, 4u}) {
        SCOPED_TRACE(threads);
        test::TempFolder t;
        test::FakeFileFacts files;
        const auto a = t.write("a", pattern(3000));
        const auto b = t.write("b", pattern(3000));
        const auto locked = t.write("locked", pattern(3000));
        // The fake refuses this open with EACCES; the reason text is that error's system message.
        files.unopenable[locked.native()] = EACCES;

        const auto result = scan({t.path()}, everything(), files, threads);
        EXPECT_EQ(urlsOf(result), (std::vector<URL>{a, b}));
        EXPECT_EQ(result.notChecked,
                  (std::vector<NotChecked>{{locked, NotCheckedReason::ioError("Permission denied")}}));
    }
}

TEST(DuplicateScanner, UniqueKeepsTheFirstOfEachPathInOrder) {
    const URL a = "/a", b = "/b";
    // Repeats drop out, and each path keeps the place of its first appearance.
    EXPECT_EQ(DuplicateScanner::unique({b, a, b, a}), (std::vector<URL>{b, a}));
}

TEST(DuplicateScanner, BundlesAreComparedWhole) {
    test::TempFolder t;
    test::FakeFileFacts files;
    // Each app holds the payload plus a 3-byte hidden file, hence a logical size of 4000 + 3 =
    // 4003.
    auto app = [&](const std::string& at, const std::string& payload) {
        t.write(at + "/Contents/MacOS/tool", payload);
        t.write(at + "/Contents/.signature", "sig");
        return t / at;
    };
    const auto first = app("Applications/Tool.app", pattern(4000));
    const auto second = app("Downloads/Tool copy.app", pattern(4000));
    // Same size and entry count, other content.
    app("Other/Tool.app", pattern(4000, 1));
    files.shared.insert((second / "Contents/MacOS/tool").native());
    // A library is neither compared nor entered, even when it holds copies.
    t.write("Pictures/Photos.photoslibrary/database", pattern(2000));
    t.write("Pictures/Photos.photoslibrary/copy of loose", pattern(2500));
    t.write("loose", pattern(2500));
    app("Music/Music.musicLibrary", pattern(4000));

    const auto result = scan({t.path()}, everything(), files);
    ASSERT_EQ(urlsOf(result), (std::vector<URL>{first, second}));
    const std::string digest = DuplicateScanner::bundleDigest(first);
    for (const auto& item : result.items) {
        SCOPED_TRACE(item.url);
        EXPECT_EQ(item.kind, ItemKind::bundle);
        EXPECT_EQ(item.category, "app");
        EXPECT_EQ(item.copyGroup, "bundle:" + digest);
        EXPECT_EQ(item.contentHash, digest);
        EXPECT_EQ(item.reason, "Same content as 1 other copy (names and dates don't matter).");
        EXPECT_EQ(item.logicalSize, 4003);
    }
    EXPECT_EQ(itemAt(result, first)->sharing, std::nullopt);
    // One file inside the second bundle marked shared makes the whole bundle report shared
    // storage.
    EXPECT_EQ(itemAt(result, second)->sharing, StorageSharing::sharedStorage);
    EXPECT_EQ(counted(result, ScanCount::cloudPlaceholdersSkipped), 0);
    EXPECT_EQ(counted(result, ScanCount::smallFilesSkipped), 0);
}

TEST(DuplicateScanner, ContentOnlyInACloudIsCountedNotCompared) {
    test::TempFolder t;
    test::FakeFileFacts files;
    t.write("a.pdf", pattern(3000));
    // b.pdf's content is only in the cloud, so a.pdf has no partner; the dataless file inside
    // Two.app likewise leaves One.app unpaired.
    files.dataless.insert(t.write("b.pdf", pattern(3000)).native());
    t.write("One.app/doc", pattern(100));
    t.write("Two.app/doc", pattern(100));
    files.dataless.insert((t / "Two.app/doc").native());

    const auto result = scan({t.path()}, everything(), files);
    EXPECT_TRUE(result.items.empty());
    // Two are counted: the file and the bundle that holds the dataless file.
    EXPECT_EQ(counted(result, ScanCount::cloudPlaceholdersSkipped), 2);
}

TEST(DuplicateScanner, UnreadableBundleIsNotCheckedAndTheRestIsCompared) {
    test::TempFolder t;
    test::FakeFileFacts files;
    for (const char* name : {"A.app", "B.app", "C.app"}) t.write(std::string(name) + "/bin", pattern(100));
    // One failed file inside B.app marks the whole bundle not checked, reported with the system
    // message for EIO.
    files.unopenable[(t / "B.app/bin").native()] = EIO;

    const auto result = scan({t.path()}, everything(), files);
    EXPECT_EQ(urlsOf(result), (std::vector<URL>{t / "A.app", t / "C.app"}));
    EXPECT_EQ(result.notChecked,
              (std::vector<NotChecked>{{t / "B.app", NotCheckedReason::ioError("Input/output error")}}));
}

TEST(DuplicateScanner, RecheckRefusesWhatChangedSinceTheScan) {
    test::TempFolder t;
    const auto a = t.write("a.txt", pattern(3000));
    const auto b = t.write("b.txt", pattern(3000));
    const auto c = t.write("c.txt", pattern(3000));
    t.write("X.app/data", "same");
    t.write("Y.app/data", "same");
    const auto link = t / "linked.bin";
    t.write("source.bin", pattern(10));
    fs::create_hard_link(t / "source.bin", link);

    const DuplicateScanner scanner(everything());
    EXPECT_EQ(scanner.name(), "Duplicate files");
    EXPECT_EQ(scanner.moduleID(), "duplicates");
    const auto result = scan({t.path()}, scanner);
    // Seven items: three text copies, two bundles and the two linked paths.
    ASSERT_EQ(result.items.size(), 7u);
    for (const auto& item : result.items) EXPECT_EQ(scanner.recheck(item), std::nullopt) << item.url;

    std::string edited = pattern(3000);
    edited[1500] ^= 1;
    // Same length with one byte flipped, so only reading the content again can catch it.
    std::ofstream(a, std::ios::binary | std::ios::trunc) << edited;
    fs::remove(b);
    // "SAME" has the length of "same", so the bundle changes in content only.
    std::ofstream(t / "Y.app/data") << "SAME";
    // The link's partner goes away, yet the re-check of the link still passes.
    fs::remove(t / "source.bin");
    EXPECT_EQ(scanner.recheck(*itemAt(result, a)), "content changed since scan");
    EXPECT_EQ(scanner.recheck(*itemAt(result, b)), "couldn't be read to re-check its content");
    EXPECT_EQ(scanner.recheck(*itemAt(result, c)), std::nullopt);
    EXPECT_EQ(scanner.recheck(*itemAt(result, t / "Y.app")), "content changed since scan");
    EXPECT_EQ(scanner.recheck(*itemAt(result, t / "X.app")), std::nullopt);
    // A linked path has no content of its own to check.
    EXPECT_EQ(scanner.recheck(*itemAt(result, link)), std::nullopt);
}

namespace {

// Many sizes with copies, links, near misses, an unreadable file and bundles.
void makeMixedTree(const test::TempFolder& t, test::FakeFileFacts& files) {
    // Sizes 1 to 40 give lengths 1000 + size * 997, all distinct; size 21, for instance, is 21,937
    // bytes in folder s0 with 1 + 21 % 4 = 2 copies.
    for (unsigned size = 1; size <= 40; ++size) {
        const std::size_t length = 1000 + size * 997;
        const std::string folder = "s" + std::to_string(size % 7) + "/";
        // Between one and four copies of each size, so sizes with one copy have no pair at all.
        for (unsigned copy = 0; copy < 1 + size % 4; ++copy)
            t.write(folder + "copy" + std::to_string(size) + "_" + std::to_string(copy), pattern(length, size));
        t.write(folder + "unique" + std::to_string(size), pattern(length, size + 100));
        // Every fifth size gets a hard link to its first copy, every sixth a near miss, and every
        // ninth an extra copy whose open fails with EACCES.
        if (size % 5 == 0)
            fs::create_hard_link(t / (folder + "copy" + std::to_string(size) + "_0"),
                                 t / ("link" + std::to_string(size)));
        if (size % 6 == 0) {
            std::string near = pattern(length, size);
            near[length / 4] ^= 1;
            t.write("near" + std::to_string(size), near);
        }
        if (size % 9 == 0)
            files.unopenable[t.write("locked" + std::to_string(size), pattern(length, size)).native()] = EACCES;
    }
    // Six bundles of two contents, three copies of each.
    for (unsigned app = 0; app < 6; ++app)
        t.write("apps" + std::to_string(app) + "/Tool.app/bin", pattern(500, app % 2));
}

} // namespace

TEST(DuplicateScanner, AnyNumberOfThreadsGivesTheSameResult) {
    test::TempFolder t;
    test::FakeFileFacts files;
    makeMixedTree(t, files);
    const auto single = scan({t.path()}, everything(), files, 1);
    // Over 60 items and at least one not-checked entry, so the runs below have something in which
    // to differ.
    ASSERT_GT(single.items.size(), 60u);
    ASSERT_FALSE(single.notChecked.empty());
    for (unsigned threads : {2u, 4u, 8u}) {
        SCOPED_TRACE(threads);
        const auto several = scan({t.path()}, everything(), files, threads);
        // Items are compared in order, not merely as sets.
        EXPECT_EQ(several.items, single.items);
        EXPECT_EQ(several.notChecked, single.notChecked);
        EXPECT_EQ(several.counts, single.counts);
    }
}

TEST(DuplicateScanner, CancelledScanKeepsWhatCameBefore) {
    test::TempFolder t;
    test::FakeFileFacts files;
    makeMixedTree(t, files);
    const auto whole = scan({t.path()}, everything(), files, 1);
    ASSERT_FALSE(whole.isPartial);

    // The task is cancelled as soon as a file of a chosen size is opened.
    const std::string trigger = (t / "s0/copy21_0").native();
    for (unsigned threads : {1u, 4u}) {
        SCOPED_TRACE(threads);
        // A copy of the fake's facts whose open requests the stop as soon as the trigger file is
        // opened, then opens the file as usual.
        auto cancelling = files.layer();
        std::stop_source stop;
        cancelling.openForReading = [&](const platform::Place& place) {
            if (place.path == trigger) stop.request_stop();
            return files.layer().openForReading(place);
        };
        ScanResult result;
        // The scope is set inside the task thread, so the token reaches the scan running there.
        std::jthread task([&] {
            CancellationScope scope(stop.get_token());
            result = scan({t.path()}, everything(), cancelling, threads);
        });
        task.join();
        EXPECT_TRUE(result.isPartial);
        ASSERT_LT(result.items.size(), whole.items.size());
        // Whatever was kept is the start of what the whole scan finds.
        EXPECT_TRUE(std::equal(result.items.begin(), result.items.end(), whole.items.begin()));
        if (threads == 1) {
            // Sizes are compared in ascending order: every smaller size is done.
            const auto firstOfTrigger = std::find_if(whole.items.begin(), whole.items.end(), [&](const ScanItem& i) {
                // 1000 + 21 * 997 = 21,937 is the trigger's size; on one thread everything smaller
                // is kept, and nothing of that size or larger.
                return i.logicalSize >= static_cast<int64_t>(1000 + 21 * 997);
            });
            EXPECT_EQ(result.items.size(), static_cast<std::size_t>(firstOfTrigger - whole.items.begin()));
        }
    }
}

TEST(DuplicateScanner, CopiesPastPathMaxAreFoundAndRechecked) {
    test::TempFolder t;
    // The deep folder builds paths longer than the system's path length limit.
    test::DeepFolder deep(t.folder("root"));
    const std::string a = deep.write("a.bin", pattern(9000));
    const std::string b = deep.write("sub/b.bin", pattern(9000));
    deep.write("A.app/Contents/x", pattern(300));
    deep.link("A.app/Contents/l", "x");
    deep.write("B.app/Contents/x", pattern(300));
    deep.link("B.app/Contents/l", "x");
    // The same but for the text its link holds: no copy.
    deep.write("C.app/Contents/x", pattern(300));
    // C.app differs from A.app and B.app only in the text its link holds, so it is no copy of
    // them.
    deep.link("C.app/Contents/l", "y");

    for (unsigned threads : {1u, 4u}) {
        SCOPED_TRACE(threads);
        const auto result = scan({t / "root"}, everything(), platform::FileFacts::live(), threads);

        EXPECT_TRUE(result.notChecked.empty());
        // Sorted by full path, the two bundles come before a.bin and sub/b.bin, since upper-case
        // letters sort first.
        ASSERT_EQ(urlsOf(result), (std::vector<URL>{deep / "A.app", deep / "B.app", a, b}));
        const std::string hash = DuplicateScanner::fullHash(URL(a));
        EXPECT_EQ(itemAt(result, a)->copyGroup, "file:" + hash);
        EXPECT_EQ(itemAt(result, b)->copyGroup, "file:" + hash);
        EXPECT_EQ(itemAt(result, a)->logicalSize, 9000);
        const ScanItem& app = *itemAt(result, deep / "A.app");
        EXPECT_EQ(app.copyGroup, itemAt(result, deep / "B.app")->copyGroup);
        // The link adds nothing to the logical size, which stays the 300 bytes of x.
        EXPECT_EQ(app.logicalSize, 300);
        EXPECT_EQ(DuplicateScanner(everything()).recheck(*itemAt(result, b)), std::nullopt);
        EXPECT_EQ(DuplicateScanner(everything()).recheck(app), std::nullopt);
    }
    // Changed since the scan: the re-check reads it and refuses.
    const auto result = scan({t / "root"}, everything());
    ASSERT_NE(itemAt(result, b), nullptr);
    // b.bin is rewritten with the same length but another seed.
    deep.write("sub/b.bin", pattern(9000, 1));
    EXPECT_EQ(DuplicateScanner(everything()).recheck(*itemAt(result, b)), std::string(S::dupChanged));
}

TEST(DuplicateScanner, CopiesComeInTheOrderOfAWalkOnOneThread) {
    // Folders several levels deep, read by several threads at once: the items
    // still come by ascending size, the groups of a size by where the walk on
    // one thread meets their first copy, and the copies in that order too.
    test::TempFolder t;
    for (unsigned folder = 0; folder < 12; ++folder) {
        // Twelve folders spread over f0 to f2, each holding six copy files and six unique ones.
        const std::string at = "f" + std::to_string(folder % 3) + "/g" + std::to_string(folder) + "/";
        for (unsigned content = 0; content < 6; ++content) {
            // content % 3 picks 3000, 53000 or 103000 bytes, so two contents share each size;
            // contents 0 and 3, for example, are both 3000 bytes.
            const std::size_t length = 3000 + (content % 3) * 50000;
            t.write(at + "c" + std::to_string(content), pattern(length, content));
            // Same sizes, other contents: compared, never copies.
            t.write(at + "u" + std::to_string(content), pattern(length, 10 + folder * 6 + content));
        }
        // More copies of one content than are read side by side at once.
        t.write(at + "deeper/twice/many", pattern(70000, 7));
        // Each folder also adds a top-level copy, which makes 24 copies of the 70,000-byte
        // content.
        t.write("top" + std::to_string(folder), pattern(70000, 7));
    }
    const auto result = scan({t.path()}, everything());
    ASSERT_TRUE(result.notChecked.empty());

    std::map<std::string, std::size_t> walkOrder;
    {
        ScanContext context(Scope({t.path()}), Exclusions());
        // A walk on one thread gives each path its position, the reference order for the checks
        // below.
        FileWalker::walkPaths(
            context, nullptr, false,
            [&](const std::string& path, FileWalker::Entry, const ResourceValues&) {
                walkOrder.emplace(path, walkOrder.size());
            },
            platform::FileFacts::live(), 1);
    }
    struct Group {
        int64_t size = 0;
        std::vector<std::size_t> places; // in the walk, as reported
    };
    std::map<std::string, Group> groups;
    std::vector<std::string> groupOrder;
    int64_t lastSize = 0;
    for (const ScanItem& item : result.items) {
        ASSERT_TRUE(item.copyGroup);
        EXPECT_GE(item.logicalSize, lastSize);
        lastSize = item.logicalSize;
        // A group seen again must be the one just reported, so a group's copies are never split
        // up.
        if (!groups.contains(*item.copyGroup))
            groupOrder.push_back(*item.copyGroup);
        else
            EXPECT_EQ(groupOrder.back(), *item.copyGroup) << "a group's copies come together";
        groups[*item.copyGroup].size = item.logicalSize;
        groups[*item.copyGroup].places.push_back(walkOrder.at(item.url.native()));
    }
    // Six contents in twelve folders each, and one content 24 times.
    ASSERT_EQ(groups.size(), 7u);
    for (std::size_t g = 0; g < groupOrder.size(); ++g) {
        const Group& group = groups[groupOrder[g]];
        EXPECT_TRUE(std::is_sorted(group.places.begin(), group.places.end()));
        EXPECT_EQ(group.places.size(), group.size == 70000 ? 24u : 12u);
        // For g = 0 this looks up the first group itself, and the check below is skipped.
        const Group& before = groups[groupOrder[g == 0 ? 0 : g - 1]];
        // Two groups of the same size must come in the order in which the walk meets their first
        // copies.
        if (g > 0 && before.size == group.size) {
            EXPECT_LT(before.places.front(), group.places.front());
        }
    }
}

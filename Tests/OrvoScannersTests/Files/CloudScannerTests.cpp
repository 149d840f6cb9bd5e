/*
 * Tests the cloud-drive scanner against a temporary drive folder, where a fake file-facts layer
 * marks dataless placeholders and the fixture's `downloaded` set decides what the scanner's
 * predicate calls downloaded. Every call to `scanner()` builds a fresh scanner from the fixture's
 * current state, and `run` passes it through ScanEngine with the drive as the only scope. `listed`
 * reduces a result to drive-relative paths, so each test can compare plain sets. The cases cover
 * the size floor, placeholder counting, document packages, categories, size facet boundaries and
 * the shipped live scanner.
 */
#include "OrvoScanners/Files/CloudScanner.hpp"

#include "OrvoCore/Scan/ScanEngine.hpp"
#include "Support/FakeFileFacts.hpp"
#include "Support/PinnedLocale.hpp"
#include "Support/TempFolder.hpp"
#include "Support/ToolTags.hpp"

#include <gtest/gtest.h>

#include <set>

using namespace orvo;
namespace fs = std::filesystem;

namespace {

// Decimal megabyte, so the default floor of 50 is 50,000,000 bytes, and the 1,000,000,000-byte
// case below lands in "Over 1000 MB".
constexpr int64_t megabyte = 1'000'000;

struct Fixture {
    test::TempFolder tmp;
    URL drive = tmp.folder("home/Library/Mobile Documents/com~apple~CloudDocs");
    // Holds full path strings, because the predicate looks up `url.string()`; an entry in any
    // other form would never match.
    std::set<std::string> downloaded; // what the cloud calls downloaded
    test::FakeFileFacts fake;

    // A sparse file of `size` bytes in the drive.
    URL put(const fs::path& rel, int64_t size, bool isDownloaded = true) {
        // Uses the same relative path as `drive`, so every returned URL lies inside the drive
        // root.
        const URL url = tmp.write(fs::path("home/Library/Mobile Documents/com~apple~CloudDocs") / rel);
        // Grows the empty file to `size` bytes without writing data, which keeps the 2,000 MB and
        // 900 MB cases cheap.
        fs::resize_file(url, static_cast<std::uintmax_t>(size));
        // A file put with false keeps its local bytes, yet the predicate still reports it as not
        // downloaded.
        if (isDownloaded) downloaded.insert(url.string());
        return url;
    }
    CloudScanner scanner(int64_t minimumMB = 50) const {
        // The lambda captures `this` and reads `downloaded` when it is called, so the scanner must
        // not outlive the fixture. Files put after the scanner is built are still seen.
        CloudOptions options{{drive}, minimumMB * megabyte, [this](const URL& url, const platform::ResourceValues&) {
                                 return downloaded.contains(url.string());
                             }};
        return CloudScanner(options, true, fake.layer());
    }
    ScanResult run(const CloudScanner& scanner) const {
        // Each run gets a fresh ActivityGate and no exclusions.
        return ScanEngine(std::make_shared<ActivityGate>()).run(scanner, Scope({drive}), Exclusions{});
    }
};

std::set<std::string> listed(const ScanResult& result, const URL& drive) {
    std::set<std::string> out;
    // lexically_relative works on the text alone, giving e.g. "Projects/2024/cut.mov" without
    // touching the disk.
    for (const auto& item : result.items) out.insert(item.url.lexically_relative(drive).string());
    return out;
}

} // namespace

TEST(CloudScanner, ListsDownloadedFilesFromTheMinimumSizeAndCountsPlaceholders) {
    Fixture f;
    f.put("under.mov", 50 * megabyte - 1);
    const URL exact = f.put("exact.mov", 50 * megabyte);
    // At 80 MB it is over the floor, yet it is left out because the predicate says false. It is
    // not dataless, so it adds nothing to the placeholder count.
    f.put("stale.mov", 80 * megabyte, false); // downloaded, but iCloud holds a newer version
    // The 2,000 MB placeholder is counted and the 1 MB one below is not, so the count of 1 shows
    // that only placeholders at or above the minimum are counted.
    f.fake.dataless.insert(f.put("placeholder.mov", 2'000 * megabyte, false).string());
    f.fake.dataless.insert(f.put("small-placeholder.mov", megabyte, false).string());
    // It is downloaded and 900 MB, yet not listed, because it sits inside a `.key` document
    // package.
    f.put("Keynote.key/Data/big.bin", 900 * megabyte); // inside a document package

    auto result = f.run(f.scanner());
    // under.mov is 49,999,999 bytes, one short of 50,000,000, so it is dropped, while exact.mov is
    // listed: the floor is inclusive.
    EXPECT_EQ(listed(result, f.drive), (std::set<std::string>{"exact.mov"}));
    EXPECT_EQ(result.counts.at(ScanCount::cloudPlaceholdersSkipped), 1);

    const ScanItem& item = result.items.at(0);
    EXPECT_EQ(item.url, exact);
    EXPECT_EQ(item.kind, ItemKind::file);
    EXPECT_EQ(item.logicalSize, 50 * megabyte);
    EXPECT_EQ(item.reason, "Downloaded on this Mac; iCloud keeps the file, so removing the local copy frees the space.");
    EXPECT_EQ(test::toolTags(item), (std::map<std::string, std::string>{{"cloud", "downloaded"}}));
    EXPECT_EQ(item.removalClass, RemovalClass::ordinary);
    EXPECT_TRUE(f.scanner().evicts());
    EXPECT_TRUE(f.scanner().fixedScope());

    // A minimum of 10 MB lets the one below 50 MB in.
    EXPECT_EQ(listed(f.run(f.scanner(10)), f.drive), (std::set<std::string>{"under.mov", "exact.mov"}));
}

TEST(CloudScanner, TheCategoryIsTheFirstFolderBelowTheDrive) {
    Fixture f;
    f.put("top.mov", 60 * megabyte);
    f.put("Projects/2024/cut.mov", 60 * megabyte);
    f.put("Notes/Notes", 60 * megabyte);
    std::map<std::string, std::string> categories;
    for (const auto& item : f.run(f.scanner()).items)
        categories[item.url.lexically_relative(f.drive).string()] = *item.category;
    EXPECT_EQ(categories, (std::map<std::string, std::string>{{"top.mov", "iCloud Drive (top level)"},
                                                              {"Projects/2024/cut.mov", "Projects"},
                                                              {"Notes/Notes", "Notes"}}));
    // A path outside every root still gets the top-level label rather than failing.
    EXPECT_EQ(CloudScanner::category("/elsewhere/file", {f.drive}), "iCloud Drive (top level)");
}

TEST(CloudScanner, SizeFacetBuckets) {
    const auto facets = Fixture().scanner().facets(Date::now());
    ASSERT_EQ(facets.size(), 1u);
    EXPECT_EQ(facets[0].title, "By size");
    std::vector<std::pair<std::string, std::string>> titles;
    for (const auto& bucket : facets[0].buckets) titles.emplace_back(bucket.id, bucket.title);
    EXPECT_EQ(titles, (std::vector<std::pair<std::string, std::string>>{
                          {"size.huge", "Over 1000 MB"}, {"size.big", "100–1000 MB"}, {"size.mid", "Under 100 MB"}}));
    // Each size must fall into exactly one bucket. 1,000,000,000 is the first huge value and
    // 100,000,000 the first big one, so lower bounds are inclusive and 0 falls in mid.
    const std::vector<std::pair<int64_t, std::string>> cases{{1'000'000'000, "size.huge"},
                                                             {999'999'999, "size.big"},
                                                             {100'000'000, "size.big"},
                                                             {99'999'999, "size.mid"},
                                                             {0, "size.mid"}};
    for (const auto& [size, id] : cases) {
        ScanItem item;
        item.logicalSize = size;
        std::vector<std::string> in;
        for (const auto& bucket : facets[0].buckets)
            if (bucket.contains(item)) in.push_back(bucket.id);
        EXPECT_EQ(in, std::vector<std::string>{id}) << size;
    }
}

// What ships here: nothing is an iCloud item, and the tool says so rather than
// claiming there is nothing to free.
TEST(CloudScanner, OnThisSystemNothingIsFoundAndThePlaceIsNotAvailable) {
    Fixture f;
    const URL big = f.put("big.mov", 60 * megabyte);
    // The live predicate reads real resource values for a plain temp file and answers false.
    EXPECT_FALSE(CloudOptions::live(big, *platform::FileFacts::live().values(platform::Place::at(big.string()))));

    const CloudScanner shipped = CloudScanner::live(50);
    EXPECT_FALSE(shipped.available);
    EXPECT_EQ(shipped.options.minimumBytes, 50 * megabyte);
    ASSERT_EQ(shipped.options.roots.size(), 1u);
    EXPECT_TRUE(shipped.options.roots[0].native().ends_with("/Library/Mobile Documents/com~apple~CloudDocs"));

    // Running the shipped scanner over the fixture's drive lists none of its files and reports the
    // drive itself as not checked.
    auto result = f.run(shipped);
    EXPECT_TRUE(result.items.empty());
    EXPECT_EQ(result.notChecked,
              (std::vector<NotChecked>{{f.drive, NotCheckedReason::kept("not available on this system")}}));
    EXPECT_FALSE(result.mayClaimNothingFound());
}

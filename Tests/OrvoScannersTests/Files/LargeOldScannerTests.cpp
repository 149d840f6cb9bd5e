/*
 * Tests for LargeOldScanner, which lists big files and app bundles under a home folder and judges
 * their age by a last-used record or by modification date. A Fixture puts the home folder in a
 * temporary directory and builds each scanner with a fake record of last-used dates that counts
 * its reads, a fixed clock, a Trash path outside the home, and file facts that a test may wrap or
 * replace before building. Most tests run the scanner through ScanEngine and check which paths are
 * listed and what counts are kept. Others check freed space through ReviewModel and
 * ConfirmationPlan, call scan directly on a ScanContext, or check facets, calendar month
 * arithmetic and the scanner's identity.
 */
#include "OrvoScanners/Files/LargeOldScanner.hpp"

#include "OrvoCore/Removal/ConfirmationPlan.hpp"
#include "OrvoCore/Review/ReviewModel.hpp"
#include "OrvoCore/Scan/FileWalker.hpp"
#include "OrvoCore/Scan/FreedSpace.hpp"
#include "OrvoCore/Scan/ScanContext.hpp"
#include "OrvoCore/Scan/ScanEngine.hpp"
#include "Platform/Calendar.hpp"
#include "Support/FakeFileFacts.hpp"
#include "Support/PinnedLocale.hpp"
#include "Support/TempFolder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>

using namespace orvo;
namespace fs = std::filesystem;

namespace {

// Each scanner built here takes this as "now", so age cutoffs do not drift. It falls on a month's
// last day, so going back a month must clamp the day.
const Date fixedNow = *Date::fromISO8601("2026-03-31T12:00:00Z");

struct Fixture {
    test::TempFolder tmp;
    URL home = tmp.folder("home");
    // Keys must equal URL::string() of the scanned path exactly, because the lookup below matches
    // on that string.
    std::map<std::string, Date> used; // what the desktop's record says, by path
    // This counts calls to the record factory, not single lookups. The tests use it to show the
    // record is read once per scan, or not at all.
    int recordsRead = 0;
    // scanner() passes the value this field holds at that moment. A test must replace or wrap it
    // before building the scanner.
    platform::FileFacts facts = platform::FileFacts::live();

    // Building the scanner has no effect on recordsRead. The count rises only when the scanner
    // calls the factory.
    LargeOldScanner scanner(LargeOldOptions options) {
        return LargeOldScanner(
            options, home,
            [this] {
                ++recordsRead;
                // `used` is copied when the factory runs, so entries added after that call are not
                // seen, while entries set before the scan are. A path missing from the map yields
                // nullopt.
                return [used = used](const URL& url) -> std::optional<Date> {
                    auto it = used.find(url.string());
                    return it == used.end() ? std::nullopt : std::optional(it->second);
                };
            },
            [] { return fixedNow; }, tmp / "data/Trash", facts);
    }

    // With no places given, the scope is the home folder alone. Each run gets a new ActivityGate.
    ScanResult run(const LargeOldScanner& scanner, std::vector<URL> places = {}, Exclusions exclusions = {}) {
        if (places.empty()) places = {home};
        return ScanEngine(std::make_shared<ActivityGate>()).run(scanner, Scope(places), std::move(exclusions));
    }

    // Paths are made relative to home, so test sets read "deep/er/big.mov". An item outside home
    // would come out with a leading "..".
    std::set<std::string> listed(const ScanResult& result) {
        std::set<std::string> paths;
        for (const auto& item : result.items) paths.insert(item.url.lexically_relative(home).string());
        return paths;
    }
};

// The search is linear on exact URL equality. It throws when nothing matches, so a missing item
// fails the test instead of giving a dangling reference.
const ScanItem& itemAt(const ScanResult& result, const URL& url) {
    for (const auto& item : result.items)
        if (item.url == url) return item;
    throw std::runtime_error("not listed: " + url.string());
}

} // namespace

// The threshold is inclusive: exact.bin at 1000 bytes is listed and under.bin at 999 is not. A
// bundle is weighed as a whole, and the photo library and .fseventsd are never listed despite
// their size.
TEST(LargeOldScanner, ListsWhatReachesTheThresholdAndProtectsApps) {
    Fixture f;
    f.tmp.write("home/exact.bin", std::string(1000, 'x'));
    f.tmp.write("home/under.bin", std::string(999, 'x'));
    f.tmp.write("home/deep/er/big.mov", std::string(5000, 'x'));
    f.tmp.write("home/Tool.app/Contents/MacOS/tool", std::string(600, 't'));
    f.tmp.write("home/Tool.app/Contents/Resources/data", std::string(600, 'd'));
    f.tmp.write("home/Small.app/Contents/MacOS/tool", std::string(10, 't'));
    f.tmp.write("home/Photos Library.photoslibrary/database/photos.db", std::string(50000, 'p'));
    f.tmp.write("home/.fseventsd/0001", std::string(5000, 'f'));

    // Going by modification date with no minimum age, size alone decides what is listed here.
    auto result = f.run(f.scanner({.threshold = 1000, .ageSource = LargeOldOptions::AgeSource::modified}));
    EXPECT_EQ(f.listed(result), (std::set<std::string>{"exact.bin", "deep/er/big.mov", "Tool.app"}));

    const ScanItem& app = itemAt(result, f.home / "Tool.app");
    EXPECT_EQ(app.kind, ItemKind::bundle);
    // The bundle's two files add up to 600 + 600 = 1200, which clears the 1000 threshold.
    // Small.app, at 10 bytes, does not.
    EXPECT_EQ(app.logicalSize, 1200);
    EXPECT_EQ(app.safety, SafetyClass::protected_("apps are removed with Apps & leftovers, which also finds their leftover files"));

    const ScanItem& file = itemAt(result, f.home / "exact.bin");
    EXPECT_EQ(file.safety, SafetyClass::removable());
    EXPECT_EQ(file.lastOpened, std::nullopt);
    EXPECT_EQ(file.reason, "Large. macOS has no “last opened” date for it, so its modification date is shown.");
    EXPECT_EQ(f.recordsRead, 0); // the age source "modified" never asks for last-used dates
}

// A file listed under two links frees its space once, and only when both go; a
// file with a link outside the scope frees nothing. The footer and the sheet say so.
TEST(LargeOldScanner, AFileWithSeveralLinksFreesItsSpaceOnce) {
    Fixture f;
    // `first` and `second` are two links to one file, both inside the scope. `held` has its other
    // link outside the home. `plain` has a single link.
    const URL first = f.tmp.write("home/video.mov", std::string(50000, 'v'));
    const URL second = f.home / "Backup/video.mov";
    fs::create_directories(second.parent_path());
    fs::create_hard_link(first, second);
    const URL held = f.tmp.write("home/held.iso", std::string(40000, 'h'));
    fs::create_hard_link(held, f.tmp / "elsewhere.iso");
    const URL plain = f.tmp.write("home/plain.zip", std::string(30000, 'p'));

    auto result = f.run(f.scanner({.threshold = 1000, .ageSource = LargeOldOptions::AgeSource::modified}));
    // Four items are listed: both video links, held.iso and plain.zip. elsewhere.iso lies outside
    // the scope.
    ASSERT_EQ(result.items.size(), 4u);
    for (const URL& url : {first, second, held})
        EXPECT_EQ(itemAt(result, url).sharing, StorageSharing::hardLinked) << url;
    EXPECT_EQ(itemAt(result, plain).sharing, std::nullopt);

    // Freed space is compared in allocated size because the review and the sheet both measure
    // onDisk.
    const int64_t video = itemAt(result, first).allocatedSize, zip = itemAt(result, plain).allocatedSize;
    ASSERT_GT(video, 0);
    struct Case {
        std::vector<URL> chosen;
        int64_t freed;
    };
    const std::vector<Case> cases = {
        {{first}, 0}, {{first, second}, video}, {{held}, 0}, {{first, second, held, plain}, video + zip}};
    for (const auto& c : cases) {
        // Each case gets a new review and sheet, so selections from the previous case do not add
        // up.
        ReviewModel review(result, SizeMeasure::onDisk);
        ConfirmationPlan sheet;
        for (const URL& url : c.chosen) {
            // select returns nullopt when the item is accepted. Any value would mean the selection
            // was refused.
            ASSERT_EQ(review.select(url), std::nullopt);
            sheet.toTrash.push_back({itemAt(result, url), Destination::trash, false});
        }
        EXPECT_EQ(review.selectedSize(), c.freed) << c.chosen.size();
        EXPECT_EQ(sheet.totalSize(SizeMeasure::onDisk), c.freed) << c.chosen.size();
    }
}

TEST(LargeOldScanner, AThresholdOfZeroListsAFileWhoseSizeIsUnknown) {
    Fixture f;
    // The file is written empty, and the wrapped facts below then drop its size entirely.
    const URL file = f.tmp.write("home/sizeless", "");
    // The wrapper captures the previous lookup by value and removes fileSize only for this one
    // path. All other facts stay live.
    f.facts.values = [live = f.facts.values, file](const platform::Place& p) {
        auto v = live(p);
        if (v && p.path == file.string()) v->fileSize.reset();
        return v;
    };
    // With an unknown size the file is listed at threshold 0 and dropped at threshold 1.
    EXPECT_EQ(f.listed(f.run(f.scanner({.threshold = 0}))), (std::set<std::string>{"sizeless"}));
    EXPECT_TRUE(f.listed(f.run(f.scanner({.threshold = 1}))).empty());
}

TEST(LargeOldScanner, NeverEntersTheLibraryTrashesOrTheHomesOwnDataFolders) {
    Fixture f;
    const std::string big(2000, 'x');
    // All of these sit under home, and none should be entered: caches, trashes at several depths
    // and per-user trash names, and the home's own data folders.
    for (const char* place : {"Library/Caches/big", ".Trash/big", ".cache/big", ".local/share/big", ".config/big",
                              "disk/.Trashes/501/big", "disk/.Trash-1000/files/big", "disk/.Trash/1000/files/big"})
        f.tmp.write(fs::path("home") / place, big);
    f.tmp.write("data/Trash/files/big", big); // the freedesktop Trash outside the home
    f.tmp.write("home/Documents/big", big);
    f.tmp.write("home/.Trash-notes/big", big); // not a Trash name

    auto scanner = f.scanner({.threshold = 1000});
    // The scope includes tmp/data, so the freedesktop Trash can be reached. It is skipped only
    // because it matches the Trash path the Fixture gives the scanner.
    EXPECT_EQ(f.listed(f.run(scanner, {f.home, f.tmp / "data"})),
              (std::set<std::string>{"Documents/big", ".Trash-notes/big"}));
    // Chosen as the scope themselves, they still list nothing.
    EXPECT_TRUE(f.run(scanner, {f.home / "Library/Caches", f.home / ".cache", f.tmp / "data/Trash/files"}).items.empty());
}

TEST(LargeOldScanner, ACloudOnlyItemIsCountedNotListed) {
    Fixture f;
    // Paths in `dataless` are reported as cloud-only placeholders. Setting f.facts before building
    // the scanner is what puts this fake in effect.
    test::FakeFileFacts fake;
    const URL file = f.tmp.write("home/cloud.bin", std::string(2000, 'c'));
    f.tmp.write("home/Cloud.app/Contents/big", std::string(2000, 'c'));
    f.tmp.write("home/local.bin", std::string(2000, 'l'));
    fake.dataless.insert(file.string());
    fake.dataless.insert((f.home / "Cloud.app/Contents/big").string());
    f.facts = fake.layer();

    auto result = f.run(f.scanner({.threshold = 1000}));
    EXPECT_EQ(f.listed(result), (std::set<std::string>{"local.bin"}));
    // The count is 2: cloud.bin and the file inside Cloud.app. The bundle with no local content is
    // not listed either.
    EXPECT_EQ(result.counts.at(ScanCount::cloudPlaceholdersSkipped), 2);
}

TEST(LargeOldScanner, LastUsedDatesAndTheMinimumAge) {
    Fixture f;
    // The cutoff comes from the same addingMonths the scanner is expected to use, so the boundary
    // case is exact.
    const Date cutoff = *platform::addingMonths(fixedNow, -6);
    const std::string big(2000, 'x');
    const URL atCutoff = f.tmp.write("home/at-cutoff", big);
    const URL justAfter = f.tmp.write("home/just-after", big);
    const URL older = f.tmp.write("home/older", big);
    const URL undated = f.tmp.write("home/undated", big);
    // Absent from the record, this file falls back to its modification date, which is the time of
    // writing. That is well after the cutoff.
    const URL modifiedOnly = f.tmp.write("home/modified-only", big); // modified now: too recent
    f.used = {{atCutoff.string(), cutoff},
              {justAfter.string(), cutoff.addingSeconds(1)},
              {older.string(), cutoff.addingSeconds(-86400 * 400)}};
    // `undated` has neither a record entry nor a modification date. Under a minimum age it has
    // nothing to be judged by and is left out.
    f.facts.values = [live = f.facts.values, undated](const platform::Place& p) {
        auto v = live(p);
        if (v && p.path == undated.string()) v->contentModificationDate.reset();
        return v;
    };

    auto result = f.run(f.scanner({.threshold = 1000, .minimumAgeMonths = 6}));
    // A date exactly at the cutoff counts as old enough, and one second later does not.
    EXPECT_EQ(f.listed(result), (std::set<std::string>{"at-cutoff", "older"}));
    EXPECT_EQ(f.recordsRead, 1);
    const ScanItem& item = itemAt(result, atCutoff);
    EXPECT_EQ(item.lastOpened, cutoff);
    EXPECT_EQ(item.reason, "Large, and not opened since the date shown.");

    // Without a minimum age everything is listed; an item the record does not
    // know falls back to its modification date and says so.
    result = f.run(f.scanner({.threshold = 1000}));
    EXPECT_EQ(result.items.size(), 5u);
    EXPECT_EQ(itemAt(result, modifiedOnly).lastOpened, std::nullopt);
    EXPECT_EQ(itemAt(result, modifiedOnly).reason,
              "Large. macOS has no “last opened” date for it, so its modification date is shown.");
    EXPECT_EQ(f.recordsRead, 2); // once per scan
}

// What is found is reported as it is found: the count the scan shows rises
// while the walk goes on, not only once it ends. A file met under a second
// path (a folder mounted twice) is still told as one file at both paths,
// the one reported before the second was met too.
TEST(LargeOldScanner, ReportsEachItemAsItIsFoundAndTellsAFileAtTwoPathsAsOne) {
    Fixture f;
    const std::string big(2000, 'x');
    const URL first = f.tmp.write("home/a/film.mov", big);
    const URL second = f.tmp.write("home/b/film.mov", big);
    const URL other = f.tmp.write("home/c/other.mov", big);
    test::FakeFileFacts fake;
    // The fake facts report `second` as the same file as `first`, as a doubly mounted folder would
    // appear.
    fake.sameFileAs[second.string()] = first.string();
    const platform::FileFacts facts = fake.layer();

    // Here the scan runs straight on a context built by the test, without ScanEngine, so the test
    // can snapshot the context during the scan.
    ScanContext context(Scope({f.home}), Exclusions());
    // Asked for each item as it is listed, before it is handed on.
    std::vector<std::size_t> foundBefore;
    const LargeOldScanner scanner(
        {.threshold = 1000}, f.home,
        [&] {
            // The lookup runs once for each of the three files. It records how many items the
            // context already holds at that moment, so 0, 1, 2 shows each item was handed on
            // before the next was looked up.
            return [&](const URL&) -> std::optional<Date> {
                foundBefore.push_back(context.snapshot().items.size());
                return std::nullopt;
            };
        },
        [] { return fixedNow; }, f.tmp / "data/Trash", facts);
    scanner.scan(context);
    EXPECT_EQ(foundBefore, (std::vector<std::size_t>{0, 1, 2}));

    const auto found = context.snapshot().items;
    ASSERT_EQ(found.size(), 3u);
    auto at = [&](const URL& url) {
        for (const auto& item : found)
            if (item.url == url) return item;
        throw std::runtime_error("not listed: " + url.string());
    };
    const ScanItem a = at(first), b = at(second);
    ASSERT_TRUE(fileIdentity(a));
    ASSERT_TRUE(fileIdentity(b));
    EXPECT_EQ(*fileIdentity(a), *fileIdentity(b));
    // A file met at only one path carries no identity.
    EXPECT_EQ(fileIdentity(at(other)), nullptr);
}

// The ignore list's count holds only what the scan would otherwise list: not
// a file under the size floor, a file too recently used for the minimum age,
// or an app too small.
TEST(LargeOldScanner, TheIgnoreListHidesOnlyWhatWouldBeListed) {
    Fixture f;
    const Date old = fixedNow.addingSeconds(-86400 * 400);
    const std::string big(2000, 'x');
    std::set<std::string> ignored;
    // Each ignored path is written, given a record date 400 days back, and added to the ignore
    // set.
    auto ignore = [&](const char* rel, const std::string& contents) {
        const URL url = f.tmp.write(fs::path("home") / rel, contents);
        f.used[url.string()] = old;
        ignored.insert(url.string());
        return url;
    };
    ignore("old-and-big.iso", big);
    // At 999 bytes this is under the 1000 floor, so it would not be listed even without the ignore
    // entry.
    ignore("small.txt", std::string(999, 's'));
    ignore("Old.app/Contents/MacOS/tool", big);
    ignore("Tiny.app/Contents/MacOS/tool", "t");
    const URL recent = ignore("recent.mov", big);
    // This overwrites the old date with one a day ago, making the file too recent for a six-month
    // minimum age.
    f.used[recent.string()] = fixedNow.addingSeconds(-86400);
    for (const char* app : {"Old.app", "Tiny.app"}) {
        // The bundles get their own old record entries and ignore entries, because the bundle, not
        // the file inside it, is the listed item.
        f.used[(f.home / app).string()] = old;
        ignored.insert((f.home / app).string());
    }
    const URL shown = f.tmp.write("home/shown.bin", big);
    f.used[shown.string()] = old;

    // The matcher reports an item match only for paths in the ignore set. No other rules are
    // given.
    Exclusions exclusions({}, [&](const URL& url) {
        return ignored.contains(url.string()) ? IgnoreMatch::item : IgnoreMatch::none;
    }, f.home);
    auto result = f.run(f.scanner({.threshold = 1000, .minimumAgeMonths = 6}), {}, exclusions);
    EXPECT_EQ(f.listed(result), (std::set<std::string>{"shown.bin"}));
    // Only old-and-big.iso and Old.app would otherwise be listed, so only they are counted as
    // hidden.
    EXPECT_EQ(result.counts[ScanCount::hiddenByIgnoreList], 2); // old-and-big.iso and Old.app
}

TEST(LargeOldScanner, MonthsBackInTheCalendarDoNotWrap) {
    struct Case {
        const char* from;
        int months;
        const char* to;
    };
    // From the 31st, one month back lands on February's last day: the 28th in 2026 and the 29th in
    // leap year 2024. It does not roll into March.
    for (const auto& c : std::vector<Case>{{"2026-03-31T12:00:00Z", -1, "2026-02-28T12:00:00Z"},
                                           {"2024-03-31T12:00:00Z", -1, "2024-02-29T12:00:00Z"},
                                           {"2026-01-15T00:00:00Z", -12, "2025-01-15T00:00:00Z"},
                                           {"2026-08-31T12:00:00Z", -6, "2026-02-28T12:00:00Z"}}) {
        SCOPED_TRACE(c.from);
        EXPECT_EQ(platform::addingMonths(*Date::fromISO8601(c.from), c.months, "GMT"), Date::fromISO8601(c.to));
    }
    // Months are counted in local time: 1 April 00:30 in Paris is 31 March 22:30 UTC.
    EXPECT_EQ(platform::addingMonths(*Date::fromISO8601("2026-03-31T22:30:00Z"), -1, "Europe/Paris"),
              Date::fromISO8601("2026-02-28T23:30:00Z"));
    // Fractions of a second survive.
    EXPECT_EQ(platform::addingMonths(fixedNow.addingSeconds(0.25), -1, "GMT"),
              Date::fromISO8601("2026-02-28T12:00:00Z")->addingSeconds(0.25));
}

TEST(LargeOldScanner, Facets) {
    Fixture f;
    // A 100 MB threshold keeps the 100–500 MB size bucket, which sits third in the size facet.
    auto scanner = f.scanner({.threshold = 100'000'000});
    const auto facets = scanner.facets(fixedNow);
    ASSERT_EQ(facets.size(), 3u);
    EXPECT_EQ(facets[0].title, "By kind");
    EXPECT_EQ(facets[1].title, "By size");
    EXPECT_EQ(facets[2].title, "By last opened");
    EXPECT_EQ(f.scanner({.ageSource = LargeOldOptions::AgeSource::modified}).facets(fixedNow)[2].title,
              "By last modified");
    EXPECT_EQ(facets[1].buckets[2].title, "100 MB – 500 MB");

    auto bucketsOf = [&](const ScanItem& item) {
        std::vector<std::string> ids;
        for (const auto& facet : facets)
            for (const auto& bucket : facet.buckets)
                if (bucket.contains(item)) ids.push_back(bucket.id);
        return ids;
    };
    // The helper builds a bare ScanItem with only URL, size and dates, so buckets can be checked
    // without a scan.
    auto item = [](const char* name, int64_t size, std::optional<Date> opened, std::optional<Date> modified) {
        ScanItem i;
        i.url = URL("/h") / name;
        i.logicalSize = size;
        i.lastOpened = opened;
        i.modified = modified;
        return i;
    };
    const Date yearAgo = *platform::addingMonths(fixedNow, -12);
    const Date monthAgo = *platform::addingMonths(fixedNow, -1);
    struct Case {
        ScanItem item;
        std::vector<std::string> buckets;
    };
    // Size edges are inclusive at the bottom: 1,000,000,000 goes to size.1g, 999,999,999 and
    // 500,000,000 to size.500m, and 499,999,999 to size.small. Age uses lastOpened when present,
    // as with a.pdf modified now but filed as age.year. b.JPG falls back to its modification date
    // exactly twelve months back, which files as 6to12. The extension match ignores case, and
    // ".app" or no extension gives kind.other.
    const std::vector<Case> cases = {
        {item("a.pdf", 1'000'000'000, yearAgo.addingSeconds(-1), fixedNow),
         {"kind.documents", "size.1g", "age.year"}},
        {item("b.JPG", 999'999'999, std::nullopt, yearAgo), {"kind.images", "size.500m", "age.6to12"}},
        {item("c.zip", 500'000'000, monthAgo.addingSeconds(-1), std::nullopt), {"kind.archives", "size.500m", "age.1to6"}},
        {item("d.app", 0, monthAgo, std::nullopt), {"kind.other", "size.small", "age.recent"}},
        {item("e", 499'999'999, std::nullopt, std::nullopt), {"kind.other", "size.small", "age.unknown"}},
        {item("f.mp3", 1, fixedNow, std::nullopt), {"kind.audio", "size.small", "age.recent"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item.url.string());
        EXPECT_EQ(bucketsOf(c.item), c.buckets);
    }
}

TEST(LargeOldScanner, SizeBucketsBelowTheSmallestListedSizeAreLeftOut) {
    Fixture f;
    struct Case {
        int64_t threshold;
        std::vector<std::string> titles;
    };
    // A bucket stays as long as some size at or above the threshold falls in it. That is why
    // 999,999,999 still keeps "500 MB – 1 GB", while at 1,000,000,000 only the top bucket remains.
    const std::vector<Case> cases = {
        {100'000'000, {"1 GB and over", "500 MB – 1 GB", "100 MB – 500 MB"}},
        {500'000'000, {"1 GB and over", "500 MB – 1 GB"}},
        {999'999'999, {"1 GB and over", "500 MB – 1 GB"}},
        {1'000'000'000, {"1 GB and over"}},
        {5'000'000'000, {"1 GB and over"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> titles;
        const auto facets = f.scanner({.threshold = c.threshold}).facets(fixedNow);
        for (const auto& bucket : facets[1].buckets) titles.push_back(bucket.title);
        EXPECT_EQ(titles, c.titles) << c.threshold;
    }
}

TEST(LargeOldScanner, AnswersAsTheLargeAndOldTool) {
    Fixture f;
    // Built with default options, this scanner reports by age and measures logical size.
    auto scanner = f.scanner({});
    EXPECT_EQ(scanner.name(), "Large & old files");
    EXPECT_EQ(scanner.moduleID(), "largeOld");
    EXPECT_EQ(scanner.sizeMeasure(), SizeMeasure::logical);
    EXPECT_EQ(scanner.dateColumn(), DateField::age);
    // Going by the modification date alone, the date column is that date.
    EXPECT_EQ(f.scanner({.ageSource = LargeOldOptions::AgeSource::modified}).dateColumn(), DateField::modified);
    EXPECT_FALSE(scanner.singleLocation());
    EXPECT_EQ(fromRawValue<LargeOldOptions::AgeSource>("modified"), LargeOldOptions::AgeSource::modified);
    // A raw value that names no AgeSource gives nullopt rather than a default.
    EXPECT_EQ(fromRawValue<LargeOldOptions::AgeSource>("spotlight"), std::nullopt);
}

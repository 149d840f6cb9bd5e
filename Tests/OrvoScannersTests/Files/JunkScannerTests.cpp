/*
 * Tests JunkScanner, which turns catalog rows into scan items; each row (JunkLocation) names a
 * home-relative path, a listing shape and a junk class. Most tests build a scanner over hand-made
 * rows with scannerFor. Its injected lookups know no apps or programs, and its clock sits two days
 * after the stamp every written file gets, so recent-use marks stay off unless a test moves the
 * clock. Tests call scan() on a ScanContext directly and read its snapshot. Replacement file-facts
 * layers control allocated sizes, readability, resolved paths and links without touching the disk.
 * The last tests run the shipped catalog and live lookups through ScanEngine and a Session.
 */
#include "OrvoScanners/Files/JunkScanner.hpp"

#include "OrvoCore/Scan/FileWalker.hpp"
#include "OrvoCore/Scan/ScanEngine.hpp"
#include "OrvoCore/Scan/Scope.hpp"
#include "OrvoCore/Session/Session.hpp"
#include "Support/Core/MacJunkCatalog.hpp"
#include "Support/FakeFileFacts.hpp"
#include "Support/PinnedLocale.hpp"
#include "Support/TempFolder.hpp"
#include "Platform/Errors.hpp"
#include "Support/Platform/ManualMainExecutor.hpp"
#include "Platform/Tasks.hpp"

#include <algorithm>
#include <cstdlib>
#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <stop_token>
#include <sys/stat.h>

using namespace orvo;
namespace fs = std::filesystem;
using Listing = JunkLocation::Listing;

namespace {

// A whole second long past: files stamped with it are never recently used.
constexpr double longAgo = 1'600'000'000;

// Category and reason are derived from the id, so expectations can write "Category logs" or
// "Reason logs." for a row with id "logs"; the junk class defaults to a regenerable cache.
JunkLocation row(std::string id, std::string path, Listing listing, JunkClass junkClass = JunkClass::regenerableCache) {
    JunkLocation location;
    location.id = id;
    location.category = "Category " + id;
    location.path = std::move(path);
    location.listing = listing;
    location.junkClass = junkClass;
    location.reason = "Reason " + id + ".";
    return location;
}

void stamp(const fs::path& path, double unixSeconds) {
    // utimensat takes access time then modification time; both get the same whole second, since
    // the cast drops any fraction. AT_SYMLINK_NOFOLLOW would stamp a link itself rather than its
    // target.
    const timespec times[2] = {{static_cast<time_t>(unixSeconds), 0}, {static_cast<time_t>(unixSeconds), 0}};
    // An ASSERT inside a void helper returns only from this helper, so the calling test continues
    // after a failed stamp; the streamed path names the file in the failure message.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// A file of `bytes` bytes, stamped long ago.
fs::path file(const test::TempFolder& home, const fs::path& rel, std::size_t bytes = 5000) {
    // TempFolder::write returns the full written path; stamping it at once makes the file read as
    // untouched for long before any clock the tests set.
    auto path = home.write(rel, std::string(bytes, 'x'));
    stamp(path, longAgo);
    return path;
}

// A scanner over `rows` that knows no apps and no programs, with the clock two
// days after every stamp the tests write.
JunkScanner scannerFor(std::vector<JunkLocation> rows) {
    // In order: a catalog of version 1 holding the rows, an app-name lookup that finds nothing, an
    // is-running check that always says no, an empty running-program list, and the fixed clock.
    // Tests replace single lookups afterwards through the scanner's public members.
    return JunkScanner(
        JunkCatalog{1, std::move(rows)}, [](const std::string&) { return std::optional<std::string>(); },
        [](const std::string&) { return false; }, [] { return std::vector<std::string>(); },
        [] { return Date::fromUnix(longAgo + 2 * 86'400); });
}

// The scope holds only the home folder, and calling scan() directly bypasses ScanEngine, so the
// findings and not-checked notes are read from the context's snapshot.
ScanContext::Snapshot scan(const JunkScanner& scanner, const fs::path& home, Exclusions exclusions = {}) {
    ScanContext context(Scope({home}), std::move(exclusions));
    scanner.scan(context);
    return context.snapshot();
}

// The items' paths relative to `home`, in the order they were found.
std::vector<std::string> found(const ScanContext::Snapshot& result, const fs::path& home) {
    std::vector<std::string> paths;
    // Unlike the map in the file-list tests, this keeps the order the scanner appended items,
    // which is row by row, so expectations also check ordering.
    for (const auto& item : result.items) paths.push_back(item.url.lexically_relative(home).string());
    return paths;
}

// Linear search for an exact URL match; it returns null when no item has that URL, so callers
// assert on the pointer before reading through it.
const ScanItem* itemAt(const std::vector<ScanItem>& items, const fs::path& url) {
    for (const auto& item : items)
        if (item.url == url) return &item;
    return nullptr;
}

// The live layer with chosen files taking a chosen room on disk.
struct SizedFacts {
    // Allocated sizes to report, keyed by full path; the transparent comparator lets find take the
    // Place's path without building a key of this exact type.
    std::map<std::string, int64_t, std::less<>> allocated;
    platform::FileFacts facts = platform::FileFacts::live();
    SizedFacts() {
        // Wraps the live lookup: the captured copy answers first, then a chosen size replaces
        // totalFileAllocatedSize for listed paths that have values, and every other answer passes
        // through unchanged. The lambda captures this, so the object must stay where it was built;
        // a copy or move would keep reading the old map.
        facts.values = [this, live = facts.values](const platform::Place& p) {
            auto v = live(p);
            if (auto it = allocated.find(p.path); v && it != allocated.end()) v->totalFileAllocatedSize = it->second;
            return v;
        };
    }
};

} // namespace

TEST(JunkScanner, OldVersionsKeepTheActiveTheInUseTheNonNumericAndTheNewestTwo) {
    struct Case {
        const char* what;
        std::vector<std::string> folders;
        const char* active; // the folder the link resolves to
        std::vector<std::string> running; // program paths below the versions folder
        std::vector<std::string> listed;
    };
    const Case cases[] = {
        {"the newest two and the active one stay", {"1.0", "1.1", "1.2", "2.0", "beta"}, "2.0", {}, {"1.0"}},
        {"a running program keeps its version", {"1.0", "1.1", "1.2", "2.0", "beta"}, "2.0", {"1.0/bin/tool"}, {}},
        {"the part's example", {"1.0", "1.1", "1.2", "1.3", "2.0"}, "2.0", {"1.1/bin/tool"}, {"1.0"}},
        {"a program at the version's own path", {"1.0", "1.1", "1.2", "1.3", "1.4"}, "1.4", {"1.1"}, {"1.0"}},
        {"empty pieces make a name not count", {"1.0", "1..2", "2.0", "3.", "4.0", "5.0"}, "4.0", {}, {"1.0"}},
        {"numbers, not text, are compared", {"1.10", "1.9", "1.2", "1.2.1", "9"}, "9", {}, {"1.2", "1.2.1"}},
        {"two numeric versions besides the active one", {"1.0", "2.0", "3.0"}, "3.0", {}, {}},
    };
    for (const auto& c : cases) {
        test::TempFolder home;
        // file() stamps each program long ago, so no version is kept for recent use.
        for (const auto& folder : c.folders) file(home, "tool/versions/" + folder + "/bin/tool");
        fs::create_directories(home / "bin");
        // The link targets the program inside the version, not the version folder itself, so the
        // active version is the versions-folder entry that holds the link's target.
        fs::create_symlink(home / "tool/versions" / c.active / "bin/tool", home / "bin/tool");
        auto location = row("tool", "tool/versions", Listing::versions, JunkClass::oldVersion);
        location.name = "Tool";
        location.activeLink = "bin/tool";
        auto scanner = scannerFor({location});
        int asked = 0;
        scanner.runningPrograms = [&] {
            ++asked;
            // Neither program lies inside the versions folder: the bash path is elsewhere, and
            // versionsX only begins with the same letters. The first case still lists 1.0, so a
            // program keeps a version only when its path is inside that version's folder, not by
            // plain text prefix.
            std::vector<std::string> programs{"/usr/bin/bash", (home / "tool/versionsX/1.0/tool").string()};
            for (const auto& p : c.running) programs.push_back((home / "tool/versions" / p).string());
            return programs;
        };

        auto result = scan(scanner, home.path());
        std::vector<std::string> expected;
        for (const auto& name : c.listed) expected.push_back("tool/versions/" + name);
        EXPECT_EQ(found(result, home.path()), expected) << c.what;
        // The running-program list is asked for exactly once per scan, however many versions are
        // judged.
        EXPECT_EQ(asked, 1) << c.what;
        for (const auto& item : result.items) {
            // Titles join the row's name and the version folder's name, for example "Tool 1.0".
            EXPECT_EQ(item.title, "Tool " + item.url.filename().string());
            EXPECT_EQ(item.badge, "Old version");
            EXPECT_EQ(item.removalClass, RemovalClass::ordinary);
            EXPECT_FALSE(item.checkupSafe);
        }
    }
}

// The links are: none at all; one into a folder outside the versions folder; a dangling one to a
// 9.9 that does not exist; a plain folder that is no link; a path that does not exist; and one to
// the versions folder itself. Each must give no item.
TEST(JunkScanner, OldVersionsNeedAnActiveLinkIntoTheFolder) {
    test::TempFolder home;
    for (const char* v : {"1.0", "1.1", "1.2", "2.0"}) file(home, std::string("tool/versions/") + v + "/tool");
    file(home, "elsewhere/3.0/tool");
    fs::create_directories(home / "links");
    fs::create_symlink(home / "elsewhere/3.0", home / "links/outside");
    fs::create_symlink(home / "tool/versions/9.9", home / "links/dangling");
    fs::create_directory(home / "links/plain");
    fs::create_symlink(home / "tool/versions", home / "links/folder");

    for (std::optional<std::string> link : {std::optional<std::string>(), std::optional<std::string>("links/outside"),
                                            std::optional<std::string>("links/dangling"),
                                            std::optional<std::string>("links/plain"),
                                            std::optional<std::string>("links/missing"),
                                            std::optional<std::string>("links/folder")}) {
        auto location = row("tool", "tool/versions", Listing::versions, JunkClass::oldVersion);
        location.activeLink = link;
        auto scanner = scannerFor({location});
        bool asked = false;
        scanner.runningPrograms = [&] {
            asked = true;
            return std::vector<std::string>();
        };
        EXPECT_TRUE(scan(scanner, home.path()).items.empty()) << link.value_or("no link");
        // Without a usable active version the scan gives up before asking for running programs.
        EXPECT_FALSE(asked) << link.value_or("no link");
    }
    // activeVersion resolves the link and names the entry of the given folder that holds the
    // target: links/outside resolves to elsewhere/3.0, so within elsewhere it is "3.0".
    EXPECT_EQ(JunkScanner::activeVersion(home / "links/outside", home / "elsewhere"), "3.0");
}

// Families here are "Device" (17.0 and 16.4) and the empty family of bare versions (17.0 and
// 16.4.1); Symbols does not parse as a version and is never listed. The newest of each family
// stays, so 16.4.1 and Device 16.4 are listed, in name order.
TEST(JunkScanner, DeviceSupportListsAllButTheNewestOfEachFamily) {
    test::TempFolder home;
    const std::string base = "Library/Developer/Xcode/iOS DeviceSupport/";
    for (const char* name : {"Device3,1 17.0 (A1)", "Device3,1 16.4 (A2)", "17.0 (A1)", "16.4.1 (B2)", "Symbols"})
        file(home, base + name + "/Symbols/dyld");
    auto location = row("ios", "Library/Developer/Xcode/iOS DeviceSupport", Listing::deviceSupport,
                        JunkClass::oldVersion);
    location.bundleID = "com.example.ide";
    auto result = scan(scannerFor({location}), home.path());

    EXPECT_EQ(found(result, home.path()), (std::vector<std::string>{base + "16.4.1 (B2)", base + "Device3,1 16.4 (A2)"}));
    for (const auto& item : result.items) {
        // A row with no name leaves the title empty, and the row's bundleID is copied onto every
        // item.
        EXPECT_EQ(item.title, std::nullopt); // shown by its file name
        EXPECT_EQ(item.appBundleID, "com.example.ide");
        EXPECT_EQ(item.kind, ItemKind::folder);
    }

    // Equal versions of one family: the first in name order stays.
    test::TempFolder other;
    // All three names share the family "Pad"; Pad1,1 and Pad2,1 tie at 15.0, so Pad1,1 stays as
    // the first by name, and Pad2,1 and the older Pad9,9 are listed.
    for (const char* name : {"Pad1,1 15.0", "Pad2,1 15.0", "Pad9,9 14.9"}) file(other, base + name + "/x");
    EXPECT_EQ(found(scan(scannerFor({location}), other.path()), other.path()),
              (std::vector<std::string>{base + "Pad2,1 15.0", base + "Pad9,9 14.9"}));
}

// The family is the letters before the model's digits and comma, and the version is dotted whole
// numbers. Surrounding blanks and a trailing parenthesized build are allowed, and a single number
// counts as a version. A name is rejected when the version is missing, non-numeric, signed, too
// large for its number type, blank, or only a dot.
TEST(JunkScanner, DeviceSupportNamesGiveAFamilyAndAVersion) {
    using V = JunkScanner::DeviceSupportVersion;
    struct Case {
        const char* name;
        std::optional<V> version;
    };
    const Case cases[] = {
        {"Device3,1 17.0 (A1)", V{"Device", {17, 0}}},
        {"16.4.1 (B2)", V{"", {16, 4, 1}}},
        {"  iPhone15,2   17.0.1  ", V{"iPhone", {17, 0, 1}}},
        {"Watch6,1 10", V{"Watch", {10}}},
        {"17..0", V{"", {17, 0}}}, // empty pieces of a version are dropped
        {"Ωmega1,2 3.4", V{"Ωmega", {3, 4}}},
        {"Device3,1", std::nullopt},
        {"Device3,1 beta", std::nullopt},
        {"Symbols", std::nullopt},
        {"16.x", std::nullopt},
        {"+16.4", std::nullopt},
        {"-16", std::nullopt},
        {"99999999999999999999.1", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {".", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(JunkScanner::deviceSupportVersion(c.name), c.version) << c.name;
}

TEST(JunkScanner, APlaceReachedThroughALinkIsNotCheckedAndGivesNothing) {
    test::TempFolder home;
    // Real targets sit outside the catalog's places; the catalog's places are reached only through
    // links created below.
    file(home, "real/Tool/blob");
    file(home, "realLibrary/Caches/Tool/blob");
    fs::create_directories(home / "Library/Caches");
    fs::create_symlink(home / "real/Tool", home / "Library/Caches/Tool");
    fs::create_symlink(home / "realLibrary", home / "Other");
    fs::create_symlink(home / "nowhere", home / "Library/Caches/Dangling");

    auto scanner = scannerFor({row("linked", "Library/Caches/Tool", Listing::itself),
                               row("underLink", "Other/Caches/Tool", Listing::itself),
                               row("children", "Other/Caches", Listing::children),
                               row("dangling", "Library/Caches/Dangling", Listing::itself),
                               row("missing", "Library/Missing", Listing::children)});
    // Rows whose places lie at or beyond an existing link each give a note in row order: the
    // linked place itself, a place under the linked Other, and Other/Caches listed by children.
    // The dangling link and the missing folder give nothing and no note.
    auto result = scan(scanner, home.path());
    EXPECT_TRUE(result.items.empty());
    const auto link = NotCheckedReason::ioError("replaced by a link");
    EXPECT_EQ(result.notChecked, (std::vector<NotChecked>{{home / "Library/Caches/Tool", link},
                                                          {home / "Other/Caches/Tool", link},
                                                          {home / "Other/Caches", link}}));
}

TEST(JunkScanner, ChildrenAreTheCatalogsOwnPlainEntries) {
    test::TempFolder home;
    // Besides what the existing comment names, the dot-named folder and the link to Logs/app are
    // also left out, so only plain entries that take room are children.
    file(home, "Logs/app/today.log");
    file(home, "Logs/.hidden/x.log");
    file(home, "Logs/top.log");
    file(home, "Logs/empty.log", 0);
    fs::create_directory(home / "Logs/emptyFolder");
    fs::create_symlink(home / "Logs/app", home / "Logs/link");
    file(home, "Logs/Special/inner.log");

    // The third row repeats the first row's folder with another class; children already claimed by
    // the first row are not listed again.
    auto result = scan(scannerFor({row("logs", "Logs", Listing::children, JunkClass::log),
                                   row("special", "Logs/Special", Listing::itself, JunkClass::log),
                                   row("again", "Logs", Listing::children, JunkClass::userData)}),
                       home.path());
    // The empty file and folder take no room; Special belongs to its own row; a
    // second row of the same folder loses every child to the first.
    EXPECT_EQ(found(result, home.path()), (std::vector<std::string>{"Logs/app", "Logs/top.log", "Logs/Special"}));
    const ScanItem* folder = itemAt(result.items, home / "Logs/app");
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->kind, ItemKind::folder);
    // A folder's logical size is its tree's total, here one 5000-byte file, while its allocated
    // size must match FileWalker::tree for the same folder.
    EXPECT_EQ(folder->logicalSize, 5000);
    EXPECT_EQ(folder->allocatedSize, FileWalker::tree(home / "Logs/app").allocated);
    EXPECT_EQ(folder->modified, Date::fromUnix(longAgo)); // the newest inside, not the folder's own date
    EXPECT_EQ(folder->newestInside, Date::fromUnix(longAgo));
    EXPECT_EQ(folder->title, std::nullopt);
    EXPECT_EQ(folder->badge, "Log");
    EXPECT_EQ(folder->reason, "Reason logs.");
    EXPECT_EQ(folder->removalClass, RemovalClass::ordinary);
    const ScanItem* top = itemAt(result.items, home / "Logs/top.log");
    ASSERT_TRUE(top);
    EXPECT_EQ(top->kind, ItemKind::file);
    EXPECT_EQ(top->newestInside, std::nullopt);
    // Special is listed by its own itself-row, after the children row's items, although it lies
    // inside the folder that row lists.
    EXPECT_EQ(itemAt(result.items, home / "Logs/Special")->title, std::nullopt); // the row has no name
}

TEST(JunkScanner, AChildHoldingAnotherLocationIsLeftToIt) {
    test::TempFolder home;
    file(home, ".cache/app/blob");
    file(home, ".cache/thumbnails/normal/a.png");
    file(home, ".cache/mozilla/firefox/abc.default/cache2/entry");
    // .cache/thumbnails is a row of its own, and .cache/mozilla holds the firefox row, so neither
    // is listed as a child of .cache. Instead thumbnails contributes its child normal and firefox
    // its profile folder.
    auto result = scan(scannerFor({row("cache", ".cache", Listing::children),
                                   row("thumbnails", ".cache/thumbnails", Listing::children),
                                   row("firefox", ".cache/mozilla/firefox", Listing::children)}),
                       home.path());
    EXPECT_EQ(found(result, home.path()),
              (std::vector<std::string>{".cache/app", ".cache/thumbnails/normal", ".cache/mozilla/firefox/abc.default"}));
    // " — small items" is appended because the child takes less than 1,000,000 bytes on disk, the
    // threshold the boundary test below pins.
    EXPECT_EQ(itemAt(result.items, home / ".cache/thumbnails/normal")->category, "Category thumbnails — small items");
}

TEST(JunkScanner, TheShippedCatalogListsNoPlaceInsideAnother) {
    // Only a whole-folder row could hold another row's place; children are guarded by the scanner.
    const auto& rows = JunkCatalog::bundled().locations;
    ASSERT_FALSE(rows.empty());
    for (const auto& outer : rows) {
        if (outer.listing != Listing::itself) continue;
        for (const auto& inner : rows)
            EXPECT_FALSE(&inner != &outer && inner.path.starts_with(outer.path + "/")) << outer.id << " " << inner.id;
    }
}

// What ships names this system's places only: the original platform's home
// folder layout is the tests' own (macJunkCatalog).
TEST(JunkScanner, TheShippedCatalogNamesNoPlaceOfAnotherSystem) {
    // Every shipped row must avoid the other system's home layout: no Library path, neither of
    // that layout's listings, and none of the listed words in its path, reason, category or name.
    const auto& rows = JunkCatalog::bundled().locations;
    ASSERT_FALSE(rows.empty());
    for (const auto& r : rows) {
        SCOPED_TRACE(r.id);
        EXPECT_FALSE(r.path.starts_with("Library/"));
        EXPECT_NE(r.listing, Listing::perAppCaches); // a Library/Caches shape
        EXPECT_NE(r.listing, Listing::deviceSupport);
        for (const std::string_view word : {"Xcode", "iOS", "iTunes", "iPhone", "iPad", "DerivedData", "macOS", "Mac"})
            for (const std::string& text : {r.path, r.reason, r.category, r.name.value_or("")})
                EXPECT_EQ(text.find(word), std::string::npos) << text;
    }
    // Each language tool's and desktop's usual cache has a row.
    std::set<std::string> paths;
    for (const auto& r : rows) paths.insert(r.path);
    // Each of these home-relative places must be the exact path of some shipped row; rows for
    // further places are allowed.
    for (const char* place : {".cache", ".cache/thumbnails", ".cache/pip", ".npm/_cacache", ".cargo/registry/cache",
                              ".cache/go-build", "go/pkg/mod", ".gradle/caches", ".m2/repository",
                              ".cache/mozilla/firefox", ".cache/chromium", ".cache/google-chrome"})
        EXPECT_TRUE(paths.contains(place)) << place;
}

// The original platform's rows, replayed under a Mac-shaped temporary home.
TEST(JunkScanner, TheMacLayoutsRowsFindCachesBuildProductsDeviceSupportAndDeviceUpdates) {
    test::TempFolder home;
    // The second cache folder under Library/Caches is written too, and it gives no item; the
    // per-app cache test below shows the same.
    file(home, "Library/Caches/com.example.editor/Cache.db");
    file(home, "Library/Caches/com.apple.Safari/blob");
    file(home, "Library/Developer/Xcode/DerivedData/App-abc/Build/x.o");
    file(home, "Library/Developer/Xcode/iOS DeviceSupport/16.4 (A1)/Symbols/x");
    file(home, "Library/Developer/Xcode/iOS DeviceSupport/17.0 (A2)/Symbols/x");
    file(home, "Library/iTunes/iPhone Software Updates/iPhone_17.0_Restore.ipsw");
    file(home, ".cache/pip/x"); // not a place of that layout
    JunkScanner scanner = scannerFor(test::macJunkCatalog().locations);
    // Only the 16.4 device-support folder is listed, because 17.0 is the newest of its family, and
    // the pip folder matches no row of this catalog.
    auto result = scan(scanner, home.path());
    std::map<std::string, std::string> rowOf;
    for (const auto& item : result.items) {
        // location() maps an item's full path back to the row whose place holds it, given the home
        // folder; every item must map to some row.
        const JunkLocation* location = test::macJunkCatalog().location(item.url.string(), home.path().string());
        ASSERT_TRUE(location) << item.url;
        rowOf[item.url.lexically_relative(home.path()).string()] = location->id;
    }
    EXPECT_EQ(rowOf, (std::map<std::string, std::string>{
                         {"Library/Caches/com.example.editor", "userCaches"},
                         {"Library/Developer/Xcode/DerivedData/App-abc", "xcodeDerivedData"},
                         {"Library/Developer/Xcode/iOS DeviceSupport/16.4 (A1)", "iOSDeviceSupport"},
                         {"Library/iTunes/iPhone Software Updates/iPhone_17.0_Restore.ipsw", "iphoneSoftwareUpdates"}}));
}

TEST(JunkScanner, PerAppCachesAreFoldersNamedLikeAppsAndTitledByTheApp) {
    test::TempFolder home;
    file(home, "Library/Caches/com.example.editor/Cache.db");
    file(home, "Library/Caches/org.example.viewer/blob");
    file(home, "Library/Caches/com.apple.Safari/blob");
    file(home, "Library/Caches/NoDots/blob");
    file(home, "Library/Caches/com.example.file");
    // Only folders whose names contain a dot are app caches: NoDots has none and com.example.file
    // is a file, so neither is listed, and the third dotted folder is not listed either.
    auto scanner = scannerFor({row("caches", "Library/Caches", Listing::perAppCaches)});
    scanner.appName = [](const std::string& id) {
        return id == "com.example.editor" ? std::optional<std::string>("Editor") : std::nullopt;
    };
    auto result = scan(scanner, home.path());
    ASSERT_EQ(found(result, home.path()),
              (std::vector<std::string>{"Library/Caches/com.example.editor", "Library/Caches/org.example.viewer"}));
    // The title is the app's installed name when appName knows the identifier, otherwise the
    // folder name itself; appBundleID is the folder name in both cases.
    EXPECT_EQ(result.items[0].title, "Editor");
    EXPECT_EQ(result.items[0].appBundleID, "com.example.editor");
    EXPECT_EQ(result.items[1].title, "org.example.viewer");
    EXPECT_EQ(result.items[1].appBundleID, "org.example.viewer");
    // A per-app cache row keeps the regenerable-cache removal class that row() gives by default.
    EXPECT_EQ(result.items[1].removalClass, RemovalClass::regenerableCache);
}

TEST(JunkScanner, ARunningAppsCacheIsProtectedAndItsRecheckRefuses) {
    test::TempFolder home;
    file(home, "Library/Caches/com.example.editor/Cache.db");
    file(home, "Library/Caches/org.example.unnamed/blob");
    auto scanner = scannerFor({row("caches", "Library/Caches", Listing::perAppCaches)});
    bool running = true;
    // The check answers for every identifier, and it reads the variable when called, so flipping
    // it below changes later answers.
    scanner.isRunning = [&](const std::string&) { return running; };
    scanner.appName = [](const std::string& id) {
        return id == "com.example.editor" ? std::optional<std::string>("Editor") : std::nullopt;
    };
    auto result = scan(scanner, home.path());
    ASSERT_EQ(result.items.size(), 2u);

    const ScanItem& named = result.items[0];
    EXPECT_EQ(named.safety,
              SafetyClass::protected_("in use: Editor is running. Quit it, then scan again to include this."));
    // The protected reason prefixes the row's reason with the in-use sentence, and a protected
    // item is not offered to the checkup.
    EXPECT_EQ(named.reason, "In use: Editor is running. Reason caches.");
    EXPECT_FALSE(named.checkupSafe);
    // recheck consults isRunning again at call time and returns the short in-use phrase, without
    // the advice to quit that the safety text adds.
    EXPECT_EQ(scanner.recheck(named), "in use: Editor is running");
    // Without an installed name the identifier stands in.
    EXPECT_EQ(result.items[1].safety, SafetyClass::protected_("in use: org.example.unnamed is running. Quit it, then "
                                                              "scan again to include this."));
    EXPECT_EQ(scanner.recheck(result.items[1]), "in use: org.example.unnamed is running");

    // Once the app stops, recheck clears without a rescan, and a new scan gives an ordinary
    // removable item with the row's plain reason.
    running = false;
    EXPECT_EQ(scanner.recheck(named), std::nullopt);
    auto quiet = scan(scanner, home.path());
    EXPECT_EQ(quiet.items[0].safety, SafetyClass::removable());
    EXPECT_EQ(quiet.items[0].reason, "Reason caches.");
    EXPECT_TRUE(quiet.items[0].checkupSafe);
    // An item holding only a URL has no app identity to recheck, so it gives no refusal.
    EXPECT_EQ(scanner.recheck(ScanItem{.url = home / "x"}), std::nullopt);
}

TEST(JunkScanner, SmallItemsAndRecentUseAtTheirBoundaries) {
    struct Case {
        int64_t allocated;
        double secondsAgo;
        bool small;
        bool recent;
    };
    // Small means allocated below 1,000,000 bytes: 999,999 is small and 1,000,000 is not. Recent
    // means the newest change is less than 86,400 seconds old: a day exactly is old and 86,399
    // seconds is recent. A change after the clock (a negative age) also counts as recent.
    const Case cases[] = {
        {999'999, 86'400, true, false},
        {1'000'000, 86'400, false, false},
        {1'000'000, 86'399, false, true},
        {999'999, 86'399, true, true},
        {1'000'000, -3'600, false, true}, // changed "in the future"
    };
    for (const auto& c : cases) {
        test::TempFolder home;
        // The files hold 100 bytes, but the layer reports c.allocated as their room on disk, so
        // megabyte-sized cases need no real megabytes.
        auto blob = file(home, "Caches/Tool/blob", 100);
        auto loose = file(home, "Logs/tool.log", 100);
        SizedFacts facts;
        facts.allocated[blob.string()] = c.allocated;
        facts.allocated[loose.string()] = c.allocated;
        auto tool = row("tool", "Caches/Tool", Listing::itself);
        tool.name = "Tool cache";
        JunkScanner scanner = scannerFor({tool, row("logs", "Logs", Listing::children, JunkClass::log)});
        // The scanner keeps a pointer to the layer, so facts must outlive the scan.
        scanner.files = &facts.facts;
        // The clock sits c.secondsAgo after the stamp, so secondsAgo is the age of everything
        // inside.
        scanner.now = [&] { return Date::fromUnix(longAgo + c.secondsAgo); };
        const std::string what = std::to_string(c.allocated) + " bytes, " + std::to_string(c.secondsAgo) + " s";

        auto result = scan(scanner, home.path());
        ASSERT_EQ(result.items.size(), 2u) << what;
        for (const auto& item : result.items) {
            // The folder comes from the Tool row (listed as itself) and the file from the Logs row
            // (listed by children), so the two cases cover both listings.
            const std::string category = item.kind == ItemKind::folder ? "Category tool" : "Category logs";
            const std::string badge = item.kind == ItemKind::folder ? "Cache" : "Log";
            const std::string reason = item.kind == ItemKind::folder ? "Reason tool." : "Reason logs.";
            EXPECT_EQ(item.allocatedSize, c.allocated) << what;
            EXPECT_EQ(item.category, c.small ? category + " — small items" : category) << what;
            EXPECT_EQ(item.badge, c.recent ? badge + " · recently used" : badge) << what;
            EXPECT_EQ(item.reason,
                      c.recent ? reason + " Recently used: something inside changed in the last 24 hours." : reason)
                << what;
            // Both classes are otherwise checkup-safe, so recent use alone turns checkupSafe off
            // here.
            EXPECT_EQ(item.checkupSafe, !c.recent) << what;
        }
        // Items arrive in row order, so the Tool row's folder comes first and carries the row's
        // name as its title.
        EXPECT_EQ(result.items[0].title, "Tool cache");
    }
}

TEST(JunkScanner, CheckupSafeOnlyForCachesLogsAndBuildProducts) {
    const std::pair<JunkClass, bool> classes[] = {{JunkClass::regenerableCache, true},
                                                  {JunkClass::log, true},
                                                  {JunkClass::buildProduct, true},
                                                  {JunkClass::userData, false},
                                                  {JunkClass::oldVersion, false}};
    test::TempFolder home;
    file(home, "Place/blob");
    for (auto [junkClass, safe] : classes) {
        auto result = scan(scannerFor({row("place", "Place", Listing::itself, junkClass)}), home.path());
        ASSERT_EQ(result.items.size(), 1u);
        // rawValue names the junk class in a failure message; the badge must match the scanner's
        // static badge() for that class.
        EXPECT_EQ(result.items[0].checkupSafe, safe) << rawValue(junkClass);
        EXPECT_EQ(result.items[0].badge, JunkScanner::badge(junkClass));
        EXPECT_EQ(result.items[0].removalClass,
                  junkClass == JunkClass::regenerableCache ? RemovalClass::regenerableCache : RemovalClass::ordinary);
    }
}

TEST(JunkScanner, IgnoreRulesAndExclusions) {
    test::TempFolder home;
    file(home, "Whole/blob");
    file(home, "Logs/a/x.log");
    file(home, "Logs/b/x.log");
    file(home, "Excluded/blob");
    auto scanner = scannerFor({row("whole", "Whole", Listing::itself), row("logs", "Logs", Listing::children),
                               row("excluded", "Excluded", Listing::itself)});
    struct Case {
        const char* what;
        std::map<std::string, IgnoreMatch> rules;
        std::vector<std::string> found;
        int64_t hidden;
    };
    const Case cases[] = {
        {"no rules", {}, {"Whole", "Logs/a", "Logs/b"}, 0},
        {"a tree rule on a whole-folder place", {{"Whole", IgnoreMatch::tree}}, {"Logs/a", "Logs/b"}, 1},
        {"an item rule on a whole-folder place", {{"Whole", IgnoreMatch::item}}, {"Logs/a", "Logs/b"}, 1},
        {"an item rule on a folder of children", {{"Logs", IgnoreMatch::item}}, {"Whole", "Logs/a", "Logs/b"}, 0},
        {"a tree rule on a folder of children", {{"Logs", IgnoreMatch::tree}}, {"Whole"}, 1},
        {"a rule on one child", {{"Logs/a", IgnoreMatch::item}}, {"Whole", "Logs/b"}, 1},
    };
    for (const auto& c : cases) {
        // Built with the home as its last argument, like the other scans here; the ignore callback
        // is replaced per case and looks rules up by home-relative path.
        Exclusions exclusions({home / "Excluded"}, {}, home.path());
        exclusions.ignore = [&](const URL& url) {
            auto it = c.rules.find(url.lexically_relative(home.path()).string());
            return it == c.rules.end() ? IgnoreMatch::none : it->second;
        };
        auto result = scan(scanner, home.path(), exclusions);
        EXPECT_EQ(found(result, home.path()), c.found) << c.what;
        EXPECT_TRUE(result.notChecked.empty()) << c.what;
        EXPECT_EQ(result.counts[ScanCount::hiddenByIgnoreList], c.hidden) << c.what;
    }
}

TEST(JunkScanner, UnreadablePlacesAreReportedWithTheirReason) {
    test::TempFolder home;
    file(home, "Logs/a/x.log");
    file(home, "Logs/b/x.log");
    file(home, "Whole/blob");
    file(home, "Denied/blob");
    test::FakeFileFacts fake;
    // The errno of a refused read decides the note: EPERM becomes a request for full disk access
    // and EACCES a plain permission denial.
    fake.unreadable[(home / "Logs/a").string()] = EPERM;
    fake.unreadable[(home / "Denied").string()] = EACCES;
    fake.noValues.insert((home / "Logs/b").string());
    auto scanner = scannerFor({row("logs", "Logs", Listing::children), row("whole", "Whole", Listing::itself),
                               row("denied", "Denied", Listing::itself)});
    // layer() is taken by address, so the fake must outlive the scan.
    scanner.files = &fake.layer();
    auto result = scan(scanner, home.path());
    // A child whose values cannot be read is passed over without a note.
    EXPECT_EQ(found(result, home.path()), (std::vector<std::string>{"Whole"}));
    EXPECT_EQ(result.notChecked, (std::vector<NotChecked>{{home / "Logs/a", NotCheckedReason::needsFullDiskAccess()},
                                                          {home / "Denied", NotCheckedReason::permissionDenied()}}));
}

// Whether a place is a folder, where links lead and which entries are links is
// what the file-facts layer answers, not the disk behind it.
TEST(JunkScanner, TheFileFactsLayerDecidesPlacesLinksAndTheActiveVersion) {
    struct Layer {
        test::FakeFileFacts fake;
        std::set<std::string, std::less<>> links; // answered as symbolic links
        // Members are initialized in declaration order, so fake is built before its layer is
        // copied into facts; swapping the two declarations would read an unbuilt fake.
        platform::FileFacts facts = fake.layer();
        Layer() {
            // Like SizedFacts, the wrapper captures this and the previous values lookup, then
            // marks chosen paths as symbolic links; a Layer must not be moved after construction.
            facts.values = [this, answer = facts.values](const platform::Place& p) {
                auto v = answer(p);
                if (v && links.contains(p.path)) v->isSymbolicLink = true;
                return v;
            };
        }
    };
    struct Case {
        const char* what;
        std::function<void(Layer&, const fs::path& home)> arrange;
        std::vector<std::string> found;
        std::vector<std::string> linked; // places not checked as replaced by a link
    };
    const Case cases[] = {
        {"as the disk is", [](Layer&, const fs::path&) {}, {"Logs/a", "Logs/b", "tool/versions/1.0"}, {}},
        {"a place resolved elsewhere is reached through a link",
         [](Layer& layer, const fs::path& home) {
             // Logs resolving to another folder means it is reached through a link, so it gets a
             // note and no children.
             layer.fake.realPaths[(home / "Logs").native()] = (home / "Elsewhere").native();
         },
         {"tool/versions/1.0"},
         {"Logs"}},
        {"a place without values is no folder",
         [](Layer& layer, const fs::path& home) { layer.fake.noValues.insert((home / "Logs").native()); },
         {"tool/versions/1.0"},
         {}},
        {"a child answered as a link is left alone",
         [](Layer& layer, const fs::path& home) { layer.links.insert((home / "Logs/b").native()); },
         {"Logs/a", "tool/versions/1.0"},
         {}},
        {"the active version is where the link is resolved",
         [](Layer& layer, const fs::path& home) {
             // With the link resolved to 1.0, the active version is 1.0; of 1.1, 1.2 and 2.0, the
             // newest two (2.0, 1.2) stay, so 1.1 is listed instead of 1.0.
             layer.fake.realPaths[(home / "bin/tool").native()] = (home / "tool/versions/1.0/bin/tool").native();
         },
         {"Logs/a", "Logs/b", "tool/versions/1.1"},
         {}},
    };
    for (const auto& c : cases) {
        test::TempFolder home;
        file(home, "Logs/a/x.log");
        file(home, "Logs/b/x.log");
        file(home, "Elsewhere/x.log");
        for (const char* v : {"1.0", "1.1", "1.2", "2.0"}) file(home, std::string("tool/versions/") + v + "/bin/tool");
        fs::create_directories(home / "bin");
        fs::create_symlink(home / "tool/versions/2.0/bin/tool", home / "bin/tool");
        auto versions = row("tool", "tool/versions", Listing::versions, JunkClass::oldVersion);
        versions.activeLink = "bin/tool";
        auto scanner = scannerFor({row("logs", "Logs", Listing::children), versions});
        Layer layer;
        c.arrange(layer, home.path());
        scanner.files = &layer.facts;

        auto result = scan(scanner, home.path());
        EXPECT_EQ(found(result, home.path()), c.found) << c.what;
        std::vector<NotChecked> linked;
        for (const auto& place : c.linked) linked.push_back({home / place, NotCheckedReason::ioError("replaced by a link")});
        EXPECT_EQ(result.notChecked, linked) << c.what;
    }
}

TEST(JunkScanner, CancellationEndsTheScanBetweenCandidates) {
    test::TempFolder home;
    file(home, "Caches/com.example.one/blob");
    file(home, "Caches/com.example.two/blob");
    file(home, "Later/blob");
    std::stop_source stop;
    // With the scope alive, requesting a stop on this source is what makes the scanner's next
    // check throw.
    CancellationScope scope(stop.get_token());
    auto scanner = scannerFor({row("caches", "Caches", Listing::perAppCaches), row("later", "Later", Listing::itself)});
    // The first finding asks for a stop; the second candidate is not examined.
    scanner.isRunning = [&](const std::string&) {
        stop.request_stop();
        return false;
    };
    ScanContext context(Scope({home.path()}), Exclusions());
    EXPECT_THROW(scanner.scan(context), CancellationError);
    // The item found before the stop stays in the context; neither the second cache nor the Later
    // row is reached.
    EXPECT_EQ(found(context.snapshot(), home.path()), (std::vector<std::string>{"Caches/com.example.one"}));
}

TEST(JunkScanner, AnswersAsTheUserJunkTool) {
    JunkScanner scanner = scannerFor({});
    EXPECT_EQ(scanner.name(), "User junk");
    EXPECT_EQ(scanner.moduleID(), "junk");
    EXPECT_TRUE(scanner.fixedScope());
    EXPECT_FALSE(scanner.singleLocation());
    EXPECT_EQ(scanner.sizeMeasure(), SizeMeasure::onDisk);
    EXPECT_EQ(scanner.dateColumn(), DateField::modified);
    // The user junk tool scans a fixed scope and does not rescan, quarantine, evict or offer a
    // toggle.
    EXPECT_FALSE(scanner.rescansAfterAction() || scanner.quarantines() || scanner.evicts() || scanner.canToggle());
}

TEST(JunkScanner, InstalledAppNamesLoseEveryDotApp) {
    // The live lookup reads the environment's home and data folders: both point into the fixture.
    test::TempFolder tmp;
    struct Environment {
        const char* name;
        std::optional<std::string> saved;
        // Sets the variable for the test's duration, remembering any earlier value.
        Environment(const char* name, const std::string& value) : name(name) {
            if (const char* old = std::getenv(name)) saved = old;
            ::setenv(name, value.c_str(), 1);
        }
        // Restores the earlier value, or removes the variable if there was none; destructors run
        // in reverse, so the three variables are put back last-set first.
        ~Environment() { saved ? ::setenv(name, saved->c_str(), 1) : ::unsetenv(name); }
    };
    Environment home("HOME", (tmp / "home").string());
    Environment data("XDG_DATA_HOME", (tmp / "data").string());
    Environment dirs("XDG_DATA_DIRS", (tmp / "system").string());
    tmp.write("home/Applications/Thing.app/Contents/Info.plist",
              "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
              "<string>com.example.thing</string></dict></plist>");
    tmp.write("data/applications/org.example.Tool.desktop", "[Desktop Entry]\nName=Tool.app Helper.app\n");
    tmp.write("system/applications/org.example.Other.desktop", "[Desktop Entry]\nName=Other\n");

    // An app bundle's identifier maps to the bundle's name without ".app"; a desktop entry named
    // after the identifier gives its Name with every ".app" removed. Entries are found under both
    // the user data folder and the system data folders, and an unknown identifier gives none.
    EXPECT_EQ(JunkScanner::installedAppName("com.example.thing"), "Thing");
    EXPECT_EQ(JunkScanner::installedAppName("org.example.Tool"), "Tool Helper");
    EXPECT_EQ(JunkScanner::installedAppName("org.example.Other"), "Other");
    EXPECT_EQ(JunkScanner::installedAppName("org.example.Missing"), std::nullopt);
}

// On this machine: a temporary home with a few files under ~/.cache, the shipped
// catalog and the live app, process and disk lookups, run by the scan engine.
TEST(JunkScanner, FindsTheCachesOfATemporaryHomeUnderTheShippedLinuxRows) {
    test::TempFolder home;
    file(home, ".cache/pip/http/a/b/c/entry", 20'000);
    file(home, ".cache/fontconfig/0123-le64.cache-8", 3'000);
    file(home, ".cache/some-app/data.bin", 7'000);
    file(home, ".cache/thumbnails/normal/0f.png", 2'000);
    file(home, ".cache/motd.legal-displayed", 0);
    // The empty file takes no room and the dot-named folder is not a plain child, so neither is
    // listed.
    file(home, ".cache/.hidden/x", 100);
    // Our own cache (the compiled rules) is never offered.
    file(home, ".cache/Orvo Clean/yara-rules/rules.compiled", 16'000);
    JunkScanner scanner;
    // Thirty days after the stamp nothing is recent, so every item stays checkup-safe.
    scanner.now = [] { return Date::fromUnix(longAgo + 30 * 86'400); };

    auto result = ScanEngine(std::make_shared<ActivityGate>())
                      .run(scanner, Scope({home.path()}), Exclusions({}, {}, home.path()));
    EXPECT_FALSE(result.isPartial);
    EXPECT_TRUE(result.notChecked.empty());

    std::map<std::string, std::string> rowOf;
    const auto& catalog = JunkCatalog::bundled();
    for (const auto& item : result.items) {
        const JunkLocation* location = catalog.location(item.url.string(), home.path().string());
        ASSERT_TRUE(location) << item.url;
        rowOf[item.url.lexically_relative(home.path()).string()] = location->id;
        // All four items are small, so each category carries the small-items suffix; title, reason
        // and badge come straight from the matched row.
        EXPECT_EQ(item.category, location->category + " — small items");
        EXPECT_EQ(item.reason, location->reason);
        EXPECT_EQ(item.title, location->name);
        EXPECT_EQ(item.badge, "Cache");
        EXPECT_EQ(item.removalClass, RemovalClass::regenerableCache);
        EXPECT_TRUE(item.checkupSafe);
    }
    EXPECT_EQ(rowOf, (std::map<std::string, std::string>{{".cache/pip", "pipCache"},
                                                         {".cache/fontconfig", "fontconfigCache"},
                                                         {".cache/some-app", "userCacheFolder"},
                                                         {".cache/thumbnails/normal", "thumbnails"}}));
    // The pip item is the pip folder as a whole, so its logical size is the 20,000-byte file
    // nested four folders down.
    EXPECT_EQ(itemAt(result.items, home / ".cache/pip")->logicalSize, 20'000);
}

// The same temporary home through a tool session, as the application runs it: the
// scan on a worker reporting to the main thread, then the review the results
// screen shows, grouped under the rows' categories.
TEST(JunkScanner, ASessionListsTheCachesOfATemporaryHomeUnderTheShippedLinuxRows) {
    test::TempFolder home;
    file(home, ".cache/pip/http/a/entry", 20'000);
    file(home, ".cache/fontconfig/0123-le64.cache-8", 3'000);
    file(home, ".cache/some-app/data.bin", 7'000);
    auto scanner = std::make_shared<JunkScanner>();
    scanner->now = [] { return Date::fromUnix(longAgo + 30 * 86'400); };

    // The manual executor runs main-thread work only while runUntil pumps it, so the session's
    // reports from the worker arrive in this thread.
    auto main = std::make_shared<ManualMainExecutor>();
    auto session = Session::make(scanner, std::make_shared<ActionLog>(home / "Logs", std::nullopt),
                                 std::make_shared<ActivityGate>(), ExecutorEnvironment::live(),
                                 RemovalSettings{false, home.path(), nullptr}, main);
    session->setExclusions(Exclusions({}, {}, home.path()));
    session->setScope({home.path()});
    session->startScan();
    // runUntil pumps until the session is no longer busy, and the assertion expects that to
    // happen.
    ASSERT_TRUE(main->runUntil([&] { return !session->isBusy(); }));
    // A failed scan prints the session's last error, so the reason shows in the failure message.
    ASSERT_EQ(session->phase(), Session::Phase::results) << session->lastError().value_or("");
    ASSERT_TRUE(session->result());
    EXPECT_FALSE(session->result()->isPartial);

    std::map<std::string, std::string> rowOf;
    const auto& catalog = JunkCatalog::bundled();
    for (const auto& item : session->result()->items) {
        const JunkLocation* location = catalog.location(item.url.string(), home.path().string());
        ASSERT_TRUE(location) << item.url;
        rowOf[item.url.lexically_relative(home.path()).string()] = location->id;
        EXPECT_EQ(item.category, location->category + " — small items");
    }
    EXPECT_EQ(rowOf, (std::map<std::string, std::string>{{".cache/pip", "pipCache"},
                                                         {".cache/fontconfig", "fontconfigCache"},
                                                         {".cache/some-app", "userCacheFolder"}}));

    ASSERT_TRUE(session->review());
    std::set<std::string> groups, categories;
    for (const auto& group : session->review()->groups()) groups.insert(group.id);
    // The review groups items by category, with group ids of the form "category:" plus the
    // category, so the two sets must match exactly.
    for (const auto& item : session->result()->items) categories.insert("category:" + *item.category);
    EXPECT_EQ(groups, categories);
    EXPECT_EQ(session->resultsNumber(), 1);
}

// The X session's log and its previous copy are files in the home folder itself,
// found by the shipped rows as user logs; a log linked away (to /dev/null, as some
// desktops do) gives nothing and no note.
TEST(JunkScanner, TheSessionLogsInTheHomeFolderAreUserLogs) {
    for (const bool linked : {false, true}) {
        SCOPED_TRACE(linked ? "linked" : "plain");
        test::TempFolder home;
        file(home, ".xsession-errors.old", 40'000);
        // The symlink points at /dev/null, as the comment above describes for some desktops.
        if (linked)
            fs::create_symlink("/dev/null", home / ".xsession-errors");
        else
            file(home, ".xsession-errors", 30'000);
        JunkScanner scanner;
        scanner.now = [] { return Date::fromUnix(longAgo + 30 * 86'400); };

        auto result = ScanEngine(std::make_shared<ActivityGate>())
                          .run(scanner, Scope({home.path()}), Exclusions({}, {}, home.path()));
        // The linked log yields no not-checked note, unlike a catalog place reached through a
        // link.
        EXPECT_TRUE(result.notChecked.empty());
        std::set<std::string> logs;
        for (const auto& item : result.items) {
            logs.insert(item.url.lexically_relative(home.path()).string());
            EXPECT_TRUE(item.category && item.category->starts_with("Logs")) << item.category.value_or("");
            EXPECT_EQ(item.kind, ItemKind::file);
            EXPECT_EQ(item.badge, "Log");
            EXPECT_EQ(item.removalClass, RemovalClass::ordinary);
        }
        // The older copy is listed in both runs; the current log is listed only when it is a plain
        // file.
        const std::set<std::string> expected = linked ? std::set<std::string>{".xsession-errors.old"}
                                                      : std::set<std::string>{".xsession-errors", ".xsession-errors.old"};
        EXPECT_EQ(logs, expected);
    }
}

/*
 * Checks the privacy scanner from end to end. Each test builds browser data folders under a
 * temporary home, scans them and compares the reported items with the expected ones. The items are
 * checked for order, titles, badges, reasons, tags and safety, and the snapshot is also checked
 * for what it records as not checked. The scan helper runs one scanner over a fresh context scoped
 * to the home. The byPath and paths helpers turn item URLs into home-relative strings, so
 * expectations read like the layout's own paths. Loops over bothLayouts make each expectation hold
 * for the macOS and freedesktop layouts alike. The last two tests point TMPDIR at a scratch folder
 * to check what counting leaves in the temporary folder.
 */
#include "OrvoScanners/Privacy/PrivacyScanner.hpp"

#include "OrvoCore/Scan/FileWalker.hpp"
#include "OrvoCore/Scan/ScanContext.hpp"
#include "OrvoCore/Scan/Scope.hpp"
#include "PrivacyFixture.hpp"
#include "Platform/TextServices.hpp"
#include "Support/FakeFileFacts.hpp"
#include "Support/PinnedLocale.hpp"
#include "Support/ScopedEnvironment.hpp"
#include "Support/Scanners/MacLayouts.hpp"
#include "Support/ToolTags.hpp"

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <map>

using namespace orvo;
using namespace orvo::test;
namespace fs = std::filesystem;

namespace {

// A new context per call keeps each snapshot free of items from an earlier scan. The optional
// exclusions are moved into it unchanged.
ScanContext::Snapshot scan(const PrivacyScanner& scanner, const fs::path& home, Exclusions exclusions = {}) {
    ScanContext context(Scope({home}), std::move(exclusions));
    scanner.scan(context);
    return context.snapshot();
}

// The items by their paths relative to the home.
std::map<std::string, ScanItem> byPath(const ScanContext::Snapshot& result, const fs::path& home) {
    std::map<std::string, ScanItem> items;
    // emplace keeps the first item when two share a relative path. lexically_relative does not
    // resolve links, so an item outside the home gets a key starting with "..".
    for (const auto& item : result.items) items.emplace(item.url.lexically_relative(home).string(), item);
    return items;
}

// Unlike byPath, this keeps the scan's order and any duplicates, so tests comparing it to a vector
// check order and count exactly.
std::vector<std::string> paths(const ScanContext::Snapshot& result, const fs::path& home) {
    std::vector<std::string> found;
    for (const auto& item : result.items) found.push_back(item.url.lexically_relative(home).string());
    return found;
}

std::optional<std::string> tag(const ScanItem& item, const std::string& name) {
    auto found = item.tags.find(name);
    // Returns nullopt when the tag was never set, so comparing with nullopt asserts the scanner
    // left it out.
    return found == item.tags.end() ? std::nullopt : std::optional(found->second);
}

// A top-level account_info array with one entry, which signedIn reads as signed in. The signedIn
// test shows an empty array or an object does not count.
const std::string signedInPreferences = R"({"account_info":[{"email":"someone@example.com"}],"profile":{"name":"A"}})";

} // namespace

// Default and "Profile 1" are profiles, in name order; a crash folder without
// History and a hidden folder are not. Default is signed in.
TEST(PrivacyScanner, ChromiumProfilesTheirTargetsAndBadgesInBothLayouts) {
    // SCOPED_TRACE names the layout in any failure, since every expectation below runs once per
    // layout.
    for (const auto& places : bothLayouts()) {
        SCOPED_TRACE(places.name);
        TempFolder home;
        // The trailing slash lets the profile paths below be built by plain concatenation.
        const std::string chrome = places.chrome + "/";
        // History holds 1 row in urls and 3 in visits, and the badge later reads "1 entry", so the
        // count follows urls only.
        database(home, chrome + "Default/History", both(table("urls", 1), table("visits", 3)));
        home.write(chrome + "Default/Preferences", signedInPreferences);
        database(home, chrome + "Default/Network/Cookies", table("cookies", 2));
        // The same profile has cookies at both places, yet only Network/Cookies appears in the
        // expected list.
        database(home, chrome + "Default/Cookies", table("cookies", 5)); // the older place, passed over
        database(home, chrome + "Default/Login Data", table("logins", 2));
        // A session file makes the Sessions folder a finding, reported as the folder with no
        // count.
        home.write(chrome + "Default/Sessions/Session_1", std::string(300, 's'));
        // The cache lives under a separate root, chromeCaches. It is reported as the Cache folder
        // itself, sized by the 4000 bytes inside it.
        home.write(places.chromeCaches + "/Default/Cache/Cache_Data/data_0", std::string(4000, 'c'));
        database(home, chrome + "Profile 1/History", table("urls", 0));
        home.write(chrome + "Profile 1/Preferences", R"({"account_info":[]})");
        // Crash Reports has no History, so it is no profile. The .Hidden folder below has one but
        // is skipped for its leading dot.
        home.write(chrome + "Crash Reports/settings.dat", "x");
        database(home, chrome + ".Hidden/History", table("urls", 1));

        const PrivacyScanner scanner(places.layout);
        // profiles returns folders in name order, so "Default" sorts before "Profile 1". signedIn
        // comes from each profile's Preferences.
        auto profiles = scanner.profiles(BrowserKind::chrome, home.path());
        ASSERT_EQ(profiles.size(), 2u);
        EXPECT_EQ(profiles[0].name, "Default");
        EXPECT_TRUE(profiles[0].signedIn);
        EXPECT_EQ(profiles[1].name, "Profile 1");
        EXPECT_FALSE(profiles[1].signedIn);

        auto result = scan(scanner, home.path());
        // The exact order is asserted: all of Default's findings, across both roots, come before
        // Profile 1's History.
        EXPECT_EQ(paths(result, home.path()),
                  (std::vector<std::string>{chrome + "Default/History", chrome + "Default/Network/Cookies",
                                            chrome + "Default/Sessions", places.chromeCaches + "/Default/Cache",
                                            chrome + "Default/Login Data", chrome + "Profile 1/History"}));
        auto items = byPath(result, home.path());

        const ScanItem& history = items.at(chrome + "Default/History");
        EXPECT_EQ(history.title, "History and downloads list");
        // The singular "entry" is used for one row. " · syncs" is added because Default's
        // Preferences mark it signed in.
        EXPECT_EQ(history.badge, "1 entry · syncs");
        EXPECT_EQ(history.category, "Chrome · Default");
        EXPECT_EQ(history.reason, "Pages visited and files downloaded, as the browser recorded them.");
        EXPECT_EQ(history.appBundleID, "com.google.Chrome");
        EXPECT_TRUE(history.safety.isRemovable());
        // The home tag is the resolved real path of the home. sqlite marks a database file, and
        // needsQuit carries the bundle ID of the app to close first.
        EXPECT_EQ(test::toolTags(history), (std::map<std::string, std::string>{{"browser", "chrome"},
                                                                    {"profile", "Default"},
                                                                    {"cat", "history"},
                                                                    {"app", "Chrome"},
                                                                    {"home", realPath(home.path()).string()},
                                                                    {"sqlite", "1"},
                                                                    {"rows", "1"},
                                                                    {"needsQuit", "com.google.Chrome"}}));

        const ScanItem& cookies = items.at(chrome + "Default/Network/Cookies");
        EXPECT_EQ(cookies.title, "Cookies");
        // The plural is used for 2 rows, and the profile still syncs.
        EXPECT_EQ(cookies.badge, "2 entries · syncs");

        // A folder: no count, no database, yet the browser must be quit.
        const ScanItem& cache = items.at(places.chromeCaches + "/Default/Cache");
        // The cache folder has no rows to count and is not a database, yet it still carries
        // needsQuit.
        EXPECT_EQ(cache.kind, ItemKind::folder);
        EXPECT_EQ(cache.logicalSize, 4000);
        EXPECT_EQ(cache.badge, std::nullopt);
        EXPECT_EQ(tag(cache, "needsQuit"), "com.google.Chrome");
        EXPECT_EQ(tag(cache, "sqlite"), std::nullopt);
        EXPECT_EQ(items.at(chrome + "Default/Sessions").badge, std::nullopt);

        const ScanItem& logins = items.at(chrome + "Default/Login Data");
        EXPECT_EQ(logins.title, "Saved passwords");
        EXPECT_EQ(logins.badge, "2 entries");
        // Passwords are counted but marked protected. With nothing to remove, no app ID and no
        // needsQuit are set, and no sqlite tag either, though the file is a database.
        EXPECT_EQ(logins.safety, SafetyClass::protected_("Counted only: saved passwords are never removed"));
        EXPECT_EQ(logins.appBundleID, std::nullopt);
        EXPECT_EQ(tag(logins, "needsQuit"), std::nullopt);
        EXPECT_EQ(tag(logins, "sqlite"), std::nullopt);

        // An empty table in a file with a size still counts, as 0.
        const ScanItem& second = items.at(chrome + "Profile 1/History");
        // An empty urls table gives "0 entries", plural for zero, and a rows tag of "0".
        EXPECT_EQ(second.badge, "0 entries");
        EXPECT_EQ(tag(second, "rows"), "0");
        EXPECT_EQ(second.category, "Chrome · Profile 1");
    }
}

TEST(PrivacyScanner, FirefoxLoginsAreCountedAndProtectedInBothLayouts) {
    for (const auto& places : bothLayouts()) {
        SCOPED_TRACE(places.name);
        TempFolder home;
        // Firefox profiles are the folders directly under the firefox root, named as they stand.
        const std::string profile = places.firefox + "/ab12cd34.default-release/";
        database(home, profile + "places.sqlite",
                 both(table("moz_places", 2), {"CREATE TABLE moz_bookmarks (id INTEGER PRIMARY KEY, fk INTEGER)"}));
        database(home, profile + "cookies.sqlite", table("moz_cookies", 4));
        // The count is the length of the logins array, 3. nextId plays no part.
        home.write(profile + "logins.json", R"({"nextId":4,"logins":[{"id":1},{"id":2},{"id":3}]})");
        home.write(places.firefoxCaches + "/ab12cd34.default-release/cache2/entries/A1", std::string(700, 'c'));
        // A Crash Reports folder under the root is not taken as a profile.
        home.write(places.firefox + "/Crash Reports/events/x", "x");

        auto result = scan(PrivacyScanner(places.layout), home.path());
        // Passwords come last here too, after the cache found under the separate caches root.
        EXPECT_EQ(paths(result, home.path()),
                  (std::vector<std::string>{profile + "places.sqlite", profile + "cookies.sqlite",
                                            places.firefoxCaches + "/ab12cd34.default-release/cache2",
                                            profile + "logins.json"}));
        auto items = byPath(result, home.path());
        const ScanItem& logins = items.at(profile + "logins.json");
        EXPECT_EQ(logins.title, "Saved passwords");
        EXPECT_EQ(logins.badge, "3 entries");
        EXPECT_TRUE(logins.safety.isProtected());
        EXPECT_EQ(logins.appBundleID, std::nullopt);
        // A JSON password file carries rows but neither a sqlite tag nor needsQuit.
        EXPECT_EQ(test::toolTags(logins), (std::map<std::string, std::string>{{"browser", "firefox"},
                                                                   {"profile", "ab12cd34.default-release"},
                                                                   {"cat", "passwords"},
                                                                   {"app", "Firefox"},
                                                                   {"home", realPath(home.path()).string()},
                                                                   {"rows", "3"}}));
        // Never signed in: no "syncs".
        EXPECT_EQ(items.at(profile + "places.sqlite").badge, "2 entries");
        EXPECT_EQ(items.at(profile + "places.sqlite").category, "Firefox · ab12cd34.default-release");
        // The cookies database, unlike the passwords, requires the browser to be quit.
        EXPECT_EQ(tag(items.at(profile + "cookies.sqlite"), "needsQuit"), "org.mozilla.firefox");
    }
}

// Safari only where its folder is, and only in the macOS layout; Arc has no
// version on this system either.
TEST(PrivacyScanner, SafariAndArcWhereTheLayoutHasThem) {
    // found is the exact list of home-relative paths expected from one layout and folder setup.
    struct Case {
        const char* what;
        PrivacyScanner::Layout layout;
        bool safariFolder;
        std::vector<std::string> found;
    };
    const Case cases[] = {
        {"a Safari cookies file alone is no Safari", test::macPrivacyLayout(), false,
         {"Library/Application Support/Arc/User Data/Default/History"}},
        {"the Safari folder makes the profile", test::macPrivacyLayout(), true,
         {"Library/Safari/History.db", "Library/Safari/Downloads.plist",
          "Library/Containers/com.apple.Safari/Data/Library/Cookies/Cookies.binarycookies",
          "Library/Application Support/Arc/User Data/Default/History"}},
        {"this system has neither", PrivacyScanner::Layout::freedesktop(), true, {}},
    };
    for (const auto& c : cases) {
        TempFolder home;
        // Both cookie files are written in every case. Library/Cookies is never reported, and the
        // container cookies appear only when the Safari folder exists.
        home.write("Library/Cookies/Cookies.binarycookies", "cookie");
        home.write("Library/Containers/com.apple.Safari/Data/Library/Cookies/Cookies.binarycookies", "cookie");
        if (c.safariFolder) {
            database(home, "Library/Safari/History.db", table("history_items", 2));
            home.write("Library/Safari/Downloads.plist", "<plist/>");
        }
        // This history exists in every case, but it is found only by the macOS layout.
        database(home, "Library/Application Support/Arc/User Data/Default/History", table("urls", 1));
        auto result = scan(PrivacyScanner(c.layout), home.path());
        EXPECT_EQ(paths(result, home.path()), c.found) << c.what;
        for (const auto& item : result.items) {
            if (tag(item, "browser") == "safari") {
                // Safari has a single profile, named after the browser itself.
                EXPECT_EQ(item.category, "Safari · Safari") << c.what;
            }
        }
    }
    // anchors lists the top-level home folders each layout reads from: one for macOS, three for
    // freedesktop.
    EXPECT_EQ(test::macPrivacyLayout().anchors(), std::vector<std::string>{"Library"});
    EXPECT_EQ(PrivacyScanner::Layout::freedesktop().anchors(),
              (std::vector<std::string>{".config", ".cache", ".mozilla"}));
}

// What is never reported, what is reported without a count, and what the
// user's rules and the disk keep out.
TEST(PrivacyScanner, EmptyUnreadableExcludedAndIgnoredTargets) {
    TempFolder home;
    const std::string profile = ".config/google-chrome/Default/";
    database(home, profile + "History", table("urls", 1));
    // An empty folder has no size and no count, so it is not reported.
    home.folder(profile + "Sessions");                                  // empty, no count: not reported
    // A file that fails to open as a database is still a finding, with "not counted" as its badge.
    home.write(profile + "Web Data", "this is not a database at all"); // no count, still a finding
    home.write(profile + "Local Storage/leveldb/000003.log", "site");  // inside an excluded folder
    // FakeFileFacts makes this file fail to open with EACCES, so it moves to notChecked as
    // permission denied.
    database(home, profile + "Login Data", table("logins", 1));        // cannot be opened
    // Listing this folder fails with EPERM, which is reported as needing Full Disk Access rather
    // than as an item.
    home.write(".cache/google-chrome/Default/Cache/data_1", "c");       // cannot be listed
    database(home, ".config/chromium/Default/History", table("urls", 1)); // ignored
    // Broken JSON in an ignored profile must not disturb the rest of the scan.
    home.write(".config/chromium/Default/Preferences", "{not json");

    FakeFileFacts files;
    files.unopenable[(home / profile / "Login Data").string()] = EACCES;
    files.unreadable[(home / ".cache/google-chrome/Default/Cache").string()] = EPERM;
    const URL ignored = home / ".config/chromium/Default/History";
    // Local Storage is excluded as a folder. The predicate hides only the one chromium History,
    // which is tallied under hiddenByIgnoreList instead of being reported.
    Exclusions exclusions({home / profile / "Local Storage"}, [&](const URL& url) {
        return url == ignored ? IgnoreMatch::item : IgnoreMatch::none;
    }, home.path());

    // files replaces real file checks, so the two failures above are faked only for these paths.
    auto result = scan(PrivacyScanner(PrivacyScanner::Layout::freedesktop(), files), home.path(), exclusions);
    EXPECT_EQ(paths(result, home.path()), (std::vector<std::string>{profile + "History", profile + "Web Data"}));
    const auto items = byPath(result, home.path());
    const ScanItem& webData = items.at(profile + "Web Data");
    EXPECT_EQ(webData.badge, "not counted");
    // When a count fails, the reason is the category's text followed by the cause.
    EXPECT_EQ(webData.reason, "Form entries the browser offers to fill in again. Its entries couldn't be counted: "
                              "file is not a database.");
    EXPECT_EQ(tag(webData, "rows"), std::nullopt);
    EXPECT_EQ(tag(webData, "sqlite"), "1");
    EXPECT_EQ(webData.title, "Autofill and form history");
    // The order is checked exactly: the excluded folder first, then the cache listing, then the
    // file that wouldn't open.
    EXPECT_EQ(result.notChecked,
              (std::vector<NotChecked>{{home / profile / "Local Storage", NotCheckedReason::excluded()},
                                       {home / ".cache/google-chrome/Default/Cache",
                                        NotCheckedReason::needsFullDiskAccess()},
                                       {home / profile / "Login Data", NotCheckedReason::permissionDenied()}}));
    // The ignored History is the only tally, at 1. Exclusions and unreadable paths add no counts.
    EXPECT_EQ(result.counts, (std::map<ScanCount, int64_t>{{ScanCount::hiddenByIgnoreList, 1}}));
}

// A data folder kept elsewhere and linked into place is read, and its places
// are named by where they are: a removal refuses a path through a link.
TEST(PrivacyScanner, ADataFolderLinkedIntoPlaceIsRead) {
    TempFolder home, elsewhere;
    const fs::path places = database(elsewhere, "firefox/p.default/places.sqlite", table("moz_places", 1));
    fs::create_directories(home / ".mozilla");
    // The whole firefox folder is a link into another temporary folder.
    fs::create_symlink(elsewhere / "firefox", home / ".mozilla/firefox");
    auto result = scan(PrivacyScanner::live(), home.path());
    ASSERT_EQ(result.items.size(), 1u);
    // The item's URL is the link's target resolved, not the path through the link, so removal
    // never goes through a link.
    EXPECT_EQ(result.items[0].url, realPath(places));
    // The home tag is also resolved, whatever the temporary path contains.
    EXPECT_EQ(tag(result.items[0], "home"), realPath(home.path()).string());
}

// Firefox's two places at once: a profile in each is found, place by place; one
// place linked to the other gives its profile once.
TEST(PrivacyScanner, FirefoxInBothItsPlaces) {
    TempFolder home;
    // The older .mozilla place and the .config place each hold a profile. Both are reported in
    // that order, with the cache of the .config profile.
    database(home, ".mozilla/firefox/old.default/places.sqlite", table("moz_places", 1));
    database(home, ".config/mozilla/firefox/new.default-esr/places.sqlite", table("moz_places", 2));
    home.write(".cache/mozilla/firefox/new.default-esr/cache2/entries/A", "cached");
    auto result = scan(PrivacyScanner::live(), home.path());
    EXPECT_EQ(paths(result, home.path()),
              (std::vector<std::string>{".mozilla/firefox/old.default/places.sqlite",
                                        ".config/mozilla/firefox/new.default-esr/places.sqlite",
                                        ".cache/mozilla/firefox/new.default-esr/cache2"}));

    TempFolder linked;
    database(linked, ".config/mozilla/firefox/p.default/places.sqlite", table("moz_places", 1));
    linked.write(".cache/mozilla/firefox/p.default/cache2/entries/A", "cached");
    // .mozilla now points at .config/mozilla, so one profile is reachable twice. It must be
    // reported once, under its real path.
    fs::create_symlink(linked / ".config/mozilla", linked / ".mozilla");
    result = scan(PrivacyScanner::live(), linked.path());
    EXPECT_EQ(paths(result, linked.path()), (std::vector<std::string>{".config/mozilla/firefox/p.default/places.sqlite",
                                                                     ".cache/mozilla/firefox/p.default/cache2"}));
}

// The configuration folder is where $XDG_CONFIG_HOME says: below the home, or
// elsewhere, where its profiles are found and cleaned all the same.
TEST(PrivacyScanner, TheConfigurationFolderWhereverItIs) {
    TempFolder home, elsewhere;
    auto paths = platform::Paths::forHome(home.path());
    // By default the config folder is ".config", relative to the home.
    EXPECT_EQ(PrivacyScanner::Layout::configFolder(paths), ".config");
    paths.configHome = home / "settings/xdg";
    // A config home inside the home is given relative to it.
    EXPECT_EQ(PrivacyScanner::Layout::configFolder(paths), "settings/xdg");
    paths.configHome = elsewhere.path();
    // A config home outside the home stays absolute.
    EXPECT_EQ(PrivacyScanner::Layout::configFolder(paths), elsewhere.path().string());
    paths.configHome = home.path().string() + "-other/config";
    // This path shares the home's text as a prefix but lies outside it, so it is kept absolute.
    // The check is by path components, not by string prefix.
    EXPECT_EQ(PrivacyScanner::Layout::configFolder(paths), home.path().string() + "-other/config");

    const std::string chrome = (elsewhere / "google-chrome/Default/History").string();
    database(elsewhere, "google-chrome/Default/History", table("urls", 1));
    const fs::path places = database(elsewhere, "mozilla/firefox/x.default/places.sqlite", table("moz_places", 3));
    // The layout is given the outside folder as its config folder, so profiles are found there
    // although the scan's home is elsewhere.
    const PrivacyScanner scanner(PrivacyScanner::Layout::freedesktop(elsewhere.path().string()));
    auto result = scan(scanner, home.path());
    std::vector<std::string> found;
    for (const auto& item : result.items) found.push_back(item.url.string());
    // Items outside the home keep absolute URLs, which is why plain url strings are compared here.
    EXPECT_EQ(found, (std::vector<std::string>{chrome, places.string()}));
    ASSERT_EQ(result.items.size(), 2u);
    // target maps a reported item back to what removal acts on: its URL and its category.
    const auto target = scanner.target(result.items[1]);
    ASSERT_TRUE(target);
    EXPECT_EQ(target->url, URL(places));
    EXPECT_EQ(target->category, PrivacyCategoryName::history);
}

TEST(PrivacyScanner, SignedInAndLoginsReadOnlyTheShapesTheyExpect) {
    struct Case {
        const char* content;
        bool signedIn;
        std::optional<int64_t> logins;
    };
    // signedIn needs a top-level object whose account_info is a non-empty array. jsonLogins needs
    // a top-level logins array. Objects, a top-level array, truncated JSON and an empty file all
    // give false and nullopt.
    const Case cases[] = {
        {R"({"account_info":[{}],"logins":[1,2]})", true, 2},
        {R"({"account_info":[],"logins":[]})", false, 0},
        {R"({"account_info":{"email":"x"},"logins":{"a":1}})", false, std::nullopt},
        {R"([{"account_info":[1]}])", false, std::nullopt},
        {R"({"account_info":[1],)", false, std::nullopt},
        {"", false, std::nullopt},
    };
    TempFolder tmp;
    for (const auto& c : cases) {
        auto file = tmp.write("file.json", c.content);
        EXPECT_EQ(PrivacyScanner::signedIn(file), c.signedIn) << c.content;
        EXPECT_EQ(PrivacyScanner::jsonLogins(file), c.logins) << c.content;
    }
    // A missing file is not signed in and has no count, rather than throwing.
    EXPECT_FALSE(PrivacyScanner::signedIn(tmp / "missing"));
    EXPECT_EQ(PrivacyScanner::jsonLogins(tmp / "missing"), std::nullopt);
}

TEST(PrivacyScanner, OneFacetOfEightCategories) {
    // The date passed in plays no part in the checks below.
    auto facets = PrivacyScanner().facets(Date());
    ASSERT_EQ(facets.size(), 1u);
    EXPECT_EQ(facets[0].title, "By category");
    std::vector<std::string> ids, titles;
    for (const auto& bucket : facets[0].buckets) {
        ids.push_back(bucket.id);
        titles.push_back(bucket.title);
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"cat.history", "cat.downloads", "cat.cookies", "cat.cache",
                                             "cat.autofill", "cat.session", "cat.siteStorage", "cat.passwords"}));
    EXPECT_EQ(titles, (std::vector<std::string>{"History", "Downloads list", "Cookies", "Cache",
                                                "Autofill and form history", "Last session", "Site storage",
                                                "Saved passwords"}));
    ScanItem item;
    item.tags["cat"] = "cookies";
    // Buckets match on the cat tag: bucket 0 is history, so it rejects a cookies item, which
    // bucket 2 takes.
    EXPECT_FALSE(facets[0].buckets[0].contains(item));
    EXPECT_TRUE(facets[0].buckets[2].contains(item));
    EXPECT_EQ(PrivacyScanner().moduleID(), "privacy");
    // live() uses the freedesktop layout on this system.
    EXPECT_EQ(PrivacyScanner::live().layout, PrivacyScanner::Layout::freedesktop());
}

// What removing a database moves to the Trash is its size: the database with
// its rollback journal, write-ahead log and the log's index, while its own
// file's size stays what tells it unchanged. A count that couldn't be made, a
// database and log past what a count copies among them, says so in its badge
// and why in its reason.
TEST(PrivacyScanner, ADatabaseIsSizedWithItsSideFilesAndACountNotMadeSaysWhy) {
    TempFolder home;
    TempFolder scratch;
    // Counts copy files into TMPDIR, so the scratch folder lets the end of the test check that
    // nothing is left behind.
    ScopedEnvironment temporary("TMPDIR", scratch.path().string());
    const std::string profile = ".mozilla/firefox/x1.default-esr/";
    const fs::path places = database(home, profile + "places.sqlite",
                                     both(table("moz_places", 3), {"CREATE TABLE moz_bookmarks (id INTEGER PRIMARY KEY, fk INTEGER)"}));
    // A browser running: its newest places only in the log, beside its index.
    SQLiteReader browser(SQLiteReader::WritablePath{places});
    // Turning off autocheckpoint keeps the insert out of the main file, so counting 4 entries
    // proves the count reads the log.
    browser.exec({"PRAGMA journal_mode=WAL", "PRAGMA wal_autocheckpoint=0",
                  "INSERT INTO moz_places (value) VALUES ('only in the log')"});
    // A log as large as a count copies at most, sparse: its count is not begun.
    const fs::path cookies = database(home, profile + "cookies.sqlite", table("moz_cookies", 2));
    // This creates the log empty, then extends it to the copy limit. Together with the database,
    // it goes past what a count copies, so no count is started.
    std::ofstream(cookies.string() + "-wal").flush();
    fs::resize_file(cookies.string() + "-wal", static_cast<uintmax_t>(SQLiteReader::defaultCopyLimit));
    // A non-database formhistory file and broken logins JSON each give "not counted" with a
    // different reason.
    home.write(profile + "formhistory.sqlite", "no database");
    home.write(profile + "logins.json", "{not json");

    const auto items = byPath(scan(PrivacyScanner(PrivacyScanner::Layout::freedesktop()), home.path()), home.path());
    auto sizes = [](const fs::path& path) {
        auto values = FileWalker::values(URL(path), platform::FileFacts::live());
        EXPECT_TRUE(values) << path;
        // The allocated size prefers the total, which includes resource forks, then the plain
        // allocated size, then 0. This mirrors how the item is sized.
        return values ? std::pair<int64_t, int64_t>{values->fileSize.value_or(0),
                                                    values->totalFileAllocatedSize.value_or(values->fileAllocatedSize.value_or(0))}
                      : std::pair<int64_t, int64_t>{};
    };
    const auto database = sizes(places);
    const auto log = sizes(places.string() + "-wal");
    const auto index = sizes(places.string() + "-shm");
    ASSERT_GT(log.first, 0);
    const ScanItem& history = items.at(profile + "places.sqlite");
    // The logical size is the sum of the database, log and index. ownLogicalSize below stays the
    // database alone.
    EXPECT_EQ(history.logicalSize, database.first + log.first + index.first);
    EXPECT_EQ(history.allocatedSize, database.second + log.second + index.second);
    EXPECT_EQ(history.ownLogicalSize(), database.first);
    // 3 rows in the main file plus 1 only in the log gives 4.
    EXPECT_EQ(history.badge, "4 entries");

    const ScanItem& big = items.at(profile + "cookies.sqlite");
    // The cookies database has no -shm, so its size is the file plus the sparse log at exactly the
    // limit.
    EXPECT_EQ(big.logicalSize, static_cast<int64_t>(fs::file_size(cookies)) + SQLiteReader::defaultCopyLimit);
    EXPECT_EQ(big.badge, "not counted");
    EXPECT_EQ(tag(big, "rows"), std::nullopt);
    EXPECT_EQ(big.reason, "Cookies set by websites; removing them signs you out of sites. Its entries couldn't be "
                          "counted: the database and its log are larger than a count reads (" +
                              platform::formatByteCount(SQLiteReader::defaultCopyLimit) + ").");
    EXPECT_EQ(platform::formatByteCount(SQLiteReader::defaultCopyLimit), "268.4 MB");

    const ScanItem& forms = items.at(profile + "formhistory.sqlite");
    EXPECT_EQ(forms.badge, "not counted");
    EXPECT_EQ(forms.reason, "Form entries the browser offers to fill in again. Its entries couldn't be counted: "
                            "file is not a database.");
    EXPECT_EQ(forms.ownLogicalSize(), forms.logicalSize); // nothing beside it
    const ScanItem& logins = items.at(profile + "logins.json");
    EXPECT_EQ(logins.badge, "not counted");
    // Unreadable logins JSON gives the reason with no cause added after it.
    EXPECT_EQ(logins.reason, "Saved passwords are counted only; Orvo Clean never removes them. Its entries "
                             "couldn't be counted.");
    // The counts cleaned up every copy they made in TMPDIR.
    EXPECT_TRUE(fs::is_empty(scratch.path()));
}

// A count killed while it copied a log left part of a history in the temporary
// folder: the next scan removes it though no database it counts has a log,
// while a copy a running count holds, and anything else there, stays.
TEST(PrivacyScanner, AScanRemovesACopyAKilledCountLeftWhetherOrNotItCopies) {
    TempFolder home;
    TempFolder scratch;
    ScopedEnvironment temporary("TMPDIR", scratch.path().string());
    // This database has no log, so this scan copies nothing. Any leftover removed below was
    // removed anyway.
    database(home, ".config/chromium/Default/History", table("urls", 2));
    // A leftover copy folder with the count's prefix and no holder stands for a count that was
    // killed.
    const fs::path killed = scratch.folder("orvo-sqlite-k1ll3d");
    scratch.write("orvo-sqlite-k1ll3d/database", "half a history");
    const fs::path held = scratch.folder("orvo-sqlite-h3ld00");
    // An exclusive flock on the folder stands for a running count holding its copy, so the scan
    // must leave it.
    const int holder = ::open(held.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    // A file without the prefix must survive the cleanup.
    scratch.write("notes.txt", "someone's");

    const auto items = byPath(scan(PrivacyScanner(PrivacyScanner::Layout::freedesktop()), home.path()), home.path());
    EXPECT_EQ(items.at(".config/chromium/Default/History").badge, "2 entries");
    EXPECT_FALSE(fs::exists(killed));
    EXPECT_TRUE(fs::exists(held));
    EXPECT_TRUE(fs::exists(scratch / "notes.txt"));
    ::close(holder);
}

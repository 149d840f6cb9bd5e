/*
 * Tests JunkCatalog end to end: decoding and re-encoding the catalog's JSON, refusing a whole file
 * for any one fault, giving short error messages for huge or deeply nested values, matching a path
 * to the row that claims it, telling app cache names apart, checking the shipped catalog's shape,
 * and deciding when `permitsPermanentDelete` allows removal. The `row` helper builds rows that
 * differ only in id, path, listing and class. `CacheHome` pairs a temporary home folder with a
 * three-row catalog and defaults to the live file facts. The later tests swap in `FakeFileFacts`
 * to pretend about volumes, unreadable entries and missing values without touching a real disk.
 */
#include "OrvoCore/Removal/JunkCatalog.hpp"
#include "Platform/Paths.hpp"
#include "Support/FakeFileFacts.hpp"
#include "Support/TempFolder.hpp"

#include <gtest/gtest.h>
#include <set>

using namespace orvo;
namespace fs = std::filesystem;
using Listing = JunkLocation::Listing;

namespace {

// Category and reason are fixed because no test here checks them. The class defaults to
// `regenerableCache` so that cache rows need no class argument; the log rows pass `JunkClass::log`
// explicitly.
JunkLocation row(std::string id, std::string path, Listing listing, JunkClass junkClass = JunkClass::regenerableCache) {
    JunkLocation r;
    r.id = std::move(id);
    r.category = "Cat";
    r.path = std::move(path);
    r.listing = listing;
    r.junkClass = junkClass;
    r.reason = "because";
    return r;
}

// Turns a missed lookup into "none" so EXPECT_STREQ can compare a null result with an expected id,
// and a failure names the row that matched.
const char* idOf(const JunkLocation* r) { return r ? r->id.c_str() : "none"; }

} // namespace

// The input carries keys the decoder must ignore ("extra" at the top, "unknown" in a row), a null
// name that must read as absent, and an escaped slash that must decode to "/". On the way out the
// field is written under "class", not under its member name, no null is written for an absent
// value, and decoding the output gives back an equal catalog.
TEST(JunkCatalog, DecodesTheFileFormatAndWritesItBack) {
    auto catalog = JunkCatalog::fromJSON(R"({"version": 7, "extra": true, "locations": [
        {"id": "a", "category": "C", "path": "Library/Caches", "listing": "perAppCaches", "class": "regenerableCache",
         "reason": "r", "name": null, "bundleID": "com.x.y", "unknown": 1},
        {"id": "b", "category": "C", "name": "N", "path": "x\/y", "listing": "versions", "class": "oldVersion",
         "reason": "r", "activeLink": "x/current", "source": "s"}]})");
    // ASSERT rather than EXPECT, so the lines below never dereference an empty optional.
    ASSERT_TRUE(catalog);
    EXPECT_EQ(catalog->version, 7);
    ASSERT_EQ(catalog->locations.size(), 2u);
    const auto& a = catalog->locations[0];
    EXPECT_EQ(a.listing, Listing::perAppCaches);
    EXPECT_EQ(a.name, std::nullopt);
    EXPECT_EQ(a.bundleID, "com.x.y");
    const auto& b = catalog->locations[1];
    EXPECT_EQ(b.path, "x/y");
    EXPECT_EQ(b.junkClass, JunkClass::oldVersion);
    EXPECT_EQ(b.activeLink, "x/current");
    EXPECT_EQ(b.source, "s");

    // The search for `"class":"regenerableCache"` with no space after the colon relies on `toJSON`
    // writing compact text.
    std::string text = catalog->toJSON();
    EXPECT_NE(text.find(R"("class":"regenerableCache")"), std::string::npos);
    EXPECT_EQ(text.find("junkClass"), std::string::npos);
    EXPECT_EQ(text.find("null"), std::string::npos); // absent values are left out
    EXPECT_EQ(JunkCatalog::fromJSON(text), catalog);
}

// Each bad row differs from the good one in a single way: an unknown class, a listing in the wrong
// case, a missing reason, a null path, a number for the id, a number for the name, or a string in
// place of an object.
TEST(JunkCatalog, AnyFaultDiscardsTheWholeFile) {
    const std::string good =
        R"({"id": "ok", "category": "C", "path": "p", "listing": "itself", "class": "log", "reason": "r"})";
    ASSERT_TRUE(JunkCatalog::fromJSON(R"({"version": 1, "locations": [)" + good + "]}"));
    const char* bad[] = {
        R"({"id": "x", "category": "C", "path": "p", "listing": "itself", "class": "junk", "reason": "r"})",
        R"({"id": "x", "category": "C", "path": "p", "listing": "Itself", "class": "log", "reason": "r"})",
        R"({"id": "x", "category": "C", "path": "p", "listing": "itself", "class": "log"})",
        R"({"id": "x", "category": "C", "path": null, "listing": "itself", "class": "log", "reason": "r"})",
        R"({"id": 3, "category": "C", "path": "p", "listing": "itself", "class": "log", "reason": "r"})",
        R"({"id": "x", "category": "C", "path": "p", "listing": "itself", "class": "log", "reason": "r", "name": 1})",
        R"("not a row")",
    };
    for (const char* r : bad) {
        // One bad row next to a good one: no row survives.
        EXPECT_EQ(JunkCatalog::fromJSON(R"({"version": 1, "locations": [)" + good + "," + r + "]}"), std::nullopt) << r;
    }
    // A fractional version, a missing version, missing locations, a top-level array and cut-off
    // text are each refused at the file level.
    EXPECT_EQ(JunkCatalog::fromJSON(R"({"version": 1.5, "locations": []})"), std::nullopt);
    EXPECT_EQ(JunkCatalog::fromJSON(R"({"locations": []})"), std::nullopt);
    EXPECT_EQ(JunkCatalog::fromJSON(R"({"version": 1})"), std::nullopt);
    EXPECT_EQ(JunkCatalog::fromJSON("[]"), std::nullopt);
    EXPECT_EQ(JunkCatalog::fromJSON("{"), std::nullopt);

    // `load` never fails outright. A file that does not decode gives version 1 with no rows rather
    // than the file's own version 9, and a missing file gives the same empty catalog.
    test::TempFolder tmp;
    auto file = tmp.write("JunkCatalog.json", std::string(R"({"version": 9, "locations": [)") + bad[0] + "]}");
    JunkCatalog loaded = JunkCatalog::load(file);
    EXPECT_EQ(loaded.version, 1);
    EXPECT_TRUE(loaded.locations.empty());
    EXPECT_EQ(JunkCatalog::load(tmp / "missing.json"), (JunkCatalog{1, {}}));
}

// The optional second argument of `fromJSON` receives the reason for a refusal. 70,000 nested
// brackets are refused by the parser itself. 60 levels parse, and only then fail as a listing. A
// 1,048,576-byte string (1 << 20) still yields the same short message, so the message never echoes
// the value.
TEST(JunkCatalog, AHugeOrDeeplyNestedValueIsRefusedWithAShortMessage) {
    auto row = [](const std::string& listing) {
        return R"({"version": 1, "locations": [{"id": "x", "category": "C", "path": "p", "listing": )" + listing +
               R"(, "class": "log", "reason": "r"}]})";
    };
    const struct {
        std::string text;
        std::string why;
    } cases[] = {
        // Writing this value out would recurse once per level, far past the stack.
        {row(std::string(70000, '[') + std::string(70000, ']')), "the text isn't JSON, or is nested too deeply"},
        {row(std::string(60, '[') + std::string(60, ']')), "listing is not one of its names"},
        {row("\"" + std::string(1 << 20, 'x') + "\""), "listing is not one of its names"},
        {R"({"version": 1, "locations": [{"id": "x", "category": "C", "path": "p", "listing": "itself"}]})",
         "class is missing"},
    };
    for (const auto& c : cases) {
        std::string why;
        // Each case must both fail and set exactly the expected message.
        EXPECT_EQ(JunkCatalog::fromJSON(c.text, &why), std::nullopt);
        EXPECT_EQ(why, c.why);
    }
}

// A children row claims only the visible direct children of its folder, with or without a trailing
// slash. A perAppCaches row claims only children that pass `looksLikeAppCache`, so "Homebrew" and
// "com.apple.Safari" stay unclaimed. An itself row claims only its own path. When two rows match,
// the longer path wins, so c.ips goes to "reports" while DiagnosticReports itself is a child of
// "logs". On an equal path, the first row wins. A composed "é" in a row matches "e" plus a
// combining accent, and a path outside the home never matches.
TEST(JunkCatalog, LocationClaimsByListingAndPrefersTheLongerPath) {
    const std::string home = "/Users/u";
    // The outer row comes first: the inner one still wins for its own children.
    JunkCatalog catalog{1,
                        {row("logs", "Library/Logs", Listing::children, JunkClass::log),
                         row("caches", "Library/Caches", Listing::perAppCaches),
                         row("reports", "Library/Logs/DiagnosticReports", Listing::children, JunkClass::log),
                         row("derived", "Library/Developer/DerivedData", Listing::itself),
                         row("tieFirst", "A/bb", Listing::children),
                         row("tieSecond", "A/bb", Listing::versions),
                         row("accent", "Caf\u00e9", Listing::children)}};
    struct Case {
        const char* path;
        const char* expected;
    };
    const Case cases[] = {
        {"/Users/u/Library/Logs/x.log", "logs"},
        {"/Users/u/Library/Logs/x.log/", "logs"},
        {"/Users/u/Library/Logs", "none"},                      // a children row never claims its own folder
        {"/Users/u/Library/Logs/.hidden", "none"},
        {"/Users/u/Library/Logs/a/b.log", "none"},              // only direct children
        {"/Users/u/Library/Logs/DiagnosticReports", "logs"},    // a child of the outer row
        {"/Users/u/Library/Logs/DiagnosticReports/c.ips", "reports"},
        {"/Users/u/Library/Caches/com.example.app", "caches"},
        {"/Users/u/Library/Caches/Homebrew", "none"},
        {"/Users/u/Library/Caches/com.apple.Safari", "none"},
        {"/Users/u/Library/Caches/.com.example.app", "none"},
        {"/Users/u/Library/Developer/DerivedData", "derived"},
        {"/Users/u/Library/Developer/DerivedData/Proj-abc", "none"}, // an itself row claims only itself
        {"/Users/u/A/bb/x", "tieFirst"},
        {"/Users/u/Cafe\u0301/x", "accent"}, // canonically equivalent text
        {"/Users/other/Library/Logs/x.log", "none"},
    };
    // `location` takes the home separately; the row paths are relative to it.
    for (const auto& c : cases) EXPECT_STREQ(idOf(catalog.location(c.path, home)), c.expected) << c.path;

    // The order of the rows does not change which wins, except on a tie.
    std::reverse(catalog.locations.begin(), catalog.locations.end());
    EXPECT_STREQ(idOf(catalog.location("/Users/u/Library/Logs/DiagnosticReports/c.ips", home)), "reports");
    EXPECT_STREQ(idOf(catalog.location("/Users/u/A/bb/x", home)), "tieSecond");
}

// Accepted names have at least two dot-separated parts, none empty. Each part may hold letters of
// any script, digits, "-" and "_". Spaces, "+", stray dots and bytes that are not UTF-8 are
// refused. A name with "com.apple" followed by more parts is refused in any letter case, yet
// "com.apple" alone passes.
TEST(JunkCatalog, LooksLikeAppCacheWantsABundleIdentifierThatIsNotApples) {
    struct Case {
        const char* name;
        bool expected;
    };
    const Case cases[] = {
        {"com.example.app", true},
        {"org.mozilla.firefox", true},
        {"com.example.my-app_2", true},
        {"com.apple", true},
        {"jp.co.\u30a2\u30d7\u30ea", true},     // letters of any script
        {"de.cafe\u0301.app", true},            // a letter with a combining accent
        {"app", false},
        {"com..example", false},
        {".com.example", false},
        {"com.example.", false},
        {"com.example app", false},
        {"com.example+app", false},
        {"com.apple.Safari", false},
        {"COM.Apple.safari", false},
        {"com.apple.", false},
        {"com.\xff.x", false},                  // not UTF-8
    };
    for (const auto& c : cases) EXPECT_EQ(JunkCatalog::looksLikeAppCache(c.name), c.expected) << c.name;
}

// Checks the file found by `findResource`: `bundled()` must equal what the file decodes to, it
// must hold more than 20 rows, and each row must have a unique id, a non-empty relative path with
// no leading or trailing slash, and a reason.
TEST(JunkCatalog, TheShippedCatalogLoadsAndIsWellFormed) {
    auto file = platform::findResource("JunkCatalog.json");
    ASSERT_TRUE(file);
    auto text = test::readFile(*file);
    auto decoded = JunkCatalog::fromJSON(text);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(JunkCatalog::bundled(), *decoded);
    EXPECT_GT(decoded->locations.size(), 20u);
    std::set<std::string> ids;
    for (const auto& r : decoded->locations) {
        SCOPED_TRACE(r.id);
        // `insert` reports false for an id already seen, so a duplicate fails here.
        EXPECT_TRUE(ids.insert(r.id).second);
        EXPECT_FALSE(r.path.empty());
        EXPECT_FALSE(r.path.starts_with('/') || r.path.ends_with('/'));
        EXPECT_FALSE(r.reason.empty());
        // Without its link a versions row lists nothing; no other row reads one.
        EXPECT_EQ(r.listing == Listing::versions, r.activeLink.has_value());
    }
}

namespace {

// A fake home with one cache row of each kind that matters, plus a log row.
struct CacheHome {
    // `TempFolder` gives the fake home a fresh folder of its own for each `CacheHome`.
    test::TempFolder home;
    // A perAppCaches row and a children row, the two cache shapes, plus a log row that is never a
    // cache.
    JunkCatalog catalog{1,
                        {row("caches", "Library/Caches", Listing::perAppCaches),
                         row("xdg", ".cache", Listing::children),
                         row("logs", "Library/Logs", Listing::children, JunkClass::log)}};
    // Joins `rel` onto the home. The live facts read the real disk; a test passes `FakeFileFacts`
    // to change what a particular path reports.
    bool permits(const fs::path& rel, const platform::FileFacts& files = platform::FileFacts::live()) const {
        return catalog.permitsPermanentDelete(home / rel, home.path(), files);
    }
};

} // namespace

// Allowed: a per-app cache folder, even an empty one, and a direct child of a children row.
// Refused: a file where a folder is required, a non-cache row, the row folder itself, anything
// deeper, a missing item, a path through "..", "/Users" with "/" as home, and a relative path.
TEST(JunkCatalog, PermitsPermanentDeleteOnlyForRealCachesOnOneVolume) {
    CacheHome h;
    h.home.write("Library/Caches/com.example.app/blob", "x");
    h.home.write("Library/Caches/com.example.file", "x");
    h.home.write(".cache/tool/a/b", "x");
    h.home.write("Library/Logs/app.log", "x");
    h.home.folder("Library/Caches/com.example.empty");

    EXPECT_TRUE(h.permits("Library/Caches/com.example.app"));
    EXPECT_TRUE(h.permits("Library/Caches/com.example.empty"));
    EXPECT_TRUE(h.permits(".cache/tool"));
    EXPECT_FALSE(h.permits("Library/Caches/com.example.file")); // a per-app cache must be a folder
    EXPECT_FALSE(h.permits("Library/Logs/app.log"));            // not a cache row
    EXPECT_FALSE(h.permits("Library/Caches"));                  // the row folder itself
    EXPECT_FALSE(h.permits(".cache/tool/a"));                   // deeper than the row claims
    EXPECT_FALSE(h.permits("Library/Caches/com.example.missing"));
    EXPECT_FALSE(h.catalog.permitsPermanentDelete(h.home / "Library/Caches/../Caches/com.example.app", h.home.path()));
    EXPECT_FALSE(h.catalog.permitsPermanentDelete("/Users", "/"));
    EXPECT_FALSE(h.catalog.permitsPermanentDelete("relative/.cache/tool", h.home.path()));
}

// A link is refused whether it is the item itself, the row's folder, or a folder above the row.
TEST(JunkCatalog, PermitsPermanentDeleteRefusesLinks) {
    CacheHome h;
    h.home.write("elsewhere/com.example.app/blob", "x");
    h.home.folder("Library/Caches");
    // The item itself is a link.
    fs::create_directory_symlink(h.home / "elsewhere/com.example.app", h.home / "Library/Caches/com.example.link");
    EXPECT_FALSE(h.permits("Library/Caches/com.example.link"));

    // The row's folder is a link, or lies below one.
    CacheHome linkedRow;
    linkedRow.home.write("real-cache/tool/blob", "x");
    fs::create_directory_symlink(linkedRow.home / "real-cache", linkedRow.home / ".cache");
    EXPECT_FALSE(linkedRow.permits(".cache/tool"));

    CacheHome linkedLibrary;
    linkedLibrary.home.write("RealLibrary/Caches/com.example.app/blob", "x");
    fs::create_directory_symlink(linkedLibrary.home / "RealLibrary", linkedLibrary.home / "Library");
    EXPECT_FALSE(linkedLibrary.permits("Library/Caches/com.example.app"));
}

// Links before the item are resolved first and the real parent is judged. "shortcut/tool" really
// lies in .cache and passes; ".cache/alias/tool" really lies in not-a-row and fails. A home
// reached through a link is resolved the same way.
TEST(JunkCatalog, PermitsPermanentDeleteJudgesTheResolvedParent) {
    CacheHome h;
    h.home.write(".cache/tool/blob", "x");
    h.home.write("not-a-row/tool/blob", "x");
    fs::create_directory_symlink(h.home / ".cache", h.home / "shortcut");
    fs::create_directory_symlink(h.home / "not-a-row", h.home / ".cache/alias");
    EXPECT_TRUE(h.permits("shortcut/tool"));        // really .cache/tool
    EXPECT_FALSE(h.permits(".cache/alias/tool"));   // really not-a-row/tool

    // The home folder given through a link is resolved too.
    test::TempFolder outside;
    fs::create_directory_symlink(h.home.path(), outside / "home-link");
    EXPECT_TRUE(h.catalog.permitsPermanentDelete(outside / "home-link/.cache/tool", outside / "home-link"));
}

// Every entry under the item is checked. Another volume anywhere below the item, an entry that
// can't be read, or an entry with no values refuses the whole item. The comparison is with the
// item's own volume: when the item itself is on the other volume, as are its contents, it passes.
TEST(JunkCatalog, PermitsPermanentDeleteWantsTheWholeSubtreeOnTheItemsVolume) {
    CacheHome h;
    h.home.write(".cache/tool/deep/er/blob", "x");
    h.home.write(".cache/tool/other", "x");
    const std::string tool = (h.home / ".cache/tool").string();
    {
        test::FakeFileFacts files;
        files.otherVolume.insert(tool + "/deep/er"); // a mount two levels down
        EXPECT_FALSE(h.permits(".cache/tool", files));
    }
    {
        test::FakeFileFacts files;
        files.otherVolume.insert(tool + "/other"); // a file on another volume
        EXPECT_FALSE(h.permits(".cache/tool", files));
    }
    {
        test::FakeFileFacts files;
        files.unreadable[tool + "/deep"] = EACCES; // what can't be read can't be vouched for
        EXPECT_FALSE(h.permits(".cache/tool", files));
    }
    {
        test::FakeFileFacts files;
        files.noValues.insert(tool + "/deep/er/blob");
        EXPECT_FALSE(h.permits(".cache/tool", files));
    }
    {
        test::FakeFileFacts files;
        files.otherVolume.insert(tool); // the item and all it holds on one other volume
        EXPECT_TRUE(h.permits(".cache/tool", files));
    }
}

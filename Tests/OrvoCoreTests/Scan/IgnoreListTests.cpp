/*
 * Tests the persisted ignore list and its matcher. IgnoreList keeps IgnoreEntry rules in memory
 * and in a JSON array at its file path, adds and removes them with duplicate and usability checks,
 * clears sections behind a backup, and exports and imports files. Most tests save through one
 * IgnoreList and reopen the file with a fresh one to check what reached disk. IgnoreMatcher, built
 * from entries directly or by IgnoreList::matcher for one module, sorts a path into none, item or
 * tree, folding letter case as an injected volume probe says.
 */
#include "OrvoCore/Scan/IgnoreList.hpp"
#include "OrvoCore/Scan/IgnoreImportError.hpp"
#include "Platform/Errors.hpp"
#include "Support/TempFolder.hpp"

#include <gtest/gtest.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <set>
#include <sys/stat.h>

using namespace orvo;
namespace fs = std::filesystem;
using Kind = IgnoreEntry::Kind;

namespace {

// Each call draws a fresh random id but keeps origin "settings" and one fixed whole-second date.
// Two rules made with equal kind, path, module and bundle therefore differ only in id, which the
// duplicate tests rely on.
IgnoreEntry rule(Kind kind, std::string path, std::optional<std::string> module = std::nullopt,
                 std::optional<std::string> bundleID = std::nullopt) {
    IgnoreEntry e;
    e.id = UUID::random();
    e.kind = kind;
    e.path = std::move(path);
    e.bundleID = std::move(bundleID);
    e.module = std::move(module);
    e.addedFrom = "settings";
    e.added = *Date::fromISO8601("2024-05-01T12:00:00Z");
    return e;
}

// The only key is CFBundleIdentifier, which is enough for IgnoreEntry::make and the matcher to
// read an identifier from a folder's Contents/Info.plist.
std::string infoList(const std::string& identifier) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
           "<string>" + identifier + "</string></dict></plist>\n";
}

// Gives the same answer for every place: false makes rules case-insensitive, true case-sensitive,
// and nullopt is treated as insensitive. When asked is given, each queried path is recorded; the
// lambda holds the raw pointer, so that vector must outlive the matcher.
platform::CaseSensitivityProbe fixedVolume(std::optional<bool> answer, std::vector<fs::path>* asked = nullptr) {
    return [answer, asked](const fs::path& place) {
        if (asked) asked->push_back(place);
        return answer;
    };
}

std::string listText(const std::string& objects) { return "[" + objects + "]"; }

// A valid stored object with every required key; each broken variant in the bad-file test differs
// from it by one substitution.
const char* goodObject = R"({"added":"2024-05-01T12:00:00Z","addedFrom":"junk","id":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f","kind":"folder","path":"/a/Build"})";

} // namespace

// Besides the points in the test name, absent optionals are left out rather than written as null:
// the folder object has no bundleID or module key.
TEST(IgnoreList, SavedFileHasSortedKeysEscapedSlashesUpperCaseIdsAndWholeSecondDates) {
    test::TempFolder tmp;
    IgnoreList list(tmp / "data" / "IgnoreList.json");
    EXPECT_FALSE(fs::exists(list.file)); // nothing is written before the first change

    auto app = rule(Kind::app, "/Apps/Tool.app", "apps", "com.example.tool");
    // Parsed from lower case, written back in upper case.
    app.id = *UUID::fromString("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    app.addedFrom = "apps";
    auto folder = rule(Kind::folder, "/a/Build");
    folder.id = *UUID::fromString("00000000-0000-4000-8000-0000000000AB");
    folder.added = *Date::fromISO8601("2023-12-31T23:59:59Z");
    // Objects are written in add order, not by date: the older folder rule comes second.
    list.add({app, folder});

    EXPECT_EQ(test::readFile(list.file), R"([
  {
    "added": "2024-05-01T12:00:00Z",
    "addedFrom": "apps",
    "bundleID": "com.example.tool",
    "id": "E621E1F8-C36C-495A-93FC-0C247A3E6E5F",
    "kind": "app",
    "module": "apps",
    "path": "\/Apps\/Tool.app"
  },
  {
    "added": "2023-12-31T23:59:59Z",
    "addedFrom": "settings",
    "id": "00000000-0000-4000-8000-0000000000AB",
    "kind": "folder",
    "path": "\/a\/Build"
  }
])");
    // The reopened entries compare equal, so escaped slashes and upper-case ids read back to the
    // same values.
    IgnoreList reopened(list.file);
    EXPECT_EQ(reopened.entries(), (std::vector<IgnoreEntry>{app, folder}));
}

// A file that fails to parse throws UserError from the constructor and is never rewritten, so a
// hand-edited list is not lost by opening it.
TEST(IgnoreList, AFileThatDoesNotDecodeCannotBeOpenedAndStaysByteIdentical) {
    std::string good = goodObject;
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string s = good;
        s.replace(s.find(from), from.size(), to);
        return listText(s);
    };
    const std::string bad[] = {
        replaced("12:00:00Z", "12:00:00.5Z"),         // fractional seconds
        replaced("\"folder\"", "\"Folder\""),          // unknown kind
        replaced("\"folder\"", "\"tree\""),
        replaced("\"addedFrom\":\"junk\",", ""),       // a required key missing
        replaced("\"junk\"", "7"),                     // a key of the wrong type
        replaced("e621e1f8-", "e621e1f8"),             // no UUID
        listText(good + ",1"),                         // one bad object spoils the file
        "{}",
        "",
        "[" + good,
    };
    for (const auto& content : bad) {
        // A fresh folder per case, so no file is left over from the case before.
        test::TempFolder tmp;
        auto file = tmp.write("IgnoreList.json", content);
        EXPECT_THROW(IgnoreList{file}, UserError) << content;
        EXPECT_EQ(test::readFile(file), content);
    }
}

// One path mixes escaped and plain slashes, the id is lower case, bundleID is null and "extra" is
// an unknown key; all are accepted.
TEST(IgnoreList, ReadsBothSlashFormsEitherIdCaseAndNullOptionals) {
    test::TempFolder tmp;
    auto file = tmp.write("IgnoreList.json",
                          R"([{"added":"2024-05-01T12:00:00Z","addedFrom":"junk","bundleID":null,"extra":1,)"
                          R"("id":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f","kind":"exactPath","path":"\/a\/b/c.txt"}])");
    IgnoreList list(file);
    auto entries = list.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].path, "/a/b/c.txt");
    EXPECT_EQ(entries[0].id.uuidString(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    // A null optional reads the same as a missing one.
    EXPECT_FALSE(entries[0].bundleID);
    EXPECT_FALSE(entries[0].module);
    EXPECT_EQ(entries[0].kind, Kind::exactPath);
}

// Two rules are duplicates when kind, path, module and bundle identifier agree; id, origin and
// date are not compared.
TEST(IgnoreList, AddKeepsOneRulePerKindPathBundleAndModule) {
    test::TempFolder tmp;
    IgnoreList list(tmp / "IgnoreList.json");
    auto first = rule(Kind::folder, "/a/Build", "junk");
    // add returns only the entries it actually took.
    EXPECT_EQ(list.add({first}), std::vector<IgnoreEntry>{first});

    // Same rule again (new id, other origin and date): nothing is added.
    auto again = rule(Kind::folder, "/a/Build", "junk");
    again.addedFrom = "junk";
    again.added = Date{0};
    EXPECT_TRUE(list.add({again}).empty());

    // Another tool, every tool, another kind: all new. Entries of one call are
    // not compared with each other.
    auto otherTool = rule(Kind::folder, "/a/Build", "largeOld");
    auto everyTool = rule(Kind::folder, "/a/Build");
    auto asItem = rule(Kind::exactPath, "/a/Build", "junk");
    auto twice = rule(Kind::exactPath, "/x");
    auto twiceAgain = rule(Kind::exactPath, "/x");
    // An app rule with no bundle identifier is dropped without an error: it appears neither in the
    // result nor in entries.
    auto appWithoutID = rule(Kind::app, "/Apps/Plain");
    auto added = list.add({otherTool, everyTool, appWithoutID, asItem, twice, twiceAgain});
    EXPECT_EQ(added, (std::vector<IgnoreEntry>{otherTool, everyTool, asItem, twice, twiceAgain}));
    // first, otherTool, everyTool, asItem, twice and twiceAgain make six.
    EXPECT_EQ(list.entries().size(), 6u);
    // The saved file matches memory after every successful add.
    EXPECT_EQ(IgnoreList(list.file).entries(), list.entries());
}

TEST(IgnoreList, RemoveReturnsTheRemovedRulesInStoredOrder) {
    test::TempFolder tmp;
    IgnoreList list(tmp / "IgnoreList.json");
    auto a = rule(Kind::exactPath, "/a"), b = rule(Kind::exactPath, "/b"), c = rule(Kind::exactPath, "/c");
    list.add({a, b, c});
    // Asked for c then a plus an unknown id, remove returns a then c, the stored order, and skips
    // the unknown id.
    EXPECT_EQ(list.remove({c.id, a.id, UUID::random()}), (std::vector<IgnoreEntry>{a, c}));
    EXPECT_EQ(IgnoreList(list.file).entries(), std::vector<IgnoreEntry>{b});
}

TEST(IgnoreList, AFailedSaveKeepsTheChangeForTheNextSave) {
    test::TempFolder tmp;
    IgnoreList list(tmp / "data" / "IgnoreList.json");
    auto a = rule(Kind::exactPath, "/a"), b = rule(Kind::exactPath, "/b");
    // With the parent folder gone the write fails; the save does not recreate it.
    fs::remove_all(tmp / "data");
    EXPECT_THROW(list.add({a}), UserError);
    // The failed save still leaves the rule in memory, so the next successful save writes it
    // together with b.
    EXPECT_EQ(list.entries(), std::vector<IgnoreEntry>{a});
    fs::create_directory(tmp / "data");
    list.add({b});
    EXPECT_EQ(IgnoreList(list.file).entries(), (std::vector<IgnoreEntry>{a, b}));
}

// The check happens before the rule enters memory; otherwise every later save would keep failing
// on it.
TEST(IgnoreList, ARuleThatCannotBeEncodedIsRefusedBeforeItSpoilsLaterSaves) {
    test::TempFolder tmp;
    IgnoreList list(tmp / "IgnoreList.json");
    // This path is refused by add because the list cannot encode it.
    EXPECT_THROW(list.add({rule(Kind::exactPath, "/a/\xff\xfe")}), UserError);
    EXPECT_TRUE(list.entries().empty());
    auto fine = rule(Kind::exactPath, "/a/fine");
    EXPECT_EQ(list.add({fine}).size(), 1u);
    EXPECT_EQ(IgnoreList(list.file).entries(), std::vector<IgnoreEntry>{fine});
}

// reset writes the whole list to a backup before clearing, then saves. module(nullopt) clears only
// rules with no module, module("junk") only junk's, all() everything.
TEST(IgnoreList, ResetBacksUpEveryRuleAndClearsOneSection) {
    test::TempFolder tmp;
    IgnoreList list(tmp / "IgnoreList.json");
    auto everyTool = rule(Kind::folder, "/all"), junk = rule(Kind::folder, "/junk", "junk"),
         apps = rule(Kind::exactPath, "/apps", "apps");
    list.add({everyTool, junk, apps});

    // Clearing the rules for every tool keeps each tool's own.
    auto firstBackup = list.reset(IgnoreList::Section::module(std::nullopt), tmp / "Logs");
    EXPECT_EQ(list.entries(), (std::vector<IgnoreEntry>{junk, apps}));
    EXPECT_EQ(IgnoreList(list.file).entries(), list.entries());
    // The backup goes into the given folder, named with the "IgnoreList-before-reset-" prefix and
    // ".json".
    EXPECT_EQ(firstBackup.parent_path(), tmp / "Logs");
    EXPECT_EQ(firstBackup.filename().string().rfind("IgnoreList-before-reset-", 0), 0u);
    EXPECT_EQ(firstBackup.extension(), ".json");

    // A second reset at once (same second) gets a backup of its own: the first
    // backup, the only record of the cleared rules, is kept.
    auto secondBackup = list.reset(IgnoreList::Section::module("junk"), tmp / "Logs");
    auto thirdBackup = list.reset(IgnoreList::Section::all(), tmp / "Logs");
    EXPECT_NE(firstBackup, secondBackup);
    EXPECT_NE(secondBackup, thirdBackup);
    // Backups are ordinary list files: each holds the full list as it stood before its reset, 3,
    // then 2, then 1 rules.
    EXPECT_EQ(IgnoreList(firstBackup).entries(), (std::vector<IgnoreEntry>{everyTool, junk, apps}));
    EXPECT_EQ(IgnoreList(secondBackup).entries(), (std::vector<IgnoreEntry>{junk, apps}));
    EXPECT_EQ(IgnoreList(thirdBackup).entries(), std::vector<IgnoreEntry>{apps});
    EXPECT_TRUE(list.entries().empty());
    EXPECT_TRUE(IgnoreList(list.file).entries().empty());
}

// The backup is written first; a file where a parent folder of Logs must be makes that fail, and
// nothing is cleared in memory or on disk.
TEST(IgnoreList, AFailedBackupLeavesTheListUnchanged) {
    test::TempFolder tmp;
    IgnoreList list(tmp / "IgnoreList.json");
    list.add({rule(Kind::folder, "/a")});
    auto before = test::readFile(list.file);
    // tmp/occupied is a plain file, so tmp/occupied/Logs can't be made.
    tmp.write("occupied", "a file where the backup folder should be");
    EXPECT_THROW(list.reset(IgnoreList::Section::all(), tmp / "occupied" / "Logs"), UserError);
    EXPECT_EQ(list.entries().size(), 1u);
    EXPECT_EQ(test::readFile(list.file), before);
}

// add accepts the root and an empty path, so they reach the export; only import refuses them.
TEST(IgnoreList, ExportAndImportAddOnlyNewUsableRules) {
    test::TempFolder tmp;
    IgnoreList source(tmp / "source.json");
    auto keep = rule(Kind::folder, "/a/Build", "junk");
    auto root = rule(Kind::folder, "/");
    auto empty = rule(Kind::exactPath, "");
    source.add({keep, root, empty});
    // exportTo produces the same bytes as the stored list file.
    source.exportTo(tmp / "export.json");
    EXPECT_EQ(test::readFile(tmp / "export.json"), test::readFile(source.file));

    IgnoreList target(tmp / "target.json");
    // The refused rules are named, in file order.
    EXPECT_EQ(target.importEntries(tmp / "export.json"), (IgnoreList::ImportResult{1, {"/", ""}}));
    EXPECT_EQ(target.entries(), std::vector<IgnoreEntry>{keep}); // ids, modules and dates as in the file
    std::vector<double> parts;
    // A second import adds 0, since keep is now a duplicate, but still names the refused paths.
    // Progress runs from 0 to 1 and never goes back.
    EXPECT_EQ(target.importEntries(tmp / "export.json", [&](double part) { parts.push_back(part); }),
              (IgnoreList::ImportResult{0, {"/", ""}}));
    ASSERT_FALSE(parts.empty());
    EXPECT_EQ(parts.front(), 0);
    EXPECT_EQ(parts.back(), 1);
    EXPECT_TRUE(std::is_sorted(parts.begin(), parts.end()));

    // A file that is not a list adds nothing.
    auto before = test::readFile(target.file);
    tmp.write("other.json", R"({"not":"a list"})");
    // A non-list file and a missing file both throw, and the target changes neither in memory nor
    // on disk.
    EXPECT_THROW(target.importEntries(tmp / "other.json"), UserError);
    EXPECT_THROW(target.importEntries(tmp / "missing.json"), UserError);
    EXPECT_EQ(target.entries(), std::vector<IgnoreEntry>{keep});
    EXPECT_EQ(test::readFile(target.file), before);
}

// The symlink at tmp/root points at "/", giving a spelling of the root that is only seen through
// resolution.
TEST(IgnoreList, ARuleOnTheRootHoweverSpelledHidesNothing) {
    test::TempFolder tmp;
    fs::create_directory_symlink("/", tmp / "root");
    int n = 0;
    auto object = [&n](const std::string& kind, const std::string& jsonPath) {
        char id[40];
        // Each object gets its own id from the counter, zero-padded to twelve digits: the third
        // call gives "00000000-0000-4000-8000-000000000003". The 40-byte buffer fits the 36
        // characters and the NUL.
        std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", ++n);
        // jsonPath is pasted in raw, so the backslashes in the C++ literals reach the file as JSON
        // escapes.
        return R"({"added":"2024-05-01T12:00:00Z","addedFrom":"junk","id":")" + std::string(id) + R"(","kind":")" +
               kind + R"(","path":")" + jsonPath + R"("})";
    };

    // A path with a NUL byte would end at "/": the whole file is refused, with its reason.
    IgnoreList target(tmp / "target.json");
    tmp.write("nul.json", listText(object("exactPath", "/a/b") + "," + object("folder", "/\\u0000 anything")));
    try {
        // The valid first object is not imported either: one NUL path refuses the whole file.
        target.importEntries(tmp / "nul.json");
        ADD_FAILURE() << "imported";
    } catch (const UserError& error) {
        EXPECT_NE(std::string(error.what()).find("a rule's path holds a NUL byte"), std::string::npos) << error.what();
    }
    EXPECT_TRUE(target.entries().empty());

    // The root in other spellings is dropped like "/" itself.
    const std::string roots[] = {"\\/\\/", "\\/.", "\\/tmp\\/..", (tmp / "root").string(), ""};
    std::string objects = object("folder", "/a/Build");
    for (const auto& root : roots) objects += "," + object("folder", root);
    tmp.write("roots.json", listText(objects));
    // Only /a/Build of the six objects is added.
    EXPECT_EQ(target.importEntries(tmp / "roots.json").added, 1);
    EXPECT_EQ(target.entries().at(0).path, "/a/Build");

    // A list file that holds such rules keeps them, but they match nothing.
    tmp.write("data/IgnoreList.json", listText(objects + "," + object("exactPath", "\\/")));
    IgnoreList loaded(tmp / "data/IgnoreList.json");
    EXPECT_EQ(loaded.entries().size(), 7u);
    // The objects carry no module, so they apply to every tool and all reach matcher("junk"), yet
    // only /a/Build becomes a rule.
    const IgnoreMatcher matcher = loaded.matcher("junk");
    EXPECT_EQ(matcher.rules.size(), 1u);
    EXPECT_EQ(matcher.match(tmp / "anything"), IgnoreMatch::none);
    EXPECT_EQ(matcher.match(URL("/")), IgnoreMatch::none);
    EXPECT_EQ(matcher.match(URL("/a/Build/x")), IgnoreMatch::tree);
    tmp.write("data/IgnoreList.json", test::readFile(tmp / "nul.json"));
    // A NUL byte, unlike a root spelling, stops the list from loading at all.
    EXPECT_THROW(IgnoreList(tmp / "data/IgnoreList.json"), UserError);
}

// A relative path names a place only by where the program runs ("home" from
// "/" is every home): an import refuses it and names it, and a list that holds
// one anyway matches nothing by it.
TEST(IgnoreList, ARelativePathIsRefusedAndNamedAndMatchesNothing) {
    test::TempFolder tmp;
    IgnoreList source(tmp / "source.json");
    const auto keep = rule(Kind::folder, "/a/Build");
    // add accepts relative paths; even the app rule with a bundle identifier is later refused by
    // import for its path.
    source.add({rule(Kind::folder, "home"), keep, rule(Kind::exactPath, "Documents/report.pdf"),
                rule(Kind::folder, "./x"), rule(Kind::app, "Apps/Tool.app", std::nullopt, "com.example.tool")});
    source.exportTo(tmp / "export.json");

    IgnoreList target(tmp / "target.json");
    // The refused paths come back in file order.
    EXPECT_EQ(target.importEntries(tmp / "export.json"),
              (IgnoreList::ImportResult{1, {"home", "Documents/report.pdf", "./x", "Apps/Tool.app"}}));
    EXPECT_EQ(target.entries(), std::vector<IgnoreEntry>{keep});

    const IgnoreMatcher matcher = source.matcher("junk");
    // Of the five rules only /a/Build reaches the matcher; "home" matches neither /home nor the
    // working folder's home.
    EXPECT_EQ(matcher.rules.size(), 1u);
    EXPECT_EQ(matcher.match(URL("/home")), IgnoreMatch::none);
    EXPECT_EQ(matcher.match(fs::current_path() / "home"), IgnoreMatch::none);
    EXPECT_EQ(matcher.match(URL("/a/Build/x")), IgnoreMatch::tree);
}

// Only a regular file is read: a pipe or a folder picked by mistake, or a
// missing file, says it couldn't be read (and a pipe nobody writes to is not
// waited on); a file that was read and holds no rules is another failure.
TEST(IgnoreList, AnImportOfSomethingThatIsNoFileSaysItCouldNotBeRead) {
    test::TempFolder tmp;
    IgnoreList target(tmp / "target.json");
    // A pipe with no writer would block a read that opens it first; the test would hang if the
    // type were not checked before opening.
    ASSERT_EQ(::mkfifo((tmp / "pipe").c_str(), 0600), 0);
    tmp.folder("folder.json");
    tmp.write("other.json", R"({"not":"a list"})");
    struct Case {
        const char* name;
        bool unreadable;
        const char* says;
    };
    const Case cases[] = {
        {"pipe", true, "couldn't be read: it isn't a regular file."},
        {"folder.json", true, "couldn't be read: it isn't a regular file."},
        {"missing.json", true, "couldn't be read: "},
        {"other.json", false, "isn't a readable Ignore List (the file holds no list)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            target.importEntries(tmp / c.name);
            ADD_FAILURE() << "imported";
        } catch (const IgnoreImportUnreadable& error) {
            EXPECT_TRUE(c.unreadable) << error.what();
            EXPECT_NE(std::string(error.what()).find(c.says), std::string::npos) << error.what();
        } catch (const UserError& error) {
            EXPECT_FALSE(c.unreadable) << error.what();
            EXPECT_NE(std::string(error.what()).find(c.says), std::string::npos) << error.what();
        }
    }
    EXPECT_TRUE(target.entries().empty());
}

// Ten thousand "/d" components under the temp folder; import and matching together must stay
// within five seconds.
TEST(IgnoreList, ARuleOfTenThousandComponentsImportsAndMatchesQuickly) {
    test::TempFolder tmp;
    std::string deep = tmp.path().string();
    for (int i = 0; i < 10000; ++i) deep += "/d";
    auto object = rule(Kind::folder, deep);
    IgnoreList source(tmp / "source.json");
    source.add({object});
    source.exportTo(tmp / "export.json");

    IgnoreList target(tmp / "target.json");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(target.importEntries(tmp / "export.json").added, 1);
    const IgnoreMatcher matcher = target.matcher("junk");
    // A path below the rule's last component is in its tree.
    EXPECT_EQ(matcher.match(deep + "/x"), IgnoreMatch::tree);
    // tmp/d is only the first component of the rule, so it is outside the tree.
    EXPECT_EQ(matcher.match(tmp / "d"), IgnoreMatch::none);
    // Linear work takes milliseconds; work per component for each component took many seconds.
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 5.0);
}

// make resolves symlinks even in the parent of a file that doesn't exist, stamps a whole-second
// date no earlier than the second before the call, and draws a new id per call.
TEST(IgnoreEntry, MakeResolvesThePathAndReadsTheBundleIdentifierOfApps) {
    test::TempFolder tmp;
    tmp.write("Apps/Tool.app/Contents/Info.plist", infoList("com.example.tool"));
    tmp.folder("real");
    fs::create_directory_symlink(tmp / "real", tmp / "link");

    auto before = std::floor(Date::now().unixSeconds());
    auto item = IgnoreEntry::make(Kind::exactPath, tmp / "link" / "file.txt", "junk", "junk");
    EXPECT_EQ(item.path, (tmp / "real" / "file.txt").string());
    EXPECT_EQ(item.module, "junk");
    EXPECT_EQ(item.addedFrom, "junk");
    EXPECT_FALSE(item.bundleID);
    EXPECT_EQ(item.added.unixSeconds(), std::floor(item.added.unixSeconds()));
    EXPECT_GE(item.added.unixSeconds(), before);
    EXPECT_NE(item.id, IgnoreEntry::make(Kind::exactPath, tmp / "x", std::nullopt, "settings").id);

    EXPECT_EQ(IgnoreEntry::make(Kind::app, tmp / "Apps/Tool.app", std::nullopt, "settings").bundleID,
              "com.example.tool");
    // The bundle identifier is read only for the app kind; the same folder as a folder rule gets
    // none.
    EXPECT_FALSE(IgnoreEntry::make(Kind::folder, tmp / "Apps/Tool.app", std::nullopt, "settings").bundleID);

    // An app rule for a folder that is no bundle is refused by the list.
    IgnoreList list(tmp / "IgnoreList.json");
    // The folder has no Info.plist, so the app rule gets no identifier and add drops it.
    EXPECT_TRUE(list.add({IgnoreEntry::make(Kind::app, tmp / "real", std::nullopt, "settings")}).empty());
}

// A folder rule covers itself, itself with a trailing slash and everything under it, by whole
// components: "a/Builds" is outside. An item rule matches its exact path only, not anything
// beneath it.
TEST(IgnoreMatcher, FolderRuleMatchesItsTreeOnlyAndWinsOverItemRules) {
    test::TempFolder tmp;
    auto build = tmp.folder("a/Build");
    auto p = [&](const std::string& rel) { return tmp.path() / rel; };
    IgnoreMatcher matcher({rule(Kind::exactPath, p("a/Build/x")), rule(Kind::folder, build.string()),
                           rule(Kind::exactPath, p("a/report.pdf"))});
    struct Case {
        std::string rel;
        IgnoreMatch expected;
    };
    const Case cases[] = {
        {"a/Build", IgnoreMatch::tree},     {"a/Build/", IgnoreMatch::tree},
        {"a/Build/x/y", IgnoreMatch::tree}, {"a/Build/x", IgnoreMatch::tree}, // the tree wins, whatever the order
        {"a/Builds", IgnoreMatch::none},    {"a/Builds/x", IgnoreMatch::none},
        {"a", IgnoreMatch::none},           {"a/report.pdf", IgnoreMatch::item},
        {"a/report.pdf/more", IgnoreMatch::none},
    };
    for (const auto& c : cases) EXPECT_EQ(matcher.match(p(c.rel)), c.expected) << c.rel;
    // An empty matcher matches nothing.
    EXPECT_EQ(IgnoreMatcher().match("/anything"), IgnoreMatch::none);
    EXPECT_TRUE(IgnoreMatcher().isEmpty());
}

TEST(IgnoreMatcher, LetterCaseFollowsTheVolumeOfTheNearestExistingPlace) {
    test::TempFolder tmp;
    tmp.folder("Users/a");
    std::string report = (tmp / "Users/a/Report.pdf").string();
    std::string other = (tmp / "Users/a/report.PDF").string();
    std::vector<fs::path> asked;

    IgnoreMatcher insensitive({rule(Kind::exactPath, report)}, fixedVolume(false, &asked));
    EXPECT_EQ(insensitive.match(other), IgnoreMatch::item);
    // Report.pdf doesn't exist, so the probe is asked once, for the nearest existing folder, and
    // its answer is kept on the rule as caseInsensitive.
    EXPECT_EQ(asked, std::vector<fs::path>{tmp / "Users/a"}); // the file doesn't exist: its folder is asked
    EXPECT_TRUE(insensitive.rules[0].caseInsensitive);

    IgnoreMatcher sensitive({rule(Kind::exactPath, report)}, fixedVolume(true));
    EXPECT_EQ(sensitive.match(other), IgnoreMatch::none);
    EXPECT_EQ(sensitive.match(report), IgnoreMatch::item);

    // No answer from the volume counts as case-insensitive.
    IgnoreMatcher unknown({rule(Kind::folder, (tmp / "Users/A").string())}, fixedVolume(std::nullopt));
    // Users/A and Users/a match because nullopt counts as case-insensitive.
    EXPECT_EQ(unknown.match(tmp / "Users/a/x"), IgnoreMatch::tree);

    // Letters beyond ASCII fold too.
    IgnoreMatcher accented({rule(Kind::folder, (tmp / "Users/ÉTÉ").string())}, fixedVolume(false));
    // "ÉTÉ" and "été" match, so case folding is not limited to ASCII.
    EXPECT_EQ(accented.match(tmp / "Users/été/x"), IgnoreMatch::tree);
}

// The app rule keeps the bundle identifier read when it was made. A path ending in ".app" is
// matched by reading that bundle's identifier, wherever the bundle now lies.
TEST(IgnoreMatcher, AppRuleFollowsTheApplicationWhereverItIsMoved) {
    test::TempFolder tmp;
    tmp.write("Apps/Tool.app/Contents/Info.plist", infoList("com.example.tool"));
    tmp.write("Apps/Other.app/Contents/Info.plist", infoList("com.example.other"));
    auto app = IgnoreEntry::make(Kind::app, tmp / "Apps/Tool.app", std::nullopt, "settings");
    fs::create_directories(tmp / "Elsewhere");
    fs::rename(tmp / "Apps/Tool.app", tmp / "Elsewhere/Renamed.app");
    fs::copy(tmp / "Elsewhere/Renamed.app", tmp / "Elsewhere/Copy", fs::copy_options::recursive);

    IgnoreMatcher matcher({app});
    EXPECT_TRUE(matcher.ignores("com.example.tool"));
    EXPECT_FALSE(matcher.ignores("com.example.other"));
    EXPECT_EQ(matcher.match(tmp / "Elsewhere/Renamed.app"), IgnoreMatch::tree);
    // The copy holds the same Info.plist, but without ".app" it is never read.
    EXPECT_EQ(matcher.match(tmp / "Elsewhere/Copy"), IgnoreMatch::none); // no ".app": not asked
    EXPECT_EQ(matcher.match(tmp / "Apps/Other.app"), IgnoreMatch::none);
    // Nothing is left at the old path to read an identifier from.
    EXPECT_EQ(matcher.match(tmp / "Apps/Tool.app"), IgnoreMatch::none); // the old place holds nothing now

    // An item rule on the same place wins over the bundle identifier.
    IgnoreMatcher both({app, rule(Kind::exactPath, (tmp / "Elsewhere/Renamed.app").string())});
    EXPECT_EQ(both.match(tmp / "Elsewhere/Renamed.app"), IgnoreMatch::item);
}

// matcher("junk") takes junk's rules and the rules with no module, and leaves out the rules of
// "apps".
TEST(IgnoreList, MatcherForOneToolLeavesOutOtherToolsRules) {
    test::TempFolder tmp;
    IgnoreList list(tmp / "IgnoreList.json");
    list.add({rule(Kind::folder, (tmp / "junk").string(), "junk"), rule(Kind::folder, (tmp / "apps").string(), "apps"),
              rule(Kind::folder, (tmp / "all").string())});
    auto matcher = list.matcher("junk");
    EXPECT_EQ(matcher.match(tmp / "junk/x"), IgnoreMatch::tree);
    EXPECT_EQ(matcher.match(tmp / "all/x"), IgnoreMatch::tree);
    EXPECT_EQ(matcher.match(tmp / "apps/x"), IgnoreMatch::none);

    // A matcher is a snapshot.
    list.add({rule(Kind::folder, (tmp / "later").string(), "junk")});
    EXPECT_EQ(matcher.match(tmp / "later"), IgnoreMatch::none);
    EXPECT_EQ(list.matcher("junk").match(tmp / "later"), IgnoreMatch::tree);
}

#include "Platform/AtomicFile.hpp"
#include "Platform/Errors.hpp"
#include "Platform/Json.hpp"
#include "Platform/Paths.hpp"
#include "Support/TempFolder.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utility>
#include <vector>

using namespace orvo;
namespace fs = std::filesystem;

TEST(AtomicFile, ReplacesWholeFileAndLeavesNoTemporaryBehind) {
    test::TempFolder tmp;
    auto file = tmp.write("a.json", "old");
    platform::writeFileAtomically(file, "new contents", 0600);
    EXPECT_EQ(test::readFile(file), "new contents");
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);
}

TEST(AtomicFile, FailureLeavesTheOldFileAndThrowsAUserError) {
    test::TempFolder tmp;
    auto missingFolder = tmp / "no-such-folder" / "a.json";
    EXPECT_THROW(platform::writeFileAtomically(missingFolder, "x"), UserError);
    // A folder in the way of the rename: the old content stays, no temporary is left.
    tmp.folder("dir");
    EXPECT_THROW(platform::writeFileAtomically(tmp / "dir", "x"), UserError);
    EXPECT_TRUE(fs::is_directory(tmp / "dir"));
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);
}

TEST(Json, EscapesSlashesSortsKeysAndReadsBothSlashForms) {
    json::Json j;
    j["path"] = "/a/b";
    j["b"] = 1;
    j["a"] = "x";
    std::optional<std::string> absent;
    json::putOptional(j, "missing", absent);
    EXPECT_EQ(json::toText(j), R"({"a":"x","b":1,"path":"\/a\/b"})");
    EXPECT_EQ(json::Json::parse(R"({"p":"\/a/b"})")["p"], "/a/b");
}

TEST(Json, Base64OfBytesAndBackOnlyFromItsOwnForm) {
    const std::pair<std::string, std::string> vectors[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"}, {std::string("caf\xE9\xFF\x00/", 7), "Y2Fm6f8ALw=="}};
    for (const auto& [bytes, text] : vectors) {
        EXPECT_EQ(json::base64(bytes), text);
        EXPECT_EQ(json::fromBase64(text), bytes) << text;
    }
    for (std::string_view bad : {"Zg=", "Zg", "Z===", "Zh==", "Zm9=", "Zm8=Zm8=", "Zm 9", "Zm9v\n"})
        EXPECT_FALSE(json::fromBase64(bad)) << bad;
}

TEST(Json, OutsideTextNestedTooDeeplyIsRefusedBeforeParsing) {
    auto nested = [](std::size_t depth, const std::string& inside = "") {
        std::string text;
        for (std::size_t i = 0; i < depth; ++i) text += i % 2 ? "[" : R"({"k":)";
        text += inside.empty() ? "1" : inside;
        for (std::size_t i = depth; i > 0; --i) text += (i - 1) % 2 ? "]" : "}";
        return text;
    };
    EXPECT_FALSE(json::parse(nested(json::maxNesting)).is_discarded());
    EXPECT_TRUE(json::parse(nested(json::maxNesting + 1)).is_discarded());
    EXPECT_TRUE(json::parse(std::string(100000, '[')).is_discarded());
    // Brackets inside strings, escaped quotes included, are text.
    EXPECT_FALSE(json::parse(nested(json::maxNesting, R"("[[[\"{{{")")).is_discarded());
    EXPECT_TRUE(json::parse("{").is_discarded());
    EXPECT_TRUE(json::parse("\"\xff\"").is_discarded()); // not UTF-8
}

TEST(Json, TextOfAKnownShapeIsRefusedBeforeParsingWhenItNestsDeeperOrHoldsMore) {
    struct Case {
        const char* text;
        std::size_t nesting, values;
        bool taken;
    };
    for (const Case& c : {
             Case{R"({"sel":"x","args":["a","b"]})", 2, 4, true}, // two containers and two commas
             Case{R"({"sel":"x","args":["a","b"]})", 2, 3, false},
             Case{R"({"sel":"x","args":[["a"]]})", 2, 16, false},
             Case{R"(["a,b,c,[d]","e"])", 1, 2, true}, // commas and brackets inside strings are text
             Case{R"(["a\",[","e"])", 1, 2, true},    // an escaped quote does not end the string
             Case{"[1,2,3]", 1000, 3, true},
             Case{"[1,2,3,4]", 1000, 3, false},
         })
        EXPECT_EQ(!json::parse(c.text, c.nesting, c.values).is_discarded(), c.taken) << c.text;
    // The library's own nesting limit holds whatever is asked.
    EXPECT_TRUE(json::parse(std::string(json::maxNesting + 1, '['), SIZE_MAX, SIZE_MAX).is_discarded());
}

TEST(Json, DatesAreWholeSecondUTCText) {
    json::Json j;
    json::putDate(j, "d", Date{0});
    EXPECT_EQ(json::toText(j), R"({"d":"2001-01-01T00:00:00Z"})");
    EXPECT_EQ(json::requiredDate(j, "d"), Date{0});
    EXPECT_FALSE(json::optionalDate(j, "other"));
    j["bad"] = "2001-01-01T00:00:00.25Z";
    EXPECT_THROW(json::optionalDate(j, "bad"), std::invalid_argument);
}

TEST(Paths, FakeHomeLayoutAndPrivateFolders) {
    auto p = platform::Paths::forHome("/home/u");
    EXPECT_EQ(p.appDataFolder(), "/home/u/.local/share/Orvo Clean");
    EXPECT_EQ(p.settingsFile(), "/home/u/.config/Orvo Clean/com.krellwicklabs.orvoclean.plist");
    EXPECT_EQ(p.appCacheFolder(), "/home/u/.cache/Orvo Clean");

    auto temp = platform::privateTemporaryFolder();
    struct stat st {};
    ASSERT_EQ(lstat(temp.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 077, 0u);
    EXPECT_EQ(st.st_uid, getuid());

    test::TempFolder tmp;
    fs::create_directory_symlink(tmp.path(), tmp / "link");
    EXPECT_THROW(platform::ensurePrivateFolder(tmp / "link"), UserError);
    platform::ensurePrivateFolder(tmp / "mine");
    ASSERT_EQ(lstat((tmp / "mine").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// Settings an earlier version wrote under "orvo-clean" are moved to the folder
// that carries the shown name, once, and read from there; a file already there
// wins, and one that can't be moved is read where it is.
TEST(Paths, TheFormerSettingsFileIsMovedToTheNamedFolderOrReadInPlace) {
    test::TempFolder tmp;
    auto paths = platform::Paths::forHome(tmp.path());
    const auto former = paths.formerSettingsFile();
    // Nothing at all: the new place, nothing made.
    EXPECT_EQ(paths.settingsFileInUse(), paths.settingsFile());
    EXPECT_FALSE(fs::exists(paths.settingsFile().parent_path()));

    tmp.write(".config/orvo-clean/com.krellwicklabs.orvoclean.plist", "old");
    EXPECT_EQ(paths.settingsFileInUse(), paths.settingsFile());
    EXPECT_EQ(test::readFile(paths.settingsFile()), "old");
    EXPECT_FALSE(fs::exists(former.parent_path())); // the emptied folder goes too
    EXPECT_EQ(paths.settingsFileInUse(), paths.settingsFile()); // and again: nothing to move

    tmp.write(".config/orvo-clean/com.krellwicklabs.orvoclean.plist", "older");
    tmp.write(".config/orvo-clean/other", "kept");
    EXPECT_EQ(paths.settingsFileInUse(), paths.settingsFile());
    EXPECT_EQ(test::readFile(paths.settingsFile()), "old");
    EXPECT_EQ(test::readFile(former), "older"); // the file already in place wins; nothing is overwritten

    // The named folder can't be made (a file holds its name): the former file is read where it is.
    test::TempFolder other;
    auto blocked = platform::Paths::forHome(other.path());
    other.write(".config/orvo-clean/com.krellwicklabs.orvoclean.plist", "old");
    other.write(".config/Orvo Clean", "a file");
    EXPECT_EQ(blocked.settingsFileInUse(), blocked.formerSettingsFile());
    EXPECT_EQ(test::readFile(blocked.formerSettingsFile()), "old");
}

// Dotfile managers keep the settings file as a link into their own folder: the
// settings are carried over through it, and the link stays as it was.
TEST(Paths, AFormerSettingsFileThatIsALinkIsCopiedThroughItAndTheLinkStays) {
    test::TempFolder tmp;
    auto paths = platform::Paths::forHome(tmp.path());
    const auto kept = tmp.write("dotfiles/orvo.plist", "mine");
    fs::create_directories(paths.formerSettingsFile().parent_path());
    fs::create_symlink(kept, paths.formerSettingsFile());
    EXPECT_EQ(paths.settingsFileInUse(), paths.settingsFile());
    EXPECT_EQ(test::readFile(paths.settingsFile()), "mine");
    EXPECT_FALSE(fs::is_symlink(paths.settingsFile()));
    EXPECT_TRUE(fs::is_symlink(paths.formerSettingsFile()));
    EXPECT_EQ(fs::read_symlink(paths.formerSettingsFile()), kept);
    EXPECT_EQ(test::readFile(kept), "mine");

    // A link that leads nowhere carries nothing over, and is left alone too.
    test::TempFolder other;
    auto dangling = platform::Paths::forHome(other.path());
    fs::create_directories(dangling.formerSettingsFile().parent_path());
    fs::create_symlink(other / "gone.plist", dangling.formerSettingsFile());
    EXPECT_EQ(dangling.settingsFileInUse(), dangling.settingsFile());
    EXPECT_FALSE(fs::exists(dangling.settingsFile()));
    EXPECT_TRUE(fs::is_symlink(dangling.formerSettingsFile()));

    // The new folder can't be made: the settings are read where the link leads, never in place of the link.
    test::TempFolder blockedHome;
    auto blocked = platform::Paths::forHome(blockedHome.path());
    const auto target = blockedHome.write("dotfiles/orvo.plist", "mine");
    fs::create_directories(blocked.formerSettingsFile().parent_path());
    fs::create_symlink(target, blocked.formerSettingsFile());
    blockedHome.write(".config/Orvo Clean", "a file");
    EXPECT_EQ(blocked.settingsFileInUse(), fs::canonical(target));
    EXPECT_TRUE(fs::is_symlink(blocked.formerSettingsFile()));
}

// Stow links the whole folder when nothing else of it lies in the home: the
// settings are copied out through the link, and neither the link nor the
// dotfiles folder changes.
TEST(Paths, AFormerSettingsFolderThatIsALinkIsCopiedFromAndLeftAsItIs) {
    test::TempFolder tmp;
    auto paths = platform::Paths::forHome(tmp.path());
    const auto kept = tmp.folder("dotfiles/orvo-clean");
    tmp.write("dotfiles/orvo-clean/com.krellwicklabs.orvoclean.plist", "mine");
    tmp.write("dotfiles/orvo-clean/notes", "other things");
    const auto linked = paths.formerSettingsFile().parent_path();
    fs::create_directories(linked.parent_path());
    fs::create_directory_symlink("../dotfiles/orvo-clean", linked);

    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE(start);
        EXPECT_EQ(paths.settingsFileInUse(), paths.settingsFile());
        EXPECT_EQ(test::readFile(paths.settingsFile()), "mine");
        EXPECT_FALSE(fs::is_symlink(paths.settingsFile()));
        ASSERT_TRUE(fs::is_symlink(linked));
        EXPECT_EQ(fs::read_symlink(linked), "../dotfiles/orvo-clean");
        EXPECT_EQ(test::readFile(kept / "com.krellwicklabs.orvoclean.plist"), "mine");
        EXPECT_EQ(test::readFile(kept / "notes"), "other things");
    }

    // The whole configuration folder a link (as stow makes it for ~/.config): the
    // former folder inside it is copied from and left as it is too.
    test::TempFolder linkedHome;
    auto whole = platform::Paths::forHome(linkedHome.path());
    const auto former = linkedHome.write("dotfiles/config/orvo-clean/com.krellwicklabs.orvoclean.plist", "mine");
    fs::create_directories(whole.configHome.parent_path());
    fs::create_directory_symlink(linkedHome.path() / "dotfiles/config", whole.configHome);
    EXPECT_EQ(whole.settingsFileInUse(), whole.settingsFile());
    EXPECT_EQ(test::readFile(whole.settingsFile()), "mine");
    EXPECT_EQ(test::readFile(former), "mine");
    EXPECT_TRUE(fs::is_directory(former.parent_path()));

    // The new folder can't be made: the settings are read where the link leads.
    test::TempFolder blockedHome;
    auto blocked = platform::Paths::forHome(blockedHome.path());
    const auto target = blockedHome.write("dotfiles/orvo-clean/com.krellwicklabs.orvoclean.plist", "mine");
    fs::create_directories(blocked.configHome);
    fs::create_directory_symlink(target.parent_path(), blocked.formerSettingsFile().parent_path());
    blockedHome.write(".config/Orvo Clean", "a file");
    EXPECT_EQ(blocked.settingsFileInUse(), fs::canonical(target));
    EXPECT_EQ(test::readFile(target), "mine");
    EXPECT_TRUE(fs::is_symlink(blocked.formerSettingsFile().parent_path()));
}

TEST(Paths, LastComponentIgnoresTrailingSlashesAndNamesTheRootItself) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"/a/b", "b"},  {"/a/b/", "b"}, {"/a/b//", "b"}, {"/a", "a"},   {"/", "/"},
        {"//", "/"},    {"b", "b"},     {"b/", "b"},     {"", ""},      {"/a/.Trash-1000", ".Trash-1000"},
    };
    for (const auto& [path, last] : cases) EXPECT_EQ(platform::lastPathComponent(path), last) << path;
}

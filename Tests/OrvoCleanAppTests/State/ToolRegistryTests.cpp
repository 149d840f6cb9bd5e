/*
 * Checks that the tool table returned by ToolRegistry::tools() agrees with itself and with what it
 * builds. Each row must sit at the index of its own id, have a unique key, be found again by id
 * and by key, and make a scanner whose moduleID() equals that key. Each rebuildScanner must
 * decline another tool's scanner. The storage map's scanner is built from a home reached through a
 * symlink and must protect the resolved folder. Screen keys must never collide with tool keys. The
 * placesIn and settingsFor helpers build the inputs that every scanner factory takes.
 */
#include "OrvoCleanApp/State/ToolRegistry.hpp"

#include "OrvoCleanApp/State/SettingsTable.hpp"
#include "OrvoCore/Text/Fixed/StorageMap.hpp"
#include "OrvoScanners/StorageMap/StorageMapScanner.hpp"
#include "Support/TempFolder.hpp"

#include <gtest/gtest.h>

#include <set>

namespace orvo {
namespace {

using test::TempFolder;

// Sets home and realHome to the same folder and derives the platform paths from it, so a scanner
// sees no symlink unless the caller passes one in.
ToolPlaces placesIn(const URL& home) {
    ToolPlaces places;
    places.home = home;
    places.realHome = home;
    places.paths = platform::Paths::forHome(home);
    return places;
}

// Wraps the default settings in a shared, immutable Values object tied to the given home, as each
// makeScanner and rebuildScanner call expects.
ScannerSettings settingsFor(const URL& home) {
    return {std::make_shared<const Settings::Values>(Settings::defaults()), home};
}

// Each tool's text id is what the settings store and what its scanner calls its
// module: the registry is the one place the two meet, so they must agree.
TEST(ToolRegistry, EveryToolsScannerNamesItselfByTheToolsKey) {
    TempFolder home;
    const ToolPlaces places = placesIn(home.path());
    const ScannerSettings settings = settingsFor(home.path());
    std::set<std::string_view> keys;
    int index = 0;
    for (const auto& row : ToolRegistry::tools()) {
        SCOPED_TRACE(std::string(row.key));
        // The running index must match each row's id: the row at position 2 must have id 2, so a
        // row can be found by indexing on its id.
        EXPECT_EQ(static_cast<int>(row.id), index++) << "the table is in enumeration order";
        // set::insert returns false in .second for a key already seen, so any duplicate key fails
        // here.
        EXPECT_TRUE(keys.insert(row.key).second);
        EXPECT_EQ(&ToolRegistry::tool(row.id), &row);
        EXPECT_EQ(ToolRegistry::find(row.key), &row);
        auto scanner = row.makeScanner(places, settings);
        ASSERT_TRUE(scanner);
        EXPECT_EQ(scanner->moduleID(), row.key);
        if (row.rebuildScanner) {
            auto rebuilt = row.rebuildScanner(*scanner, settings);
            ASSERT_TRUE(rebuilt);
            EXPECT_EQ(rebuilt->moduleID(), row.key);
        }
        EXPECT_FALSE(row.title.empty());
        EXPECT_FALSE(row.style().colors.empty());
    }
    // Every insert above had to succeed, so 13 distinct keys means exactly 13 rows.
    EXPECT_EQ(keys.size(), 13u);
    // An unknown key and the empty key both give nullptr rather than a row.
    EXPECT_EQ(ToolRegistry::find("Junk"), nullptr);
    EXPECT_EQ(ToolRegistry::find(""), nullptr);
}

// The map protects the home through its real path, with the desktop's user folders.
TEST(ToolRegistry, TheStorageMapTakesTheHomeThroughItsRealPathWithItsUserFolders) {
    TempFolder tmp;
    const URL home = tmp.folder("home");
    tmp.folder("home/Bilder");
    // The user-dirs file names Bilder as the pictures folder and the home itself as the desktop.
    // Only Bilder is expected among the protected user folders, so an entry equal to the home is
    // not listed.
    tmp.write("home/.config/user-dirs.dirs", "XDG_PICTURES_DIR=\"$HOME/Bilder\"\nXDG_DESKTOP_DIR=\"$HOME/\"\n");
    // The scanner is given the symlink as its home, yet the checks below expect the target's path,
    // so the link must be resolved before protection is set up.
    std::filesystem::create_directory_symlink(home, tmp / "link");
    const ToolPlaces places = placesIn(tmp / "link");
    const auto scanner =
        ToolRegistry::tool(ToolId::storageMap).makeScanner(places, settingsFor(tmp / "link"));
    const auto* map = dynamic_cast<const StorageMapScanner*>(scanner.get());
    ASSERT_TRUE(map);
    // protection.home holds the target folder's string, not the link's.
    EXPECT_EQ(map->protection.home, home.string());
    EXPECT_EQ(map->protection.userFolders, std::vector<std::string>{(home / "Bilder").string()});
    EXPECT_TRUE(map->protection.mountPoints.empty());
    EXPECT_EQ(map->protection.reason((home / "Bilder").string(), false), S::mapHomeFolder);
}

// A rebuild is given only its own tool's scanner; another's is kept (null).
TEST(ToolRegistry, ARebuildTakesOnlyItsOwnToolsScanner) {
    TempFolder home;
    const ToolPlaces places = placesIn(home.path());
    const ScannerSettings settings = settingsFor(home.path());
    // One junk scanner is handed to every rebuild; each rebuild must return nullptr for a scanner
    // of another tool.
    auto junk = ToolRegistry::tool(ToolId::junk).makeScanner(places, settings);
    for (const auto& row : ToolRegistry::tools()) {
        if (!row.rebuildScanner) continue;
        EXPECT_EQ(row.rebuildScanner(*junk, settings), nullptr) << row.key;
    }
}

TEST(ToolRegistry, ScreensKeepTheirKeysAndTitles) {
    std::set<std::string_view> keys;
    for (const auto& row : ToolRegistry::tools()) keys.insert(row.key);
    for (ScreenId id : {ScreenId::wipeDown, ScreenId::snapshots, ScreenId::permissions, ScreenId::photosLibrary,
                        ScreenId::updater, ScreenId::systemJunk, ScreenId::maintenance, ScreenId::overview,
                        ScreenId::checkup, ScreenId::allTools, ScreenId::settings}) {
        SCOPED_TRACE(std::string(ToolRegistry::key(id)));
        // Screen keys go into the same set as the tool keys, so a screen key that equals any tool
        // key fails the insert.
        EXPECT_TRUE(keys.insert(ToolRegistry::key(id)).second) << "a screen's key is no tool's";
        EXPECT_FALSE(ToolRegistry::title(id).empty());
    }
    // screens() lists 7 of the 11 screen ids, starting with wipeDown and ending with maintenance.
    ASSERT_EQ(ToolRegistry::screens().size(), 7u);
    EXPECT_EQ(ToolRegistry::screens().front().id, ScreenId::wipeDown);
    EXPECT_EQ(ToolRegistry::screens().back().id, ScreenId::maintenance);
}

} // namespace
} // namespace orvo

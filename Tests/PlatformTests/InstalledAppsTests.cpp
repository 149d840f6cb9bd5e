/*
 * Checks how a program identifier leads to a display name and a bundle folder, using temporary
 * folders that hold bundles (folders ending in .app with Contents/Info.plist) and desktop entries.
 * ApplicationFolders lists bundle folders first and desktop entry folders second, and the lookups
 * search them in the order given. Other tests check that this test program shows up among
 * runningExecutables, and that ApplicationFolders::current, built from the XDG variables, lists
 * the Flatpak exports folder exactly once.
 */
#include "Platform/InstalledApps.hpp"
#include "Platform/Processes.hpp"
#include "Support/ScopedEnvironment.hpp"
#include "Support/TempFolder.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace orvo;
namespace fs = std::filesystem;

namespace {

// Wraps `body` in a property list whose top level is one dict, so keys added by callers land
// inside it.
std::string infoList(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + body + "</dict></plist>\n";
}

// `more` is appended after the identifier key, inside the same dict.
std::string identified(const std::string& id, const std::string& more = "") {
    return infoList("<key>CFBundleIdentifier</key><string>" + id + "</string>" + more);
}

} // namespace

TEST(InstalledApps, ABundleNamesItselfElseByItsFileName) {
    test::TempFolder tmp;
    tmp.write("Apps/Editor.app/Contents/Info.plist",
              identified("com.example.editor", "<key>CFBundleName</key><string>Edit</string>"
                                                "<key>CFBundleDisplayName</key><string>Editor Pro</string>"));
    tmp.write("Apps/Viewer.app/Contents/Info.plist",
              identified("com.example.viewer", "<key>CFBundleName</key><string>Viewer</string>"));
    tmp.write("Apps/Plain.app/Contents/Info.plist", identified("com.example.plain"));
    // Without the .app ending this folder is not taken for a bundle, so com.example.hidden has no
    // name.
    tmp.write("Apps/NotABundle/Contents/Info.plist", identified("com.example.hidden"));
    // Same identifier as Editor.app, in a later folder: the lookup must still answer
    // Apps/Editor.app.
    tmp.write("More/Second.app/Contents/Info.plist", identified("com.example.editor"));
    tmp.write("Desktop/com.example.plain.desktop", "[Desktop Entry]\nName=From the desktop entry\n");
    // The Missing folder does not exist; lookups go on through the others without failing.
    platform::ApplicationFolders folders{{tmp / "Apps", tmp / "More", tmp / "Missing"}, {tmp / "Desktop"}};

    EXPECT_EQ(platform::applicationBundle("com.example.editor", folders), tmp / "Apps/Editor.app");
    // CFBundleDisplayName is preferred to CFBundleName when both are present.
    EXPECT_EQ(platform::applicationName("com.example.editor", folders), "Editor Pro");
    EXPECT_EQ(platform::applicationName("com.example.viewer", folders), "Viewer");
    // A bundle wins over a desktop entry of the same identifier.
    EXPECT_EQ(platform::applicationName("com.example.plain", folders), "Plain.app");
    EXPECT_EQ(platform::applicationName("com.example.hidden", folders), std::nullopt);
    // An empty identifier matches nothing, not even an entry named ".desktop".
    EXPECT_EQ(platform::applicationName("", folders), std::nullopt);
}

TEST(InstalledApps, ADesktopEntryNamesAProgramByItsIdentifier) {
    test::TempFolder tmp;
    tmp.write("user/org.example.Notes.desktop", "# mine\n[Desktop Entry]\nType=Application\nName = My\\sNotes\\\\ \n"
                                                "Name[de]=Notizen\n[Desktop Action new]\nName=New note\n");
    tmp.write("system/org.example.Notes.desktop", "[Desktop Entry]\nName=System Notes\n");
    tmp.write("system/org.example.Paint.desktop", "[Desktop Action x]\nName=Wrong\n[Desktop Entry]\nName=Paint\n");
    // Hidden=true in the first folder also hides the system entry of the same identifier.
    tmp.write("user/org.example.Gone.desktop", "[Desktop Entry]\nName=Gone\nHidden=true\n");
    tmp.write("system/org.example.Gone.desktop", "[Desktop Entry]\nName=Still here\n");
    tmp.write("system/org.example.Nameless.desktop", "[Desktop Entry]\nExec=nameless\n");
    // Sits one level above "user", where "../org.example.Escape" would reach it if it were joined
    // as a path.
    tmp.write("org.example.Escape.desktop", "[Desktop Entry]\nName=Outside\n");
    // No bundle folders, so applicationName can only answer from desktop entries and must agree
    // with desktopEntryName.
    platform::ApplicationFolders folders{{}, {tmp / "user", tmp / "system"}};

    struct Case {
        const char* id;
        std::optional<std::string> name;
    };
    const Case cases[] = {
        {"org.example.Notes", "My Notes\\"}, // the first folder wins; escapes undone
        {"org.example.Paint", "Paint"},      // only the main group counts
        {"org.example.Gone", std::nullopt},  // hidden hides the later ones too
        {"org.example.Nameless", std::nullopt},
        {"org.example.Missing", std::nullopt},
        {"../org.example.Escape", std::nullopt}, // an identifier is never a path
        {".desktop", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::desktopEntryName(c.id, folders), c.name) << c.id;
        EXPECT_EQ(platform::applicationName(c.id, folders), c.name) << c.id;
    }
}

TEST(InstalledApps, RunningExecutablesIncludeThisProgram) {
    // The resolved path of this test binary.
    const auto self = fs::read_symlink("/proc/self/exe");
    const auto executables = platform::runningExecutables();
    EXPECT_NE(std::find(executables.begin(), executables.end(), self), executables.end());
}

TEST(InstalledApps, AFlatpakAppIsNamedEvenWhereTheSessionDoesNotListItsExports) {
    test::TempFolder tmp;
    test::ScopedEnvironment data("XDG_DATA_HOME", (tmp / "data").string());
    test::ScopedEnvironment dirs("XDG_DATA_DIRS", (tmp / "share").string());
    tmp.write("data/flatpak/exports/share/applications/org.example.Draw.desktop",
              "[Desktop Entry]\nName=Draw\nX-Flatpak=org.example.Draw\n");
    const auto folders = platform::ApplicationFolders::current();
    // The exports folder under XDG_DATA_HOME is listed even though XDG_DATA_DIRS does not name it,
    // and is compared by its canonical path.
    EXPECT_EQ(std::count(folders.desktopEntryFolders.begin(), folders.desktopEntryFolders.end(),
                         fs::canonical(tmp / "data/flatpak") / "exports/share/applications"),
              1);
    // Called without folders, the lookup still finds Draw from the environment set above.
    EXPECT_EQ(platform::applicationName("org.example.Draw"), "Draw");

    // Listed by the session already, it is not listed twice.
    test::ScopedEnvironment listed("XDG_DATA_DIRS", (fs::canonical(tmp / "data/flatpak") / "exports/share").string());
    // XDG_DATA_DIRS now names the same exports folder, and it must still appear only once.
    const auto again = platform::ApplicationFolders::current();
    EXPECT_EQ(std::count(again.desktopEntryFolders.begin(), again.desktopEntryFolders.end(),
                         fs::canonical(tmp / "data/flatpak") / "exports/share/applications"),
              1);
}

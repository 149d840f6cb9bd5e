/*
 * Tests the reading of the user-dirs file that names the desktop's standard folders.
 * parseUserFolders turns its text into absolute paths, with $HOME replaced by the given home.
 * userFolders and downloadsFolder read that file from the home's .config folder through Paths, and
 * parseUserFolder picks the value of a single key.
 */
#include "Platform/UserFolders.hpp"

#include "Support/TempFolder.hpp"

#include <gtest/gtest.h>

using namespace orvo::platform;
namespace fs = std::filesystem;

TEST(UserFolders, ReadsTheDesktopsNamesOfTheStandardFolders) {
    const std::string text = "# written by xdg-user-dirs-update\n"
                             "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
                             "  XDG_DOWNLOAD_DIR = \"$HOME/Downloads/\"\n"
                             "XDG_TEMPLATES_DIR=\"$HOME/\"\n"
                             "XDG_PUBLICSHARE_DIR=\"$HOME\"\n"
                             "XDG_MUSIC_DIR=\"/data/Music\"\n"
                             "XDG_VIDEOS_DIR=\"$HOME/My \\\"Videos\\\"\"\n"
                             "XDG_PICTURES_DIR=relative/not/allowed\n"
                             "XDG_DOCUMENTS_DIR=\"Documents\"\n"
                             "OTHER_VARIABLE=\"$HOME/Other\"\n"
                             "XDG_lower_DIR=\"$HOME/Lower\"\n";
    // Only four of the eleven lines count. Comments, other variables, lower-case keys, unquoted or
    // relative values and values naming the home itself are dropped. A trailing slash is trimmed,
    // spaces around "=" are allowed and \" stands for a quote.
    const std::vector<fs::path> expected{"/home/me/Schreibtisch", "/home/me/Downloads", "/data/Music",
                                         "/home/me/My \"Videos\""};
    EXPECT_EQ(parseUserFolders(text, "/home/me"), expected);
}

TEST(UserFolders, ReadsTheFileInTheConfigFolder) {
    orvo::test::TempFolder tmp;
    auto paths = Paths::forHome(tmp.path());
    EXPECT_TRUE(userFolders(paths).empty());
    tmp.write(".config/user-dirs.dirs", "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n");
    EXPECT_EQ(userFolders(paths), std::vector<fs::path>{tmp / "Bilder"});
}

TEST(UserFolders, TheDownloadsFolderIsTheOneTheFileNamesElseDownloadsInTheHome) {
    orvo::test::TempFolder tmp;
    auto paths = Paths::forHome(tmp.path());
    // With neither the file nor a Downloads folder in the home, there is no answer.
    EXPECT_EQ(downloadsFolder(paths), std::nullopt);
    tmp.folder("Downloads");
    EXPECT_EQ(downloadsFolder(paths), tmp / "Downloads");
    tmp.write(".config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n"
                                        "XDG_MUSIC_DIR=\"$HOME/Musique\"\n");
    EXPECT_EQ(downloadsFolder(paths), tmp / "Téléchargements");
    // When a key repeats, its last line wins.
    EXPECT_EQ(parseUserFolder("XDG_DOWNLOAD_DIR=\"/a\"\nXDG_DOWNLOAD_DIR=\"/b\"\n", "/home/me", "DOWNLOAD"),
              fs::path("/b"));
}

/*
 * Tests TrashBins, which judges by path whether an item lies strictly inside one of a user's Trash
 * folders, and lists the real Trash folders found under a root. Both the macOS forms (.Trash,
 * .Trashes/<uid>) and the freedesktop forms (a home Trash, .Trash-<uid>, .Trash/<uid>) are
 * covered. Each test passes the uid and home paths in explicitly, except one that reads the home
 * Trash from XDG_DATA_HOME.
 */
#include "OrvoCore/Removal/TrashBins.hpp"
#include "Support/TempFolder.hpp"

#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace orvo;
namespace fs = std::filesystem;

// The Trash folder itself is never inside it, with or without a trailing slash. A name that only
// shares a prefix, like .Trashcan or filesx, is not inside either, and x/.. is resolved before the
// comparison.
TEST(TrashBins, ContainsOnlyWhatLiesStrictlyInsideTheUsersTrash) {
    // The uid picks the per-user folder: .Trashes/501 and .Trash-501 count, and the 502 forms must
    // be refused.
    const uint32_t uid = 501;
    const URL homeTrash = "/home/u/.local/share/Trash";
    struct Case {
        const char* path;
        bool inside;
    };
    const Case cases[] = {
        {"/Users/u/.Trash/f", true},
        {"/Users/u/.Trash/a/b/f", true},
        {"/Users/u/.Trash", false},
        {"/Users/u/.Trash/", false},
        {"/Users/u/My.Trash/f", false},
        {"/Users/u/.Trashcan/f", false},
        {"/Users/u/x/../.Trash/f", true},
        {"/Volumes/D/.Trashes/501/f", true},
        {"/Volumes/D/.Trashes/502/f", false},
        {"/Volumes/D/.Trashes/501", false},
        {"/home/u/.local/share/Trash/files/f", true},
        {"/home/u/.local/share/Trash/files/d/f", true},
        {"/home/u/.local/share/Trash/files", false},
        {"/home/u/.local/share/Trash/filesx/f", false},
        {"/home/u/.local/share/Trash2/files/f", false},
        {"/mnt/x/.Trash-501/files/f", true},
        {"/mnt/x/.Trash-501/files", false},
        {"/mnt/x/.Trash-502/files/f", false},
        {"/mnt/x/.Trash/501/files/f", true},
        {"/mnt/x/Trash/files/f", false},
        // The records of a freedesktop Trash are in it too.
        {"/home/u/.local/share/Trash/info/f.trashinfo", true},
        {"/home/u/.local/share/Trash/info", false},
        {"/mnt/x/.Trash-501/info/f.trashinfo", true},
        {"/mnt/x/.Trash-502/info/f.trashinfo", false},
    };
    for (const auto& c : cases) EXPECT_EQ(TrashBins::contains(c.path, uid, homeTrash), c.inside) << c.path;
}

TEST(TrashBins, ContainsReadsTheHomeTrashFromTheEnvironment) {
    // The value is copied into a string because the pointer getenv returns may not stay valid
    // after setenv.
    const char* old = std::getenv("XDG_DATA_HOME");
    std::string saved = old ? old : "";
    ::setenv("XDG_DATA_HOME", "/data/u", 1);
    // With XDG_DATA_HOME at /data/u, the home Trash is /data/u/Trash, so only what lies below its
    // files folder counts.
    EXPECT_TRUE(TrashBins::contains("/data/u/Trash/files/f", 7));
    EXPECT_FALSE(TrashBins::contains("/data/u/Trash/files", 7));
    // The variable is put back as it was, or unset if it was absent, so later tests see the same
    // environment.
    if (old) ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
    else ::unsetenv("XDG_DATA_HOME");
}

TEST(TrashBins, FoldersListsRealFoldersInOrder) {
    test::TempFolder home;
    auto paths = platform::Paths::forHome(home.path());
    EXPECT_TRUE(TrashBins::folders(home.path(), 501, paths).empty());

    home.folder(".Trash");
    home.folder(".Trashes/501");
    home.folder(".Trashes/502");
    home.folder(".Trash-501/files");
    home.folder(".Trash-502/files");
    home.folder(".local/share/Trash/files");
    // For uid 501 both 502 folders are left out, .Trash-501 is listed through its files subfolder,
    // and the list follows this order.
    std::vector<URL> expected{home / ".Trash", home / ".Trashes/501", home / ".Trash-501/files",
                              home / ".local/share/Trash/files"};
    EXPECT_EQ(TrashBins::folders(home.path(), 501, paths), expected);
    // The home Trash belongs to the home folder only, not to other roots.
    test::TempFolder volume;
    volume.folder(".local/share/Trash/files");
    EXPECT_TRUE(TrashBins::folders(volume.path(), 501, paths).empty());
}

TEST(TrashBins, FoldersPassesOverLinksAndOtherUsers) {
    test::TempFolder root;
    auto paths = platform::Paths::forHome(root / "nohome");
    root.folder("real");
    // Both the top .Trash and .Trash-501/files are links to a real folder, so neither is listed,
    // and .Trashes holds only another user's folder.
    fs::create_directory_symlink(root / "real", root / ".Trash");
    root.folder(".Trashes/502");
    root.folder(".Trash-501");
    fs::create_directory_symlink(root / "real", root / ".Trash-501/files");
    EXPECT_TRUE(TrashBins::folders(root.path(), 501, paths).empty());
}

TEST(TrashBins, ASharedStickyTrashListsOnlyTheUsersOwnFolder) {
    test::TempFolder root;
    auto paths = platform::Paths::forHome(root / "nohome");
    root.folder(".Trash/501/files");
    root.folder(".Trash/502/files");
    ::chmod((root / ".Trash").c_str(), 01777);
    EXPECT_EQ(TrashBins::folders(root.path(), 501, paths), std::vector<URL>{root / ".Trash/501/files"});
}

/*
 * Checks that folders are opened only along a path with no symbolic link in it, for both walk
 * modes, and that failures are reported through `errno`. It also checks that a path longer than
 * `PATH_MAX` is still opened by walking it one component at a time. `HeldFolder::parentOf` keeps
 * an open descriptor of the parent folder together with the last name. Later calls such as
 * `renameNoReplace` go through that descriptor, so they stay in the folder that was opened even if
 * its path is changed afterwards. The local helpers compare inodes to show which folder a
 * descriptor really reached.
 */
#include "Platform/HeldFolder.hpp"
#include "Platform/SafeRemove.hpp"
#include "Support/DeepFolder.hpp"
#include "Support/TempFolder.hpp"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace orvo;
using namespace orvo::platform;
namespace fs = std::filesystem;

namespace {

// Gives 0 when `fstat` fails, so a bad descriptor fails the inode comparison instead of yielding
// an unset field.
ino_t inodeOf(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? st.st_ino : 0;
}

// Uses `lstat`, so a link at `p` gives the link's own inode, not its target's.
ino_t inodeOf(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Each case below runs once for each walk mode, and both modes must agree.
constexpr NoFollowWalk walks[] = {NoFollowWalk::automatic, NoFollowWalk::componentByComponent};

} // namespace

TEST(HeldFolder, OpensAFolderOnlyWhenNoComponentIsALinkByEitherWalk) {
    test::TempFolder tmp;
    tmp.folder("real/sub/deep");
    tmp.write("real/file", "f");
    fs::create_directory_symlink(tmp / "real", tmp / "link");
    fs::create_directory_symlink(tmp / "real/sub", tmp / "real/sublink");
    const std::string base = tmp.path().string();
    // `EINVAL` covers paths that don't name their folder literally: `.` or `..` components, a
    // relative path, or an embedded NUL that would cut the path short.
    struct Case {
        std::string path;
        int error; // 0: opens
    } cases[] = {
        {base + "/real/sub/deep", 0},
        {base + "/real//sub/deep/", 0},
        {"/", 0},
        {base + "/link/sub/deep", ELOOP},    // a link on the way
        {base + "/real/sublink/deep", ELOOP}, // one further down
        {base + "/real/sublink", ELOOP},      // the folder itself
        {base + "/real/file/x", ENOTDIR},
        {base + "/real/missing/x", ENOENT},
        {base + "/real/sub/../sub", EINVAL}, // would reach another folder than the path reads as
        {base + "/real/./sub", EINVAL},
        {"real/sub", EINVAL},
        {base + std::string("/real\0/sub", 10), EINVAL},
    };
    for (NoFollowWalk walk : walks)
        for (const auto& c : cases) {
            // Cleared so that the checked `errno` comes from this call alone.
            errno = 0;
            const Descriptor fd(openFolderNoFollow(c.path, walk));
            if (c.error == 0) {
                EXPECT_TRUE(fd.ok()) << c.path << ": " << std::strerror(errno);
                // `/` opens but is not the deep folder; the other spellings, with doubled or
                // trailing slashes, must reach exactly its inode.
                if (c.path != "/") {
                    EXPECT_EQ(inodeOf(fd.get()), inodeOf(tmp / "real/sub/deep")) << c.path;
                }
            } else {
                EXPECT_FALSE(fd.ok()) << c.path;
                EXPECT_EQ(errno, c.error) << c.path << " (walk " << int(walk) << ")";
            }
        }
    // The folder-opening of the removal and the Put Back of the application is this one.
    errno = 0;
    // This function gives a raw -1 rather than a `Descriptor`, and it must refuse a link on the
    // way just as the walks do.
    EXPECT_EQ(openFolderWithoutLinks(tmp / "link/sub"), -1);
    EXPECT_EQ(errno, ELOOP);
}

TEST(HeldFolder, APathTooLongForOneCallIsWalkedAComponentAtATime) {
    test::TempFolder tmp;
    test::DeepFolder deep(tmp.path());
    deep.folder("inner");
    // The path must be longer than `PATH_MAX`, so no single `open` call can take it whole.
    ASSERT_GT(deep.path().size(), std::size_t{PATH_MAX});
    const Descriptor fd(openFolderNoFollow(deep / "inner"));
    ASSERT_TRUE(fd.ok()) << std::strerror(errno);
    struct stat st {};
    // `..` of the opened descriptor, read without following links, gives the real parent's inode
    // to compare with what `parentOf` holds.
    ASSERT_EQ(::fstatat(fd.get(), "..", &st, AT_SYMLINK_NOFOLLOW), 0);
    HeldFolder parent = HeldFolder::parentOf(deep / "inner");
    ASSERT_TRUE(parent.ok()) << std::strerror(parent.error());
    EXPECT_EQ(parent.inode(), st.st_ino);
    EXPECT_EQ(parent.name(), "inner");
}

TEST(HeldFolder, NamesThePlaceInItsParentAndKeepsActingThereAfterALinkIsSwappedIn) {
    test::TempFolder tmp;
    auto item = tmp.write("own/sub/app.log.1", "the user's");
    auto secret = tmp.write("secret/app.log.1", "root's");
    tmp.folder("holding");
    for (NoFollowWalk walk : walks) {
        HeldFolder held = HeldFolder::parentOf(item.string(), walk);
        ASSERT_TRUE(held.ok()) << std::strerror(held.error());
        EXPECT_EQ(held.name(), "app.log.1");
        EXPECT_EQ(held.path(), item.string());
        EXPECT_EQ(held.inode(), inodeOf(tmp / "own/sub"));
        EXPECT_EQ(std::string(held.place().path), item.string());

        // The folder is swapped for a link to another one after it was opened:
        // the rename still takes the entry of the folder that was opened.
        fs::rename(tmp / "own/sub", tmp / "own/moved");
        fs::create_directory_symlink(tmp / "secret", tmp / "own/sub");
        const Descriptor into(openFolderNoFollow((tmp / "holding").string(), walk));
        // The rename goes through the held descriptor, so it moves the user's file out of the
        // renamed folder; the content of the folder behind the link stays untouched.
        ASSERT_EQ(renameNoReplace(held.descriptor(), held.name().c_str(), into.get(), "held"), 0);
        EXPECT_EQ(test::readFile(tmp / "holding/held"), "the user's");
        EXPECT_EQ(test::readFile(secret), "root's");

        // Opened now, the folder is refused, and nothing is open.
        HeldFolder refused = HeldFolder::parentOf(item.string(), walk);
        // The path now passes through the swapped-in link, so `parentOf` fails with `ELOOP` and
        // holds no descriptor.
        EXPECT_FALSE(refused.ok());
        EXPECT_EQ(refused.error(), ELOOP);
        EXPECT_EQ(refused.descriptor(), -1);

        // Undoes the swap and puts the file back, so the next walk mode starts from the same
        // layout.
        fs::remove(tmp / "own/sub");
        fs::rename(tmp / "own/moved", tmp / "own/sub");
        fs::rename(tmp / "holding/held", item);
    }
    // None of these paths ends in a name that could be held in a parent folder.
    for (const char* unnamed : {"/", "relative/x", "/a/..", "/a/."})
        EXPECT_EQ(HeldFolder::parentOf(unnamed).error(), EINVAL) << unnamed;
}

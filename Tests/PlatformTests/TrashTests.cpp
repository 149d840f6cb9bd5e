/*
 * Exercises the Trash. moveToTrash picks the home Trash from Paths, and moveIntoTrash takes a
 * TrashFolder directly, such as one volumeTrash picks under a volume's top. A move reserves an
 * info file under info/ before renaming the item into files/. When a later step fails, the move
 * takes back the reservation and any folders it made. An optional callback is told the planned
 * move before anything is made. dropReservation, trashInfoFile and forgetTrashInfo cover taking an
 * info file back, and the two helpers here read inodes and count entries to show that items are
 * renamed and that nothing extra is left.
 */
#include "Platform/Errors.hpp"
#include "Platform/Trash.hpp"
#include "Platform/SafeMove.hpp"
#include "Support/DeepFolder.hpp"
#include "Support/EscapedPaths.hpp"
#include "Support/TempFolder.hpp"

#include <gmock/gmock.h>
#include <functional>
#include <gtest/gtest.h>
#include <cmath>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

using namespace orvo;
using namespace orvo::platform;
namespace fs = std::filesystem;
using ::testing::MatchesRegex;

namespace {

// lstat gives the inode of a link itself rather than its target. On failure it records the error
// and returns the zeroed inode.
ino_t inodeOf(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_ino;
}

// Counts only the direct entries of the folder, not those inside subfolders. The directory
// iterator throws if the folder is missing.
std::size_t entries(const fs::path& folder) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

} // namespace

TEST(Trash, MovesIntoTheHomeTrashAndRecordsWhereFrom) {
    test::TempFolder tmp;
    auto paths = Paths::forHome(tmp / "home");
    auto item = tmp.write("home/Documents/a b é.txt", "data");
    // The inode is taken before the move, so an equal inode afterwards proves a rename and not a
    // copy.
    ino_t inode = inodeOf(item);

    TrashMove move = moveToTrash(item, paths);

    fs::path trash = tmp / "home/.local/share/Trash";
    EXPECT_EQ(move.trashedItem, trash / "files/a b é.txt");
    EXPECT_EQ(move.infoFile, trash / "info/a b é.txt.trashinfo");
    EXPECT_FALSE(fs::exists(item));
    EXPECT_EQ(inodeOf(move.trashedItem), inode); // renamed, not copied
    std::string info = test::readFile(move.infoFile);
    // The regex fixes the whole file: a header, Path, and a DeletionDate in local form without a
    // zone, each ending in a newline.
    EXPECT_THAT(info, MatchesRegex("\\[Trash Info\\]\nPath=.*\nDeletionDate=[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\n"));
    // Path is percent-encoded: the space becomes %20, and é becomes its UTF-8 bytes %C3%A9. The
    // folder part uses the helper's own encoding.
    EXPECT_NE(info.find("\nPath=" + test::trashInfoPath((tmp / "home/Documents").string()) + "/a%20b%20%C3%A9.txt\n"),
              std::string::npos)
        << info;
    struct stat st {};
    ASSERT_EQ(::stat(trash.c_str(), &st), 0);
    // A Trash made by the move is readable by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(Trash, ADeletionDateThatIsNoNumberIsWrittenInTheCalendarsRange) {
    // Whatever date these values give, the regex still demands a four-digit year and two-digit
    // fields.
    for (double seconds : {std::nan(""), 1e300, -1e300}) {
        EXPECT_THAT(trashInfoText("/a", Date{seconds}),
                    MatchesRegex("\\[Trash Info\\]\nPath=/a\nDeletionDate=[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\n"))
            << seconds;
    }
}

TEST(Trash, MovesFoldersAndLinksThemselves) {
    test::TempFolder tmp;
    auto paths = Paths::forHome(tmp / "home");
    auto target = tmp.write("home/target.txt", "keep");
    tmp.write("home/dir/inner.txt", "x");
    fs::create_symlink(target, tmp / "home/link");

    // A folder is moved whole, together with its contents.
    auto folderMove = moveToTrash(tmp / "home/dir", paths);
    // The link itself is moved, not the file it points to.
    auto linkMove = moveToTrash(tmp / "home/link", paths);

    EXPECT_TRUE(fs::exists(folderMove.trashedItem / "inner.txt"));
    EXPECT_TRUE(fs::is_symlink(linkMove.trashedItem));
    EXPECT_EQ(test::readFile(target), "keep"); // the link's target stays where it was
}

TEST(Trash, TakenNamesGetANumberAndAStrayFileIsNeverReplaced) {
    test::TempFolder tmp;
    auto paths = Paths::forHome(tmp / "home");
    fs::path trash = paths.homeTrash();
    // A file in files/ without an info file: its name is still taken.
    tmp.write("home/.local/share/Trash/files/x.txt", "stray");
    tmp.folder("home/.local/share/Trash/info");

    // The stray file takes "x.txt", so the first move numbers from 2 and the second takes the next
    // free number.
    auto first = moveToTrash(tmp.write("home/a/x.txt", "a"), paths);
    auto second = moveToTrash(tmp.write("home/b/x.txt", "b"), paths);

    EXPECT_EQ(first.trashedItem.filename(), "x 2.txt");
    EXPECT_EQ(second.trashedItem.filename(), "x 3.txt");
    EXPECT_EQ(test::readFile(trash / "files/x.txt"), "stray");
    EXPECT_EQ(test::readFile(first.trashedItem), "a");
    EXPECT_EQ(test::readFile(second.trashedItem), "b");
    EXPECT_FALSE(fs::exists(trash / "info/x.txt.trashinfo")); // the failed reservation was taken back
    // Exactly one info file for each move: the reservation taken back for the stray name leaves
    // none.
    EXPECT_EQ(entries(trash / "info"), 2u);
}

TEST(Trash, AFailedRenameRemovesTheReservedInfoFile) {
    test::TempFolder tmp;
    // A Trash inside the folder being moved: the rename can't put a folder into itself.
    auto item = tmp.folder("work");
    tmp.folder("work/Trash");
    // TrashFolder takes the Trash base and the volume top; the top here is the temporary folder.
    TrashFolder inside{item / "Trash", tmp.path()};
    // The rename fails because the Trash lies inside the item. The failure comes out as a
    // UserError, and the item stays in place.
    EXPECT_THROW(moveIntoTrash(item, inside), UserError);
    EXPECT_TRUE(fs::exists(item));
    // No info file left, nor the info/ folder the move made for it.
    EXPECT_FALSE(fs::exists(item / "Trash/info"));
    // The Trash ends empty: the info folder made only for this move is gone as well.
    EXPECT_EQ(entries(item / "Trash"), 0u);

    // Nothing at the path: nothing is reserved either.
    auto paths = Paths::forHome(tmp / "home");
    // A missing item fails before any reservation is made.
    EXPECT_THROW(moveToTrash(tmp / "home/missing.txt", paths), UserError);
    EXPECT_FALSE(fs::exists(paths.homeTrash() / "info/missing.txt.trashinfo"));
}

TEST(Trash, EachNameIsToldBeforeItIsReservedAndAReservationCutShortCanBeDropped) {
    test::TempFolder tmp;
    // A null top, as for the home Trash.
    TrashFolder trash{tmp / "Trash", std::nullopt};
    // With "a.txt" taken, the move chooses "a 2.txt".
    tmp.write("Trash/info/a.txt.trashinfo", "someone else's"); // the first name is taken
    auto item = tmp.write("a.txt", "a");
    std::vector<TrashMove> told;
    std::string text;
    // Records every planned move and keeps the info text that will be written, for the drop checks
    // below.
    auto tell = [&](const TrashMove& planned, const std::string& infoText) {
        EXPECT_FALSE(fs::exists(planned.infoFile)); // nothing of the move made yet
        told.push_back(planned);
        text = infoText;
    };

    TrashMove move = moveIntoTrash(item, trash, Date::now(), tell);

    // One entry only, so the callback is told the final free name once.
    ASSERT_EQ(told, std::vector{move});
    EXPECT_EQ(move.trashedItem, tmp / "Trash/files/a 2.txt");
    EXPECT_EQ(test::readFile(move.infoFile), text);
    // An exception stops the move with nothing made.
    auto other = tmp.write("b.txt", "b");
    // The throwing callback runs before anything is made, so the item stays and the info count is
    // unchanged.
    EXPECT_THROW(moveIntoTrash(other, trash, Date::now(), [](auto&, auto&) { throw UserError("stop"); }), UserError);
    EXPECT_TRUE(fs::exists(other));
    // Two info files: the pre-existing one and the reservation for "a 2.txt".
    EXPECT_EQ(entries(tmp / "Trash/info"), 2u);

    // Dropping: only an info file whose item never arrived and that holds the text
    // of this move, or a beginning of it.
    const Date writtenDown = Date::now().addingSeconds(-60);
    // Kept, because the trashed item is present.
    dropReservation(move, text, writtenDown);
    EXPECT_TRUE(fs::exists(move.infoFile)); // its item is there
    TrashMove cut{tmp / "Trash/files/c.txt", tmp / "Trash/info/c.txt.trashinfo"};
    // Only the first ten characters, like a write that stopped partway; a beginning of the text
    // still counts as the move's own.
    tmp.write("Trash/info/c.txt.trashinfo", text.substr(0, 10));
    // Content that is neither the text nor a beginning of it keeps the file.
    dropReservation(cut, "something else", writtenDown);
    EXPECT_TRUE(fs::exists(cut.infoFile));
    dropReservation(cut, text, writtenDown);
    EXPECT_FALSE(fs::exists(cut.infoFile));
    // This names the other program's info file, whose content differs from the move's, so it
    // stays.
    dropReservation(TrashMove{tmp / "Trash/files/a.txt", tmp / "Trash/info/a.txt.trashinfo"}, text, writtenDown);
    EXPECT_EQ(test::readFile(tmp / "Trash/info/a.txt.trashinfo"), "someone else's");
}

// A reservation is dropped only when it is provably the one the move made: any
// other file whose content is known, however it is named, stays.
TEST(Trash, AReservationIsDroppedOnlyWhenItIsTheOneTheMoveMade) {
    // Each case below arranges a file holding exactly the move's text, yet some other check must
    // keep it.
    test::TempFolder tmp;
    const std::string text = "[Trash Info]\nPath=/x\nDeletionDate=2026-01-01T00:00:00\n";
    struct Case {
        const char* what;
        std::function<TrashMove()> arrange;
        double writtenDownAgo; // seconds before now that the move was written down
    };
    const std::vector<Case> cases = {
        {"a file that is not the item's info file, of known content",
         [&] {
             // This file has the text but lies outside any info folder.
             tmp.write("Documents/notes.txt", text);
             return TrashMove{tmp / "Trash/files/notes.txt", tmp / "Documents/notes.txt"};
         },
         60},
        {"the item's info file, made before the move was written down",
         [&] {
             // A negative writtenDownAgo places the write-down in the future, so this file is
             // older than it.
             tmp.write("Trash/info/old.txt.trashinfo", text);
             return TrashMove{tmp / "Trash/files/old.txt", tmp / "Trash/info/old.txt.trashinfo"};
         },
         -60},
        {"the item's info file with a second link to it",
         [&] {
             auto info = tmp.write("Trash/info/linked.txt.trashinfo", text);
             // The extra hard link gives the file more than one link, so removing this name would
             // not remove its content.
             fs::create_hard_link(info, tmp / "kept-link");
             return TrashMove{tmp / "Trash/files/linked.txt", info};
         },
         60},
        {"the item's info file reached through a link to its folder",
         [&] {
             tmp.write("Elsewhere/info/far.txt.trashinfo", text);
             fs::create_directories(tmp / "Linked");
             // Here the info folder is a symbolic link to a folder elsewhere.
             fs::create_directory_symlink(tmp / "Elsewhere/info", tmp / "Linked/info");
             return TrashMove{tmp / "Linked/files/far.txt", tmp / "Linked/info/far.txt.trashinfo"};
         },
         60},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const TrashMove planned = c.arrange();
        // The content is read first so the case can show the file is untouched as well as still
        // present.
        const std::string before = test::readFile(planned.infoFile);
        dropReservation(planned, text, Date::now().addingSeconds(-c.writtenDownAgo));
        ASSERT_TRUE(fs::exists(planned.infoFile));
        EXPECT_EQ(test::readFile(planned.infoFile), before);
    }
    // The one the move made, after it was written down: dropped.
    const Date writtenDown = Date::now().addingSeconds(-1);
    auto info = tmp.write("Trash/info/mine.txt.trashinfo", text);
    dropReservation(TrashMove{tmp / "Trash/files/mine.txt", info}, text, writtenDown);
    // It has no trashed item, holds the text, and is the only name for its content, so it is
    // dropped.
    EXPECT_FALSE(fs::exists(info));
}

TEST(Trash, VolumeTrashPrefersASafeSharedFolder) {
    // The uid forms the per-user folder name, and every case expects it at the end of the Trash
    // path.
    const uid_t uid = ::getuid();
    const std::string id = std::to_string(uid);
    struct Case {
        const char* name;
        void (*arrange)(const test::TempFolder&);
        const char* expected; // relative to the top; null: no Trash
    };
    const Case cases[] = {
        {"nothing yet", [](const test::TempFolder&) {}, ".Trash-"},
        {"sticky shared folder",
         [](const test::TempFolder& t) {
             // Mode 01777 lets everyone write and sets the sticky bit; only then is the shared
             // .Trash used, with a per-user folder inside it.
             t.folder(".Trash");
             ::chmod((t / ".Trash").c_str(), 01777);
         },
         ".Trash/"},
        {"shared folder without the sticky bit", [](const test::TempFolder& t) { t.folder(".Trash"); }, ".Trash-"},
        {"shared folder that is a link to a sticky one",
         [](const test::TempFolder& t) {
             t.folder("elsewhere");
             ::chmod((t / "elsewhere").c_str(), 01777);
             // A shared .Trash that is a link is not used, even when its target is sticky; the
             // choice falls back to .Trash-uid.
             fs::create_directory_symlink(t / "elsewhere", t / ".Trash");
         },
         ".Trash-"},
        {"own folder is a link",
         [](const test::TempFolder& t) {
             t.folder("elsewhere");
             // An own folder that is a link or a plain file is refused outright instead of being
             // replaced.
             fs::create_directory_symlink(t / "elsewhere", t / (".Trash-" + std::to_string(::getuid())));
         },
         nullptr},
        {"own folder is a file", [](const test::TempFolder& t) { t.write(".Trash-" + std::to_string(::getuid())); },
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempFolder top;
        c.arrange(top);
        if (!c.expected) {
            EXPECT_THROW(volumeTrash(top.path(), uid), NoTrashOnVolumeError);
            continue;
        }
        TrashFolder trash = volumeTrash(top.path(), uid);
        // expected ends in "-" or "/", so appending the uid gives either ".Trash-uid" or
        // ".Trash/uid".
        EXPECT_EQ(trash.base, top / (std::string(c.expected) + id));
        EXPECT_EQ(trash.top, top.path());
        struct stat st {};
        // lstat makes sure the base is a real folder and not a link to one.
        ASSERT_EQ(::lstat(trash.base.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
}

// A move that fails once the Trash's folders are made (on a full disk its info
// file can't be written) takes away the folders it made, while empty, and no
// other: not a Trash that was there before, nor what an earlier move left in it.
TEST(Trash, AFailedMoveTakesAwayTheEmptyFoldersItMadeAndNoOther) {
    const std::string id = std::to_string(::getuid());
    // Throwing from the callback stands in for an info file that can't be written, before any
    // reservation exists.
    const BeforeReserving noSpace = [](const TrashMove&, const std::string&) {
        throw UserError("No space left on device");
    };
    enum class Failing { reserving, renaming };
    struct Case {
        const char* name;
        void (*arrange)(const test::TempFolder&, const std::string& id);
        Failing failing;
        std::set<std::string> left; // under the volume's top, "ID" for the user's id
    };
    // In the failing cases with no Trash beforehand only the item is left, so nothing made for
    // that move remains; the last three cases show that folders and entries existing before the
    // move stay.
    const Case cases[] = {
        {"no Trash yet, the reservation fails", [](const test::TempFolder&, const std::string&) {},
         Failing::reserving, {"a.txt"}},
        {"no Trash yet, the rename fails", [](const test::TempFolder&, const std::string&) {}, Failing::renaming,
         {"a.txt"}},
        {"an empty Trash of this user",
         [](const test::TempFolder& t, const std::string& id) { t.folder(".Trash-" + id); }, Failing::reserving,
         {"a.txt", ".Trash-ID"}},
        {"a Trash holding an earlier item",
         [](const test::TempFolder& t, const std::string& id) {
             t.write(".Trash-" + id + "/files/old", "old");
             // An earlier move's item and info, which a failed move must leave alone.
             t.write(".Trash-" + id + "/info/old.trashinfo", "[Trash Info]\n");
         },
         Failing::renaming,
         {"a.txt", ".Trash-ID", ".Trash-ID/files", ".Trash-ID/files/old", ".Trash-ID/info", ".Trash-ID/info/old.trashinfo"}},
        {"a shared sticky Trash",
         [](const test::TempFolder& t, const std::string&) {
             t.folder(".Trash");
             ::chmod((t / ".Trash").c_str(), 01777);
         },
         Failing::reserving, {"a.txt", ".Trash"}},
    };
    // Lists every path under the top, relative to it, so one set comparison checks that nothing
    // was added or lost.
    auto under = [](const fs::path& top) {
        std::set<std::string> found;
        for (const auto& entry : fs::recursive_directory_iterator(top))
            found.insert(entry.path().lexically_relative(top).string());
        return found;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempFolder top;
        c.arrange(top, id);
        auto item = top.write("a.txt", "a");
        TrashFolder trash = volumeTrash(top.path(), ::getuid());
        if (c.failing == Failing::reserving) {
            EXPECT_THROW(moveIntoTrash(item, trash, Date::now(), noSpace), UserError);
        } else {
            // The volume's top itself can't be put into a folder inside it.
            EXPECT_THROW(moveIntoTrash(top.path(), trash), UserError);
        }
        std::set<std::string> expected;
        for (std::string path : c.left) {
            // Replaces the "ID" placeholder with the real uid.
            if (auto at = path.find("ID"); at != std::string::npos) path.replace(at, 2, id);
            expected.insert(path);
        }
        EXPECT_EQ(under(top.path()), expected);
        // Whichever step failed, the item keeps its content.
        EXPECT_EQ(test::readFile(item), "a");
    }

    // The home Trash and the folders above it that the move made go the same way.
    test::TempFolder tmp;
    auto paths = Paths::forHome(tmp / "home");
    auto item = tmp.write("home/a.txt", "a");
    // .local exists beforehand, so only share/ and the folders below it are made by the move and
    // must go.
    tmp.folder("home/.local");
    EXPECT_THROW(moveIntoTrash(item, TrashFolder{paths.homeTrash(), std::nullopt}, Date::now(), noSpace), UserError);
    EXPECT_TRUE(fs::exists(tmp / "home/.local"));
    EXPECT_FALSE(fs::exists(tmp / "home/.local/share"));
    // A move that goes through keeps them.
    moveIntoTrash(item, TrashFolder{paths.homeTrash(), std::nullopt});
    EXPECT_TRUE(fs::exists(paths.homeTrash() / "files/a.txt"));
}

TEST(Trash, AVolumeTrashRecordsPathsRelativeToTheTop) {
    test::TempFolder top;
    auto item = top.write("photos/2024/p.jpg", "jpg");
    TrashFolder trash = volumeTrash(top.path(), ::getuid());
    // A fixed date; only the Path line is checked.
    auto move = moveIntoTrash(item, trash, Date::fromUnix(0));
    EXPECT_EQ(move.trashedItem, trash.base / "files/p.jpg");
    // On a volume the path is recorded relative to the top, with no leading slash.
    EXPECT_NE(test::readFile(move.infoFile).find("\nPath=photos/2024/p.jpg\n"), std::string::npos);
}

TEST(Trash, ThePutBackPathFindsAndForgetsTheInfoFile) {
    test::TempFolder tmp;
    auto paths = Paths::forHome(tmp / "home");
    auto item = tmp.write("home/x", "x");
    auto move = moveToTrash(item, paths);
    // The info file is found from the trashed item's path alone. An item outside a Trash has none.
    EXPECT_EQ(trashInfoFile(move.trashedItem), move.infoFile);
    EXPECT_EQ(trashInfoFile(tmp / "home/x"), std::nullopt);

    // Put Back renames the item out first and then forgets its info.
    fs::rename(move.trashedItem, item);
    forgetTrashInfo(move.trashedItem);
    EXPECT_FALSE(fs::exists(move.infoFile));
    // A second call, with the info file already gone, throws nothing.
    forgetTrashInfo(move.trashedItem); // a second time is harmless
}

TEST(Trash, LongNamesAreShortenedSoTheInfoFileFits) {
    test::TempFolder tmp;
    auto paths = Paths::forHome(tmp / "home");
    std::string name(240, 'n');
    // A 244-byte name; the info file's name adds the ".trashinfo" suffix, and the check bounds the
    // result at 255 bytes.
    auto move = moveToTrash(tmp.write("home/" + name + ".txt", "x"), paths);
    EXPECT_LE(move.infoFile.filename().string().size(), 255u);
    EXPECT_EQ(move.trashedItem.extension(), ".txt");
    EXPECT_TRUE(fs::exists(move.trashedItem));
}

TEST(Trash, AnItemPastPathMaxIsMovedAndItsWholePathRecorded) {
    test::TempFolder tmp;
    auto paths = Paths::forHome(tmp / "home");
    // Nested folders whose full path is longer than PATH_MAX, so plain path calls on the item
    // fail.
    test::DeepFolder deep(tmp.folder("home/deep"), PATH_MAX + 100, std::string(100, 'f') + " é");
    const std::string item = deep.write("a b.txt", "data");

    TrashMove move = moveToTrash(item, paths);

    EXPECT_EQ(move.trashedItem, tmp / "home/.local/share/Trash/files/a b.txt");
    EXPECT_EQ(test::readFile(move.trashedItem), "data");
    EXPECT_FALSE(deep.exists("a b.txt"));
    // The info records the full path, despite its length.
    EXPECT_NE(test::readFile(move.infoFile).find("\nPath=" + test::trashInfoPath(item) + "\n"), std::string::npos);

    // The way back, as Put Back takes it.
    moveItem(move.trashedItem, item);
    forgetTrashInfo(move.trashedItem);
    EXPECT_EQ(deep.read("a b.txt"), "data");
    EXPECT_FALSE(fs::exists(move.infoFile));
}

TEST(Trash, TrashFolderNamesOfEveryLayout) {
    // These are the shared, the numbered per-user and the plural forms of a Trash folder name.
    for (const char* name : {".Trash", ".Trashes", ".Trash-0", ".Trash-1000"}) EXPECT_TRUE(isTrashFolderName(name)) << name;
    // Only the exact names: the home Trash ("Trash") is known by its path, not its name.
    for (const char* name : {"Trash", ".trash", ".Trash-", ".Trash-x", ".Trash-1000x", ".Trash-10 00", ".Trashes-1000",
                             "a.Trash", ""})
        EXPECT_FALSE(isTrashFolderName(name)) << name;
}

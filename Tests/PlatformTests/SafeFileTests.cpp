#include "Platform/Errors.hpp"
#include "Platform/ItemPrint.hpp"
#include "Platform/SafeMove.hpp"
#include "Platform/SafeRemove.hpp"
#include "Platform/TextServices.hpp"
#include "Support/DeepFolder.hpp"
#include "Support/FakeFileFacts.hpp"
#include "Support/TempFolder.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <iostream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>

using namespace orvo;
using namespace orvo::platform;
namespace fs = std::filesystem;
using ::testing::HasSubstr;

namespace {

struct stat statOf(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st;
}

bool present(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

int openDescriptors() {
    return static_cast<int>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

// The error text of `f`, or "" when it did not throw.
template <class F>
std::string errorOf(F&& f) {
    try {
        f();
    } catch (const UserError& error) {
        return error.what();
    }
    return "";
}

// A folder tree with a hidden file, a read-only subfolder, and a link that points out of it.
void makeTree(const test::TempFolder& tmp, const fs::path& root) {
    tmp.write(root / "a.txt", "a");
    tmp.write(root / ".hidden", "h");
    tmp.write(root / "sub/deeper/b.txt", "b");
    tmp.write(root / "locked/c.txt", "c");
    ::chmod((tmp / root / "locked").c_str(), 0555);
    fs::create_symlink(tmp / "outside", tmp / root / "sub/out");
    fs::create_symlink(tmp / "outside/keep.txt", tmp / root / "keep-link");
}

} // namespace

TEST(SafeRemove, RemovesAWholeTreeButNothingALinkInsidePointsTo) {
    test::TempFolder tmp;
    auto keep = tmp.write("outside/keep.txt", "keep");
    makeTree(tmp, "item");

    removeTree(tmp / "item");

    EXPECT_FALSE(present(tmp / "item"));
    EXPECT_EQ(test::readFile(keep), "keep");
    EXPECT_TRUE(present(tmp / "outside"));
}

// The read-only folder above goes for every user: for root the system passes
// its mode, for its owner it is made writable. When the removal stops after
// that, the folder that still stands gets its mode back. (Root is never
// stopped by a mode, so there is nothing to see as root.)
TEST(SafeRemove, AReadOnlyFolderThatStillStandsAfterAFailureGetsItsModeBack) {
    if (::geteuid() == 0) GTEST_SKIP() << "root removes past any folder's mode";
    test::TempFolder tmp;
    tmp.write("shut/item/file.txt", "x");
    ::chmod((tmp / "shut/item").c_str(), 0555);
    ::chmod((tmp / "shut").c_str(), 0555); // the item can be emptied but not taken from its folder

    std::string error = errorOf([&] { removeTree(tmp / "shut/item"); });

    EXPECT_EQ(error, std::string("“item” couldn't be deleted: ") + std::strerror(EACCES) + ".");
    EXPECT_FALSE(present(tmp / "shut/item/file.txt"));
    EXPECT_EQ(statOf(tmp / "shut/item").st_mode & 07777, 0555u);
    EXPECT_EQ(statOf(tmp / "shut").st_mode & 07777, 0555u) << "the item's folder is not the item's";
}

TEST(SafeRemove, ALinkAsTheItemGoesAndItsTargetStays) {
    test::TempFolder tmp;
    auto target = tmp.write("target/file.txt", "keep");
    fs::create_symlink(tmp / "target", tmp / "link");

    removeTree(tmp / "link");

    EXPECT_FALSE(present(tmp / "link"));
    EXPECT_EQ(test::readFile(target), "keep");
}

TEST(SafeRemove, APathThroughALinkIsRefusedAndNothingRemoved) {
    test::TempFolder tmp;
    auto file = tmp.write("real/item/file.txt", "keep");
    fs::create_symlink(tmp / "real", tmp / "via");

    std::string error = errorOf([&] { removeTree(tmp / "via/item"); });

    EXPECT_THAT(error, HasSubstr("“item” couldn't be deleted: its path goes through a link"));
    EXPECT_EQ(test::readFile(file), "keep");
}

TEST(SafeRemove, NeverEntersAnotherVolumeInside) {
    test::TempFolder tmp;
    tmp.write("item/z.txt", "z");
    auto mounted = tmp.write("item/mnt/data.txt", "theirs");
    test::FakeFileFacts files;
    files.otherVolume.insert((tmp / "item/mnt").string());

    std::string error = errorOf([&] { removeTree(tmp / "item", files); });

    EXPECT_EQ(error, "“item” couldn't be deleted completely: “mnt” inside it couldn't be removed (another volume is "
                     "mounted there).");
    EXPECT_EQ(test::readFile(mounted), "theirs");
}

TEST(SafeRemove, AMountPointItselfIsRefused) {
    test::TempFolder tmp;
    auto inside = tmp.write("mnt/data.txt", "theirs");
    test::FakeFileFacts files;
    files.otherVolume.insert((tmp / "mnt").string());

    EXPECT_THAT(errorOf([&] { removeTree(tmp / "mnt", files); }), HasSubstr("it is a mounted volume"));
    EXPECT_EQ(test::readFile(inside), "theirs");
}

TEST(SafeRemove, AMissingItemIsAnErrorNamingIt) {
    test::TempFolder tmp;
    EXPECT_EQ(errorOf([&] { removeTree(tmp / "gone.txt"); }), "“gone.txt” couldn't be deleted: No such file or directory.");
}

TEST(SafeRemove, EntriesThatAppearWhileAFolderIsEmptiedGoToo) {
    test::TempFolder tmp;
    tmp.write("item/sub/old.txt", "old");
    const std::string sub = (tmp / "item/sub").string();
    FileFacts files = FileFacts::live();
    bool added = false;
    files.list = [&](const Place& p) {
        auto listing = FileFacts::live().list(p);
        if (p.path == sub && !added) { // a writer adds a file right after the listing
            added = true;
            tmp.write("item/sub/new.txt", "new");
        }
        return listing;
    };

    removeTree(tmp / "item", files);

    EXPECT_TRUE(added);
    EXPECT_FALSE(present(tmp / "item"));
}

// A program's temporary folder, gone between the look at it and its opening,
// is passed over as a file gone is: the rest of the item goes.
TEST(SafeRemove, AFolderGoneAsItIsOpenedIsPassedOver) {
    test::TempFolder tmp;
    tmp.write("item/tmp-folder/x", "");
    tmp.write("item/kept/a.txt", "a");
    const std::string folder = (tmp / "item/tmp-folder").string();
    FolderObjects scanned;
    ASSERT_TRUE(itemPrint(tmp / "item", true, FileFacts::live(), &scanned));
    FileFacts files = FileFacts::live();
    bool gone = false;
    files.list = [&](const Place& p) {
        if (p.path == folder && !gone) gone = fs::remove_all(folder) > 0;
        return FileFacts::live().list(p);
    };

    removeTree(tmp / "item", files, {}, &scanned);

    EXPECT_TRUE(gone);
    EXPECT_FALSE(present(tmp / "item"));
}

// A program beside the deletion that keeps removing and remaking its temporary
// files under the same names: at a look at one of them the file is gone, and by
// the next question it is back. It is looked at again as what it is then, and
// never taken for an error of the disk; one the program remakes at every look
// ends the deletion after a few looks rather than never.
TEST(SafeRemove, AnEntryRemadeUnderItsNameBetweenTwoLooksIsLookedAtAgain) {
    // What the program does at one look at "a/many/zz-tmp-2", before the look
    // reads it and after it found nothing.
    enum class Then { remade, goneForGood };
    struct Case {
        const char* name;
        std::vector<Then> looks; // the looks after these find the entry as it is
        bool forever = false;    // remade at every look
        std::string error;       // empty: the whole item goes
    };
    const std::string inside = "“a” couldn't be deleted completely: “many/zz-tmp-2” inside it couldn't be removed (";
    const std::vector<Case> cases = {
        {"remade once", {Then::remade}, false, ""},
        {"remade at three looks running", {Then::remade, Then::remade, Then::remade}, false, ""},
        {"remade, then gone for good", {Then::remade, Then::goneForGood}, false, ""},
        {"remade at every look", {}, true, inside + "Input/output error)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempFolder tmp;
        for (int i = 0; i < 5; ++i) tmp.write("a/many/zz-tmp-" + std::to_string(i), "temporary");
        tmp.write("a/kept.txt", "kept");
        const fs::path remade = tmp / "a/many/zz-tmp-2";
        std::size_t looks = 0;
        FileFacts files = FileFacts::live();
        files.values = [&](const Place& p) {
            if (p.path != remade.native() || (!c.forever && looks >= c.looks.size()))
                return FileFacts::live().values(p);
            const Then then = c.forever ? Then::remade : c.looks[looks];
            ++looks;
            fs::remove_all(remade);
            auto values = FileFacts::live().values(p);
            if (then == Then::remade) tmp.write(remade, "temporary again");
            return values;
        };

        const std::string error = errorOf([&] { removeTree(tmp / "a", files); });

        EXPECT_EQ(error, c.error);
        EXPECT_GE(looks, c.forever ? 1U : c.looks.size());
        EXPECT_LE(looks, 10U) << "looked at again without end";
        EXPECT_EQ(present(tmp / "a"), !c.error.empty());
        if (!c.error.empty()) {
            EXPECT_TRUE(present(remade)) << "what stood there at the end stays";
        }
    }
}

TEST(SafeRemove, ADeepTreeHoldsFewDescriptors) {
    test::TempFolder tmp;
    fs::path deep = "item";
    for (int i = 0; i < 300; ++i) deep /= "d";
    tmp.write(deep / "leaf.txt", "x");
    const int before = openDescriptors();
    int most = 0;
    FileFacts files = FileFacts::live();
    files.list = [&](const Place& p) {
        most = std::max(most, openDescriptors());
        return FileFacts::live().list(p);
    };

    removeTree(tmp / "item", files);

    EXPECT_FALSE(present(tmp / "item"));
    EXPECT_LT(most - before, 80); // 64 held folders and a few more, never one per level
    EXPECT_EQ(openDescriptors(), before);
}

TEST(SafeRemove, TreesAndItemsPastPathMaxGoToo) {
    test::TempFolder tmp;
    {
        test::DeepFolder deep(tmp.folder("item"));
        deep.write("leaf.txt", "x");
        deep.write("gone/inner.txt", "y");
        removeTree(deep / "gone");
        EXPECT_FALSE(deep.exists("gone"));
        EXPECT_TRUE(deep.exists("leaf.txt"));
    }
    removeTree(tmp / "item");
    EXPECT_FALSE(present(tmp / "item"));
}

namespace {

// A chain of `depth` folders with names of 200 characters below `item`, a
// small file at every level: its whole path is far past PATH_MAX.
void makeLongChain(const fs::path& item, int depth) {
    ASSERT_EQ(::mkdir(item.c_str(), 0755), 0);
    int fd = ::open(item.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int level = 0; level < depth; ++level) {
        ASSERT_GE(fd, 0);
        std::string name = std::to_string(level);
        name.append(200 - name.size(), 'n');
        const int file = ::openat(fd, "file.txt", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        ASSERT_GE(file, 0);
        ASSERT_EQ(::write(file, "level\n", 6), 6);
        ::close(file);
        ASSERT_EQ(::mkdirat(fd, name.c_str(), 0755), 0);
        const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = next;
    }
    ::close(fd);
}

} // namespace

// A deletion of a chain 800 folders deep with names of 200 characters (160 kB
// of path), and a copy across volumes of one 400 deep (every copied entry is
// flushed, which a loaded disk makes slow), each in a child process allowed
// 8 MiB more address space than it had: levels that kept their whole paths
// would need 64 MB and 16 MB. Each ends whole, and the original of the copy is gone.
TEST(SafeRemove, ADeepTreeOfLongNamesIsDeletedAndCopiedInMemoryThatDoesntGrowWithItsDepth) {
    test::TempFolder tmp;
    makeLongChain(tmp / "deleted", 800);
    makeLongChain(tmp / "moved", 400);
    tmp.folder("elsewhere");
    // Renames into "elsewhere" are refused as between volumes; the fake file
    // facts would keep every path they are asked about.
    const std::string elsewhere = (tmp / "elsewhere").string();
    FileFacts otherVolume = FileFacts::live();
    otherVolume.renameNoReplace = [&](const Place& from, const Place& to) {
        return to.path.starts_with(elsewhere) ? EXDEV : FileFacts::live().renameNoReplace(from, to);
    };
    const struct {
        const char* what;
        std::function<void()> work;
    } cases[] = {
        {"deleted with the folders of its print",
         [&] {
             FolderObjects scanned;
             if (!itemPrint(tmp / "deleted", true, FileFacts::live(), &scanned)) throw UserError("no print");
             removeTree(tmp / "deleted", FileFacts::live(), {}, &scanned);
         }},
        {"copied to another volume", [&] { moveItem(tmp / "moved", tmp / "elsewhere/moved", otherVolume); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::alarm(120);
            const rlim_t bound = test::mappedBytes() + (rlim_t{8} << 20);
            const struct rlimit limit {bound, bound};
            if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(3);
            try {
                c.work();
            } catch (const std::bad_alloc&) {
                ::_exit(2);
            } catch (const std::exception& error) {
                std::cerr << error.what() << "\n";
                ::_exit(1);
            }
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status)) << "status " << status;
        EXPECT_EQ(WEXITSTATUS(status), 0) << "1: it failed, 2: it ran out of memory";
    }
    EXPECT_FALSE(present(tmp / "deleted"));
    EXPECT_FALSE(present(tmp / "moved"));
    EXPECT_TRUE(present(tmp / "elsewhere/moved/file.txt"));
    removeTree(tmp / "elsewhere/moved");
}

// ---- A folder swapped into the tree while it is deleted

namespace {

// An item ten folders deep with files at every level (150 at the ninth), and a folder beside it
// that is not the item's, holding files of its own.
struct SwapTree {
    test::TempFolder tmp;
    fs::path item = tmp / "item";
    fs::path outside = tmp / "outside";
    fs::path level10;
    fs::path level9;

    SwapTree() {
        fs::path folder = "item";
        for (int level = 1; level <= 10; ++level) {
            folder /= "d" + std::to_string(level);
            for (int k = 0; k < 3; ++k) tmp.write(folder / ("f" + std::to_string(k)), "item");
        }
        level10 = tmp / folder;
        for (int k = 3; k < 150; ++k) tmp.write(level10.parent_path() / ("f" + std::to_string(k)), "item");
        level9 = level10.parent_path();
        for (int k = 0; k < outsideFiles; ++k) tmp.write(outside / "keep" / ("theirs" + std::to_string(k)), "theirs");
    }

    // The tenth level goes away, and the outside folder takes its name.
    bool swap() const {
        return ::rename(level10.c_str(), (tmp / "away").c_str()) == 0 && ::rename(outside.c_str(), level10.c_str()) == 0;
    }

    // The outside folder's files that still hold what they held, wherever the folder stands now.
    int outsideFilesKept() const {
        int kept = 0;
        for (const auto& e : fs::recursive_directory_iterator(tmp.path()))
            if (e.path().filename().string().starts_with("theirs") && test::readFile(e.path()) == "theirs") ++kept;
        return kept;
    }

    // Whether this file system's listings give the inode numbers stat gives.
    bool listingsGiveInodes() const {
        DirectoryListing listing = DirectoryListing::open(Place::at(item.string()));
        return listing.ok() && listing.selfInode() == statOf(item).st_ino;
    }

    static constexpr int outsideFiles = 6;
};

} // namespace

// Each step of the descent, with a folder swapped in (or moved in) just after
// it through the file facts: the remover stops at it, names it, and leaves the
// outside folder and everything in it as they were. Each step is tried with the
// folders the item's print read and without them; a swap made before the
// parent is listed is told only by those folders.
TEST(SafeRemove, AFolderSwappedIntoTheTreeAtAnyStepIsLeftWholeAndEndsTheDeletion) {
    enum class Step { beforeListing, listed, lookedAt };
    struct Case {
        const char* when;
        Step step;
        bool ofLevel10; // else of level 9
        bool besideIt;  // moved in under a name of its own rather than swapped for level 10
        bool needsListedInodes;
        bool needsPrint;
        const char* inside;
        const char* reason;
    };
    const std::string d10 = "d1/d2/d3/d4/d5/d6/d7/d8/d9/d10";
    const Case cases[] = {
        {"before its parent was listed", Step::beforeListing, false, false, false, true, "",
         "it was replaced while it was being deleted"},
        {"after its parent was listed", Step::listed, false, false, true, false, "",
         "it was replaced while it was being deleted"},
        {"after it was looked at, before it was opened", Step::lookedAt, true, false, false, false, "",
         "it was replaced while it was being deleted"},
        {"while it was emptied", Step::listed, true, false, false, false, "",
         "it was replaced while it was being deleted"},
        {"beside it while its parent was emptied", Step::listed, true, true, false, false, "/moved-in",
         "it appeared while it was being deleted"},
        {"beside it before its parent was listed", Step::beforeListing, false, true, false, true, "/moved-in",
         "it appeared while it was being deleted"},
    };
    for (const auto& c : cases) {
        for (const bool withPrint : {true, false}) {
            if (c.needsPrint && !withPrint) continue;
            SCOPED_TRACE(std::string(c.when) + (withPrint ? ", with the print's folders" : ", without a print"));
            SwapTree t;
            if (c.needsListedInodes && !t.listingsGiveInodes() && !withPrint) {
                std::cout << "[ skipped  ] " << c.when << ": this file system's listings don't give inode numbers\n";
                continue;
            }
            FolderObjects scanned;
            if (withPrint) {
                ASSERT_TRUE(itemPrint(t.item, true, FileFacts::live(), &scanned));
            }
            const std::string at = (c.ofLevel10 ? t.level10 : t.level9).string();
            bool ran = false;
            auto move = [&](const Place& p) {
                if (ran || p.path != at) return;
                ran = true;
                if (c.besideIt) {
                    ASSERT_EQ(::rename(t.outside.c_str(), (t.level9 / "moved-in").c_str()), 0);
                } else {
                    ASSERT_TRUE(t.swap());
                }
            };
            FileFacts files = FileFacts::live();
            files.list = [&](const Place& p) {
                if (c.step == Step::beforeListing) move(p);
                auto listing = FileFacts::live().list(p);
                if (c.step == Step::listed) move(p);
                return listing;
            };
            files.values = [&](const Place& p) {
                auto values = FileFacts::live().values(p);
                if (c.step == Step::lookedAt) move(p);
                return values;
            };

            const std::string error = errorOf([&] { removeTree(t.item, files, {}, withPrint ? &scanned : nullptr); });

            EXPECT_TRUE(ran);
            EXPECT_EQ(error, "“item” couldn't be deleted completely: “" +
                                 d10.substr(0, c.besideIt ? d10.size() - 4 : d10.size()) + c.inside +
                                 "” inside it couldn't be removed (" + c.reason + ").");
            EXPECT_EQ(t.outsideFilesKept(), SwapTree::outsideFiles);
        }
    }
}

// The same swap made by another thread at whatever moment it comes to, once the
// remover has listed the item (so that it may land before the swapped folder's
// parent is listed) or that parent: however the two fall, nothing of the
// outside folder goes, and a swap that happened is never reported deleted.
TEST(SafeRemove, AFolderSwappedInByAnotherThreadNeverLosesWhatItHolds) {
    constexpr int trials = 60;
    int swaps = 0;
    for (int trial = 0; trial < trials; ++trial) {
        SCOPED_TRACE(trial);
        SwapTree t;
        FolderObjects scanned;
        ASSERT_TRUE(itemPrint(t.item, true, FileFacts::live(), &scanned));
        std::atomic<bool> go = false;
        bool swapped = false;
        std::thread swapper([&] {
            go.wait(false);
            // Each trial lets the remover run a little further first.
            std::this_thread::sleep_for(std::chrono::microseconds(trial / 2 * 25));
            swapped = t.swap();
        });
        FileFacts files = FileFacts::live();
        const std::string from = (trial % 2 == 0 ? t.item : t.level9).string();
        files.list = [&](const Place& p) {
            auto listing = FileFacts::live().list(p);
            if (p.path == from && !go.exchange(true)) go.notify_one();
            return listing;
        };

        const std::string error = errorOf([&] { removeTree(t.item, files, {}, &scanned); });
        go = true;
        go.notify_one();
        swapper.join();

        swaps += swapped;
        EXPECT_EQ(t.outsideFilesKept(), SwapTree::outsideFiles) << error;
        if (swapped) {
            EXPECT_THAT(error, HasSubstr("couldn't be deleted completely"));
        }
    }
    std::cout << "[ measured ] " << swaps << " of " << trials << " swaps landed before the deletion ended\n";
}

TEST(SafeMove, AcrossVolumesFromAndToPlacesPastPathMax) {
    test::TempFolder tmp;
    test::FakeFileFacts files;
    files.otherVolume.insert((tmp / "vol").string());
    test::DeepFolder deep(tmp.folder("vol"));
    deep.write("item/a.txt", "a");
    tmp.folder("home");

    moveItem(deep / "item", tmp / "home/item", files);
    EXPECT_FALSE(deep.exists("item"));
    EXPECT_EQ(test::readFile(tmp / "home/item/a.txt"), "a");

    moveItem(tmp / "home/item", deep / "back", files);
    EXPECT_FALSE(present(tmp / "home/item"));
    EXPECT_EQ(deep.read("back/a.txt"), "a");
}

TEST(SafeMove, OnOneVolumeItIsARenameThatNeverReplaces) {
    test::TempFolder tmp;
    auto from = tmp.write("a/item.txt", "mine");
    auto taken = tmp.write("b/item.txt", "theirs");
    const ino_t inode = statOf(from).st_ino;

    EXPECT_THAT(errorOf([&] { moveItem(from, taken); }), HasSubstr("“item.txt” couldn't be moved to"));
    EXPECT_EQ(test::readFile(from), "mine");
    EXPECT_EQ(test::readFile(taken), "theirs");

    moveItem(from, tmp / "b/moved.txt");
    EXPECT_FALSE(present(from));
    EXPECT_EQ(statOf(tmp / "b/moved.txt").st_ino, inode);
}

TEST(SafeMove, AcrossVolumesItCopiesEverythingThenRemovesTheOriginal) {
    test::TempFolder tmp;
    auto script = tmp.write("vol/item/run.sh", "#!/bin/sh\n");
    ::chmod(script.c_str(), 0755);
    tmp.write("vol/item/sub/data.bin", std::string(100000, 'd'));
    fs::create_symlink("sub/data.bin", tmp / "vol/item/link");
    ::chmod((tmp / "vol/item/sub").c_str(), 0750);
    const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ::utimensat(AT_FDCWD, script.c_str(), old, 0);
    const bool xattrs = ::setxattr(script.c_str(), "user.origin", "web", 3, 0) == 0;
    tmp.folder("home");
    test::FakeFileFacts files;
    files.otherVolume.insert((tmp / "vol").string());

    moveItem(tmp / "vol/item", tmp / "home/item", files);

    EXPECT_FALSE(present(tmp / "vol/item"));
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp / "home"), fs::directory_iterator()), 1);
    const fs::path copy = tmp / "home/item";
    EXPECT_EQ(test::readFile(copy / "run.sh"), "#!/bin/sh\n");
    EXPECT_EQ(statOf(copy / "run.sh").st_mode & 07777, 0755u);
    EXPECT_EQ(statOf(copy / "run.sh").st_mtim.tv_sec, 1000000000);
    EXPECT_EQ(statOf(copy / "sub").st_mode & 07777, 0750u);
    EXPECT_EQ(test::readFile(copy / "sub/data.bin"), std::string(100000, 'd'));
    EXPECT_TRUE(fs::is_symlink(copy / "link"));
    EXPECT_EQ(fs::read_symlink(copy / "link"), "sub/data.bin");
    if (xattrs) {
        char value[8] = {};
        EXPECT_EQ(::getxattr((copy / "run.sh").c_str(), "user.origin", value, sizeof value), 3);
        EXPECT_STREQ(value, "web");
    }
}

TEST(SafeMove, AFailedCopyLeavesTheOriginalWholeAndNoCopy) {
    test::TempFolder tmp;
    auto file = tmp.write("vol/item/a.txt", "a");
    ASSERT_EQ(::mkfifo((tmp / "vol/item/pipe").c_str(), 0600), 0);
    auto taken = tmp.write("home/taken/x", "theirs");
    test::FakeFileFacts files;
    files.otherVolume.insert((tmp / "vol").string());

    EXPECT_THAT(errorOf([&] { moveItem(tmp / "vol/item", tmp / "home/item", files); }),
                HasSubstr("“pipe”: it is a special file that can't be copied"));
    EXPECT_EQ(test::readFile(file), "a");
    EXPECT_TRUE(present(tmp / "vol/item/pipe"));
    EXPECT_FALSE(present(tmp / "home/item"));
    // Nor is any part of the copy left under the name it was made under.
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp / "home"), fs::directory_iterator()), 1);

    // A place that is taken is never touched, not even to clean up.
    EXPECT_THAT(errorOf([&] { moveItem(file, tmp / "home/taken", files); }), HasSubstr("File exists"));
    EXPECT_EQ(test::readFile(taken), "theirs");
    EXPECT_EQ(test::readFile(file), "a");
}

// A file added to the original while it is copied would be lost with it: the
// copy is named only once it matches the original as it stands then, and one
// that doesn't is removed again with the original left whole.
TEST(SafeMove, AnOriginalThatChangedWhileItWasCopiedIsNeitherReplacedNorRemoved) {
    test::TempFolder tmp;
    tmp.write("vol/item/a.txt", "a");
    tmp.write("vol/item/sub/b.txt", "b");
    tmp.folder("home");
    test::FakeFileFacts fake;
    fake.otherVolume.insert((tmp / "vol").string());
    // Another program adds a file to the original once its listing was read.
    FileFacts files = fake.layer();
    bool changed = false;
    files.list = [&](const Place& place) {
        DirectoryListing listing = fake.layer().list(place);
        if (!changed && std::string_view(place.name) == "item") {
            changed = true;
            tmp.write("vol/item/new.txt", "new");
        }
        return listing;
    };
    std::vector<std::string> told;
    MoveSteps steps{.copying = [&](const std::string& name) { told.push_back(name); },
                    .whole = [&](const std::string&) { told.push_back("whole"); }};

    EXPECT_THAT(errorOf([&] { moveItem(tmp / "vol/item", tmp / "home/item", files, steps); }),
                HasSubstr("it changed while it was copied"));
    ASSERT_TRUE(changed);
    EXPECT_EQ(test::readFile(tmp / "vol/item/new.txt"), "new");
    EXPECT_EQ(test::readFile(tmp / "vol/item/sub/b.txt"), "b");
    EXPECT_TRUE(fs::is_empty(tmp / "home"));
    ASSERT_EQ(told.size(), 1u); // begun, never whole
    EXPECT_TRUE(told[0].starts_with(movingPrefix));
}

// The original can still change after its copy was checked whole: while the
// steps are written down and the copy takes its name. What was added or
// rewritten then is in no copy, so the original is not removed for it: it stays
// in its place with the change, and the older copy goes, so that no copy stays
// behind that no record names.
TEST(SafeMove, AnOriginalThatChangedAfterItsCopyWasCheckedIsNotRemoved) {
    struct Change {
        const char* what;
        std::function<void(test::TempFolder& tmp)> make;
    };
    const std::vector<Change> changes{
        {"a file added", [](test::TempFolder& tmp) { tmp.write("vol/item/new.txt", "new"); }},
        {"a file rewritten", [](test::TempFolder& tmp) { tmp.write("vol/item/sub/b.txt", "bb"); }},
    };
    for (const auto& change : changes) {
        SCOPED_TRACE(change.what);
        test::TempFolder tmp;
        tmp.write("vol/item/a.txt", "a");
        tmp.write("vol/item/sub/b.txt", "b");
        tmp.folder("home");
        test::FakeFileFacts files;
        files.otherVolume.insert((tmp / "vol").string());
        MoveSteps steps{.removing = [&](const std::string&) { change.make(tmp); }};

        EXPECT_THAT(errorOf([&] { moveItem(tmp / "vol/item", tmp / "home/item", files, steps); }),
                    HasSubstr("it changed after it was copied"));
        EXPECT_EQ(test::readFile(tmp / "vol/item/a.txt"), "a");
        if (present(tmp / "vol/item/new.txt")) EXPECT_EQ(test::readFile(tmp / "vol/item/new.txt"), "new");
        else EXPECT_EQ(test::readFile(tmp / "vol/item/sub/b.txt"), "bb");
        EXPECT_FALSE(present(tmp / "home/item"));
        EXPECT_TRUE(fs::is_empty(tmp / "home"));
    }
}

// A folder of the original swapped for an outside one once the original was
// set aside and checked, just before its removal lists the folder above it:
// the removal never enters it, the outside files stay, and the move says the
// original couldn't be removed completely.
TEST(SafeMove, TheOriginalsRemovalNeverEntersAFolderSwappedInAfterItsCheck) {
    test::TempFolder tmp;
    tmp.write("vol/item/d1/d2/a.txt", "a");
    for (int k = 0; k < 3; ++k) tmp.write("vol/outside/theirs" + std::to_string(k), "theirs");
    tmp.folder("home");
    test::FakeFileFacts fake;
    fake.otherVolume.insert((tmp / "vol").string());
    const FileFacts& base = fake;
    FileFacts files = base;
    bool swapped = false;
    files.list = [&](const Place& p) {
        const fs::path place(std::string(p.path));
        if (!swapped && place.filename() == "d1" &&
            place.parent_path().filename().string().starts_with(removingPrefix)) {
            swapped = true;
            EXPECT_EQ(::rename((place / "d2").c_str(), (tmp / "away").c_str()), 0);
            EXPECT_EQ(::rename((tmp / "vol/outside").c_str(), (place / "d2").c_str()), 0);
        }
        return base.list(p);
    };

    EXPECT_THAT(errorOf([&] { moveItem(tmp / "vol/item", tmp / "home/item", files); }),
                HasSubstr("the original couldn't be removed completely"));

    EXPECT_TRUE(swapped);
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(test::readFile(tmp / "vol/item/d1/d2" / ("theirs" + std::to_string(k))), "theirs");
    EXPECT_EQ(test::readFile(tmp / "home/item/d1/d2/a.txt"), "a");
}

// With the folders its caller's check read, a move carries none but those: a
// folder swapped in before the rename on one volume sends the item back to its
// place, whole, and across volumes is never copied; the outside folder's files
// stay where the swap put them and nothing of the item is left at `to`.
TEST(SafeMove, AFolderSwappedInBeforeTheMoveIsNeitherCarriedNorCopied) {
    for (const bool acrossVolumes : {false, true}) {
        SCOPED_TRACE(acrossVolumes ? "across volumes" : "on one volume");
        test::TempFolder tmp;
        tmp.write("vol/item/d1/d2/a.txt", "a");
        for (int k = 0; k < 3; ++k) tmp.write("vol/outside/theirs" + std::to_string(k), "theirs");
        tmp.folder("home");
        FolderObjects scanned;
        ASSERT_TRUE(itemPrint(tmp / "vol/item", true, FileFacts::live(), &scanned));
        test::FakeFileFacts fake;
        if (acrossVolumes) fake.otherVolume.insert((tmp / "vol").string());
        const FileFacts& base = fake;
        FileFacts files = base;
        files.renameNoReplace = [&](const Place& from, const Place& to) {
            if (from.path == (tmp / "vol/item").string() && present(tmp / "vol/outside")) {
                EXPECT_EQ(::rename((tmp / "vol/item/d1/d2").c_str(), (tmp / "away").c_str()), 0);
                EXPECT_EQ(::rename((tmp / "vol/outside").c_str(), (tmp / "vol/item/d1/d2").c_str()), 0);
            }
            return base.renameNoReplace(from, to);
        };
        MoveSteps steps;
        steps.scanned = &scanned;

        const std::string error = errorOf([&] { moveItem(tmp / "vol/item", tmp / "home/item", files, steps); });

        EXPECT_THAT(error, HasSubstr(acrossVolumes ? "“d1/d2”: it was replaced while it was being moved"
                                                   : "a folder inside it was replaced while it was being moved; "
                                                     "it stays where it was"));
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(test::readFile(tmp / "vol/item/d1/d2" / ("theirs" + std::to_string(k))), "theirs");
        EXPECT_FALSE(present(tmp / "home/item"));
        EXPECT_EQ(std::distance(fs::directory_iterator(tmp / "home"), fs::directory_iterator()), 0);
    }
}

// Each step of a copy across volumes is told before it is taken, and the copy
// told whole is the one that takes the item's name.
TEST(SafeMove, EachStepOfACopyIsToldBeforeItIsTaken) {
    test::TempFolder tmp;
    tmp.write("vol/item/a.txt", "a");
    tmp.folder("home");
    test::FakeFileFacts files;
    files.otherVolume.insert((tmp / "vol").string());
    std::vector<std::string> told;
    std::string copyPrint, namedPrint;
    MoveSteps steps{.copying =
                        [&](const std::string& name) {
                            EXPECT_FALSE(present(tmp / "home" / name));
                            told.push_back("copying");
                        },
                    .whole =
                        [&](const std::string& print) {
                            EXPECT_FALSE(present(tmp / "home/item"));
                            copyPrint = print;
                            told.push_back("whole");
                        },
                    .named =
                        [&](const std::string& print) {
                            EXPECT_TRUE(present(tmp / "home/item"));
                            namedPrint = print;
                            told.push_back("named");
                        },
                    .removing =
                        [&](const std::string& name) {
                            EXPECT_TRUE(present(tmp / "vol/item/a.txt"));
                            EXPECT_TRUE(name.starts_with(removingPrefix));
                            told.push_back("removing");
                        }};

    moveItem(tmp / "vol/item", tmp / "home/item", files, steps);

    EXPECT_EQ(told, (std::vector<std::string>{"copying", "whole", "named", "removing"}));
    // The copy told whole is the one named; named, it is printed after its rename.
    EXPECT_TRUE(itemPrint(tmp / "home/item", true)->sameObject(*ItemPrint::fromText(copyPrint)));
    EXPECT_EQ(itemPrint(tmp / "home/item", true)->text(), namedPrint);
    EXPECT_TRUE(fs::is_empty(tmp / "vol"));
}

TEST(FileFacts, TheImmutableAttributeIsSetAndClearedWithoutOpeningLinksOrSpecialFiles) {
    test::TempFolder tmp;
    auto file = tmp.write("file.txt", "x");
    const std::string path = file.string();
    const auto& live = FileFacts::live();
    int error = live.setUserImmutable(Place::at(path), true);
    if (error == ENOTTY || error == EOPNOTSUPP || error == EPERM || error == EINVAL)
        GTEST_SKIP() << "this file system or user can't lock files: " << std::strerror(error);
    struct Unlock { // never leave a file the temporary folder can't remove
        const std::string& path;
        ~Unlock() { FileFacts::live().setUserImmutable(Place::at(path), false); }
    } unlock{path};
    ASSERT_EQ(error, 0);
    EXPECT_TRUE(live.values(Place::at(path))->isUserImmutable);
    EXPECT_NE(::unlink(path.c_str()), 0);

    EXPECT_EQ(live.setUserImmutable(Place::at(path), false), 0);
    EXPECT_FALSE(live.values(Place::at(path))->isUserImmutable);

    fs::create_symlink(file, tmp / "link");
    ASSERT_EQ(::mkfifo((tmp / "pipe").c_str(), 0600), 0);
    EXPECT_EQ(live.setUserImmutable(Place::at((tmp / "link").string()), true), EOPNOTSUPP);
    EXPECT_EQ(live.setUserImmutable(Place::at((tmp / "pipe").string()), true), EOPNOTSUPP); // never waits on it
    EXPECT_FALSE(live.values(Place::at(path))->isUserImmutable);
    EXPECT_EQ(live.setUserImmutable(Place::at((tmp / "missing").string()), true), ENOENT);
}

TEST(TextServices, InvalidUTF8IsFoundAndReplaced) {
    struct Case {
        std::string text;
        bool valid;
        std::string replaced;
    };
    const Case cases[] = {
        {"plain", true, "plain"},
        {"caf\xC3\xA9", true, "caf\xC3\xA9"},
        {"caf\xE9.txt", false, "caf\xEF\xBF\xBD.txt"},
        {"\xC3", false, "\xEF\xBF\xBD"},
        {"", true, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isValidUTF8(c.text), c.valid) << c.text;
        EXPECT_EQ(replacingInvalidUTF8(c.text), c.replaced) << c.text;
    }
}

TEST(SafeRemoveAndMove, APathWithANulIsRefusedAndNothingIsTouched) {
    test::TempFolder tmp;
    tmp.write("apt/lists/a", "kept");
    const fs::path cut = (tmp / "apt").string() + std::string(1, '\0');
    const fs::path cutInside = (tmp / "apt").string() + std::string("\0/lists", 7);
    EXPECT_THROW(platform::removeTree(cut), UserError);
    EXPECT_THROW(platform::removeTree(cutInside), UserError);
    errno = 0;
    EXPECT_EQ(platform::openFolderWithoutLinks(cut), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_THROW(platform::moveItem(cut, tmp / "moved"), UserError);
    EXPECT_THROW(platform::moveItem(tmp / "apt/lists/a", (tmp / "b").string() + std::string("\0c", 2)), UserError);
    EXPECT_EQ(test::readFile(tmp / "apt/lists/a"), "kept");
    EXPECT_FALSE(fs::exists(tmp / "moved"));
    EXPECT_FALSE(fs::exists(tmp / "b"));
}

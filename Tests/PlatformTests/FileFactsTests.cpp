/*
 * Tests the file-facts layer on the real file system and on a fake. It covers resource values of
 * files, folders, links and packages; listing a folder at once (DirectoryListing) or a part at a
 * time (DirectoryStream); existence checks; and shared storage of clones. It also covers the
 * TreeEnumerator walk with its skipping, reuse of listings, error reporting and bounded descriptor
 * use. FileFacts members such as values can be reassigned, so some tests copy FileFacts::live()
 * and swap one in to count or refuse calls. A Place carries a path and may carry an open folder
 * with a name in it; later tests check every member past PATH_MAX, links there, and NULs in paths.
 */
#include "Platform/Errors.hpp"
#include "Platform/FileFacts.hpp"
#include "Platform/FileIO.hpp"
#include "Support/DeepFolder.hpp"
#include "Support/FakeFileFacts.hpp"
#include "Support/TempFolder.hpp"

#include <algorithm>
#include <climits>
#include <dirent.h>
#include <fstream>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace orvo;
using namespace orvo::platform;
namespace fs = std::filesystem;

namespace {

// Whole-path lookup through the live FileFacts; nullopt when nothing can be read there.
std::optional<ResourceValues> valuesAt(const fs::path& p) {
    std::string s = p.string();
    return FileFacts::live().values(Place::at(s));
}

// Builds each name from its pointer and length rather than relying on a terminator, then sorts,
// since a folder lists in whatever order the file system gives.
std::vector<std::string> namesOf(const DirectoryListing& l) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < l.size(); ++i) names.emplace_back(l.name(i), l.nameLength(i));
    std::sort(names.begin(), names.end());
    return names;
}

// Counts this process's open descriptors through Linux's /proc/self/fd. The iterator holds one on
// that folder while counting, the same on each call, so only differences between counts mean
// anything.
int openDescriptors() {
    return static_cast<int>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

} // namespace

TEST(FileFacts, ValuesOfFilesFoldersLinksAndPackagesWithoutFollowingLinks) {
    test::TempFolder tmp;
    auto file = tmp.write("a.txt", "0123456789");
    // UTIME_OMIT leaves the access time alone; the modification time becomes 1700000000 s plus
    // 250000000 ns, which must read back as fromUnix(1700000000.25).
    timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 250000000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    // The hard link makes the link count 2, checked below.
    fs::create_hard_link(file, tmp / "b.txt");
    // The link points at dir, created just after; its own values are read, not the folder's.
    fs::create_symlink(tmp / "dir", tmp / "link");
    tmp.folder("dir");

    auto v = valuesAt(file);
    ASSERT_TRUE(v);
    struct stat st {};
    ASSERT_EQ(::lstat(file.c_str(), &st), 0);
    EXPECT_TRUE(v->isRegularFile);
    EXPECT_FALSE(v->isDirectory || v->isSymbolicLink || v->isPackage || v->isHidden || v->isUserImmutable);
    EXPECT_EQ(v->fileSize, 10);
    // st_blocks counts 512-byte units, so both allocated sizes must be that count times 512.
    EXPECT_EQ(v->totalFileAllocatedSize, st.st_blocks * 512);
    EXPECT_EQ(v->fileAllocatedSize, st.st_blocks * 512);
    EXPECT_EQ(v->contentModificationDate, Date::fromUnix(1700000000.25));
    EXPECT_EQ(v->linkCount, 2);
    EXPECT_EQ(v->inode, st.st_ino);
    EXPECT_EQ(v->volume.device, st.st_dev);

    auto link = valuesAt(tmp / "link");
    ASSERT_TRUE(link);
    EXPECT_TRUE(link->isSymbolicLink);
    EXPECT_FALSE(link->isDirectory);

    auto dir = valuesAt(tmp / "dir");
    ASSERT_TRUE(dir);
    EXPECT_TRUE(dir->isDirectory);
    EXPECT_FALSE(dir->fileSize);
    // Both sit in the same temporary folder, so they share a volume.
    EXPECT_EQ(dir->volume, v->volume);

    // A place that doesn't exist gives no values rather than throwing.
    EXPECT_FALSE(valuesAt(tmp / "missing"));
    tmp.write(".hidden");
    EXPECT_TRUE(valuesAt(tmp / ".hidden")->isHidden);

    // A package is a folder with a package extension, whatever its case.
    struct Case {
        const char* name;
        bool folder;
        bool package;
    };
    // Only folders with the extension app, framework or sparsebundle, in any case, count: Q.app is
    // a file, en.lproj has another extension, and .app and app have nothing before an extension.
    for (const Case& c : {Case{"X.app", true, true}, Case{"Y.APP", true, true}, Case{"Z.framework", true, true},
                          Case{"Disk.sparsebundle", true, true}, Case{"Q.app", false, false},
                          Case{"en.lproj", true, false}, Case{".app", true, false}, Case{"app", true, false}}) {
        // Each case makes a folder or an empty file under the name, as its flag says.
        c.folder ? tmp.folder(c.name) : tmp.write(c.name);
        EXPECT_EQ(valuesAt(tmp / c.name)->isPackage, c.package) << c.name;
    }
}

TEST(FileFacts, ValuesRelativeToAnOpenFolderMatchValuesByPath) {
    test::TempFolder tmp;
    auto file = tmp.write("sub/f", "abc");
    // Opening the parent gives a descriptor that a relative Place can name f within.
    auto listing = DirectoryListing::open(Place::at(tmp.path().string() + "/sub"));
    ASSERT_TRUE(listing.ok());
    std::string path = file.string();
    // The Place carries the whole path, the open folder and the name in it; values read this way
    // must equal those read by path alone.
    auto relative = FileFacts::live().values(Place{path, listing.descriptor(), "f"});
    EXPECT_EQ(relative, valuesAt(file));
}

TEST(DirectoryListing, ListsEveryNameOnceAndNeverFollowsALink) {
    test::TempFolder tmp;
    // Enough long names to need several reads of the folder.
    std::vector<std::string> expected;
    for (int i = 0; i < 1500; ++i) {
        expected.push_back("entry-with-a-rather-long-name-" + std::to_string(i));
        tmp.write("big/" + expected.back());
    }
    std::sort(expected.begin(), expected.end());
    auto listing = DirectoryListing::open(Place::at((tmp / "big").string()));
    ASSERT_TRUE(listing.ok());
    EXPECT_GE(listing.descriptor(), 0);
    // Equality with the sorted names also shows that . and .. are left out and no name comes
    // twice.
    EXPECT_EQ(namesOf(listing), expected);
    // Only regular files exist in big at this point, so whichever entry comes first is DT_REG.
    EXPECT_EQ(listing.type(0), DT_REG);

    fs::create_symlink(tmp / "big", tmp / "link");
    tmp.write("file");
    // A link to a folder is not opened as the folder.
    EXPECT_FALSE(DirectoryListing::open(Place::at((tmp / "link").string())).ok());
    // Failures come back as errno values: ENOTDIR for a file, ENOENT for nothing there.
    EXPECT_EQ(DirectoryListing::open(Place::at((tmp / "file").string())).error(), ENOTDIR);
    EXPECT_EQ(DirectoryListing::open(Place::at((tmp / "missing").string())).error(), ENOENT);
    // The probe opens as opendir(3) does, through links.
    EXPECT_EQ(FileFacts::live().probe(Place::at((tmp / "link").string())), 0);
    // probe returns 0 on success and the errno value otherwise.
    EXPECT_EQ(FileFacts::live().probe(Place::at((tmp / "missing").string())), ENOENT);

    // One listing opened and then moved must hold exactly one descriptor: the moved-from one
    // reports -1, and leaving the scope closes the one the other holds.
    int before = openDescriptors();
    {
        auto moved = DirectoryListing::open(Place::at((tmp / "big").string()));
        DirectoryListing other = std::move(moved);
        EXPECT_EQ(moved.descriptor(), -1);
        EXPECT_EQ(openDescriptors(), before + 1);
    }
    EXPECT_EQ(openDescriptors(), before);
}

TEST(DirectoryStream, ReadsEveryNameOnceAPartAtATimeAndNeverFollowsALink) {
    test::TempFolder tmp;
    // Names long enough that the folder takes several parts.
    std::vector<std::string> expected;
    for (int i = 0; i < 1500; ++i) {
        expected.push_back(std::string(200, 'n') + std::to_string(i));
        tmp.write("big/" + expected.back());
    }
    // A subfolder gives one entry whose type must come back as DT_DIR.
    tmp.folder("big/sub");
    expected.push_back("sub");
    std::sort(expected.begin(), expected.end());
    auto stream = FileFacts::live().stream(Place::at((tmp / "big").string()));
    ASSERT_TRUE(stream.ok());
    std::vector<std::string> names;
    // next() yields entries until the folder ends, each with its name and DT_ type.
    while (auto entry = stream.next()) {
        names.emplace_back(entry->name);
        const std::string_view name(entry->name);
        EXPECT_EQ(entry->type, name == "sub" ? DT_DIR : DT_REG) << name;
        // Its entries can be read relative to the open folder.
        if (name == "sub") {
            // Relative path, the stream's open folder and the name: values are read through the
            // descriptor the stream holds while it is still reading.
            EXPECT_TRUE(FileFacts::live().values(Place{"sub", stream.descriptor(), entry->name}));
        }
    }
    EXPECT_TRUE(stream.ok());
    EXPECT_FALSE(stream.next()); // and stays at its end
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, expected);

    fs::create_symlink(tmp / "big", tmp / "link");
    tmp.write("file");
    struct Case {
        const char* name;
        std::optional<int> error; // a link is refused as a folder (ENOTDIR) or as a link (ELOOP)
    } cases[] = {{"link", std::nullopt}, {"file", ENOTDIR}, {"missing", ENOENT}};
    for (const auto& c : cases) {
        auto failed = DirectoryStream::open(Place::at((tmp / c.name).string()));
        EXPECT_FALSE(failed.ok()) << c.name;
        if (c.error) {
            EXPECT_EQ(failed.error(), *c.error) << c.name;
        }
        // A stream that failed to open holds no descriptor and yields nothing.
        EXPECT_EQ(failed.descriptor(), -1) << c.name;
        EXPECT_FALSE(failed.next()) << c.name;
    }

    int before = openDescriptors();
    {
        auto moved = DirectoryStream::open(Place::at((tmp / "big").string()));
        ASSERT_TRUE(moved.next());
        DirectoryStream other = std::move(moved);
        // Only one descriptor is open across both streams after the move.
        EXPECT_EQ(moved.descriptor(), -1);
        EXPECT_EQ(openDescriptors(), before + 1);
        // The one it moved to reads on where it was.
        int rest = 0;
        while (other.next()) ++rest;
        // All entries but the one read before the move: the read position travels with the stream.
        EXPECT_EQ(rest, static_cast<int>(expected.size()) - 1);
    }
    EXPECT_EQ(openDescriptors(), before);
}

// A dangling link doesn't exist when followed; a link to a real folder does.
TEST(FileFacts, ExistenceFollowsLinks) {
    test::TempFolder tmp;
    fs::create_symlink(tmp / "nowhere", tmp / "dangling");
    fs::create_symlink(tmp.path(), tmp / "good");
    EXPECT_FALSE(existsFollowingLinks((tmp / "dangling").string()));
    EXPECT_TRUE(existsFollowingLinks((tmp / "good").string()));
}

TEST(FileFacts, SomethingAtCountsADanglingLinkAndAsksTheFileFactsGiven) {
    test::TempFolder tmp;
    tmp.write("file.txt", "x");
    fs::create_symlink(tmp / "nowhere", tmp / "dangling");
    EXPECT_TRUE(somethingAt((tmp / "file.txt").string()));
    // Unlike existsFollowingLinks, a dangling link counts here: the link itself is something.
    EXPECT_TRUE(somethingAt((tmp / "dangling").string()));
    EXPECT_TRUE(somethingAt(tmp.path().string()));
    EXPECT_FALSE(somethingAt((tmp / "nowhere").string()));
    // A path that runs through a regular file names nothing.
    EXPECT_FALSE(somethingAt((tmp / "file.txt/inside").string()));

    // A place the file facts can't read counts as empty, as the callers that fake it expect.
    FileFacts blind = FileFacts::live();
    // This copy reports every place as unreadable, so somethingAt must answer false even for a
    // real file when asked with it, showing it uses the facts passed in.
    blind.values = [](const Place&) { return std::optional<ResourceValues>(); };
    EXPECT_FALSE(somethingAt((tmp / "file.txt").string(), blind));
}

TEST(FileFacts, SharedStorageOnlyForClonedRegularFiles) {
    test::TempFolder tmp;
    auto file = tmp.write("a", std::string(64 * 1024, 'x'));
    const auto& live = FileFacts::live();
    auto allocated = *valuesAt(file)->totalFileAllocatedSize;
    std::string path = file.string(), dir = tmp.path().string();
    // A plain file owns its blocks, whether asked with its own allocated size or with 0; a folder
    // doesn't count either.
    EXPECT_FALSE(live.sharesStorage(Place::at(path), allocated));
    EXPECT_FALSE(live.sharesStorage(Place::at(path), 0));
    EXPECT_FALSE(live.sharesStorage(Place::at(dir), 4096));

    // A clone shares its blocks, where the file system can make one.
    int from = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::string clonePath = (tmp / "clone").string();
    int to = ::open(clonePath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    // FICLONE asks the file system to make to share from's blocks; ioctl returns 0 only where it
    // can.
    bool cloned = ::ioctl(to, FICLONE, from) == 0;
    ::close(from);
    ::close(to);
    if (!cloned) GTEST_SKIP() << "this file system makes no clones";
    ::sync();
    // Asked with the original's allocated size, the clone is seen as sharing its storage.
    EXPECT_TRUE(live.sharesStorage(Place::at(clonePath), allocated));
}

TEST(TreeEnumerator, FoldersComeBeforeTheirContentsAndSkippedFoldersAreNotEntered) {
    test::TempFolder tmp;
    tmp.write("a/b/c.txt");
    tmp.write("a/skipped/x.txt");
    tmp.write("P.app/Contents/Info.plist");
    tmp.write("top.txt");
    test::FakeFileFacts fake;
    std::string root = tmp.path().string();
    for (bool packagesEntered : {false, true}) {
        // The fake makes the enumerator's first listing of root; the option decides whether a
        // package's contents are walked.
        TreeEnumerator en(fake, root, fake.layer().list(Place::at(root)),
                          {.skipsPackageDescendants = !packagesEntered});
        std::vector<std::string> seen;
        while (en.next()) {
            // Strips the root and its slash, leaving paths such as a/b/c.txt.
            std::string rel = en.path().substr(root.size() + 1);
            seen.push_back(rel);
            EXPECT_EQ(en.name(), fs::path(rel).filename().string());
            // Depth counts path parts: a is 1, a/b/c.txt is 3.
            EXPECT_EQ(en.depth(), static_cast<std::size_t>(std::count(rel.begin(), rel.end(), '/') + 1));
            // Skipping is asked while the folder is the current entry, before the next call would
            // descend into it.
            if (rel == "a/skipped") en.skipDescendants();
        }
        // Index in seen, or seen.size() when absent, which is what the skipped file must give.
        auto pos = [&](const std::string& s) { return std::find(seen.begin(), seen.end(), s) - seen.begin(); };
        EXPECT_LT(pos("a"), pos("a/b"));
        EXPECT_LT(pos("a/b"), pos("a/b/c.txt"));
        EXPECT_EQ(pos("a/skipped/x.txt"), static_cast<long>(seen.size()));
        // P.app itself is always listed; only with packages entered does its Contents appear.
        EXPECT_EQ(pos("P.app/Contents") < static_cast<long>(seen.size()), packagesEntered);
        EXPECT_EQ(seen.size(), packagesEntered ? 8u : 6u);
    }
    // The skipped folder was never even listed by the fake.
    EXPECT_EQ(fake.listings[root + "/a/skipped"], 0);
}

TEST(TreeEnumerator, ListingDoneForTheReadabilityTestServesTheDescent) {
    test::TempFolder tmp;
    tmp.write("a/b/c.txt");
    tmp.write("bad/x.txt");
    test::FakeFileFacts fake;
    std::string root = tmp.path().string();
    // The fake refuses to list bad, with EACCES.
    fake.unreadable[root + "/bad"] = EACCES;
    std::vector<std::pair<std::string, int>> errors;
    // The last argument receives listing failures the enumerator meets on its own, by path and
    // errno value.
    TreeEnumerator en(fake, root, fake.layer().list(Place::at(root)), {},
                      [&](const std::string& p, int e) { errors.emplace_back(p, e); });
    int failures = 0;
    while (en.next())
        if (en.values()->isDirectory && en.listCurrent() != 0) ++failures;
    EXPECT_EQ(failures, 1);
    // A folder refused to listCurrent is the caller's to report.
    EXPECT_TRUE(errors.empty());
    // Each folder is listed once: the listing taken by listCurrent is the one the walk then
    // descends with.
    EXPECT_EQ(fake.listings[root + "/a"], 1);
    EXPECT_EQ(fake.listings[root + "/a/b"], 1);
}

TEST(TreeEnumerator, FolderWithoutValuesIsStillEnteredAndItsListingFailureReported) {
    test::TempFolder tmp;
    tmp.write("noval/inside.txt");
    tmp.write("noval2/x.txt");
    test::FakeFileFacts fake;
    std::string root = tmp.path().string();
    // Neither folder has values, so nothing in its values says it is a folder; noval2 also can't
    // be listed.
    fake.noValues = {root + "/noval", root + "/noval2"};
    fake.unreadable[root + "/noval2"] = EPERM;
    std::vector<std::pair<std::string, int>> errors;
    TreeEnumerator en(fake, root, fake.layer().list(Place::at(root)), {},
                      [&](const std::string& p, int e) { errors.emplace_back(p, e); });
    std::vector<std::string> seen;
    while (en.next()) seen.push_back(en.path().substr(root.size() + 1));
    std::sort(seen.begin(), seen.end());
    // Both folders are entered; noval's file shows up, and nothing from noval2 does, since its
    // listing failed.
    EXPECT_EQ(seen, (std::vector<std::string>{"noval", "noval/inside.txt", "noval2"}));
    // With no listCurrent call here, the enumerator reports the failure itself, once, with the
    // fake's errno value.
    EXPECT_EQ(errors, (std::vector<std::pair<std::string, int>>{{root + "/noval2", EPERM}}));
}

TEST(TreeEnumerator, DeepTreesHoldABoundedNumberOfDescriptors) {
    test::TempFolder tmp;
    fs::path deep = tmp.path();
    const int levels = 300;
    // 300 nested folders named d, with one file at the bottom.
    for (int i = 0; i < levels; ++i) deep /= "d";
    fs::create_directories(deep);
    std::ofstream(deep / "leaf.txt") << "12345";
    std::string root = tmp.path().string();
    int before = openDescriptors();
    // Walked on the real file system from a listing of the root opened here.
    TreeEnumerator en(FileFacts::live(), root, DirectoryListing::open(Place::at(root)), {});
    int most = 0, entries = 0;
    std::optional<ResourceValues> leaf;
    while (en.next()) {
        ++entries;
        most = std::max(most, openDescriptors());
        if (en.name() == "leaf.txt") leaf = en.values();
    }
    // One entry per level plus the leaf.
    EXPECT_EQ(entries, levels + 1);
    ASSERT_TRUE(leaf);
    EXPECT_EQ(leaf->fileSize, 5);
    // Far fewer than one descriptor per level stays open at any time.
    EXPECT_LE(most - before, 100);
}

TEST(TreeEnumerator, EntriesAtEveryDepthAreReadFromTheirOpenFolder) {
    test::TempFolder tmp;
    const std::string root = tmp.path().string();
    // 150 levels of 30-byte names: the innermost paths lie past PATH_MAX. Each
    // level holds two files listed before or after its subfolder (the names
    // differ per level, and so does their order), so some are read only once
    // the walk has come back from below.
    const int levels = 150;
    const std::string sub(30, 's');
    // Built through descriptors, each level opened relative to the one above, since a whole path
    // to the inner levels is too long: 150 levels of 30 bytes plus a slash come to 4650 bytes
    // beyond the root.
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int i = 0; i < levels; ++i) {
        for (const std::string& name : {"a" + std::to_string(i), "z" + std::to_string(i)}) {
            int file = ::openat(fd, name.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
            ASSERT_EQ(::write(file, "xyz", 3), 3);
            ::close(file);
        }
        ASSERT_EQ(::mkdirat(fd, sub.c_str(), 0755), 0);
        // Only the current level's descriptor stays open while building.
        int next = ::openat(fd, sub.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = next;
    }
    ::close(fd);
    // A copy of the live facts whose values counts calls made with no open folder, that is by
    // whole path, before doing the live lookup.
    FileFacts counting = FileFacts::live();
    int byWholePath = 0;
    counting.values = [&](const Place& p) {
        if (p.folder < 0) ++byWholePath;
        return FileFacts::live().values(p);
    };

    const int before = openDescriptors();
    int most = 0, files = 0, folders = 0;
    std::size_t longest = 0;
    {
        TreeEnumerator en(counting, root, DirectoryListing::open(Place::at(root)), {});
        while (en.next()) {
            most = std::max(most, openDescriptors());
            // Every entry, however deep, has values.
            ASSERT_TRUE(en.values()) << en.depth();
            if (en.values()->isRegularFile) {
                ++files;
                EXPECT_EQ(en.values()->fileSize, 3);
            } else {
                ++folders;
            }
            longest = std::max(longest, en.path().size());
        }
    }
    EXPECT_EQ(files, 2 * levels);
    EXPECT_EQ(folders, levels);
    // The walk reached paths longer than PATH_MAX, and with byWholePath at zero none of them was
    // read by whole path.
    EXPECT_GT(longest, std::size_t{PATH_MAX});
    EXPECT_EQ(byWholePath, 0);
    // At most 100 extra descriptors at any point, and none left open once the enumerator is gone.
    EXPECT_LE(most - before, 100);
    EXPECT_EQ(openDescriptors(), before);
}

// ---- Paths longer than the system takes in one go

namespace {

// True only when lstat fails with ENAMETOOLONG, showing the path can't be used whole.
bool wholePathTooLong(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) != 0 && errno == ENAMETOOLONG;
}

// Reads 256 bytes at a time until read returns 0 at the end or -1 on error; either ends the loop
// with what was read so far.
std::string readAll(int fd) {
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    return text;
}

} // namespace

TEST(FileFacts, EveryMemberReachesPlacesPastPathMax) {
    test::TempFolder tmp;
    // DeepFolder makes a folder whose whole path lies past PATH_MAX; its helpers return whole
    // paths as strings.
    test::DeepFolder deep(tmp.path());
    const std::string file = deep.write("a.txt", "hello");
    const std::string folder = deep.folder("Tool.app/Contents");
    ASSERT_TRUE(wholePathTooLong(file)) << "the fixture must lie past PATH_MAX";
    const auto& live = FileFacts::live();

    auto values = live.values(Place::at(file));
    ASSERT_TRUE(values);
    EXPECT_TRUE(values->isRegularFile);
    EXPECT_EQ(values->fileSize, 5);
    const std::string bundle = deep / "Tool.app";
    ASSERT_TRUE(live.values(Place::at(bundle)));
    // The package rule holds for the deep Tool.app too.
    EXPECT_TRUE(live.values(Place::at(bundle))->isPackage);

    auto listing = live.list(Place::at(deep.path()));
    ASSERT_TRUE(listing.ok());
    EXPECT_EQ(namesOf(listing), (std::vector<std::string>{"Tool.app", "a.txt"}));
    EXPECT_EQ(live.probe(Place::at(folder)), 0);
    EXPECT_EQ(live.probe(Place::at(deep / "missing")), ENOENT);
    EXPECT_TRUE(existsFollowingLinks(file));
    EXPECT_FALSE(existsFollowingLinks(deep / "missing"));
    // lstat(2) of the whole path says ENAMETOOLONG here, which is no answer about what is there.
    deep.link("dangling", "nowhere");
    EXPECT_TRUE(somethingAt(file));
    EXPECT_TRUE(somethingAt(deep / "dangling"));
    EXPECT_TRUE(somethingAt(deep.path()));
    EXPECT_FALSE(somethingAt(deep / "missing"));

    // Returns an open descriptor, or the negated errno value on failure, as the check after the
    // close shows.
    int fd = live.openForReading(Place::at(file));
    ASSERT_GE(fd, 0);
    EXPECT_EQ(readAll(fd), "hello");
    ::close(fd);
    EXPECT_EQ(live.openForReading(Place::at(deep / "missing")), -ENOENT);

    // Renames from and to such places, never replacing anything.
    const std::string renamed = deep / "b.txt";
    // renameNoReplace returns 0 or an errno value.
    EXPECT_EQ(live.renameNoReplace(Place::at(file), Place::at(renamed)), 0);
    EXPECT_TRUE(deep.exists("b.txt"));
    EXPECT_FALSE(deep.exists("a.txt"));
    deep.write("taken.txt", "theirs");
    // A taken name is refused with EEXIST and keeps its own contents.
    EXPECT_EQ(live.renameNoReplace(Place::at(renamed), Place::at(deep / "taken.txt")), EEXIST);
    EXPECT_EQ(deep.read("taken.txt"), "theirs");
    const std::string outside = (tmp / "out.txt").string();
    // Moves from the deep part to a short path and back, contents unchanged.
    EXPECT_EQ(live.renameNoReplace(Place::at(renamed), Place::at(outside)), 0);
    EXPECT_EQ(test::readFile(outside), "hello");
    EXPECT_EQ(live.renameNoReplace(Place::at(outside), Place::at(file)), 0);
    EXPECT_EQ(deep.read("a.txt"), "hello");
}

TEST(FileFacts, PastPathMaxALinkOnTheWayIsNeverFollowed) {
    test::TempFolder tmp;
    tmp.write("real/kept.txt", "k");
    // A link in the part the system takes in one go is followed, as in any path.
    fs::create_symlink(tmp / "real", tmp / "via");
    test::DeepFolder deep(tmp / "via");
    deep.write("x.txt", "x");
    // via is a link in the short part of the path, so the deep file is reached through it.
    EXPECT_TRUE(FileFacts::live().values(Place::at(deep / "x.txt")));

    // Past it, a link is refused: what lies behind it is never reached.
    deep.link("hop", (tmp / "real").string());
    const std::string through = deep / "hop/kept.txt";
    // hop lies in the deep part, so nothing through it is reached: values, listing and existence
    // all fail.
    EXPECT_FALSE(FileFacts::live().values(Place::at(through)));
    EXPECT_FALSE(FileFacts::live().list(Place::at(deep / "hop")).ok());
    EXPECT_FALSE(existsFollowingLinks(through));
    // PlaceAt reports ELOOP for the path through the link.
    EXPECT_EQ(PlaceAt(through).error(), ELOOP);
    // The link's own values are still read, without following it.
    auto link = FileFacts::live().values(Place::at(deep / "hop"));
    ASSERT_TRUE(link);
    EXPECT_TRUE(link->isSymbolicLink);
}

TEST(FileIO, CreatesFoldersPastPathMax) {
    test::TempFolder tmp;
    test::DeepFolder deep(tmp.path());
    createFolders(deep / "one/two", 0700);
    EXPECT_TRUE(deep.exists("one/two"));
    // Folders that are already there cause no error.
    createFolders(deep / "one/two", 0700); // already there
    deep.write("file", "f");
    // A file in the way makes it throw UserError.
    EXPECT_THROW(createFolders(deep / "file/three", 0700), UserError);
}

TEST(FileFacts, APathWithANulNamesNothingRatherThanWhatComesBeforeIt) {
    test::TempFolder tmp;
    tmp.write("app.log", "live");
    tmp.folder("apt");
    // The part before the NUL names a real file, so a call that stopped at the NUL would reach
    // app.log.
    const std::string cutFile = (tmp / "app.log").string() + std::string("\0.1", 3);
    // Likewise a trailing NUL after a real folder.
    const std::string cutFolder = (tmp / "apt").string() + std::string(1, '\0');
    const FileFacts& live = FileFacts::live();
    for (const std::string& path : {cutFile, cutFolder}) {
        EXPECT_FALSE(live.values(Place::at(path)));
        EXPECT_FALSE(somethingAt(path));
        EXPECT_FALSE(live.list(Place::at(path)).ok());
        // Renaming from such a path is refused with EINVAL.
        EXPECT_EQ(live.renameNoReplace(Place::at(path), Place::at((tmp / "moved").string())), EINVAL);
        // resolvedPath throws UserError rather than resolving the part before the NUL.
        EXPECT_THROW(resolvedPath(path), UserError);
    }
    // A NUL in the destination is refused the same way.
    EXPECT_EQ(live.renameNoReplace(Place::at((tmp / "app.log").string()), Place::at((tmp / "x").string() + std::string("\0y", 2))), EINVAL);
    // Nothing was moved or created: the file keeps its contents and the folder is still there.
    EXPECT_EQ(test::readFile(tmp / "app.log"), "live");
    EXPECT_TRUE(fs::is_directory(tmp / "apt"));
    EXPECT_FALSE(fs::exists(tmp / "moved"));
}

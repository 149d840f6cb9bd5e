/*
 * Tests PackageDatabase by building a dpkg tree with FakeDpkg under a temporary root and then
 * loading it. owners(path) returns each owning package and, where one is recorded, its md5. The
 * helpers below reduce those results to names or strings. The tests cover symlinked folders
 * resolved within the root, which package states count, multiarch names, conffile checksums,
 * diversions, missing or looping data, the shared live database, packages leaving configuration,
 * and results that do not depend on the thread count.
 */
#include "Platform/PackageDatabase.hpp"
#include "Support/FakeDpkg.hpp"
#include "Support/TempFolder.hpp"

#include <cctype>
#include <gtest/gtest.h>
#include <set>

using namespace orvo;
namespace fs = std::filesystem;

namespace {

// Names in the order owners returns them, which the tests rely on for name order.
std::vector<std::string> ownerNames(const platform::PackageDatabase& database, std::string_view path) {
    std::vector<std::string> names;
    for (const auto& owner : database.owners(path)) names.emplace_back(owner.package);
    return names;
}

// Returns "" both when there is no owner and when the first owner has no checksum, as for folders.
std::string recordedMd5(const platform::PackageDatabase& database, std::string_view path) {
    auto owners = database.owners(path);
    if (owners.empty() || !owners.front().md5) return "";
    return platform::hexString(*owners.front().md5);
}

} // namespace

TEST(PackageDatabase, IndexesRecordedPathsWhereTheyReallyAreThroughLinkedFolders) {
    test::TempFolder root;
    root.folder("usr/bin");
    root.folder("usr/lib/x86_64-linux-gnu");
    root.folder("usr/share/alt");
    fs::create_symlink("usr/bin", root / "bin");
    fs::create_symlink("usr/lib", root / "lib");
    // Relative to usr/lib, so usr/lib/alt resolves to usr/share/alt.
    fs::create_symlink("../share/alt", root / "usr/lib/alt"); // a deeper relative link
    // An absolute target is taken inside the root, not on the host, so /lib64/ld-test.so is
    // indexed as /usr/lib/ld-test.so.
    fs::create_symlink("/usr/lib", root / "lib64");           // absolute: inside the root

    test::FakeDpkg dpkg(root);
    dpkg.install({.name = "coreutils",
                  .files = {{"/bin/ls", "ls program"},
                            {"/lib/x86_64-linux-gnu/libacl.so.1", "acl"},
                            {"/usr/lib/alt/tool", "alt tool"},
                            {"/lib64/ld-test.so", "loader"}},
                  .folders = {"/.", "/bin", "/usr", "/usr/lib"}});
    auto database = platform::PackageDatabase::load(root.path());

    EXPECT_EQ(ownerNames(*database, "/usr/bin/ls"), std::vector<std::string>{"coreutils"});
    EXPECT_EQ(recordedMd5(*database, "/usr/bin/ls"), test::md5Hex("ls program"));
    EXPECT_EQ(ownerNames(*database, "/usr/lib/x86_64-linux-gnu/libacl.so.1"), std::vector<std::string>{"coreutils"});
    EXPECT_EQ(ownerNames(*database, "/usr/share/alt/tool"), std::vector<std::string>{"coreutils"});
    // Recorded as /lib64/ld-test.so and found through the absolute link.
    EXPECT_EQ(ownerNames(*database, "/usr/lib/ld-test.so"), std::vector<std::string>{"coreutils"});
    // Folders are owned too, and carry no checksum.
    EXPECT_EQ(ownerNames(*database, "/usr/lib"), std::vector<std::string>{"coreutils"});
    EXPECT_EQ(recordedMd5(*database, "/usr/lib"), "");
    // The names as recorded are not where the files are.
    EXPECT_TRUE(database->owners("/bin/ls").empty());
    EXPECT_TRUE(database->owners("/usr/bin/cat").empty());
}

TEST(PackageDatabase, OnlyPackagesWhoseFilesArePresentCount) {
    test::TempFolder root;
    test::FakeDpkg dpkg(root);
    dpkg.install({.name = "kept", .files = {{"/usr/bin/kept", "k"}}});
    // A triggers-pending package is installed and counts.
    dpkg.install({.name = "pending", .state = "install ok triggers-pending", .files = {{"/usr/bin/pending", "p"}}});
    // Removed with only its configuration left, so its files are not indexed.
    dpkg.install({.name = "removed", .state = "deinstall ok config-files", .files = {{"/usr/bin/removed", "r"}}});
    // Half-installed packages are left out too.
    dpkg.install({.name = "unpacking", .state = "install reinstreq half-installed", .files = {{"/usr/bin/half", "h"}}});
    auto database = platform::PackageDatabase::load(root.path());
    EXPECT_EQ(ownerNames(*database, "/usr/bin/kept"), std::vector<std::string>{"kept"});
    EXPECT_EQ(ownerNames(*database, "/usr/bin/pending"), std::vector<std::string>{"pending"});
    EXPECT_TRUE(database->owners("/usr/bin/removed").empty());
    EXPECT_TRUE(database->owners("/usr/bin/half").empty());
    // Only kept and pending count.
    EXPECT_EQ(database->packageCount(), 2u);
}

TEST(PackageDatabase, SharedPathsKeepEveryOwnerInNameOrderAndConffilesTakeTheirChecksumFromStatus) {
    test::TempFolder root;
    test::FakeDpkg dpkg(root);
    // With multiArch set, names carry the architecture: this one is libthing:i386 and the next is
    // libthing:amd64, both listed for the shared file in name order.
    dpkg.install({.name = "libthing", .architecture = "i386", .multiArch = true,
                  .files = {{"/usr/share/doc/libthing/copyright", "same text"}}});
    dpkg.install({.name = "libthing", .multiArch = true, .files = {{"/usr/share/doc/libthing/copyright", "same text"}}});
    // Conffiles are not checked against an md5sums entry here; their checksum comes from the
    // status file.
    dpkg.install({.name = "daemon", .conffiles = {{"/etc/daemon.conf", "setting=1\n"}}});
    auto database = platform::PackageDatabase::load(root.path());
    EXPECT_EQ(ownerNames(*database, "/usr/share/doc/libthing/copyright"),
              (std::vector<std::string>{"libthing:amd64", "libthing:i386"}));
    EXPECT_EQ(recordedMd5(*database, "/etc/daemon.conf"), test::md5Hex("setting=1\n"));
}

TEST(PackageDatabase, ADivertedFileIsIndexedUnderItsNewName) {
    test::TempFolder root;
    test::FakeDpkg dpkg(root);
    // The shell's file is not written, because after the diversion the original content lives at
    // sh.distrib (written below).
    dpkg.install({.name = "shell", .files = {{"/usr/bin/sh", "original shell"}}, .writeFiles = false});
    dpkg.install({.name = "fancy-shell", .files = {{"/usr/bin/sh", "fancy shell"}}});
    root.write("usr/bin/sh.distrib", "original shell");
    // The diversion by fancy-shell moves the shell package's /usr/bin/sh to /usr/bin/sh.distrib.
    dpkg.divert("/usr/bin/sh", "/usr/bin/sh.distrib", "fancy-shell");
    auto database = platform::PackageDatabase::load(root.path());
    // The diverting package owns the original name, and the diverted package is indexed under the
    // new name.
    EXPECT_EQ(ownerNames(*database, "/usr/bin/sh"), std::vector<std::string>{"fancy-shell"});
    EXPECT_EQ(recordedMd5(*database, "/usr/bin/sh"), test::md5Hex("fancy shell"));
    EXPECT_EQ(ownerNames(*database, "/usr/bin/sh.distrib"), std::vector<std::string>{"shell"});
}

TEST(PackageDatabase, AMissingDatabaseOrALinkLoopGivesAnswersNotFailures) {
    test::TempFolder empty;
    // With no dpkg data at all, load still gives an empty database rather than failing.
    auto none = platform::PackageDatabase::load(empty.path());
    EXPECT_EQ(none->pathCount(), 0u);
    EXPECT_TRUE(none->owners("/usr/bin/ls").empty());

    test::TempFolder root;
    // a and b point at each other, so resolving /a/tool never ends in a real folder.
    fs::create_symlink("b", root / "a");
    fs::create_symlink("a", root / "b");
    test::FakeDpkg dpkg(root);
    dpkg.install({.name = "loopy", .files = {{"/a/tool", ""}}, .writeFiles = false});
    dpkg.install({.name = "fine", .files = {{"/usr/bin/fine", "f"}}});
    auto database = platform::PackageDatabase::load(root.path());
    // The loop does not stop other packages from being indexed.
    EXPECT_EQ(ownerNames(*database, "/usr/bin/fine"), std::vector<std::string>{"fine"});
}

TEST(PackageDatabase, TheLiveDatabaseIsSharedUntilDpkgChangesIt) {
    // Runs only where the host has a dpkg status file.
    if (!fs::exists("/var/lib/dpkg/status")) GTEST_SKIP() << "no dpkg on this system";
    auto first = platform::livePackageDatabase();
    auto second = platform::livePackageDatabase();
    // Two calls with no dpkg change in between return the same object.
    EXPECT_EQ(first.get(), second.get());
    EXPECT_GT(first->packageCount(), 0u);
}

TEST(PackageDatabase, PackagesRemovedWithTheirConfigurationLeft) {
    test::TempFolder root;
    test::FakeDpkg dpkg(root);
    dpkg.install({.name = "kept-app", .files = {{"/usr/bin/kept-app", "program"}}});
    // Both deinstall and purge with config-files count as leaving configuration, and the result is
    // sorted by name.
    dpkg.install({.name = "gone-app", .state = "deinstall ok config-files", .writeFiles = false});
    dpkg.install({.name = "also-gone", .state = "purge ok config-files", .writeFiles = false});
    // Purged and not-installed leaves nothing behind, so it is excluded.
    dpkg.install({.name = "purged", .state = "purge ok not-installed", .writeFiles = false});
    EXPECT_EQ(platform::packagesLeavingConfiguration(root.path()), (std::vector<std::string>{"also-gone", "gone-app"}));
    // A root with no database gives an empty list.
    EXPECT_TRUE(platform::packagesLeavingConfiguration(root / "nowhere").empty());
}

namespace {

// Every owner of `path` as "package md5" (md5 "-" when none is recorded), in order.
std::vector<std::string> ownerRecords(const platform::PackageDatabase& database, std::string_view path) {
    std::vector<std::string> records;
    for (const auto& owner : database.owners(path))
        records.push_back(std::string(owner.package) + " " + (owner.md5 ? platform::hexString(*owner.md5) : "-"));
    return records;
}

} // namespace

// The lists are read by many threads and merged; the index must not depend on
// how many there were or which finished first: same owners, in the same order,
// with the same checksums.
TEST(PackageDatabase, ManyThreadsBuildTheIndexOneThreadBuilds) {
    test::TempFolder root;
    root.folder("usr/bin");
    root.folder("usr/lib");
    fs::create_symlink("usr/bin", root / "bin");
    fs::create_symlink("usr/lib", root / "lib");
    test::FakeDpkg dpkg(root);

    std::set<std::string> paths; // where the recorded files really are
    // 48 packages of 25 files each: odd-numbered files are recorded under the /bin link and found
    // under /usr/bin.
    for (int p = 0; p < 48; ++p) {
        const std::string name = "pkg" + std::to_string(p);
        // Every seventh package (pkg0, pkg7, …, pkg42) is multiarch and so gets the :amd64 suffix.
        test::FakeDpkg::Package package{.name = name, .multiArch = p % 7 == 0, .folders = {"/usr", "/usr/share"}};
        for (int f = 0; f < 25; ++f) {
            const std::string leaf = name + "-" + std::to_string(f);
            // Half under a linked folder, recorded by the name the package used.
            package.files[(f % 2 ? "/bin/" : "/usr/lib/") + leaf] = leaf;
            paths.insert((f % 2 ? "/usr/bin/" : "/usr/lib/") + leaf);
        }
        // Shared by four packages at a time, each with its own content.
        const std::string shared = "/usr/share/common/file" + std::to_string(p / 4);
        package.files[shared] = "shared by " + name;
        paths.insert(shared);
        if (p == 9) package.conffiles["/etc/pkg9.conf"] = "setting";
        dpkg.install(package);
    }
    // One list far longer than the others, as a large SDK's is: its lines are
    // shared out among the threads.
    test::FakeDpkg::Package big{.name = "big-sdk", .writeFiles = false};
    for (int f = 0; f < 6000; ++f) {
        const std::string leaf = "a-rather-long-file-name-as-large-kits-have-" + std::to_string(f);
        // Every third file (f%3 == 0) goes through the /bin link.
        big.files[(f % 3 ? "/usr/lib/big-sdk/" : "/bin/") + leaf] = leaf;
        paths.insert((f % 3 ? "/usr/lib/big-sdk/" : "/usr/bin/") + leaf);
        // A folder every 500 files gives the large list folder lines as well as file lines.
        if (f % 500 == 0) big.folders.push_back("/usr/lib/big-sdk/folder" + std::to_string(f));
    }
    big.files["/usr/lib/pkg5-2"] = "pkg5-2 as big-sdk has it"; // shared with a small package
    dpkg.install(big);
    // Checks that the large list is really large, so its lines have to be shared among threads.
    ASSERT_GT(fs::file_size(root / "var/lib/dpkg/info/big-sdk.list"), 300'000u);
    paths.insert({"/usr", "/usr/share", "/etc/pkg9.conf", "/usr/bin/sh", "/usr/bin/sh.distrib", "/usr/bin/odd"});
    // A shell diverted by another package.
    dpkg.install({.name = "shell", .files = {{"/usr/bin/sh", "original shell"}}});
    // The zz- prefix sorts the diverting package after every other name.
    dpkg.install({.name = "zz-fancy-shell", .files = {{"/usr/bin/sh", "fancy shell"}}});
    dpkg.divert("/usr/bin/sh", "/usr/bin/sh.distrib", "zz-fancy-shell");
    // Checksums out of order, one path recorded twice (the later counts), one in
    // capitals and one damaged (passed over).
    dpkg.install({.name = "odd-sums", .files = {{"/usr/bin/odd", "odd"}, {"/usr/lib/odd-caps", "caps"},
                                                {"/usr/lib/odd-bad", "bad"}}});
    paths.insert({"/usr/lib/odd-caps", "/usr/lib/odd-bad"});
    std::string caps = test::md5Hex("caps");
    for (auto& c : caps) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Replaces the md5sums file: the first sum has a non-hex character and is dropped, usr/bin/odd
    // appears twice and the later sum counts, and upper-case hex is accepted.
    root.write("var/lib/dpkg/info/odd-sums.md5sums",
               "0123456789abcdef0123456789abcdeg  usr/lib/odd-bad\n" + test::md5Hex("first") + "  usr/bin/odd\n" +
                   caps + "  usr/lib/odd-caps\n" + test::md5Hex("odd") + "  usr/bin/odd\n");
    // A package whose list cannot be read is left out.
    dpkg.install({.name = "broken", .files = {{"/usr/bin/broken", "b"}}});
    // Putting a folder in place of the list makes it unreadable as a file, so broken is left out.
    fs::remove(root / "var/lib/dpkg/info/broken.list");
    root.folder("var/lib/dpkg/info/broken.list");
    paths.insert("/usr/bin/broken");

    auto one = platform::PackageDatabase::load(root.path(), 1);
    // The 48 small packages plus big-sdk, shell, zz-fancy-shell and odd-sums make 52. broken is
    // not counted.
    ASSERT_EQ(one->packageCount(), 48u + 4u);
    // 64 threads is more than there are packages.
    for (unsigned threads : {2u, 3u, 8u, 64u}) {
        SCOPED_TRACE(threads);
        auto many = platform::PackageDatabase::load(root.path(), threads);
        EXPECT_EQ(many->packageCount(), one->packageCount());
        EXPECT_EQ(many->pathCount(), one->pathCount());
        for (const auto& path : paths) EXPECT_EQ(ownerRecords(*many, path), ownerRecords(*one, path)) << path;
    }

    // What both agree on is right, not merely the same.
    EXPECT_EQ(ownerRecords(*one, "/usr/share/common/file1"),
              (std::vector<std::string>{"pkg4 " + test::md5Hex("shared by pkg4"), "pkg5 " + test::md5Hex("shared by pkg5"),
                                        "pkg6 " + test::md5Hex("shared by pkg6"),
                                        "pkg7:amd64 " + test::md5Hex("shared by pkg7")}));
    // Recorded as /bin/pkg3-1 (f = 1 is odd) and found at its real place.
    EXPECT_EQ(ownerRecords(*one, "/usr/bin/pkg3-1"), std::vector<std::string>{"pkg3 " + test::md5Hex("pkg3-1")});
    // Folders are owned by every package that made them, in name order.
    const auto usr = ownerRecords(*one, "/usr");
    // Each of the 48 small packages declares /usr; the other packages do not.
    ASSERT_EQ(usr.size(), 48u);
    EXPECT_EQ(std::vector<std::string>(usr.begin(), usr.begin() + 3),
              (std::vector<std::string>{"pkg0:amd64 -", "pkg1 -", "pkg10 -"}));
    EXPECT_EQ(ownerRecords(*one, "/usr/bin/odd"), std::vector<std::string>{"odd-sums " + test::md5Hex("odd")});
    EXPECT_EQ(ownerRecords(*one, "/usr/lib/odd-caps"), std::vector<std::string>{"odd-sums " + test::md5Hex("caps")});
    // The damaged sum leaves this file with no checksum rather than a wrong one.
    EXPECT_EQ(ownerRecords(*one, "/usr/lib/odd-bad"), std::vector<std::string>{"odd-sums -"});
    EXPECT_EQ(ownerRecords(*one, "/usr/bin/sh"), std::vector<std::string>{"zz-fancy-shell " + test::md5Hex("fancy shell")});
    EXPECT_EQ(ownerRecords(*one, "/usr/bin/sh.distrib"), std::vector<std::string>{"shell " + test::md5Hex("original shell")});
    EXPECT_EQ(ownerRecords(*one, "/etc/pkg9.conf"), std::vector<std::string>{"pkg9 " + test::md5Hex("setting")});
    EXPECT_TRUE(one->owners("/usr/bin/broken").empty());
    // 5997 is divisible by 3, so this file was recorded under /bin.
    EXPECT_EQ(ownerRecords(*one, "/usr/bin/a-rather-long-file-name-as-large-kits-have-5997"),
              std::vector<std::string>{"big-sdk " + test::md5Hex("a-rather-long-file-name-as-large-kits-have-5997")});
    // pkg5's file 2 is even and sits under /usr/lib, the same path big-sdk records. Both owners
    // are kept, big-sdk first by name.
    EXPECT_EQ(ownerRecords(*one, "/usr/lib/pkg5-2"),
              (std::vector<std::string>{"big-sdk " + test::md5Hex("pkg5-2 as big-sdk has it"),
                                        "pkg5 " + test::md5Hex("pkg5-2")}));
}

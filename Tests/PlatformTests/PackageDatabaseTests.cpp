#include "Platform/PackageDatabase.hpp"
#include "Support/FakeDpkg.hpp"
#include "Support/TempFolder.hpp"

#include <gtest/gtest.h>

using namespace orvo;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> ownerNames(const platform::PackageDatabase& database, std::string_view path) {
    std::vector<std::string> names;
    for (const auto& owner : database.owners(path)) names.emplace_back(owner.package);
    return names;
}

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
    fs::create_symlink("../share/alt", root / "usr/lib/alt"); // a deeper relative link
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
    dpkg.install({.name = "pending", .state = "install ok triggers-pending", .files = {{"/usr/bin/pending", "p"}}});
    dpkg.install({.name = "removed", .state = "deinstall ok config-files", .files = {{"/usr/bin/removed", "r"}}});
    dpkg.install({.name = "unpacking", .state = "install reinstreq half-installed", .files = {{"/usr/bin/half", "h"}}});
    auto database = platform::PackageDatabase::load(root.path());
    EXPECT_EQ(ownerNames(*database, "/usr/bin/kept"), std::vector<std::string>{"kept"});
    EXPECT_EQ(ownerNames(*database, "/usr/bin/pending"), std::vector<std::string>{"pending"});
    EXPECT_TRUE(database->owners("/usr/bin/removed").empty());
    EXPECT_TRUE(database->owners("/usr/bin/half").empty());
    EXPECT_EQ(database->packageCount(), 2u);
}

TEST(PackageDatabase, SharedPathsKeepEveryOwnerInNameOrderAndConffilesTakeTheirChecksumFromStatus) {
    test::TempFolder root;
    test::FakeDpkg dpkg(root);
    dpkg.install({.name = "libthing", .architecture = "i386", .multiArch = true,
                  .files = {{"/usr/share/doc/libthing/copyright", "same text"}}});
    dpkg.install({.name = "libthing", .multiArch = true, .files = {{"/usr/share/doc/libthing/copyright", "same text"}}});
    dpkg.install({.name = "daemon", .conffiles = {{"/etc/daemon.conf", "setting=1\n"}}});
    auto database = platform::PackageDatabase::load(root.path());
    EXPECT_EQ(ownerNames(*database, "/usr/share/doc/libthing/copyright"),
              (std::vector<std::string>{"libthing:amd64", "libthing:i386"}));
    EXPECT_EQ(recordedMd5(*database, "/etc/daemon.conf"), test::md5Hex("setting=1\n"));
}

TEST(PackageDatabase, ADivertedFileIsIndexedUnderItsNewName) {
    test::TempFolder root;
    test::FakeDpkg dpkg(root);
    dpkg.install({.name = "shell", .files = {{"/usr/bin/sh", "original shell"}}, .writeFiles = false});
    dpkg.install({.name = "fancy-shell", .files = {{"/usr/bin/sh", "fancy shell"}}});
    root.write("usr/bin/sh.distrib", "original shell");
    dpkg.divert("/usr/bin/sh", "/usr/bin/sh.distrib", "fancy-shell");
    auto database = platform::PackageDatabase::load(root.path());
    EXPECT_EQ(ownerNames(*database, "/usr/bin/sh"), std::vector<std::string>{"fancy-shell"});
    EXPECT_EQ(recordedMd5(*database, "/usr/bin/sh"), test::md5Hex("fancy shell"));
    EXPECT_EQ(ownerNames(*database, "/usr/bin/sh.distrib"), std::vector<std::string>{"shell"});
}

TEST(PackageDatabase, AMissingDatabaseOrALinkLoopGivesAnswersNotFailures) {
    test::TempFolder empty;
    auto none = platform::PackageDatabase::load(empty.path());
    EXPECT_EQ(none->pathCount(), 0u);
    EXPECT_TRUE(none->owners("/usr/bin/ls").empty());

    test::TempFolder root;
    fs::create_symlink("b", root / "a");
    fs::create_symlink("a", root / "b");
    test::FakeDpkg dpkg(root);
    dpkg.install({.name = "loopy", .files = {{"/a/tool", ""}}, .writeFiles = false});
    dpkg.install({.name = "fine", .files = {{"/usr/bin/fine", "f"}}});
    auto database = platform::PackageDatabase::load(root.path());
    EXPECT_EQ(ownerNames(*database, "/usr/bin/fine"), std::vector<std::string>{"fine"});
}

TEST(PackageDatabase, TheLiveDatabaseIsSharedUntilDpkgChangesIt) {
    if (!fs::exists("/var/lib/dpkg/status")) GTEST_SKIP() << "no dpkg on this system";
    auto first = platform::livePackageDatabase();
    auto second = platform::livePackageDatabase();
    EXPECT_EQ(first.get(), second.get());
    EXPECT_GT(first->packageCount(), 0u);
}

TEST(PackageDatabase, PackagesRemovedWithTheirConfigurationLeft) {
    test::TempFolder root;
    test::FakeDpkg dpkg(root);
    dpkg.install({.name = "kept-app", .files = {{"/usr/bin/kept-app", "program"}}});
    dpkg.install({.name = "gone-app", .state = "deinstall ok config-files", .writeFiles = false});
    dpkg.install({.name = "also-gone", .state = "purge ok config-files", .writeFiles = false});
    dpkg.install({.name = "purged", .state = "purge ok not-installed", .writeFiles = false});
    EXPECT_EQ(platform::packagesLeavingConfiguration(root.path()), (std::vector<std::string>{"also-gone", "gone-app"}));
    EXPECT_TRUE(platform::packagesLeavingConfiguration(root / "nowhere").empty());
}

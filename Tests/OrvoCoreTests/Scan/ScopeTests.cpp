#include "OrvoCore/Scan/Scope.hpp"
#include "Support/TempFolder.hpp"

#include <gtest/gtest.h>

using namespace orvo;
namespace fs = std::filesystem;

TEST(Exclusions, ExcludesTable) {
    Exclusions ex({"/Users/a/Excluded"}, nullptr, "/Users/a");
    struct Case {
        const char* path;
        bool allowingContainers;
        bool expected;
    };
    const Case cases[] = {
        {"/System/Library", false, true},
        {"/System", false, true},
        {"/Systemic", false, false},
        {"/private/var/db", false, true},
        {"/private/var/folders", false, false},
        {"/private/var/folders/ab/T", false, false},
        {"/Users/a/Library/Containers/com.x/Data", false, true},
        {"/Users/a/Library/Containers/com.x/Data", true, false},
        {"/Users/a/Library/Group Containers/g", false, true},
        {"/Users/a/Library/Application Support/Orvo Clean/Logs", true, true},
        {"/Users/a/Library/Application Support/MobileSync/Backup", true, true},
        {"/Users/a/.local/share/Orvo Clean/actions.jsonl", true, true},
        {"/Users/a/Excluded/sub", true, true},
        {"/Users/a/ExcludedNot", true, false},
        {"/Volumes/B/2024-01-01-120000.backup/x", false, true},
        {"/Volumes/Data/notes.backup.txt", false, false},
        {"/Users/a/My.backupbundle", false, true},
        {"/Volumes/T/Backups.backupdb/mac", false, true},
        {"/Users/a/x/.timemachine", false, true},
        // This system's own folders, right after the built-in list.
        {"/proc/1", false, true},
        {"/sys/kernel", false, true},
        {"/dev/null", false, true},
        {"/run/user/0", false, true},
        {"/etc/passwd", false, true},
        {"/usr/include", false, true},
        {"/usr/local/share/thing", false, false},
        {"/var/cache", false, true},
        {"/var/tmp/x", false, false},
        {"/lib64/ld.so", false, true},
        {"/library", false, false},
        {"/home/u/Documents", false, false},
        {"/Users/a/Documents/../../../System", false, true},
    };
    for (const auto& c : cases) EXPECT_EQ(ex.excludes(c.path, c.allowingContainers), c.expected) << c.path;
}

TEST(Exclusions, IgnoreRuleIsNeverConsultedByExcludes) {
    Exclusions ex({}, [](const URL&) { return IgnoreMatch::tree; }, "/Users/a");
    EXPECT_FALSE(ex.excludes("/Users/a/Documents", false));
    EXPECT_EQ(ex.ignore("/Users/a/Documents"), IgnoreMatch::tree);
    EXPECT_EQ(Exclusions().ignore("/x"), IgnoreMatch::none);
    // Only the built-in rule lets a walk pass over asking; any rule handed in is asked.
    EXPECT_FALSE(ex.ignoresNothing());
    EXPECT_TRUE(Exclusions().ignoresNothing());
    EXPECT_TRUE(Exclusions({}, nullptr, "/Users/a").ignoresNothing());
    EXPECT_FALSE(Exclusions({}, [](const URL&) { return IgnoreMatch::none; }, "/Users/a").ignoresNothing());
}

TEST(Exclusions, AnyDescendantAndBookkeeping) {
    test::TempFolder home;
    auto excluded = home.folder("Excluded");
    Exclusions ex({excluded}, nullptr, home.path());
    EXPECT_TRUE(ex.excludesAnyDescendant(home.path()));
    EXPECT_FALSE(ex.excludesAnyDescendant(excluded));
    EXPECT_FALSE(ex.excludesAnyDescendant(home.folder("Other")));
    EXPECT_TRUE(Exclusions::isBookkeeping("/Volumes/X/.Spotlight-V100"));
    EXPECT_TRUE(Exclusions::isBookkeeping("/Volumes/X/.Trashes/"));
    EXPECT_FALSE(Exclusions::isBookkeeping("/Volumes/X/.spotlight-v100"));
    EXPECT_EQ(Exclusions::builtIn().size(), 12u);
    EXPECT_EQ(Exclusions::bookkeepingNames().size(), 12u);
    EXPECT_FALSE(ex.isOwnBundle(home.path()));
}

TEST(RealPath, ResolvesLinksAndAppendsAMissingTail) {
    test::TempFolder tmp;
    auto target = tmp.folder("private/tmp");
    fs::create_directory_symlink(target, tmp / "tmp");
    EXPECT_EQ(realPath(tmp / "tmp" / "not-yet" / "file.txt"), target / "not-yet" / "file.txt");
    EXPECT_EQ(realPath(tmp / "tmp" / "." / ".." / "tmp"), target);
    EXPECT_EQ(realPath("/"), URL("/"));
}

TEST(RealPath, WorksForPathsLongerThan1024Bytes) {
    test::TempFolder tmp;
    fs::path deep = tmp.path();
    std::string name(200, 'd');
    for (int i = 0; i < 8; ++i) deep /= name; // well past 1024 bytes, under PATH_MAX
    fs::create_directories(deep);
    fs::create_directory_symlink(deep, tmp / "short");
    ASSERT_GT(deep.string().size(), 1024u);
    EXPECT_EQ(realPath(tmp / "short"), deep);
    EXPECT_EQ(realPath(tmp / "short" / "missing"), deep / "missing");
}

TEST(Scope, ResolvesAndDropsLaterDuplicatesKeepingOrder) {
    test::TempFolder tmp;
    auto a = tmp.folder("a");
    auto b = tmp.folder("b");
    fs::create_directory_symlink(a, tmp / "link");
    Scope scope({tmp / "link", b, a, tmp / "b/"});
    EXPECT_EQ(scope.locations, (std::vector<URL>{a, b}));
    EXPECT_EQ(scope, Scope({a, b}));
    EXPECT_NE(scope, Scope({b, a}));
}

/*
 * Tests path policy for scans. Exclusions decides which paths a walk never enters, from built-in
 * system, container, backup and bookkeeping rules plus folders the user gives, and it keeps the
 * ignore rule apart. realPath resolves links and keeps any part it cannot resolve as written.
 * Scope resolves its locations and drops later duplicates. DeepChain and peakKilobytes support a
 * stress test showing realPath stays linear in time and small in memory on a path of twenty
 * thousand bytes.
 */
#include "OrvoCore/Scan/Scope.hpp"
#include "Support/TempFolder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace orvo;
namespace fs = std::filesystem;

namespace {

// Folders named "a" nested `levels` deep in a fresh folder of their own, made
// and removed through descriptors, as their paths pass PATH_MAX. The folder is
// in memory where the system has such a place: removing thousands of folders
// from a disk that discards freed blocks takes many seconds.
class DeepChain {
public:
    // Builds under /dev/shm when it is a writable folder, and otherwise under the system temp
    // folder.
    explicit DeepChain(int levels) : levels_(levels) {
        std::error_code ec;
        fs::path base = fs::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0
                            ? fs::path("/dev/shm") : fs::temp_directory_path();
        std::string pattern = (base / "orvo-deep-XXXXXX").string();
        // If mkdtemp fails, top_ stays empty and made_ stays false, and the destructor then
        // returns at once.
        if (!::mkdtemp(pattern.data())) return;
        // canonical resolves any link in the temp path, so top() is in the form realPath returns.
        top_ = fs::canonical(pattern);
        // O_PATH descriptors are enough for mkdirat and openat. Each level is reached relative to
        // the one above, so no call is given more than one component.
        int fd = ::open(top_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        // The loop ends early when an openat fails; fd is then -1 and made_ is left false.
        for (int i = 0; i < levels_ && fd >= 0; ++i) {
            ::mkdirat(fd, "a", 0700);
            int next = ::openat(fd, "a", O_PATH | O_DIRECTORY | O_CLOEXEC);
            ::close(fd);
            fd = next;
        }
        made_ = fd >= 0;
        if (fd >= 0) ::close(fd);
    }
    ~DeepChain() {
        if (top_.empty()) return;
        int fd = ::open(top_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        int depth = 0;
        // Goes down only as far as the chain really reaches and counts the levels, so a partly
        // made chain is still removed.
        for (; depth < levels_ && fd >= 0; ++depth) {
            int next = ::openat(fd, "a", O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (next < 0) break;
            ::close(fd);
            fd = next;
        }
        // Climbs back through ".." one level at a time and removes the child "a" from its parent,
        // deepest first, because a folder must be empty before it can be removed.
        for (; depth > 0 && fd >= 0; --depth) {
            int parent = ::openat(fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
            ::close(fd);
            fd = parent;
            if (fd >= 0) ::unlinkat(fd, "a", AT_REMOVEDIR);
        }
        if (fd >= 0) ::close(fd);
        ::rmdir(top_.c_str());
    }
    bool made() const { return made_; }
    const fs::path& top() const { return top_; }
    // `from`, the chain's components, then `tail` components named "x".
    std::string below(const fs::path& from, int tail) const {
        std::string path = from.string();
        // For example, with 2 levels and a tail of 1, from "/t" gives "/t/a/a/x".
        for (int i = 0; i < levels_; ++i) path += "/a";
        for (int i = 0; i < tail; ++i) path += "/x";
        return path;
    }

private:
    fs::path top_;
    int levels_;
    bool made_ = false;
};

// ru_maxrss is the process's peak resident size, in kilobytes on Linux. It never goes down, so
// only its growth across a call says anything.
long peakKilobytes() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

TEST(Exclusions, ExcludesTable) {
    // One user folder is excluded, there is no ignore rule, and home is /Users/a.
    Exclusions ex({"/Users/a/Excluded"}, nullptr, "/Users/a");
    struct Case {
        const char* path;
        bool allowingContainers;
        bool expected;
    };
    // The rows check several rules. Matches are by whole component, so /Systemic is not /System.
    // The container exception is switched by the second argument. Backup names match anywhere in
    // the path. The host's system folders are covered, while /usr/local and /var/tmp are not. The
    // last row shows ".." is resolved before matching, since that path climbs to /System.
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
        {"/Users/a/.config/Orvo Clean/com.krellwicklabs.orvoclean.plist", true, true},
        {"/Users/a/.cache/Orvo Clean", true, true},
        {"/Users/a/.cache/Orvo Clean/yara-rules/rules.compiled", true, true},
        {"/Users/a/.cache/Orvo Cleaner", true, false},
        {"/Users/a/.cache/fontconfig", true, false},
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
    // The path is streamed so a failing row names itself.
    for (const auto& c : cases) EXPECT_EQ(ex.excludes(c.path, c.allowingContainers), c.expected) << c.path;
}

TEST(Exclusions, IgnoreRuleIsNeverConsultedByExcludes) {
    // The ignore rule claims every path, yet excludes still says no: ignoring is asked separately
    // through ignore().
    Exclusions ex({}, [](const URL&) { return IgnoreMatch::tree; }, "/Users/a");
    EXPECT_FALSE(ex.excludes("/Users/a/Documents", false));
    EXPECT_EQ(ex.ignore("/Users/a/Documents"), IgnoreMatch::tree);
    EXPECT_EQ(Exclusions().ignore("/x"), IgnoreMatch::none);
    // Only the built-in rule lets a walk pass over asking; any rule handed in is asked.
    EXPECT_FALSE(ex.ignoresNothing());
    EXPECT_TRUE(Exclusions().ignoresNothing());
    EXPECT_TRUE(Exclusions({}, nullptr, "/Users/a").ignoresNothing());
    // A rule that ignores nothing still counts as a rule, so ignoresNothing() is false.
    EXPECT_FALSE(Exclusions({}, [](const URL&) { return IgnoreMatch::none; }, "/Users/a").ignoresNothing());
}

TEST(Exclusions, AnyDescendantAndBookkeeping) {
    test::TempFolder home;
    auto excluded = home.folder("Excluded");
    Exclusions ex({excluded}, nullptr, home.path());
    // Home has an excluded folder below it. The excluded folder itself and an unrelated sibling
    // have none.
    EXPECT_TRUE(ex.excludesAnyDescendant(home.path()));
    EXPECT_FALSE(ex.excludesAnyDescendant(excluded));
    EXPECT_FALSE(ex.excludesAnyDescendant(home.folder("Other")));
    EXPECT_TRUE(Exclusions::isBookkeeping("/Volumes/X/.Spotlight-V100"));
    EXPECT_TRUE(Exclusions::isBookkeeping("/Volumes/X/.Trashes/"));
    // Bookkeeping names match case-sensitively, and a trailing slash still matches.
    EXPECT_FALSE(Exclusions::isBookkeeping("/Volumes/X/.spotlight-v100"));
    // Both counts pin their lists, so an added or dropped entry fails here.
    EXPECT_EQ(Exclusions::builtIn().size(), 12u);
    EXPECT_EQ(Exclusions::bookkeepingNames().size(), 12u);
    EXPECT_FALSE(ex.isOwnBundle(home.path()));
}

TEST(RealPath, ResolvesLinksAndAppendsAMissingTail) {
    test::TempFolder tmp;
    auto target = tmp.folder("private/tmp");
    fs::create_directory_symlink(target, tmp / "tmp");
    // The missing tail "not-yet/file.txt" is added after the resolved link target.
    EXPECT_EQ(realPath(tmp / "tmp" / "not-yet" / "file.txt"), target / "not-yet" / "file.txt");
    // "." and ".." are applied after the link resolves. tmp/tmp becomes target, ".." gives
    // tmp/private, and "tmp" inside that is target again.
    EXPECT_EQ(realPath(tmp / "tmp" / "." / ".." / "tmp"), target);
    EXPECT_EQ(realPath("/"), URL("/"));
}

TEST(RealPath, WhatCantBeResolvedKeepsTheRestAsItStands) {
    test::TempFolder tmp;
    auto folder = tmp.folder("real/in");
    tmp.write("real/file", "f");
    tmp.folder("links");
    fs::create_directory_symlink("../real/in/../in", tmp / "links/relative");
    fs::create_symlink("nowhere", tmp / "links/dangling");
    fs::create_symlink("loop-b", tmp / "links/loop-a");
    fs::create_symlink("loop-a", tmp / "links/loop-b");
    fs::create_symlink("/", tmp / "links/root");
    // A relative link target is resolved against the link's own folder, so here it ends in
    // real/in. A dangling link, a loop, or a file used as a folder leaves the asked path as it
    // stands.
    const struct {
        fs::path asked, expected;
    } cases[] = {
        {tmp / "links/relative/x", folder / "x"},
        {tmp / "links/dangling/x", tmp / "links/dangling/x"},
        {tmp / "links/loop-a/x", tmp / "links/loop-a/x"},
        {tmp / "real/file/x", tmp / "real/file/x"},
        {tmp / "links/root", "/"},
        // A link whose file system gives its size as 0 is read whole all the same.
        {tmp / "links/root/proc/self", fs::path("/proc") / fs::read_symlink("/proc/self")},
    };
    for (const auto& c : cases) EXPECT_EQ(realPath(c.asked), c.expected) << c.asked;
}

TEST(RealPath, WorksForPathsLongerThan1024Bytes) {
    test::TempFolder tmp;
    fs::path deep = tmp.path();
    std::string name(200, 'd');
    for (int i = 0; i < 8; ++i) deep /= name; // well past 1024 bytes, under PATH_MAX
    fs::create_directories(deep);
    fs::create_directory_symlink(deep, tmp / "short");
    // Guards the setup: the path must really be over the 1024 bytes the test is about.
    ASSERT_GT(deep.string().size(), 1024u);
    EXPECT_EQ(realPath(tmp / "short"), deep);
    EXPECT_EQ(realPath(tmp / "short" / "missing"), deep / "missing");
}

TEST(RealPath, TenThousandComponentsResolveInLinearTimeAndLittleMemory) {
    test::TempFolder tmp;
    // 5 KB of existing folders reached through a link, 15 KB more that don't
    // exist: each component is resolved once (a resolution that starts over
    // from the root for every shorter prefix would take hours).
    DeepChain chain(2500);
    ASSERT_TRUE(chain.made());
    fs::create_directory_symlink(chain.top(), tmp / "short");
    // 2500 "/a" components make 5000 bytes and 7500 "/x" components add 15000 more. expected has
    // the same tail below the real top folder.
    const std::string asked = chain.below(tmp / "short", 7500);
    const std::string expected = chain.below(chain.top(), 7500);
    ASSERT_GT(asked.size(), 20000u);

    // The peak is taken just before, so the check counts only what realPath adds.
    const long peakBefore = peakKilobytes();
    const auto start = std::chrono::steady_clock::now();
    const URL resolved = realPath(asked);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    EXPECT_EQ(resolved.string(), expected);
    EXPECT_LT(seconds, 5.0);                         // well over a hundred times what it takes
    EXPECT_LT(peakKilobytes() - peakBefore, 64 * 1024); // a few copies of the path at most
}

TEST(Scope, ResolvesAndDropsLaterDuplicatesKeepingOrder) {
    test::TempFolder tmp;
    auto a = tmp.folder("a");
    auto b = tmp.folder("b");
    fs::create_directory_symlink(a, tmp / "link");
    // "link" resolves to a and "b/" to b. The first a and first b are kept in that order, and the
    // later a and b are dropped.
    Scope scope({tmp / "link", b, a, tmp / "b/"});
    EXPECT_EQ(scope.locations, (std::vector<URL>{a, b}));
    EXPECT_EQ(scope, Scope({a, b}));
    // Scope equality depends on order.
    EXPECT_NE(scope, Scope({b, a}));
}

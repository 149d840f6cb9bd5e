#include "OrvoHelper/SystemJunk.hpp"
#include "OrvoHelper/HoldingSteps.hpp"
#include "OrvoCore/Text/Fixed/Reasons.hpp"
#include "Platform/AtomicFile.hpp"
#include "Platform/Descriptor.hpp"
#include "Support/FakeFileFacts.hpp"
#include "Support/TempFolder.hpp"
#include "Support/Helper/MacOSHelperLayout.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <iostream>
#include <map>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace orvo;
namespace fs = std::filesystem;

namespace {

const UUID action = *UUID::fromString("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
const Date now{800'000'000.5};

// What the listing measures: the allocated bytes of a file, or of every regular
// file inside a folder.
int64_t allocated(const fs::path& p) {
    auto one = [](const fs::path& f) {
        struct stat st {};
        return ::lstat(f.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? int64_t{st.st_blocks} * 512 : int64_t{0};
    };
    if (!fs::is_directory(fs::symlink_status(p))) return one(p);
    int64_t sum = 0;
    for (const auto& e : fs::recursive_directory_iterator(p)) sum += one(e.path());
    return sum;
}

std::optional<Date> modified(const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return std::nullopt;
    return Date::fromTimespec(st.st_mtim);
}

ino_t inode(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

mode_t permissions(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// The request the application would send for what is at `p` now.
HoldRequest requestFor(const fs::path& p) { return {p.string(), allocated(p), modified(p)}; }

std::vector<std::string> paths(const std::vector<SystemJunkItem>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i.path);
    return out;
}

} // namespace

// ---- Which names qualify

TEST(SystemJunkCatalog, RotatedLogNames) {
    struct Case {
        const char* name;
        bool rotated;
    } cases[] = {
        {"system.log.0.gz", true},
        {"wifi.log.3", true},
        {"install.log.old", true},
        {"syslog.1", true},
        {"syslog.2.gz", true},
        {"kern.log.12", true},
        {"ARCHIVE.GZ", true},
        {"x.Bz2", true},
        {"daemon.log.\u0663", true}, // an Arabic-Indic three
        {"x.3\u0301", true},         // an accented digit is still a number character
        {"system.log", false},
        {"wifi.log.", false},
        {"asl", false},
        {"log.3a", false},
        {"gz", false},
        {"btmp.1.tmp", false},
        {"x.-1", false},
        {"x.\xFF", false},
    };
    for (const auto& c : cases) EXPECT_EQ(SystemJunkCatalog::isRotatedLog(c.name), c.rotated) << c.name;
}

TEST(SystemJunkCatalog, CategoryOfAPathInEachLayout) {
    using Category = std::optional<std::string_view>;
    const Category caches = SystemJunkCatalog::cachesCategory, logs = SystemJunkCatalog::logsCategory,
                   rotated = SystemJunkCatalog::rotatedCategory;
    const fs::path root = "/test/root";
    struct Case {
        const HelperLayout* layout;
        fs::path root, item;
        Category expected;
    } cases[] = {
        {&macOSHelperLayout(), root, "/test/root/Library/Caches/com.example.app", caches},
        {&macOSHelperLayout(), root, "/test/root/Library/Caches/com.apple.Safari", std::nullopt},
        {&macOSHelperLayout(), root, "/test/root/Library/Caches/.hidden", std::nullopt},
        {&macOSHelperLayout(), root, "/test/root/Library/Caches/com.example.app/inner", std::nullopt},
        {&macOSHelperLayout(), root, "/test/root/Library/Caches", std::nullopt},
        {&macOSHelperLayout(), root, "/test/root/Library/caches/x", std::nullopt}, // letter case counts
        {&macOSHelperLayout(), root, "/test/root/Library/Logs/com.apple.xpc.launchd", logs},
        {&macOSHelperLayout(), root, "/test/root/Library/Logs/Orvo Clean", std::nullopt},
        {&macOSHelperLayout(), root, "/test/root/private/var/log/wifi.log.3", rotated},
        {&macOSHelperLayout(), root, "/test/root/private/var/log/system.log", std::nullopt},
        {&macOSHelperLayout(), "/", "/Library/Caches/x", caches},
        {&macOSHelperLayout(), "/test/root/", "/test/root/./Library/Caches/x/", caches},
        {&macOSHelperLayout(), root, "/test/root/Library/Caches/x/../y", caches},
        {&macOSHelperLayout(), root, "/test/root/Library/Caches/../Caches/x", caches},
        {&macOSHelperLayout(), root, "/test/root/Library/Caches/x/..", std::nullopt},
        {&macOSHelperLayout(), root, "test/root/Library/Caches/x", std::nullopt}, // relative
        {&macOSHelperLayout(), root, "/other/Library/Caches/x", std::nullopt},
        {&HelperLayout::linuxSystem(), "/", "/var/cache/fontconfig", caches},
        {&HelperLayout::linuxSystem(), "/", "/var/cache/man", caches},
        {&HelperLayout::linuxSystem(), "/", "/var/cache/apt", std::nullopt},
        {&HelperLayout::linuxSystem(), "/", "/var/cache/debconf", std::nullopt},
        {&HelperLayout::linuxSystem(), "/", "/var/cache/ldconfig", std::nullopt},
        {&HelperLayout::linuxSystem(), "/", "/var/cache/private", std::nullopt},
        // Services' folders that they need to run.
        {&HelperLayout::linuxSystem(), "/", "/var/cache/postgresql", std::nullopt},
        {&HelperLayout::linuxSystem(), "/", "/var/cache/postgresql/dicts", std::nullopt},
        {&HelperLayout::linuxSystem(), "/", "/var/cache/bind", std::nullopt},
        {&HelperLayout::linuxSystem(), "/", "/var/cache/cracklib", std::nullopt},
        {&HelperLayout::linuxSystem(), "/", "/var/cache/squid", std::nullopt},
        {&HelperLayout::linuxSystem(), "/", "/var/cache/postgresql-old", caches}, // whole names only
        {&HelperLayout::linuxSystem(), "/", "/var/cache/.hidden", std::nullopt},
        {&HelperLayout::linuxSystem(), "/", "/var/cache/apt/archives", std::nullopt},
        {&HelperLayout::linuxSystem(), "/", "/var/log/syslog.1", rotated},
        {&HelperLayout::linuxSystem(), "/", "/var/log/dpkg.log.2.gz", rotated},
        {&HelperLayout::linuxSystem(), "/", "/var/log/syslog", std::nullopt},
        {&HelperLayout::linuxSystem(), "/", "/var/log/orvoclean", std::nullopt},
        {&HelperLayout::linuxSystem(), "/", "/var/log/orvoclean/helper.log.1", std::nullopt},
        {&HelperLayout::linuxSystem(), "/", "/Library/Caches/x", std::nullopt},
        {&HelperLayout::linuxSystem(), root, "/test/root/var/cache/man", caches},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SystemJunkCatalog::category(c.item, c.root, *c.layout), c.expected) << c.item << " under " << c.root;
}

TEST(SystemJunkCatalog, TheServicesOwnLogFolderIsNeverSystemJunk) {
    for (const HelperLayout* layout : {&macOSHelperLayout(), &HelperLayout::linuxSystem()}) {
        test::TempFolder root;
        auto log = root.write(layout->helperLog, std::string(5000, 'l'));
        root.write(fs::path(layout->helperLog).concat(".1"), std::string(5000, 'l'));
        EXPECT_TRUE(SystemJunkCatalog::scan(root.path(), *layout).items.empty()) << layout->helperLog;
        auto outcomes = HoldingArea(root.path(), *layout).hold({requestFor(log.parent_path())}, action, now);
        EXPECT_EQ(outcomes.at(0).reason, "not in the system junk list");
    }
}

// ---- The listing

TEST(SystemJunkCatalog, ListsQualifyingChildrenOfEveryFolderLargestFirst) {
    test::TempFolder root;
    auto big = root.write("Library/Caches/com.example.big/a/b.bin", std::string(60000, 'x')).parent_path();
    big = big.parent_path();
    auto tieCache = root.write("Library/Caches/tie.bin", std::string(20000, 'x'));
    root.write("Library/Caches/com.apple.Safari/cache.db", std::string(90000, 'x'));
    root.write("Library/Caches/.hidden", std::string(90000, 'x'));
    root.folder("Library/Caches/empty-folder");
    root.write("Library/Caches/zero.bin");
    root.write("outside/data.bin", std::string(90000, 'x'));
    fs::create_directory_symlink(root / "outside", root / "Library/Caches/link");
    auto launchd = root.write("Library/Logs/com.apple.xpc.launchd/launchd.log", std::string(30000, 'x')).parent_path();
    auto tieLog = root.write("Library/Logs/tie.log", std::string(20000, 'x'));
    root.write("Library/Logs/Orvo Clean/helper.log", std::string(90000, 'x'));
    root.write("Library/Logs/.DS_Store", std::string(90000, 'x'));
    auto gz = root.write("private/var/log/system.log.0.gz", std::string(9000, 'x'));
    auto wifi = root.write("private/var/log/wifi.log.3", std::string(5000, 'x'));
    auto old = root.write("private/var/log/install.log.old", std::string(100, 'x'));
    root.write("private/var/log/system.log", std::string(90000, 'x'));
    root.write("private/var/log/wifi.log.", std::string(90000, 'x'));
    root.write("private/var/log/asl/data.bin", std::string(90000, 'x'));
    root.write("private/var/log/.hidden.1", std::string(90000, 'x'));
    root.write("private/var/log/empty.1");

    auto items = SystemJunkCatalog::scan(root.path(), macOSHelperLayout()).items;
    // Equal sizes keep folder order: the cache before the log.
    ASSERT_EQ(allocated(tieCache), allocated(tieLog));
    EXPECT_EQ(paths(items), (std::vector<std::string>{big.string(), launchd.string(), tieCache.string(),
                                                      tieLog.string(), gz.string(), wifi.string(), old.string()}));
    ASSERT_EQ(items.size(), 7u);
    EXPECT_EQ(items[0], (SystemJunkItem{big.string(), true, allocated(big), modified(big), "System caches"}));
    EXPECT_EQ(items[1].category, "System logs");
    EXPECT_EQ(items[3].category, "System logs");
    EXPECT_EQ(items[4], (SystemJunkItem{gz.string(), false, allocated(gz), modified(gz), "Rotated system logs"}));
    for (const auto& item : items) EXPECT_GT(item.size, 0) << item.path;
}

TEST(SystemJunkCatalog, TheLinuxLayoutListsVarCacheAndRotatedLogs) {
    test::TempFolder root;
    auto fonts = root.write("var/cache/fontconfig/a.cache", std::string(30000, 'x')).parent_path();
    auto man = root.write("var/cache/man/index.db", std::string(10000, 'x')).parent_path();
    for (const char* kept : {"apt/archives/p.deb", "debconf/config.dat", "ldconfig/aux-cache", "private/s/d",
                             ".hidden/d", "postgresql/dicts/english.dict", "bind/managed-keys.bind",
                             "cracklib/cracklib_dict.pwd"})
        root.write(fs::path("var/cache") / kept, std::string(90000, 'x'));
    auto syslog1 = root.write("var/log/syslog.1", std::string(20000, 'x'));
    auto dpkg = root.write("var/log/dpkg.log.2.gz", std::string(5000, 'x'));
    root.write("var/log/syslog", std::string(90000, 'x'));
    root.write("var/log/journal/x/system.journal", std::string(90000, 'x'));
    root.write("var/log/orvoclean/helper.log", std::string(90000, 'x'));
    root.write("var/log/orvoclean/helper.log.1", std::string(90000, 'x'));

    auto items = SystemJunkCatalog::scan(root.path(), HelperLayout::linuxSystem()).items;
    EXPECT_EQ(paths(items),
              (std::vector<std::string>{fonts.string(), syslog1.string(), man.string(), dpkg.string()}));
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0].category, "System caches");
    EXPECT_EQ(items[1].category, "Rotated system logs");
    EXPECT_TRUE(SystemJunkCatalog::scan(root.path()).items == items); // the layout that ships
}

TEST(SystemJunkCatalog, TheLinuxLayoutListsRotatedLogsAtAnyDepthBelowVarLog) {
    test::TempFolder root;
    auto apt = root.write("var/log/apt/history.log.1.gz", std::string(30000, 'x'));
    auto cups = root.write("var/log/cups/access_log.2", std::string(20000, 'x'));
    auto deep = root.write("var/log/installer/cdebconf/questions.dat.old", std::string(10000, 'x'));
    root.write("var/log/apt/history.log", std::string(90000, 'x'));
    root.write("var/log/apt/.hidden/eipp.log.1", std::string(90000, 'x'));
    root.write("var/log/orvoclean/helper.log.1", std::string(90000, 'x'));
    root.write("var/log/orvoclean/old/helper.log.2", std::string(90000, 'x'));
    root.write("var/log/journal/abc/system@0001-0002.journal", std::string(90000, 'x'));
    root.write("outside/secret.log.1", std::string(90000, 'x'));
    fs::create_directory_symlink(root / "outside", root / "var/log/linked");
    // Deeper than the search goes.
    fs::path tooDeep = "var/log";
    for (int level = 0; level <= HelperLayout::Folder::maxDepth; ++level) tooDeep /= "d";
    root.write(tooDeep / "far.log.1", std::string(90000, 'x'));

    auto items = SystemJunkCatalog::scan(root.path(), HelperLayout::linuxSystem()).items;
    EXPECT_EQ(paths(items), (std::vector<std::string>{apt.string(), cups.string(), deep.string()}));
    for (const auto& item : items) {
        EXPECT_EQ(item.category, SystemJunkCatalog::rotatedCategory) << item.path;
        EXPECT_FALSE(item.isDirectory) << item.path;
    }

    // Each listed one is in the catalog, so the helper holds and puts it back.
    for (const auto& item : items)
        EXPECT_EQ(SystemJunkCatalog::category(item.path, root.path(), HelperLayout::linuxSystem()),
                  SystemJunkCatalog::rotatedCategory)
            << item.path;
    for (const char* outside : {"var/log/orvoclean/old/helper.log.2", "var/log/apt/.hidden/eipp.log.1",
                                "var/log/apt/history.log"})
        EXPECT_EQ(SystemJunkCatalog::category(root / outside, root.path(), HelperLayout::linuxSystem()),
                  std::nullopt)
            << outside;
    auto outcomes = HoldingArea(root.path(), HelperLayout::linuxSystem())
                        .hold({requestFor(apt), requestFor(root / "var/log/linked/secret.log.1")}, action, now);
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_TRUE(outcomes[0].ok) << outcomes[0].reason.value_or("");
    EXPECT_FALSE(fs::exists(apt));
    EXPECT_FALSE(outcomes[1].ok) << "never through a link";
    auto back = HoldingArea(root.path(), HelperLayout::linuxSystem()).putBack(action);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_TRUE(back[0].ok) << back[0].reason.value_or("");
    EXPECT_TRUE(fs::exists(apt));

    // The Mac layout keeps to the direct children of its log folder.
    root.write("private/var/log/asl/old.log.1", std::string(9000, 'x'));
    EXPECT_TRUE(SystemJunkCatalog::scan(root.path(), macOSHelperLayout()).items.empty());
}

TEST(SystemJunkCatalog, ChildrenThatCannotBeReadAreLeftOutAndAFolderThatCannotBeListedGivesNothing) {
    test::TempFolder root;
    auto unreadable = root.write("Library/Caches/a.bin", std::string(9000, 'x'));
    auto kept = root.write("Library/Caches/b.bin", std::string(9000, 'x'));
    root.write("Library/Logs/c.log", std::string(9000, 'x'));
    test::FakeFileFacts files;
    files.noValues.insert(unreadable.string());
    files.unreadable[(root / "Library/Logs").string()] = EACCES;
    EXPECT_EQ(paths(SystemJunkCatalog::scan(root.path(), macOSHelperLayout(), files).items),
              (std::vector<std::string>{kept.string()}));
}

// ---- The listing's bounds

namespace {

// Rotated logs in three folders of services below /var/log, of sizes far
// enough apart that any file system's blocks keep their order, and a log that
// isn't rotated, which is never junk and which no bound counts.
struct ServiceFolders {
    test::TempFolder root;
    std::string a = (root / "var/log/a").string(), b = (root / "var/log/b").string(),
                c = (root / "var/log/c").string();
    fs::path big = root.write("var/log/a/big.log.1", std::string(64 * 1024, 'x'));
    fs::path mid = root.write("var/log/a/mid.log.1", std::string(48 * 1024, 'x'));
    fs::path small = root.write("var/log/a/small.log.1", std::string(8 * 1024, 'x'));
    fs::path tiny = root.write("var/log/a/tiny.log.1", std::string(4 * 1024, 'x'));
    fs::path plain = root.write("var/log/a/plain.log", std::string(100 * 1024, 'x'));
    fs::path one = root.write("var/log/b/one.log.1", std::string(32 * 1024, 'x'));
    fs::path two = root.write("var/log/b/two.log.1", std::string(4 * 1024, 'x'));
    fs::path only = root.write("var/log/c/only.log.1", std::string(16 * 1024, 'x'));

    SystemJunkList scan(const SystemJunkCatalog::Bounds& bounds) const {
        return SystemJunkCatalog::scan(root.path(), HelperLayout::linuxSystem(), platform::FileFacts::live(), bounds);
    }
};

SystemJunkCatalog::Bounds bounded(std::function<void(SystemJunkCatalog::Bounds&)> change) {
    SystemJunkCatalog::Bounds bounds;
    change(bounds);
    return bounds;
}

} // namespace

// The folders a, b and c directly in /var/log are places of their own: each
// keeps its largest items, and a place gives up its smallest only while it
// holds more of the list than any other.
TEST(SystemJunkBounds, SharesItsItemAndByteBoundsBetweenItsPlacesAndSaysWhereItLeftTheOthersOut) {
    const ServiceFolders f;
    const auto all = f.scan({});
    ASSERT_EQ(all.items.size(), 7u);
    EXPECT_TRUE(all.leftOut.empty());
    auto listed = [&](std::vector<fs::path> items) {
        std::vector<SystemJunkItem> list;
        for (const auto& item : items)
            for (const auto& each : all.items)
                if (each.path == item.string()) list.push_back(each);
        return list;
    };
    const auto largestOfEach = listed({f.big, f.one, f.only});
    // The bytes of the three, and room for half of one more.
    const std::size_t threeAndAHalf =
        HelperJSON::encode(largestOfEach).value().size() + HelperJSON::encode(largestOfEach).value().size() / 6;
    const int64_t smallAndTiny = allocated(f.small) + allocated(f.tiny);
    const std::vector<SystemJunkLeftOut> pastOneEach{{f.a, 3, allocated(f.mid) + smallAndTiny, 0, false},
                                                     {f.b, 1, allocated(f.two), 0, false}};
    const std::vector<SystemJunkLeftOut> everything{
        {f.a, 4, allocated(f.big) + allocated(f.mid) + smallAndTiny, 0, false},
        {f.b, 2, allocated(f.one) + allocated(f.two), 0, false},
        {f.c, 1, allocated(f.only), 0, false}};
    struct Case {
        const char* name;
        SystemJunkCatalog::Bounds bounds;
        std::vector<SystemJunkItem> items;
        std::vector<SystemJunkLeftOut> leftOut;
    } cases[] = {
        {"three items", bounded([](auto& b) { b.items = 3; }), largestOfEach, pastOneEach},
        {"the bytes of three and a half", bounded([&](auto& b) { b.bytes = threeAndAHalf; }), largestOfEach,
         pastOneEach},
        // c wants one place; a and b share the other four.
        {"five items", bounded([](auto& b) { b.items = 5; }), listed({f.big, f.mid, f.one, f.only, f.two}),
         {{f.a, 2, smallAndTiny, 0, false}}},
        {"no item", bounded([](auto& b) { b.items = 0; }), {}, everything},
        {"no byte", bounded([](auto& b) { b.bytes = 0; }), {}, everything},
    };
    for (const auto& c : cases) {
        const auto list = f.scan(c.bounds);
        EXPECT_EQ(paths(list.items), paths(c.items)) << c.name;
        EXPECT_EQ(list.leftOut, c.leftOut) << c.name;
    }
}

// Of one place, a small item with a short name would fit in the room a larger
// one left, whichever the disk lists first: it never takes it.
TEST(SystemJunkBounds, ASmallerItemOfAPlaceNeverTakesTheRoomALargerOneLeft) {
    test::TempFolder root;
    const auto larger = root.write("var/log/svc/" + std::string(100, 'a') + ".1", std::string(64 * 1024, 'x'));
    const auto large = root.write("var/log/svc/" + std::string(100, 'b') + ".1", std::string(32 * 1024, 'x'));
    const auto small = root.write("var/log/svc/deeper/x.1", std::string(4 * 1024, 'x'));
    auto scan = [&](const SystemJunkCatalog::Bounds& bounds) {
        return SystemJunkCatalog::scan(root.path(), HelperLayout::linuxSystem(), platform::FileFacts::live(), bounds);
    };
    const auto all = scan({}).items;
    ASSERT_EQ(paths(all), (std::vector<std::string>{larger.string(), large.string(), small.string()}));
    const std::size_t twoBytes = HelperJSON::encode(std::vector<SystemJunkItem>{all[0], all[1]})->size();
    ASSERT_LT(HelperJSON::encode(std::vector<SystemJunkItem>{all[0], all[2]})->size(), twoBytes - 1);

    const auto list = scan(bounded([&](auto& b) { b.bytes = twoBytes - 1; }));
    EXPECT_EQ(list.items, std::vector<SystemJunkItem>{all[0]});
    EXPECT_EQ(list.leftOut,
              (std::vector<SystemJunkLeftOut>{{(root / "var/log/svc").string(), 1, all[1].size, 0, false},
                                              {(root / "var/log/svc/deeper").string(), 1, all[2].size, 0, false}}));
}

TEST(SystemJunkBounds, EntriesPastAFoldersOrTheScansBoundAreCountedAndNeverExamined) {
    const ServiceFolders f;
    // Of a's four rotated logs three are examined; plain.log, which can't be junk, counts for nothing.
    auto list = f.scan(bounded([](auto& b) { b.examinedPerFolder = 3; }));
    EXPECT_EQ(list.items.size(), 6u);
    EXPECT_EQ(list.leftOut, (std::vector<SystemJunkLeftOut>{{f.a, 0, 0, 1, false}}));

    // Five entries in all, shared by five places (/var/cache's own children,
    // /var/log's, a, b and c): each folder's is the first of its share, so
    // each is searched, whichever the disk lists first; past their shares
    // one log more at most, of what /var/cache, which isn't there, left.
    list = f.scan(bounded([](auto& b) { b.examinedPerScan = 5; }));
    int64_t notExamined = 0;
    for (const auto& leftOut : list.leftOut) {
        EXPECT_EQ(leftOut.items, 0);
        EXPECT_FALSE(leftOut.unread);
        EXPECT_NE(leftOut.folder, (f.root / "var/log").string()) << "a folder left unsearched";
        notExamined += leftOut.notExamined;
    }
    EXPECT_LE(list.items.size(), 1u);
    EXPECT_EQ(static_cast<int64_t>(list.items.size()) + notExamined, 7) << "each rotated log listed or counted";

    // a holds five names: four are read, and the answer says there were more.
    list = f.scan(bounded([](auto& b) { b.namesPerFolder = 4; }));
    EXPECT_EQ(list.leftOut, (std::vector<SystemJunkLeftOut>{{f.a, 0, 0, 0, true}}));
    EXPECT_GE(list.items.size(), 6u); // b's, c's and the logs among a's four
}

// An item's measure reads at most its bound of entries, and the measures of a
// scan at most theirs in all, shared between the items: a folder measured
// part way is left out, and counted where it lies, as its size isn't known.
// So is one deeper than a measure goes down.
TEST(SystemJunkBounds, AFolderWithMoreEntriesThanItsMeasureReadsIsLeftOutAndCounted) {
    test::TempFolder root;
    auto fill = [&](const std::string& folder, int entries) {
        for (int i = 0; i < entries; ++i) root.write(folder + "/f" + std::to_string(i), std::string(100, 'x'));
        return root / folder;
    };
    // Four items, each sure of 7 of the scan's 28. a and d are whole within
    // theirs and leave 9 of them; b, with 9 inside, and c, with 12 (past an
    // item's 10), run out of theirs, and b, met first, is measured again from
    // what a and d left: whole. Nothing is left for c.
    const fs::path a = fill("Library/Caches/a", 2), d = fill("Library/Caches/d", 3), b = fill("Library/Logs/b", 9),
                   c = fill("private/var/log/c.log.1", 12);
    std::map<std::string, int> read;
    platform::FileFacts files = platform::FileFacts::live();
    files.values = [&, values = files.values](const platform::Place& place) {
        for (const auto& item : {a, b, c, d})
            if (std::string_view(place.path).starts_with(item.string() + "/")) ++read[item.filename()];
        return values(place);
    };
    const auto list = SystemJunkCatalog::scan(root.path(), macOSHelperLayout(), files, bounded([](auto& bounds) {
                                                  bounds.measuredPerItem = 10;
                                                  bounds.measuredPerScan = 28;
                                              }));
    EXPECT_EQ(paths(list.items), (std::vector<std::string>{b.string(), d.string(), a.string()}));
    EXPECT_EQ(list.items.at(0).size, allocated(b));
    EXPECT_EQ(list.leftOut,
              (std::vector<SystemJunkLeftOut>{{(root / "private/var/log").string(), 0, 0, 0, false, 1}}));
    EXPECT_EQ(read, (std::map<std::string, int>{{"a", 2}, {"b", 7 + 9}, {"c.log.1", 7}, {"d", 3}}));

    // Within the bounds that ship every one is whole; one deeper than a measure goes is not.
    fs::path deep = "Library/Caches/deep";
    for (std::size_t level = 0; level < holding::measuredDepth; ++level) deep /= "d";
    root.write(deep / "far.bin", "far");
    const auto whole = SystemJunkCatalog::scan(root.path(), macOSHelperLayout());
    EXPECT_EQ(whole.items.size(), 4u);
    EXPECT_EQ(whole.leftOut,
              (std::vector<SystemJunkLeftOut>{{(root / "Library/Caches").string(), 0, 0, 0, false, 1}}));
}

namespace {

// /var/cache with two large caches and ten small ones, and /var/log with five
// folders of services (as many as a fresh Debian has) and rotated logs in
// each. Each entry read inside a listed folder is counted: the scan reads
// the values of every entry its measures read.
struct CachesBesideLogs {
    test::TempFolder root;
    std::vector<fs::path> small, large, logs;
    std::atomic<std::size_t> readInside = 0;

    CachesBesideLogs() {
        for (int i = 0; i < 10; ++i) small.push_back(fill("var/cache/small" + std::to_string(i), 1 + i % 3));
        large = {fill("var/cache/large0", 30), fill("var/cache/large1", 50)};
        for (const char* service : {"apt", "cups", "installer", "private", "unattended-upgrades"})
            logs.push_back(root.write("var/log/" + std::string(service) + "/history.log.1", std::string(5000, 'x')));
        logs.push_back(root.write("var/log/syslog.1", std::string(5000, 'x')));
    }
    fs::path fill(const std::string& folder, int entries) const {
        for (int i = 0; i < entries; ++i) root.write(folder + "/f" + std::to_string(i), std::string(100, 'x'));
        return root / folder;
    }
    SystemJunkList scan(const SystemJunkCatalog::Bounds& bounds) {
        platform::FileFacts files = platform::FileFacts::live();
        const std::string caches = (root / "var/cache").string() + "/", log = (root / "var/log").string() + "/";
        files.values = [&, caches, log, values = files.values](const platform::Place& place) {
            const std::string_view path = place.path;
            // Below a listed folder: a cache's own entries, or a folder's inside /var/log/svc.
            if ((path.starts_with(caches) && path.find('/', caches.size()) != std::string_view::npos) ||
                (path.starts_with(log + "svc/") && path.find(".1/") != std::string_view::npos))
                ++readInside;
            return values(place);
        };
        readInside = 0;
        return SystemJunkCatalog::scan(root.path(), HelperLayout::linuxSystem(), files, bounds);
    }
};

std::size_t listedOf(const SystemJunkList& list, const std::vector<fs::path>& items) {
    std::size_t count = 0;
    for (const auto& item : items)
        for (const auto& each : list.items)
            if (each.path == item.string()) ++count;
    return count;
}

int64_t unmeasuredIn(const SystemJunkList& list, const fs::path& folder) {
    int64_t count = 0;
    for (const auto& leftOut : list.leftOut)
        if (leftOut.folder == folder.string()) count += leftOut.unmeasured;
    return count;
}

} // namespace

// One large cache, or a service account's, leaves every other cache whole
// within its even share of the measures: each small one listed with its
// size, whichever the disk lists first, and the entries read inside them all,
// both rounds together, within the scan's bound.
TEST(SystemJunkBounds, OneLargeCacheLeavesEveryOtherCacheListedWithItsSize) {
    CachesBesideLogs f;
    // A service account's own cache, fuller than the large ones.
    auto withAccountsCache = [&] { return f.fill("var/cache/svcC", 55); };
    // A service account's folder under /var/log filled with folders of
    // rotated logs: however many, they share one item's share.
    auto withAccountsFolders = [&] {
        for (int i = 0; i < 40; ++i) f.fill("var/log/svc/job.log." + std::to_string(i + 1), 5);
        return fs::path();
    };
    struct Case {
        const char* name;
        std::function<fs::path()> account;
        std::size_t measuredPerScan;
        // Of the large caches (and the account's cache), how many are listed.
        std::size_t largeListed;
    } cases[] = {
        // Twelve items sure of 11 each: the small ones leave more than both large ones need.
        {"two large caches", nullptr, 140, 2},
        // Sure of 8 each, and 65 left: whichever large one is measured again
        // first is whole, the other not within what is left.
        {"room for one large cache", nullptr, 100, 1},
        // Every item sure of a share too small for any cache: what is left
        // free goes to them one after the other.
        {"too little for every cache", nullptr, 11, 0},
        // Thirteen caches sure of 16 each, and enough left for the three full ones.
        {"an account's full cache", withAccountsCache, 220, 3},
        // Thirteen sharers, the account's folder one of them, sure of 10 each:
        // its forty folders share its 10, and the caches come first again.
        {"an account's folders of logs", withAccountsFolders, 130, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(f.root / "var/cache/svcC");
        fs::remove_all(f.root / "var/log/svc");
        std::vector<fs::path> large = f.large;
        if (c.account) {
            if (const fs::path own = c.account(); !own.empty()) large.push_back(own);
        }
        const auto bounds = bounded([&](auto& b) {
            b.measuredPerItem = 60;
            b.measuredPerScan = c.measuredPerScan;
        });
        const auto list = f.scan(bounds);
        EXPECT_LE(f.readInside, bounds.measuredPerScan);
        if (c.measuredPerScan >= 12 * 3) {
            for (const auto& item : f.small) {
                const auto at = std::find_if(list.items.begin(), list.items.end(),
                                             [&](const auto& each) { return each.path == item.string(); });
                ASSERT_NE(at, list.items.end()) << item;
                EXPECT_EQ(at->size, allocated(item)) << item;
            }
            EXPECT_EQ(listedOf(list, large), c.largeListed);
        }
        EXPECT_EQ(listedOf(list, f.logs), f.logs.size());
        if (!c.account) {
            EXPECT_EQ(unmeasuredIn(list, f.root / "var/cache") + static_cast<int64_t>(listedOf(list, large)) +
                          static_cast<int64_t>(listedOf(list, f.small)),
                      12);
        }
    }

    // Within the bounds that ship, every one.
    fs::remove_all(f.root / "var/log/svc");
    std::vector<fs::path> every = f.small;
    every.insert(every.end(), f.large.begin(), f.large.end());
    every.push_back(withAccountsCache());
    const auto list = f.scan({});
    EXPECT_EQ(listedOf(list, every), every.size());
    EXPECT_TRUE(list.leftOut.empty());
}

// The folder items wait for their measures within a bound of their own: past
// it one is counted as too full to measure, and nothing inside it is read.
TEST(SystemJunkBounds, FolderItemsPastTheRoomToWaitAreCountedUnmeasuredAndNeverRead) {
    CachesBesideLogs f;
    const auto list = f.scan(bounded([](auto& b) { b.waitingBytes = 0; }));
    EXPECT_EQ(f.readInside, 0u);
    EXPECT_EQ(paths(list.items).size(), f.logs.size());
    EXPECT_EQ(listedOf(list, f.logs), f.logs.size());
    EXPECT_EQ(list.leftOut,
              (std::vector<SystemJunkLeftOut>{{(f.root / "var/cache").string(), 0, 0, 0, false, 12}}));
}

TEST(SystemJunkBounds, NamesAtMostItsBoundOfFoldersAndSumsTheOthers) {
    const ServiceFolders f;
    const auto list = f.scan(bounded([](auto& b) {
        b.items = 0;
        b.namedFolders = 1;
    }));
    ASSERT_EQ(list.leftOut.size(), 2u);
    const auto& named = list.leftOut[0];
    const auto& others = list.leftOut[1];
    ASSERT_TRUE(named.folder);
    EXPECT_TRUE(*named.folder == f.a || *named.folder == f.b || *named.folder == f.c) << *named.folder;
    EXPECT_EQ(others.folder, std::nullopt);
    EXPECT_EQ(named.items + others.items, 7);
    int64_t everything = 0;
    for (const auto& p : {f.big, f.mid, f.small, f.tiny, f.one, f.two, f.only}) everything += allocated(p);
    EXPECT_EQ(named.size + others.size, everything);
}

// ---- Holding

class HoldingAreaTest : public testing::Test {
protected:
    test::TempFolder root;
    HoldingArea area{root.path(), macOSHelperLayout()};

    fs::path holding() const { return root / "Library/Application Support/Orvo Clean/Holding"; }
    // Where a hold of this user's under `action` goes: named through the area's key.
    fs::path actionFolder() const { return area.actionFolder(action); }
    fs::path cache(const std::string& name) const { return root / "Library/Caches" / name; }
    std::string manifestText() const { return test::readFile(actionFolder() / "manifest.json"); }
};

TEST_F(HoldingAreaTest, HoldsIntoPrivateFoldersAndWritesTheManifest) {
    auto folder = root.write("Library/Caches/com.example.app/data/x.bin", std::string(10000, 'x')).parent_path();
    folder = folder.parent_path();
    auto file = root.write("Library/Caches/c.bin", std::string(5000, 'y'));
    const ino_t folderInode = inode(folder);
    const HoldRequest folderRequest = requestFor(folder), fileRequest = requestFor(file);
    auto outcomes = area.hold({folderRequest, fileRequest}, action, now);

    const std::string heldFolder = (actionFolder() / "0/com.example.app").string();
    const std::string heldFile = (actionFolder() / "1/c.bin").string();
    // Each says the size it measured, which the request had to match.
    EXPECT_EQ(outcomes, (std::vector<HoldOutcome>{{folder.string(), true, std::nullopt, heldFolder, folderRequest.size},
                                                  {file.string(), true, std::nullopt, heldFile, fileRequest.size}}));
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_EQ(inode(heldFolder), folderInode); // renamed, not copied
    EXPECT_EQ(test::readFile(heldFile), std::string(5000, 'y'));
    for (const auto& p : {holding(), actionFolder(), actionFolder() / "0", actionFolder() / "1"})
        EXPECT_EQ(permissions(p), 0700u) << p;

    // The file held, which a rename keeps: a put back cut short knows it back in place by it.
    auto fileOf = [](const std::string& held) {
        struct stat facts {};
        EXPECT_EQ(::lstat(held.c_str(), &facts), 0);
        return R"(,"device":)" + std::to_string(facts.st_dev) + R"(,"inode":)" + std::to_string(facts.st_ino);
    };
    auto escaped = [](std::string s) {
        std::string out;
        for (char c : s) out += c == '/' ? std::string("\\/") : std::string(1, c);
        return out;
    };
    EXPECT_EQ(manifestText(), R"({"created":800000000.5,"items":[{"original":")" + escaped(folder.string()) +
                                  R"(","held":")" + escaped(heldFolder) + R"(","size":)" +
                                  std::to_string(allocated(heldFolder)) + R"(,"heldAt":800000000.5)" +
                                  fileOf(heldFolder) + R"(},{"original":")" +
                                  escaped(file.string()) + R"(","held":")" + escaped(heldFile) + R"(","size":)" +
                                  std::to_string(allocated(heldFile)) + R"(,"heldAt":800000000.5)" + fileOf(heldFile) +
                                  R"(}],"uid":)" +
                                  std::to_string(::getuid()) +
                                  R"(,"action":")" + action.uuidString() + "\"}");
    EXPECT_EQ(area.heldSize(), allocated(holding()));
    EXPECT_GE(area.heldSize(), allocated(heldFolder) + allocated(heldFile));
}

TEST_F(HoldingAreaTest, EachCheckRefusesWithItsReason) {
    auto ok = root.write("Library/Caches/ok.bin", std::string(5000, 'x'));
    auto twice = root.write("Library/Caches/twice.bin", std::string(5000, 'x'));
    auto resized = root.write("Library/Caches/resized.bin", std::string(5000, 'x'));
    auto redated = root.write("Library/Caches/redated.bin", std::string(5000, 'x'));
    auto undated = root.write("Library/Caches/undated.bin", std::string(5000, 'x'));
    root.write("outside/secret", "s");
    fs::create_symlink(root / "outside/secret", cache("link"));
    auto deep = root.write("Library/Caches/app/deep.bin", std::string(5000, 'x'));

    HoldRequest changedSize = requestFor(resized);
    changedSize.size += 1;
    HoldRequest changedDate = requestFor(redated);
    changedDate.modified = changedDate.modified->addingSeconds(0.001);
    HoldRequest withoutDate = requestFor(undated);
    withoutDate.modified.reset();
    auto outcomes = area.hold({requestFor(twice), requestFor(twice), changedSize, changedDate, withoutDate,
                               {cache("link").string(), 1, std::nullopt}, requestFor(deep),
                               {cache("missing.bin").string(), 1, std::nullopt}, requestFor(ok)},
                              action, now);
    std::vector<std::optional<std::string>> reasons;
    for (const auto& o : outcomes) reasons.push_back(o.reason);
    EXPECT_EQ(reasons, (std::vector<std::optional<std::string>>{
                           std::nullopt, "no longer exists", "size changed since scan", "size changed since scan",
                           std::nullopt, "replaced by a link", "not in the system junk list", "no longer exists",
                           std::nullopt}));
    EXPECT_TRUE(fs::exists(resized));
    EXPECT_TRUE(fs::exists(redated));
    EXPECT_TRUE(fs::is_symlink(cache("link")));
    EXPECT_EQ(test::readFile(root / "outside/secret"), "s");
    // Indices follow the requests, also across refusals.
    EXPECT_EQ(outcomes[4].heldPath, (actionFolder() / "4/undated.bin").string());
    EXPECT_EQ(outcomes[8].heldPath, (actionFolder() / "8/ok.bin").string());
    auto manifest = HoldingArea::Manifest::fromJSON(manifestText());
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->items.size(), 3u);
}

TEST_F(HoldingAreaTest, OnePathAskedWithDifferentSizesIsAnsweredPerRequest) {
    enum Kind { right, wrong, undated };
    const std::string gone = "no longer exists", changed = "size changed since scan";
    struct Case {
        const char* name;
        std::vector<Kind> requests;
        std::vector<std::optional<std::string>> reasons; // absent: held
    } cases[] = {
        // A wrong request first refuses itself alone; copies of each get the first copy's answer.
        {"wrong, then right", {wrong, right, wrong, right}, {changed, std::nullopt, changed, gone}},
        {"right, then wrong", {right, wrong}, {std::nullopt, changed}},
        // Two that both fit: the first moves the item, the second finds it gone.
        {"with and without its date", {undated, right}, {std::nullopt, gone}},
    };
    for (const auto& c : cases) {
        auto item = root.write("Library/Caches/item.bin", std::string(5000, 'x'));
        std::vector<HoldRequest> requests;
        for (Kind kind : c.requests) {
            HoldRequest request = requestFor(item);
            if (kind == wrong) request.size += 1;
            if (kind == undated) request.modified.reset();
            requests.push_back(request);
        }
        const UUID id = UUID::random();
        const HoldingArea area(root.path(), macOSHelperLayout());
        auto outcomes = area.hold(requests, id, now);
        std::vector<std::optional<std::string>> reasons;
        for (const auto& o : outcomes) reasons.push_back(o.ok ? std::nullopt : o.reason);
        EXPECT_EQ(reasons, c.reasons) << c.name;
        for (std::size_t i = 0; i < outcomes.size(); ++i) {
            EXPECT_EQ(outcomes[i].path, item.string()) << c.name;
            if (outcomes[i].ok) {
                EXPECT_EQ(outcomes[i].heldPath, (area.actionFolder(id) / std::to_string(i) / "item.bin").string());
            }
        }
        EXPECT_FALSE(fs::exists(item)) << c.name;
    }
}

TEST_F(HoldingAreaTest, UnderARootThatIsALinkEveryHoldIsRefused) {
    test::TempFolder other;
    auto real = other.write("real/Library/Caches/a.bin", std::string(5000, 'x'));
    fs::create_directory_symlink(other / "real", other / "link");
    auto viaLink = other / "link/Library/Caches/a.bin";
    HoldingArea linked(other / "link", macOSHelperLayout());
    auto outcomes = linked.hold({requestFor(viaLink)}, action, now);
    EXPECT_EQ(outcomes, (std::vector<HoldOutcome>{
                            {viaLink.string(), false, "its path now goes through a link", std::nullopt}}));
    EXPECT_TRUE(fs::exists(real));
    EXPECT_FALSE(fs::exists(other / "real/Library/Application Support"));
}

TEST_F(HoldingAreaTest, AnItemOnAnotherVolumeIsRefusedNotCopied) {
    auto item = root.write("Library/Caches/elsewhere/data.bin", std::string(5000, 'x')).parent_path();
    test::FakeFileFacts files;
    files.otherVolume.insert((root / "Library/Caches").string());
    HoldingArea onVolumes(root.path(), macOSHelperLayout(), files);
    auto outcomes = onVolumes.hold({requestFor(item)}, action, now);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_FALSE(outcomes[0].ok);
    EXPECT_EQ(outcomes[0].reason,
              "\u201Celsewhere\u201D couldn't be moved to the holding area: it is on another volume.");
    EXPECT_EQ(test::readFile(item / "data.bin"), std::string(5000, 'x'));
    // Refused before anything was made for it: no folder of the action stays.
    EXPECT_FALSE(fs::exists(actionFolder()));
}

TEST_F(HoldingAreaTest, AFolderWithAVolumeMountedInsideIsRefused) {
    auto item = root.write("Library/Caches/app/mnt/data.bin", std::string(5000, 'x')).parent_path().parent_path();
    test::FakeFileFacts files;
    files.otherVolume.insert((item / "mnt").string());
    HoldingArea onVolumes(root.path(), macOSHelperLayout(), files);
    EXPECT_EQ(onVolumes.hold({requestFor(item)}, action, now).at(0).reason, "contains a mounted volume");
    EXPECT_TRUE(fs::exists(item / "mnt/data.bin"));
}

TEST_F(HoldingAreaTest, WhenTheManifestCannotBeWrittenTheItemsGoBack) {
    auto a = root.write("Library/Caches/a.bin", std::string(5000, 'x'));
    root.write("Library/Caches/b.bin", std::string(5000, 'x'));
    // A folder where the manifest belongs: no file can replace it.
    root.write(actionFolder().lexically_relative(root.path()) / "manifest.json/x");
    auto outcomes = area.hold({requestFor(a), {cache("b.bin").string(), 1, std::nullopt}}, action, now);
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_FALSE(outcomes[0].ok);
    EXPECT_FALSE(outcomes[0].heldPath);
    EXPECT_TRUE(outcomes[0].reason->starts_with("its record in the holding area couldn't be written: "))
        << *outcomes[0].reason;
    EXPECT_EQ(outcomes[1].reason, "size changed since scan");
    EXPECT_EQ(test::readFile(a), std::string(5000, 'x'));
    EXPECT_FALSE(fs::exists(actionFolder() / "0/a.bin"));
}

TEST_F(HoldingAreaTest, ASecondHoldWithTheSameActionAddsToItAndPutBackReturnsBoth) {
    auto a = root.write("Library/Caches/a.bin", std::string(5000, 'x'));
    auto b = root.write("Library/Caches/b.bin", std::string(5000, 'x'));
    ASSERT_TRUE(area.hold({requestFor(a)}, action, now).at(0).ok);
    root.write("Library/Caches/a.bin", std::string(5000, 'z')); // a new item with the same name
    const HoldRequest aRequest = requestFor(a), bRequest = requestFor(b);
    auto second = area.hold({aRequest, bRequest}, action, now.addingSeconds(60));
    EXPECT_EQ(second, (std::vector<HoldOutcome>{
                          {a.string(), true, std::nullopt, (actionFolder() / "1/a.bin").string(), aRequest.size},
                          {b.string(), true, std::nullopt, (actionFolder() / "2/b.bin").string(), bRequest.size}}));
    auto manifest = HoldingArea::Manifest::fromJSON(manifestText());
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->created, now.addingSeconds(60)); // the added items get their whole stay
    ASSERT_EQ(manifest->items.size(), 3u);
    EXPECT_EQ(manifest->items[0].held, (actionFolder() / "0/a.bin").string());

    // Put back returns the first call's item too; the second a.bin finds its place taken.
    auto back = area.putBack(action);
    ASSERT_EQ(back.size(), 3u);
    EXPECT_TRUE(back[0].ok);
    EXPECT_EQ(back[1], (HoldOutcome{a.string(), false, "something else is now at the original location", std::nullopt}));
    EXPECT_TRUE(back[2].ok);
    EXPECT_EQ(test::readFile(a), std::string(5000, 'x'));
    EXPECT_EQ(test::readFile(actionFolder() / "1/a.bin"), std::string(5000, 'z'));
}

// ---- Putting back

TEST_F(HoldingAreaTest, PutBackReturnsEveryItemAndRemovesTheAction) {
    auto folder = root.write("Library/Caches/app/x.bin", std::string(10000, 'x')).parent_path();
    auto file = root.write("Library/Caches/c.bin", std::string(5000, 'y'));
    const ino_t folderInode = inode(folder);
    HoldRequest sloppy = requestFor(file);
    sloppy.path = (root / "Library/Caches/./c.bin").string(); // put back where the request named it
    area.hold({requestFor(folder), sloppy}, action, now);
    auto outcomes = area.putBack(action);
    EXPECT_EQ(outcomes, (std::vector<HoldOutcome>{{folder.string(), true, std::nullopt, std::nullopt},
                                                  {sloppy.path, true, std::nullopt, std::nullopt}}));
    EXPECT_EQ(inode(folder), folderInode);
    EXPECT_EQ(test::readFile(file), std::string(5000, 'y'));
    EXPECT_FALSE(fs::exists(actionFolder()));
    // Asked again, each item says it is back already, and nothing moves.
    const std::string back(S::rAlreadyPutBack);
    EXPECT_EQ(area.putBack(action), (std::vector<HoldOutcome>{{folder.string(), false, back, std::nullopt},
                                                              {sloppy.path, false, back, std::nullopt}}));
    EXPECT_EQ(area.heldOf(action), area.putBack(action));
    EXPECT_EQ(area.heldSize(), 0); // the record of what came back holds nothing
}

TEST_F(HoldingAreaTest, PutBackOverARecreatedOriginalLeavesBothAlone) {
    auto a = root.write("Library/Caches/a.bin", std::string(5000, 'x'));
    auto b = root.write("Library/Caches/b.bin", std::string(5000, 'x'));
    area.hold({requestFor(a), requestFor(b)}, action, now);
    root.write("Library/Caches/a.bin", "re-created by its program");

    auto outcomes = area.putBack(action);
    EXPECT_EQ(outcomes, (std::vector<HoldOutcome>{
                            {a.string(), false, "something else is now at the original location", std::nullopt},
                            {b.string(), true, std::nullopt, std::nullopt}}));
    EXPECT_EQ(test::readFile(a), "re-created by its program");
    EXPECT_EQ(test::readFile(actionFolder() / "0/a.bin"), std::string(5000, 'x'));
    // The action stays with what is still held; asked meanwhile, the helper
    // names the held one and the one back.
    EXPECT_EQ(area.heldOf(action),
              (std::vector<HoldOutcome>{{a.string(), true, std::nullopt, (actionFolder() / "0/a.bin").string(), 
                                         allocated(actionFolder() / "0/a.bin")},
                                        {b.string(), false, std::string(S::rAlreadyPutBack), std::nullopt}}));
    // A second try returns the first and says the other is back already.
    fs::remove(a);
    EXPECT_EQ(area.putBack(action),
              (std::vector<HoldOutcome>{{a.string(), true, std::nullopt, std::nullopt},
                                        {b.string(), false, std::string(S::rAlreadyPutBack), std::nullopt}}));
    EXPECT_EQ(test::readFile(a), std::string(5000, 'x'));
    EXPECT_EQ(test::readFile(b), std::string(5000, 'x'));
    // Nothing of it is left: it is gone, and what came back is still told.
    EXPECT_FALSE(fs::exists(actionFolder()));
    EXPECT_EQ(area.heldOf(action),
              (std::vector<HoldOutcome>{{a.string(), false, std::string(S::rAlreadyPutBack), std::nullopt},
                                        {b.string(), false, std::string(S::rAlreadyPutBack), std::nullopt}}));
}

TEST_F(HoldingAreaTest, PutBackRefusesAnOriginalOutsideTheListAndAManifestItCannotRead) {
    fs::create_directories(actionFolder() / "0");
    root.write(actionFolder().lexically_relative(root.path()) / "0/passwd", "held");
    HoldingArea::Manifest manifest{now,
                                   {{(root / "etc/passwd").string(), (actionFolder() / "0/passwd").string(), 1},
                                    {(root / "Library/Caches/gone").string(), (actionFolder() / "1/gone").string(), 1}},
                                   ::getuid()};
    platform::writeFileAtomically(actionFolder() / "manifest.json", manifest.json().value());
    EXPECT_EQ(area.putBack(action),
              (std::vector<HoldOutcome>{
                  {(root / "etc/passwd").string(), false, "not in the system junk list", std::nullopt},
                  {(root / "Library/Caches/gone").string(), false, "no longer in the holding area", std::nullopt}}));
    EXPECT_FALSE(fs::exists(root / "etc"));

    for (const char* broken : {"", "{", R"({"items":[]})", R"({"created":1,"items":[{"original":"a","held":"b"}]})",
                               R"({"created":"x","items":[]})"}) {
        platform::writeFileAtomically(actionFolder() / "manifest.json", broken);
        EXPECT_TRUE(area.putBack(action).empty()) << broken;
    }
    EXPECT_TRUE(fs::exists(actionFolder() / "0/passwd"));
}

TEST_F(HoldingAreaTest, PutBackOfAnEmptyManifestRemovesTheAction) {
    fs::create_directories(actionFolder());
    platform::writeFileAtomically(actionFolder() / "manifest.json",
                                  R"({"created":1,"items":[],"extra":true,"uid":)" + std::to_string(::getuid()) + "}");
    EXPECT_TRUE(area.putBack(action).empty());
    EXPECT_FALSE(fs::exists(actionFolder()));
}

// ---- Emptying

TEST_F(HoldingAreaTest, EmptyRemovesActionsAtOrBeforeTheCutOffWithDaysClampedTo0To30) {
    auto makeAction = [&](const char* id, std::optional<Date> created) {
        fs::path folder = holding() / id;
        root.write(folder.lexically_relative(root.path()) / "0/item.bin", "held");
        if (created)
            platform::writeFileAtomically(folder / "manifest.json",
                                          HoldingArea::Manifest{*created, {}, ::getuid()}.json().value());
        return folder;
    };
    const double day = 86400;
    auto days31 = makeAction("00000000-0000-4000-8000-000000000031", now.addingSeconds(-31 * day));
    auto days29 = makeAction("00000000-0000-4000-8000-000000000029", now.addingSeconds(-29 * day));
    auto noManifest = makeAction("00000000-0000-4000-8000-00000000000a", std::nullopt);
    auto lower = makeAction("00000000-0000-4000-8000-00000000000b", now.addingSeconds(-40 * day));
    auto exactlyNow = makeAction("00000000-0000-4000-8000-000000000000", now);
    auto later = makeAction("00000000-0000-4000-8000-000000000001", now.addingSeconds(1));
    auto notes = root.write("Library/Application Support/Orvo Clean/Holding/notes/todo.txt", "mine").parent_path();
    root.write("Library/Application Support/Orvo Clean/Holding/README", "mine");

    // 45 days act as 30: what is 31 days old goes, 29 days stays. An action
    // without a readable manifest is no user's: only the expiry takes it.
    EXPECT_EQ(area.empty(45, now), 2);
    EXPECT_TRUE(fs::exists(noManifest));
    EXPECT_EQ(area.expire(45, now), 1);
    EXPECT_FALSE(fs::exists(days31));
    EXPECT_FALSE(fs::exists(noManifest));
    EXPECT_FALSE(fs::exists(lower));
    EXPECT_TRUE(fs::exists(days29));
    // -5 days act as 0: everything created up to now goes, a later one stays.
    EXPECT_EQ(area.empty(-5, now), 2);
    EXPECT_FALSE(fs::exists(days29));
    EXPECT_FALSE(fs::exists(exactlyNow));
    EXPECT_TRUE(fs::exists(later));
    EXPECT_EQ(test::readFile(notes / "todo.txt"), "mine");
    EXPECT_EQ(area.empty(0, now.addingSeconds(10)), 1);
    EXPECT_EQ(test::readFile(notes / "todo.txt"), "mine");
    EXPECT_TRUE(fs::exists(holding() / "README"));
}

// A manifest of an earlier version names no item's own time: its items are
// read as held at its time, that of the last hold into the action, so none
// goes sooner than it did; a later hold into the action leaves them that
// time, and an emptying takes each item by its own.
TEST_F(HoldingAreaTest, AnEarlierVersionsItemsKeepTheirManifestsTimeAndEachItemGoesByItsOwn) {
    constexpr double day = 86400;
    const auto a = root.write("Library/Caches/a.bin", std::string(5000, 'a'));
    ASSERT_TRUE(area.hold({requestFor(a)}, action, now).at(0).ok);
    std::string text = manifestText();
    const std::string own = R"(,"heldAt":800000000.5)";
    ASSERT_NE(text.find(own), std::string::npos) << text;
    text.erase(text.find(own), own.size());
    platform::writeFileAtomically(actionFolder() / "manifest.json", text);
    EXPECT_EQ(HoldingArea::Manifest::fromJSON(text).value().items.at(0).heldAt, now);

    const auto b = root.write("Library/Caches/b.bin", std::string(5000, 'b'));
    ASSERT_TRUE(area.hold({requestFor(b)}, action, now.addingSeconds(2 * day)).at(0).ok);
    const auto both = HoldingArea::Manifest::fromJSON(manifestText()).value();
    EXPECT_EQ(both.created, now.addingSeconds(2 * day));
    ASSERT_EQ(both.items.size(), 2u);
    EXPECT_EQ(both.items[0].heldAt, now);
    EXPECT_EQ(both.items[1].heldAt, now.addingSeconds(2 * day));

    // Seven days after the first hold: the first item goes, the action stays with the second.
    EXPECT_EQ(area.empty(7, now.addingSeconds(7 * day)), 0);
    EXPECT_FALSE(fs::exists(actionFolder() / "0/a.bin"));
    EXPECT_TRUE(fs::exists(actionFolder() / "1/b.bin"));
    const auto held = area.heldOf(action);
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].path, b.string());
    EXPECT_EQ(area.empty(7, now.addingSeconds(9 * day - 1)), 0);
    EXPECT_EQ(area.empty(7, now.addingSeconds(9 * day)), 1);
    EXPECT_FALSE(fs::exists(actionFolder()));
}

TEST_F(HoldingAreaTest, EmptyNeverFollowsALinkPlantedInsideAHeldFolder) {
    // Outside the holding area: what a former owner would like root to delete.
    auto outside = root.folder("etc/important");
    root.write("etc/important/a.conf", "a");
    root.write("etc/important/sub/b.conf", "b");
    auto lone = root.write("etc/lone.conf", "lone");
    const ino_t outsideInode = inode(outside);

    auto item = root.write("Library/Caches/com.example.app/data.bin", std::string(5000, 'x')).parent_path();
    fs::create_directory_symlink(outside, item / "to-folder"); // planted before the hold
    ASSERT_TRUE(area.hold({requestFor(item)}, action, now).at(0).ok);
    fs::path held = actionFolder() / "0/com.example.app";
    fs::create_symlink(lone, held / "to-file"); // and after it
    fs::create_directory_symlink(outside / "sub", held / "deeper");
    fs::create_directories(held / "nested");
    fs::create_directory_symlink(outside, held / "nested/up");

    EXPECT_EQ(area.empty(0, now.addingSeconds(1)), 1);
    EXPECT_FALSE(fs::exists(actionFolder()));
    EXPECT_EQ(inode(outside), outsideInode);
    EXPECT_EQ(test::readFile(outside / "a.conf"), "a");
    EXPECT_EQ(test::readFile(outside / "sub/b.conf"), "b");
    EXPECT_EQ(test::readFile(lone), "lone");
    EXPECT_EQ(area.heldSize(), 0);
}

TEST_F(HoldingAreaTest, EmptyCountsOnlyActionsItCouldRemoveAndAMissingHoldingFolderIsNothing) {
    EXPECT_EQ(area.empty(0, now), 0);
    EXPECT_EQ(area.heldSize(), 0);
    auto inside = root.write("Library/Application Support/Orvo Clean/Holding/" + action.uuidString() + "/0/mnt/x", "x")
                      .parent_path();
    test::FakeFileFacts files;
    files.otherVolume.insert(inside.string());
    HoldingArea onVolumes(root.path(), macOSHelperLayout(), files);
    EXPECT_EQ(onVolumes.empty(0, now), 0); // another volume inside is neither entered nor removed
    EXPECT_TRUE(fs::exists(inside / "x"));
}

// ---- The Linux layout end to end

TEST(HoldingAreaOnLinux, HoldsUnderVarLibAndPutsBack) {
    test::TempFolder root;
    auto fonts = root.write("var/cache/fontconfig/a.cache", std::string(30000, 'x')).parent_path();
    auto rotated = root.write("var/log/syslog.2.gz", std::string(3000, 'z'));
    HoldingArea area(root.path());
    auto items = SystemJunkCatalog::scan(root.path()).items;
    ASSERT_EQ(items.size(), 2u);
    std::vector<HoldRequest> requests;
    for (const auto& i : items) requests.push_back({i.path, i.size, i.modified});
    auto outcomes = area.hold(requests, action, now);
    ASSERT_TRUE(outcomes.at(0).ok && outcomes.at(1).ok);
    const fs::path holding = root / "var/lib/orvoclean/Holding";
    EXPECT_EQ(outcomes[0].heldPath, (area.actionFolder(action) / "0/fontconfig").string());
    EXPECT_EQ(permissions(holding), 0700u);
    EXPECT_GT(area.heldSize(), 0);
    EXPECT_EQ(area.putBack(action).size(), 2u);
    EXPECT_EQ(test::readFile(rotated), std::string(3000, 'z'));
    EXPECT_TRUE(fs::exists(fonts / "a.cache"));
    // Only the record of what came back is left, which holds nothing.
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(holding)) left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{".back-" + area.actionFolder(action).filename().string()});
    EXPECT_EQ(area.heldSize(), 0);
}

// ---- Links swapped in on the way to a held item and back

namespace {

// A listed user's own folder below a listed one, with a rotated log in it, and
// a folder that user may not enter (root's alone, in the real system) holding
// a file of the same name and size: where a link swapped in for the user's
// folder would lead. Nothing in that folder may ever move, nor anything move into it.
struct UserFolderBesideARootOnlyOne {
    test::TempFolder root;
    const fs::path own = root / "var/log/own";
    const fs::path sub = own / "sub";
    const fs::path link = own / "link";
    const fs::path rootOnly = root / "root-only";
    const fs::path item = sub / "x.1";
    ino_t rootsFile = 0;

    UserFolderBesideARootOnlyOne() {
        root.write("var/log/own/sub/x.1", "the user's");
        root.write("root-only/x.1", "root's");
        ::chmod(rootOnly.c_str(), 0700);
        fs::create_directory_symlink(rootOnly, link);
        rootsFile = inode(rootOnly / "x.1");
    }
    // What the application asks for, without a date: the two files match in size.
    HoldRequest request() const { return {item.string(), allocated(item), std::nullopt}; }
    // The user's folder and the link change places, in one step, as the user may at any moment.
    void swap() const {
        ASSERT_EQ(::renameat2(AT_FDCWD, sub.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE), 0)
            << std::strerror(errno);
    }
    // The root-only folder holds its one file, unmoved and unchanged, and nothing else.
    void expectRootOnlyUntouched(const std::string& when) const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(rootOnly)) names.push_back(entry.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{"x.1"}) << when;
        EXPECT_EQ(inode(rootOnly / "x.1"), rootsFile) << when;
        EXPECT_EQ(test::readFile(rootOnly / "x.1"), "root's") << when;
    }
};

// The live file facts, with `hook` run once, before the first call that `when` picks.
struct HookedFacts {
    platform::FileFacts facts = platform::FileFacts::live();
    std::function<bool(std::string_view call, const platform::Place& place)> when;
    std::function<void()> hook;
    bool ran = false;

    HookedFacts() {
        const auto& live = platform::FileFacts::live();
        auto maybe = [this](std::string_view call, const platform::Place& place) {
            if (!ran && when && when(call, place)) {
                ran = true;
                hook();
            }
        };
        facts.values = [&live, maybe](const platform::Place& p) {
            maybe("values", p);
            return live.values(p);
        };
        facts.list = [&live, maybe](const platform::Place& p) {
            maybe("list", p);
            return live.list(p);
        };
        facts.renameNoReplace = [&live, maybe](const platform::Place& from, const platform::Place& to) {
            maybe("rename", from);
            return live.renameNoReplace(from, to);
        };
    }
};

} // namespace

TEST(HoldingAreaQuestions, WhatIsHeldOfAnActionIsToldOnlyOnceItsHoldIsDoneAndOnlyWhatIsStillThere) {
    test::TempFolder root;
    HookedFacts hooked;
    HoldingArea area{root.path(), macOSHelperLayout(), hooked.facts};
    auto a = root.write("Library/Caches/a.bin", std::string(5000, 'x'));
    auto b = root.write("Library/Caches/b.bin", std::string(9000, 'y'));
    // Asked while the hold is under way (its first move): neither a put back
    // nor the question can tell yet, and both say so.
    std::vector<HoldOutcome> heldMeanwhile, backMeanwhile;
    hooked.when = [](std::string_view call, const platform::Place&) { return call == "rename"; };
    hooked.hook = [&] {
        heldMeanwhile = area.heldOf(action);
        backMeanwhile = area.putBack(action);
    };
    const auto held = area.hold({requestFor(a), requestFor(b)}, action, now);
    const std::vector<HoldOutcome> stillMoving{{"", false, std::string(HoldingArea::stillMoving), std::nullopt}};
    EXPECT_EQ(heldMeanwhile, stillMoving);
    EXPECT_EQ(backMeanwhile, stillMoving);
    ASSERT_EQ(held.size(), 2u);
    ASSERT_TRUE(held[0].ok && held[1].ok);

    // Once done: each item as the hold answered it, its held place and size.
    EXPECT_EQ(area.heldOf(action), held);
    // Another user's action is none of this caller's.
    EXPECT_TRUE(HoldingArea(root.path(), macOSHelperLayout(), platform::FileFacts::live(), ::getuid() + 1)
                    .heldOf(action)
                    .empty());
    // What found its place taken is still held; what came back says so.
    root.write("Library/Caches/b.bin", "new");
    area.putBack(action);
    EXPECT_EQ(area.heldOf(action),
              (std::vector<HoldOutcome>{held[1], {a.string(), false, std::string(S::rAlreadyPutBack), std::nullopt}}));
    EXPECT_TRUE(area.heldOf(UUID::random()).empty());
}

// A question or a put back by the action's id, asked at each point of a hold
// of the same user: "nothing held" only ever comes before the hold registers,
// and then the hold is refused and moves nothing; asked any later, the answer
// is "under way" until the hold is done, and what it held is held.
TEST(HoldingAreaQuestions, NothingHeldIsKeptTrueWhereverTheQuestionFallsAgainstTheHold) {
    enum class When { before, measuring, underTheLock, moving, after };
    struct Case {
        const char* what;
        When when;
        // Picks the call of the hold before which the question is asked.
        std::function<bool(std::string_view call, const platform::Place& place)> at;
    };
    const Case cases[] = {
        {"before the hold registers", When::before, nullptr},
        {"while it measures", When::measuring, [](std::string_view call, const platform::Place&) { return call == "values"; }},
        {"under the lock, before the move",
         When::underTheLock,
         [](std::string_view call, const platform::Place& p) {
             // The listing of the action's own folder, which only the lock's holder reads.
             const fs::path listed(p.path);
             return call == "list" && listed.parent_path().filename() == "Holding" &&
                    UUID::fromString(listed.filename().string());
         }},
        {"as it moves", When::moving, [](std::string_view call, const platform::Place&) { return call == "rename"; }},
        {"after it is done", When::after, nullptr},
    };
    const std::vector<HoldOutcome> stillMoving{{"", false, std::string(HoldingArea::stillMoving), std::nullopt}};
    for (bool byPutBack : {false, true}) {
        for (const auto& c : cases) {
            const std::string what = std::string(byPutBack ? "put back " : "question ") + c.what;
            test::TempFolder root;
            HookedFacts hooked;
            const HoldingArea area{root.path(), macOSHelperLayout(), hooked.facts};
            const auto item = root.write("Library/Caches/a.bin", std::string(5000, 'x'));
            const HoldRequest request = requestFor(item);
            const auto ask = [&] { return byPutBack ? area.putBack(action) : area.heldOf(action); };
            std::optional<std::vector<HoldOutcome>> answer;
            if (c.when == When::before) answer = ask();
            hooked.when = c.at;
            hooked.hook = [&] { answer = ask(); };
            const auto held = area.hold({request}, action, now);
            if (c.when == When::after) answer = ask();
            ASSERT_TRUE(answer) << what;
            ASSERT_EQ(held.size(), 1u) << what;

            switch (c.when) {
            case When::before:
                EXPECT_EQ(*answer, std::vector<HoldOutcome>{}) << what;
                EXPECT_EQ(held[0], (HoldOutcome{request.path, false, std::string(HoldingArea::answeredNothingHeld),
                                                std::nullopt}))
                    << what;
                EXPECT_EQ(test::readFile(item), std::string(5000, 'x')) << what;
                EXPECT_FALSE(fs::exists(area.actionFolder(action))) << what;
                // And it stays so: asked again, still nothing.
                EXPECT_EQ(area.heldOf(action), std::vector<HoldOutcome>{}) << what;
                break;
            case When::measuring:
            case When::underTheLock:
            case When::moving:
                EXPECT_EQ(*answer, stillMoving) << what;
                ASSERT_TRUE(held[0].ok) << what;
                EXPECT_EQ(area.heldOf(action), held) << what;
                break;
            case When::after:
                ASSERT_TRUE(held[0].ok) << what;
                if (byPutBack)
                    EXPECT_EQ(*answer, (std::vector<HoldOutcome>{{request.path, true, std::nullopt, std::nullopt}}))
                        << what;
                else
                    EXPECT_EQ(*answer, held) << what;
                break;
            }
        }
    }
}

// Two users under one action id: each one's calls see their own action alone,
// and neither's hold makes the other's question or put back wait.
TEST(HoldingAreaQuestions, AnotherUsersCallsUnderTheSameIdNeverTouchTheOwnersAction) {
    test::TempFolder root;
    HookedFacts hooked;
    const HoldingArea alice{root.path(), macOSHelperLayout(), hooked.facts, ::getuid()};
    const HoldingArea bob{root.path(), macOSHelperLayout(), hooked.facts, ::getuid() + 1};
    const auto a = root.write("Library/Caches/a.bin", std::string(5000, 'x'));
    const auto b = root.write("Library/Caches/b.bin", std::string(9000, 'y'));
    const auto held = alice.hold({requestFor(a)}, action, now);
    ASSERT_TRUE(held.at(0).ok);

    // Bob's hold under Alice's id, stopped as it measures: Alice's question and
    // put back answer from her own action, never "under way".
    std::vector<HoldOutcome> alicesQuestion, alicesPutBack;
    hooked.when = [](std::string_view call, const platform::Place&) { return call == "values"; };
    hooked.hook = [&] {
        alicesQuestion = alice.heldOf(action);
        alicesPutBack = alice.putBack(action);
    };
    const auto bobs = bob.hold({requestFor(b)}, action, now);
    EXPECT_EQ(alicesQuestion, held);
    EXPECT_EQ(alicesPutBack, (std::vector<HoldOutcome>{{a.string(), true, std::nullopt, std::nullopt}}));
    EXPECT_EQ(test::readFile(a), std::string(5000, 'x'));

    // His hold neither joined nor was refused: it is an action of his own.
    ASSERT_EQ(bobs.size(), 1u);
    ASSERT_TRUE(bobs[0].ok && bobs[0].heldPath);
    EXPECT_EQ(bob.heldOf(action), bobs);
    EXPECT_EQ(alice.heldOf(action),
              (std::vector<HoldOutcome>{{a.string(), false, std::string(S::rAlreadyPutBack), std::nullopt}}));

    // Under an id whose folder Bob's hold took first, Alice's later hold is hers alone too.
    const UUID other = *UUID::fromString("0B0B0B0B-C36C-495A-93FC-0C247A3E6E5F");
    ASSERT_TRUE(bob.hold({requestFor(root.write("Library/Caches/c.bin", std::string(4000, 'c')))}, other, now).at(0).ok);
    const auto alicesUnderBobs = alice.hold({requestFor(root.write("Library/Caches/d.bin", std::string(4000, 'd')))},
                                            other, now);
    ASSERT_TRUE(alicesUnderBobs.at(0).ok);
    EXPECT_EQ(alice.heldOf(other), alicesUnderBobs);
    EXPECT_EQ(bob.heldOf(other).size(), 1u);
    EXPECT_NE(bob.heldOf(other), alicesUnderBobs);

    // An id that is Alice's alone answers Bob exactly as an unused one, and
    // closes it for him alone.
    const UUID alicesOwn = UUID::random(), unused = UUID::random();
    ASSERT_TRUE(alice.hold({requestFor(root.write("Library/Caches/e.bin", std::string(4000, 'e')))}, alicesOwn, now)
                    .at(0)
                    .ok);
    for (const UUID& id : {alicesOwn, unused}) {
        EXPECT_EQ(bob.heldOf(id), std::vector<HoldOutcome>{}) << id.uuidString();
        EXPECT_EQ(bob.putBack(id), std::vector<HoldOutcome>{}) << id.uuidString();
        const auto f = root.write("Library/Caches/f.bin", std::string(4000, 'f'));
        EXPECT_EQ(bob.hold({requestFor(f)}, id, now),
                  (std::vector<HoldOutcome>{
                      {f.string(), false, std::string(HoldingArea::answeredNothingHeld), std::nullopt}}))
            << id.uuidString();
    }
    EXPECT_EQ(alice.heldOf(alicesOwn).size(), 1u);
}

// One user's question looks at its own action outside the lock every user's
// calls share: another user's question and hold answer while it looks.
TEST(HoldingAreaQuestions, OneUsersLookAtItsActionHoldsNoOtherUserUp) {
    test::TempFolder root;
    HookedFacts hooked;
    const HoldingArea alice{root.path(), macOSHelperLayout(), hooked.facts, ::getuid()};
    const HoldingArea bob{root.path(), macOSHelperLayout(), platform::FileFacts::live(), ::getuid() + 1};
    const auto a = root.write("Library/Caches/a.bin", std::string(5000, 'x'));
    const auto b = root.write("Library/Caches/b.bin", std::string(6000, 'y'));
    const auto c = root.write("Library/Caches/c.bin", std::string(7000, 'z'));
    const UUID bobs = UUID::random();
    ASSERT_TRUE(alice.hold({requestFor(a)}, action, now).at(0).ok);
    const auto bobHeld = bob.hold({requestFor(b)}, bobs, now);
    ASSERT_TRUE(bobHeld.at(0).ok);

    // Alice's question stops as it looks at her held item; Bob asks and holds meanwhile.
    using Answers = std::pair<std::vector<HoldOutcome>, std::vector<HoldOutcome>>;
    std::future<Answers> bobsCalls;
    bool answeredMeanwhile = false;
    hooked.when = [](std::string_view call, const platform::Place&) { return call == "values"; };
    hooked.hook = [&] {
        bobsCalls = std::async(std::launch::async, [&] {
            return Answers{bob.heldOf(bobs), bob.hold({requestFor(c)}, bobs, now)};
        });
        answeredMeanwhile = bobsCalls.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    };
    const auto alicesAnswer = alice.heldOf(action);
    ASSERT_TRUE(bobsCalls.valid());
    const Answers answers = bobsCalls.get();
    EXPECT_TRUE(answeredMeanwhile) << "another user's calls waited for this user's look";
    ASSERT_EQ(alicesAnswer.size(), 1u);
    EXPECT_TRUE(alicesAnswer[0].ok);
    EXPECT_EQ(answers.first, bobHeld);
    ASSERT_EQ(answers.second.size(), 1u);
    EXPECT_TRUE(answers.second[0].ok) << answers.second[0].reason.value_or("");
}

TEST(HoldingAreaLinks, ALinkSwappedInAtAnyStepOfAHoldNeverMovesAnythingFromOutsideTheListedFolder) {
    const std::optional<std::string> held, throughALink{std::string(S::rPathChanged)};
    struct Case {
        const char* step;
        // Picks the call before which the link is swapped in; none: before the hold.
        std::function<bool(std::string_view call, std::string_view path, int& seen)> at;
        std::optional<std::string> reason;
    };
    const Case cases[] = {
        {"before the hold", nullptr, throughALink},
        {"after the item's folder was opened, before the check",
         [](std::string_view call, std::string_view path, int&) { return call == "values" && path.ends_with("/x.1"); },
         throughALink},
        {"after the measure, under the lock, before the move's own check",
         [](std::string_view call, std::string_view path, int&) {
             const fs::path listed(path);
             return call == "list" && listed.parent_path().filename() == "Holding" &&
                    UUID::fromString(listed.filename().string());
         },
         throughALink},
        {"after the move's folder was opened, before the move's check",
         [](std::string_view call, std::string_view path, int& seen) {
             return call == "values" && path.ends_with("/x.1") && ++seen == 2;
         },
         held},
        {"between the check and the move",
         [](std::string_view call, std::string_view path, int&) { return call == "rename" && path.ends_with("/x.1"); },
         held},
    };
    for (const auto& c : cases) {
        UserFolderBesideARootOnlyOne folders;
        HookedFacts hooked;
        int seen = 0;
        if (c.at) {
            hooked.when = [&](std::string_view call, const platform::Place& p) { return c.at(call, p.path, seen); };
            hooked.hook = [&] { folders.swap(); };
        } else {
            folders.swap();
        }
        const HoldingArea area(folders.root.path(), HelperLayout::linuxSystem(), hooked.facts);
        const auto outcomes = area.hold({folders.request()}, action, now);
        EXPECT_TRUE(!c.at || hooked.ran) << c.step << ": the link was never swapped in";
        ASSERT_EQ(outcomes.size(), 1u) << c.step;
        EXPECT_EQ(outcomes[0].reason, c.reason) << c.step;
        folders.expectRootOnlyUntouched(c.step);
        if (c.reason) {
            // The user's file stays in the user's folder, now under the link's name.
            EXPECT_EQ(test::readFile(folders.link / "x.1"), "the user's") << c.step;
        } else {
            // What was checked is what moved: the user's own file, from the user's own folder.
            ASSERT_TRUE(outcomes[0].heldPath) << c.step;
            EXPECT_EQ(test::readFile(*outcomes[0].heldPath), "the user's") << c.step;
            EXPECT_FALSE(fs::exists(folders.link / "x.1")) << c.step;
        }
    }
}

// Someone who kept a way into a held folder (a working folder inside it)
// swaps one of its folders for one of theirs while the emptying removes it:
// the emptying never enters the swapped-in folder and the action stays.
TEST(HoldingAreaLinks, EmptyNeverEntersAFolderSwappedIntoAHeldItemWhileItIsRemoved) {
    test::TempFolder root;
    auto outside = root.write("etc/important/a.conf", "a").parent_path();
    root.write("etc/important/sub/b.conf", "b");
    auto item = root.write("Library/Caches/com.example.app/d1/d2/data.bin", std::string(5000, 'x'));
    item = item.parent_path().parent_path().parent_path();
    ASSERT_TRUE(HoldingArea(root.path(), macOSHelperLayout()).hold({requestFor(item)}, action, now).at(0).ok);
    HookedFacts hooked;
    const std::string d1 = "/0/com.example.app/d1";
    std::string aside; // the action as set aside to be removed
    hooked.when = [&](std::string_view call, const platform::Place& p) {
        const bool removing = call == "list" && p.path.find(".gone-") != std::string_view::npos && p.path.ends_with(d1);
        if (removing) aside = std::string(p.path);
        return removing;
    };
    hooked.hook = [&] {
        const fs::path held = aside;
        ASSERT_EQ(::rename((held / "d2").c_str(), (root / "away").c_str()), 0);
        ASSERT_EQ(::rename(outside.c_str(), (held / "d2").c_str()), 0);
    };
    const HoldingArea area(root.path(), macOSHelperLayout(), hooked.facts);

    EXPECT_EQ(area.empty(0, now.addingSeconds(1)), 0);

    EXPECT_TRUE(hooked.ran);
    int kept = 0;
    for (const auto& e : fs::recursive_directory_iterator(root.path()))
        if (e.path().filename() == "a.conf" || e.path().filename() == "b.conf") ++kept;
    EXPECT_EQ(kept, 2);
}

TEST(HoldingAreaLinks, PutBackThroughAFolderSwappedForALinkIsRefusedWithItsReasonAndWritesNothingThere) {
    UserFolderBesideARootOnlyOne folders;
    const HoldingArea area(folders.root.path(), HelperLayout::linuxSystem());
    const auto outcomes = area.hold({folders.request()}, action, now);
    ASSERT_TRUE(outcomes.at(0).ok) << outcomes[0].reason.value_or("");
    const std::string heldPath = *outcomes[0].heldPath;

    folders.swap(); // the user's folder's name now leads to the root-only folder
    EXPECT_EQ(area.putBack(action), (std::vector<HoldOutcome>{{folders.item.string(), false,
                                                               std::string(S::rPathChanged), std::nullopt}}));
    folders.expectRootOnlyUntouched("after the refused put back");
    EXPECT_EQ(test::readFile(heldPath), "the user's"); // still held, for a later try
    // A link further up is refused all the same.
    folders.swap();
    fs::rename(folders.own, folders.root / "var/log/own-real");
    fs::create_directory_symlink(folders.root / "var/log/own-real", folders.own);
    EXPECT_EQ(area.putBack(action).at(0).reason, std::string(S::rPathChanged));
    fs::remove(folders.own);
    fs::rename(folders.root / "var/log/own-real", folders.own);

    // Swapped in between the check that the place is free and the move: the
    // item lands in the folder that was checked, wherever its name leads now.
    HookedFacts hooked;
    hooked.when = [&](std::string_view call, const platform::Place& p) {
        return call == "rename" && p.path == heldPath;
    };
    hooked.hook = [&] { folders.swap(); };
    const HoldingArea hookedArea(folders.root.path(), HelperLayout::linuxSystem(), hooked.facts);
    EXPECT_EQ(hookedArea.putBack(action),
              (std::vector<HoldOutcome>{{folders.item.string(), true, std::nullopt, std::nullopt}}));
    EXPECT_TRUE(hooked.ran);
    folders.expectRootOnlyUntouched("after the put back");
    EXPECT_EQ(test::readFile(folders.link / "x.1"), "the user's");
}

TEST(HoldingAreaLinks, AFolderAndALinkSwappedWithoutPauseNeverLetAHoldOrAPutBackReachTheRootOnlyFolder) {
    UserFolderBesideARootOnlyOne folders;
    const HoldingArea area(folders.root.path(), HelperLayout::linuxSystem());
    const HoldRequest request = folders.request();
    // The user's folder, wherever its name is at the moment.
    const platform::Descriptor usersFolder(::open(folders.sub.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(usersFolder.ok());
    auto putUsersFileBack = [&] {
        struct stat st {};
        if (::fstatat(usersFolder.get(), "x.1", &st, AT_SYMLINK_NOFOLLOW) == 0) return;
        platform::Descriptor file(
            ::openat(usersFolder.get(), "x.1", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        ASSERT_TRUE(file.ok());
        ASSERT_EQ(::write(file.get(), "the user's", 10), 10);
    };

    std::atomic<bool> stop = false;
    std::atomic<long> swaps = 0;
    std::jthread swapper([&] {
        while (!stop) {
            if (::renameat2(AT_FDCWD, folders.sub.c_str(), AT_FDCWD, folders.link.c_str(), RENAME_EXCHANGE) == 0)
                ++swaps;
        }
    });
    // A few thousand attempts, and more until both ends have been seen.
    constexpr int attempts = 2000, most = 50000;
    int tried = 0, heldCount = 0, refused = 0, putBack = 0, putBackRefused = 0;
    for (; tried < most && (tried < attempts || heldCount == 0 || refused == 0 || putBackRefused == 0); ++tried) {
        putUsersFileBack();
        const UUID id = UUID::random();
        const auto outcome = area.hold({request}, id, now).at(0);
        if (!outcome.ok) {
            ++refused;
            EXPECT_EQ(outcome.reason, std::string(S::rPathChanged)) << "attempt " << tried;
        } else {
            ++heldCount;
            EXPECT_EQ(test::readFile(*outcome.heldPath), "the user's") << "attempt " << tried;
            const auto back = area.putBack(id).at(0);
            if (back.ok) {
                ++putBack;
            } else {
                ++putBackRefused;
                EXPECT_EQ(back.reason, std::string(S::rPathChanged)) << "attempt " << tried;
            }
        }
        if (::testing::Test::HasFailure()) break;
        folders.expectRootOnlyUntouched("attempt " + std::to_string(tried));
    }
    stop = true;
    swapper.join();
    RecordProperty("attempts", tried);
    std::cout << "[ measured ] " << tried << " holds with " << swaps << " swaps: " << heldCount << " held ("
              << putBack << " put back, " << putBackRefused << " refused), " << refused << " refused\n";
    EXPECT_GT(heldCount, 0);
    EXPECT_GT(refused, 0);
    EXPECT_GT(putBackRefused, 0);
    EXPECT_GE(tried, attempts);
    folders.expectRootOnlyUntouched("at the end");
    // Everything still held is the user's own.
    for (const auto& entry : fs::recursive_directory_iterator(folders.root / "var/lib/orvoclean/Holding"))
        if (entry.path().filename() == "x.1") {
            EXPECT_EQ(test::readFile(entry.path()), "the user's") << entry.path();
        }
}

// ---- One measure for each path of a request

TEST(HoldingAreaRequests, APathAskedForManyTimesIsMeasuredOnceAndEachLaterCopyAnswersAsItsFirst) {
    struct Case {
        const char* what;
        int64_t size; // what the request says; 0: the true size
        std::optional<std::string> firstReason, laterReason;
    } cases[] = {
        {"held", 0, std::nullopt, std::string(S::rGone)},
        {"refused", 1, std::string(S::rSizeChanged), std::string(S::rSizeChanged)},
    };
    for (const auto& c : cases) {
        test::TempFolder root;
        for (int i = 0; i < 20; ++i) root.write("var/cache/big/" + std::to_string(i) + "/file", std::string(3000, 'x'));
        const fs::path big = root / "var/cache/big";
        test::FakeFileFacts files;
        const HoldingArea area(root.path(), HelperLayout::linuxSystem(), files);
        const HoldRequest one{big.string(), c.size ? c.size : allocated(big), std::nullopt};
        std::vector<HoldRequest> requests(999, one);
        requests[500].path = (root / "var/cache/./big/").string(); // the same place, written otherwise
        const UUID id = UUID::random();
        const auto outcomes = area.hold(requests, id, now);
        EXPECT_EQ(files.listings[big.string()], 1) << c.what;
        ASSERT_EQ(outcomes.size(), requests.size()) << c.what;
        EXPECT_EQ(outcomes[0].reason, c.firstReason) << c.what;
        EXPECT_EQ(outcomes[0].ok, !c.firstReason) << c.what;
        for (std::size_t i = 1; i < outcomes.size(); ++i) {
            EXPECT_EQ(outcomes[i], (HoldOutcome{requests[i].path, false, c.laterReason, std::nullopt})) << c.what << i;
            if (::testing::Test::HasFailure()) break;
        }
        if (outcomes[0].ok) {
            auto manifest = HoldingArea::Manifest::fromJSON(
                test::readFile(area.actionFolder(id) / "manifest.json"));
            ASSERT_TRUE(manifest);
            EXPECT_EQ(manifest->items.size(), 1u);
        }
    }
}

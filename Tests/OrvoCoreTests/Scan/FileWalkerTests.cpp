/*
 * Tests FileWalker, which walks the locations of a ScanContext's Scope and calls a visitor for
 * each file, package and bookkeeping folder, and also for each plain folder when asked. Along the
 * way it records into the context the places it could not read, how many entries ignore rules hid,
 * and how many entries it examined. tree and treeToEnd add up a folder's contents, reason and map
 * turn errors into a NotCheckedReason, and ScanItem::from builds an item from one visit. Most
 * tests read the disk through test::FakeFileFacts, which fails or marks chosen paths and counts
 * how often each folder is listed.
 */
#include "OrvoCore/Scan/FileWalker.hpp"
#include "Platform/Errors.hpp"
#include "Platform/Tasks.hpp"
#include "Support/DeepFolder.hpp"
#include "Support/FakeFileFacts.hpp"
#include "Support/TempFolder.hpp"

#include <algorithm>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <sys/stat.h>

using namespace orvo;
using FileWalker::Entry;
namespace fs = std::filesystem;

namespace {

// One call of the visitor; it is compared by value, so the expected lists must match both the URL
// and the Entry.
struct Visit {
    URL url;
    Entry entry;
    friend bool operator==(const Visit&, const Visit&) = default;
};

// Everything a walk left behind: the visits in order and the context's snapshot after the walk.
struct WalkOutcome {
    std::vector<Visit> visits;
    ScanContext::Snapshot snapshot;

    // The counts map has no key until something is hidden, so a missing entry reads as 0.
    int64_t hidden() const {
        auto it = snapshot.counts.find(ScanCount::hiddenByIgnoreList);
        return it == snapshot.counts.end() ? 0 : it->second;
    }
    std::vector<URL> urls() const {
        std::vector<URL> out;
        for (const auto& v : visits) out.push_back(v.url);
        return out;
    }
    std::size_t timesVisited(const URL& url) const {
        return std::count_if(visits.begin(), visits.end(), [&](const Visit& v) { return v.url == url; });
    }
};

// The defaults leave every rule empty and pass folders to the visitor.
struct WalkOptions {
    std::function<IgnoreMatch(const URL&)> ignore;
    std::vector<URL> excluded;
    FileWalker::SkipTest skip;
    bool includeFolders = true;
    ProgressCallback onProgress;
};

// Walks `locations` taken as they are (not resolved), so a link can be a root.
WalkOutcome walk(const std::vector<URL>& locations, const platform::FileFacts& files, WalkOptions options = {}) {
    Scope scope;
    scope.locations = locations;
    ScanContext context(scope, Exclusions(options.excluded, options.ignore, "/nonexistent-home"), options.onProgress);
    WalkOutcome out;
    FileWalker::walk(
        context, options.skip, options.includeFolders,
        [&](const URL& url, Entry entry, const ResourceValues&) { out.visits.push_back({url, entry}); }, files);
    out.snapshot = context.snapshot();
    return out;
}

void setModified(const fs::path& p, time_t seconds) {
    // UTIME_OMIT keeps the access time and only the modification time is set; AT_SYMLINK_NOFOLLOW
    // means a link would be changed itself and not its target.
    timespec times[2] = {{0, UTIME_OMIT}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

} // namespace

TEST(FileWalker, WhatBecomesOfEachKindOfRoot) {
    // Each case builds a single root and states what the walk makes of it: the root's own visits,
    // at most one NotChecked entry for the root, and the hidden count. Across all cases examined
    // stays 0, so a root's own visit is never counted as examined.
    struct Case {
        const char* name;
        std::function<URL(test::TempFolder&, test::FakeFileFacts&)> root;
        std::vector<Entry> visits; // the root's own visit, if any
        std::optional<NotCheckedReason> notChecked;
        int64_t hidden = 0;
    };
    auto excludedRoot = [](test::TempFolder& t, test::FakeFileFacts&) { return t.folder("excluded"); };
    // A missing root and a dangling link disappear without any report, but a link to a real folder
    // is reported as ioError("replaced by a link"), because roots are taken as they are and not
    // followed. A file, a bookkeeping folder and a package become one visit each of the root
    // itself, and a folder under a tree rule counts once as hidden.
    std::vector<Case> cases{
        {"missing", [](auto& t, auto&) { return t / "missing"; }, {}, {}},
        {"dangling link",
         [](auto& t, auto&) {
             fs::create_symlink(t / "nowhere", t / "dangling");
             return t / "dangling";
         },
         {}, {}},
        {"link to a folder",
         [](auto& t, auto&) {
             t.write("real/inside.txt");
             fs::create_symlink(t / "real", t / "link");
             return t / "link";
         },
         {}, NotCheckedReason::ioError("replaced by a link")},
        {"excluded", excludedRoot, {}, NotCheckedReason::excluded()},
        {"values unreadable",
         [](auto& t, auto& f) {
             // With noValues the fake gives no resource values for the folder, and the root is
             // expected to be reported as "could not enumerate".
             f.noValues.insert((t / "novalues").string());
             return t.folder("novalues");
         },
         {}, NotCheckedReason::ioError("could not enumerate")},
        {"unreadable folder",
         [](auto& t, auto& f) {
             // EACCES on the root gives permissionDenied, the same mapping that places inside a
             // walk get.
             f.unreadable[(t / "locked-out").string()] = EACCES;
             return t.folder("locked-out");
         },
         {}, NotCheckedReason::permissionDenied()},
        {"regular file", [](auto& t, auto&) { return t.write("plain.txt", "x"); }, {Entry::file}, {}},
        {"bookkeeping folder", [](auto& t, auto&) { return t.write(".Spotlight-V100/store.db").parent_path(); },
         {Entry::bookkeeping}, {}},
        {"package", [](auto& t, auto&) { return t.write("X.app/Contents/Info.plist").parent_path().parent_path(); },
         {Entry::bundle}, {}},
        {"tree-ignored folder", [](auto& t, auto&) { return t.write("ignored/a.txt").parent_path(); }, {}, {}, 1},
    };
    for (const auto& c : cases) {
        test::TempFolder tmp;
        test::FakeFileFacts fake;
        URL root = c.root(tmp, fake);
        WalkOptions options;
        options.excluded = {tmp / "excluded"};
        options.ignore = [&](const URL& u) { return u == tmp / "ignored" ? IgnoreMatch::tree : IgnoreMatch::none; };
        auto out = walk({root}, fake, options);
        std::vector<Visit> expected;
        for (Entry e : c.visits) expected.push_back({root, e});
        EXPECT_EQ(out.visits, expected) << c.name;
        std::vector<NotChecked> expectedNotChecked;
        if (c.notChecked) expectedNotChecked.push_back({root, *c.notChecked});
        EXPECT_EQ(out.snapshot.notChecked, expectedNotChecked) << c.name;
        EXPECT_EQ(out.hidden(), c.hidden) << c.name;
        EXPECT_EQ(out.snapshot.examined, 0) << c.name;
    }
}

TEST(FileWalker, EmptyScopeAndItemRuleOnARootChangeNothing) {
    test::TempFolder tmp;
    tmp.write("root/a.txt");
    // An empty scope leaves no visits, no NotChecked entries and no counts at all.
    auto empty = walk({}, platform::FileFacts::live());
    EXPECT_TRUE(empty.visits.empty() && empty.snapshot.notChecked.empty() && empty.snapshot.counts.empty());

    WalkOptions options;
    // An item rule on a root changes nothing: the root's contents are still walked, and the hidden
    // count stays 0.
    options.ignore = [&](const URL& u) { return u == tmp / "root" ? IgnoreMatch::item : IgnoreMatch::none; };
    auto out = walk({tmp / "root"}, platform::FileFacts::live(), options);
    EXPECT_EQ(out.urls(), std::vector<URL>{tmp / "root/a.txt"});
    EXPECT_EQ(out.hidden(), 0);
}

TEST(FileWalker, NestedScopeRootsVisitEachObjectOnce) {
    test::TempFolder tmp;
    tmp.write("outer/a.txt");
    tmp.write("outer/inner/b.txt");
    tmp.write("outer/inner/deeper/c.txt");
    tmp.write("outer/other/d.txt");
    for (bool innerFirst : {false, true}) {
        // Both orders of the nested roots must give one visit per object and 6 visits in all, so a
        // root inside another root is walked only once, whichever is listed first.
        std::vector<URL> scope{tmp / "outer", tmp / "outer/inner"};
        if (innerFirst) std::swap(scope[0], scope[1]);
        auto out = walk(scope, platform::FileFacts::live());
        for (const char* rel : {"outer/a.txt", "outer/inner/b.txt", "outer/inner/deeper", "outer/inner/deeper/c.txt",
                                "outer/other", "outer/other/d.txt"})
            EXPECT_EQ(out.timesVisited(tmp / rel), 1u) << rel;
        // Roots themselves are never visited.
        EXPECT_EQ(out.timesVisited(tmp / "outer/inner"), 0u);
        EXPECT_EQ(out.visits.size(), 6u);
    }
}

TEST(FileWalker, PackagesAndBookkeepingFoldersAreVisitedOnceAndNeverEntered) {
    test::TempFolder tmp;
    tmp.write("root/X.app/Contents/MacOS/x", std::string(1000, 'a'));
    tmp.write("root/X.app/Contents/.hidden", std::string(24, 'b'));
    tmp.write("root/.Spotlight-V100/Store-V2/db", "12345");
    tmp.write("root/doc.txt", "hello");
    fs::create_symlink(tmp / "root/doc.txt", tmp / "root/link.txt");
    // With nothing set, the fake still reads the real files, and its listings counter shows which
    // folders the walk opened.
    test::FakeFileFacts fake;
    std::vector<std::pair<Visit, ResourceValues>> seen;
    Scope scope;
    scope.locations = {tmp / "root"};
    ScanContext context(scope, Exclusions());
    FileWalker::walk(
        context, nullptr, true,
        [&](const URL& url, Entry entry, const ResourceValues& v) { seen.push_back({{url, entry}, v}); }, fake);

    std::vector<Visit> visits;
    for (const auto& s : seen) visits.push_back(s.first);
    std::sort(visits.begin(), visits.end(), [](const Visit& a, const Visit& b) { return a.url < b.url; });
    // link.txt gets no visit at all, while the bookkeeping folder and the package get one visit
    // each with their own Entry.
    EXPECT_EQ(visits, (std::vector<Visit>{{tmp / "root/.Spotlight-V100", Entry::bookkeeping},
                                          {tmp / "root/X.app", Entry::bundle},
                                          {tmp / "root/doc.txt", Entry::file}}));
    // Zero listings show that neither folder was entered.
    EXPECT_EQ(fake.listings[(tmp / "root/X.app").string()], 0);
    EXPECT_EQ(fake.listings[(tmp / "root/.Spotlight-V100").string()], 0);

    for (const auto& [visit, values] : seen) {
        auto item = ScanItem::from(visit.url, visit.entry, values, "why", std::nullopt, std::nullopt);
        if (visit.entry == Entry::bundle) {
            // The summary enters the package, hidden files included.
            EXPECT_EQ(item.kind, ItemKind::bundle);
            // 1000 bytes in x plus 24 bytes in .hidden make 1024.
            EXPECT_EQ(item.logicalSize, 1024);
            EXPECT_EQ(item.allocatedSize, FileWalker::treeToEnd(visit.url).allocated);
            EXPECT_GT(item.allocatedSize, 0);
            EXPECT_TRUE(item.safety.isRemovable());
        } else if (visit.entry == Entry::bookkeeping) {
            EXPECT_EQ(item.kind, ItemKind::folder);
            EXPECT_TRUE(item.safety.isSystem());
            // The 5 bytes are the "12345" file inside the bookkeeping folder.
            EXPECT_EQ(item.logicalSize, 5);
        }
    }
}

TEST(FileWalker, EveryVisitedURLIsItsWholePath) {
    // Consecutive entries share one URL that changes only its last component
    // while the folder stays the same; across folders it must still be exact.
    test::TempFolder tmp;
    // The names share prefixes ("a", "a0", "ab") and repeat last components ("x" under both a and
    // ab), so a path built wrongly from the previous entry would show up as a wrong or nonexistent
    // URL.
    for (const char* p : {"root/a/x", "root/a/y/z", "root/a/y/zz", "root/ab/x", "root/a0", "root/b"}) tmp.write(p, "");
    auto out = walk({tmp / "root"}, platform::FileFacts::live());
    std::vector<std::string> seen;
    for (const auto& v : out.visits) {
        // Rebuilding a URL from its own text must give an equal URL.
        EXPECT_EQ(v.url, URL(v.url.native())) << v.url;
        EXPECT_TRUE(fs::exists(v.url)) << v.url;
        seen.push_back(v.url.lexically_relative(tmp / "root").string());
    }
    std::sort(seen.begin(), seen.end());
    // The walk helper includes folders, so a, a/y and ab are visited along with the files.
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "a/x", "a/y", "a/y/z", "a/y/zz", "a0", "ab", "ab/x", "b"}));
}

TEST(FileWalker, FoldersAreVisitedBeforeTheirContentsOnlyWhenAskedFor) {
    test::TempFolder tmp;
    tmp.write("root/sub/inner/f.txt");
    for (bool includeFolders : {false, true}) {
        WalkOptions options;
        options.includeFolders = includeFolders;
        auto out = walk({tmp / "root"}, platform::FileFacts::live(), options);
        if (includeFolders)
            EXPECT_EQ(out.visits, (std::vector<Visit>{{tmp / "root/sub", Entry::folder},
                                                      {tmp / "root/sub/inner", Entry::folder},
                                                      {tmp / "root/sub/inner/f.txt", Entry::file}}));
        else
            EXPECT_EQ(out.visits, (std::vector<Visit>{{tmp / "root/sub/inner/f.txt", Entry::file}}));
        // sub, inner and f.txt are all examined whether or not folders reach the visitor, so the
        // count is 3 in both runs.
        EXPECT_EQ(out.snapshot.examined, 3);
    }
}

TEST(FileWalker, IgnoreRulesOnEntries) {
    test::TempFolder tmp;
    tmp.write("root/treeRule/hidden.txt");
    tmp.write("root/treeRule/deeper/more.txt");
    tmp.write("root/itemFolder/shown.txt");
    tmp.write("root/Item.app/Contents/x");
    tmp.write("root/itemFile.txt");
    tmp.write("root/kept.txt");
    std::map<URL, IgnoreMatch> rules{{tmp / "root/treeRule", IgnoreMatch::tree},
                                     {tmp / "root/itemFolder", IgnoreMatch::item},
                                     {tmp / "root/Item.app", IgnoreMatch::item},
                                     {tmp / "root/itemFile.txt", IgnoreMatch::item}};
    test::FakeFileFacts fake;
    WalkOptions options;
    options.ignore = [&](const URL& u) {
        auto it = rules.find(u);
        return it == rules.end() ? IgnoreMatch::none : it->second;
    };
    auto out = walk({tmp / "root"}, fake, options);
    auto urls = out.urls();
    std::sort(urls.begin(), urls.end());
    // Everything under the tree rule is gone. The plain folder with an item rule is still visited
    // along with its contents, while the package and the file with item rules are dropped.
    EXPECT_EQ(urls, (std::vector<URL>{tmp / "root/itemFolder", tmp / "root/itemFolder/shown.txt",
                                      tmp / "root/kept.txt"}));
    // The tree rule, the package and the file count once each; the plain folder's item rule not at all.
    EXPECT_EQ(out.hidden(), 3);
    // The tree rule removes the folder before it is listed, so its contents are never read.
    EXPECT_EQ(fake.listings[(tmp / "root/treeRule").string()], 0);
}

TEST(FileWalker, ExcludedAndSkippedEntriesArePrunedWithoutTrace) {
    test::TempFolder tmp;
    tmp.write("root/excluded/a.txt");
    tmp.write("root/skipped/b.txt");
    tmp.write("root/skip.me");
    tmp.write("root/kept.txt");
    test::FakeFileFacts fake;
    WalkOptions options;
    options.excluded = {tmp / "root/excluded"};
    // The skip test receives each URL with its values; here it prunes a folder named skipped and
    // any file ending in .me.
    options.skip = [](const URL& u, const ResourceValues&) {
        return u.filename() == "skipped" || u.extension() == ".me";
    };
    auto out = walk({tmp / "root"}, fake, options);
    EXPECT_EQ(out.urls(), std::vector<URL>{tmp / "root/kept.txt"});
    EXPECT_TRUE(out.snapshot.notChecked.empty());
    // Unlike ignore rules, exclusions and the skip test leave no hidden count and no NotChecked
    // entry.
    EXPECT_TRUE(out.snapshot.counts.empty());
    EXPECT_EQ(fake.listings[(tmp / "root/excluded").string()], 0);
    EXPECT_EQ(fake.listings[(tmp / "root/skipped").string()], 0);
    // Each folder that is entered is listed once: its readability test is its listing.
    EXPECT_EQ(fake.listings[(tmp / "root").string()], 1);
}

TEST(FileWalker, UnreadableFoldersAreReportedAfterTheirRoot) {
    test::TempFolder tmp;
    // Many files, so that some are listed after the unreadable folders.
    for (int i = 0; i < 30; ++i) tmp.write("r1/f" + std::to_string(i));
    tmp.write("r1/denied/secret.txt");
    tmp.write("r1/fda/mail.txt");
    tmp.write("r1/broken/x");
    tmp.write("r1/opens/x");
    tmp.write("r1/novalues/x");
    tmp.write("r2/b.txt");
    test::FakeFileFacts fake;
    // EACCES gives permissionDenied, EPERM gives needsFullDiskAccess, and EIO gives ioError with
    // the system's text for the code.
    fake.unreadable[(tmp / "r1/denied").string()] = EACCES;
    fake.unreadable[(tmp / "r1/fda").string()] = EPERM;
    fake.unreadable[(tmp / "r1/broken").string()] = EIO;
    // r1/opens is only unlistable, not unreadable, and is expected to get the generic
    // ioError("unreadable"), like the "opens after all" case of reason below.
    fake.unlistable[(tmp / "r1/opens").string()] = EIO;
    // A folder whose values cannot be read is still entered; its failure comes with its error.
    fake.noValues.insert((tmp / "r1/novalues").string());
    fake.unreadable[(tmp / "r1/novalues").string()] = EACCES;

    Scope scope;
    scope.locations = {tmp / "r1", tmp / "r2"};
    ScanContext context(scope, Exclusions());
    std::map<URL, std::size_t> notCheckedWhenVisited;
    // The visitor records how many unreadable places the context held at each visit; folders are
    // off, so only files are recorded.
    FileWalker::walk(
        context, nullptr, false,
        [&](const URL& url, Entry, const ResourceValues&) { notCheckedWhenVisited[url] = context.notCheckedSoFar().size(); },
        fake);
    // r1's 30 files all see 0 and r2/b.txt sees 5, so r1's five failures are added only once r1's
    // walk ends, before r2 starts.
    std::map<URL, std::size_t> expected{{tmp / "r2/b.txt", 5}};
    for (int i = 0; i < 30; ++i) expected[tmp / ("r1/f" + std::to_string(i))] = 0;
    EXPECT_EQ(notCheckedWhenVisited, expected);

    auto reported = context.snapshot().notChecked;
    // The order among the failures is not pinned, so they are sorted before comparing.
    std::sort(reported.begin(), reported.end(), [](const auto& a, const auto& b) { return a.url < b.url; });
    EXPECT_EQ(reported, (std::vector<NotChecked>{
                            {tmp / "r1/broken", NotCheckedReason::ioError("Input/output error")},
                            {tmp / "r1/denied", NotCheckedReason::permissionDenied()},
                            {tmp / "r1/fda", NotCheckedReason::needsFullDiskAccess()},
                            {tmp / "r1/novalues", NotCheckedReason::permissionDenied()},
                            {tmp / "r1/opens", NotCheckedReason::ioError("unreadable")},
                        }));
}

TEST(FileWalker, ErrorBoxKeepsTheFirstReportOfAPlace) {
    FileWalker::ErrorBox box;
    auto denied = std::error_code(EACCES, std::system_category());
    auto notPermitted = std::error_code(EPERM, std::system_category());
    // The first report of a place wins, even one without an error over a later one with an error,
    // and items keep the order of first insertion.
    box.add("/a", notPermitted);
    box.add("/b", std::nullopt);
    box.add("/a", std::nullopt);
    box.add("/a", denied);
    box.add("/b", denied);
    auto items = box.items();
    ASSERT_EQ(items.size(), 2u);
    // "/a" keeps EPERM and not the later EACCES; "/b" keeps no error.
    EXPECT_EQ(items[0], (FileWalker::ErrorBox::Item{"/a", notPermitted}));
    EXPECT_EQ(items[1], (FileWalker::ErrorBox::Item{"/b", std::nullopt}));
}

TEST(FileWalker, AFailingVisitEndsTheWalkAndDropsTheRootsUnreadPlaces) {
    test::TempFolder tmp;
    for (int i = 0; i < 5; ++i) tmp.write("r1/f" + std::to_string(i));
    tmp.write("r1/denied/x");
    tmp.write("r2/later.txt");
    test::FakeFileFacts fake;
    fake.unreadable[(tmp / "r1/denied").string()] = EACCES;
    Scope scope;
    scope.locations = {tmp / "r1", tmp / "r2"};
    ScanContext context(scope, Exclusions());
    int visits = 0;
    auto visit = [&](const URL& url, Entry, const ResourceValues&) {
        EXPECT_NE(url.parent_path(), tmp / "r2");
        // The third visit throws after two items were added; r2 must never be reached.
        if (++visits == 3) throw std::runtime_error("third");
        context.add(ScanItem{.url = url});
    };
    EXPECT_THROW(FileWalker::walk(context, nullptr, false, visit, fake), std::runtime_error);
    auto snap = context.snapshot();
    EXPECT_EQ(snap.items.size(), 2u);
    // The unreadable r1/denied was met before the throw but is not reported, because a failing
    // visit drops the root's failures that were held back.
    EXPECT_TRUE(snap.notChecked.empty());
}

TEST(FileWalker, CancellationEndsWalksAndTreesButNotTreeToEnd) {
    test::TempFolder tmp;
    tmp.write("root/a.txt", "abc");
    std::stop_source stop;
    // The stop is requested before any work, and CancellationScope installs its token for the
    // calls below.
    stop.request_stop();
    CancellationScope cancelled(stop.get_token());
    Scope scope;
    scope.locations = {tmp / "root"};
    ScanContext context(scope, Exclusions());
    int visits = 0;
    // The walk throws before its first visit.
    EXPECT_THROW(FileWalker::walk(context, nullptr, true, [&](const URL&, Entry, const ResourceValues&) { ++visits; }),
                 CancellationError);
    EXPECT_EQ(visits, 0);
    EXPECT_THROW(FileWalker::tree(tmp / "root"), CancellationError);
    // treeToEnd ignores the stop and adds up the 3 bytes of a.txt.
    EXPECT_EQ(FileWalker::treeToEnd(tmp / "root").logical, 3);
    auto values = FileWalker::values(tmp / "root");
    // Building an item for a folder needs a tree summary, and that summary throws under the stop.
    EXPECT_THROW(ScanItem::from(tmp / "root", Entry::folder, *values, "", std::nullopt, std::nullopt),
                 CancellationError);
    // A file needs no summary, so it cannot be cancelled.
    EXPECT_NO_THROW(ScanItem::from(tmp / "root/a.txt", Entry::file, *FileWalker::values(tmp / "root/a.txt"), "",
                                   std::nullopt, std::nullopt));
}

TEST(FileWalker, ProgressEvery256thEntry) {
    test::TempFolder tmp;
    // Exactly 256 entries give exactly one progress report, made on the 256th entry, with a
    // current URL set.
    for (int i = 0; i < 256; ++i) tmp.write("root/f" + std::to_string(i));
    std::vector<ScanProgress> reports;
    WalkOptions options;
    options.onProgress = [&](const ScanProgress& p) { reports.push_back(p); };
    auto out = walk({tmp / "root"}, platform::FileFacts::live(), options);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].examined, 256);
    EXPECT_TRUE(reports[0].current);
    EXPECT_EQ(out.snapshot.examined, 256);
}

// The path-text walk is the URL walk under another visitor: whatever asks for a
// URL (skip test, ignore rule, progress, unreadable places), both meet the same
// objects in the same order and leave the same record.
TEST(FileWalker, PathWalkMatchesTheURLWalk) {
    test::TempFolder tmp;
    // 300 files push the count past 256, so at least one progress report compares its current path
    // between the two walks.
    for (int i = 0; i < 300; ++i) tmp.write("root/many/f" + std::to_string(i));
    tmp.write("root/treeRule/hidden.txt");
    tmp.write("root/itemFile.txt");
    tmp.write("root/skipped/b.txt");
    tmp.write("root/Thing.app/Contents/x");
    tmp.write("root/denied/secret.txt");
    tmp.write("root/deep/er/kept.txt");
    // A file next to a folder as a second root, so a file root is covered by both walks.
    tmp.write("file-root.txt");
    std::map<URL, IgnoreMatch> rules{{tmp / "root/treeRule", IgnoreMatch::tree},
                                     {tmp / "root/itemFile.txt", IgnoreMatch::item}};
    const auto ruled = [&](const URL& u) {
        auto it = rules.find(u);
        return it == rules.end() ? IgnoreMatch::none : it->second;
    };
    const FileWalker::SkipTest skipper = [](const URL& u, const ResourceValues&) { return u.filename() == "skipped"; };

    struct Case {
        const char* name;
        std::function<IgnoreMatch(const URL&)> ignore;
        FileWalker::SkipTest skip;
        bool includeFolders;
    };
    const std::vector<Case> cases{{"plain", nullptr, nullptr, true},
                                  {"ignore rules", ruled, nullptr, true},
                                  {"skip test", nullptr, skipper, true},
                                  {"both, files only", ruled, skipper, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::FakeFileFacts fake;
        fake.unreadable[(tmp / "root/denied").string()] = EACCES;
        Scope scope;
        scope.locations = {tmp / "root", tmp / "file-root.txt"};
        // Each run builds a fresh context and collects the current path of every progress report.
        const auto run = [&](bool byPath) {
            WalkOutcome out;
            std::vector<std::optional<URL>> progress;
            ScanContext context(scope, Exclusions({}, c.ignore, "/nonexistent-home"),
                                [&](const ScanProgress& p) { progress.push_back(p.current); });
            if (byPath) {
                FileWalker::walkPaths(
                    context, c.skip, c.includeFolders,
                    [&](const std::string& path, Entry entry, const ResourceValues&) {
                        // The path text is turned into a URL only so that the two walks can be
                        // compared.
                        out.visits.push_back({path, entry});
                    },
                    fake);
            } else {
                FileWalker::walk(
                    context, c.skip, c.includeFolders,
                    [&](const URL& url, Entry entry, const ResourceValues&) { out.visits.push_back({url, entry}); },
                    fake);
            }
            out.snapshot = context.snapshot();
            return std::pair{out, progress};
        };
        const auto [byURL, progressByURL] = run(false);
        const auto [byPath, progressByPath] = run(true);
        EXPECT_EQ(byPath.visits, byURL.visits);
        EXPECT_EQ(byPath.snapshot.notChecked, byURL.snapshot.notChecked);
        EXPECT_EQ(byPath.snapshot.counts, byURL.snapshot.counts);
        EXPECT_EQ(byPath.snapshot.examined, byURL.snapshot.examined);
        EXPECT_EQ(progressByPath, progressByURL);
        ASSERT_FALSE(progressByPath.empty());
        EXPECT_TRUE(progressByPath.front());
        EXPECT_EQ(byURL.timesVisited(tmp / "root/deep/er/kept.txt"), 1u);
        EXPECT_EQ(byURL.timesVisited(tmp / "file-root.txt"), 1u);
    }
}

TEST(FileWalker, SummaryCountsWhatLiesInsideOnThisVolume) {
    test::TempFolder tmp;
    auto ten = tmp.write("f/ten.txt", "0123456789");
    setModified(ten, 1600000000);
    // A link to ten.txt adds neither a count nor bytes: count 1, logical 10, and newest is ten's
    // modification time.
    fs::create_symlink(ten, tmp / "f/link");
    auto plain = FileWalker::tree(tmp / "f");
    EXPECT_EQ(plain.count, 1);
    EXPECT_EQ(plain.logical, 10);
    EXPECT_EQ(plain.newest, Date::fromUnix(1600000000));

    // Another volume inside: noticed, neither counted nor entered.
    tmp.write("f/mnt/big.bin", std::string(5000, 'x'));
    tmp.write("f/mnt/sub/more.bin", "yy");
    test::FakeFileFacts fake;
    // Marking mnt as another volume sets hasMount; mnt's 5002 bytes are not counted, and it is
    // never listed.
    fake.otherVolume.insert((tmp / "f/mnt").string());
    auto withMount = FileWalker::tree(tmp / "f", fake);
    EXPECT_TRUE(withMount.hasMount);
    EXPECT_EQ(withMount.count, 1);
    EXPECT_EQ(withMount.logical, 10);
    EXPECT_EQ(fake.listings[(tmp / "f/mnt").string()], 0);
    // On the live disk mnt is a plain folder on the same volume, so no mount is seen.
    EXPECT_FALSE(FileWalker::tree(tmp / "f").hasMount);
}

TEST(FileWalker, SummaryDetails) {
    test::TempFolder tmp;
    // Hidden files, folders and package contents count; folders add no bytes or dates.
    auto a = tmp.write("t/.hidden", "abc");
    auto b = tmp.write("t/P.app/Contents/x", "12345");
    setModified(a, 1500000000);
    setModified(b, 1600000000);
    // P.app's later date must not become newest, because folders add no dates.
    setModified(tmp / "t/P.app", 1700000000);
    fs::create_hard_link(b, tmp / "t/hard");
    tmp.folder("t/unreadable");
    tmp.write("t/unreadable/inside", "zzzz");
    test::FakeFileFacts fake;
    fake.unreadable[(tmp / "t/unreadable").string()] = EACCES;
    auto t = FileWalker::treeToEnd(tmp / "t", fake);
    // .hidden, P.app, Contents, x, hard, unreadable: a hard link adds its size again.
    EXPECT_EQ(t.count, 6);
    // 3 bytes from .hidden, 5 from x and 5 again through the hard link make 13; the unreadable
    // folder adds nothing.
    EXPECT_EQ(t.logical, 13);
    EXPECT_EQ(t.newest, Date::fromUnix(1600000000));
    EXPECT_FALSE(t.hasLocked || t.hasMount || t.hasDataless);
    struct stat sa {}, sb {};
    ::stat(a.c_str(), &sa);
    ::stat(b.c_str(), &sb);
    // Allocation is st_blocks times 512, with b's blocks counted twice because of the hard link.
    EXPECT_EQ(t.allocated, (sa.st_blocks + 2 * sb.st_blocks) * 512);

    // Only what is inside counts as locked.
    test::FakeFileFacts locks;
    // A lock on the summarised folder itself does not set hasLocked; only a locked item inside it
    // does.
    locks.locked.insert((tmp / "t").string());
    EXPECT_FALSE(FileWalker::tree(tmp / "t", locks).hasLocked);
    locks.locked.insert(b.string());
    EXPECT_TRUE(FileWalker::tree(tmp / "t", locks).hasLocked);

    // An empty folder, a missing path, a plain file and a link to a folder all give the empty
    // Tree, so neither tree nor treeToEnd follows a link or sums up a single file.
    EXPECT_EQ(FileWalker::tree(tmp.folder("empty")), FileWalker::Tree{});
    EXPECT_EQ(FileWalker::treeToEnd(tmp / "missing"), FileWalker::Tree{});
    EXPECT_EQ(FileWalker::treeToEnd(a), FileWalker::Tree{});
    fs::create_symlink(tmp / "t", tmp / "link-to-t");
    EXPECT_EQ(FileWalker::treeToEnd(tmp / "link-to-t"), FileWalker::Tree{});
}

TEST(FileWalker, ReasonForUnreadablePlaces) {
    test::TempFolder tmp;
    struct Case {
        const char* name;
        int unreadable; // errno of the fake, 0 for the real disk
        std::optional<std::error_code> error;
        NotCheckedReason expected;
    };
    auto sys = [](int e) { return std::error_code(e, std::system_category()); };
    // With no error given, the fake's errno picks the reason, and an unmapped errno uses the
    // system's text for it. A given error that map recognises wins, and an unmapped one falls back
    // to probing the folder. Errors of the generic category map too.
    const Case cases[] = {
        {"denied", EACCES, std::nullopt, NotCheckedReason::permissionDenied()},
        {"not permitted", EPERM, std::nullopt, NotCheckedReason::needsFullDiskAccess()},
        {"other errno", ENOTCONN, std::nullopt, NotCheckedReason::ioError("Transport endpoint is not connected")},
        {"opens after all", 0, std::nullopt, NotCheckedReason::ioError("unreadable")},
        {"mapped error wins", 0, sys(EPERM), NotCheckedReason::needsFullDiskAccess()},
        {"unmapped error probes", EACCES, sys(EIO), NotCheckedReason::permissionDenied()},
        {"posix error maps", 0, std::make_error_code(std::errc::permission_denied),
         NotCheckedReason::permissionDenied()},
        // Code 1 of another domain is no EPERM.
        {"foreign error probes", 0, std::make_error_code(std::io_errc::stream), NotCheckedReason::ioError("unreadable")},
    };
    for (const auto& c : cases) {
        test::FakeFileFacts fake;
        auto folder = tmp.folder(c.name);
        if (c.unreadable) fake.unreadable[folder.string()] = c.unreadable;
        EXPECT_EQ(FileWalker::reason(folder, c.error, fake), c.expected) << c.name;
    }
    // A missing folder, and ENOENT given to map, both mean the volume is unavailable.
    EXPECT_EQ(FileWalker::reason(tmp / "missing", std::nullopt), NotCheckedReason::volumeUnavailable());
    EXPECT_EQ(FileWalker::map(sys(ENOENT)), NotCheckedReason::volumeUnavailable());
    // map knows no reason for EIO, which is why the walk turned r1/broken's EIO into an ioError by
    // probing the folder.
    EXPECT_EQ(FileWalker::map(sys(EIO)), std::nullopt);
    EXPECT_EQ(FileWalker::map(std::make_error_code(std::io_errc::stream)), std::nullopt);
}

TEST(FileWalker, SingleFileProbes) {
    test::TempFolder tmp;
    auto file = tmp.write("a.txt", "abc");
    fs::create_symlink(file, tmp / "link");
    auto folder = tmp.folder("dir");
    fs::create_symlink(folder, tmp / "dirlink");

    struct stat st {};
    ASSERT_EQ(::lstat((tmp / "link").c_str(), &st), 0);
    // The identity is the lstat device and inode as "dev:ino", so a link has its own identity and
    // not its target's.
    EXPECT_EQ(FileWalker::identity(tmp / "link"),
              std::to_string(static_cast<uint64_t>(st.st_dev)) + ":" + std::to_string(st.st_ino));
    EXPECT_NE(FileWalker::identity(tmp / "link"), FileWalker::identity(file));
    EXPECT_EQ(FileWalker::identity(tmp / "missing"), std::nullopt);

    EXPECT_TRUE(FileWalker::isReadableDirectory(folder));
    // A trailing slash is accepted, but a link to a folder is not a readable directory.
    EXPECT_TRUE(FileWalker::isReadableDirectory(tmp.path() / "dir/"));
    EXPECT_FALSE(FileWalker::isReadableDirectory(tmp / "dirlink"));
    EXPECT_FALSE(FileWalker::isReadableDirectory(file));
    test::FakeFileFacts fake;
    fake.unreadable[folder.string()] = EACCES;
    EXPECT_FALSE(FileWalker::isReadableDirectory(folder, fake));

    EXPECT_FALSE(FileWalker::isDataless(file));
    fake.shared.insert(file.string());
    // Shared storage is reported only when the fake marks the file and the size is not zero; on
    // the live disk this new file shares nothing.
    EXPECT_TRUE(FileWalker::sharesStorage(file, 4096, fake));
    EXPECT_FALSE(FileWalker::sharesStorage(file, 0, fake));
    EXPECT_FALSE(FileWalker::sharesStorage(file, 4096));
}

TEST(FileWalker, ItemsFromWalkEntries) {
    ResourceValues v;
    v.isRegularFile = true;
    v.fileSize = 10;
    v.creationDate = Date{1};
    v.contentModificationDate = Date{2};
    v.isUserImmutable = true;

    auto item = ScanItem::from("/x/a.txt", Entry::file, v, "because", "Cat", std::nullopt);
    // With no allocation values, allocatedSize falls back to the 10-byte length, and
    // isUserImmutable becomes isLocked.
    ScanItem expected{.url = "/x/a.txt", .kind = ItemKind::file, .logicalSize = 10, .allocatedSize = 10,
                      .created = Date{1}, .modified = Date{2}, .category = "Cat", .reason = "because",
                      .isLocked = true};
    EXPECT_EQ(item, expected);

    // Allocated size: the total, else the file's own allocation, else its length, else 0.
    v.fileAllocatedSize = 4096;
    EXPECT_EQ(ScanItem::from("/x/a", Entry::file, v, "", std::nullopt, std::nullopt).allocatedSize, 4096);
    v.totalFileAllocatedSize = 8192;
    EXPECT_EQ(ScanItem::from("/x/a", Entry::file, v, "", std::nullopt, std::nullopt).allocatedSize, 8192);
    EXPECT_EQ(ScanItem::from("/x/a", Entry::file, ResourceValues{}, "", std::nullopt, std::nullopt).allocatedSize, 0);

    // When a Tree is passed in, from takes the sizes and newest date from it and does not read the
    // disk, since "/nowhere/f" does not exist.
    FileWalker::Tree tree{.logical = 100, .allocated = 200, .count = 3, .newest = Date{9}};
    for (Entry e : {Entry::folder, Entry::bundle, Entry::bookkeeping}) {
        // Only bundle gives ItemKind::bundle, and only bookkeeping gives system safety.
        auto it = ScanItem::from("/nowhere/f", e, v, "r", std::nullopt, tree);
        EXPECT_EQ(it.kind, e == Entry::bundle ? ItemKind::bundle : ItemKind::folder);
        EXPECT_EQ(it.logicalSize, 100);
        EXPECT_EQ(it.allocatedSize, 200);
        EXPECT_EQ(it.newestInside, Date{9});
        EXPECT_EQ(it.safety, e == Entry::bookkeeping ? SafetyClass::system() : SafetyClass::removable());
    }
}

TEST(FileWalker, AnItemsFolderSummaryReadsThroughTheFileFactsItIsGiven) {
    test::TempFolder tmp;
    tmp.write("Tool.app/Contents/a", "12345");
    tmp.write("Tool.app/Contents/disk/b", "123");
    test::FakeFileFacts fake;
    fake.otherVolume.insert((tmp / "Tool.app/Contents/disk").string());
    const auto values = *FileWalker::values(tmp / "Tool.app");

    // Without FileFacts the summary reads the live disk: 5 plus 3 make 8.
    const auto live = ScanItem::from(tmp / "Tool.app", Entry::bundle, values, "", std::nullopt, std::nullopt);
    const auto faked = ScanItem::from(tmp / "Tool.app", Entry::bundle, values, "", std::nullopt, std::nullopt, fake);

    EXPECT_EQ(live.logicalSize, 8);
    EXPECT_EQ(faked.logicalSize, 5); // another volume inside is not counted
    // When the fake makes the bundle unreadable, its summary is empty and the logical size is 0.
    fake.unreadable[(tmp / "Tool.app").string()] = EACCES;
    EXPECT_EQ(ScanItem::from(tmp / "Tool.app", Entry::bundle, values, "", std::nullopt, std::nullopt, fake).logicalSize,
              0);
}

TEST(FileWalker, ABundlePastPathMaxIsWalkedAndSummarisedToItsRealSize) {
    test::TempFolder tmp;
    test::DeepFolder deep(tmp.folder("root"));
    deep.write("Tool.app/Contents/bin", std::string(1000, 'b'));
    deep.write("Tool.app/Contents/res/data", std::string(234, 'd'));
    deep.write("plain.txt", "plain");
    // A tree deeper than the walk holds folders open for, inside a bundle.
    test::DeepFolder deeper(deep, "Deep.app", deep.path().size() + 5000, std::string(38, 's'));
    deeper.write("leaf", "12345");

    std::map<std::string, ScanItem> items;
    Scope scope;
    scope.locations = {tmp / "root"};
    ScanContext context(scope, Exclusions({}, {}, "/nonexistent-home"));
    FileWalker::walk(context, {}, false, [&](const URL& url, Entry entry, const ResourceValues& values) {
        items.emplace(url.filename().string(), ScanItem::from(url, entry, values, "", std::nullopt, std::nullopt));
    });

    // Folders are off and bundles are not entered, so only plain.txt, Tool.app and Deep.app are
    // visited.
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items["plain.txt"].url, URL(deep / "plain.txt"));
    EXPECT_EQ(items["plain.txt"].logicalSize, 5);
    const ScanItem& tool = items["Tool.app"];
    EXPECT_EQ(tool.url, URL(deep / "Tool.app"));
    EXPECT_EQ(tool.kind, ItemKind::bundle);
    // 1000 bytes of bin plus 234 bytes of data make 1234.
    EXPECT_EQ(tool.logicalSize, 1234);
    EXPECT_GT(tool.allocatedSize, 0);
    EXPECT_TRUE(tool.newestInside);
    EXPECT_EQ(items["Deep.app"].logicalSize, 5);
    // The depth of the paths leaves no place reported as unreadable.
    EXPECT_TRUE(context.snapshot().notChecked.empty());

    const FileWalker::Tree summary = FileWalker::treeToEnd(deep / "Tool.app");
    EXPECT_EQ(summary.logical, 1234);
    // The count is 4: Contents, bin, res and data.
    EXPECT_EQ(summary.count, 4);
    EXPECT_EQ(FileWalker::tree(deep / "Deep.app").logical, 5);
    EXPECT_TRUE(FileWalker::identity(deep / "plain.txt"));
    EXPECT_TRUE(FileWalker::isReadableDirectory(deep / "Tool.app"));
}

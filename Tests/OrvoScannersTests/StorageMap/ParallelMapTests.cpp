// The storage map built on several threads against the one built on the
// scanning thread alone: the same tree, node for node, and the same records.

#include "OrvoScanners/StorageMap/StorageMapScanner.hpp"

#include "OrvoCore/Scan/ThreadReserve.hpp"
#include "Platform/Tasks.hpp"
#include "Support/FakeFileFacts.hpp"
#include "Support/GeneratedTree.hpp"
#include "Support/PinnedLocale.hpp"
#include "Support/TempFolder.hpp"

#include <algorithm>
#include <climits>
#include <dirent.h>
#include <gtest/gtest.h>
#include <mutex>
#include <set>
#include <tuple>

using namespace orvo;
using Flags = StorageNode::Flags;

namespace {

// What a scan left behind: the context's snapshot, the tree cast from its payload (null when the
// payload is missing or of another type), and the exception the scan threw. Tests check `failure`
// before relying on the rest.
struct Mapped {
    ScanContext::Snapshot snapshot;
    std::shared_ptr<StorageTree> tree;
    std::exception_ptr failure;
};

// Maps `root` in `context`, keeping what the scan left behind even when it threw.
Mapped mapIn(ScanContext& context, const std::filesystem::path& root, const platform::FileFacts& files, bool parallel,
             unsigned threads) {
    // No mount points and no volume facts, so between the runs being compared only the thread
    // count and the parallel switch differ.
    StorageMapScanner::Environment environment{.files = &files,
                                               .mountPoints = [] { return std::vector<std::string>{}; },
                                               .volume = [](const URL&) { return std::nullopt; },
                                               .threads = threads,
                                               .parallel = parallel};
    // A home that holds the tree, so that protection rules are stamped inside it.
    StorageMapScanner scanner(StorageProtection(root.parent_path().string(), {}, {}), environment);
    Mapped out;
    try {
        scanner.scan(context);
    } catch (...) {
        out.failure = std::current_exception();
    }
    // Taken after the scan returns or throws, so a stopped walk still yields the part of the tree
    // it built.
    out.snapshot = context.snapshot();
    out.tree = std::dynamic_pointer_cast<StorageTree>(out.snapshot.payload);
    return out;
}

// A new Scope and ScanContext for each run, so no counts or not-checked places carry over from an
// earlier map.
Mapped mapWith(const std::filesystem::path& root, const platform::FileFacts& files, bool parallel, unsigned threads) {
    Scope scope;
    scope.locations = {root};
    ScanContext context(scope, Exclusions({}, nullptr, "/nonexistent-home"));
    return mapIn(context, root, files, parallel, threads);
}

// Maps `root` on eight threads, asking the scan to stop when the `stopAt`th
// entry's values are read.
Mapped mapCancelledAfterReads(const std::filesystem::path& root, const test::FakeFileFacts& fake, int stopAt) {
    platform::FileFacts files = fake.layer();
    std::stop_source stop;
    // Atomic because values is called from several threads at once. The pre-increment equals
    // stopAt on exactly one call, so the stop is requested once.
    std::atomic<int> reads{0};
    auto inner = files.values;
    files.values = [&](const platform::Place& place) {
        if (++reads == stopAt) stop.request_stop();
        return inner(place);
    };
    // The scan below runs inside this scope with the token of `stop`, which is how the stop
    // requested inside `values` reaches it.
    CancellationScope scope(stop.get_token());
    return mapWith(root, files, true, 8);
}

// Everything a node shows, but its children.
auto facts(const StorageNode& n) {
    // Names are copied into strings so their contents are compared. Children appear only by count,
    // and expectSameTree walks into them.
    return std::make_tuple(std::string(n.name()), n.flags().rawValue, n.allocated(), n.logical(), n.rawLogical(),
                           n.count(), n.modified(), n.notChecked(), n.protection(), n.rootPath(),
                           n.children().size());
}

// An explicit stack walks both trees in step. The ASSERT_EQ returns on the first mismatch, and
// because it includes the child counts, indexing a's children by e's indices below stays in range.
// Children are matched by position, so both builds must also order them alike.
void expectSameTree(const StorageNode& expected, const StorageNode& actual) {
    std::vector<std::pair<const StorageNode*, const StorageNode*>> pending{{&expected, &actual}};
    while (!pending.empty()) {
        auto [e, a] = pending.back();
        pending.pop_back();
        SCOPED_TRACE(e->path());
        ASSERT_EQ(facts(*e), facts(*a));
        // A root has no parent and compares as the empty name on both sides.
        EXPECT_EQ(a->parent() ? std::string(a->parent()->name()) : "", e->parent() ? std::string(e->parent()->name()) : "");
        for (std::size_t i = 0; i < e->children().size(); ++i) pending.emplace_back(e->children()[i], a->children()[i]);
    }
}

// The count includes "." and "..", and the descriptor opendir itself holds. Those extras are the
// same at both calls, so only the difference matters. Where /proc/self/fd cannot be opened, the
// result is 0.
int openDescriptors() {
    int n = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (::readdir(d)) ++n;
        ::closedir(d);
    }
    return n;
}

// Counts the entries of /proc/self/task. Like the descriptor count, it includes "." and "..",
// which cancel out when two counts are compared.
int threadsRunning() {
    int n = 0;
    if (DIR* d = ::opendir("/proc/self/task")) {
        while (::readdir(d)) ++n;
        ::closedir(d);
    }
    return n;
}

} // namespace

TEST(ParallelMap, BuildsTheOneThreadTreeNodeForNode) {
    test::TempFolder tmp;
    test::FakeFileFacts fake;
    test::GeneratedTree generated(tmp, "root", fake);
    const platform::FileFacts files = fake.layer();

    // The baseline: the walk on the scanning thread alone.
    const Mapped one = mapWith(generated.root(), files, false, 1);
    ASSERT_FALSE(one.failure);
    ASSERT_TRUE(one.tree);
    // The tree holds what makes it hard, or the comparison shows little.
    const StorageNode& root = one.tree->root();
    int linked = 0, elsewhere = 0, unread = 0;
    bool deep = false;
    for (const StorageNode* n : root.descendants()) {
        // deep holds only if a node named bottom has a path longer than PATH_MAX.
        deep = deep || (n->name() == "bottom" && n->path().size() > PATH_MAX);
        linked += n->flags().contains(Flags::linked);
        elsewhere += n->flags().contains(Flags::countedElsewhere);
        unread += n->flags().contains(Flags::notChecked);
    }
    EXPECT_GT(linked, 3);
    EXPECT_GT(elsewhere, 3);
    // Exactly four places in the generated tree are marked not checked.
    EXPECT_EQ(unread, 4);
    EXPECT_TRUE(deep);
    EXPECT_TRUE(one.tree->node((generated.root() / "nv1/inside").string()));
    EXPECT_TRUE(one.tree->node((generated.root() / "nv2/closed").string()));
    EXPECT_FALSE(one.tree->node((generated.root() / "nv3").string()));

    // One thread is included, so the parallel code path is compared even when it has no other
    // thread to use.
    for (unsigned threads : {1u, 2u, 8u}) {
        SCOPED_TRACE(threads);
        const Mapped many = mapWith(generated.root(), files, true, threads);
        ASSERT_FALSE(many.failure);
        ASSERT_TRUE(many.tree);
        expectSameTree(one.tree->root(), many.tree->root());
        // Beyond the tree, the not-checked list, the examined count and the tallies must match the
        // baseline.
        EXPECT_EQ(many.snapshot.notChecked, one.snapshot.notChecked);
        EXPECT_EQ(many.snapshot.examined, one.snapshot.examined);
        EXPECT_EQ(many.snapshot.counts, one.snapshot.counts);
    }
}

TEST(ParallelMap, CancellingMidWalkJoinsEveryThreadAndClosesEveryDescriptor) {
    test::TempFolder tmp;
    test::FakeFileFacts fake;
    test::GeneratedTree generated(tmp, "root", fake);
    // Taken before the map, so after it the counts can be compared with these.
    const int descriptors = openDescriptors();
    // Threads at work: the map's threads go back to the reserve, where they wait.
    const auto working = [] { return threadsRunning() - ThreadReserve::waiting(); };
    const int threads = working();
    // Stops at the 150th read of values.
    const Mapped mapped = mapCancelledAfterReads(generated.root(), fake, 150);
    ASSERT_TRUE(mapped.failure);
    EXPECT_THROW(std::rethrow_exception(mapped.failure), CancellationError);
    ASSERT_TRUE(mapped.tree);
    // The walk stopped early, with fewer than 500 entries under the root.
    EXPECT_LT(mapped.tree->root().count(), 500);
    // Once the scan has returned, the number of working threads and of open descriptors are back
    // to their starting values.
    EXPECT_EQ(working(), threads);
    EXPECT_EQ(openDescriptors(), descriptors);
}

namespace {

// Copies of the progress figures taken inside the callback, which may run on any of the eight
// threads.
struct Report {
    int64_t examined;
    std::string path;
};

// Maps `root` on eight threads, collecting the progress reports.
Mapped mapReporting(const std::filesystem::path& root, const platform::FileFacts& files, std::vector<Report>& reports) {
    std::mutex lock;
    Scope scope;
    scope.locations = {root};
    // Reports may arrive from several threads at once, so each push happens under the mutex. An
    // entry with no current path is stored as the empty string.
    ScanContext context(scope, Exclusions({}, nullptr, "/nonexistent-home"), [&](const ScanProgress& progress) {
        std::lock_guard guard(lock);
        reports.push_back({progress.examined, progress.current ? progress.current->native() : ""});
    });
    return mapIn(context, root, files, true, 8);
}

} // namespace

TEST(ParallelMap, ReportsEveryTwoHundredFiftySixthEntryOnceWithAPathInsideTheTree) {
    test::TempFolder tmp;
    const auto root = tmp / "root";
    // Names of every kind of byte but "/" and NUL, so that the paths reports and nodes carry are the names' own.
    const std::string odd = std::string("odd \x01\xff\n\xc3\xa9") + "\\";
    // 11 folders of 100 files give 1100 files plus 11 folders, 1111 entries. File 7 in each folder
    // takes the odd name.
    for (int folder = 0; folder < 11; ++folder)
        for (int file = 0; file < 100; ++file)
            tmp.write("root/d" + std::to_string(folder) + "/" + (file == 7 ? odd : "f" + std::to_string(file)), "x");
    std::vector<Report> reports;
    const Mapped mapped = mapReporting(root, platform::FileFacts::live(), reports);
    ASSERT_FALSE(mapped.failure);
    ASSERT_TRUE(mapped.tree);
    EXPECT_EQ(mapped.snapshot.examined, 1111);
    EXPECT_EQ(mapped.tree->root().count(), 1111);

    // Reports from different threads arrive in any order, so they are sorted by their examined
    // count.
    std::sort(reports.begin(), reports.end(), [](const Report& a, const Report& b) { return a.examined < b.examined; });
    std::vector<int64_t> counts;
    std::set<std::string> paths;
    for (const auto& report : reports) {
        counts.push_back(report.examined);
        paths.insert(report.path);
        // Each reported path must name a node of the finished tree.
        EXPECT_TRUE(mapped.tree->node(report.path)) << report.path;
    }
    // With 1111 entries, the multiples of 256 reached are 256, 512, 768 and 1024 (1280 is past the
    // end), and each must be reported once.
    EXPECT_EQ(counts, (std::vector<int64_t>{256, 512, 768, 1024}));
    // Four distinct paths: no two reports named the same entry.
    EXPECT_EQ(paths.size(), 4u);

    const StorageNode* named = mapped.tree->node((root / "d3" / odd).string());
    ASSERT_TRUE(named);
    EXPECT_EQ(named->name(), odd);
    // The odd name survives unchanged in the node's name and full path.
    EXPECT_EQ(named->path(), (root / "d3" / odd).string());
    EXPECT_EQ(named->parent()->name(), "d3");
}

TEST(ParallelMap, ACancelledWalkCountsEveryEntryItHandedOut) {
    test::TempFolder tmp;
    test::FakeFileFacts fake;
    test::GeneratedTree generated(tmp, "root", fake);
    // Stops at the 300th read of values.
    const Mapped mapped = mapCancelledAfterReads(generated.root(), fake, 300);
    ASSERT_TRUE(mapped.failure);
    ASSERT_TRUE(mapped.tree);
    // Every node was an entry counted as examined before it was handed out,
    // however many each thread had counted but not yet told when it stopped.
    // (A package's count holds what is inside it, which the walk never meets:
    // the nodes themselves are compared.)
    const auto nodes = static_cast<int64_t>(mapped.tree->root().descendants().size());
    EXPECT_GE(mapped.snapshot.examined, nodes);
    EXPECT_GT(nodes, 0);
}

TEST(ParallelMap, AFolderRemovedAfterItsValuesWereReadIsAPlaceNotChecked) {
    test::TempFolder tmp;
    const auto root = tmp / "root";
    // keep holds 5000 bytes; gone holds 7000 bytes and a nested folder.
    tmp.write("root/keep/a", std::string(5000, 'x'));
    tmp.write("root/gone/b", std::string(7000, 'x'));
    tmp.write("root/gone/deeper/c", "x");
    platform::FileFacts files = platform::FileFacts::live();
    auto inner = files.values;
    const std::string gone = (root / "gone").string();
    // `inner` is captured by value. `gone` is removed right after its own values are read, so its
    // listing then fails.
    files.values = [&, inner](const platform::Place& place) {
        auto values = inner(place);
        // Taken away between its values and its listing, as another program may.
        if (place.path == gone) std::filesystem::remove_all(gone);
        return values;
    };
    for (bool parallel : {false, true}) {
        SCOPED_TRACE(parallel);
        // The previous iteration removed gone, so its contents are written again before each map.
        tmp.write("root/gone/b", std::string(7000, 'x'));
        tmp.write("root/gone/deeper/c", "x");
        const Mapped mapped = mapWith(root, files, parallel, 4);
        ASSERT_FALSE(mapped.failure);
        ASSERT_TRUE(mapped.tree);
        const StorageNode* node = mapped.tree->node(gone);
        ASSERT_TRUE(node);
        EXPECT_TRUE(node->flags().contains(Flags::notChecked));
        // A folder that disappears between its values and its listing is recorded as
        // volumeUnavailable and gets no children.
        EXPECT_EQ(node->notChecked(), NotCheckedReason::volumeUnavailable());
        EXPECT_TRUE(node->children().empty());
        const StorageNode* keep = mapped.tree->node((root / "keep").string());
        ASSERT_TRUE(keep);
        // gone counts zero, so the root's allocated size is keep's alone.
        EXPECT_EQ(mapped.tree->root().allocated(), keep->allocated());
        EXPECT_EQ(mapped.tree->root().rootPath(), root.string());
    }
}

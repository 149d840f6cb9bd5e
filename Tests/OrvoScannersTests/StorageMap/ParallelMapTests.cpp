// The storage map built on several threads against the one built on the
// scanning thread alone: the same tree, node for node, and the same records.

#include "OrvoScanners/StorageMap/StorageMapScanner.hpp"

#include "Platform/Tasks.hpp"
#include "Support/FakeFileFacts.hpp"
#include "Support/GeneratedTree.hpp"
#include "Support/PinnedLocale.hpp"
#include "Support/TempFolder.hpp"

#include <climits>
#include <dirent.h>
#include <gtest/gtest.h>
#include <tuple>

using namespace orvo;
using Flags = StorageNode::Flags;

namespace {

struct Mapped {
    ScanContext::Snapshot snapshot;
    std::shared_ptr<StorageTree> tree;
    std::exception_ptr failure;
};

Mapped mapWith(const std::filesystem::path& root, const platform::FileFacts& files, bool parallel, unsigned threads) {
    Scope scope;
    scope.locations = {root};
    ScanContext context(scope, Exclusions({}, nullptr, "/nonexistent-home"));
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
    out.snapshot = context.snapshot();
    out.tree = std::dynamic_pointer_cast<StorageTree>(out.snapshot.payload);
    return out;
}

// Everything a node shows, but its children.
auto facts(const StorageNode& n) {
    return std::make_tuple(std::string(n.name()), n.flags().rawValue, n.allocated(), n.logical(), n.rawLogical(),
                           n.count(), n.modified(), n.notChecked(), n.protection(), n.rootPath(),
                           n.children().size());
}

void expectSameTree(const StorageNode& expected, const StorageNode& actual) {
    std::vector<std::pair<const StorageNode*, const StorageNode*>> pending{{&expected, &actual}};
    while (!pending.empty()) {
        auto [e, a] = pending.back();
        pending.pop_back();
        SCOPED_TRACE(e->path());
        ASSERT_EQ(facts(*e), facts(*a));
        EXPECT_EQ(a->parent() ? std::string(a->parent()->name()) : "", e->parent() ? std::string(e->parent()->name()) : "");
        for (std::size_t i = 0; i < e->children().size(); ++i) pending.emplace_back(e->children()[i], a->children()[i]);
    }
}

int openDescriptors() {
    int n = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (::readdir(d)) ++n;
        ::closedir(d);
    }
    return n;
}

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

    const Mapped one = mapWith(generated.root(), files, false, 1);
    ASSERT_FALSE(one.failure);
    ASSERT_TRUE(one.tree);
    // The tree holds what makes it hard, or the comparison shows little.
    const StorageNode& root = one.tree->root();
    int linked = 0, elsewhere = 0, unread = 0;
    bool deep = false;
    for (const StorageNode* n : root.descendants()) {
        deep = deep || (n->name() == "bottom" && n->path().size() > PATH_MAX);
        linked += n->flags().contains(Flags::linked);
        elsewhere += n->flags().contains(Flags::countedElsewhere);
        unread += n->flags().contains(Flags::notChecked);
    }
    EXPECT_GT(linked, 3);
    EXPECT_GT(elsewhere, 3);
    EXPECT_EQ(unread, 4);
    EXPECT_TRUE(deep);
    EXPECT_TRUE(one.tree->node((generated.root() / "nv1/inside").string()));
    EXPECT_TRUE(one.tree->node((generated.root() / "nv2/closed").string()));
    EXPECT_FALSE(one.tree->node((generated.root() / "nv3").string()));

    for (unsigned threads : {1u, 2u, 8u}) {
        SCOPED_TRACE(threads);
        const Mapped many = mapWith(generated.root(), files, true, threads);
        ASSERT_FALSE(many.failure);
        ASSERT_TRUE(many.tree);
        expectSameTree(one.tree->root(), many.tree->root());
        EXPECT_EQ(many.snapshot.notChecked, one.snapshot.notChecked);
        EXPECT_EQ(many.snapshot.examined, one.snapshot.examined);
        EXPECT_EQ(many.snapshot.counts, one.snapshot.counts);
    }
}

TEST(ParallelMap, CancellingMidWalkJoinsEveryThreadAndClosesEveryDescriptor) {
    test::TempFolder tmp;
    test::FakeFileFacts fake;
    test::GeneratedTree generated(tmp, "root", fake);
    platform::FileFacts files = fake.layer();
    std::stop_source stop;
    std::atomic<int> reads{0};
    auto inner = files.values;
    files.values = [&](const platform::Place& place) {
        if (++reads == 150) stop.request_stop();
        return inner(place);
    };
    const int descriptors = openDescriptors();
    const int threads = threadsRunning();
    Mapped mapped;
    {
        CancellationScope scope(stop.get_token());
        mapped = mapWith(generated.root(), files, true, 8);
    }
    ASSERT_TRUE(mapped.failure);
    EXPECT_THROW(std::rethrow_exception(mapped.failure), CancellationError);
    ASSERT_TRUE(mapped.tree);
    EXPECT_LT(mapped.tree->root().count(), 500);
    EXPECT_EQ(threadsRunning(), threads);
    EXPECT_EQ(openDescriptors(), descriptors);
}

/*
 * Checks the storage map scanner, the tree it builds and the protection rules stamped into its
 * nodes. Most tests go through `map`, which runs the scanner straight on a fresh ScanContext over
 * live or fake file facts and returns the snapshot, the tree and any exception thrown.
 * `expectConsistent` then checks that every folder totals its children. `figures` captures
 * per-path sums so detach, reattach and removal can be compared against earlier states. A few
 * tests run the scanner through ScanEngine to check the result it yields, and `rootedAt` redirects
 * whole-path reads below a test folder so that a map of "/" reads a made-up disk.
 */
#include "OrvoScanners/StorageMap/StorageMapScanner.hpp"

#include "OrvoCore/Scan/FileWalker.hpp"
#include "OrvoCore/Scan/ScanEngine.hpp"
#include "OrvoCore/Text/Fixed/StorageMap.hpp"
#include "Platform/Errors.hpp"
#include "Platform/MountTable.hpp"
#include "Platform/Tasks.hpp"
#include "Support/FakeFileFacts.hpp"
#include "Support/PinnedLocale.hpp"
#include "Support/TempFolder.hpp"

#include <atomic>
#include <cerrno>
#include <gtest/gtest.h>
#include <map>
#include <sys/stat.h>
#include <tuple>

using namespace orvo;
using Flags = StorageNode::Flags;
namespace fs = std::filesystem;

namespace {

// Mount points are captured by value and returned on each call. Volume facts come from
// VolumeInfo::of for the given URL. Threads and parallel are not set here, so Environment's own
// defaults apply unless a test changes them afterwards.
StorageMapScanner::Environment environment(const platform::FileFacts& files,
                                           std::vector<std::string> mountPoints = {}) {
    return {.files = &files,
            .mountPoints = [mountPoints] { return mountPoints; },
            .volume = [](const URL& url) { return VolumeInfo::of(url); }};
}

// Protection rules with no extra home folders and no mount rules, only the home path given.
StorageProtection protectionFor(const fs::path& home) { return StorageProtection(home, {}, {}); }

struct Mapped {
    ScanContext::Snapshot snapshot;
    std::shared_ptr<StorageTree> tree;
    std::exception_ptr failure;

    // Throws instead of returning null, so a test that names a missing node fails with the path in
    // its message rather than dereferencing null.
    StorageNode& at(const fs::path& path) const {
        StorageNode* node = tree->node(path.string());
        if (!node) throw std::runtime_error("no node at " + path.string());
        return *node;
    }
};

// Maps `root` straight through the scanner (the engine adds nothing the tree depends on).
Mapped map(const fs::path& root, const platform::FileFacts& files = platform::FileFacts::live(),
           std::function<void(ScanContext&)> before = {}, std::vector<std::string> mountPoints = {},
           Exclusions exclusions = Exclusions({}, nullptr, "/nonexistent-home")) {
    Scope scope;
    scope.locations = {root};
    ScanContext context(scope, exclusions);
    if (before) before(context);
    StorageMapScanner scanner(protectionFor("/nonexistent-home"), environment(files, std::move(mountPoints)));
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

// Uses lstat so a link is measured itself and not its target. st_blocks counts 512-byte units, so
// 8 blocks give 4096. EXPECT_EQ rather than ASSERT is used because the function returns a value.
int64_t allocatedOf(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0);
    return static_cast<int64_t>(st.st_blocks) * 512;
}

// The sums and counts every attached folder must hold, checked from the children.
void expectConsistent(const StorageNode& top) {
    std::vector<const StorageNode*> nodes{&top};
    for (const StorageNode* n : top.descendants()) nodes.push_back(n);
    for (const StorageNode* node : nodes) {
        SCOPED_TRACE(node->path());
        if (node->flags().contains(Flags::notChecked)) {
            EXPECT_TRUE(node->children().empty());
            EXPECT_EQ(std::make_tuple(node->allocated(), node->logical(), node->rawLogical(), node->count()),
                      std::make_tuple(0, 0, 0, 0));
            continue;
        }
        if (!node->isFolder()) {
            EXPECT_TRUE(node->children().empty());
            continue;
        }
        int64_t allocated = 0, logical = 0, rawLogical = 0, count = 0;
        for (const StorageNode* child : node->children()) {
            EXPECT_EQ(child->parent(), node);
            allocated += child->allocated();
            logical += child->logical();
            rawLogical += child->rawLogical();
            count += child->count() + 1;
        }
        EXPECT_EQ(std::make_tuple(node->allocated(), node->logical(), node->rawLogical(), node->count()),
                  std::make_tuple(allocated, logical, rawLogical, count));
    }
}

using Figures = std::tuple<int64_t, int64_t, int64_t, int64_t>;
// Keyed by path, so comparing two results catches both a changed figure and a node that appeared
// or vanished.
std::map<std::string, Figures> figures(const StorageTree& tree) {
    std::map<std::string, Figures> out;
    const StorageNode& root = tree.root();
    out[root.path()] = {root.allocated(), root.logical(), root.rawLogical(), root.count()};
    for (const StorageNode* n : root.descendants()) out[n->path()] = {n->allocated(), n->logical(), n->rawLogical(), n->count()};
    return out;
}

std::vector<std::string> childNames(const StorageNode& node) {
    std::vector<std::string> names;
    for (const StorageNode* child : node.children()) names.emplace_back(child->name());
    return names;
}

} // namespace

TEST(StorageMap, HardLinksCountTheirSpaceOnce) {
    test::TempFolder tmp;
    const auto x = tmp.write("root/a/x", std::string(10000, 'x'));
    tmp.folder("root/b");
    // y becomes a second hard link to x's data inside another folder.
    ASSERT_EQ(::link(x.c_str(), (tmp / "root/b/y").c_str()), 0);
    const auto z = tmp.write("root/z", std::string(500, 'z'));

    // Which link the walk meets first depends on the folder listings.
    std::vector<URL> order;
    Scope scope;
    scope.locations = {tmp / "root"};
    ScanContext probe(scope, Exclusions());
    FileWalker::walk(probe, nullptr, false, [&](const URL& url, FileWalker::Entry, const ResourceValues&) {
        if (url.filename() != "z") order.push_back(url);
    });
    // Exactly the two links must be seen, or indexing order[1] below would be out of range.
    ASSERT_EQ(order.size(), 2u);

    auto mapped = map(tmp / "root");
    ASSERT_TRUE(mapped.tree);
    const StorageNode& first = mapped.at(order[0]);
    const StorageNode& second = mapped.at(order[1]);
    EXPECT_TRUE(first.flags().contains(Flags::linked));
    EXPECT_FALSE(first.flags().contains(Flags::countedElsewhere));
    EXPECT_EQ(first.allocated(), allocatedOf(x));
    EXPECT_GT(first.allocated(), 0);
    EXPECT_EQ(first.logical(), 10000);
    EXPECT_EQ(first.rawLogical(), 10000);
    // The second link shows no allocated or logical space, but its raw logical size still holds
    // the full 10000.
    EXPECT_TRUE(second.flags().contains(Flags::countedElsewhere));
    EXPECT_FALSE(second.flags().contains(Flags::linked));
    EXPECT_EQ(second.allocated(), 0);
    EXPECT_EQ(second.logical(), 0);
    EXPECT_EQ(second.rawLogical(), 10000);

    const StorageNode& root = mapped.tree->root();
    // Space is counted once: x plus z. Logical is 10000 + 500 = 10500. Raw logical counts both
    // links: 10000 + 10000 + 500 = 20500.
    EXPECT_EQ(root.allocated(), allocatedOf(x) + allocatedOf(z));
    EXPECT_EQ(root.logical(), 10500);
    EXPECT_EQ(root.rawLogical(), 20500);
    EXPECT_EQ(root.count(), 5); // a, x, b, y, z
    expectConsistent(root);
}

TEST(StorageMap, UnreadablePlacesBecomeNotCheckedNodesOnlyInsideTheRoot) {
    test::TempFolder tmp;
    tmp.write("root/locked/secret", std::string(5000, 's'));
    tmp.write("root/ok.txt", "ok");
    tmp.write("root/deep/inner/hidden", "h");
    test::FakeFileFacts fake;
    // The fake reports these folders as unreadable with the given errno: EACCES becomes
    // permissionDenied and EIO an ioError carrying the system message.
    fake.unreadable[(tmp / "root/locked").string()] = EACCES;
    fake.unreadable[(tmp / "root/deep/inner").string()] = EIO;

    auto mapped = map(tmp / "root", fake, [&](ScanContext& context) {
        // Places recorded before the map: outside the root, the root itself, a virtual entry.
        context.notChecked(tmp / "elsewhere", NotCheckedReason::permissionDenied());
        context.notChecked(tmp / "root", NotCheckedReason::excluded());
        context.notChecked("/proc", NotCheckedReason::excluded());
    });
    ASSERT_TRUE(mapped.tree);
    const StorageNode& locked = mapped.at(tmp / "root/locked");
    EXPECT_EQ(locked.flags(), Flags{Flags::folder | Flags::notChecked});
    EXPECT_EQ(locked.notChecked(), NotCheckedReason::permissionDenied());
    EXPECT_EQ(std::make_tuple(locked.allocated(), locked.logical(), locked.rawLogical(), locked.count()),
              std::make_tuple(0, 0, 0, 0));
    EXPECT_TRUE(locked.children().empty());
    EXPECT_EQ(locked.refusal(), S::mapUnreadable);
    EXPECT_EQ(mapped.at(tmp / "root/deep/inner").notChecked(), NotCheckedReason::ioError("Input/output error"));

    const StorageNode& root = mapped.tree->root();
    EXPECT_EQ(root.count(), 4); // locked, ok.txt, deep and inner: nothing inside an unreadable place
    // The root's children are locked, ok.txt and deep. inner sits under deep.
    EXPECT_EQ(childNames(root).size(), 3u);
    // A place recorded outside the root gets no node.
    EXPECT_EQ(mapped.tree->node((tmp / "elsewhere").string()), nullptr);
    // The places stay in the result's list as well.
    const auto& places = mapped.snapshot.notChecked;
    EXPECT_NE(std::find(places.begin(), places.end(), NotChecked{tmp / "root/locked", NotCheckedReason::permissionDenied()}),
              places.end());
    expectConsistent(root);
}

TEST(StorageMap, DetachReattachAndRemovalKeepEveryAncestorRight) {
    test::TempFolder tmp;
    tmp.write("root/a/f1", std::string(3000, '1'));
    tmp.write("root/a/f2", std::string(9000, '2'));
    tmp.write("root/a/sub/g", std::string(5000, 'g'));
    tmp.write("root/a/sub/h", std::string(100, 'h'));
    tmp.write("root/b.txt", std::string(1000, 'b'));
    auto mapped = map(tmp / "root");
    ASSERT_TRUE(mapped.tree);
    StorageTree& tree = *mapped.tree;
    const auto original = figures(tree);
    StorageNode& a = mapped.at(tmp / "root/a");
    StorageNode& sub = mapped.at(tmp / "root/a/sub");
    StorageNode& g = mapped.at(tmp / "root/a/sub/g");
    const int64_t rootAllocated = tree.root().allocated();

    // Detaching sub removes its size from every ancestor up to the root.
    tree.detach(sub);
    EXPECT_EQ(tree.root().allocated(), rootAllocated - sub.allocated());
    // Every folder above still totals its children.
    expectConsistent(tree.root());
    // a loses three from its count: sub itself plus g and h.
    EXPECT_EQ(a.count(), std::get<3>(original.at((tmp / "root/a").string())) - 3);
    EXPECT_EQ(tree.node((tmp / "root/a/sub").string()), nullptr);
    EXPECT_EQ(tree.node((tmp / "root/a/sub/g").string()), nullptr);
    EXPECT_EQ(sub.parent(), &a); // kept, so that it can go back
    expectConsistent(tree.root());
    const auto detachedOnce = figures(tree);
    // A second detach of the same node changes nothing.
    tree.detach(sub);
    EXPECT_EQ(figures(tree), detachedOnce);

    // Reattaching restores every figure, and doing it twice changes nothing more. Detaching the
    // root is also a no-op.
    tree.reattach(sub);
    EXPECT_EQ(figures(tree), original);
    tree.reattach(sub);
    EXPECT_EQ(figures(tree), original);
    tree.detach(tree.root());
    EXPECT_EQ(figures(tree), original);

    // A node inside a detached folder changes that folder only; either order of
    // putting both back gives the first figures.
    for (bool folderFirst : {true, false}) {
        // g lies inside sub, which is already detached, so detaching g changes only sub and the
        // attached figures stay as after the first detach.
        tree.detach(sub);
        tree.detach(g);
        EXPECT_EQ(figures(tree), detachedOnce);
        if (folderFirst) {
            tree.reattach(sub);
            tree.reattach(g);
        } else {
            tree.reattach(g);
            tree.reattach(sub);
        }
        EXPECT_EQ(figures(tree), original);
    }

    // Removal: the folder and something inside it, a path outside, a path twice.
    const std::set<std::string> removed{(tmp / "root/a/f1").string(), (tmp / "root/a/sub").string(),
                                        (tmp / "root/a/sub/h").string(), (tmp / "nowhere").string(),
                                        (tmp / "root/missing").string()};
    tree.itemsRemoved(removed);
    EXPECT_EQ(tree.node((tmp / "root/a/f1").string()), nullptr);
    EXPECT_EQ(childNames(a), std::vector<std::string>{"f2"});
    // Only f2 is left under a: f1 is removed, and sub is removed with its contents.
    EXPECT_EQ(a.count(), 1);
    expectConsistent(tree.root());
    const auto afterRemoval = figures(tree);
    // Removing the same set again leaves the figures as they were.
    tree.itemsRemoved(removed);
    EXPECT_EQ(figures(tree), afterRemoval);
}

TEST(StorageMap, ReattachOrdersTheParentBySizeAlone) {
    test::TempFolder tmp;
    tmp.write("root/big", std::string(40000, 'b'));
    tmp.write("root/mid", std::string(20000, 'm'));
    tmp.write("root/small", std::string(5000, 's'));
    auto mapped = map(tmp / "root");
    StorageTree& tree = *mapped.tree;
    // 40000, 20000 and 5000 bytes sort largest first.
    EXPECT_EQ(childNames(tree.root()), (std::vector<std::string>{"big", "mid", "small"}));
    StorageNode& mid = mapped.at(tmp / "root/mid");
    tree.detach(mid);
    EXPECT_EQ(childNames(tree.root()), (std::vector<std::string>{"big", "small"}));
    // mid goes back between big and small by its size, not at the end.
    tree.reattach(mid);
    EXPECT_EQ(childNames(tree.root()), (std::vector<std::string>{"big", "mid", "small"}));
}

TEST(StorageMap, ChildrenGoLargestFirstThenByNameAsTheFileBrowserSortsThem) {
    test::TempFolder tmp;
    // These files are all one byte, so only the name tie-break orders them.
    for (const char* name : {"f10", "f9", "F1", "a", "B"}) tmp.write(std::string("root/") + name, "1");
    tmp.write("root/large", std::string(50000, 'l'));
    auto mapped = map(tmp / "root");
    // large comes first by size. The rest are ordered case-insensitively and number-aware: B
    // before F1, and f9 before f10.
    EXPECT_EQ(childNames(mapped.tree->root()), (std::vector<std::string>{"large", "a", "B", "F1", "f9", "f10"}));
}

TEST(StorageMap, WhatEachKindOfEntryBecomes) {
    test::TempFolder tmp;
    tmp.write("root/X.app/Contents/bin", std::string(3000, 'x'));
    tmp.write("root/X.app/Contents/.data", std::string(7000, 'y'));
    tmp.write("root/.Trashes/old", std::string(2000, 't'));
    tmp.write("root/.hidden", "h");
    tmp.write("root/locked.txt", "l");
    tmp.write("root/clone.bin", std::string(8192, 'c'));
    tmp.write("root/folder/inside", "i");
    test::FakeFileFacts fake;
    fake.locked.insert((tmp / "root/locked.txt").string());
    fake.shared.insert((tmp / "root/clone.bin").string());
    auto mapped = map(tmp / "root", fake);
    ASSERT_TRUE(mapped.tree);

    const StorageNode& app = mapped.at(tmp / "root/X.app");
    // The bundle carries only the bundle flag, not folder. Its contents are summed into it (3000 +
    // 7000 = 10000) and counted (3), but they get no child nodes.
    EXPECT_EQ(app.flags(), Flags{Flags::bundle});
    EXPECT_EQ(app.logical(), 10000);
    EXPECT_EQ(app.rawLogical(), 10000);
    EXPECT_EQ(app.allocated(), allocatedOf(tmp / "root/X.app/Contents/bin") + allocatedOf(tmp / "root/X.app/Contents/.data"));
    EXPECT_EQ(app.count(), 3); // Contents, bin, .data
    EXPECT_TRUE(app.children().empty());
    EXPECT_TRUE(app.modified().has_value());
    EXPECT_EQ(app.refusal(), std::nullopt);

    const StorageNode& trashes = mapped.at(tmp / "root/.Trashes");
    // .Trashes is marked system and hidden, is refused with mapSystem, and still has its 2000
    // bytes measured.
    EXPECT_EQ(trashes.flags(), Flags{Flags::system | Flags::hidden});
    EXPECT_EQ(trashes.logical(), 2000);
    EXPECT_EQ(trashes.refusal(), S::mapSystem);

    EXPECT_EQ(mapped.at(tmp / "root/.hidden").flags(), Flags{Flags::hidden});
    EXPECT_EQ(mapped.at(tmp / "root/locked.txt").flags(), Flags{Flags::locked});
    const StorageNode& clone = mapped.at(tmp / "root/clone.bin");
    EXPECT_EQ(clone.flags(), Flags{Flags::shared});
    // A file the fake reports as shared storage keeps its full allocated size.
    EXPECT_EQ(clone.allocated(), allocatedOf(tmp / "root/clone.bin")); // a clone keeps its full size
    const StorageNode& folder = mapped.at(tmp / "root/folder");
    EXPECT_EQ(folder.flags(), Flags{Flags::folder});
    EXPECT_TRUE(folder.modified().has_value());
    EXPECT_EQ(folder.path(), (tmp / "root/folder").string());
    EXPECT_EQ(folder.url(), tmp / "root/folder");

    const StorageNode& root = mapped.tree->root();
    EXPECT_EQ(root.name(), "root");
    EXPECT_EQ(root.rootPath(), (tmp / "root").string());
    EXPECT_EQ(root.parent(), nullptr);
    // The root node refuses with mapRoot and has no modification date.
    EXPECT_EQ(root.refusal(), S::mapRoot);
    EXPECT_FALSE(root.modified().has_value());
    // Depth first, each child followed by what lies inside it.
    auto below = root.descendants();
    auto at = std::find(below.begin(), below.end(), &folder);
    ASSERT_NE(at, below.end());
    ASSERT_NE(at + 1, below.end());
    EXPECT_EQ((*(at + 1))->name(), "inside");
    // X.app's three inner entries and .Trashes' one file are counted but have no nodes, hence
    // count minus 4.
    EXPECT_EQ(below.size(), static_cast<std::size_t>(root.count()) - 4); // X.app's and .Trashes' insides are not nodes
    expectConsistent(root);
}

TEST(StorageMap, AMapOfManyEntriesKeepsEveryNodeInReach) {
    test::TempFolder tmp;
    for (int d = 0; d < 3; ++d)
        for (int f = 0; f < 200; ++f)
            tmp.write("root/d" + std::to_string(d) + "/f" + std::to_string(f), std::string(static_cast<std::size_t>(f + 1), 'x'));
    auto mapped = map(tmp / "root");
    const StorageNode& root = mapped.tree->root();
    // 3 folders plus 600 files give 603 entries; logical totals 3 × 20100 = 60300.
    EXPECT_EQ(root.count(), 603);
    EXPECT_EQ(root.logical(), 3 * 200 * 201 / 2);
    EXPECT_EQ(mapped.at(tmp / "root/d2/f199").logical(), 200);
    EXPECT_EQ(mapped.at(tmp / "root/d2/f199").parent(), &mapped.at(tmp / "root/d2"));
    expectConsistent(root);
}

TEST(StorageMap, OnlyTheFirstLocationOfTheScopeIsMapped) {
    test::TempFolder tmp;
    tmp.write("root/mine", "m");
    tmp.write("other/theirs", "t");
    Scope scope;
    scope.locations = {tmp / "root", tmp / "other"};
    ScanContext context(scope, Exclusions());
    StorageMapScanner(protectionFor("/nonexistent-home"), environment(platform::FileFacts::live())).scan(context);
    auto tree = std::dynamic_pointer_cast<StorageTree>(context.snapshot().payload);
    ASSERT_TRUE(tree);
    // The second location, other, is not walked.
    EXPECT_EQ(childNames(tree->root()), std::vector<std::string>{"mine"});
    EXPECT_EQ(tree->root().count(), 1);
}

TEST(StorageMap, ARootThatIsAFileIsTheOnlyChildOfTheRootNode) {
    test::TempFolder tmp;
    const auto file = tmp.write("notes.txt", std::string(1234, 'n'));
    // The root is a file, not a folder.
    auto mapped = map(file);
    const StorageNode& root = mapped.tree->root();
    // The root node takes the file's name and holds one child node for the file itself.
    EXPECT_EQ(root.name(), "notes.txt");
    ASSERT_EQ(root.children().size(), 1u);
    const StorageNode& only = *root.children()[0];
    EXPECT_EQ(only.name(), "notes.txt");
    EXPECT_EQ(only.logical(), 1234);
    EXPECT_EQ(root.logical(), 1234);
    EXPECT_EQ(root.count(), 1);
    // The child's path is the file's path with its own name appended again.
    EXPECT_EQ(only.path(), file.string() + "/notes.txt");
}

TEST(StorageMap, NodeLookupByPath) {
    test::TempFolder tmp;
    tmp.write("root/a/f1", "1");
    auto mapped = map(tmp / "root");
    const StorageTree& tree = *mapped.tree;
    const std::string root = (tmp / "root").string();
    StorageNode* a = tree.node(root + "/a");
    StorageNode* f1 = tree.node(root + "/a/f1");
    ASSERT_TRUE(a && f1);
    // Trailing and repeated slashes are tolerated. A prefix without a separator ("…x"), a relative
    // or empty path, and a path continuing below a file all give null.
    const std::vector<std::pair<std::string, StorageNode*>> cases{
        {root, &tree.root()},      {root + "/", &tree.root()}, {root + "//a///f1", f1}, {root + "/a/", a},
        {root + "x", nullptr},     {root + "/missing", nullptr}, {"relative/a", nullptr}, {"", nullptr},
        {root + "/a/f1/more", nullptr},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(tree.node(path), expected) << path;
}

TEST(StorageMap, MappingSlashNeverEntersTheVirtualAndPseudoFileSystems) {
    test::TempFolder tmp;
    tmp.write("root/file", "f");
    const std::string target = (tmp / "root").string();
    // Everything but the way to the temporary folder is hidden by an ignore rule.
    auto onTheWay = [target](const URL& url) {
        const std::string p = url.string();
        return isAtOrUnder(target, p) || isAtOrUnder(p, target) ? IgnoreMatch::none : IgnoreMatch::tree;
    };
    test::FakeFileFacts fake;
    auto mapped = map(
        "/", fake,
        [](ScanContext& context) {
            // These places are recorded as not checked before the map.
            for (const char* p : {"/proc", "/sys", "/dev", "/run", "/.vol", "/cores"})
                context.notChecked(p, NotCheckedReason::permissionDenied());
        },
        {}, Exclusions({}, onTheWay, "/nonexistent-home"));
    ASSERT_TRUE(mapped.tree);
    const StorageNode& root = mapped.tree->root();
    EXPECT_EQ(root.name(), "/");
    EXPECT_EQ(root.path(), "/");
    for (const char* p : {"/proc", "/sys", "/dev", "/run", "/.vol", "/cores"}) {
        EXPECT_EQ(mapped.tree->node(p), nullptr) << p;
        // fake.listings records each folder listed; none may lie at or under a recorded virtual
        // place.
        for (const auto& [listed, times] : fake.listings) EXPECT_FALSE(isAtOrUnder(listed, p)) << listed;
    }
    // The first component of the target path, directly below "/".
    const std::string first = "/" + (++fs::path(target).begin())->string();
    StorageNode* child = mapped.tree->node(first);
    ASSERT_TRUE(child);
    EXPECT_EQ(child->path(), first);
    // That top-level folder carries the system-location protection.
    EXPECT_EQ(child->protection(), S::mapSystemLocation);
    // Lookup of the same folder with doubled leading and trailing slashes finds the same node.
    EXPECT_EQ(mapped.tree->node("//" + first.substr(1) + "//"), child);
    ASSERT_TRUE(mapped.tree->node(target + "/file"));
    expectConsistent(root);
}

TEST(StorageMap, TheResultCarriesTheTreeAndTheWalksFigures) {
    test::TempFolder tmp;
    tmp.write("root/keep", "k");
    tmp.write("root/ignored", "i");
    tmp.write("root/sub/x", "x");
    const auto ignored = tmp / "root/ignored";
    // The ignore rule hides only the one file `ignored`, as a single item.
    Exclusions exclusions({}, [ignored](const URL& url) { return url == ignored ? IgnoreMatch::item : IgnoreMatch::none; },
                          "/nonexistent-home");
    StorageMapScanner scanner(protectionFor("/nonexistent-home"), environment(platform::FileFacts::live()));
    EXPECT_EQ(scanner.name(), S::mapTool);
    EXPECT_EQ(scanner.moduleID(), "storageMap");
    EXPECT_TRUE(scanner.singleLocation());
    EXPECT_EQ(scanner.sizeMeasure(), SizeMeasure::onDisk);
    auto gate = std::make_shared<ActivityGate>();
    auto result = ScanEngine(gate).run(scanner, Scope({tmp / "root"}), exclusions);
    // The map reports no items; its tree travels in the payload.
    EXPECT_TRUE(result.items.empty());
    // The walk examined four entries, and the ignored one is tallied under hiddenByIgnoreList.
    EXPECT_EQ(result.examined, 4); // keep, ignored, sub, x
    EXPECT_EQ(result.counts[ScanCount::hiddenByIgnoreList], 1);
    auto tree = std::dynamic_pointer_cast<StorageTree>(result.payload);
    ASSERT_TRUE(tree);
    EXPECT_EQ(tree->node(ignored.string()), nullptr);
    // The root counts keep, sub and x; the ignored file is not a node.
    EXPECT_EQ(tree->root().count(), 3);

    // With no location there is nothing to map and the payload is null.
    auto none = ScanEngine(gate).run(scanner, Scope(), exclusions);
    EXPECT_EQ(none.payload, nullptr);

    // An excluded root is a not-checked place of the result, not a node.
    Exclusions excludingRoot({tmp / "root"}, nullptr, "/nonexistent-home");
    auto excluded = ScanEngine(gate).run(scanner, Scope({tmp / "root"}), excludingRoot);
    ASSERT_EQ(excluded.notChecked.size(), 1u);
    EXPECT_EQ(excluded.notChecked[0].reason, NotCheckedReason::excluded());
    auto emptyTree = std::dynamic_pointer_cast<StorageTree>(excluded.payload);
    ASSERT_TRUE(emptyTree);
    EXPECT_TRUE(emptyTree->root().children().empty());
}

TEST(StorageMap, ACancelledScanStillDeliversATreeWhoseTotalsMatchItsNodes) {
    test::TempFolder tmp;
    // 20 folders of 10 files give 220 entries, the bound checked below.
    for (int i = 0; i < 20; ++i)
        for (int j = 0; j < 10; ++j) tmp.write("root/d" + std::to_string(i) + "/f" + std::to_string(j), std::string(100 * (j + 1), 'x'));
    std::stop_source stop;
    CancellationScope scope(stop.get_token());
    test::FakeFileFacts fake;
    platform::FileFacts files = fake.layer();
    std::atomic<int> reads{0}; // the map reads values on several threads
    auto inner = files.values;
    files.values = [&](const platform::Place& place) {
        // The stop is requested on the 90th read of values, part way through the walk.
        if (++reads == 90) stop.request_stop();
        return inner(place);
    };
    auto mapped = map(tmp / "root", files);
    ASSERT_TRUE(mapped.failure);
    EXPECT_THROW(std::rethrow_exception(mapped.failure), CancellationError);
    ASSERT_TRUE(mapped.tree);
    const StorageNode& root = mapped.tree->root();
    EXPECT_GT(root.count(), 0);
    EXPECT_LT(root.count(), 220);
    // Even a tree cut short must have folders that total their children.
    expectConsistent(root);
}

TEST(StorageMap, VolumeFactsAreReadWhenTheScanStarts) {
    test::TempFolder tmp;
    tmp.write("root/f", "f");
    // Facts only where this process's mount table lists the mount holding the folder: a chroot's table
    // has no line for the mount its root lies on, and a folder there has none to read.
    auto volume = VolumeInfo::of(tmp.path());
    // VolumeInfo::of finds facts exactly when the process's mount table has a mount holding the
    // folder, so either outcome is accepted.
    ASSERT_EQ(volume.has_value(), platform::mountHolding(tmp.path().string()).has_value());
    if (volume) {
        EXPECT_GT(volume->capacity, 0);
        EXPECT_GE(volume->available, 0);
        EXPECT_LE(volume->available, volume->capacity);
        EXPECT_EQ(volume->purgeable, 0);
        EXPECT_TRUE(isAtOrUnder(tmp.path().string(), volume->root.string()));
        EXPECT_EQ(volume->isStartupDisk, volume->root == "/");
        EXPECT_FALSE(volume->name.empty());
    }
    EXPECT_EQ(VolumeInfo::of("/nonexistent/place"), std::nullopt);

    auto mapped = map(tmp / "root");
    // The tree's volume facts match what VolumeInfo::of reports for the same folder.
    ASSERT_EQ(mapped.tree->volume().has_value(), volume.has_value());
    if (volume) {
        EXPECT_EQ(mapped.tree->volume()->root, volume->root);
        EXPECT_EQ(mapped.tree->volume()->capacity, volume->capacity);
    }

    // Without volume facts the tree is built all the same.
    Scope scope;
    scope.locations = {tmp / "root"};
    ScanContext context(scope, Exclusions());
    auto env = environment(platform::FileFacts::live());
    // No volume facts at all: the tree gets none, but is still built.
    env.volume = [](const URL&) { return std::optional<VolumeInfo>(); };
    StorageMapScanner(protectionFor("/nonexistent-home"), env).scan(context);
    auto tree = std::dynamic_pointer_cast<StorageTree>(context.snapshot().payload);
    ASSERT_TRUE(tree);
    EXPECT_EQ(tree->volume(), std::nullopt);
    EXPECT_EQ(tree->root().count(), 1);
}

TEST(StorageMap, AMountPointInsideTheMapIsTheTopOfADisk) {
    test::TempFolder tmp;
    tmp.write("root/disk/data", "d");
    // The folder is listed as a mount point, so it is the top of a disk.
    auto mapped = map(tmp / "root", platform::FileFacts::live(), {}, {"/", (tmp / "root/disk").string()});
    EXPECT_EQ(mapped.at(tmp / "root/disk").refusal(), S::mapDiskTop);
    // The disk-top refusal does not pass down to what is inside.
    EXPECT_EQ(mapped.at(tmp / "root/disk/data").refusal(), std::nullopt);
}

TEST(StorageProtection, RulesForMacAndLinuxPlaces) {
    const StorageProtection mac("/Users/me", {}, {});
    const StorageProtection lin("/home/me", {"/home/me/Videos", "/home/me/Vorlagen", "/data/Docs"},
                                  {"/media/me/USB", "/home/me/mnt", "/home/bob", "/boot"});
    using R = std::optional<std::string_view>;
    // Each case gives rules, path, whether the path is the map's root, and the expected reason. A
    // root always gets mapRoot. Matching is per path component: /Users/meier is another user, not
    // the home /Users/me, and /variety/x is not /var. Protection marks a folder itself, so most
    // entries one level inside one get no reason.
    const std::vector<std::tuple<const StorageProtection*, std::string, bool, R>> cases{
        {&mac, "/", true, S::mapRoot},
        {&mac, "/Users/me/Projects", true, S::mapRoot},
        {&mac, "/", false, S::mapSystemLocation},
        {&mac, "/Applications", false, S::mapSystemLocation},
        {&mac, "/Volumes/Backup", false, S::mapDiskTop},
        {&mac, "/Volumes/Backup/x", false, std::nullopt},
        {&mac, "/Library/Caches", false, S::mapSystemLocation},
        {&mac, "/Library/Caches/x", false, std::nullopt},
        {&mac, "/Users/me", false, S::mapHome},
        {&mac, "/Users/me/Documents", false, S::mapHomeFolder},
        {&mac, "/Users/me/Applications", false, S::mapHomeFolder},
        {&mac, "/Users/me/Documents/a.txt", false, std::nullopt},
        {&mac, "/Users/me/Projects", false, std::nullopt},
        {&mac, "/Users/me/Library/Caches", false, S::mapLibrary},
        {&mac, "/Users/me/Library/Caches/x", false, std::nullopt},
        {&mac, "/Users/bob", false, S::mapOtherUser},
        {&mac, "/Users/bob/x", false, S::mapOtherUser},
        {&mac, "/Users/meier", false, S::mapOtherUser},
        {&mac, "/Users/Shared", false, S::mapOtherUser},
        {&mac, "/Users/Shared/x", false, std::nullopt},
        {&mac, "/opt/x", false, std::nullopt},
        {&lin, "/home/me", false, S::mapHome},
        {&lin, "/home/me/Downloads", false, S::mapHomeFolder},
        {&lin, "/home/me/Videos", false, S::mapHomeFolder},
        {&lin, "/home/me/Vorlagen", false, S::mapHomeFolder},
        {&lin, "/data/Docs", false, S::mapHomeFolder},
        {&lin, "/home/me/Vorlagen/x", false, std::nullopt},
        {&lin, "/home/me/code", false, std::nullopt},
        {&lin, "/home/other", false, S::mapOtherUser},
        {&lin, "/home/other/x", false, S::mapOtherUser},
        {&lin, "/home/bob", false, S::mapOtherUser}, // another user's mount stays another user's
        {&lin, "/media/me/USB", false, S::mapDiskTop},
        {&lin, "/media/me/USB/x", false, std::nullopt},
        {&lin, "/home/me/mnt", false, S::mapDiskTop},
        {&lin, "/boot", false, S::mapSystemLocation},
        {&lin, "/media/me", false, std::nullopt},
        // The system folders the map measures: nothing in them may be ticked.
        {&lin, "/var/cache/apt/archives/x.deb", false, S::mapSystemLocation},
        {&lin, "/usr/share/doc", false, S::mapSystemLocation},
        {&lin, "/etc/x", false, S::mapSystemLocation},
        {&lin, "/lib/modules", false, S::mapSystemLocation},
        {&lin, "/usr/local/games/x", false, std::nullopt},
        {&lin, "/var/tmp/x", false, std::nullopt},
        {&lin, "/variety/x", false, std::nullopt},
    };
    for (const auto& [rules, path, isRoot, expected] : cases)
        EXPECT_EQ(rules->reason(path, isRoot), expected) << rules->home << " " << path << " " << isRoot;

    // Only the other-user rule passes down.
    EXPECT_EQ(mac.inherited("/Users/Shared/x", S::mapOtherUser), S::mapOtherUser);
    EXPECT_EQ(mac.inherited("/Users/me/Documents/x", S::mapHomeFolder), std::nullopt);
    EXPECT_EQ(lin.inherited("/media/me/USB/x", S::mapDiskTop), std::nullopt);
    EXPECT_EQ(mac.inherited("/Users/me/Documents", S::mapOtherUser), S::mapHomeFolder);
}

TEST(StorageProtection, AFolderSaidToHoldNoProtectedEntryHoldsNone) {
    const StorageProtection mac("/Users/me", {}, {});
    const StorageProtection lin("/home/me", {"/home/me/Bilder", "/data/Docs"}, {"/media/me/USB", "/home/me/mnt"});
    const std::vector<std::string> folders{
        "/",          "/Users",          "/Users/me",        "/Users/me/Library", "/Users/me/Library/Caches",
        "/Users/bob", "/Users/Shared",   "/Users/Shared/x",  "/Users/meier",      "/Volumes",
        "/Library",   "/Library/x",      "/home",            "/home/me",          "/home/me/Library",
        "/home/me/x", "/home/bob",       "/home/bob/x",      "/media",            "/media/me",
        "/media/me/USB", "/data",        "/data/Docs",       "/opt",              "/opt/x/y",
        "/var/tmp",   "/usr/local",      "/usr/local/x"};
    const std::vector<std::string> names{"me", "bob", "Shared", "Documents", "Library", "Caches", "Bilder",
                                         "Docs", "USB", "mnt", "x", "Applications"};
    // For every folder where mayProtectInside says no, no child name may yield a reason. A false
    // answer there lets the scan skip asking for that folder's entries.
    for (const StorageProtection* rules : {&mac, &lin})
        for (const auto& folder : folders) {
            if (rules->mayProtectInside(folder)) continue;
            for (const auto& name : names) {
                const std::string path = folder == "/" ? "/" + name : folder + "/" + name;
                EXPECT_EQ(rules->reason(path, false), std::nullopt) << rules->home << " " << path;
            }
        }
    // The scan still asks wherever it must.
    EXPECT_TRUE(lin.mayProtectInside("/home/bob"));
    EXPECT_TRUE(lin.mayProtectInside("/media/me"));
    EXPECT_FALSE(lin.mayProtectInside("/home/me/x"));
    EXPECT_FALSE(mac.mayProtectInside("/Users/Shared"));
    EXPECT_TRUE(lin.mayProtectInside("/var/cache/apt"));
}

namespace {

// The disk as seen from `stand`, a test folder standing in for "/": whole
// paths are read below it; entries read inside an open folder are there already.
platform::FileFacts rootedAt(const fs::path& stand) {
    // Places read relative to an open folder (folder not -1) are left as they are. Whole paths get
    // `stand` prefixed, and "/" becomes `stand` itself. `storage` lives in each calling lambda
    // until the live call returns, so the Place built from it stays valid for that call.
    const auto& live = platform::FileFacts::live();
    auto moved = [stand](const platform::Place& place, std::string& storage) {
        if (place.folder != -1) return place;
        storage = stand.string() + (place.path == "/" ? std::string() : std::string(place.path));
        return platform::Place::at(storage);
    };
    platform::FileFacts facts = live;
    facts.values = [&live, moved](const platform::Place& place) {
        std::string storage;
        return live.values(moved(place, storage));
    };
    facts.list = [&live, moved](const platform::Place& place) {
        std::string storage;
        return live.list(moved(place, storage));
    };
    facts.probe = [&live, moved](const platform::Place& place) {
        std::string storage;
        return live.probe(moved(place, storage));
    };
    facts.mayShareStorage = [&live, moved](const platform::Place& place) {
        std::string storage;
        return live.mayShareStorage(moved(place, storage));
    };
    facts.sharesStorage = [&live, moved](const platform::Place& place, int64_t allocated) {
        std::string storage;
        return live.sharesStorage(moved(place, storage), allocated);
    };
    return facts;
}

} // namespace

TEST(StorageMap, AMapOfSlashMeasuresTheSystemFoldersAndProtectsWhatIsInThem) {
    test::TempFolder tmp;
    const auto stand = tmp / "slash";
    // Files under the system folders, a user place under /usr/local and /var/tmp, and a /proc
    // entry that must not be entered.
    tmp.write("slash/usr/share/big.dat", std::string(300'000, 'u'));
    tmp.write("slash/usr/local/games/mine", std::string(4000, 'l'));
    tmp.write("slash/var/cache/apt/archives/x.deb", std::string(200'000, 'a'));
    tmp.write("slash/var/tmp/left", std::string(4000, 't'));
    tmp.write("slash/etc/conf", std::string(4000, 'e'));
    tmp.write("slash/bin/tool", std::string(4000, 'b'));
    tmp.write("slash/lib/libx.so", std::string(4000, 'l'));
    tmp.write("slash/proc/1/status", "virtual");
    for (bool parallel : {true, false}) {
        SCOPED_TRACE(parallel ? "parallel" : "one thread");
        const platform::FileFacts files = rootedAt(stand);
        auto environment = ::environment(files);
        // Both the parallel and the one-thread walk must give the same protections.
        environment.parallel = parallel;
        StorageMapScanner scanner(protectionFor("/nonexistent-home"), environment);
        // Through the engine, as the application runs every scan, with the user's exclusions.
        auto result = ScanEngine(std::make_shared<ActivityGate>())
                          .run(scanner, Scope({URL("/")}), Exclusions({}, nullptr, "/nonexistent-home"));
        auto tree = std::dynamic_pointer_cast<StorageTree>(result.payload);
        ASSERT_TRUE(tree);
        for (const char* folder : {"/usr", "/var", "/etc", "/bin", "/lib"}) {
            StorageNode* node = tree->node(folder);
            ASSERT_TRUE(node) << folder << " is measured";
            EXPECT_FALSE(node->flags().contains(Flags::notChecked)) << folder;
            EXPECT_GT(node->allocated(), 0) << folder;
            // Each system folder is measured, not skipped, and carries the system-location
            // refusal.
            EXPECT_EQ(node->refusal(), S::mapSystemLocation) << folder;
        }
        EXPECT_GE(tree->node("/usr")->allocated(), 300'000);
        StorageNode* deb = tree->node("/var/cache/apt/archives/x.deb");
        ASSERT_TRUE(deb);
        EXPECT_EQ(deb->allocated(), allocatedOf(stand / "var/cache/apt/archives/x.deb"));
        EXPECT_EQ(deb->refusal(), S::mapSystemLocation) << "measured, never offered";
        // The users' own places inside them stay free to tick.
        ASSERT_TRUE(tree->node("/usr/local/games/mine"));
        EXPECT_EQ(tree->node("/usr/local/games/mine")->refusal(), std::nullopt);
        EXPECT_EQ(tree->node("/var/tmp/left")->refusal(), std::nullopt);
        // /proc is never mapped, and no not-checked place may come from an exclusion, since the
        // user's exclusions here are empty.
        EXPECT_EQ(tree->node("/proc"), nullptr);
        for (const auto& place : result.notChecked)
            EXPECT_NE(place.reason, NotCheckedReason::excluded()) << place.url;
        expectConsistent(tree->root());
    }
}

TEST(StorageProtection, TheScanStampsTheRulesIntoTheNodes) {
    test::TempFolder tmp;
    const auto home = tmp / "home";
    for (const char* p : {"home/Documents/report", "home/Library/Caches/c", "home/Bilder/b", "home/mnt/m",
                          "home/code/main"})
        tmp.write(p, "x");
    Scope scope;
    // The map covers the whole temporary folder, so both the root and the home inside it get
    // nodes.
    scope.locations = {tmp.path()};
    ScanContext context(scope, Exclusions());
    // Bilder is an extra home folder and mnt is a mount point, giving mapHomeFolder and mapDiskTop
    // below.
    StorageMapScanner scanner(StorageProtection(home, {(home / "Bilder").string()}, {}),
                              environment(platform::FileFacts::live(), {(home / "mnt").string()}));
    scanner.scan(context);
    auto tree = std::dynamic_pointer_cast<StorageTree>(context.snapshot().payload);
    ASSERT_TRUE(tree);
    const std::vector<std::pair<fs::path, std::optional<std::string_view>>> cases{
        {tmp.path(), S::mapRoot},
        {home, S::mapHome},
        {home / "Documents", S::mapHomeFolder},
        {home / "Documents/report", std::nullopt},
        {home / "Library", S::mapHomeFolder},
        {home / "Library/Caches", S::mapLibrary},
        {home / "Library/Caches/c", std::nullopt},
        {home / "Bilder", S::mapHomeFolder},
        {home / "mnt", S::mapDiskTop},
        {home / "mnt/m", std::nullopt},
        {home / "code/main", std::nullopt},
    };
    for (const auto& [path, expected] : cases) {
        StorageNode* node = tree->node(path.string());
        ASSERT_TRUE(node) << path;
        EXPECT_EQ(node->protection(), expected) << path;
    }
}

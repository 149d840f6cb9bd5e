/*
 * Tests how StoragePlanner turns ticked storage-map nodes into a plan and into scan items, using a
 * map that StorageMapScanner builds over a temporary folder where FakeFileFacts marks chosen files
 * as locked, shared, dataless or unreadable. The Map fixture builds the tree, resolves paths
 * relative to "root" into nodes, and logs each path the planner asks to recount before passing it
 * to recountOnDisk. Plan tests check when a ticked folder moves whole and when a lock, a refusal
 * or a disagreeing recount splits it into its children or keeps it. ScanItem tests check sizes,
 * sharing and the folder marks an action later checks on disk.
 */
#include "OrvoScanners/StorageMap/StoragePlanner.hpp"

#include "OrvoCore/Scan/FileWalker.hpp"
#include "OrvoCore/Text/Fixed/StorageMap.hpp"
#include "OrvoScanners/StorageMap/StorageMapScanner.hpp"
#include "Support/FakeFileFacts.hpp"
#include "Support/TempFolder.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace orvo;
using Flags = StorageNode::Flags;
namespace fs = std::filesystem;

namespace {

// Per-test fixture: each test builds the map once, then may change the tree or the disk before
// planning, so the planner sees a stale map.
struct Map {
    test::TempFolder tmp;
    test::FakeFileFacts fake;
    std::shared_ptr<StorageTree> tree;
    // Appended to by the callback from recount(), relative to "root", across every plan call on
    // this fixture; it is never cleared between plans.
    std::vector<std::string> recounted; // paths, in order

    // Maps the fixture's "root" folder through the scanner.
    void build(bool parallel = true) {
        // Only "root" is scanned, with a home path that does not exist, no mount points and no
        // volume info, so only the fake facts and the files written by the test shape the map.
        Scope scope;
        scope.locations = {tmp / "root"};
        ScanContext context(scope, Exclusions({}, nullptr, "/nonexistent-home"));
        StorageMapScanner scanner(StorageProtection("/nonexistent-home", {}, {}),
                                  {.files = &fake.layer(),
                                   .mountPoints = [] { return std::vector<std::string>{}; },
                                   .volume = [](const URL&) { return std::nullopt; },
                                   .parallel = parallel});
        scanner.scan(context);
        // ASSERT_TRUE only returns from build, so a test that goes on after a failed build would
        // use a null tree.
        tree = std::dynamic_pointer_cast<StorageTree>(context.snapshot().payload);
        ASSERT_TRUE(tree);
    }

    StorageNode* at(const std::string& rel) {
        // A missing node throws instead of returning null, so a mistyped path fails the test with
        // its name rather than crashing.
        StorageNode* node = tree->node((tmp / "root" / rel).lexically_normal().string());
        if (!node) throw std::runtime_error("no node at " + rel);
        return node;
    }

    StoragePlanner::Recount recount() {
        // The recorded path is taken before the disk is read, so the log holds every recount the
        // planner asks for, whatever it returns.
        return [this](const URL& url) {
            recounted.push_back(url.lexically_relative(tmp / "root").string());
            return StoragePlanner::recountOnDisk(url);
        };
    }

    std::vector<std::string> names(const std::vector<StorageNode*>& nodes) {
        std::vector<std::string> out;
        for (const StorageNode* node : nodes) out.push_back(fs::path(node->path()).lexically_relative(tmp / "root").string());
        return out;
    }

    // Opt-ins are turned into the nodes' full paths because that is the form plan takes them in;
    // ticked paths keep their order.
    StoragePlanner::Plan plan(const std::vector<std::string>& ticked, const std::set<std::string>& optIns = {}) {
        std::vector<StorageNode*> nodes;
        for (const auto& rel : ticked) nodes.push_back(at(rel));
        std::set<std::string> optInPaths;
        for (const auto& rel : optIns) optInPaths.insert(at(rel)->path());
        return StoragePlanner::plan(nodes, optInPaths, recount());
    }
};

} // namespace

TEST(StoragePlanner, AnUnchangedFolderMovesWholeAndSwallowsWhatIsTickedInsideIt) {
    Map m;
    m.tmp.write("root/a/one", std::string(3000, '1'));
    m.tmp.write("root/a/sub/two", "22");
    m.tmp.write("root/a/Tool.app/Contents/bin", "t");
    m.build();
    // Both "a/sub/two" and "a/sub" lie inside "a", so only "a" is kept, and it is the only path
    // recounted.
    auto plan = m.plan({"a/sub/two", "a", "a/sub"});
    EXPECT_EQ(m.names(plan.move), (std::vector<std::string>{"a"}));
    EXPECT_TRUE(plan.stays.empty());
    EXPECT_EQ(m.recounted, (std::vector<std::string>{"a"})); // the on-disk count agrees with the map's

    // No ticked nodes gives an empty plan.
    EXPECT_EQ(StoragePlanner::plan({}, {}, m.recount()), StoragePlanner::Plan{});
}

TEST(StoragePlanner, ALockedFileSplitsItsFolderAndMovesAloneOnlyWhenOptedIn) {
    Map m;
    m.tmp.write("root/a/locked", "L");
    m.tmp.write("root/a/free", "F");
    m.tmp.write("root/a/sub/deeper", "D");
    m.fake.locked.insert((m.tmp / "root/a/locked").string());
    m.build();
    ASSERT_TRUE(m.at("a/locked")->flags().contains(Flags::locked));

    // The opt-in lets the locked file move as an item of its own once the lock has split "a".
    auto optedIn = m.plan({"a"}, {"a/locked"});
    // Children go in the map's order: all three take one block, so by name.
    EXPECT_EQ(m.names(optedIn.move), (std::vector<std::string>{"a/free", "a/locked", "a/sub"}));
    EXPECT_TRUE(optedIn.stays.empty());
    // The folder is never recounted: the lock already splits it, before any disk read.
    EXPECT_EQ(m.recounted, (std::vector<std::string>{"a/sub"}));

    // Without the opt-in the locked file stays and its siblings still move.
    auto notOptedIn = m.plan({"a"});
    EXPECT_EQ(m.names(notOptedIn.move), (std::vector<std::string>{"a/free", "a/sub"}));
    EXPECT_EQ(m.names(notOptedIn.stays), (std::vector<std::string>{"a/locked"}));
}

TEST(StoragePlanner, ALockDeepDownSplitsEveryFolderAboveIt) {
    Map m;
    m.tmp.write("root/a/b/c/locked", "L");
    m.tmp.write("root/a/b/c/free", "F");
    m.tmp.write("root/a/b/side", "S");
    m.tmp.write("root/a/other/x", "X");
    m.fake.locked.insert((m.tmp / "root/a/b/c/locked").string());
    m.build();
    // The lock splits "a", "a/b" and "a/b/c" in turn, while "a/other" holds no lock and moves
    // whole.
    auto plan = m.plan({"a"});
    EXPECT_EQ(m.names(plan.move), (std::vector<std::string>{"a/b/c/free", "a/b/side", "a/other"}));
    EXPECT_EQ(m.names(plan.stays), (std::vector<std::string>{"a/b/c/locked"}));
}

TEST(StoragePlanner, ARecountThatDisagreesSplitsTheFolder) {
    Map m;
    m.tmp.write("root/a/kept", std::string(10, 'k'));
    m.tmp.write("root/a/ignored", std::string(20, 'i'));
    m.tmp.write("root/b/file", "b");
    m.tmp.folder("root/empty");
    m.build();

    // Taken out of the map: the folder on disk holds more than the map shows.
    m.tree->detach(*m.at("a/ignored"));
    // Changed since the scan: a file appeared in the empty folder.
    m.tmp.write("root/empty/new", "n");
    // Changed since the scan, and it has children to fall back on.
    m.tmp.write("root/b/added", "a");

    // "a" recounts to 30 bytes against the map's 10 and splits into "a/kept"; "b" splits into
    // "b/file", and "b/added" is left out because the map never saw it; "empty" has no children to
    // split into, so it stays.
    auto plan = m.plan({"a", "empty", "b"});
    EXPECT_EQ(m.names(plan.move), (std::vector<std::string>{"a/kept", "b/file"}));
    EXPECT_EQ(m.names(plan.stays), (std::vector<std::string>{"empty"}));
}

TEST(StoragePlanner, RefusedNodesStay) {
    Map m;
    m.tmp.write("root/a/Cloud.app/Contents/data", "c");
    m.tmp.write("root/a/plain", "p");
    m.tmp.write("root/a/.fseventsd/0001", "f");
    m.tmp.write("root/a/unreadable/x", "u");
    m.fake.dataless.insert((m.tmp / "root/a/Cloud.app/Contents/data").string());
    m.fake.unreadable[(m.tmp / "root/a/unreadable").string()] = EACCES;
    m.build();
    ASSERT_EQ(m.at("a/Cloud.app")->refusal(), S::mapCloud);
    ASSERT_EQ(m.at("a/.fseventsd")->refusal(), S::mapSystem);
    ASSERT_EQ(m.at("a/unreadable")->refusal(), S::mapUnreadable);

    // Ticking "a/Cloud.app" as well as "a" still leaves it in stays, because it is refused.
    auto plan = m.plan({"a", "a/Cloud.app"});
    EXPECT_EQ(m.names(plan.move), (std::vector<std::string>{"a/plain"}));
    std::vector<std::string> stays = m.names(plan.stays);
    // The order of stays is not asserted, so it is sorted first.
    std::sort(stays.begin(), stays.end());
    EXPECT_EQ(stays, (std::vector<std::string>{"a/.fseventsd", "a/Cloud.app", "a/unreadable"}));
    // Refused children split "a" before any disk read, and "a/plain" is a file, so nothing is
    // recounted.
    EXPECT_TRUE(m.recounted.empty());

    // The root of the map is refused itself and splits into its children.
    plan = m.plan({"."});
    EXPECT_EQ(m.names(plan.move), (std::vector<std::string>{"a/plain"}));
}

TEST(StoragePlanner, ScanItemsCarryTheNodesSizesAndSharing) {
    Map m;
    m.tmp.write("root/f/first", std::string(5000, 'h'));
    fs::create_hard_link(m.tmp / "root/f/first", m.tmp / "root/f/second");
    m.tmp.write("root/Tool.app/Contents/bin", std::string(700, 't'));
    m.tmp.write("root/clone", std::string(100, 'c'));
    m.tmp.write("root/locked", "l");
    m.fake.shared.insert((m.tmp / "root/clone").string());
    m.fake.locked.insert((m.tmp / "root/locked").string());
    m.build();

    // Which of the two links carries countedElsewhere is not fixed by the test, so the flag picks
    // it.
    const StorageNode* counted = m.at("f/first")->flags().contains(Flags::countedElsewhere) ? m.at("f/first") : m.at("f/second");
    const StorageNode* linked = counted == m.at("f/first") ? m.at("f/second") : m.at("f/first");
    ScanItem item = StoragePlanner::scanItem(*counted, std::string(S::mapReason));
    EXPECT_EQ(item.url, fs::path(counted->path()));
    EXPECT_EQ(item.kind, ItemKind::file);
    // The link counted elsewhere reports zero size, so the 5000 bytes are not counted twice; the
    // other link carries them.
    EXPECT_EQ(item.logicalSize, 0);
    EXPECT_EQ(item.allocatedSize, 0);
    EXPECT_EQ(item.sharing, StorageSharing::hardLinked);
    EXPECT_EQ(item.reason, "Chosen in the storage map.");
    EXPECT_EQ(item.safety, SafetyClass::removable());
    EXPECT_EQ(StoragePlanner::scanItem(*linked, "").sharing, StorageSharing::hardLinked);
    EXPECT_EQ(StoragePlanner::scanItem(*linked, "").logicalSize, 5000);

    // A folder counts every link of what it holds.
    item = StoragePlanner::scanItem(*m.at("f"), "");
    EXPECT_EQ(item.kind, ItemKind::folder);
    // 2 links × 5000 bytes = 10000: the folder counts both links.
    EXPECT_EQ(item.logicalSize, 10000);
    EXPECT_EQ(item.allocatedSize, m.at("f")->allocated());
    EXPECT_EQ(item.modified, m.at("f")->modified());

    item = StoragePlanner::scanItem(*m.at("Tool.app"), "");
    EXPECT_EQ(item.kind, ItemKind::bundle);
    // A bundle's size is what it holds: the 700-byte "bin".
    EXPECT_EQ(item.logicalSize, 700);

    EXPECT_EQ(StoragePlanner::scanItem(*m.at("clone"), "").sharing, StorageSharing::sharedStorage);
    item = StoragePlanner::scanItem(*m.at("locked"), "");
    EXPECT_TRUE(item.isLocked);
    // A locked file that is neither shared nor hard-linked has no sharing, and this item leaves
    // lastOpened and created unset.
    EXPECT_EQ(item.sharing, std::nullopt);
    EXPECT_EQ(item.lastOpened, std::nullopt);
    EXPECT_EQ(item.created, std::nullopt);
}

// A folder's item carries the folders the map met in it as the check before an
// action meets them on disk, whichever way the map was read; a folder of the
// same size swapped in since, or one taken out of the map and put back, is
// told apart by that check alone.
TEST(StoragePlanner, AFoldersItemCarriesTheFoldersTheMapMetAsTheCheckMeetsThem) {
    for (const bool parallel : {false, true}) {
        SCOPED_TRACE(parallel ? "read on several threads" : "read on one");
        Map m;
        m.tmp.write("root/a/one", std::string(3000, '1'));
        m.tmp.write("root/a/sub/two", "22");
        m.tmp.write("root/a/sub/deeper/three", "333");
        m.tmp.write("root/a/Tool.app/Contents/bin", "t");
        m.tmp.write("root/elsewhere/three", "xyz");
        m.build(parallel);
        auto onDisk = [&](const std::string& rel) {
            FileWalker::ReadFolders read;
            // Reads the folder as it stands on disk through the live file facts and collects the
            // folder marks it met.
            FileWalker::summarize(m.tmp / "root" / rel, [] {}, platform::FileFacts::live(), &read);
            return read.marks;
        };
        for (const char* rel : {"a", "a/sub", "a/sub/deeper", "a/Tool.app"}) {
            const ScanItem item = StoragePlanner::scanItem(*m.at(rel), "");
            EXPECT_EQ(item.folders, onDisk(rel)) << rel;
        }
        // A file carries no folder marks.
        EXPECT_EQ(StoragePlanner::scanItem(*m.at("a/one"), "").folders, std::nullopt);

        // Copied before the detach so the later comparisons are against the marks as first read.
        const ScanItem a = StoragePlanner::scanItem(*m.at("a"), "");
        StorageNode* sub = m.at("a/sub");
        m.tree->detach(*sub);
        EXPECT_NE(m.at("a")->folders(), a.folders);
        m.tree->reattach(*sub);
        EXPECT_EQ(m.at("a")->folders(), a.folders);

        // "deeper" (3 bytes, "333") is swapped for "elsewhere" (3 bytes, "xyz"), so size and count
        // stay the same.
        ASSERT_EQ(::rename((m.tmp / "root/a/sub/deeper").c_str(), (m.tmp / "away").c_str()), 0);
        ASSERT_EQ(::rename((m.tmp / "root/elsewhere").c_str(), (m.tmp / "root/a/sub/deeper").c_str()), 0);
        // The recount sees the same size and count, so only the folder marks can show the swap.
        EXPECT_EQ(StoragePlanner::recountOnDisk(m.tmp / "root/a"), (StoragePlanner::Measure{a.logicalSize, m.at("a")->count()}));
        EXPECT_NE(onDisk("a"), a.folders);
    }
}

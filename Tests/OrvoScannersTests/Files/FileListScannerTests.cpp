/*
 * Tests the scanner that lists everything under chosen folders, run through ScanEngine with a
 * fresh ActivityGate. The helpers run one scan and key its items by their path relative to the
 * chosen folder, so expectations compare sorted relative paths. The tests check three things:
 * plain folders are walked but not listed, and packages and bookkeeping folders are listed once as
 * a whole with the sizes of their contents. They also check the scanner's fixed answers to the
 * engine's option queries.
 */
#include "OrvoScanners/Files/FileListScanner.hpp"

#include "OrvoCore/Scan/FileWalker.hpp"
#include "OrvoCore/Scan/ScanEngine.hpp"
#include "Support/TempFolder.hpp"

#include <gtest/gtest.h>
#include <map>

using namespace orvo;
namespace fs = std::filesystem;

namespace {

// Runs one full scan of the given places with FileListScanner; exclusions default to none.
ScanResult listOf(const std::vector<URL>& places, Exclusions exclusions = {}) {
    return ScanEngine(std::make_shared<ActivityGate>()).run(FileListScanner(), Scope(places), exclusions);
}

// A std::map sorts the items by relative path, so expectations do not depend on the order the walk
// met them; emplace keeps the first item if two share a path.
std::map<std::string, ScanItem> byPath(const ScanResult& result, const fs::path& base) {
    std::map<std::string, ScanItem> items;
    for (const auto& item : result.items) items.emplace(item.url.lexically_relative(base).string(), item);
    return items;
}

} // namespace

TEST(FileListScanner, ListsFilesAndPackagesOnceAndBookkeepingAsSystem) {
    test::TempFolder tmp;
    tmp.write("chosen/notes.txt", "hello");
    tmp.write("chosen/.hidden", "x");
    tmp.write("chosen/deeper/inside.bin", std::string(3000, 'b'));
    tmp.write("chosen/Tool.app/Contents/MacOS/tool", std::string(7000, 't'));
    tmp.write("chosen/Tool.app/Contents/.secret", "s");
    tmp.write("chosen/.fseventsd/0000001", std::string(100, 'f'));
    tmp.folder("chosen/empty");

    auto result = listOf({tmp / "chosen"});
    auto items = byPath(result, tmp / "chosen");
    std::vector<std::string> paths;
    // Structured bindings over the map yield the paths in sorted order, so the expected vector
    // below is written sorted.
    for (const auto& [path, item] : items) paths.push_back(path);
    // Folders are entered but not listed; nothing inside the package or the bookkeeping folder is.
    EXPECT_EQ(paths, (std::vector<std::string>{".fseventsd", ".hidden", "Tool.app", "deeper/inside.bin", "notes.txt"}));

    const ScanItem& package = items.at("Tool.app");
    const auto tree = FileWalker::tree(tmp / "chosen/Tool.app");
    EXPECT_EQ(package.kind, ItemKind::bundle);
    // 7001 is the 7000-byte tool plus the one-byte .secret, so a package's logical size sums every
    // file inside it, hidden ones included.
    EXPECT_EQ(package.logicalSize, 7001);
    EXPECT_EQ(package.allocatedSize, tree.allocated);
    EXPECT_EQ(package.newestInside, tree.newest);
    EXPECT_EQ(package.reason, "In the chosen folder");
    EXPECT_EQ(package.safety, SafetyClass::removable());

    const ScanItem& bookkeeping = items.at(".fseventsd");
    EXPECT_EQ(bookkeeping.kind, ItemKind::folder);
    EXPECT_EQ(bookkeeping.reason, "File-system bookkeeping");
    EXPECT_EQ(bookkeeping.safety, SafetyClass::system());
    EXPECT_EQ(bookkeeping.logicalSize, 100);

    const ScanItem& file = items.at("notes.txt");
    EXPECT_EQ(file.kind, ItemKind::file);
    EXPECT_EQ(file.logicalSize, 5);
    EXPECT_EQ(file.category, std::nullopt);
    EXPECT_EQ(file.reason, "In the chosen folder");
    // The seven are notes.txt, .hidden, deeper, deeper/inside.bin, Tool.app, .fseventsd and empty;
    // the package and the bookkeeping folder each count once, and nothing inside them adds to the
    // count.
    EXPECT_EQ(result.examined, 7); // the walk counts what it passes, not what it enters
}

TEST(FileListScanner, ABookkeepingPlaceChosenItselfAndAnEmptyFolder) {
    test::TempFolder tmp;
    tmp.write("volume/.Spotlight-V100/store.db", "db");
    tmp.folder("empty");
    // A chosen place that is itself bookkeeping becomes the single item, and the chosen empty
    // folder yields neither an item nor a not-checked note.
    auto result = listOf({tmp / "volume/.Spotlight-V100", tmp / "empty"});
    ASSERT_EQ(result.items.size(), 1u);
    EXPECT_EQ(result.items[0].url, tmp / "volume/.Spotlight-V100");
    EXPECT_EQ(result.items[0].safety, SafetyClass::system());
    EXPECT_EQ(result.items[0].reason, "File-system bookkeeping");
    EXPECT_TRUE(result.notChecked.empty());
}

TEST(FileListScanner, AnswersWithTheDefaults) {
    FileListScanner scanner;
    EXPECT_EQ(scanner.name(), "File list");
    EXPECT_EQ(scanner.moduleID(), "dev.files");
    EXPECT_FALSE(scanner.fixedScope());
    EXPECT_FALSE(scanner.singleLocation());
    EXPECT_EQ(scanner.sizeMeasure(), SizeMeasure::onDisk);
    EXPECT_EQ(scanner.dateColumn(), DateField::modified);
}

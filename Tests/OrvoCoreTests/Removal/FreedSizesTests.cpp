// What an action says it freed, in its log and in the figures read from the log,
// against what the disk gives back once the Trash is emptied.

#include "ExecutorFixture.hpp"
#include "OrvoCore/Scan/FileWalker.hpp"
#include "OrvoCore/Scan/FreedSpace.hpp"
#include "OrvoCore/System/Overview.hpp"
#include "Platform/Calendar.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace orvo;
using namespace orvo::test;
namespace fs = std::filesystem;

namespace {

// The blocks the file at `p` holds, as df counts them.
int64_t blocksOf(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return static_cast<int64_t>(st.st_blocks) * 512;
}

// The item a scan records, a link to a file with other links marked as such.
ScanItem found(const fs::path& p, const platform::FileFacts& files) {
    ScanItem item = scanned(p, files);
    noteLinks(item, *FileWalker::values(p, files));
    return item;
}

} // namespace

// A linked pair whose both links go frees its file once, with the second link;
// a file whose other link stays outside the choice frees nothing; a plain file
// frees its blocks. The entries, the log and the overview say just that.
TEST(FreedSizes, EachFileCountsOnceAndOnlyWhenItsLastLinkGoes) {
    ExecutorFixture fx;
    const fs::path pairA = fx.tmp.write("found/pair-a", std::string(20000, 'a'));
    const fs::path pairB = fx.tmp / "found/pair-b";
    fs::create_hard_link(pairA, pairB);
    const fs::path kept = fx.tmp.write("found/kept-elsewhere", std::string(30000, 'k'));
    const fs::path outside = fx.tmp / "outside/link";
    fs::create_directories(outside.parent_path());
    fs::create_hard_link(kept, outside);
    const fs::path plain = fx.tmp.write("found/plain", std::string(9000, 'p'));

    const int64_t pair = blocksOf(pairA), alone = blocksOf(plain);
    ASSERT_GT(pair, 0);
    ASSERT_GT(blocksOf(kept), 0);
    // What df shows once the Trash is emptied: the pair's blocks and the plain
    // file's; the file still linked from outside keeps its blocks.
    const int64_t df = pair + alone;

    std::vector<PlannedAction> actions;
    for (const auto& p : {pairA, pairB, kept, plain}) actions.push_back(planned(found(p, fx.files)));
    const ActionReport report = fx.run(actions);

    ASSERT_EQ(report.entries.size(), 4u);
    std::vector<int64_t> sizes;
    for (const auto& entry : report.entries) {
        EXPECT_EQ(entry.outcome, Outcome::movedToTrash) << entry.originalPath << " " << entry.reason.value_or("");
        sizes.push_back(entry.size);
    }
    EXPECT_EQ(sizes, (std::vector<int64_t>{0, pair, 0, alone}));
    EXPECT_TRUE(present(outside));
    EXPECT_EQ(report.size(Outcome::movedToTrash), df);

    // The footer and the sheet count the same choice the same way.
    FreedSpace footer;
    for (const auto& action : actions) footer.add(action.item);
    EXPECT_EQ(footer.total(), df);

    int64_t logged = 0;
    for (const auto& entry : fx.logged()) logged += entry.size;
    EXPECT_EQ(logged, df);
    const auto stats = OverviewStats::make(fx.logged(), Date::now(), std::nullopt, platform::Calendar{"UTC"});
    EXPECT_EQ(stats.freedThisMonth, df);
    EXPECT_EQ(stats.freedAll, df);
}

// A link that could not go keeps its file: the other link's move gives nothing back.
TEST(FreedSizes, ALinkLeftBehindKeepsItsFileFromTheFigures) {
    ExecutorFixture fx;
    const fs::path first = fx.tmp.write("found/first", std::string(20000, 'a'));
    const fs::path second = fx.tmp / "found/second";
    fs::create_hard_link(first, second);
    fx.inUse.insert(second.string());

    const ActionReport report = fx.run({planned(found(first, fx.files)), planned(found(second, fx.files))});
    ASSERT_EQ(report.entries.size(), 2u);
    EXPECT_EQ(report.entries[0].outcome, Outcome::movedToTrash);
    EXPECT_EQ(report.entries[1].outcome, Outcome::skippedInUse);
    EXPECT_EQ(report.size(Outcome::movedToTrash), 0);
    EXPECT_EQ(OverviewStats::make(fx.logged(), Date::now(), std::nullopt, platform::Calendar{"UTC"}).freedAll, 0);
}

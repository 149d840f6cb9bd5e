// The bounds of what the service reads for one call, over the service in one
// process with a test root: a hold's measures, however many folder items it
// names, and the scan's looks, shared between the places its items come from.
// The bounds are made small here; the figures that ship are the benchmark's.
#include "OrvoHelper/HelperService.hpp"
#include "OrvoCore/HelperProtocol/HelperProtocol.hpp"
#include "OrvoCore/Text/Fixed/Reasons.hpp"
#include "OrvoHelper/HoldingArea.hpp"
#include "OrvoHelper/SystemJunk.hpp"
#include "Support/Helper/JunkList.hpp"
#include "Support/TempFolder.hpp"

#include <atomic>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <string>
#include <vector>

using namespace orvo;
namespace fs = std::filesystem;

namespace {

const std::string firstAction = "0B7A31C4-5E2D-4F8A-9C61-3D2E8F4A7B10";
const std::string secondAction = "6D1F0E9A-2B3C-4D5E-8F70-A1B2C3D4E5F6";

HelperService linuxService(const fs::path& root, const platform::FileFacts& files) {
    return HelperService(
        root, [](const std::vector<std::string>& line) { return CommandResult{line.at(0), 0, 0, ""}; },
        [](const std::string&) { return true; }, HelperLayout::linuxSystem(), files);
}

std::size_t filesIn(const fs::path& folder) {
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator(folder)) count += entry.is_regular_file() ? 1 : 0;
    return count;
}

} // namespace

// One call may name a thousand folder items: their measures together read no
// more entries than one scan measures of all it lists. The items measured
// whole within that are held as ever; one the bound cuts short, and every one
// after it, is refused as left for another call (not as changed: they are
// what the scan listed) and left where it is, whole. A call of its own
// measures within a bound of its own.
TEST(HelperServiceBounds, AHoldOfManyFolderItemsMeasuresWithinTheScansBoundAndLeavesTheRestForAnotherCall) {
    test::TempFolder root;
    constexpr int items = 5, filesEach = 8;
    std::vector<fs::path> folders;
    for (int i = 0; i < items; ++i) {
        for (int f = 0; f < filesEach; ++f)
            root.write("var/cache/item" + std::to_string(i) + "/f" + std::to_string(f), std::string(100, 'x'));
        folders.push_back(root / ("var/cache/item" + std::to_string(i)));
    }
    // A file has nothing inside to read: the bound never refuses it.
    const fs::path lone = root.write("var/cache/lone.bin", std::string(5000, 'x'));
    std::atomic<std::size_t> readInside = 0;
    platform::FileFacts files = platform::FileFacts::live();
    files.values = [&, values = files.values](const platform::Place& place) {
        for (const auto& folder : folders)
            if (std::string_view(place.path).starts_with(folder.string() + "/")) ++readInside;
        return values(place);
    };
    HelperService service = linuxService(root.path(), files);
    HelperService::CallerScope as(61031);

    // Listed within the bounds that ship; asked in this order.
    const auto listed = test::listedItems(service.scanSystemJunk());
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), static_cast<std::size_t>(items + 1));
    auto requestsFor = [&](const std::vector<fs::path>& paths) {
        std::vector<HoldRequest> requests;
        for (const auto& path : paths)
            for (const auto& item : *listed)
                if (item.path == path.string()) requests.push_back({item.path, item.size, item.modified});
        EXPECT_EQ(requests.size(), paths.size());
        return HelperJSON::encode(requests).value();
    };
    auto hold = [&](const std::vector<fs::path>& paths, const std::string& action) {
        readInside = 0;
        return HelperJSON::decodeHoldOutcomes(service.hold(requestsFor(paths), action)).value();
    };

    // Three whole items and one entry of the fourth fit.
    service.junkBounds.measuredPerItem = 10;
    service.junkBounds.measuredPerScan = 3 * filesEach + 1;
    std::vector<fs::path> asked = folders;
    asked.push_back(lone);
    const auto outcomes = hold(asked, firstAction);
    ASSERT_EQ(outcomes.size(), asked.size());
    EXPECT_LE(readInside, service.junkBounds.measuredPerScan);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(outcomes[i].ok) << i << " " << outcomes[i].reason.value_or("");
        EXPECT_FALSE(fs::exists(folders[i]));
        ASSERT_TRUE(outcomes[i].heldPath);
        EXPECT_EQ(filesIn(*outcomes[i].heldPath), static_cast<std::size_t>(filesEach));
    }
    for (int i = 3; i < items; ++i) {
        EXPECT_FALSE(outcomes[i].ok) << i;
        EXPECT_EQ(outcomes[i].reason, std::string(HoldingArea::callMeasuredEnough)) << i;
        EXPECT_EQ(filesIn(folders[i]), static_cast<std::size_t>(filesEach)) << i;
    }
    EXPECT_TRUE(outcomes[items].ok) << outcomes[items].reason.value_or("");

    // Within the bound, a hold is what it was.
    const auto rest = hold({folders[3], folders[4]}, secondAction);
    ASSERT_EQ(rest.size(), 2u);
    for (const auto& outcome : rest) {
        EXPECT_TRUE(outcome.ok) << outcome.reason.value_or("");
        ASSERT_TRUE(outcome.heldPath);
        EXPECT_EQ(filesIn(*outcome.heldPath), static_cast<std::size_t>(filesEach));
    }
    EXPECT_EQ(readInside, 2u * filesEach);
}

// A service account's folder under /var/log (two here, so that whichever the
// disk lists first, the other comes after it) filled with folders of rotated
// logs takes of the scan's looks no more than its share: /var/log's own
// rotated logs are each examined and listed, and so are some of each
// account's.
TEST(HelperServiceBounds, AServiceAccountsManyFullFoldersLeaveVarLogsOwnRotatedLogsExaminedAndListed) {
    test::TempFolder root;
    constexpr int subfolders = 5, logsEach = 45, own = 30;
    const std::vector<std::string> accounts{"svc", "svc2"};
    for (const auto& account : accounts)
        for (int s = 0; s < subfolders; ++s)
            for (int l = 0; l < logsEach; ++l)
                root.write("var/log/" + account + "/s" + std::to_string(s) + "/job" + std::to_string(l) + ".log.1",
                           std::string(100, 'x'));
    std::set<std::string> ownLogs;
    for (int l = 1; l <= own; ++l) ownLogs.insert(root.write("var/log/syslog." + std::to_string(l), "rotated").string());
    // Each entry the scan examines has its values read.
    std::atomic<std::size_t> examined = 0;
    platform::FileFacts files = platform::FileFacts::live();
    files.values = [&, values = files.values](const platform::Place& place) {
        if (std::string_view(place.path).starts_with((root / "var/log").string() + "/")) ++examined;
        return values(place);
    };
    HelperService service = linuxService(root.path(), files);
    // Fewer than one account's logs alone.
    service.junkBounds.examinedPerScan = 200;
    HelperService::CallerScope as(61032);

    const auto list = HelperJSON::decodeSystemJunkList(service.scanSystemJunk());
    ASSERT_TRUE(list);
    std::set<std::string> listedOwn;
    std::map<std::string, std::size_t> ofAccount;
    for (const auto& item : list->items) {
        if (ownLogs.contains(item.path)) listedOwn.insert(item.path);
        for (const auto& account : accounts)
            if (item.path.starts_with((root / "var/log" / account).string() + "/")) ++ofAccount[account];
    }
    EXPECT_EQ(listedOwn, ownLogs);
    for (const auto& leftOut : list->leftOut)
        EXPECT_NE(leftOut.folder, (root / "var/log").string()) << "none of /var/log's own left unexamined";
    // Four places (/var/cache's own children, /var/log's, and each account's
    // folder) are each sure of a fourth; an account's folder and its five
    // take six of it.
    const std::size_t share = service.junkBounds.examinedPerScan / 4 - (1 + subfolders);
    for (const auto& account : accounts) EXPECT_GE(ofAccount[account], share) << account;
    EXPECT_LE(examined, service.junkBounds.examinedPerScan);
    int64_t notExamined = 0;
    for (const auto& leftOut : list->leftOut) notExamined += leftOut.notExamined;
    EXPECT_GT(notExamined, 0);
}

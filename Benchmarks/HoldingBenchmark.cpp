// A hold of the most items one request takes (1,000) into the helper's holding
// area, with its log on a real file system (every line it is about to write
// flushed with fdatasync, as the service does), while another user puts back
// and holds one item after another: how long the large hold takes, how long
// the other user's calls wait at worst, and how many of them are answered
// that the holding area is busy.
//
// And a hold of many folder items of 49,999 entries each (a file and its links,
// which whoever owns a folder under /var/log can make in a moment) in one
// call: how long it takes, and how many items it holds and refuses. Its
// measures together read no more entries than one scan measures of all it
// lists (SystemJunkCatalog::Bounds::measuredPerScan), however many items it
// names; the items past that are refused as changed since the scan.
//
// And the system junk scan beside a folder item of 400,000 entries (a folder
// under /var/log named like a rotated log, which whoever owns its folder can
// fill): how long one scan takes and the peak memory, alone and eight at once.
//
//   cmake --preset release && cmake --build --preset release --target HoldingBenchmark
//   build/release/Benchmarks/HoldingBenchmark
//
// Everything lives in a fresh folder under $TMPDIR (or /tmp), removed at the
// end: put TMPDIR on the file system to measure (ext4 for the usual /var).

#include "OrvoCore/HelperProtocol/HelperProtocol.hpp"
#include "OrvoCore/Text/Fixed/Reasons.hpp"
#include "OrvoHelper/HelperService.hpp"
#include "OrvoHelper/HoldingArea.hpp"
#include "OrvoHelper/SystemJunk.hpp"
#include "PeakMemory.hpp"
#include "Platform/UUID.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace orvo;
namespace fs = std::filesystem;

namespace {

// Each round's large hold is made by a user of its own: a day's bound is 2,000 items a user.
constexpr uid_t firstLargeUser = 61100, otherUser = 61099;

fs::path freshFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = (fs::path(tmp && *tmp ? tmp : "/tmp") / "orvo-holding-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    return fs::canonical(pattern);
}

HoldRequest requestFor(const fs::path& item) {
    struct stat facts {};
    if (::lstat(item.c_str(), &facts) != 0) std::abort();
    return {item.string(), int64_t{facts.st_blocks} * 512, std::nullopt};
}

fs::path writeItem(const fs::path& root, const std::string& name) {
    const fs::path item = root / "var/cache" / name;
    std::ofstream(item) << name;
    return item;
}

void BM_HoldOfAThousandItemsBesideAnotherUser(benchmark::State& state) {
    const fs::path root = freshFolder();
    fs::create_directories(root / "var/cache");
    HelperService service(
        root, [](const std::vector<std::string>& line) { return CommandResult{line.at(0), 0, 0, ""}; },
        [](const std::string&) { return true; }, HelperLayout::linuxSystem());
    std::vector<HoldRequest> requests;
    for (std::size_t i = 0; i < HelperService::maxHoldItems; ++i)
        requests.push_back(requestFor(writeItem(root, "many-" + std::to_string(i) + ".bin")));
    const std::string asked = HelperJSON::encode(requests).value();
    const fs::path otherItem = writeItem(root, "other.bin");
    const std::string otherAsked = HelperJSON::encode(std::vector<HoldRequest>{requestFor(otherItem)}).value();

    double worstOther = 0, holdSeconds = 0;
    int64_t busy = 0, otherCalls = 0;
    uid_t largeUser = firstLargeUser;
    for (auto _ : state) {
        ++largeUser;
        const std::string action = UUID::random().uuidString();
        std::atomic<bool> running = true;
        // The other user holds its item and puts it back, over and over, each
        // under a new action, until the large hold is answered.
        std::thread other([&] {
            HelperService::CallerScope as(otherUser);
            while (running) {
                const std::string id = UUID::random().uuidString();
                for (bool hold : {true, false}) {
                    const auto start = std::chrono::steady_clock::now();
                    const auto reply = hold ? service.hold(otherAsked, id) : service.putBack(id);
                    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                    worstOther = std::max(worstOther, took);
                    ++otherCalls;
                    for (const auto& o : HelperJSON::decodeHoldOutcomes(reply).value_or(std::vector<HoldOutcome>{}))
                        if (o.reason == HoldingArea::busy) ++busy;
                }
            }
        });
        const auto start = std::chrono::steady_clock::now();
        std::string reply;
        {
            HelperService::CallerScope as(largeUser);
            reply = service.hold(asked, action);
        }
        holdSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        running = false;
        other.join();
        state.PauseTiming();
        const auto outcomes = HelperJSON::decodeHoldOutcomes(reply).value_or(std::vector<HoldOutcome>{});
        if (std::count_if(outcomes.begin(), outcomes.end(), [](const HoldOutcome& o) { return o.ok; }) !=
            static_cast<long>(requests.size())) {
            state.SkipWithError("the large hold did not hold every item");
            break;
        }
        {
            HelperService::CallerScope as(largeUser);
            service.putBack(action);
        }
        state.ResumeTiming();
    }
    state.counters["hold_s"] = holdSeconds / static_cast<double>(state.iterations());
    state.counters["other_worst_ms"] = worstOther * 1000;
    state.counters["other_calls"] = static_cast<double>(otherCalls);
    state.counters["other_busy"] = static_cast<double>(busy);
    fs::remove_all(root);
}
BENCHMARK(BM_HoldOfAThousandItemsBesideAnotherUser)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();

// A root whose /var/cache holds folder items of 49,999 entries each (a file
// and 49,998 links of it, so it counts once), made once, and the requests
// that name them as a scan lists them.
class LargeFolderItems {
public:
    static constexpr int count = 40, entriesEach = 49'999;
    static LargeFolderItems& shared() {
        static LargeFolderItems items;
        return items;
    }
    ~LargeFolderItems() { fs::remove_all(root); }
    const fs::path root = freshFolder();
    std::vector<HoldRequest> requests;

private:
    LargeFolderItems() {
        for (int i = 0; i < count; ++i) {
            const fs::path folder = root / "var/cache" / ("large-" + std::to_string(i));
            fs::create_directories(folder);
            const fs::path seed = folder / "e0";
            std::ofstream(seed) << std::string(4096, 'x');
            for (int e = 1; e < entriesEach; ++e)
                if (::link(seed.c_str(), (folder / ("e" + std::to_string(e))).c_str()) != 0) std::abort();
            HoldRequest request = requestFor(seed);
            request.path = folder.string();
            requests.push_back(std::move(request));
        }
    }
};

void BM_HoldOfManyLargeFolderItems(benchmark::State& state) {
    LargeFolderItems& items = LargeFolderItems::shared();
    const auto named = static_cast<std::size_t>(state.range(0));
    HelperService service(
        items.root, [](const std::vector<std::string>& line) { return CommandResult{line.at(0), 0, 0, ""}; },
        [](const std::string&) { return true; }, HelperLayout::linuxSystem());
    const std::vector<HoldRequest> requests(items.requests.begin(), items.requests.begin() + static_cast<long>(named));
    const std::string asked = HelperJSON::encode(requests).value();
    HelperService::CallerScope as(static_cast<uid_t>(61200 + named));
    int64_t held = 0, refused = 0;
    for (auto _ : state) {
        const std::string action = UUID::random().uuidString();
        const auto outcomes = HelperJSON::decodeHoldOutcomes(service.hold(asked, action)).value_or(std::vector<HoldOutcome>{});
        state.PauseTiming();
        held = std::count_if(outcomes.begin(), outcomes.end(), [](const HoldOutcome& o) { return o.ok; });
        refused = std::count_if(outcomes.begin(), outcomes.end(),
                                [](const HoldOutcome& o) { return o.reason == std::string(S::rSizeChanged); });
        if (held + refused != static_cast<int64_t>(named)) {
            state.SkipWithError("an item was neither held nor refused as changed");
            break;
        }
        service.putBack(action);
        state.ResumeTiming();
    }
    state.counters["items_named"] = static_cast<double>(named);
    state.counters["held"] = static_cast<double>(held);
    state.counters["refused_as_changed"] = static_cast<double>(refused);
    state.counters["entries_bound"] = static_cast<double>(SystemJunkCatalog::Bounds{}.measuredPerScan);
}
BENCHMARK(BM_HoldOfManyLargeFolderItems)
    ->Arg(2)
    ->Arg(4)
    ->Arg(10)
    ->Arg(LargeFolderItems::count)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();

// A root whose /var/log holds a folder item of 400,000 empty files and a few
// rotated logs, made once for the scan benchmarks.
class FullItem {
public:
    static FullItem& shared() {
        static FullItem item;
        return item;
    }
    ~FullItem() { fs::remove_all(root); }
    const fs::path root = freshFolder();

private:
    FullItem() {
        const fs::path big = root / "var/log/big.log.1";
        fs::create_directories(big);
        const int folder = ::open(big.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder < 0) std::abort();
        for (int i = 0; i < 400'000; ++i) {
            const int file = ::openat(folder, ("e" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
            if (file < 0) std::abort();
            ::close(file);
        }
        ::close(folder);
        for (int i = 1; i <= 20; ++i) std::ofstream(root / "var/log" / ("syslog." + std::to_string(i))) << "rotated";
    }
};

void BM_ScanBesideAFolderItemOf400000Entries(benchmark::State& state) {
    const fs::path& root = FullItem::shared().root;
    const auto scanners = static_cast<std::size_t>(state.range(0));
    bench::resetPeakMemory();
    int64_t unmeasured = 0;
    for (auto _ : state) {
        std::vector<std::thread> threads;
        std::atomic<int64_t> left = 0;
        for (std::size_t i = 0; i < scanners; ++i)
            threads.emplace_back([&] {
                const auto list = SystemJunkCatalog::scan(root, HelperLayout::linuxSystem());
                for (const auto& leftOut : list.leftOut) left += leftOut.unmeasured;
            });
        for (auto& thread : threads) thread.join();
        unmeasured = left;
    }
    bench::reportPeakMemory(state);
    state.counters["scans_at_once"] = static_cast<double>(scanners);
    state.counters["unmeasured_items"] = static_cast<double>(unmeasured);
}
BENCHMARK(BM_ScanBesideAFolderItemOf400000Entries)
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();

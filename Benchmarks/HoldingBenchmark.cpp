// A hold of the most items one request takes (1,000) into the helper's holding
// area, with its log on a real file system (every line it is about to write
// flushed with fdatasync, as the service does), while another user puts back
// and holds one item after another: how long the large hold takes, how long
// the other user's calls wait at worst, and how many of them are answered
// that the holding area is busy.
//
//   cmake --preset release && cmake --build --preset release --target HoldingBenchmark
//   build/release/Benchmarks/HoldingBenchmark
//
// Everything lives in a fresh folder under $TMPDIR (or /tmp), removed at the
// end: put TMPDIR on the file system to measure (ext4 for the usual /var).

#include "OrvoCore/HelperProtocol/HelperProtocol.hpp"
#include "OrvoHelper/HelperService.hpp"
#include "OrvoHelper/HoldingArea.hpp"
#include "Platform/UUID.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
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

} // namespace

BENCHMARK_MAIN();

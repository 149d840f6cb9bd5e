// The overview's figures over a long action log: 1,000,000 generated entries in
// actions of 200, over 250,000 paths, with deletions, skips and failures, and a
// put-back for one entry in ten. The screen reads the log, then hands the
// entries to the figures; this measures the figures.
//
//   cmake --preset release && cmake --build --preset release --target OverviewBenchmark
//   build/release/Benchmarks/OverviewBenchmark

#include "OrvoCore/System/Overview.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace orvo;

namespace {

constexpr int entryCount = 1'000'000;
constexpr int pathCount = 250'000;
constexpr int actionSize = 200;

// Log order is time order unless `jitter` is set: then each entry's time moves
// up to 10 minutes either way, so most paths' entries are out of time order.
std::vector<LogEntry> generatedLog(bool jitter) {
    static const char* const modules[] = {"Junk", "Duplicates", "Downloads", "Large & old files", "Trash",
                                          "Mail attachments", "Similar photos", "Apps"};
    uint64_t state = 0x2545F4914F6CDD1DULL;
    auto next = [&] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    std::vector<LogEntry> log;
    log.reserve(entryCount);
    std::vector<std::string> movedPaths; // candidates for a put-back
    double time = 700'000'000;
    UUID action;
    std::string module;
    for (int i = 0; i < entryCount; ++i) {
        if (i % actionSize == 0) {
            action = UUID::random();
            module = modules[next() % std::size(modules)];
            time += 3600;
        }
        time += 1;
        LogEntry entry;
        entry.actionID = action;
        entry.time = Date{jitter ? time + static_cast<double>(next() % 1201) - 600 : time};
        entry.timeZone = "Europe/Paris";
        entry.module = module;
        entry.size = static_cast<int64_t>(next() % 50'000'000);
        const auto roll = next() % 100;
        if (roll < 10 && !movedPaths.empty()) {
            entry.outcome = Outcome::putBack;
            entry.originalPath = movedPaths[next() % movedPaths.size()];
        } else {
            entry.originalPath = "/home/ana/Folder " + std::to_string(next() % 1000) + "/file-" +
                                 std::to_string(next() % pathCount) + ".dat";
            entry.outcome = roll < 75 ? Outcome::movedToTrash
                          : roll < 88 ? Outcome::permanentlyDeleted
                          : roll < 95 ? Outcome::skippedInUse
                                      : Outcome::failed;
            if (entry.outcome == Outcome::movedToTrash && movedPaths.size() < 100'000)
                movedPaths.push_back(entry.originalPath);
        }
        log.push_back(std::move(entry));
    }
    return log;
}

void figures(benchmark::State& state, bool jitter) {
    const auto log = generatedLog(jitter);
    const Date now{time(nullptr) - Date::unixEpochOffset};
    const platform::Calendar calendar{"Europe/Paris"};
    OverviewStats stats;
    for (auto _ : state) {
        stats = OverviewStats::make(log, now, 7'776'000.0, calendar);
        benchmark::DoNotOptimize(stats);
    }
    state.counters["entries"] = static_cast<double>(log.size());
    state.counters["putBack"] = stats.putBack;
    state.counters["handled"] = stats.handled;
}

void BM_FiguresLogInTimeOrder(benchmark::State& state) { figures(state, false); }
void BM_FiguresTimesOutOfOrder(benchmark::State& state) { figures(state, true); }

} // namespace

BENCHMARK(BM_FiguresLogInTimeOrder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FiguresTimesOutOfOrder)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

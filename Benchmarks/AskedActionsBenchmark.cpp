// What the start-up reading of the action log's open asked actions costs, and
// how soon it lets go when the application quits right after starting.
//
//   cmake --preset release && cmake --build --preset release --target AskedActionsBenchmark
//   build/release/Benchmarks/AskedActionsBenchmark
//
// BM_OpenActions: the open actions of a log holding N moves the helper never
// answered (two asked lines each), as the reading lists them at the end.
// BM_ReadOpenActions: the same read from the log file.
// BM_StoppedReading: a reading whose stop was asked before it began, over a log
// of 200,000 lines that are fresh (0), past the log's retention (1) or
// unreadable (2): what a quit right after start-up waits for.

#include "OrvoCore/Removal/AskedActions.hpp"
#include "OrvoCore/Text/Fixed/SystemJunk.hpp"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stop_token>
#include <string>
#include <vector>

using namespace orvo;
namespace fs = std::filesystem;

namespace {

constexpr double retention = 90 * 86400.0;

std::vector<LogEntry> openMoves(int64_t count) {
    std::vector<LogEntry> lines;
    lines.reserve(static_cast<size_t>(count) * 2);
    for (int64_t i = 0; i < count; ++i) {
        const UUID id = UUID::random();
        for (const char* item : {"fontconfig", "man"})
            lines.push_back(AskedAction::line(id, std::string(S::systemJunkTool), Destination::trash,
                                              "/var/cache/" + std::string(item) + std::to_string(i), 4096,
                                              std::nullopt));
    }
    return lines;
}

struct LogFolder {
    fs::path folder = fs::temp_directory_path() / ("OrvoAskedActionsBenchmark." + std::to_string(::getpid()));
    ActionLog log{folder, retention};
    ~LogFolder() {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    void write(const std::vector<std::string>& lines) {
        std::ofstream out(log.file, std::ios::binary | std::ios::trunc);
        for (const auto& line : lines) out << line << '\n';
    }
};

void BM_OpenActions(benchmark::State& state) {
    const auto lines = openMoves(state.range(0));
    for (auto _ : state) {
        AskedActions asked;
        for (const auto& line : lines) asked.add(line);
        auto open = asked.open();
        if (open.size() != static_cast<size_t>(state.range(0))) state.SkipWithError("not every action is open");
        benchmark::DoNotOptimize(open);
    }
}
BENCHMARK(BM_OpenActions)->Arg(10'000)->Arg(20'000)->Arg(40'000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadOpenActions(benchmark::State& state) {
    LogFolder folder;
    std::vector<std::string> text;
    for (const auto& line : openMoves(state.range(0))) text.push_back(encodeLogLine(line));
    folder.write(text);
    for (auto _ : state) {
        auto open = AskedActions::in(folder.log);
        if (open.size() != static_cast<size_t>(state.range(0))) state.SkipWithError("not every action is open");
        benchmark::DoNotOptimize(open);
    }
}
BENCHMARK(BM_ReadOpenActions)->Arg(10'000)->Arg(20'000)->Arg(40'000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StoppedReading(benchmark::State& state) {
    constexpr int lineCount = 200'000;
    LogFolder folder;
    const Date when = Date::now().addingSeconds(state.range(0) == 1 ? -retention - 86400 : -3600);
    std::vector<std::string> text;
    text.reserve(lineCount);
    const UUID id = UUID::random();
    for (int i = 0; i < lineCount; ++i) {
        std::string line = encodeLogLine(LogEntry(id, when, "junk", Destination::trash,
                                                  "/home/user/.cache/thumbnails/large/" + std::to_string(i) + ".png",
                                                  4096, std::nullopt, Outcome::movedToTrash, std::nullopt, std::nullopt));
        // A line no reader takes: one of its required keys misspelt.
        if (state.range(0) == 2) line.replace(line.find("\"outcome\""), 9, "\"outcomX\"");
        text.push_back(std::move(line));
    }
    std::stop_source quitting;
    quitting.request_stop();
    for (auto _ : state) {
        state.PauseTiming();
        folder.write(text); // a rewrite of the expired lines would leave nothing to read next time
        state.ResumeTiming();
        benchmark::DoNotOptimize(AskedActions::in(folder.log, quitting.get_token()));
    }
}
BENCHMARK(BM_StoppedReading)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace

BENCHMARK_MAIN();

// How the log window copes with a large action log: 1,000,000 entries read from
// the log file, put in the table's model, then filtered by outcome and searched.
//
//   cmake --preset release && cmake --build --preset release --target LogBenchmark
//   build/release/Benchmarks/LogBenchmark
//
// Each benchmark reports the peak resident memory of the process while it ran
// (peak_MB), and the read, load and filter its mean time against the target of
// under 1 s (ms_target, ms_met), which holds for it run alone:
//   build/release/Benchmarks/LogBenchmark --benchmark_filter=ReadLoadFilter
// (the log file is written an entry at a time, so that only the path measured
// holds entries).

#include "OrvoCleanApp/Log/LogTableModel.hpp"
#include "OrvoCleanApp/Log/LogView.hpp"
#include "OrvoCore/Removal/ActionLog.hpp"
#include "PeakMemory.hpp"
#include "ScreenBenchmark.hpp"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QString>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace orvo;

namespace {

constexpr int entryCount = 1'000'000;

// Calls `each` with every generated entry in turn.
template <class F>
void generate(F&& each) {
    static const Outcome outcomes[] = {Outcome::movedToTrash, Outcome::movedToTrash, Outcome::movedToTrash,
                                       Outcome::skippedInUse, Outcome::failed, Outcome::permanentlyDeleted};
    static const UUID action = UUID::random();
    static const Date start = Date::now().addingSeconds(-3600);
    for (int i = 0; i < entryCount; ++i) {
        const std::string name = i % 1000 == 0 ? "Foo report " : "file ";
        LogEntry entry(action, start.addingSeconds(i * 0.001), i % 3 ? "junk" : "largeOld", Destination::trash,
                       "/home/user/Folder " + std::to_string(i % 997) + "/" + name + std::to_string(i) + ".txt",
                       4096 + i, std::nullopt, outcomes[i % 6], i % 6 == 4 ? std::optional<std::string>("in use") : std::nullopt,
                       std::nullopt);
        each(std::move(entry));
    }
}

std::vector<LogEntry> generated() {
    std::vector<LogEntry> made;
    made.reserve(entryCount);
    generate([&](LogEntry&& entry) { made.push_back(std::move(entry)); });
    return made;
}

struct LogFile {
    std::filesystem::path folder = std::filesystem::temp_directory_path() / "OrvoLogBenchmark";
    std::shared_ptr<ActionLog> log;
    LogFile() {
        std::filesystem::remove_all(folder);
        log = std::make_shared<ActionLog>(folder, std::nullopt);
        std::ofstream out(log->file, std::ios::binary);
        generate([&](LogEntry&& entry) { out << encodeLogLine(entry) << '\n'; });
    }
    ~LogFile() { std::filesystem::remove_all(folder); }
};

LogFile& logFile() {
    static LogFile file;
    return file;
}

void BM_ReadLog(benchmark::State& state) {
    auto& file = logFile();
    bench::resetPeakMemory();
    for (auto _ : state) benchmark::DoNotOptimize(file.log->entries(Date::now()));
    bench::reportPeakMemory(state);
}

void BM_ModelLoad(benchmark::State& state) {
    const auto entries = generated();
    LogTableModel model;
    bench::resetPeakMemory();
    for (auto _ : state) {
        state.PauseTiming();
        auto copy = entries;
        state.ResumeTiming();
        model.setEntries(std::move(copy));
    }
    bench::reportPeakMemory(state);
}

void BM_FilterAndSearch(benchmark::State& state) {
    LogTableModel model;
    model.setEntries(generated());
    for (auto _ : state) {
        model.setOutcome(Outcome::movedToTrash);
        model.setSearch(QStringLiteral("FOO"));
        benchmark::DoNotOptimize(model.visibleCount());
        model.setOutcome(std::nullopt);
        model.setSearch(QString());
    }
}

// What the window does when it appears and the user then filters.
void BM_ReadLoadFilter(benchmark::State& state) {
    auto& file = logFile();
    bench::resetPeakMemory();
    double milliseconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        LogTableModel model;
        model.load([&](const auto& each) { file.log->readEntries(Date::now(), each); });
        model.setOutcome(Outcome::movedToTrash);
        model.setSearch(QStringLiteral("FOO"));
        benchmark::DoNotOptimize(model.visibleCount());
        milliseconds += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    bench::reportPeakMemory(state);
    bench::reportTimeTarget(state, milliseconds / static_cast<double>(state.iterations()), 1000);
}

// The same in the window itself: it reads the log as it is shown, and the user
// picks an outcome and types a search.
void BM_WindowShowsLog(benchmark::State& state) {
    auto& file = logFile();
    bench::resetPeakMemory();
    for (auto _ : state) {
        LogView view(file.log, nullptr);
        view.show();
        QApplication::processEvents();
        view.outcomePicker()->setCurrentIndex(view.outcomePicker()->findData(static_cast<int>(Outcome::movedToTrash)));
        view.searchField()->setText(QStringLiteral("FOO"));
        QApplication::processEvents();
        benchmark::DoNotOptimize(view.model()->visibleCount());
    }
    bench::reportPeakMemory(state);
}

} // namespace

BENCHMARK(BM_ReadLog)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ModelLoad)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FilterAndSearch)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ReadLoadFilter)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_WindowShowsLog)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv) { return orvo::bench::runOffscreen(argc, argv); }

// Recovery at start-up over a long action log: 10,000 journals left by killed
// runs, each of a move made whose line is already in a log of 200,000 lines
// (killed between the line and the clearing), so that recovery only finds each
// line and removes its journal. And a journal file of 1 GiB (sparse) beside a
// few of ours: recovery must not read it.
//
//   cmake --preset release && cmake --build --preset release --target RecoveryBenchmark
//   build/release/Benchmarks/RecoveryBenchmark
//
// Everything lives in a fresh folder under $TMPDIR (or /tmp), removed at the end.

#include "OrvoCore/Removal/ActionLog.hpp"
#include "OrvoCore/Removal/MoveJournal.hpp"
#include "OrvoCore/Removal/Recovery.hpp"
#include "Platform/ItemPrint.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace orvo;
namespace fs = std::filesystem;

namespace {

constexpr int logLines = 200'000;

fs::path freshFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = (fs::path(tmp && *tmp ? tmp : "/tmp") / "orvo-recovery-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    return fs::canonical(pattern);
}

// The moves of `journals` journals, each made (its item stands at its
// destination), and a log of logLines lines holding theirs among the others.
struct Fixture {
    explicit Fixture(int journals) : root(freshFolder()), log(root / "Logs", std::nullopt) {
        fs::create_directories(root / "moved");
        const Date now{std::floor(Date::now().secondsSinceReferenceDate)};
        const UUID other = UUID::random();
        std::vector<LogEntry> lines;
        lines.reserve(logLines);
        for (int i = 0; i < logLines - journals; ++i)
            lines.emplace_back(other, now, "Junk", Destination::trash, "/home/user/old/file " + std::to_string(i),
                               4096, std::string("/home/user/.local/share/Trash/files/file ") + std::to_string(i),
                               Outcome::movedToTrash, std::nullopt, std::nullopt);
        for (int i = 0; i < journals; ++i) {
            const fs::path moved = root / "moved" / std::to_string(i);
            std::ofstream(moved) << i;
            PendingMove move;
            move.kind = PendingMove::Kind::quarantine;
            move.entry = LogEntry(UUID::random(), now, "Junk", Destination::quarantine,
                                  (root / "home" / std::to_string(i)).string(), 1, moved.string(), Outcome::quarantined,
                                  std::nullopt, std::nullopt);
            move.from = move.entry.originalPath;
            move.print = platform::itemPrint(moved, true)->text();
            moves.push_back(move);
            lines.push_back(move.entry);
        }
        log.append(lines);
    }
    ~Fixture() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    // Writes every move down in a journal of its own, as killed runs leave them.
    void leaveJournals() {
        for (const auto& move : moves) {
            MoveJournal journal(MoveJournal::folder(log));
            journal.begin(move);
            journal.keep();
        }
    }

    fs::path root;
    ActionLog log;
    std::vector<PendingMove> moves;
};

void BM_RecoveryOverALongLog(benchmark::State& state) {
    Fixture fixture(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        fixture.leaveJournals();
        state.ResumeTiming();
        auto appended = Recovery::recover(fixture.log);
        benchmark::DoNotOptimize(appended);
        if (!appended.empty() || !fs::is_empty(MoveJournal::folder(fixture.log)))
            state.SkipWithError("recovery did not settle every journal without a line");
    }
    state.counters["journals"] = static_cast<double>(state.range(0));
    state.counters["log_lines"] = logLines;
}
BENCHMARK(BM_RecoveryOverALongLog)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_RecoveryBesideAHugeJournal(benchmark::State& state) {
    Fixture fixture(10);
    const fs::path huge = MoveJournal::folder(fixture.log) / "0123456789.journal";
    for (auto _ : state) {
        state.PauseTiming();
        fixture.leaveJournals();
        {
            const int fd = ::open(huge.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd < 0 || ::ftruncate(fd, off_t{1} << 30) != 0) std::abort();
            // A first line that is no move, as a journal of ours could never hold.
            if (::pwrite(fd, "x", 1, 0) != 1) std::abort();
            ::close(fd);
        }
        state.ResumeTiming();
        benchmark::DoNotOptimize(Recovery::recover(fixture.log));
    }
}
BENCHMARK(BM_RecoveryBesideAHugeJournal)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace

BENCHMARK_MAIN();

// Deleting and quarantining a deep tree: a chain of folders with names of 200
// characters, a small file at every level, its whole path far past PATH_MAX.
// The permanent deletion runs through the executor (its check against the
// scan, the print of the folders it may enter, the removal and the log line);
// `rm -rf` deletes the same tree beside it. The quarantine's copy across
// volumes moves the tree (SafeMove) with its rename answering EXDEV, as to
// another volume. Each reports its time and its peak memory: the process's for ours,
// rm's own for rm (peak_MB), and for ours what the peak grew over what the
// process held before (grown_MB), which must not grow with the depth.
//
//   cmake --preset release && cmake --build --preset release -j 3 --target DeepDeleteBenchmark
//   build/release/Benchmarks/DeepDeleteBenchmark
//
// Everything lives in a fresh folder under $TMPDIR (or /tmp), removed at the end.

#include "OrvoCore/Removal/Executor.hpp"
#include "OrvoCore/Removal/JunkCatalog.hpp"
#include "OrvoCore/Removal/Quarantine.hpp"
#include "OrvoCore/Scan/FileWalker.hpp"
#include "PeakMemory.hpp"
#include "Platform/SafeMove.hpp"
#include "Platform/SafeRemove.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace orvo;
namespace fs = std::filesystem;

namespace {

constexpr int nameLength = 200;

fs::path freshFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = (fs::path(tmp && *tmp ? tmp : "/tmp") / "orvo-deep-delete-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    return fs::canonical(pattern);
}

// `depth` folders, one inside the other, each holding a small file, made
// through descriptors: the paths are far too long to be named whole.
void makeChain(const fs::path& item, int depth) {
    if (::mkdir(item.c_str(), 0755) != 0) std::abort();
    int fd = ::open(item.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int level = 0; level < depth && fd >= 0; ++level) {
        std::string name = std::to_string(level);
        name.append(static_cast<std::size_t>(nameLength) - name.size(), 'n');
        const int file = ::openat(fd, "file.txt", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (file < 0 || ::write(file, "level\n", 6) != 6) std::abort();
        ::close(file);
        if (::mkdirat(fd, name.c_str(), 0755) != 0) std::abort();
        const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = next;
    }
    if (fd < 0) std::abort();
    ::close(fd);
}

// Megabytes of the high-water mark of process `pid` (VmHWM); 0 once it ended.
double highWaterMB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) * 1024 / 1e6;
    return 0;
}

// Megabytes the process holds now (VmRSS).
double residentMB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) * 1024 / 1e6;
    return 0;
}

struct Sandbox {
    fs::path root = freshFolder();
    ~Sandbox() {
        // rm copes with any depth; the sandbox is ours alone.
        const std::string command = "rm -rf '" + root.string() + "'";
        if (std::system(command.c_str()) != 0) std::abort();
    }
};

void ExecutorPermanentDelete(benchmark::State& state) {
    const int depth = static_cast<int>(state.range(0));
    Sandbox box;
    auto log = std::make_shared<ActionLog>(box.root / "Logs", std::nullopt);
    auto gate = std::make_shared<ActivityGate>();
    // No Trash anywhere: an ordinary item may then be deleted at once.
    ExecutorEnvironment environment([](const URL&) { return false; }, [](const URL&) { return false; });
    const Executor executor(log, gate, environment,
                            RemovalSettings{false, box.root / "home", std::make_shared<JunkCatalog>()}, Exclusions());
    double grown = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path item = box.root / "item";
        makeChain(item, depth);
        const auto values = FileWalker::values(item);
        const ScanItem scanned =
            ScanItem::from(item, FileWalker::Entry::folder, *values, "found", std::nullopt, FileWalker::treeToEnd(item));
        const double before = residentMB();
        bench::resetPeakMemory();
        state.ResumeTiming();

        const LogEntry entry = executor.perform(PlannedAction{scanned, Destination::permanentlyDelete, false},
                                                UUID::random(), "Junk");

        state.PauseTiming();
        grown = bench::peakMemoryMB() - before;
        if (entry.outcome != Outcome::permanentlyDeleted || fs::exists(item)) {
            state.SkipWithError(("not deleted: " + entry.reason.value_or("")).c_str());
            break;
        }
        state.ResumeTiming();
    }
    bench::reportPeakMemory(state);
    state.counters["grown_MB"] = grown;
}

void RmRf(benchmark::State& state) {
    const int depth = static_cast<int>(state.range(0));
    Sandbox box;
    double peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path item = box.root / "item";
        makeChain(item, depth);
        state.ResumeTiming();

        // Spawned (no copy of this process's pages), and its own high-water
        // mark read while it runs: what the kernel keeps for children after
        // they end counts the pages of the process that started them.
        pid_t child = -1;
        const char* argv[] = {"rm", "-rf", item.c_str(), nullptr};
        if (::posix_spawnp(&child, "rm", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) std::abort();
        int status = 0;
        for (;;) {
            peak = std::max(peak, highWaterMB(child));
            const pid_t done = ::waitpid(child, &status, WNOHANG);
            if (done == child) break;
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }

        state.PauseTiming();
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || fs::exists(item)) {
            state.SkipWithError("rm -rf failed");
            break;
        }
        state.ResumeTiming();
    }
    state.counters["peak_MB"] = peak;
}

void QuarantineCopyAcrossVolumes(benchmark::State& state) {
    const int depth = static_cast<int>(state.range(0));
    Sandbox box;
    // Renames to "moved" are refused as between volumes; the original's own
    // rename aside, once copied, is made.
    const std::string moved = (box.root / "moved").string();
    platform::FileFacts otherVolume = platform::FileFacts::live();
    otherVolume.renameNoReplace = [&](const platform::Place& from, const platform::Place& to) {
        return to.path == moved ? EXDEV : platform::FileFacts::live().renameNoReplace(from, to);
    };
    double grown = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path item = box.root / "item";
        makeChain(item, depth);
        const double before = residentMB();
        bench::resetPeakMemory();
        state.ResumeTiming();

        platform::moveItem(item, moved, otherVolume);

        state.PauseTiming();
        grown = bench::peakMemoryMB() - before;
        if (fs::exists(item) || !fs::exists(moved)) {
            state.SkipWithError("not moved");
            break;
        }
        platform::removeTree(moved);
        state.ResumeTiming();
    }
    bench::reportPeakMemory(state);
    state.counters["grown_MB"] = grown;
}

// The whole quarantine of such a tree across volumes: the copy above and the
// record of every entry's mode under its relative path (permissions.json),
// which by its format grows with the depth squared.
void QuarantineAcrossVolumes(benchmark::State& state) {
    const int depth = static_cast<int>(state.range(0));
    Sandbox box;
    platform::FileFacts otherVolume = platform::FileFacts::live();
    otherVolume.renameNoReplace = [](const platform::Place& from, const platform::Place& to) {
        return to.path.find("/Quarantine/") != std::string_view::npos
                   ? EXDEV
                   : platform::FileFacts::live().renameNoReplace(from, to);
    };
    double grown = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path item = box.root / "item";
        makeChain(item, depth);
        const double before = residentMB();
        bench::resetPeakMemory();
        state.ResumeTiming();

        const URL moved = Quarantine::move(item, box.root / "home", otherVolume, Date::now());

        state.PauseTiming();
        grown = bench::peakMemoryMB() - before;
        if (fs::exists(item)) {
            state.SkipWithError("not moved");
            break;
        }
        platform::removeTree(moved.parent_path());
        state.ResumeTiming();
    }
    bench::reportPeakMemory(state);
    state.counters["grown_MB"] = grown;
}

} // namespace

BENCHMARK(ExecutorPermanentDelete)->Arg(500)->Arg(1000)->Arg(2000)->Arg(4000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(RmRf)->Arg(500)->Arg(1000)->Arg(2000)->Arg(4000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(QuarantineCopyAcrossVolumes)->Arg(500)->Arg(1000)->Arg(2000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(QuarantineAcrossVolumes)->Arg(500)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();

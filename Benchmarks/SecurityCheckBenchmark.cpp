// The security check's judging of one long job file, as a scan and the menu
// bar's watch of new items both judge it: an autostart entry handing a
// runner a megabyte of paths in a temporary folder, and a unit whose program
// is found along a megabyte of folders on env's search path. Each line names
// files by the ten thousand; no more than the limit of them are judged, so
// the cost grows with the line's text alone. And an autostart entry naming
// 256 paths of 2,000 folders each (4 KB a path, none of them there), beside
// one of 256 paths of the same size in a few long folder names: where each
// path is reached, its folders are kept as names, never as every beginning
// of it. "heap_MB" is the most the judging held on the heap at once.
//
// usage: SecurityCheckBenchmark [benchmark flags]   (the job files go in a folder of $TMPDIR)

#include "OrvoScanners/Security/SecurityScanner.hpp"
#include "Support/HeapCount.hpp"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr std::size_t megabyte = 1000 * 1000;

// A fresh folder of $TMPDIR holding the two job files, removed when the program ends.
struct Jobs {
    fs::path root;
    fs::path temporary;
    fs::path searched;
    fs::path deep;
    fs::path shallow;
    Jobs() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = (fs::path(tmp && *tmp ? tmp : "/tmp") / "orvo-bench-XXXXXX").native();
        root = ::mkdtemp(pattern.data());
        fs::create_directories(root / "home/.config/autostart");
        fs::create_directories(root / "home/.config/systemd/user");
        std::string exec = "some-runner";
        for (std::size_t i = 0; exec.size() < megabyte; ++i) exec += " /tmp/a" + std::to_string(i);
        temporary = root / "home/.config/autostart/temporary.desktop";
        std::ofstream(temporary) << "[Desktop Entry]\nType=Application\nName=Temporary\nExec=" << exec << "\n";
        std::string folders;
        for (std::size_t i = 0; folders.size() < megabyte; ++i) folders += "/nonexistent/f" + std::to_string(i) + ":";
        folders.pop_back();
        searched = root / "home/.config/systemd/user/searched.service";
        std::ofstream(searched) << "[Service]\nExecStart=/usr/bin/env PATH=" << folders << " tool\n";
        // Outside the temporary folders, so that where each leads is worked out.
        auto paths = [](const std::string& folder) {
            std::string exec = "some-runner";
            for (int i = 0; i < 256; ++i) {
                std::string path = "/usr/lib/orvo-bench" + std::to_string(i);
                while (path.size() + folder.size() + 4 < 4000) path += folder;
                exec += " " + path + "/upd";
            }
            return exec;
        };
        deep = root / "home/.config/autostart/deep.desktop";
        std::ofstream(deep) << "[Desktop Entry]\nType=Application\nName=Deep\nExec=" << paths("/a") << "\n";
        shallow = root / "home/.config/autostart/shallow.desktop";
        std::ofstream(shallow) << "[Desktop Entry]\nType=Application\nName=Shallow\nExec=" << paths("/" + std::string(249, 'a'))
                               << "\n";
    }
    ~Jobs() {
        std::error_code error;
        fs::remove_all(root, error);
    }
    orvo::SecurityOptions options() const {
        orvo::SecurityOptions made({}, {root / "home/.config/autostart", root / "home/.config/systemd/user"},
                                   root / "home", false, orvo::SecurityOptions::systemTemporaryFolders,
                                   [](const orvo::URL&, bool) { return orvo::SignatureStatus::apple(); });
        made.useRules = false;
        return made;
    }
};

const Jobs& jobs() {
    static const Jobs made;
    return made;
}

// `flagged`: whether the job must be flagged; absent where either is its reading.
void judge(benchmark::State& state, const fs::path& job, std::optional<bool> flagged = true) {
    const orvo::SecurityOptions options = jobs().options();
    std::size_t held = 0;
    bool found = false;
    for (auto _ : state) {
        const std::size_t base = orvo::heap::restart();
        auto findings = orvo::SecurityScanner::watchFindings(job, options);
        held = std::max(held, orvo::heap::grownSince(base));
        found = findings.has_value();
        if (flagged && found != *flagged) state.SkipWithError(*flagged ? "the job passed" : "the job was flagged");
        benchmark::DoNotOptimize(findings);
    }
    state.counters["flagged"] = found ? 1 : 0;
    std::error_code error;
    state.counters["file_MB"] = static_cast<double>(fs::file_size(job, error)) / 1e6;
    state.counters["heap_MB"] = static_cast<double>(held) / 1e6;
}

void AutostartEntryOfTemporaryPaths(benchmark::State& state) { judge(state, jobs().temporary); }
void UnitWithAMegabyteSearchPath(benchmark::State& state) { judge(state, jobs().searched); }
void AutostartEntryOfDeepPaths(benchmark::State& state) { judge(state, jobs().deep, std::nullopt); }
void AutostartEntryOfShallowPaths(benchmark::State& state) { judge(state, jobs().shallow, std::nullopt); }

} // namespace

BENCHMARK(AutostartEntryOfTemporaryPaths)->Unit(benchmark::kMillisecond);
BENCHMARK(UnitWithAMegabyteSearchPath)->Unit(benchmark::kMillisecond);
BENCHMARK(AutostartEntryOfDeepPaths)->Unit(benchmark::kMillisecond);
BENCHMARK(AutostartEntryOfShallowPaths)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

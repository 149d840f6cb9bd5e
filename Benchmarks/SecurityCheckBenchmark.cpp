// The security check's judging of one long job file, as a scan and the menu
// bar's watch of new items both judge it: an autostart entry handing a
// runner a megabyte of paths in a temporary folder, and a unit whose program
// is found along a megabyte of folders on env's search path. Each line names
// files by the ten thousand; no more than the limit of them are judged, so
// the cost grows with the line's text alone.
//
// usage: SecurityCheckBenchmark [benchmark flags]   (the job files go in a folder of $TMPDIR)

#include "OrvoScanners/Security/SecurityScanner.hpp"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

void judge(benchmark::State& state, const fs::path& job) {
    const orvo::SecurityOptions options = jobs().options();
    for (auto _ : state) {
        auto found = orvo::SecurityScanner::watchFindings(job, options);
        if (!found) state.SkipWithError("the job passed");
        benchmark::DoNotOptimize(found);
    }
}

void AutostartEntryOfTemporaryPaths(benchmark::State& state) { judge(state, jobs().temporary); }
void UnitWithAMegabyteSearchPath(benchmark::State& state) { judge(state, jobs().searched); }

} // namespace

BENCHMARK(AutostartEntryOfTemporaryPaths)->Unit(benchmark::kMillisecond);
BENCHMARK(UnitWithAMegabyteSearchPath)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

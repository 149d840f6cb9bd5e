// The security check's judging of one long job file, as a scan and the menu
// bar's watch of new items both judge it: an autostart entry handing a
// runner a megabyte of paths in a temporary folder, and a unit whose program
// is found along a megabyte of folders on env's search path. Each line names
// files by the ten thousand; no more than the limit of them are judged, so
// the cost grows with the line's text alone. And an autostart entry naming
// 256 paths of 2,000 folders each (4 KB a path, none of them there), beside
// one of 256 paths of the same size in a few long folder names: where each
// path is reached, its folders are kept as names, never as every beginning
// of it. And an autostart entry naming 16 chains of 1,990 folders that are
// there, planted where no temporary folder is: each folder is looked at from
// the one above it, within the looks of a reading, never by its whole path
// again. And a user's unit named "a", 240 dashes and an instance, whose
// drop-ins are looked for in every folder of the user's manager. "heap_MB"
// is the most the judging held on the heap at once.
//
// usage: SecurityCheckBenchmark [benchmark flags]   (the job files go in a folder of $TMPDIR)

#include "OrvoScanners/Security/SecurityScanner.hpp"
#include "Support/HeapCount.hpp"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <sys/stat.h>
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
    fs::path planted;
    fs::path dashed;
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
        // Made a folder at a time from the one above: the library's making of them from the root would take minutes.
        std::string chains = "some-runner";
        for (int i = 0; i < 16; ++i) {
            const fs::path top = root / ("planted" + std::to_string(i));
            fs::create_directories(top);
            std::string path = top.native();
            int folder = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            for (int depth = 0; depth < 1990 && folder >= 0; ++depth) {
                ::mkdirat(folder, "a", 0700);
                const int below = ::openat(folder, "a", O_PATH | O_DIRECTORY | O_CLOEXEC);
                ::close(folder);
                folder = below;
                path += "/a";
            }
            if (folder >= 0) ::close(folder);
            chains += " " + path + "/upd";
        }
        planted = root / "home/.config/autostart/planted.desktop";
        std::ofstream(planted) << "[Desktop Entry]\nType=Application\nName=Planted\nExec=" << chains << "\n";
        dashed = root / "home/.config/systemd/user" / ("a" + std::string(240, '-') + "@b.service");
        std::ofstream(dashed) << "[Service]\nExecStart=/usr/bin/true\n";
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
        made.unitFolders = orvo::platform::UnitFolders::under(root / "system", root / "home/.config",
                                                              root / "home/.local/share", root / "run");
        return made;
    }
    // The same with no temporary folder: the planted chains lie in $TMPDIR.
    orvo::SecurityOptions optionsWithoutTemporaryFolders() const {
        orvo::SecurityOptions made = options();
        made.temporaryFolders.clear();
        return made;
    }
};

const Jobs& jobs() {
    static const Jobs made;
    return made;
}

// `flagged`: whether the job must be flagged; absent where either is its reading.
void judge(benchmark::State& state, const fs::path& job, std::optional<bool> flagged = true,
           const orvo::SecurityOptions& options = jobs().options()) {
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
void AutostartEntryOfPlantedChains(benchmark::State& state) {
    judge(state, jobs().planted, std::nullopt, jobs().optionsWithoutTemporaryFolders());
}
void UnitOfManyDashesWithAnInstance(benchmark::State& state) { judge(state, jobs().dashed, std::nullopt); }

} // namespace

BENCHMARK(AutostartEntryOfTemporaryPaths)->Unit(benchmark::kMillisecond);
BENCHMARK(UnitWithAMegabyteSearchPath)->Unit(benchmark::kMillisecond);
BENCHMARK(AutostartEntryOfDeepPaths)->Unit(benchmark::kMillisecond);
BENCHMARK(AutostartEntryOfShallowPaths)->Unit(benchmark::kMillisecond);
BENCHMARK(AutostartEntryOfPlantedChains)->Unit(benchmark::kMillisecond);
BENCHMARK(UnitOfManyDashesWithAnInstance)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

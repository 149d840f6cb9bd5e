// The cost of reading one command line whose scripts call scripts: a 64 KiB
// script made of lines that each hand the script itself to a shell, a chain
// of scripts each handing on to the next, and scripts that each run two
// others. One reading has one budget, so each stays bounded whatever the
// scripts call; the counters say the work it did.
//
// usage: CommandLineBenchmark [benchmark flags]   (the scripts go in a folder of $TMPDIR)

#include "Platform/CommandLine.hpp"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A home below a fresh folder of $TMPDIR, removed when the program ends.
struct Home {
    fs::path root;
    Home() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = (fs::path(tmp && *tmp ? tmp : "/tmp") / "orvo-bench-XXXXXX").native();
        root = ::mkdtemp(pattern.data());
        fs::create_directories(root / "bin");
    }
    ~Home() {
        std::error_code error;
        fs::remove_all(root, error);
    }
    fs::path script(const std::string& name, const std::string& text) const {
        std::ofstream(root / "bin" / name) << text;
        return root / "bin" / name;
    }
};

const Home& home() {
    static const Home made = [] {
        Home h;
        const fs::path self = h.root / "bin/self.sh";
        const std::string call = "sh '" + self.native() + "'\n";
        std::string text = "#!/bin/sh\n";
        while (text.size() + call.size() <= orvo::platform::scriptReadLimit) text += call;
        h.script("self.sh", text);
        for (int i = 0; i < 200; ++i)
            h.script("chain" + std::to_string(i) + ".sh", "#!/bin/sh\nexec sh ~/bin/chain" + std::to_string(i + 1) + ".sh\n");
        h.script("chain200.sh", "#!/bin/sh\nexec /opt/x/run\n");
        for (int i = 0; i < 40; ++i)
            h.script("fan" + std::to_string(i) + ".sh", "#!/bin/sh\nsh ~/bin/fan" + std::to_string(i + 1) +
                                                            ".sh\nsh ~/bin/fan" + std::to_string(i + 1) + ".sh &\n");
        return h;
    }();
    return made;
}

void read(benchmark::State& state, const std::vector<std::string>& words) {
    const fs::path& root = home().root;
    orvo::platform::ReadingWork work;
    for (auto _ : state) {
        auto start = orvo::platform::readCommand(words, root, {}, &work);
        benchmark::DoNotOptimize(start);
    }
    state.counters["scripts"] = static_cast<double>(work.scriptsRead);
    state.counters["commands"] = static_cast<double>(work.commandsLookedAt);
}

void SelfCallingScript64KiB(benchmark::State& state) { read(state, {"sh", "~/bin/self.sh"}); }
void ChainOf200Scripts(benchmark::State& state) { read(state, {"sh", "~/bin/chain0.sh"}); }
void ScriptsRunningTwoOthers(benchmark::State& state) { read(state, {"sh", "~/bin/fan0.sh"}); }

} // namespace

BENCHMARK(SelfCallingScript64KiB)->Unit(benchmark::kMillisecond);
BENCHMARK(ChainOf200Scripts)->Unit(benchmark::kMillisecond);
BENCHMARK(ScriptsRunningTwoOthers)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

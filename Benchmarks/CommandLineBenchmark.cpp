// The cost of reading one command line whose scripts call scripts: a 64 KiB
// script made of lines that each hand the script itself to a shell, a chain
// of scripts each handing on to the next, and scripts that each run two
// others. One reading has one budget, so each stays bounded whatever the
// scripts call; the counters say the work it did. And the cost of lines and
// scripts that are simply long, which grows with their text: a megabyte of
// paths in a temporary folder (as an autostart entry may hand a runner), a
// megabyte of folders on env's search path, 15 scripts of 64 KiB each
// naming thousands of folders, and a megabyte of env -S handing on to -S.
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
        for (int s = 0; s < 15; ++s) {
            std::string text = "#!/bin/sh\n";
            if (s + 1 < 15) text += "sh ~/bin/long" + std::to_string(s + 1) + ".sh\n";
            text += "env PATH=";
            for (int i = 0; text.size() + 40 < orvo::platform::scriptReadLimit; ++i)
                text += "/nonexistent/s" + std::to_string(s) + "/" + std::to_string(i) + ":";
            h.script("long" + std::to_string(s) + ".sh", text + "/nonexistent/last upd | logger\n");
        }
        return h;
    }();
    return made;
}

constexpr std::size_t megabyte = 1000 * 1000;

std::vector<std::string> temporaryPaths() {
    std::vector<std::string> words{"some-runner"};
    for (std::size_t size = 0, i = 0; size < megabyte; ++i) {
        words.push_back("/tmp/a" + std::to_string(i));
        size += words.back().size() + 1;
    }
    return words;
}

std::vector<std::string> searchPath() {
    std::string folders;
    for (std::size_t i = 0; folders.size() < megabyte; ++i) folders += "/nonexistent/f" + std::to_string(i) + ":";
    folders.pop_back();
    return {"env", "PATH=" + folders, "tool"};
}

std::vector<std::string> splitChain() {
    std::vector<std::string> words{"env"};
    for (std::size_t size = 0; size < megabyte; size += 3) words.emplace_back("-S");
    words.emplace_back("/opt/x/run --now");
    return words;
}

void read(benchmark::State& state, const std::vector<std::string>& words) {
    const fs::path& root = home().root;
    orvo::platform::ReadingWork work;
    std::size_t named = 0, paths = 0;
    for (auto _ : state) {
        auto start = orvo::platform::readCommand(words, root, {}, &work);
        named = start ? start->named.size() : 0;
        paths = start ? start->paths.size() : 0;
        benchmark::DoNotOptimize(start);
    }
    state.counters["scripts"] = static_cast<double>(work.scriptsRead);
    state.counters["commands"] = static_cast<double>(work.commandsLookedAt);
    state.counters["named"] = static_cast<double>(named);
    state.counters["paths"] = static_cast<double>(paths);
}

void SelfCallingScript64KiB(benchmark::State& state) { read(state, {"sh", "~/bin/self.sh"}); }
void ChainOf200Scripts(benchmark::State& state) { read(state, {"sh", "~/bin/chain0.sh"}); }
void ScriptsRunningTwoOthers(benchmark::State& state) { read(state, {"sh", "~/bin/fan0.sh"}); }
void MegabyteOfTemporaryPaths(benchmark::State& state) { read(state, temporaryPaths()); }
void MegabyteSearchPath(benchmark::State& state) { read(state, searchPath()); }
void FifteenScriptsOf64KiB(benchmark::State& state) { read(state, {"sh", "~/bin/long0.sh"}); }
void MegabyteOfEnvSplits(benchmark::State& state) { read(state, splitChain()); }

} // namespace

BENCHMARK(SelfCallingScript64KiB)->Unit(benchmark::kMillisecond);
BENCHMARK(ChainOf200Scripts)->Unit(benchmark::kMillisecond);
BENCHMARK(ScriptsRunningTwoOthers)->Unit(benchmark::kMillisecond);
BENCHMARK(MegabyteOfTemporaryPaths)->Unit(benchmark::kMillisecond);
BENCHMARK(MegabyteSearchPath)->Unit(benchmark::kMillisecond);
BENCHMARK(FifteenScriptsOf64KiB)->Unit(benchmark::kMillisecond);
BENCHMARK(MegabyteOfEnvSplits)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

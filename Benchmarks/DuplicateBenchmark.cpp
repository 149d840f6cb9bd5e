// Speed of the duplicate finder on one tree, comparing every file (minimum size
// 1 byte, nothing hidden or excluded skipped), as other duplicate finders do.
//
// usage: DuplicateBenchmark DIR [--threads N] [--stages] [benchmark flags]
//            --stages: after each scan, the wall time of each of its stages
//            (walk, grouping by size and identity, first digests, full
//            digests with the items) on stderr; with --threads 1 the first
//            digests are taken while comparing, within the last stage.
//        DuplicateBenchmark DIR --groups OUT [--threads N]
//            one scan; writes each copy group as one line of tab-separated
//            paths (sorted) to OUT, the lines sorted, for checking against a
//            list of known sets.

#include "OrvoScanners/Duplicates/DuplicateScanner.hpp"

#include "OrvoCore/Scan/ScanEngine.hpp"

#include <algorithm>
#include <chrono>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

std::string treePath;
unsigned threads = 0;
bool stages = false;

orvo::ScanResult findDuplicates() {
    orvo::DuplicateScanner scanner(orvo::DuplicateOptions(1, {}, false), orvo::platform::FileFacts::live(), threads);
    using Clock = std::chrono::steady_clock;
    Clock::time_point last = Clock::now();
    std::string times;
    if (stages)
        scanner.stageDone = [&](std::string_view stage) {
            const Clock::time_point now = Clock::now();
            char text[64];
            std::snprintf(text, sizeof text, "%s%.*s %.3f s", times.empty() ? "" : ", ", static_cast<int>(stage.size()),
                          stage.data(), std::chrono::duration<double>(now - last).count());
            times += text;
            last = now;
        };
    auto gate = std::make_shared<orvo::ActivityGate>();
    auto result = orvo::ScanEngine(gate).run(scanner, orvo::Scope({treePath}),
                                             orvo::Exclusions({}, nullptr, "/nonexistent-home"));
    if (stages) std::fprintf(stderr, "stages: %s\n", times.c_str());
    return result;
}

void BM_FindDuplicates(benchmark::State& state) {
    for (auto _ : state) {
        auto result = findDuplicates();
        std::map<std::string, int> groups;
        for (const auto& item : result.items)
            if (item.copyGroup) ++groups[*item.copyGroup];
        state.counters["examined"] = static_cast<double>(result.examined);
        state.counters["items"] = static_cast<double>(result.items.size());
        state.counters["groups"] = static_cast<double>(groups.size());
    }
}

int writeGroups(const char* out) {
    auto result = findDuplicates();
    std::map<std::string, std::vector<std::string>> groups;
    for (const auto& item : result.items)
        if (item.copyGroup) groups[*item.copyGroup].push_back(item.url.native());
    std::vector<std::string> lines;
    for (auto& [group, paths] : groups) {
        std::sort(paths.begin(), paths.end());
        std::string line;
        for (const auto& p : paths) line += (line.empty() ? "" : "\t") + p;
        lines.push_back(std::move(line));
    }
    std::sort(lines.begin(), lines.end());
    std::ofstream file(out);
    for (const auto& line : lines) file << line << '\n';
    return file ? 0 : 1;
}

} // namespace

BENCHMARK(BM_FindDuplicates)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const char* groupsOut = nullptr;
    std::vector<char*> rest;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--groups") == 0 && i + 1 < argc)
            groupsOut = argv[++i];
        else if (std::strcmp(argv[i], "--stages") == 0)
            stages = true;
        else if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc)
            threads = static_cast<unsigned>(std::stoul(argv[++i]));
        else
            rest.push_back(argv[i]);
    }
    if (rest.size() != 1) {
        std::fprintf(stderr, "usage: %s DIR [--threads N] [--stages] [--groups OUT] [--benchmark_... flags]\n", argv[0]);
        return 2;
    }
    treePath = orvo::realPath(rest[0]).string();
    if (groupsOut) return writeGroups(groupsOut);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

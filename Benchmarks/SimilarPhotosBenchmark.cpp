// Speed of the similar photos tool on one folder of photos, at a chosen strictness.
//
// usage: SimilarPhotosBenchmark DIR [--strictness S] [--threads N] [benchmark flags]
//        SimilarPhotosBenchmark DIR --sets OUT [--strictness S] [--threads N]
//            one scan; writes each set as one line of tab-separated paths
//            (sorted) to OUT, for checking against the labels of the set.
//        SimilarPhotosBenchmark DIR --distances OUT [--threads N]
//            the prints of every photo, then the distance of every pair as
//            "path<TAB>path<TAB>distance" lines, for calibrating the printer.

#include "OrvoScanners/Photos/SimilarPhotosScanner.hpp"

#include "OrvoCore/Scan/ScanEngine.hpp"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

// Set in main from the real path of the single positional argument; findSimilar and writeDistances
// read it, so it must be set before any benchmark or writer runs.
std::string treePath;
// Handed to the scanner unchanged; only --threads changes it.
unsigned threads = 0;
// Changed by --strictness only when the given text parses, so an unknown value silently keeps
// normal.
orvo::SimilarStrictness strictness = orvo::SimilarStrictness::normal;

// Builds a new scanner and a new engine on every call, so each timed iteration includes that setup
// as well as the scan of the one folder.
orvo::ScanResult findSimilar() {
    const orvo::SimilarPhotosScanner scanner(orvo::SimilarPhotosOptions{strictness},
                                             orvo::SimilarPhotosScanner::defaultPrinter(), orvo::ImageFiles::live(),
                                             orvo::platform::FileFacts::live(), threads);
    return orvo::ScanEngine(std::make_shared<orvo::ActivityGate>())
        .run(scanner, orvo::Scope({treePath}), orvo::Exclusions({}, nullptr, "/nonexistent-home"));
}

// The counters are overwritten each iteration, so the figures reported are those of the last scan;
// for example items in groups A, A and B plus one ungrouped item give items 4 and sets 2.
void BM_FindSimilar(benchmark::State& state) {
    for (auto _ : state) {
        auto result = findSimilar();
        std::map<std::string, int> sets;
        for (const auto& item : result.items)
            if (item.copyGroup) ++sets[*item.copyGroup];
        state.counters["examined"] = static_cast<double>(result.examined);
        state.counters["items"] = static_cast<double>(result.items.size());
        state.counters["sets"] = static_cast<double>(sets.size());
    }
}

// Sorting the paths within each set and then the lines makes the file independent of scan order,
// so two runs can be compared line by line; returns 1 when the stream failed to open or to write.
int writeSets(const char* out) {
    auto result = findSimilar();
    std::map<std::string, std::vector<std::string>> sets;
    for (const auto& item : result.items)
        if (item.copyGroup) sets[*item.copyGroup].push_back(item.url.native());
    std::vector<std::string> lines;
    for (auto& [set, paths] : sets) {
        std::sort(paths.begin(), paths.end());
        std::string line;
        // A tab goes only between paths, never before the first.
        for (const auto& p : paths) line += (line.empty() ? "" : "\t") + p;
        lines.push_back(std::move(line));
    }
    std::sort(lines.begin(), lines.end());
    std::ofstream file(out);
    for (const auto& line : lines) file << line << '\n';
    return file ? 0 : 1;
}

// Lists only the regular image files directly in the folder, without going into subfolders; files
// whose analysis fails are dropped, and n analysed photos give n(n-1)/2 lines, e.g. 4 photos give
// 6.
int writeDistances(const char* out) {
    const orvo::SimilarPhotosScanner scanner(orvo::SimilarPhotosOptions{});
    std::vector<orvo::SimilarPhotosScanner::Analysis> analyses;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(treePath))
        if (entry.is_regular_file() && orvo::SimilarPhotosScanner::isImage(entry.path())) files.push_back(entry.path());
    // Sorted so that the pairs come out in path order from run to run.
    std::sort(files.begin(), files.end());
    for (const auto& file : files)
        if (auto analysis = scanner.analyse(file, {})) analyses.push_back(std::move(*analysis));
    std::ofstream text(out);
    for (std::size_t i = 0; i < analyses.size(); ++i)
        for (std::size_t j = i + 1; j < analyses.size(); ++j)
            text << analyses[i].url.native() << '\t' << analyses[j].url.native() << '\t'
                 << scanner.printer()->distance(analyses[i].print, analyses[j].print).value_or(-1) << '\n';
    return text ? 0 : 1;
}

} // namespace

// Measures wall time rather than the CPU time of the calling thread.
BENCHMARK(BM_FindSimilar)->Unit(benchmark::kMillisecond)->UseRealTime();

// benchmark::Initialize runs first and removes the flags it recognises, so the loop below sees
// only this tool's options and DIR.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const char* setsOut = nullptr;
    const char* distancesOut = nullptr;
    std::vector<char*> rest;
    for (int i = 1; i < argc; ++i) {
        // An option given without a following value falls through to rest, which then fails the
        // count check below.
        if (std::strcmp(argv[i], "--sets") == 0 && i + 1 < argc)
            setsOut = argv[++i];
        else if (std::strcmp(argv[i], "--distances") == 0 && i + 1 < argc)
            distancesOut = argv[++i];
        else if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc)
            threads = static_cast<unsigned>(std::stoul(argv[++i]));
        else if (std::strcmp(argv[i], "--strictness") == 0 && i + 1 < argc)
            strictness = orvo::fromRawValue<orvo::SimilarStrictness>(argv[++i]).value_or(strictness);
        else
            rest.push_back(argv[i]);
    }
    // Exactly one leftover argument must remain, and it is taken as DIR.
    if (rest.size() != 1) {
        std::fprintf(stderr, "usage: %s DIR [--strictness S] [--threads N] [--sets OUT | --distances OUT]\n", argv[0]);
        return 2;
    }
    treePath = orvo::realPath(rest[0]).string();
    // --sets wins over --distances; either one skips the benchmarks.
    if (setsOut) return writeSets(setsOut);
    if (distancesOut) return writeDistances(distancesOut);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

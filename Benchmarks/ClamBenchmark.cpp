// The ClamAV pass of the security check over a folder: every regular file of
// it listed and handed to clamscan, its findings matched back to the files the
// listing saw; beside clamscan walking the same folder itself (see
// compare-clamav.py).
//
// usage: ClamBenchmark FOLDER DATABASE [benchmark flags]
//            clamscan reads its signatures from DATABASE (--database), so that
//            a database of one signature made for the benchmark will do
//        ClamBenchmark FOLDER DATABASE --summary
//            one pass; prints the files it examined, its findings and what it
//            could not check

#include "OrvoCore/Scan/ScanContext.hpp"
#include "OrvoScanners/Security/SecurityScanner.hpp"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string folder, database;

orvo::ScanContext::Snapshot pass() {
    // The folder as the one app folder, which the pass reads whole (the folders
    // of loose programs it reads only for their direct entries).
    orvo::SecurityOptions options({folder}, {}, "/nonexistent-root", false, {});
    options.runTool = [run = orvo::SecurityOptions::defaultRunner()](
                          const orvo::URL& program, std::vector<std::string> arguments,
                          const orvo::SecurityOptions::Output& seen) {
        arguments.insert(arguments.begin(), "--database=" + database);
        return run(program, arguments, seen);
    };
    orvo::SecurityScanner scanner(options, {});
    orvo::ScanContext context{orvo::Scope(), orvo::Exclusions()};
    scanner.clamAV("/usr/bin/clamscan", context);
    return context.snapshot();
}

void BM_ClamAVPass(benchmark::State& state) {
    std::size_t found = 0;
    for (auto _ : state) {
        auto result = pass();
        found = result.items.size();
        benchmark::DoNotOptimize(result);
    }
    state.counters["findings"] = static_cast<double>(found);
}
BENCHMARK(BM_ClamAVPass)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: ClamBenchmark FOLDER DATABASE [--summary | benchmark flags]\n");
        return 2;
    }
    folder = argv[1];
    database = argv[2];
    if (argc > 3 && std::strcmp(argv[3], "--summary") == 0) {
        auto result = pass();
        for (const auto& item : result.items) std::printf("found\t%s\n", item.url.c_str());
        for (const auto& skipped : result.notChecked) std::printf("not checked\t%s\n", skipped.url.c_str());
        return 0;
    }
    std::vector<char*> rest{argv[0]};
    for (int i = 3; i < argc; ++i) rest.push_back(argv[i]);
    int count = static_cast<int>(rest.size());
    benchmark::Initialize(&count, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

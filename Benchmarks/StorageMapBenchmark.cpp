// Time and memory of mapping one tree with the storage-map scanner.
//
// usage: StorageMapBenchmark DIR [benchmark flags]
// Run one iteration under /usr/bin/time -v (see compare-storage-map.py) to read
// its peak memory beside du -s and gdu.

#include "OrvoScanners/StorageMap/StorageMapScanner.hpp"
#include "Platform/TextServices.hpp"

#include "BenchmarkMain.hpp"

#include <benchmark/benchmark.h>

namespace {

std::string treePath;

void BM_Map(benchmark::State& state) {
    // A desktop user's locale, as the tests pin it; the C locale's collation
    // orders names by their codes and makes every name go through ICU.
    orvo::platform::setCurrentLocale("en_US");
    const orvo::Scope scope({treePath});
    const orvo::StorageMapScanner scanner(orvo::StorageProtection("/nonexistent-home", {}, {}));
    for (auto _ : state) {
        orvo::ScanContext context(scope, orvo::Exclusions({}, nullptr, "/nonexistent-home"));
        scanner.scan(context);
        auto snapshot = context.snapshot();
        auto tree = std::static_pointer_cast<orvo::StorageTree>(snapshot.payload);
        benchmark::DoNotOptimize(tree->root().allocated());
        state.counters["entries"] = static_cast<double>(tree->root().count());
        state.counters["allocated"] = static_cast<double>(tree->root().allocated());
        state.SetItemsProcessed(state.items_processed() + tree->root().count());
    }
}

} // namespace

BENCHMARK(BM_Map)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) { return orvo::bench::runOnTree(argc, argv, treePath); }

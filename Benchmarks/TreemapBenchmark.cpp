// Lays out a million tiles, far more than the storage map ever draws at once,
// to show that the layout stays linear in the number of values.
#include "OrvoScanners/StorageMap/Treemap.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

// Sizes of files on a typical disk: a long tail of small ones, a few huge.
std::vector<double> sizes(std::size_t n, bool sorted) {
    std::mt19937_64 random(2026);
    std::lognormal_distribution<double> distribution(10, 2.5);
    std::vector<double> values(n);
    for (auto& v : values) v = std::floor(1 + distribution(random));
    if (sorted) std::sort(values.rbegin(), values.rend());
    return values;
}

void layout(benchmark::State& state, bool sorted, bool equal) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const auto values = equal ? std::vector<double>(n, 1.0) : sizes(n, sorted);
    const orvo::Treemap::Rect rect{0, 0, 1920, 1080};
    for (auto _ : state) {
        auto tiles = orvo::Treemap::layout(values, rect);
        benchmark::DoNotOptimize(tiles.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
}

void BM_LayoutSortedSizes(benchmark::State& state) { layout(state, true, false); }
void BM_LayoutUnsortedSizes(benchmark::State& state) { layout(state, false, false); }
void BM_LayoutEqualSizes(benchmark::State& state) { layout(state, false, true); }

} // namespace

BENCHMARK(BM_LayoutSortedSizes)->Arg(300)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LayoutUnsortedSizes)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LayoutEqualSizes)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

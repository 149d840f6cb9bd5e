// How the review model copes with a large result: 100,000 generated items with
// copy groups, categories, related items and some accented names.
//
//   cmake --preset release && cmake --build --preset release --target ReviewBenchmark
//   build/release/Benchmarks/ReviewBenchmark

#include "GeneratedResult.hpp"
#include "OrvoCore/Review/ReviewModel.hpp"
#include "Platform/Paths.hpp"
#include "Platform/TextServices.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace orvo;

namespace {

const ScanResult& result() {
    static const ScanResult made = [] {
        platform::setCurrentLocale("en_US");
        return bench::generatedResult();
    }();
    return made;
}

const ReviewModel& model() {
    static const ReviewModel made(result(), SizeMeasure::onDisk);
    return made;
}

// Building the model: the copy of the items and the text keys of every item.
void BM_Build(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(ReviewModel(result(), SizeMeasure::onDisk));
}

// The baseline every list-returning call pays per item it returns.
void BM_CopyAllItems(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<ScanItem> copy = model().items();
        benchmark::DoNotOptimize(copy);
    }
}

// What a keystroke or a sort would cost if the text work were redone each time.
void BM_TextWorkOfAllItems(benchmark::State& state) {
    const platform::StandardCollation collation;
    for (auto _ : state) {
        for (const auto& item : model().items()) {
            const std::string& path = item.url.native();
            benchmark::DoNotOptimize(collation.sortKey(platform::lastPathComponent(path)));
            benchmark::DoNotOptimize(platform::foldedForSearch(path));
            benchmark::DoNotOptimize(platform::canonicallyComposed(path));
        }
    }
}

// Filtering the whole list as a keystroke does: the list is handed over (moved),
// as a screen passes its base rows; the copy that makes it is not timed.
void filter(benchmark::State& state, const ReviewFilter& filter) {
    std::size_t kept = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<ScanItem> rows = model().items();
        state.ResumeTiming();
        kept = model().filtered(std::move(rows), filter).size();
    }
    state.counters["kept"] = static_cast<double>(kept);
}

void BM_FilterSearchFew(benchmark::State& state) { filter(state, {.search = "cafe"}); }
void BM_FilterSearchMost(benchmark::State& state) { filter(state, {.search = "FILE"}); }
void BM_FilterLocation(benchmark::State& state) { filter(state, {.search = "", .location = URL("/home/user/Folder 5")}); }

void sortAll(benchmark::State& state, SortKey key, bool ascending) {
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<ScanItem> rows = model().items();
        state.ResumeTiming();
        benchmark::DoNotOptimize(model().sorted(std::move(rows), key, ascending));
    }
}

void BM_SortByName(benchmark::State& state) { sortAll(state, SortKey::name(), true); }
void BM_SortBySize(benchmark::State& state) { sortAll(state, SortKey::size(), false); }
void BM_SortByDate(benchmark::State& state) { sortAll(state, SortKey::date(DateField::modified), true); }

void BM_Groups(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(model().groups());
    state.counters["groups"] = static_cast<double>(model().groups().size());
}

// The same groups as positions in the items, as the results screen lists them.
void BM_GroupPositions(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(model().groupPositions());
}

// A full apply over every group, the groups made once beforehand.
void BM_ApplyLargest(benchmark::State& state) {
    ReviewModel working = model();
    const auto groups = working.groups();
    for (auto _ : state) {
        working.selectNone();
        working.apply(KeepRule::largest(), groups);
    }
    state.counters["selected"] = static_cast<double>(working.selectedCount());
}

// What the keep menu costs as the screen calls it: groups, then apply.
void BM_GroupsThenApply(benchmark::State& state) {
    ReviewModel working = model();
    for (auto _ : state) {
        working.selectNone();
        working.apply(KeepRule::largest(), working.groups());
    }
}

void BM_SelectedItemsAndSize(benchmark::State& state) {
    ReviewModel working = model();
    working.apply(KeepRule::largest(), working.groups());
    for (auto _ : state) {
        benchmark::DoNotOptimize(working.selectedItems());
        benchmark::DoNotOptimize(working.selectedSize());
    }
}

} // namespace

BENCHMARK(BM_Build)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyAllItems)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextWorkOfAllItems)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterSearchFew)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterSearchMost)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterLocation)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortByName)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortBySize)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortByDate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Groups)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GroupPositions)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ApplyLargest)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GroupsThenApply)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SelectedItemsAndSize)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

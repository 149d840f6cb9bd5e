// Speed of the directory walker and the folder summary on one tree, beside an
// in-process walk that does what `du -s` does (fts(3), one stat per entry).
//
// usage: WalkerBenchmark DIR [benchmark flags]

#include "OrvoCore/Scan/FileWalker.hpp"

#include "BenchmarkMain.hpp"

#include <benchmark/benchmark.h>
#include <fts.h>
#include <sys/stat.h>

namespace {

std::string treePath;

void walkTree(benchmark::State& state, bool includeFolders, unsigned threads = 0) {
    const orvo::Scope scope({treePath});
    for (auto _ : state) {
        orvo::ScanContext context(scope, orvo::Exclusions({}, nullptr, "/nonexistent-home"));
        int64_t visited = 0, bytes = 0;
        orvo::FileWalker::walk(context, nullptr, includeFolders,
                               [&](const orvo::URL&, orvo::FileWalker::Entry, const orvo::ResourceValues& v) {
                                   ++visited;
                                   bytes += v.totalFileAllocatedSize.value_or(0);
                               },
                               orvo::platform::FileFacts::live(), threads);
        benchmark::DoNotOptimize(bytes);
        state.counters["entries"] = static_cast<double>(context.snapshot().examined);
        state.SetItemsProcessed(state.items_processed() + context.snapshot().examined);
        state.counters["visited"] = static_cast<double>(visited);
    }
}

void BM_WalkIncludingFolders(benchmark::State& state) { walkTree(state, true); }
void BM_WalkFilesOnly(benchmark::State& state) { walkTree(state, false); }
// The walk on the calling thread alone, without reading ahead.
void BM_WalkOneThread(benchmark::State& state) { walkTree(state, true, 1); }

void BM_Tree(benchmark::State& state) {
    for (auto _ : state) {
        auto tree = orvo::FileWalker::tree(treePath);
        benchmark::DoNotOptimize(tree);
        state.counters["entries"] = static_cast<double>(tree.count);
        state.SetItemsProcessed(state.items_processed() + tree.count);
    }
}

// What `du -s` does: fts with physical walking, a stat of every entry, blocks summed.
void BM_DuEquivalent(benchmark::State& state) {
    for (auto _ : state) {
        char* roots[] = {treePath.data(), nullptr};
        FTS* fts = ::fts_open(roots, FTS_PHYSICAL | FTS_NOCHDIR, nullptr);
        int64_t blocks = 0, entries = 0;
        while (FTSENT* e = ::fts_read(fts)) {
            if (e->fts_info == FTS_DP) continue;
            ++entries;
            if (e->fts_statp) blocks += e->fts_statp->st_blocks;
        }
        ::fts_close(fts);
        benchmark::DoNotOptimize(blocks);
        state.counters["entries"] = static_cast<double>(entries);
        state.SetItemsProcessed(state.items_processed() + entries);
    }
}

} // namespace

BENCHMARK(BM_DuEquivalent)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WalkIncludingFolders)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WalkFilesOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WalkOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Tree)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) { return orvo::bench::runOnTree(argc, argv, treePath); }

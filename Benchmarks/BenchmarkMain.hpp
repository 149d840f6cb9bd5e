#pragma once
// The main() of a benchmark program measured on one tree given as its argument.

#include "OrvoCore/Scan/Scope.hpp"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <string>

namespace orvo::bench {

// Runs the registered benchmarks with `treePath` set to the real path of DIR.
inline int runOnTree(int argc, char** argv, std::string& treePath) {
    benchmark::Initialize(&argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR [--benchmark_... flags]\n", argv[0]);
        return 2;
    }
    treePath = orvo::realPath(argv[1]).string();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace orvo::bench

// The known-malware pass of the security check over a folder of programs: the
// shipped rules compiled, every executable file of the folder read against them,
// beside Debian's yara tool with the same rules (see compare-yara.py).
//
// usage: YaraBenchmark FOLDER [--threads N] [--externals NAME=VALUE...] [benchmark flags]
//            N threads read the files (0, the default: one per processor)
//            --externals: every file gets these values of the five external
//            variables (as yara's -d gives them; unnamed ones are ""), in place
//            of its own
//        YaraBenchmark FOLDER --summary
//            one pass; prints each finding ("match<TAB>path<TAB>rules")

#include "OrvoCore/Scan/ScanContext.hpp"
#include "OrvoScanners/Security/SecurityScanner.hpp"
#include "OrvoScanners/Security/YaraEngine.hpp"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <optional>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string folder;
unsigned threads = 0;
std::optional<orvo::YaraEngine::Externals> externals;

orvo::ScanContext::Snapshot pass() {
    // No app or launch folders: the pass reads only the folder it is given.
    orvo::SecurityOptions options({}, {}, "/nonexistent-root", false, {});
    options.executableFolders = {folder};
    options.ruleThreads = threads;
    options.fixedRuleExternals = externals;
    orvo::SecurityScanner scanner(options, {});
    orvo::ScanContext context{orvo::Scope(), orvo::Exclusions()};
    scanner.knownMalware(*orvo::YaraEngine::bundledRulesFolder(), context);
    return context.snapshot();
}

void BM_KnownMalwarePass(benchmark::State& state) {
    int64_t examined = 0;
    for (auto _ : state) {
        auto result = pass();
        examined = result.examined;
        benchmark::DoNotOptimize(result);
    }
    state.counters["files"] = static_cast<double>(examined);
    state.counters["threads"] = threads;
}
BENCHMARK(BM_KnownMalwarePass)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: YaraBenchmark FOLDER [--threads N | --summary] [benchmark flags]\n");
        return 2;
    }
    folder = argv[1];
    std::vector<char*> rest{argv[0]};
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) {
            threads = static_cast<unsigned>(std::stoul(argv[++i]));
        } else if (std::strcmp(argv[i], "--externals") == 0) {
            externals.emplace();
            for (; i + 1 < argc && std::strchr(argv[i + 1], '=') && argv[i + 1][0] != '-'; ++i) {
                const std::string pair = argv[i + 1];
                const std::string name = pair.substr(0, pair.find('='));
                const auto& names = orvo::YaraEngine::externals;
                const auto at = std::find(names.begin(), names.end(), name);
                if (at == names.end()) {
                    std::fprintf(stderr, "no external named %s\n", name.c_str());
                    return 2;
                }
                (*externals)[static_cast<std::size_t>(at - names.begin())] = pair.substr(pair.find('=') + 1);
            }
        } else if (std::strcmp(argv[i], "--summary") == 0) {
            auto result = pass();
            for (const auto& item : result.items)
                std::printf("match\t%s\t%s\n", item.url.c_str(), item.tags.at("rule").c_str());
            std::printf("examined\t%lld\n", static_cast<long long>(result.examined));
            return 0;
        } else {
            rest.push_back(argv[i]);
        }
    }
    int count = static_cast<int>(rest.size());
    benchmark::Initialize(&count, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

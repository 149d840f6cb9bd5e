// Speed of the code-signature check over a list of programs on this system, the
// package index built afresh in every iteration, beside `md5sum -c` over the same
// files (see compare-code-signature.py).
//
// usage: CodeSignatureBenchmark LIST [--threads N] [benchmark flags]
//            LIST holds one path per line; N threads build the index and share
//            the checks (default 1). Threads take the files in the list's order,
//            one at a time: the script lists them largest first, so that no
//            thread is left with a big file at the end.
//        CodeSignatureBenchmark LIST --owners
//            prints the installed packages that own the listed files, one per line
//        CodeSignatureBenchmark LIST --summary
//            one pass; prints each invalid file ("changed<TAB>path<TAB>reason") and
//            how many files got each answer ("count<TAB>answer<TAB>n"), the answer
//            said as what it means here: "as its package installed it" counts the
//            files an installed package owns whose contents match the checksum
//            the package recorded (or that it recorded none for)

#include "OrvoCore/Scan/CodeSignature.hpp"
#include "Platform/Flatpak.hpp"

#include <atomic>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

std::vector<std::string> files;
unsigned threads = 1;

// Builds the index as the live check does (with `threads` threads), then checks every file.
std::vector<orvo::SignatureStatus> checkAll() {
    auto database = orvo::platform::PackageDatabase::load("/", threads);
    const orvo::CodeSignature::Environment environment{
        "/", [database] { return database; }, [] { return orvo::platform::flatpakInstallations(); }};
    std::vector<orvo::SignatureStatus> answers(files.size());
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i; (i = next++) < files.size();)
            answers[i] = orvo::CodeSignature::check(files[i], false, environment);
    };
    std::vector<std::jthread> helpers;
    for (unsigned t = 1; t < threads; ++t) helpers.emplace_back(work);
    work();
    return answers;
}

void BM_CheckAll(benchmark::State& state) {
    for (auto _ : state) {
        auto answers = checkAll();
        benchmark::DoNotOptimize(answers);
    }
    state.counters["files"] = static_cast<double>(files.size());
    state.counters["threads"] = threads;
}
BENCHMARK(BM_CheckAll)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_IndexOnly(benchmark::State& state) {
    for (auto _ : state) {
        auto database = orvo::platform::PackageDatabase::load("/", threads);
        state.counters["paths"] = static_cast<double>(database->pathCount());
        state.counters["packages"] = static_cast<double>(database->packageCount());
    }
}
BENCHMARK(BM_IndexOnly)->Unit(benchmark::kMillisecond);

std::string resolved(const std::string& path) {
    char* real = ::realpath(path.c_str(), nullptr);
    std::string text = real ? real : path;
    std::free(real);
    return text;
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::vector<std::string> args(argv + 1, argv + argc);
    bool owners = false, summary = false;
    std::string list;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--owners") owners = true;
        else if (args[i] == "--summary") summary = true;
        else if (args[i] == "--threads" && i + 1 < args.size()) threads = std::max(1, std::stoi(args[++i]));
        else list = args[i];
    }
    std::ifstream in(list);
    if (list.empty() || !in) {
        std::fprintf(stderr, "usage: %s LIST [--threads N | --owners | --summary] [benchmark flags]\n", argv[0]);
        return 2;
    }
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) files.push_back(line);

    if (owners) {
        auto database = orvo::platform::PackageDatabase::load("/");
        std::set<std::string> names;
        for (const auto& file : files)
            for (const auto& owner : database->owners(resolved(file))) names.emplace(owner.package);
        for (const auto& name : names) std::printf("%s\n", name.c_str());
        return 0;
    }
    if (summary) {
        // Each answer said as what it means on this system, in the order of SignatureStatus::Case
        // (developer, ad-hoc and revoked answers never arise here).
        static const char* names[] = {"developer-signed",
                                      "from a Flatpak installation",
                                      "changed or unreadable",
                                      "owned by no package",
                                      "ad-hoc signed",
                                      "as its package installed it (checksum equal or none recorded)",
                                      "revoked"};
        auto answers = checkAll();
        std::map<std::string, int> counts;
        for (std::size_t i = 0; i < answers.size(); ++i) {
            ++counts[names[static_cast<int>(answers[i].kind)]];
            if (answers[i].kind == orvo::SignatureStatus::Case::invalid)
                std::printf("changed\t%s\t%s\n", files[i].c_str(), answers[i].reason.c_str());
        }
        for (const auto& [name, count] : counts) std::printf("count\t%s\t%d\n", name.c_str(), count);
        return 0;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

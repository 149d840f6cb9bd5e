#pragma once
// The peak resident memory of this process, for benchmarks that report it beside
// their time: Linux keeps the high-water mark in /proc/self/status (VmHWM) and
// starts it again from the current size when 5 is written to /proc/self/clear_refs.

#include <benchmark/benchmark.h>

#include <fstream>
#include <optional>
#include <string>

namespace orvo::bench {

// Starts the peak again from what the process holds now. Where the mark can't be
// reset, the peak stays the process's since it started (a higher figure, never a lower one).
inline void resetPeakMemory() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Megabytes (10^6 bytes) of the peak since the last reset; 0 where it can't be read.
inline double peakMemoryMB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) * 1024 / 1e6; // given in kB
    return 0;
}

// Adds the peak to the benchmark's counters ("peak_MB"), and where there is one
// its target ("peak_target_MB", and "peak_met": 1 when the peak is below it, else 0).
inline void reportPeakMemory(benchmark::State& state, std::optional<double> targetMB = std::nullopt) {
    const double peak = peakMemoryMB();
    state.counters["peak_MB"] = peak;
    if (!targetMB) return;
    state.counters["peak_target_MB"] = *targetMB;
    state.counters["peak_met"] = peak < *targetMB ? 1 : 0;
}

// Adds the mean time of an iteration against its target: "ms_target" and
// "ms_met" (1 when the mean is below the target, else 0).
inline void reportTimeTarget(benchmark::State& state, double milliseconds, double targetMs) {
    state.counters["ms_target"] = targetMs;
    state.counters["ms_met"] = milliseconds < targetMs ? 1 : 0;
}

} // namespace orvo::bench

#pragma once
// Reads one SystemFacts snapshot from the running system. Every figure is read
// on its own: one that can't be read is simply absent, and nothing is thrown,
// logged or shown. The reader keeps no state; callers run it off the main
// thread, since listing the processes waits for `ps` and sizing the Trash walks it.
//
// Each step takes what it reads (text of /proc, a ps listing, battery files)
// from outside, so tests feed fixtures; `Sources::live()` reads this system.

#include "OrvoCore/Scan/ScanModel.hpp"
#include "OrvoCore/Scan/SystemFacts.hpp"
#include "Platform/ProcessRunner.hpp"
#include "Platform/VolumeSource.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::SystemFactsReader {

struct Memory {
    std::optional<SystemFacts::Pressure> pressure;
    std::optional<int64_t> used;
    std::optional<int64_t> total;
    std::optional<int64_t> swap;
    friend bool operator==(const Memory&, const Memory&) = default;
};

// The battery's figures under the names a battery controller's registry gives
// them, so the arithmetic of charge and health is the same whatever the source.
struct BatteryProperties {
    std::optional<int64_t> currentCapacity;
    std::optional<int64_t> maxCapacity; // 100 or less: the current capacity is already a percentage
    std::optional<int64_t> designCapacity;
    std::optional<int64_t> appleRawMaxCapacity; // the full-charge capacity, in the design capacity's unit
    std::optional<int64_t> cycleCount;
    std::optional<bool> isCharging;
    friend bool operator==(const BatteryProperties&, const BatteryProperties&) = default;
};

struct Battery {
    std::optional<int> charge;
    std::optional<int> health;
    std::optional<int> cycles;
    std::optional<bool> charging;
    friend bool operator==(const Battery&, const Battery&) = default;
};

// Where a read takes its figures from.
struct Sources {
    platform::VolumeSource volumes;
    std::function<std::optional<int64_t>(const URL& home)> trashSize;
    std::function<Memory()> memory;
    platform::ProcessRunner runner; // runs the process listing
    std::function<std::optional<double>()> cpuLoad;
    std::function<std::optional<double>()> uptime;
    std::function<Battery()> battery;

    static Sources live();
};

// One snapshot: volumes and the startup volume, Trash size, memory, the
// `topProcessCount` busiest processes, load, uptime and battery. `wifiSecurity`
// stays absent.
SystemFacts read(const URL& home, int topProcessCount, const Sources& sources = Sources::live());

// The listed volumes: local ones with known space, hidden ones left out.
// External = the disk is removable or on USB (a volume whose disk is unknown
// counts as internal); ejectable likewise; read-only as mounted.
std::vector<SystemFacts::Volume> volumes(const platform::VolumeSource& source = platform::VolumeSource::live());

// Allocated bytes of every Trash of the user, as the overview sizes them
// (StatusFacts::trashBinsSize over TrashBins::every); absent when one can't be read.
std::optional<int64_t> trashSize(const URL& home);

// Memory figures from the text of /proc/meminfo: total = MemTotal, used =
// MemTotal - MemAvailable, swap = SwapTotal - SwapFree, and the pressure from
// the share of memory still available: below 20 % critical, below 50 % warning,
// else normal. A figure whose lines are missing or unreadable is absent.
Memory memory(std::string_view meminfo);
Memory memory(); // this system's

// The level for a whole percentage of memory still available.
SystemFacts::Pressure pressureLevel(int availablePercent);

// The `count` busiest processes, as `ps` lists them; a count below 1 runs nothing.
std::vector<SystemFacts::Process> topProcesses(int count,
                                               const platform::ProcessRunner& runner = platform::ProcessRunner::live());
// The same from a listing's text ("pid rss-in-KiB command" per line): the first
// `count` non-empty lines, of which those that don't parse are dropped.
std::vector<SystemFacts::Process> parseProcessListing(std::string_view text, int count);

// The 1-minute load average per processor (a count below 2 divides by one).
std::optional<double> cpuLoad(std::optional<double> oneMinuteAverage, int processors);
std::optional<double> cpuLoad(); // this system's

// Seconds since boot, counting time asleep.
std::optional<double> uptime();

// Charge, health, cycles and charging from the controller's figures; all absent
// without a battery.
Battery battery(const std::optional<BatteryProperties>& properties);
Battery battery(); // this system's

// The first battery (BAT*) in a power-supply class folder (/sys/class/power_supply
// on this system) in the controller's terms: charge as the kernel's percentage
// when given, else as energy (or charge) now of full; health as full of design.
// Absent when there is no battery or it is not present.
std::optional<BatteryProperties> batteryProperties(const std::filesystem::path& powerSupplyFolder);

} // namespace orvo::SystemFactsReader

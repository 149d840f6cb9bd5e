/*
 * Gathers one SystemFacts snapshot. read pulls each figure through a Sources field, and live wires
 * those fields to the readers here. These readers parse /proc/meminfo, a ps listing, getloadavg,
 * CLOCK_BOOTTIME and the sysfs battery files. Each parser takes plain text or a folder, so it can
 * run on fixtures. Every reader reports failure as an empty optional or an empty list and never
 * throws, so one unreadable figure leaves the others intact.
 */
#include "OrvoCore/System/SystemFacts.hpp"

#include "OrvoCore/Scan/FileWalker.hpp"
#include "OrvoCore/Scan/Scope.hpp"
#include "OrvoCore/System/Overview.hpp"
#include "Platform/Paths.hpp"
#include "Platform/TextServices.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <map>
#include <unistd.h>

namespace fs = std::filesystem;

namespace orvo::SystemFactsReader {

namespace {

using platform::trimmed;

// The whole text must be consumed, so empty text, a leading space or '+', trailing characters and
// values out of range for Int all give nullopt.
template <class Int>
std::optional<Int> parseInteger(std::string_view text) {
    Int value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

std::optional<std::string> readText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Lines split at either CR or LF and empty pieces are dropped, so "a\r\nb" yields "a" and "b".
std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find_first_of("\r\n", at);
        if (end == std::string_view::npos) end = text.size();
        if (end > at) out.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

// Byte counts of /proc/meminfo keyed by name ("MemTotal"); values in kB are
// converted, lines that don't read as "<name>: <number> [kB]" are passed over.
std::map<std::string, int64_t, std::less<>> meminfoValues(std::string_view text) {
    // The transparent comparator lets memory() look keys up by string_view without building
    // strings.
    std::map<std::string, int64_t, std::less<>> values;
    for (auto line : lines(text)) {
        auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view rest = trimmed(line.substr(colon + 1));
        int64_t scale = 1;
        if (rest.ends_with(" kB")) {
            rest = trimmed(rest.substr(0, rest.size() - 3));
            scale = 1024;
        }
        auto value = parseInteger<int64_t>(rest);
        // The bound is checked before multiplying so that a huge kB value cannot overflow int64.
        if (!value || *value < 0 || *value > INT64_MAX / scale) continue;
        // emplace keeps the first line when a name repeats.
        values.emplace(std::string(line.substr(0, colon)), *value * scale);
    }
    return values;
}

// The name of a process: a command given as a path is named by its last
// component; otherwise the command is the name already (a kernel thread such as
// "kworker/0:1" keeps its slash).
std::string processName(std::string_view command) {
    // Only a command that starts with '/' after leading spaces is treated as a path; for example,
    // "/usr/bin/python3" becomes "python3", while "/" alone stays "/".
    if (!trimmed(command, " ").starts_with('/')) return std::string(command);
    while (command.size() > 1 && command.ends_with('/')) command.remove_suffix(1);
    auto slash = command.rfind('/');
    return command.size() == 1 ? std::string(command) : std::string(command.substr(slash + 1));
}

std::optional<SystemFacts::Process> parseProcessLine(std::string_view line) {
    line = trimmed(line);
    // pid, resident KiB, then the rest of the line after the space that ends the second.
    std::string_view parts[3];
    int found = 0;
    std::size_t at = 0;
    // The loop takes two fields and skips runs of spaces, so "  12   3400  bash" gives "12",
    // "3400" and "bash".
    while (found < 2 && at < line.size()) {
        std::size_t end = line.find(' ', at);
        if (end == std::string_view::npos) end = line.size();
        if (end > at) parts[found++] = line.substr(at, end - at);
        at = end + 1;
    }
    // A line with no command after the two numbers is rejected.
    if (found < 2 || at >= line.size()) return std::nullopt;
    parts[2] = line.substr(at);
    auto pid = parseInteger<int32_t>(parts[0]);
    auto kibibytes = parseInteger<int64_t>(parts[1]);
    // Both bounds guard the multiplication by 1024 against overflow.
    if (!pid || !kibibytes || *kibibytes > INT64_MAX / 1024 || *kibibytes < INT64_MIN / 1024) return std::nullopt;
    return SystemFacts::Process{*pid, processName(parts[2]), *kibibytes * 1024};
}

std::optional<int64_t> integerFile(const fs::path& file) {
    auto text = readText(file);
    if (!text) return std::nullopt;
    return parseInteger<int64_t>(trimmed(*text, " \t\r\n"));
}

std::optional<std::string> lineFile(const fs::path& file) {
    auto text = readText(file);
    if (!text) return std::nullopt;
    return std::string(trimmed(*text, " \t\r\n"));
}

// Narrowing to int clamps the value rather than wrapping it.
int toInt(int64_t value) {
    return static_cast<int>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

} // namespace

// The boundaries fall upward, so exactly 20 is a warning and exactly 50 is normal.
SystemFacts::Pressure pressureLevel(int availablePercent) {
    if (availablePercent < 20) return SystemFacts::Pressure::critical;
    if (availablePercent < 50) return SystemFacts::Pressure::warning;
    return SystemFacts::Pressure::normal;
}

Memory memory(std::string_view meminfo) {
    const auto values = meminfoValues(meminfo);
    auto value = [&](std::string_view key) -> std::optional<int64_t> {
        auto it = values.find(key);
        return it == values.end() ? std::nullopt : std::optional<int64_t>(it->second);
    };
    Memory figures;
    const auto total = value("MemTotal");
    const auto available = value("MemAvailable");
    figures.total = total;
    if (total && available) {
        // Used memory is floored at zero in case MemAvailable exceeds MemTotal.
        figures.used = std::max<int64_t>(0, *total - *available);
        if (*total > 0) {
            // A whole percentage, truncated: 19.9 % available is still critical.
            const auto percent =
                static_cast<int64_t>(static_cast<__int128>(std::min(*available, *total)) * 100 / *total);
            figures.pressure = pressureLevel(static_cast<int>(percent));
        }
    }
    const auto swapTotal = value("SwapTotal");
    const auto swapFree = value("SwapFree");
    if (swapTotal && swapFree) figures.swap = std::max<int64_t>(0, *swapTotal - *swapFree);
    return figures;
}

Memory memory() {
    auto text = readText("/proc/meminfo");
    return text ? memory(*text) : Memory{};
}

std::vector<SystemFacts::Process> parseProcessListing(std::string_view text, int count) {
    std::vector<SystemFacts::Process> processes;
    // A count of zero or less returns an empty list without splitting the text.
    if (count < 1) return processes;
    auto listed = lines(text);
    // Lines are cut to count before parsing, so an unparsable line uses up a place and yields
    // fewer processes than asked for.
    if (listed.size() > static_cast<std::size_t>(count)) listed.resize(static_cast<std::size_t>(count));
    for (auto line : listed)
        if (auto process = parseProcessLine(line)) processes.push_back(std::move(*process));
    return processes;
}

std::vector<SystemFacts::Process> topProcesses(int count, const platform::ProcessRunner& runner) {
    if (count < 1) return {};
    // procps sorts with --sort; its -r only selects running processes.
    auto result = runner({"/bin/ps", "-eo", "pid=,rss=,comm=", "--sort=-%cpu"});
    // Only whether ps started is checked before its output is parsed.
    if (!result.started) return {};
    // Invalid UTF-8 is replaced before parsing, so names from odd command lines stay valid
    // strings.
    return parseProcessListing(platform::replacingInvalidUTF8(result.output), count);
}

std::optional<double> cpuLoad(std::optional<double> oneMinuteAverage, int processors) {
    if (!oneMinuteAverage) return std::nullopt;
    // sysconf's -1 on failure falls under the guard and divides by one; for example, a load of 6.0
    // over 4 processors gives 1.5.
    return *oneMinuteAverage / (processors < 2 ? 1 : processors);
}

std::optional<double> cpuLoad() {
    double loads[3] = {};
    // getloadavg returns the number of samples it filled, or -1 on failure.
    if (::getloadavg(loads, 3) <= 0) return std::nullopt;
    return cpuLoad(loads[0], static_cast<int>(::sysconf(_SC_NPROCESSORS_ONLN)));
}

std::optional<double> uptime() {
    timespec since{};
    // CLOCK_BOOTTIME includes time spent suspended.
    if (::clock_gettime(CLOCK_BOOTTIME, &since) != 0) return std::nullopt;
    return static_cast<double>(since.tv_sec) + static_cast<double>(since.tv_nsec) / 1e9;
}

Battery battery(const std::optional<BatteryProperties>& properties) {
    Battery figures;
    if (!properties) return figures;
    const auto& p = *properties;
    // A maximum of at least one guards the division; for example, 45000 of 50000 gives 90.
    if (p.currentCapacity && p.maxCapacity && *p.maxCapacity >= 1) {
        // A maximum of 100 or less is a percentage already.
        figures.charge = toInt(*p.maxCapacity <= 100 ? *p.currentCapacity : *p.currentCapacity * 100 / *p.maxCapacity);
    }
    // Health prefers the raw full-charge figure; for example, 42000 of a 50000 design gives 84.
    // The fallback uses maxCapacity only when it is not a percentage.
    if (p.appleRawMaxCapacity && p.designCapacity && *p.designCapacity >= 1)
        figures.health = toInt(*p.appleRawMaxCapacity * 100 / *p.designCapacity);
    else if (p.maxCapacity && p.designCapacity && *p.maxCapacity > 100 && *p.designCapacity >= 1)
        figures.health = toInt(*p.maxCapacity * 100 / *p.designCapacity);
    if (p.cycleCount) figures.cycles = toInt(*p.cycleCount);
    // The value is copied as is, so an unrecognised status leaves charging absent.
    figures.charging = p.isCharging;
    return figures;
}

Battery battery() { return battery(batteryProperties("/sys/class/power_supply")); }

std::optional<BatteryProperties> batteryProperties(const fs::path& powerSupplyFolder) {
    std::vector<fs::path> batteries;
    std::error_code error;
    // A listing error ends the scan quietly, and only entries whose names begin with "BAT" count
    // as batteries.
    for (fs::directory_iterator it(powerSupplyFolder, error), end; !error && it != end; it.increment(error))
        if (it->path().filename().string().starts_with("BAT")) batteries.push_back(it->path());
    if (batteries.empty()) return std::nullopt;
    // Sorting makes the choice deterministic, so BAT0 is picked before BAT1.
    std::sort(batteries.begin(), batteries.end());
    const fs::path& folder = batteries.front();
    // Only an explicit "0" means not present; a missing present file still reads the battery.
    if (lineFile(folder / "present") == "0") return std::nullopt;

    // The kernel gives energy in µWh or charge in µAh, never a mix.
    const bool energy = fs::exists(folder / "energy_full", error) || fs::exists(folder / "energy_now", error);
    const std::string group = energy ? "energy_" : "charge_";
    const auto now = integerFile(folder / (group + "now"));
    const auto full = integerFile(folder / (group + "full"));

    BatteryProperties properties;
    // The kernel's percentage wins and is paired with a maximum of 100, so battery() uses it
    // directly.
    if (auto percent = integerFile(folder / "capacity")) {
        properties.currentCapacity = percent;
        properties.maxCapacity = 100;
    } else {
        properties.currentCapacity = now;
        properties.maxCapacity = full;
    }
    // The full figure is stored even when the percentage is used, so health can still be computed
    // against the design capacity.
    properties.appleRawMaxCapacity = full;
    properties.designCapacity = integerFile(folder / (group + "full_design"));
    properties.cycleCount = integerFile(folder / "cycle_count");
    // Other statuses, such as "Unknown", leave isCharging absent.
    if (auto status = lineFile(folder / "status")) {
        if (*status == "Charging")
            properties.isCharging = true;
        else if (*status == "Discharging" || *status == "Not charging" || *status == "Full")
            properties.isCharging = false;
    }
    return properties;
}

std::optional<int64_t> trashSize(const URL& home) { return StatusFacts::Sources::live().trashSize(home); }

std::vector<SystemFacts::Volume> volumes(const platform::VolumeSource& source) {
    std::vector<SystemFacts::Volume> listed;
    for (const auto& volume : source.volumes()) {
        // A volume that lacks either space figure, is not local or is hidden is skipped, so listed
        // entries always carry both numbers.
        if (!volume.isLocal || volume.isHidden || !volume.capacity || !volume.available) continue;
        listed.push_back(SystemFacts::Volume{
            .url = volume.mountPoint,
            .name = volume.name,
            .capacity = *volume.capacity,
            .available = *volume.available,
            // A disk the system can't tell about counts as internal.
            .isExternal = volume.isInternal == false,
            .isEjectable = volume.isEjectable || volume.isRemovable,
            .isReadOnly = volume.isReadOnly,
        });
    }
    return listed;
}

SystemFacts read(const URL& home, int topProcessCount, const Sources& sources) {
    SystemFacts facts;
    // Volumes are read first so the startup volume can be found among them.
    facts.volumes = volumes(sources.volumes);
    // The startup volume is the one mounted at "/"; without one, startup stays empty and evaluate
    // skips its disk test.
    auto root = std::find_if(facts.volumes.begin(), facts.volumes.end(),
                             [](const SystemFacts::Volume& v) { return v.url.native() == "/"; });
    if (root != facts.volumes.end()) facts.startup = *root;
    facts.trashSize = sources.trashSize(home);
    facts.uptime = sources.uptime();
    const Memory figures = sources.memory();
    facts.memoryPressure = figures.pressure;
    facts.memoryUsed = figures.used;
    facts.memoryTotal = figures.total;
    facts.swapUsed = figures.swap;
    facts.topProcesses = topProcesses(topProcessCount, sources.runner);
    facts.cpuLoad = sources.cpuLoad();
    const Battery power = sources.battery();
    facts.batteryCharge = power.charge;
    facts.batteryHealth = power.health;
    facts.batteryCycles = power.cycles;
    facts.batteryCharging = power.charging;
    return facts;
}

// Each field calls this namespace's live reader, so read with default sources samples the running
// system.
Sources Sources::live() {
    return Sources{
        .volumes = platform::VolumeSource::live(),
        .trashSize = [](const URL& home) { return SystemFactsReader::trashSize(home); },
        .memory = [] { return SystemFactsReader::memory(); },
        .runner = platform::ProcessRunner::live(),
        .cpuLoad = [] { return SystemFactsReader::cpuLoad(); },
        .uptime = [] { return SystemFactsReader::uptime(); },
        .battery = [] { return SystemFactsReader::battery(); },
    };
}

} // namespace orvo::SystemFactsReader

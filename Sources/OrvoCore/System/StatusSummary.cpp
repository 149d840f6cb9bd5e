/*
 * Rates one SystemFacts snapshot and turns interface byte counters into rates. evaluate runs each
 * test and files its reason as attention or fair. The level is attention when any attention reason
 * exists, with the fair reasons appended after it. Otherwise the level is fair when a fair reason
 * exists, and good otherwise. NetworkCounters::read picks an interface's counters from a listing,
 * and rate divides the change between two readings by the seconds between them.
 */
#include "OrvoCore/System/StatusSummary.hpp"

#include "OrvoCore/Text/Fixed/MenuBar.hpp"
#include "OrvoCore/Text/S.hpp"

namespace orvo {

StatusSummary StatusSummary::evaluate(const SystemFacts& facts, const AlertSettings& settings) {
    std::vector<std::string> attention;
    std::vector<std::string> fair;

    // Requiring a capacity of at least one byte keeps the division below from dividing by zero; a
    // startup volume without one is not rated at all.
    if (facts.startup && facts.startup->capacity >= 1) {
        const auto& disk = *facts.startup;
        // For example, 40 GB available of 500 GB gives a share of 0.08.
        const double share = static_cast<double>(disk.available) / static_cast<double>(disk.capacity);
        // The low-disk alert's own test, so the two never disagree.
        if (share < settings.lowDiskFraction || disk.available < settings.lowDiskBytes)
            attention.emplace_back(S::reasonDiskLow);
        else if (share < 0.2)
            fair.emplace_back(S::reasonDiskFilling);
    }
    // The pressure holds one level, so memory adds at most one reason, either critical or busy.
    if (facts.memoryPressure == SystemFacts::Pressure::critical) attention.emplace_back(S::reasonMemoryCritical);
    if (facts.memoryPressure == SystemFacts::Pressure::warning) fair.emplace_back(S::reasonMemoryBusy);
    // The threshold of 1.5 applies to load per processor, which is how SystemFactsReader::cpuLoad
    // reports it.
    if (facts.cpuLoad && *facts.cpuLoad > 1.5) fair.emplace_back(S::reasonCPUBusy);
    // A health of 80 passes, and 79 or below counts as worn.
    if (facts.batteryHealth && *facts.batteryHealth <= 79) fair.emplace_back(S::reasonBatteryWorn);
    if (facts.trashSize && *facts.trashSize > settings.trashBytes) fair.emplace_back(S::reasonTrashBig);
    // The security is compared against the text table's own strings, so only those two exact
    // values raise this reason.
    if (facts.wifiSecurity && (*facts.wifiSecurity == S::wifiOpen || *facts.wifiSecurity == S::wifiWeak))
        attention.emplace_back(S::reasonWifiUnsafe);
    for (const auto& volume : facts.volumes) {
        // Read-only disks count here: a full one is still worth a word, though no alert.
        if (!volume.isExternal || volume.capacity < 1) continue;
        // For example, 64 GB with 4 GB available is 0.9375 used.
        const double used = static_cast<double>(volume.capacity - volume.available) / static_cast<double>(volume.capacity);
        if (used > settings.externalFullFraction) fair.push_back(S::reasonExternalFull(volume.name));
    }

    // The fair reasons follow the attention ones, so the joined sentence leads with the serious
    // reasons.
    if (!attention.empty()) {
        attention.insert(attention.end(), fair.begin(), fair.end());
        return {Level::attention, std::move(attention)};
    }
    if (!fair.empty()) return {Level::fair, std::move(fair)};
    return {Level::good, {}};
}

namespace NetworkCounters {

std::optional<Reading> read(const std::string& interface, Date now,
                            const std::optional<std::vector<platform::InterfaceEntry>>& entries) {
    if (!entries) return std::nullopt;
    for (const auto& entry : *entries)
        if (entry.name == interface && entry.isLinkLevel && entry.statistics)
            return Reading{entry.statistics->receivedBytes, entry.statistics->sentBytes, now};
    return std::nullopt;
}

std::optional<Reading> read(const std::string& interface, Date now) {
    return read(interface, now, platform::interfaceEntries());
}

std::optional<Rate> rate(const std::optional<Reading>& from, const std::optional<Reading>& to) {
    if (!from || !to) return std::nullopt;
    const double seconds = to->at.secondsSince(from->at);
    // The negated test also rejects a NaN interval and a clock that went backwards.
    if (!(seconds > 0.2)) return std::nullopt;
    // Without this check the unsigned subtraction would wrap into a huge bogus rate.
    if (to->received < from->received || to->sent < from->sent) return std::nullopt;
    return Rate{static_cast<double>(to->received - from->received) / seconds,
                static_cast<double>(to->sent - from->sent) / seconds};
}

} // namespace NetworkCounters

} // namespace orvo

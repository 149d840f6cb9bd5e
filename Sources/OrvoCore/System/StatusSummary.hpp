#pragma once
// Two small services behind the menu bar: a rating of one SystemFacts snapshot
// with the reasons for it, and the byte counters of a network interface turned
// into a transfer rate.

#include "OrvoCore/Scan/SystemFacts.hpp"
#include "OrvoCore/System/AlertRules.hpp"
#include "Platform/Date.hpp"
#include "Platform/NetworkInterfaces.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvo {

struct StatusSummary {
    enum class Level { good, fair, attention };

    Level level = Level::good;
    // Lower-case phrases from the text table, to be joined into one sentence:
    // attention reasons first, then fair ones.
    std::vector<std::string> reasons;

    // Rates the facts with the user's alert thresholds, so the summary and the
    // alerts agree on what a full disk or a large Trash is. Missing figures skip
    // their test.
    static StatusSummary evaluate(const SystemFacts& facts, const AlertSettings& settings);

    friend bool operator==(const StatusSummary&, const StatusSummary&) = default;
};

namespace NetworkCounters {

struct Reading {
    uint64_t received = 0; // bytes; the kernel's counters are 32-bit and wrap after 4 GiB
    uint64_t sent = 0;
    Date at;
    friend bool operator==(const Reading&, const Reading&) = default;
};

struct Rate {
    double down = 0; // bytes per second
    double up = 0;
    friend bool operator==(const Rate&, const Rate&) = default;
};

// The counters of `interface` stamped `now`: the first link-level entry of that
// exact name that carries statistics. Absent without one, or without a listing.
std::optional<Reading> read(const std::string& interface, Date now,
                            const std::optional<std::vector<platform::InterfaceEntry>>& entries);
std::optional<Reading> read(const std::string& interface, Date now); // this system's

// Bytes per second between two readings, the earlier first. Nothing unless both
// are there, more than 0.2 s apart, and neither counter went down (a counter
// that wrapped or was reset tells nothing about that interval).
std::optional<Rate> rate(const std::optional<Reading>& from, const std::optional<Reading>& to);

} // namespace NetworkCounters

} // namespace orvo

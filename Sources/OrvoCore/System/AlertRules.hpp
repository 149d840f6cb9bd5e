#pragma once
// Which system alerts the menu bar raises: the startup disk running low, an
// external disk nearly full, memory under critical pressure for a while, a large
// Trash and apps that don't respond. The rules judge one SystemFacts snapshot
// against the user's AlertSettings and keep their memory between calls in an
// AlertState. Both are kept in the user defaults as JSON documents; anything
// missing or malformed there reads as the defaults (or the empty state).

#include "OrvoCore/Scan/AlertRules.hpp"
#include "OrvoCore/Scan/SystemFacts.hpp"
#include "Platform/Calendar.hpp"
#include "Platform/Date.hpp"
#include "Platform/UserDefaults.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace orvo {

struct AlertSettings {
    std::set<AlertKind> enabled{AlertKind::lowDisk, AlertKind::externalFull, AlertKind::memoryPressure,
                                AlertKind::bigTrash};
    double lowDiskFraction = 0.1;            // the startup disk alerts below this share free...
    int64_t lowDiskBytes = 10'000'000'000;   // ...or below this many bytes free
    double externalFullFraction = 0.95;      // an external disk alerts above this share used
    int64_t trashBytes = 2'000'000'000;      // the Trash alerts above this size
    double memoryCriticalSeconds = 30;       // how long pressure must stay critical

    static constexpr std::string_view defaultsKey = "alertSettings";

    // The stored JSON document; absent when a number is not finite.
    std::optional<std::string> json() const;
    // Every key required; absent for anything else.
    static std::optional<AlertSettings> fromJSON(std::string_view text);
    // The settings under `defaultsKey`, or the defaults.
    static AlertSettings load(const platform::UserDefaults& defaults);

    friend bool operator==(const AlertSettings&, const AlertSettings&) = default;
};

struct AlertState {
    std::map<AlertKind, Date> snoozedUntil; // a kind stays quiet while its date lies ahead
    std::map<AlertKind, Date> lastFired;
    std::optional<Date> criticalSince; // start of the current run of critical memory pressure

    static constexpr std::string_view defaultsKey = "alertState";

    std::optional<std::string> json() const;
    static std::optional<AlertState> fromJSON(std::string_view text);
    static AlertState load(const platform::UserDefaults& defaults);

    friend bool operator==(const AlertState&, const AlertState&) = default;
};

struct SystemAlert {
    AlertKind kind = AlertKind::lowDisk;
    std::string detail; // the volume's or app's name, or empty

    // The kind's raw value, "|", then the detail.
    std::string id() const;
    friend bool operator==(const SystemAlert&, const SystemAlert&) = default;
};

// When a snooze chosen at `now` ends. `today` adds a fixed day to the start of
// now's day, so on a day with a change of clocks it ends an hour off the next
// midnight; `always` is the distant future.
Date until(Snooze snooze, Date now, const platform::Calendar& calendar);

namespace AlertRules {

// A kind that alerted stays quiet this long, whatever its detail.
inline constexpr double repeatAfter = 86'400;

// The alerts due now, in the order of the kinds. Updates `state`: the run of
// critical memory pressure (kept even while that kind is off) and the last time
// each returned kind fired. `hungApps` are the apps found not responding.
std::vector<SystemAlert> evaluate(const SystemFacts& facts, const AlertSettings& settings, AlertState& state,
                                  const std::vector<std::string>& hungApps, Date now);

} // namespace AlertRules

} // namespace orvo

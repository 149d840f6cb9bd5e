/*
 * Turns one system snapshot into the alerts due now, and round-trips the alert settings and state
 * through JSON kept in user defaults. The anonymous helpers read and write typed JSON members, and
 * any bad field fails the whole document. AlertSettings and AlertState build on these helpers, and
 * their load falls back to a default-constructed value when stored data is missing or rejected.
 * evaluate first collects candidates for each enabled kind, then drops those that are snoozed or
 * inside the repeat window, and only then stamps the returned kinds in the caller's lastFired.
 */
#include "OrvoCore/System/AlertRules.hpp"

#include "Platform/Json.hpp"

#include <cmath>
#include <limits>

namespace orvo {

namespace {

using Json = nlohmann::json;

// Returns a pointer into the object, or null for an absent key, so callers can tell a missing
// member from one of the wrong type.
const Json* member(const Json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// Takes any JSON number, integer or float. `out` is written only on success, so a failed read
// leaves the field as it was.
bool readDouble(const Json& object, const char* key, double& out) {
    const Json* value = member(object, key);
    if (!value || !value->is_number()) return false;
    out = value->get<double>();
    return true;
}

// A whole number that fits; JSON does not tell 5 from 5.0, so neither do we.
bool readInteger(const Json& object, const char* key, int64_t& out) {
    const Json* value = member(object, key);
    if (!value) return false;
    // Values the library tags as unsigned skip this branch and are range-checked in the next one.
    if (value->is_number_integer() && !value->is_number_unsigned()) {
        out = value->get<int64_t>();
        return true;
    }
    if (value->is_number_unsigned()) {
        auto u = value->get<uint64_t>();
        // An unsigned value of 2^63 or more is refused rather than wrapped into a negative int64.
        if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
        out = static_cast<int64_t>(u);
        return true;
    }
    if (value->is_number_float()) {
        const double d = value->get<double>();
        constexpr double limit = 9223372036854775808.0; // 2^63
        // For example, 5.0 gives 5, 5.5 fails, and 2^63 fails as one past int64's maximum, while
        // -2^63 is accepted because it fits exactly.
        if (!std::isfinite(d) || d != std::trunc(d) || d < -limit || d >= limit) return false;
        out = static_cast<int64_t>(d);
        return true;
    }
    return false;
}

// Null when the element is not a string or its text names no kind; callers then reject the whole
// document.
std::optional<AlertKind> kindOf(const Json& value) {
    const auto* text = value.get_ptr<const Json::string_t*>();
    return text ? fromRawValue<AlertKind>(*text) : std::nullopt;
}

// A map keyed by kind is stored as one flat array: a kind's raw value, then its
// date, pair after pair. A kind given twice keeps its last date.
bool readKindDates(const Json& object, const char* key, std::map<AlertKind, Date>& out) {
    const Json* value = member(object, key);
    // An odd length would leave a kind without its date, so it is refused before any pair is read.
    if (!value || !value->is_array() || value->size() % 2 != 0) return false;
    std::map<AlertKind, Date> dates;
    for (std::size_t i = 0; i < value->size(); i += 2) {
        auto kind = kindOf((*value)[i]);
        const Json& number = (*value)[i + 1];
        auto date = number.is_number() ? Date::checked(number.get<double>()) : std::nullopt;
        // One bad pair fails the whole read. Pairs are collected in a local map, so `out` is
        // untouched on failure.
        if (!kind || !date) return false;
        dates[*kind] = *date;
    }
    out = std::move(dates);
    return true;
}

bool isFinite(const Date& date) { return std::isfinite(date.secondsSinceReferenceDate); }

// Writes pairs in map key order, in the flat layout readKindDates reads back: {k: 100} becomes
// [raw value of k, 100].
Json kindDates(const std::map<AlertKind, Date>& dates) {
    Json array = Json::array();
    for (const auto& [kind, date] : dates) {
        array.push_back(std::string(rawValue(kind)));
        array.push_back(date.secondsSinceReferenceDate);
    }
    return array;
}

std::optional<Json> parseObject(std::string_view text) {
    // Accepts only a top-level object. A top-level array or number, or text the parser discards,
    // gives nullopt.
    Json document = json::parse(text);
    if (document.is_discarded() || !document.is_object()) return std::nullopt;
    return document;
}

std::optional<std::string> stored(const platform::UserDefaults& defaults, std::string_view key) {
    auto data = defaults.data(key);
    if (!data) return std::nullopt;
    // The stored bytes become the text verbatim; no encoding check is made here.
    return std::string(data->begin(), data->end());
}

std::optional<std::string> dump(const Json& document) {
    try {
        // Strict error handling makes dump throw on a string with invalid UTF-8, and that becomes
        // nullopt instead of an exception. The dumped text then goes through json::escapeSlashes.
        return json::escapeSlashes(document.dump(-1, ' ', false, Json::error_handler_t::strict));
    } catch (const Json::exception&) {
        return std::nullopt;
    }
}

// A negative gap, when `now` lies before `then`, also counts as under a day, so the kind stays
// quiet.
bool lessThanOneDayAgo(Date then, Date now) { return now.secondsSince(then) < AlertRules::repeatAfter; }

} // namespace

// ---- AlertSettings

std::optional<std::string> AlertSettings::json() const {
    // JSON has no NaN or infinity, so such a value would not read back as a number, and fromJSON
    // would reject the stored document.
    if (!std::isfinite(lowDiskFraction) || !std::isfinite(externalFullFraction) || !std::isfinite(memoryCriticalSeconds))
        return std::nullopt;
    Json kinds = Json::array();
    for (AlertKind kind : enabled) kinds.push_back(std::string(rawValue(kind)));
    Json document{{"enabled", kinds},
                  {"lowDiskFraction", lowDiskFraction},
                  {"lowDiskBytes", lowDiskBytes},
                  {"externalFullFraction", externalFullFraction},
                  {"trashBytes", trashBytes},
                  {"memoryCriticalSeconds", memoryCriticalSeconds}};
    return dump(document);
}

std::optional<AlertSettings> AlertSettings::fromJSON(std::string_view text) {
    auto document = parseObject(text);
    if (!document) return std::nullopt;
    AlertSettings settings;
    const Json* kinds = member(*document, "enabled");
    if (!kinds || !kinds->is_array()) return std::nullopt;
    // Cleared so that a stored empty list means no kind is enabled, not the default kinds. A kind
    // listed twice collapses in the set.
    settings.enabled.clear();
    for (const auto& element : *kinds) {
        auto kind = kindOf(element);
        if (!kind) return std::nullopt;
        settings.enabled.insert(*kind);
    }
    // All five numbers are required; the first one that is missing or not a number rejects the
    // document.
    if (!readDouble(*document, "lowDiskFraction", settings.lowDiskFraction) ||
        !readInteger(*document, "lowDiskBytes", settings.lowDiskBytes) ||
        !readDouble(*document, "externalFullFraction", settings.externalFullFraction) ||
        !readInteger(*document, "trashBytes", settings.trashBytes) ||
        !readDouble(*document, "memoryCriticalSeconds", settings.memoryCriticalSeconds))
        return std::nullopt;
    return settings;
}

AlertSettings AlertSettings::load(const platform::UserDefaults& defaults) {
    auto text = stored(defaults, defaultsKey);
    // Missing data and a rejected document both give the defaults; nothing is written back here.
    return text ? fromJSON(*text).value_or(AlertSettings{}) : AlertSettings{};
}

// ---- AlertState

std::optional<std::string> AlertState::json() const {
    // Every date is checked before anything is built, so one non-finite date yields no document at
    // all.
    for (const auto* map : {&snoozedUntil, &lastFired})
        for (const auto& [kind, date] : *map)
            if (!isFinite(date)) return std::nullopt;
    if (criticalSince && !isFinite(*criticalSince)) return std::nullopt;
    Json document{{"snoozedUntil", kindDates(snoozedUntil)}, {"lastFired", kindDates(lastFired)}};
    // Written only when set. fromJSON treats an absent key and null alike.
    if (criticalSince) document["criticalSince"] = criticalSince->secondsSinceReferenceDate;
    return dump(document);
}

std::optional<AlertState> AlertState::fromJSON(std::string_view text) {
    auto document = parseObject(text);
    if (!document) return std::nullopt;
    AlertState state;
    // Both arrays are required, even when empty.
    if (!readKindDates(*document, "snoozedUntil", state.snoozedUntil) ||
        !readKindDates(*document, "lastFired", state.lastFired))
        return std::nullopt;
    if (const Json* since = member(*document, "criticalSince"); since && !since->is_null()) {
        if (!since->is_number()) return std::nullopt;
        state.criticalSince = Date::checked(since->get<double>());
        if (!state.criticalSince) return std::nullopt;
    }
    return state;
}

AlertState AlertState::load(const platform::UserDefaults& defaults) {
    auto text = stored(defaults, defaultsKey);
    return text ? fromJSON(*text).value_or(AlertState{}) : AlertState{};
}

// ---- SystemAlert, Snooze

std::string SystemAlert::id() const {
    // For example, externalFull with detail "Backup" gives its raw value, "|", then "Backup";
    // kinds with an empty detail end in "|".
    std::string text(rawValue(kind));
    text += '|';
    text += detail;
    return text;
}

Date until(Snooze snooze, Date now, const platform::Calendar& calendar) {
    switch (snooze) {
    // If the calendar gives no start of day, the day counts from now, which makes this the same as
    // oneDay.
    case Snooze::today: return calendar.startOfDay(now).value_or(now).addingSeconds(86'400);
    case Snooze::oneDay: return now.addingSeconds(86'400);
    case Snooze::threeDays: return now.addingSeconds(259'200);
    case Snooze::week: return now.addingSeconds(604'800);
    case Snooze::always: return Date::distantFuture();
    }
    // Reached only for a value outside the named cases, giving a snooze that has already ended.
    return now;
}

// ---- AlertRules

std::vector<SystemAlert> AlertRules::evaluate(const SystemFacts& facts, const AlertSettings& settings,
                                              AlertState& state, const std::vector<std::string>& hungApps, Date now) {
    auto on = [&](AlertKind kind) { return settings.enabled.contains(kind); };
    std::vector<SystemAlert> candidates;

    // The capacity check keeps the division below from dividing by zero. Example: 9e9 free of 50e9
    // is a 0.18 share, which is above the default 0.1, but 9e9 is under 10e9 bytes, so the disk
    // still alerts.
    if (on(AlertKind::lowDisk) && facts.startup && facts.startup->capacity >= 1) {
        const auto& disk = *facts.startup;
        const double share = static_cast<double>(disk.available) / static_cast<double>(disk.capacity);
        if (share < settings.lowDiskFraction || disk.available < settings.lowDiskBytes)
            candidates.push_back({AlertKind::lowDisk, disk.name});
    }
    if (on(AlertKind::externalFull)) {
        for (const auto& volume : facts.volumes) {
            // A read-only disk can't be cleaned, so telling about it helps no one.
            if (!volume.isExternal || volume.isReadOnly || volume.capacity < 1) continue;
            // Example: capacity 1000 with 40 available gives 0.96 used, which is above the default
            // 0.95.
            const double used = static_cast<double>(volume.capacity - volume.available) / static_cast<double>(volume.capacity);
            if (used > settings.externalFullFraction) candidates.push_back({AlertKind::externalFull, volume.name});
        }
    }
    // The run is tracked even while the kind is off, so turning it on counts from
    // the run's true start.
    if (facts.memoryPressure == SystemFacts::Pressure::critical) {
        // The first critical snapshot stamps `now`, so elapsed time is 0. With the default 30 s,
        // the alert needs a later call at least 30 s on.
        if (!state.criticalSince) state.criticalSince = now;
    } else {
        // Any snapshot that is not critical ends the run, so the next one starts counting afresh.
        state.criticalSince.reset();
    }
    if (on(AlertKind::memoryPressure) && state.criticalSince &&
        now.secondsSince(*state.criticalSince) >= settings.memoryCriticalSeconds)
        candidates.push_back({AlertKind::memoryPressure, ""});
    if (on(AlertKind::bigTrash) && facts.trashSize && *facts.trashSize > settings.trashBytes)
        candidates.push_back({AlertKind::bigTrash, ""});
    if (on(AlertKind::appNotResponding))
        for (const auto& app : hungApps) candidates.push_back({AlertKind::appNotResponding, app});

    // Judged against the state as it was, so every candidate of a kind shares one fate.
    std::vector<SystemAlert> due;
    for (auto& candidate : candidates) {
        // A snooze ends exactly at its date: a date equal to `now` no longer silences the kind.
        if (auto snoozed = state.snoozedUntil.find(candidate.kind);
            snoozed != state.snoozedUntil.end() && snoozed->second > now)
            continue;
        if (auto fired = state.lastFired.find(candidate.kind);
            fired != state.lastFired.end() && lessThanOneDayAgo(fired->second, now))
            continue;
        due.push_back(std::move(candidate));
    }
    // Stamped after filtering, so a kind with several due candidates gets one timestamp. Snoozed
    // or repeating kinds keep their older lastFired.
    for (const auto& alert : due) state.lastFired[alert.kind] = now;
    return due;
}

} // namespace orvo

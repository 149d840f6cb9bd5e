/*
 * Tests AlertRules::evaluate, which turns system facts, alert settings and a mutable AlertState
 * into alerts whose ids read "kind|subject". It also tests the JSON forms of AlertSettings and
 * AlertState. Evaluation reads the snoozes and each kind's last-fired date, and it writes
 * lastFired and the start of a critical memory run back into the state. Tests therefore pass one
 * state through several calls to check the repeat window and the memory run. Malformed stored text
 * reads as absent, and load() then falls back to defaults.
 */
#include "OrvoCore/System/AlertRules.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace orvo;
using nlohmann::json;

namespace {

// A fixed instant used as "now", so every time offset in the tests is relative to it.
const Date now{750'000'000};

SystemFacts::Volume disk(std::string name, int64_t capacity, int64_t available, bool external = false,
                         bool readOnly = false) {
    // The external flag is passed for two adjacent Volume fields, and the path is the name under
    // /Volumes.
    return SystemFacts::Volume{"/Volumes/" + name, name, capacity, available, external, external, readOnly};
}

// The startup disk is also the only entry in volumes, so no other volume can add an alert.
SystemFacts withStartup(int64_t capacity, int64_t available) {
    SystemFacts facts;
    facts.startup = disk("Macintosh HD", capacity, available);
    facts.volumes = {*facts.startup};
    return facts;
}

// Ids keep alert order and duplicates, so comparisons check both.
std::vector<std::string> ids(const std::vector<SystemAlert>& alerts) {
    std::vector<std::string> out;
    for (const auto& alert : alerts) out.push_back(alert.id());
    return out;
}

// A fresh AlertState for each call, so no snooze, repeat window or memory run carries over between
// calls.
std::vector<SystemAlert> evaluateOnce(const SystemFacts& facts, const AlertSettings& settings = {},
                                      const std::vector<std::string>& hungApps = {}) {
    AlertState state;
    return AlertRules::evaluate(facts, settings, state, hungApps, now);
}

} // namespace

TEST(AlertRules, LowDiskTestsAreStrict) {
    struct Case {
        const char* name;
        int64_t capacity;
        int64_t available;
        bool alerts;
    };
    // Low disk fires when free space is strictly below either 10 % of capacity or 10 GB. 50 GB
    // free of 1 TB is 5 %, and 9 GB free of 50 GB is below 10 GB even though it is 18 %. A zero
    // capacity never alerts.
    const Case cases[] = {
        {"exactly 10 % and exactly 10 GB free", 100'000'000'000, 10'000'000'000, false},
        {"one byte less", 100'000'000'000, 9'999'999'999, true},
        {"share low, bytes plenty", 1'000'000'000'000, 50'000'000'000, true},
        {"share fine, bytes low", 50'000'000'000, 9'000'000'000, true},
        {"capacity 0", 0, 0, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ids(evaluateOnce(withStartup(c.capacity, c.available))),
                  c.alerts ? std::vector<std::string>{"lowDisk|Macintosh HD"} : std::vector<std::string>{})
            << c.name;
}

TEST(AlertRules, ExternalDisksAboveTheirShareUsed) {
    SystemFacts facts;
    facts.volumes = {
        disk("Exactly95", 100, 5, true),          // 95 % used: not above
        disk("OneBytePast", 1000, 49, true),      // 95.1 %
        disk("Archive", 100, 0, true, true),      // read-only: never, however full
        disk("Internal", 100, 0),                 // not external
        disk("Empty", 0, 0, true),                // no capacity
        disk("AlsoFull", 100, 1, true),
    };
    // Only the external, writable disks used strictly above 95 % alert, in volume order: 951 of
    // 1000 used on OneBytePast and 99 of 100 on AlsoFull.
    AlertState state;
    EXPECT_EQ(ids(AlertRules::evaluate(facts, {}, state, {}, now)),
              (std::vector<std::string>{"externalFull|OneBytePast", "externalFull|AlsoFull"}));
    // A third disk filling up within the day: the kind has alerted already.
    facts.volumes.push_back(disk("Third", 100, 1, true));
    // The shared state holds externalFull's lastFired from the first call, so an hour later the
    // new full disk is held back by the kind-wide repeat window.
    EXPECT_TRUE(AlertRules::evaluate(facts, {}, state, {}, now.addingSeconds(3600)).empty());
}

TEST(AlertRules, MemoryAlertsAfterAnUnbrokenCriticalRun) {
    auto sample = [](std::optional<SystemFacts::Pressure> pressure) {
        SystemFacts facts;
        facts.memoryPressure = pressure;
        return facts;
    };
    const auto critical = sample(SystemFacts::Pressure::critical);
    AlertSettings settings;
    AlertState state;

    // The first critical sample only starts the run. At 29.9 s the run is still short of the
    // default 30 s, so criticalSince stays at now.
    EXPECT_TRUE(AlertRules::evaluate(critical, settings, state, {}, now).empty());
    EXPECT_EQ(state.criticalSince, now);
    EXPECT_TRUE(AlertRules::evaluate(critical, settings, state, {}, now.addingSeconds(29.9)).empty());
    EXPECT_EQ(state.criticalSince, now);
    // A warning sample breaks the run; the count starts again.
    EXPECT_TRUE(AlertRules::evaluate(sample(SystemFacts::Pressure::warning), settings, state, {}, now.addingSeconds(30))
                    .empty());
    EXPECT_EQ(state.criticalSince, std::nullopt);
    // The new run starts at 40 s, so at 69 s it is 29 s long and stays quiet. At 70 s it reaches
    // 30 s, fires, and sets lastFired.
    EXPECT_TRUE(AlertRules::evaluate(critical, settings, state, {}, now.addingSeconds(40)).empty());
    EXPECT_TRUE(AlertRules::evaluate(critical, settings, state, {}, now.addingSeconds(69)).empty());
    EXPECT_EQ(ids(AlertRules::evaluate(critical, settings, state, {}, now.addingSeconds(70))),
              std::vector<std::string>{"memoryPressure|"});
    EXPECT_EQ(state.lastFired.at(AlertKind::memoryPressure), now.addingSeconds(70));

    // Unknown pressure ends the run too; and the run is kept while the kind is off.
    AlertState off;
    // With the kind disabled, the run still starts and grows, but nothing is raised at 60 s. An
    // absent pressure sample then clears it.
    settings.enabled.erase(AlertKind::memoryPressure);
    AlertRules::evaluate(critical, settings, off, {}, now);
    EXPECT_EQ(off.criticalSince, now);
    EXPECT_TRUE(AlertRules::evaluate(critical, settings, off, {}, now.addingSeconds(60)).empty());
    AlertRules::evaluate(sample(std::nullopt), settings, off, {}, now.addingSeconds(61));
    EXPECT_EQ(off.criticalSince, std::nullopt);
}

TEST(AlertRules, TrashAndUnresponsiveApps) {
    SystemFacts facts;
    EXPECT_TRUE(evaluateOnce(facts).empty()); // unknown Trash size
    // The default trashBytes is 2,000,000,000, and the Trash alerts only strictly above it, so
    // exactly that size stays quiet.
    facts.trashSize = 2'000'000'000;
    EXPECT_TRUE(evaluateOnce(facts).empty());
    facts.trashSize = 2'000'000'001;
    EXPECT_EQ(ids(evaluateOnce(facts)), std::vector<std::string>{"bigTrash|"});

    // Off by default; once on, an app named twice alerts twice under one id.
    SystemFacts quiet;
    EXPECT_TRUE(evaluateOnce(quiet, {}, {"Mail"}).empty());
    AlertSettings settings;
    settings.enabled.insert(AlertKind::appNotResponding);
    // Each hung-app name gives its own alert in list order. A repeated name is neither merged nor
    // held back by the repeat window within one call.
    EXPECT_EQ(ids(evaluateOnce(quiet, settings, {"Mail", "Notes", "Mail"})),
              (std::vector<std::string>{"appNotResponding|Mail", "appNotResponding|Notes", "appNotResponding|Mail"}));
}

TEST(AlertRules, SnoozeAndRepeatWindow) {
    const SystemFacts full = withStartup(100, 1);
    struct Case {
        const char* name;
        std::optional<double> snoozedFor; // snooze end relative to now
        std::optional<double> firedAgo;   // last alert relative to now
        bool alerts;
    };
    // A snooze blocks only while its end is strictly after now. The repeat window blocks until a
    // full 86,400 s has passed since the last alert. So a snooze ending at now, or an alert
    // exactly a day old, both let lowDisk fire.
    const Case cases[] = {
        {"snooze ends now", 0, std::nullopt, true},
        {"snooze ends later", 1, std::nullopt, false},
        {"snooze expired", -100, std::nullopt, true},
        {"fired exactly a day ago", std::nullopt, 86'400, true},
        {"fired a second less than a day ago", std::nullopt, 86'399, false},
    };
    for (const auto& c : cases) {
        AlertState state;
        if (c.snoozedFor) state.snoozedUntil[AlertKind::lowDisk] = now.addingSeconds(*c.snoozedFor);
        if (c.firedAgo) state.lastFired[AlertKind::lowDisk] = now.addingSeconds(-*c.firedAgo);
        // A copy used to show that evaluate leaves snoozedUntil untouched.
        const AlertState before = state;
        const auto alerts = AlertRules::evaluate(full, {}, state, {}, now);
        EXPECT_EQ(alerts.size(), c.alerts ? 1u : 0u) << c.name;
        // Snoozes are only read, expired ones included; lastFired moves only on an alert.
        EXPECT_EQ(state.snoozedUntil, before.snoozedUntil) << c.name;
        EXPECT_EQ(state.lastFired.contains(AlertKind::lowDisk) && state.lastFired.at(AlertKind::lowDisk) == now, c.alerts)
            << c.name;
    }
    // A disabled kind raises nothing.
    AlertSettings settings;
    // Clearing enabled turns every kind off, so even lowDisk on a full startup disk stays quiet.
    settings.enabled.clear();
    EXPECT_TRUE(evaluateOnce(full, settings).empty());
}

TEST(AlertRules, SnoozeEnds) {
    const platform::Calendar paris{"Europe/Paris"};
    // The fixed-length snoozes add whole days of seconds regardless of the calendar, and always
    // maps to Date::distantFuture.
    EXPECT_EQ(until(Snooze::oneDay, now, paris), now.addingSeconds(86'400));
    EXPECT_EQ(until(Snooze::threeDays, now, paris), now.addingSeconds(259'200));
    EXPECT_EQ(until(Snooze::week, now, paris), now.addingSeconds(604'800));
    EXPECT_EQ(until(Snooze::always, now, paris), Date::distantFuture());

    // Snooze::today depends on the calendar's time zone, and the cases below use Paris around both
    // clock changes.
    auto at = [](const char* iso) { return *Date::fromISO8601(iso); };
    // An ordinary day: the next midnight.
    EXPECT_EQ(until(Snooze::today, at("2024-06-12T21:59:00Z"), paris), at("2024-06-12T22:00:00Z"));
    // 23:30 on the 23-hour day clocks go forward: the day's start plus 24 hours,
    // an hour past the calendar's next midnight (2024-03-31T22:00:00Z).
    EXPECT_EQ(until(Snooze::today, at("2024-03-31T21:30:00Z"), paris), at("2024-03-31T23:00:00Z"));
    // 23:30 on the 25-hour day clocks go back: an hour before the next midnight.
    EXPECT_EQ(until(Snooze::today, at("2024-10-27T22:30:00Z"), paris), at("2024-10-27T22:00:00Z"));
}

TEST(AlertSettingsJSON, RoundTripAndStoredForm) {
    const AlertSettings defaults;
    EXPECT_EQ(defaults.enabled, (std::set<AlertKind>{AlertKind::lowDisk, AlertKind::externalFull,
                                                     AlertKind::memoryPressure, AlertKind::bigTrash}));
    // The stored form lists the enabled kinds in the order shown and keeps lowDiskBytes an integer
    // in the JSON.
    const json stored = json::parse(*defaults.json());
    EXPECT_EQ(stored, json::parse(R"({"enabled":["lowDisk","externalFull","memoryPressure","bigTrash"],
        "lowDiskFraction":0.1,"lowDiskBytes":10000000000,"externalFullFraction":0.95,
        "trashBytes":2000000000,"memoryCriticalSeconds":30.0})"));
    EXPECT_TRUE(stored["lowDiskBytes"].is_number_integer());

    AlertSettings changed;
    changed.enabled = {AlertKind::appNotResponding};
    changed.lowDiskFraction = 0.05;
    changed.lowDiskBytes = 123;
    changed.externalFullFraction = 0.875;
    changed.trashBytes = 1;
    changed.memoryCriticalSeconds = 12.5;
    // Every changed field survives a write and a read back.
    EXPECT_EQ(AlertSettings::fromJSON(*changed.json()), changed);

    // Key order is free, numbers need not look like their type, duplicates in the set merge.
    EXPECT_EQ(AlertSettings::fromJSON(R"({"memoryCriticalSeconds":12.5,"trashBytes":1.0,"externalFullFraction":0.875,
        "lowDiskBytes":123,"lowDiskFraction":0.05,"enabled":["appNotResponding","appNotResponding"],"extra":true})"),
              changed);
}

TEST(AlertSettingsJSON, AnythingMalformedReadsAsTheDefaults) {
    const std::string good = *AlertSettings{}.json();
    auto without = [&](const char* key) {
        json document = json::parse(good);
        document.erase(key);
        return document.dump();
    };
    auto with = [&](const char* key, json value) {
        json document = json::parse(good);
        document[key] = value;
        return document.dump();
    };
    // Any missing key, an unknown kind, a wrong JSON type, a fractional or out-of-range byte
    // count, or text that is not an object makes fromJSON return nullopt rather than a partial
    // reading. An extra key, as the previous test shows, is accepted.
    const std::string cases[] = {
        without("memoryCriticalSeconds"),
        without("enabled"),
        with("enabled", json::array({"lowDisk", "diskOnFire"})),
        with("enabled", "lowDisk"),
        with("lowDiskBytes", 1.5),
        with("lowDiskBytes", "10"),
        with("trashBytes", 1e30),
        with("lowDiskFraction", nullptr),
        with("memoryCriticalSeconds", true),
        "[]",
        "not json",
    };
    for (const auto& text : cases) EXPECT_EQ(AlertSettings::fromJSON(text), std::nullopt) << text;

    // load reads "alertSettings" only as data bytes. An absent value, malformed text or a string
    // value all give the defaults.
    auto defaults = platform::UserDefaults::inMemory();
    EXPECT_EQ(AlertSettings::load(*defaults), AlertSettings{});
    AlertSettings mine;
    mine.trashBytes = 5;
    const std::string mineText = mine.json().value();
    defaults->set("alertSettings", platform::UserDefaults::Data(mineText.begin(), mineText.end()));
    EXPECT_EQ(AlertSettings::load(*defaults), mine);
    const std::string broken = without("trashBytes");
    defaults->set("alertSettings", platform::UserDefaults::Data(broken.begin(), broken.end()));
    EXPECT_EQ(AlertSettings::load(*defaults), AlertSettings{});
    defaults->set("alertSettings", good); // text, not data
    EXPECT_EQ(AlertSettings::load(*defaults), AlertSettings{});
}

TEST(AlertStateJSON, FlatAlternatingArraysAndDatesSince2001) {
    AlertState state;
    // Each map is stored as a flat array of kind and seconds pairs, and each date as a number of
    // seconds. distantFuture is written as 63113904000.0, as checked below.
    state.snoozedUntil[AlertKind::bigTrash] = Date::distantFuture();
    state.lastFired[AlertKind::lowDisk] = Date{750'000'000.25};
    state.lastFired[AlertKind::externalFull] = Date{-5.5};
    state.criticalSince = Date{12.75};
    const json stored = json::parse(*state.json());
    EXPECT_EQ(stored["snoozedUntil"], json::parse("[\"bigTrash\", 63113904000.0]"));
    EXPECT_EQ(stored["lastFired"], json::parse("[\"lowDisk\", 750000000.25, \"externalFull\", -5.5]"));
    EXPECT_EQ(stored["criticalSince"], 12.75);
    EXPECT_EQ(AlertState::fromJSON(*state.json()), state);

    // An absent run is left out, and may be missing or null when read.
    EXPECT_EQ(json::parse(*AlertState{}.json()), json::parse(R"({"snoozedUntil":[],"lastFired":[]})"));
    EXPECT_EQ(AlertState::fromJSON(R"({"snoozedUntil":[],"lastFired":[],"criticalSince":null})"), AlertState{});
    // A kind given twice keeps its last date.
    auto twice = AlertState::fromJSON(R"({"snoozedUntil":[],"lastFired":["lowDisk",1,"lowDisk",2]})");
    ASSERT_TRUE(twice);
    EXPECT_EQ(twice->lastFired, (std::map<AlertKind, Date>{{AlertKind::lowDisk, Date{2}}}));

    // Each text breaks one rule. Pairs must be a known kind's string followed by a number, the
    // array must have even length, snoozedUntil must be present, criticalSince must be a number or
    // null, and every date must be in a range Date can hold.
    const char* malformed[] = {
        R"({"snoozedUntil":[],"lastFired":{"lowDisk":1}})", // keyed object in place of the array
        R"({"snoozedUntil":[],"lastFired":["lowDisk"]})",   // odd length
        R"({"snoozedUntil":[],"lastFired":["noSuchKind",1]})",
        R"({"snoozedUntil":[],"lastFired":[1,"lowDisk"]})",
        R"({"snoozedUntil":[],"lastFired":["lowDisk","2024-01-01T00:00:00Z"]})",
        R"({"lastFired":[]})",
        R"({"snoozedUntil":[],"lastFired":[],"criticalSince":"soon"})",
        R"({"snoozedUntil":["bigTrash",1e300],"lastFired":[]})", // no date has that many seconds
        R"({"snoozedUntil":[],"lastFired":[],"criticalSince":-1e19})",
    };
    for (const char* text : malformed) EXPECT_EQ(AlertState::fromJSON(text), std::nullopt) << text;

    // load reads "alertState" as data and falls back to an empty AlertState when parsing fails.
    auto defaults = platform::UserDefaults::inMemory();
    const std::string stateText = state.json().value();
    defaults->set("alertState", platform::UserDefaults::Data(stateText.begin(), stateText.end()));
    EXPECT_EQ(AlertState::load(*defaults), state);
    const std::string broken = malformed[0];
    defaults->set("alertState", platform::UserDefaults::Data(broken.begin(), broken.end()));
    EXPECT_EQ(AlertState::load(*defaults), AlertState{});
}

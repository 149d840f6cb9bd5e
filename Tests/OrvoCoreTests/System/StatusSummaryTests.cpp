/*
 * Tests StatusSummary::evaluate, which turns SystemFacts and default AlertSettings into a level
 * and an ordered list of reason texts. It also tests NetworkCounters, which picks one interface's
 * link counters from interface entries and turns two readings into rates. Each limit is tried on
 * both sides of its edge, and absent figures are expected to raise nothing.
 */
#include "OrvoCore/System/StatusSummary.hpp"

#include "OrvoCore/Text/Fixed/MenuBar.hpp"
#include "OrvoCore/Text/S.hpp"

#include <gtest/gtest.h>

using namespace orvo;
using Level = StatusSummary::Level;

namespace {

// The volume path is "/media/" plus the name. The external flag sets both the external and the
// ejectable field.
SystemFacts::Volume disk(std::string name, int64_t capacity, int64_t available, bool external = false,
                         bool readOnly = false) {
    return SystemFacts::Volume{"/media/" + name, name, capacity, available, external, external, readOnly};
}

// Turns S:: string views into strings so they compare with the summary's reasons.
std::vector<std::string> texts(std::initializer_list<std::string_view> list) {
    return std::vector<std::string>(list.begin(), list.end());
}

} // namespace

TEST(StatusSummary, AttentionReasonsComeFirstInTheirOrder) {
    SystemFacts facts;
    // This startup disk is 5% free.
    facts.startup = disk("System", 100'000'000'000, 5'000'000'000); // below both low-disk limits
    // Archive is 1% free and Stick is 2% free. Only these two external disks get per-volume
    // reasons. The startup disk, internal, gets none.
    facts.volumes = {*facts.startup, disk("Archive", 100, 1, true, true), disk("Stick", 100, 2, true)};
    facts.wifiSecurity = std::string(S::wifiOpen);
    facts.memoryPressure = SystemFacts::Pressure::warning;
    facts.cpuLoad = 1.6;
    facts.batteryHealth = 79;
    // One byte over the 2,000,000,000 limit that the other test shows passing.
    facts.trashSize = 2'000'000'001;
    const auto summary = StatusSummary::evaluate(facts, AlertSettings{});
    // Per-volume reasons come last, after every machine-wide reason in fixed order.
    EXPECT_EQ(summary.level, Level::attention);
    // The read-only archive counts here, though it raises no alert.
    EXPECT_EQ(summary.reasons, texts({S::reasonDiskLow, S::reasonWifiUnsafe, S::reasonMemoryBusy, S::reasonCPUBusy,
                                      S::reasonBatteryWorn, S::reasonTrashBig, "Archive is nearly full",
                                      "Stick is nearly full"}));

    facts.memoryPressure = SystemFacts::Pressure::critical;
    facts.wifiSecurity = std::string(S::wifiWeak);
    // This disk is 15% free: under the 0.2 share but not low. "Filling" is expected after the
    // Wi-Fi reason, where "low" came first.
    facts.startup = disk("System", 100'000'000'000, 15'000'000'000); // filling up, no more
    facts.volumes = {*facts.startup};
    EXPECT_EQ(StatusSummary::evaluate(facts, AlertSettings{}).reasons,
              texts({S::reasonMemoryCritical, S::reasonWifiUnsafe, S::reasonDiskFilling, S::reasonCPUBusy,
                     S::reasonBatteryWorn, S::reasonTrashBig}));
}

TEST(StatusSummary, EachTestAtItsLimit) {
    const AlertSettings settings;
    struct Case {
        const char* name;
        SystemFacts facts;
        Level level;
        std::vector<std::string> reasons;
    };
    // Builds default facts and changes just one figure, so each case tests a single limit.
    auto with = [](auto change) {
        SystemFacts facts;
        change(facts);
        return facts;
    };
    // Each limit itself passes: a free share of exactly 0.2, a load of 1.5, a health of 80, a
    // Trash at exactly the limit, and an external disk exactly 95% used. A zero capacity and a
    // full internal non-startup disk raise nothing.
    const Case cases[] = {
        {"every figure absent", SystemFacts{}, Level::good, {}},
        {"free share exactly 0.2",
         with([](SystemFacts& f) { f.startup = disk("S", 100'000'000'000, 20'000'000'000); }), Level::good, {}},
        {"free share just below 0.2",
         with([](SystemFacts& f) { f.startup = disk("S", 100'000'000'000, 19'999'999'999); }), Level::fair,
         texts({S::reasonDiskFilling})},
        {"startup capacity 0", with([](SystemFacts& f) { f.startup = disk("S", 0, 0); }), Level::good, {}},
        {"load exactly 1.5", with([](SystemFacts& f) { f.cpuLoad = 1.5; }), Level::good, {}},
        {"health 80", with([](SystemFacts& f) { f.batteryHealth = 80; }), Level::good, {}},
        {"health 79", with([](SystemFacts& f) { f.batteryHealth = 79; }), Level::fair, texts({S::reasonBatteryWorn})},
        {"Trash exactly the limit", with([](SystemFacts& f) { f.trashSize = 2'000'000'000; }), Level::good, {}},
        {"normal pressure", with([](SystemFacts& f) { f.memoryPressure = SystemFacts::Pressure::normal; }), Level::good,
         {}},
        {"protected Wi-Fi", with([](SystemFacts& f) { f.wifiSecurity = "WPA3 Personal"; }), Level::good, {}},
        {"external exactly 95 % used", with([](SystemFacts& f) { f.volumes = {disk("X", 100, 5, true)}; }),
         Level::good, {}},
        {"internal disk full", with([](SystemFacts& f) { f.volumes = {disk("X", 100, 0)}; }), Level::good, {}},
    };
    for (const auto& c : cases) {
        const auto summary = StatusSummary::evaluate(c.facts, settings);
        EXPECT_EQ(summary.level, c.level) << c.name;
        EXPECT_EQ(summary.reasons, c.reasons) << c.name;
    }
}

TEST(NetworkCounters, ReadsTheLinkStatisticsOfTheNamedInterface) {
    using platform::InterfaceEntry;
    const Date now{1000};
    // Only a link-level entry with statistics and exactly the asked name counts. The first such
    // wlan0 entry wins, and the later {9, 9} one is ignored.
    const std::vector<InterfaceEntry> entries{
        {"wlan0", false, std::nullopt},                          // an address entry
        {"wlan0", true, std::nullopt},                           // link level without statistics
        {"wlan", true, platform::LinkStatistics{1, 1}},          // another interface
        {"wlan0", true, platform::LinkStatistics{4'294'967'295u, 7}},
        {"wlan0", true, platform::LinkStatistics{9, 9}},
    };
    EXPECT_EQ(NetworkCounters::read("wlan0", now, entries), (NetworkCounters::Reading{4'294'967'295u, 7, now}));
    // No matching interface, entries that can't be read, and an empty list each give nullopt.
    EXPECT_EQ(NetworkCounters::read("eth0", now, entries), std::nullopt);
    EXPECT_EQ(NetworkCounters::read("wlan0", now, std::nullopt), std::nullopt);
    EXPECT_EQ(NetworkCounters::read("wlan0", now, std::vector<InterfaceEntry>{}), std::nullopt);

    // Every Linux system has a loopback interface with link statistics.
    EXPECT_TRUE(NetworkCounters::read("lo", Date::now()));
}

TEST(NetworkCounters, RateBetweenTwoReadings) {
    using Reading = NetworkCounters::Reading;
    const Reading first{10'000, 500, Date{100}};
    // Over 0.25 s, 1,000 bytes received is 4,000 per second, and 200 bytes sent is 800 per second.
    EXPECT_EQ(NetworkCounters::rate(first, Reading{11'000, 700, Date{100.25}}), (NetworkCounters::Rate{4000, 800}));
    // An interval of 0.2 s is expected to give no rate.
    EXPECT_EQ(NetworkCounters::rate(Reading{0, 0, Date{0}}, Reading{1'000, 0, Date{0.2}}), std::nullopt);
    // A second reading earlier than the first gives no rate.
    EXPECT_EQ(NetworkCounters::rate(first, Reading{11'000, 700, Date{99}}), std::nullopt);
    EXPECT_EQ(NetworkCounters::rate(first, Reading{10'000, 500, Date{101}}), (NetworkCounters::Rate{0, 0}));
    // A counter that wrapped past 4 GiB (or was reset) tells nothing about the interval.
    EXPECT_EQ(NetworkCounters::rate(Reading{4'294'967'000u, 500, Date{100}}, Reading{1'000, 600, Date{101}}),
              std::nullopt);
    // Any counter that went down gives nullopt, even when the other one rose.
    EXPECT_EQ(NetworkCounters::rate(first, Reading{11'000, 499, Date{101}}), std::nullopt);
    // A missing reading on either side gives nullopt.
    EXPECT_EQ(NetworkCounters::rate(std::nullopt, first), std::nullopt);
    EXPECT_EQ(NetworkCounters::rate(first, std::nullopt), std::nullopt);
}

// The menu-bar model's sampling: one pass at a time, the timer's intervals, the
// processes listed only while the menu is open, and the Wi-Fi rate; then what a
// pass does with the alerts, how they are kept in the user defaults, and
// snoozing.

#include "OrvoCleanAppTests/Support/MenuBarFixture.hpp"
#include "OrvoCore/Text/Fixed/MenuBar.hpp"
#include "Support/FakeTool.hpp"
#include "Support/RecordingProcessRunner.hpp"

#include "OrvoCore/Text/S.hpp"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <limits>
#include <thread>

using namespace orvo;
using namespace orvo::test;

namespace {

// Decimal gigabytes, which is how the alert limits and the volumes below are counted.
constexpr int64_t GB = 1'000'000'000;

// The raw bytes stored under a key, read as text; an absent key reads as an empty string.
std::string storedText(const platform::UserDefaults& defaults, std::string_view key) {
    auto data = defaults.data(key);
    return data ? std::string(data->begin(), data->end()) : std::string();
}

} // namespace

// ---- Sampling

TEST_F(MenuBarFixture, ARefreshDuringAPassIsDroppedNotQueued) {
    // A held sampling source keeps the first pass open so that the two later refreshes arrive
    // while it runs.
    auto model = makeModel();
    source.set([](SamplingSource& s) { s.hold = true; });
    model->refresh();
    source.waitUntilHeld();
    model->refresh();
    model->refresh();
    EXPECT_TRUE(model->refreshing());
    source.release();
    ASSERT_TRUE(main->runUntil([&] { return !model->refreshing(); }));
    // Only one pass ran: the refreshes during it were dropped, not queued.
    EXPECT_EQ(source.passes(), 1);
    // Once it has ended, the next refresh starts a pass of its own.
    pass(*model);
    EXPECT_EQ(source.passes(), 2);
}

TEST_F(MenuBarFixture, ProcessesAreListedOnlyWhileTheMenuIsOpen) {
    auto model = makeModel();
    pass(*model);
    model->setMenuOpen(true);
    pass(*model);
    model->setMenuOpen(false);
    pass(*model);
    // A pass asks for 0 top processes while the menu is closed and 5 while it is open.
    EXPECT_EQ(source.topCounts, (std::vector<int>{0, 5, 0}));
}

TEST_F(MenuBarFixture, EveryWriteOfMenuOpenRestartsTheTimerAtItsInterval) {
    auto model = makeModel();
    // No interval before the timer is first started.
    EXPECT_FALSE(model->timerInterval());
    model->restartTimer();
    // 30 s between passes while the menu is closed.
    EXPECT_EQ(model->timerInterval(), 30.0);
    main->advance(29);
    EXPECT_EQ(source.passes(), 0);
    // The same value again: the next tick is a full 30 s away.
    model->setMenuOpen(false);
    main->advance(29);
    EXPECT_EQ(source.passes(), 0);
    main->advance(1);
    ASSERT_TRUE(main->runUntil([&] { return !model->refreshing(); }));
    EXPECT_EQ(source.passes(), 1);

    model->setMenuOpen(true);
    // With the menu open the timer ticks every 2 s.
    EXPECT_EQ(model->timerInterval(), 2.0);
    main->advance(2);
    ASSERT_TRUE(main->runUntil([&] { return !model->refreshing(); }));
    main->advance(2);
    ASSERT_TRUE(main->runUntil([&] { return !model->refreshing(); }));
    // One pass from the closed menu plus two 2 s ticks makes three.
    EXPECT_EQ(source.passes(), 3);

    // Stopped, no tick comes any more.
    model->stop();
    // stop() clears the interval, and 60 s more brings no pass.
    EXPECT_FALSE(model->timerInterval());
    main->advance(60);
    EXPECT_EQ(source.passes(), 3);
}

TEST_F(MenuBarFixture, TheWifiRateFollowsTheCounters) {
    auto model = makeModel();
    // The counters are down and up bytes; the first reading only sets the base.
    source.set([](SamplingSource& s) { s.reading = NetworkCounters::Reading{1000, 500, {}}; });
    pass(*model);
    EXPECT_FALSE(model->wifiRate()) << "no earlier reading";

    // Not more than 0.2 s later: no rate yet.
    now = now + 0.1;
    source.set([](SamplingSource& s) { s.reading = NetworkCounters::Reading{1100, 600, {}}; });
    pass(*model);
    EXPECT_FALSE(model->wifiRate());

    // From 1100/600 to 5100/1600 over 2.0 s: down 4000 / 2 = 2000 B/s and up 1000 / 2 = 500 B/s.
    // Counting from the first reading instead would give about 1952.
    now = now + 2.0;
    source.set([](SamplingSource& s) { s.reading = NetworkCounters::Reading{5100, 1600, {}}; });
    pass(*model);
    ASSERT_TRUE(model->wifiRate());
    EXPECT_DOUBLE_EQ(model->wifiRate()->down, 2000);
    EXPECT_DOUBLE_EQ(model->wifiRate()->up, 500);

    // A counter that went down (a reset) keeps the rate it had.
    now = now + 2.0;
    // Down went from 5100 to 10, so no new rate is taken and the last one stays.
    source.set([](SamplingSource& s) { s.reading = NetworkCounters::Reading{10, 1700, {}}; });
    pass(*model);
    ASSERT_TRUE(model->wifiRate());
    EXPECT_DOUBLE_EQ(model->wifiRate()->down, 2000);

    // Wi-Fi off: no reading, no rate, no security.
    wifi->interface.reset();
    now = now + 2.0;
    pass(*model);
    EXPECT_FALSE(model->wifiRate());
    EXPECT_FALSE(model->facts().wifiSecurity);
}

TEST_F(MenuBarFixture, APassFillsInTheWifiProtection) {
    auto model = makeModel();
    // A pass copies the Wi-Fi protection text into the facts as given.
    wifi->protection = std::string(S::wifiOpen);
    pass(*model);
    EXPECT_EQ(model->facts().wifiSecurity, std::string(S::wifiOpen));
}

// Flags alone give weak, no flags give open, and any of the listed wpa or rsn values gives
// protected.
TEST(WifiSecurityText, FlagsGiveTheWords) {
    struct Case {
        uint32_t flags, wpa, rsn;
        std::string_view words;
    };
    const Case cases[] = {
        {0, 0, 0, S::wifiOpen},           {1, 0, 0, S::wifiWeak},           {1, 0x188, 0, S::wifiProtected},
        {1, 0, 0x188, S::wifiProtected}, {0, 0, 0x400, S::wifiProtected},
    };
    for (const auto& c : cases) EXPECT_EQ(wifiSecurityText(c.flags, c.wpa, c.rsn), c.words) << c.flags << c.wpa << c.rsn;
}

// Even with the kind enabled, the live sampling offers no hung-apps function, so no such alert can
// arise.
TEST_F(MenuBarFixture, AppsThatDontRespondAreNeverAskedForHere) {
    AlertSettings everything;
    everything.enabled.insert(AlertKind::appNotResponding);
    auto model = makeModel();
    model->setSettings(everything);
    pass(*model);
    EXPECT_TRUE(model->alerts().empty());
    EXPECT_FALSE(MenuBarModel::Sampling::live().hungApps);
}

// Without the tool the test is not offered. Pressing run anyway posts one task that reports it is
// not installed; a second press during the run adds nothing.
TEST_F(MenuBarFixture, WithoutSpeedtestCliTheNetworkTestIsNotOfferedAndSaysItCouldNotRun) {
    auto model = makeModel();
    EXPECT_FALSE(model->networkTestAvailable());
    model->runNetworkQuality();
    EXPECT_TRUE(model->networkQualityRunning());
    EXPECT_FALSE(model->networkQuality());
    model->runNetworkQuality(); // pressed again while it runs: nothing more
    // Exactly one task was waiting on the main queue: the single run's result.
    EXPECT_EQ(main->drain(), 1);
    EXPECT_FALSE(model->networkQualityRunning());
    EXPECT_EQ(model->networkQuality(), "The test couldn’t run: speedtest-cli is not installed.");
}

// speedtest-cli's --json output, as its version 2.1 writes it (speeds in bit/s).
constexpr const char* speedtestJSON =
    R"({"download": 93871234.56, "upload": 11823456.7, "ping": 21.3, "server": {"url": "http://example.net/upload.php",)"
    R"( "name": "Town", "id": "1234", "d": 12.5, "latency": 21.3}, "timestamp": "2026-12-13T10:00:00.000000Z",)"
    R"( "bytes_sent": 15073280, "bytes_received": 117440512, "share": null, "client": {"ip": "192.0.2.1"}})";

// installed() looks through a colon-separated list of folders and gives no program when none holds
// the tool.
TEST_F(MenuBarFixture, TheNetworkTestRunsSpeedtestCliOffTheMainThreadAndShowsItsFigures) {
    FakeTool speedtest(temp, "speedtest-cli");
    speedtest.answer("", 0, speedtestJSON);
    EXPECT_EQ(MenuBarModel::NetworkTest::installed("/nonexistent:" + speedtest.path().parent_path().string()).program,
              speedtest.path().string());
    EXPECT_EQ(MenuBarModel::NetworkTest::installed("/nonexistent").program, std::nullopt);
    networkTest = MenuBarModel::NetworkTest::installed(speedtest.path().parent_path().string());
    auto model = makeModel();
    EXPECT_TRUE(model->networkTestAvailable());
    model->runNetworkQuality();
    EXPECT_TRUE(model->networkQualityRunning());
    EXPECT_FALSE(model->networkQuality());
    model->runNetworkQuality(); // pressed again while it runs: nothing more
    ASSERT_TRUE(main->runUntil([&] { return !model->networkQualityRunning(); }));
    EXPECT_EQ(model->networkQuality(), "Down 93 Mb/s · up 11 Mb/s");
    // The tool was started once, with --json as its only argument.
    EXPECT_EQ(speedtest.log(), (std::vector<std::string>{"[--json]"}));

    // A test that fails says why, in its own words.
    speedtest.answer("", 1, "Retrieving speedtest.net configuration...\nERROR: the server said no\n");
    model->runNetworkQuality();
    ASSERT_TRUE(main->runUntil([&] { return !model->networkQualityRunning(); }));
    EXPECT_EQ(model->networkQuality(), "The test couldn’t run: speedtest-cli: ERROR: the server said no.");
}

TEST(NetworkTestOutcome, SaysWhyTheTestCouldNotRun) {
    using platform::ProcessResult;
    // EACCES at start reads back as "Permission denied" in the text below.
    ProcessResult notStarted;
    notStarted.startError = EACCES;
    ProcessResult killed;
    killed.started = true;
    killed.signal = 9;
    struct Case {
        const char* what;
        ProcessResult result;
        std::string text;
    };
    // Network errors read as "no network connection" with the tool's ERROR line in brackets. Other
    // ERROR lines are trimmed and quoted. Silence gives the exit status, and output that is not
    // JSON is quoted even after status 0.
    const std::vector<Case> cases = {
        {"figures", exited(0, speedtestJSON, ""), "Down 93 Mb/s · up 11 Mb/s"},
        // What speedtest-cli 2.1 writes with no network at all.
        {"offline",
         exited(1, "",
               "Cannot retrieve speedtest configuration\nERROR: <urlopen error [Errno -3] Temporary failure in name "
               "resolution>\n"),
         "The test couldn’t run: no network connection (speedtest-cli: ERROR: <urlopen error [Errno -3] Temporary "
         "failure in name resolution>)."},
        {"unreachable", exited(1, "", "ERROR: <urlopen error [Errno 101] Network is unreachable>"),
         "The test couldn’t run: no network connection (speedtest-cli: ERROR: <urlopen error [Errno 101] Network is "
         "unreachable>)."},
        {"its own message", exited(2, "", "  ERROR: 403 Forbidden  \n\n"),
         "The test couldn’t run: speedtest-cli: ERROR: 403 Forbidden."},
        {"nothing said", exited(3, "", ""), "The test couldn’t run: speedtest-cli ended with status 3."},
        {"not JSON, status 0", exited(0, "garbage", ""), "The test couldn’t run: speedtest-cli: garbage."},
        {"ended by a signal", killed, "The test couldn’t run: speedtest-cli was ended by signal 9."},
        {"couldn't start", notStarted, "The test couldn’t run: speedtest-cli couldn't start (Permission denied)."},
    };
    for (const auto& c : cases) EXPECT_EQ(MenuBarModel::networkTestOutcome(c.result), c.text) << c.what;
}

// Bit/s figures are cut to whole megabits: 93871234.56 gives 93 and 999999.9 gives 0. A missing,
// non-number, negative or huge figure reads 0. Output that is not a JSON object, or that does not
// parse, gives the failed text.
TEST(NetworkTestResult, TakesTheDownloadAndUploadFiguresInWholeMegabits) {
    struct Case {
        const char* output;
        std::string text;
    };
    const std::string failed(S::networkQualityFailed);
    const Case cases[] = {
        {speedtestJSON, "Down 93 Mb/s · up 11 Mb/s"},
        {R"({"download": 999999.9, "upload": 1000000})", "Down 0 Mb/s · up 1 Mb/s"},
        {R"({"ping": 20})", "Down 0 Mb/s · up 0 Mb/s"},
        {R"({"download": "fast", "upload": null})", "Down 0 Mb/s · up 0 Mb/s"},
        {R"({"download": -5e6, "upload": 1e300})", "Down 0 Mb/s · up 0 Mb/s"},
        {"", failed},
        {"ERROR: Cannot retrieve speedtest configuration", failed},
        {"[93871234.56, 11823456.7]", failed},
        {R"({"download": 1)", failed},
    };
    for (const auto& c : cases) EXPECT_EQ(MenuBarModel::networkTestResult(c.output), c.text) << c.output;
}

TEST_F(MenuBarFixture, EndingTheModelEndsATestUnderWay) {
    const auto program = temp.write("bin/speedtest-cli", "#!/bin/sh\nexec sleep 60\n");
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    networkTest = MenuBarModel::NetworkTest::installed(program.parent_path().string());
    auto model = makeModel();
    model->runNetworkQuality();
    // Gives the process time to start, so that ending the model has a running test to stop.
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // let it start
    const auto before = std::chrono::steady_clock::now();
    model.reset();
    // Ending the model may not wait for the sleep; 20 s is the upper bound allowed.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(20));
    // The ended test leaves no task on the main queue.
    EXPECT_EQ(main->drain(), 0) << "an ended test reports nothing";
}

TEST_F(MenuBarFixture, EjectingGoesToTheEjectorAndAFailureChangesNothing) {
    auto model = makeModel();
    // The path goes to the ejector as given, and no alert is raised.
    model->ejectVolume("/media/Stick");
    EXPECT_EQ(ejector->ejected, (std::vector<URL>{"/media/Stick"}));
    EXPECT_TRUE(model->alerts().empty());
}

// ---- Alerts

TEST_F(MenuBarFixture, ALowDiskAlertFiringAgainIsNotNotifiedTwice) {
    auto model = makeModel();
    // 5 GB free of 500 GB is 1 %, below both default limits (10 % and 10 GB).
    source.set([](SamplingSource& s) { s.facts.startup = volume("Disk", 500 * GB, 5 * GB); });
    pass(*model);
    ASSERT_EQ(model->alerts(), (std::vector<SystemAlert>{{AlertKind::lowDisk, "Disk"}}));
    ASSERT_EQ(notifier->posted.size(), 1u);
    EXPECT_EQ(notifier->posted[0],
              (Notification{"alert.lowDisk|Disk", "Startup disk nearly full", S::alertBody(AlertKind::lowDisk, "Disk"), {}}));

    // A day later the rules fire it again; still listed, it is not notified anew.
    now = now + 86'400;
    pass(*model);
    // The firing is recorded at the new time, yet nothing new is posted while the alert is still
    // listed.
    EXPECT_EQ(model->state().lastFired.at(AlertKind::lowDisk), Date{now.load()});
    EXPECT_EQ(model->alerts().size(), 1u);
    EXPECT_EQ(notifier->posted.size(), 1u);

    // Space freed: the alert goes.
    source.set([](SamplingSource& s) { s.facts.startup = volume("Disk", 500 * GB, 200 * GB); });
    pass(*model);
    EXPECT_TRUE(model->alerts().empty());
}

// After a restart within the day, what still holds is listed again, as the
// header counts it, without a second notification; a snoozed kind or one the
// user turned off meanwhile stays away.
TEST_F(MenuBarFixture, AfterARestartWithinTheDayTheAlertsThatStillHoldAreListedAgainUntold) {
    source.set([](SamplingSource& s) {
        s.facts.startup = volume("Disk", 500 * GB, 5 * GB);
        // Three alerts: the low disk, the external stick at 63 of 64 GB used (above 95 %), and a 3
        // GB Trash (above 2 GB).
        s.facts.volumes = {*s.facts.startup, volume("Stick", 64 * GB, 1 * GB, true)};
        s.facts.trashSize = 3 * GB;
    });
    auto first = makeModel();
    pass(*first);
    ASSERT_EQ(first->alerts().size(), 3u);
    first->snooze({AlertKind::externalFull, "Stick"}, Snooze::week);
    const auto told = notifier->identifiers();
    ASSERT_EQ(told.size(), 3u);
    // The model ends; its alert state stays in the shared user defaults for the next model.
    first.reset();

    now = now + 3600;
    auto second = makeModel();
    pass(*second);
    // The stick's alert stays away because its kind was snoozed for a week; the other two come
    // back unposted.
    EXPECT_EQ(second->alerts(), (std::vector<SystemAlert>{{AlertKind::lowDisk, "Disk"}, {AlertKind::bigTrash, ""}}));
    EXPECT_EQ(notifier->identifiers(), told);
    second->snooze({AlertKind::lowDisk, "Disk"}, Snooze::week);
    second.reset();

    // Snoozed or turned off, a kind is not listed again.
    AlertSettings settings;
    // Big Trash is turned off and low disk is snoozed by the second model, so nothing is left to
    // list.
    settings.enabled.erase(AlertKind::bigTrash);
    auto third = makeModel();
    third->setSettings(settings);
    pass(*third);
    EXPECT_TRUE(third->alerts().empty());
    EXPECT_EQ(notifier->identifiers(), told);
}

TEST_F(MenuBarFixture, AnEjectedExternalDisksAlertGoes) {
    auto model = makeModel();
    source.set([](SamplingSource& s) {
        s.facts.startup = volume("Disk", 500 * GB, 300 * GB);
        s.facts.volumes = {*s.facts.startup, volume("Stick", 64 * GB, 1 * GB, true)};
    });
    pass(*model);
    ASSERT_EQ(model->alerts(), (std::vector<SystemAlert>{{AlertKind::externalFull, "Stick"}}));
    EXPECT_EQ(notifier->identifiers(), (std::vector<std::string>{"alert.externalFull|Stick"}));
    EXPECT_EQ(notifier->posted[0].title, "External disk nearly full");

    // The stick is no longer among the volumes, so its alert goes.
    source.set([](SamplingSource& s) { s.facts.volumes = {*s.facts.startup}; });
    pass(*model);
    EXPECT_TRUE(model->alerts().empty());
}

TEST_F(MenuBarFixture, TheLowDiskAlertNamesTheLimitsInForce) {
    auto model = makeModel();
    AlertSettings limits;
    limits.lowDiskFraction = 0.16;
    limits.lowDiskBytes = 50 * GB;
    model->setSettings(limits);
    // 40 GB free of 500 GB: under both limits, so it fires.
    source.set([](SamplingSource& s) { s.facts.startup = volume("Disk", 500 * GB, 40 * GB); });
    pass(*model);
    const SystemAlert alert{AlertKind::lowDisk, "Disk"};
    ASSERT_EQ(model->alerts(), std::vector<SystemAlert>{alert});
    const std::string said =
        "Less than 16 % or 50 GB is free on Disk. Large & old files and the Storage map show what takes the space.";
    // The body names the limits in force (16 % and 50 GB), and the posted notification carries the
    // same text.
    EXPECT_EQ(model->alertBody(alert), said);
    ASSERT_EQ(notifier->posted.size(), 1u);
    EXPECT_EQ(notifier->posted[0].body, said);
    // The defaults, as the text table has them.
    model->setSettings(AlertSettings{});
    EXPECT_EQ(model->alertBody(alert), S::alertBody(AlertKind::lowDisk, "Disk"));
    // Other kinds keep their own words.
    EXPECT_EQ(model->alertBody({AlertKind::bigTrash, ""}), S::alertBody(AlertKind::bigTrash, ""));
}

// Turning a kind off does not remove an alert already listed; it goes only once the Trash drops to
// 1 GB, below the 2 GB limit.
TEST_F(MenuBarFixture, AKindTurnedOffKeepsItsAlertUntilTheConditionEnds) {
    auto model = makeModel();
    source.set([](SamplingSource& s) { s.facts.trashSize = 3 * GB; });
    pass(*model);
    ASSERT_EQ(model->alerts(), (std::vector<SystemAlert>{{AlertKind::bigTrash, ""}}));
    AlertSettings settings = model->settings();
    settings.enabled.erase(AlertKind::bigTrash);
    model->setSettings(settings);
    pass(*model);
    EXPECT_EQ(model->alerts().size(), 1u);
    source.set([](SamplingSource& s) { s.facts.trashSize = 1 * GB; });
    pass(*model);
    EXPECT_TRUE(model->alerts().empty());
}

TEST_F(MenuBarFixture, CorruptStoredSettingsAndStateReadAsDefaults) {
    auto model = makeModel();
    const std::string garbage = "{not json";
    // Both keys get bytes that are not valid JSON.
    for (auto key : {AlertSettings::defaultsKey, AlertState::defaultsKey})
        defaults->set(key, platform::UserDefaults::Data(garbage.begin(), garbage.end()));
    EXPECT_EQ(model->settings(), AlertSettings{});
    EXPECT_EQ(model->state(), AlertState{});
    // The wrong kind of value under the key, too.
    defaults->set(AlertState::defaultsKey, std::string("text"));
    EXPECT_EQ(model->state(), AlertState{});
    // The defaults rule the pass, and the next write replaces the bad data.
    source.set([](SamplingSource& s) { s.facts.startup = volume("Disk", 500 * GB, 5 * GB); });
    pass(*model);
    // The pass ran on default settings and recorded the low disk firing.
    EXPECT_EQ(model->state().lastFired.size(), 1u);

    // Settings that can't be encoded remove the key, so the defaults come back.
    AlertSettings unencodable;
    // NaN has no JSON form, so these settings cannot be encoded.
    unencodable.lowDiskFraction = std::numeric_limits<double>::quiet_NaN();
    // Valid settings are stored first, so the removal of the key that follows can be seen.
    model->setSettings(AlertSettings{});
    model->setSettings(unencodable);
    EXPECT_FALSE(defaults->data(AlertSettings::defaultsKey));
    EXPECT_EQ(model->settings(), AlertSettings{});
}

TEST_F(MenuBarFixture, TheStoredJSONHasItsShapes) {
    auto model = makeModel();
    model->setSettings(AlertSettings{});
    const auto settings = nlohmann::json::parse(storedText(*defaults, "alertSettings"));
    // Default settings: four kinds enabled, and the limits as numbers, with bytes as plain
    // integers.
    EXPECT_EQ(settings, nlohmann::json::parse(R"({"enabled":["lowDisk","externalFull","memoryPressure","bigTrash"],
        "lowDiskFraction":0.1,"lowDiskBytes":10000000000,"externalFullFraction":0.95,"trashBytes":2000000000,
        "memoryCriticalSeconds":30})"));

    source.set([](SamplingSource& s) { s.facts.startup = volume("Disk", 500 * GB, 5 * GB); });
    pass(*model);
    // One firing and one snooze give each map a single kind.
    model->snooze({AlertKind::lowDisk, "Disk"}, Snooze::oneDay);
    const auto state = nlohmann::json::parse(storedText(*defaults, "alertState"));
    // Maps keyed by kind are flat arrays of kind, then seconds since 2001.
    EXPECT_EQ(state, (nlohmann::json{{"snoozedUntil", {"lowDisk", now.load() + 86'400}},
                                     {"lastFired", {"lowDisk", now.load()}}}));
}

TEST_F(MenuBarFixture, TheStateIsWrittenOnlyWhenAPassChangedIt) {
    auto model = makeModel();
    pass(*model);
    EXPECT_FALSE(defaults->data("alertState")) << "nothing changed, nothing written";

    // Critical pressure only starts the clock: criticalSince is set, and no alert comes yet.
    source.set([](SamplingSource& s) { s.facts.memoryPressure = SystemFacts::Pressure::critical; });
    pass(*model);
    ASSERT_EQ(model->state().criticalSince, Date{now.load()});
    // The same state written differently: a pass that changes nothing leaves it be.
    const std::string respelled = "{ \"criticalSince\": " + std::to_string(now.load()) +
                                  ", \"lastFired\": [], \"snoozedUntil\": [] }";
    defaults->set("alertState", platform::UserDefaults::Data(respelled.begin(), respelled.end()));
    now = now + 2;
    pass(*model);
    EXPECT_EQ(storedText(*defaults, "alertState"), respelled);

    // Critical for 30 s: the alert fires and the state is written again.
    now = now + 28;
    pass(*model);
    EXPECT_EQ(model->alerts(), (std::vector<SystemAlert>{{AlertKind::memoryPressure, ""}}));
    EXPECT_NE(storedText(*defaults, "alertState"), respelled);
}

TEST_F(MenuBarFixture, SnoozingTodayLateInTheEveningEndsAtTheNextDaysStart) {
    // A named time zone, so that "today" ends at local midnight.
    calendar = platform::Calendar{"Europe/Paris"};
    auto model = makeModel();
    const Date elevenPM = *calendar.date(2026, 3, 10, 23, 0, 0);
    const Date dayStart = *calendar.date(2026, 3, 10, 0, 0, 0);
    now = elevenPM.secondsSinceReferenceDate;
    source.set([](SamplingSource& s) { s.facts.startup = volume("Disk", 500 * GB, 5 * GB); });
    pass(*model);
    ASSERT_EQ(model->alerts().size(), 1u);

    model->snooze(model->alerts().front(), Snooze::today);
    // Snoozed at 23:00, "today" runs to the start of the next local day, the day start plus 86 400
    // s, not 24 h from now.
    EXPECT_EQ(model->state().snoozedUntil.at(AlertKind::lowDisk), dayStart.addingSeconds(86'400));
    EXPECT_TRUE(model->alerts().empty());
    model->snooze({AlertKind::lowDisk, "Disk"}, Snooze::always);
    // Always snoozes until the distant future.
    EXPECT_EQ(model->state().snoozedUntil.at(AlertKind::lowDisk), Date::distantFuture());
}

TEST_F(MenuBarFixture, ShowingSnoozedAlertsAgainBringsThemBackAtOnceWithoutTellingAgain) {
    auto model = makeModel();
    source.set([](SamplingSource& s) {
        s.facts.startup = volume("Disk", 500 * GB, 5 * GB);
        s.facts.trashSize = 3 * GB;
    });
    pass(*model);
    ASSERT_EQ(model->alerts().size(), 2u);
    const auto told = notifier->identifiers();
    model->snooze({AlertKind::lowDisk, "Disk"}, Snooze::week);
    ASSERT_EQ(model->alerts(), (std::vector<SystemAlert>{{AlertKind::bigTrash, ""}}));
    const auto firedBefore = model->state().lastFired;

    now = now + 3600;
    // Clears every snooze, lists alerts whose cause still held at the last sample, and starts a
    // new sample.
    model->showSnoozedAgain();
    // Back in the list before any new sample, with the one that never left.
    EXPECT_EQ(model->alerts(), (std::vector<SystemAlert>{{AlertKind::bigTrash, ""}, {AlertKind::lowDisk, "Disk"}}));
    EXPECT_TRUE(model->state().snoozedUntil.empty());
    // Firing times are kept, so the returning alert is not treated as new.
    EXPECT_EQ(model->state().lastFired, firedBefore);
    // The sample that follows keeps it, and nothing is told twice.
    EXPECT_TRUE(model->refreshing());
    ASSERT_TRUE(main->runUntil([&] { return !model->refreshing(); }));
    EXPECT_EQ(model->alerts().size(), 2u);
    EXPECT_EQ(notifier->identifiers(), told);

    // A snoozed alert whose cause is gone does not come back.
    model->snooze({AlertKind::lowDisk, "Disk"}, Snooze::week);
    source.set([](SamplingSource& s) { s.facts.startup = volume("Disk", 500 * GB, 200 * GB); });
    // This pass sees 200 GB free, so the snoozed low disk no longer holds and is not brought back.
    pass(*model);
    model->showSnoozedAgain();
    EXPECT_EQ(model->alerts(), (std::vector<SystemAlert>{{AlertKind::bigTrash, ""}}));
}

TEST_F(MenuBarFixture, SnoozingOneAppRemovesOnlyItsAlert) {
    AlertSettings settings;
    settings.enabled.insert(AlertKind::appNotResponding);
    // The settings are stored before the model is made, so it reads them at start.
    defaults->set(AlertSettings::defaultsKey, [&] {
        auto json = *settings.json();
        return platform::UserDefaults::Data(json.begin(), json.end());
    }());
    auto sampling = source.sampling();
    // The only sampling change: a hung-apps function that reports two apps.
    sampling.hungApps = [] { return std::vector<std::string>{"Mail", "Notes"}; };
    MenuBarModel::Dependencies made;
    made.defaults = defaults;
    made.main = main;
    made.home = temp / "home";
    made.notifier = notifier;
    made.wifi = wifi;
    made.ejector = ejector;
    made.loginItem = loginItem;
    made.sampling = sampling;
    made.trashFolder = trashFolder;
    made.watchSettings = [] { return MenuBarModel::WatchSettings{}; };
    made.clock = [this] { return Date{now.load()}; };
    // Built by hand rather than with makeModel, so the custom sampling is used.
    auto model = MenuBarModel::make(std::move(made));
    pass(*model);
    EXPECT_EQ(notifier->identifiers(),
              (std::vector<std::string>{"alert.appNotResponding|Mail", "alert.appNotResponding|Notes"}));
    EXPECT_EQ(notifier->posted[0].title, "An app isn’t responding");
    model->snooze({AlertKind::appNotResponding, "Mail"}, Snooze::week);
    // The snooze is for the Mail subject only; Notes stays listed.
    EXPECT_EQ(model->alerts(), (std::vector<SystemAlert>{{AlertKind::appNotResponding, "Notes"}}));
}

TEST_F(MenuBarFixture, ObserversAreToldOnlyOfChanges) {
    auto model = makeModel();
    std::vector<std::string> told;
    // Each changed field is recorded by its raw name.
    model->observe([&](MenuBarModel::Field field) { told.emplace_back(rawValue(field)); });
    model->setMenuOpen(false);
    // Menu open was already false, so writing it again tells nothing.
    EXPECT_TRUE(told.empty());
    model->setMenuOpen(true);
    EXPECT_EQ(told, (std::vector<std::string>{"menuOpen"}));
    told.clear();
    wifi->interface.reset();
    // Facts without Wi-Fi match the model's starting facts, so no field is reported.
    pass(*model); // empty facts again: nothing changed
    EXPECT_TRUE(told.empty());
}

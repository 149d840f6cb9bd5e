/*
 * Tests `Checkup`, which scans the included tools' sessions one after another and shows each tool
 * as a card whose state it refreshes every 0.15 s on the fake main loop. After a run it offers a
 * safe clean-up of the junk tool's unattended-safe items. The fixture scopes each session to the
 * temp folder, records every field the check-up announces, and advances the fake clock so the
 * check-up polls again. Tests drive a run by finishing each session's scan in turn and then
 * refreshing.
 */
#include "OrvoCore/Session/Checkup.hpp"
#include "Platform/Errors.hpp"
#include "SessionFixture.hpp"

#include <gtest/gtest.h>

using namespace orvo;
using namespace orvo::test;
using State = Checkup::CardState;

namespace {

// Item URLs in their order, for comparing against expected lists.
std::vector<URL> urls(const std::vector<ScanItem>& items) {
    std::vector<URL> out;
    for (const auto& item : items) out.push_back(item.url);
    return out;
}

class CheckupTest : public SessionFixture {
protected:
    // Raw names of every field the check-up announced, in order; tests clear it to show that a
    // step announces nothing.
    std::vector<std::string> checkupTold;

    // Without a scope the check-up skips the tool with "nothing to scan".
    std::shared_ptr<Session> toolSession(std::shared_ptr<const ModuleScanner> scanner, bool withScope = true) {
        auto session = makeSession(std::move(scanner));
        if (withScope) session->setScope({temp.path()});
        return session;
    }
    // "junk" names the tool whose session the safe clean-up uses. The observer is attached before
    // any other call, so no announcement is missed.
    std::shared_ptr<Checkup> makeCheckup(std::vector<Checkup::Tool> tools, std::set<std::string> included) {
        auto checkup = Checkup::make(std::move(tools), "junk", std::move(included), main);
        checkup->observe([this](Checkup::Field field) { checkupTold.emplace_back(rawValue(field)); });
        return checkup;
    }
    // Lets the check-up look at its tool again (it looks every 0.15 s).
    void refresh() { main->advance(0.2); }
    // Waits until the session's scan has ended, then lets the check-up notice.
    void finishScan(Session& session) {
        // An ASSERT inside a void helper returns only from this helper, so a timeout still fails
        // the test but skips the refresh.
        ASSERT_TRUE(main->runUntil([&] { return session.phase() != Session::Phase::scanning; }));
        refresh();
    }
    static std::vector<State> states(const Checkup& checkup) {
        std::vector<State> out;
        for (const auto& card : checkup.cards()) out.push_back(card.state);
        return out;
    }
};

} // namespace

// Four tools, three of them included. The second parks mid-scan and is stopped there, which leaves
// the third unstarted.
TEST_F(CheckupTest, ThreeToolsStoppedDuringTheSecond) {
    // Sizes 100 + 20 + 3 + 50 give the 173 bytes expected on the card. Only "safe" and "safe2" are
    // both checkup-safe and unprotected, hence an autoSafe count of 2.
    const std::vector<ScanItem> junkItems = {
        {.url = "/j/safe", .allocatedSize = 100, .checkupSafe = true},
        {.url = "/j/inUse", .allocatedSize = 20, .safety = SafetyClass::protected_("in use"), .checkupSafe = true},
        {.url = "/j/review", .allocatedSize = 3},
        {.url = "/j/safe2", .allocatedSize = 50, .checkupSafe = true},
    };
    auto junk = toolSession(std::make_shared<FakeScanner>([junkItems](ScanContext& context) {
        for (const auto& item : junkItems) context.add(item);
        context.notChecked("/j/locked", NotCheckedReason::permissionDenied());
    }));
    auto latch = std::make_shared<Latch>();
    // The parking scanner holds the second tool mid-scan until the test moves on.
    auto largeOld = toolSession(parkingScanner(latch));
    auto apps = toolSession(findingScanner({{.url = "/a"}}));
    auto startup = toolSession(findingScanner({{.url = "/s"}}));
    // "startup" is left out of the included set, so its card is skipped from the start.
    auto checkup = makeCheckup({{"junk", "User junk", junk},
                                {"largeOld", "Large & old", largeOld},
                                {"apps", "Apps", apps},
                                {"startup", "Startup", startup}},
                               {"junk", "largeOld", "apps"});
    const State notIncluded = State::skipped("not included");
    EXPECT_EQ(states(*checkup), (std::vector<State>{State::waiting(), State::waiting(), State::waiting(), notIncluded}));

    int done = 0;
    checkup->start([&] { ++done; });
    EXPECT_EQ(checkup->phase(), Checkup::Phase::scanning);
    EXPECT_TRUE(checkup->isScanning());
    // Starting scans the first included tool at once, while later cards keep waiting.
    EXPECT_EQ(checkup->cards()[0].state, State::scanning(0, 0));
    EXPECT_FALSE(checkup->canRun());

    finishScan(*junk);
    EXPECT_EQ(checkup->cards()[0].state, State::foundItems(4, 173, 1, 1));
    EXPECT_EQ(checkup->cards()[0].autoSafe, 2); // safe unattended and removable
    EXPECT_EQ(checkup->cards()[1].state, State::scanning(0, 0));

    // The figures come from the parked scanner's progress report. They show on the card only after
    // the main queue drains and the check-up polls again.
    ASSERT_TRUE(latch->waitUntilParked());
    main->drain(); // the progress report reaches the session
    refresh();
    EXPECT_EQ(checkup->cards()[1].state, State::scanning(256, 1));
    EXPECT_EQ(checkup->cards()[1].autoSafe, 0);
    checkupTold.clear();
    refresh(); // the same figures tell no one
    EXPECT_TRUE(checkupTold.empty());

    bool ignoredStartDone = false;
    // A start during a run does not restart anything, but it still calls its completion at once.
    checkup->start([&] { ignoredStartDone = true; }); // ignored while running
    EXPECT_TRUE(ignoredStartDone);
    EXPECT_EQ(checkup->cards()[1].state, State::scanning(256, 1));

    // Stopping marks the running tool stopped and skips the ones not yet begun. Completion then
    // runs once, and "apps" and "startup" never produce results.
    checkup->stop();
    finishScan(*largeOld);
    EXPECT_EQ(states(*checkup), (std::vector<State>{State::foundItems(4, 173, 1, 1), State::stopped(),
                                                    State::skipped("stopped before it started"), notIncluded}));
    EXPECT_EQ(checkup->phase(), Checkup::Phase::done);
    EXPECT_TRUE(checkup->finishedAt());
    EXPECT_EQ(done, 1);
    EXPECT_EQ(apps->resultsNumber(), 0);
    EXPECT_EQ(startup->resultsNumber(), 0);

    // The safe clean-up plans only the safe, removable junk, to the Trash.
    EXPECT_EQ(urls(checkup->autoSafeItems()), (std::vector<URL>{"/j/safe", "/j/safe2"}));
    EXPECT_TRUE(checkup->canRun());
    // Planning works on the junk session itself, holding only the auto-safe items, all bound for
    // the Trash.
    checkup->prepareRun();
    ASSERT_TRUE(junk->plan());
    std::vector<URL> planned;
    for (const auto& action : junk->plan()->actions()) planned.push_back(action.item.url);
    EXPECT_EQ(planned, (std::vector<URL>{"/j/safe", "/j/safe2"}));
    EXPECT_EQ(junk->plan()->toTrash.size(), 2u);
}

TEST_F(CheckupTest, ToolsThatCannotRunAreSkippedWithTheirReason) {
    auto latch = std::make_shared<Latch>();
    // The busy tool holds a gate of its own, so the others can still scan.
    auto busy = Session::make(parkingScanner(latch), log, std::make_shared<ActivityGate>(), environment,
                              RemovalSettings{}, main);
    busy->setScope({temp.path()});
    busy->startScan();
    ASSERT_TRUE(latch->waitUntilParked());

    // Each of the four sessions fails to give a result in a different way, and each card is
    // expected to carry its own reason.
    auto noScope = toolSession(findingScanner({{.url = "/x"}}), false);
    auto failing = toolSession(std::make_shared<FakeScanner>([](ScanContext&) { throw UserError("The disk went away."); }));
    auto empty = toolSession(std::make_shared<FakeScanner>(
        [](ScanContext& context) { context.notChecked("/private", NotCheckedReason::permissionDenied()); }));
    auto checkup = makeCheckup(
        {{"noScope", "A", noScope}, {"busy", "B", busy}, {"failing", "C", failing}, {"empty", "D", empty}},
        {"noScope", "busy", "failing", "empty"});
    checkup->start();
    finishScan(*failing);
    finishScan(*empty);
    // "empty" found no items but did record one path it could not check, which shows as nothing(1)
    // and not as skipped.
    EXPECT_EQ(states(*checkup), (std::vector<State>{State::skipped("nothing to scan"),
                                                    State::skipped("another scan was running"),
                                                    State::skipped("The disk went away."), State::nothing(1)}));
    EXPECT_EQ(checkup->phase(), Checkup::Phase::done);
    // The busy tool's own scan was left alone.
    EXPECT_EQ(busy->phase(), Session::Phase::scanning);
    busy->stop();
    settle(*busy);

    // A session that never scanned and has no error.
    EXPECT_EQ(Checkup::cardState(*noScope, false), State::skipped("no result"));
    // For a session with no result and no error, the flag alone picks between "no result" and
    // stopped.
    EXPECT_EQ(Checkup::cardState(*noScope, true), State::stopped());
}

// An empty included set makes `start` finish synchronously, announcing the phase twice.
TEST_F(CheckupTest, WithNoToolIncludedARunEndsAtOnce) {
    auto checkup = makeCheckup({{"junk", "User junk", toolSession(findingScanner({}))}}, {});
    bool done = false;
    checkup->start([&] { done = true; });
    EXPECT_TRUE(done);
    EXPECT_EQ(std::count(checkupTold.begin(), checkupTold.end(), "phase"), 2); // scanning, then done
    EXPECT_EQ(checkup->phase(), Checkup::Phase::done);
    EXPECT_TRUE(checkup->finishedAt());
    EXPECT_EQ(states(*checkup), std::vector<State>{State::skipped("not included")});
    EXPECT_FALSE(checkup->canRun());
}

TEST_F(CheckupTest, IncludingToolsRebuildsTheCardsOnlyBeforeTheFirstRun) {
    auto checkup = makeCheckup({{"junk", "User junk", toolSession(findingScanner({}))},
                                {"apps", "Apps", toolSession(findingScanner({}))}},
                               {"junk"});
    // Before any run, changing the included set rebuilds every card to waiting.
    checkup->setIncluded({"junk", "apps"});
    EXPECT_EQ(states(*checkup), (std::vector<State>{State::waiting(), State::waiting()}));
    checkupTold.clear();
    checkup->setIncluded({"junk", "apps"}); // an equal set still rebuilds, and tells no one
    EXPECT_TRUE(checkupTold.empty());

    checkup->setIncluded({});
    checkup->start();
    ASSERT_EQ(checkup->phase(), Checkup::Phase::done);
    // Once a run has finished, a new included set no longer changes the cards.
    checkup->setIncluded({"junk"});
    EXPECT_EQ(states(*checkup), (std::vector<State>{State::skipped("not included"), State::skipped("not included")}));
}

// The safe clean-up needs a finished run, a junk session that is not scanning, and at least one
// auto-safe item. Each case below removes one of these.
TEST_F(CheckupTest, TheSafeCleanUpWaitsForADoneRunAndAFreeJunkSession) {
    const ScanItem safe{.url = "/j/safe", .checkupSafe = true};
    auto latch = std::make_shared<Latch>();
    auto junk = toolSession(findingScanner({safe}));
    auto checkup = makeCheckup({{"junk", "User junk", junk}}, {"junk"});
    checkup->prepareRun(); // idle: nothing
    EXPECT_FALSE(junk->plan());

    checkup->start();
    finishScan(*junk);
    ASSERT_TRUE(checkup->canRun());

    // The junk session busy with a scan of its own.
    junk->setScanner(parkingScanner(latch));
    junk->startScan();
    ASSERT_TRUE(latch->waitUntilParked());
    EXPECT_FALSE(checkup->canRun());
    checkup->prepareRun();
    EXPECT_FALSE(junk->plan());
    junk->stop();
    settle(*junk);

    // Its new result holds nothing that is safe unattended.
    EXPECT_TRUE(checkup->autoSafeItems().empty());
    EXPECT_FALSE(checkup->canRun());
    checkup->prepareRun();
    EXPECT_FALSE(junk->plan());

    // A check-up without a junk tool has nothing to clean.
    auto other = makeCheckup({{"apps", "Apps", toolSession(findingScanner({safe}))}}, {"apps"});
    // With no tool named "junk" there is no junk session, so there is nothing to clean.
    EXPECT_FALSE(other->junkSession());
    EXPECT_TRUE(other->autoSafeItems().empty());
}

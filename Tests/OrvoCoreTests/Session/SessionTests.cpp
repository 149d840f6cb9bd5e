/*
 * Tests Session's scan lifecycle against fake scanners from the shared fixture. A scan starts with
 * startScan, runs on a worker and reports back through the manual main executor, which settle()
 * pumps until the session is no longer busy. Each test then checks the phase, result, review,
 * error and gate. It also checks the ordered list of field names the observers were told, which
 * takeTold() collects and empties. Latches park a scanner mid-scan, so a test can look at the
 * scanning phase, stop the scan or release the session while its work is still in flight.
 */
#include "OrvoCore/Session/Session.hpp"
#include "Platform/Errors.hpp"
#include "SessionFixture.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <thread>

using namespace orvo;
namespace fs = std::filesystem;

namespace {

using test::FakeScanner;
using test::Latch;
using test::Names;
using test::findingScanner;
using test::parkingScanner;

class SessionTest : public test::SessionFixture {
protected:
    // A session over `items` that scanned once and then failed on the gate, so it
    // holds both a result and an error.
    std::shared_ptr<Session> sessionWithAResultAndAnError(std::vector<ScanItem> items) {
        auto session = makeSession(findingScanner(std::move(items)));
        session->setScope({temp.path()});
        session->startScan();
        settle(*session);
        // The gate is held only around the second scan, so that scan is refused. gate->end()
        // before returning leaves the gate free, so later scans in a test can claim it.
        gate->begin("action: X");
        session->startScan();
        settle(*session);
        gate->end();
        return session;
    }
};

} // namespace

TEST_F(SessionTest, AScanReportsOnTheMainThreadAndEndsInResultsInOrder) {
    // 300 examined calls go in, yet the progress kept after the scan reads 256 examined and 2
    // found, as checked below.
    auto session = makeSession(findingScanner({{.url = "/a", .allocatedSize = 10}, {.url = "/b"}}, 300));
    session->setScope({temp.folder("scope")});
    // Drops the "scope" told by setScope, so the lists below hold only what the scan itself tells.
    takeTold();

    std::vector<std::thread::id> tellers;
    // A second observer records the thread of each notification. Every one must be the test
    // thread, which is the thread pumping the manual main executor.
    session->observe([&](Session::Field) { tellers.push_back(std::this_thread::get_id()); });
    session->startScan();
    EXPECT_EQ(session->phase(), Session::Phase::scanning);
    // lastError was already absent, so it tells no one.
    EXPECT_EQ(takeTold(), (Names{"progress", "plan", "report", "putBackReport", "phase", "task"}));

    // Settling runs the worker's queued report and its completion on this thread. The completion
    // tells result, review, phase and resultsNumber, in that order.
    settle(*session);
    EXPECT_EQ(takeTold(), (Names{"progress", "result", "review", "phase", "resultsNumber"}));
    for (auto id : tellers) EXPECT_EQ(id, std::this_thread::get_id());
    EXPECT_EQ(session->phase(), Session::Phase::results);
    ASSERT_TRUE(session->result());
    EXPECT_FALSE(session->result()->isPartial);
    EXPECT_EQ(session->result()->items.size(), 2u);
    ASSERT_TRUE(session->review());
    EXPECT_EQ(session->review()->items().size(), 2u);
    EXPECT_EQ(session->resultsNumber(), 1);
    EXPECT_FALSE(session->lastError());
    EXPECT_FALSE(gate->running());

    // The last report stays after the scan; the next start clears it.
    ASSERT_TRUE(session->progress());
    EXPECT_EQ(session->progress()->examined, 256);
    EXPECT_EQ(session->progress()->found, 2);
    // The next start clears progress at once, before any worker report arrives, and the finished
    // scan raises resultsNumber to 2.
    session->startScan();
    EXPECT_FALSE(session->progress());
    settle(*session);
    EXPECT_EQ(session->resultsNumber(), 2);
}

TEST_F(SessionTest, TheReviewScoresItemsByTheirScoreTagReadAsAWholeNumber) {
    struct Case {
        std::optional<std::string> tag;
        double score;
    };
    // Only a whole string holding a signed decimal or exponent number scores. Surrounding spaces,
    // a comma as decimal mark, empty text, nan and inf all score 0, and so does an absent tag.
    const std::vector<Case> cases = {
        {"12.5", 12.5}, {"-3", -3},       {"1e2", 100}, {"+4", 4},  {std::nullopt, 0}, {"word", 0},
        {"12.5 ", 0},   {" 12.5", 0},     {"12,5", 0},  {"", 0},    {"nan", 0},         {"inf", 0},
    };
    std::vector<ScanItem> items;
    for (size_t i = 0; i < cases.size(); ++i) {
        // Each item gets its own path, and the score tag is set only when the case has one.
        ScanItem item{.url = "/item" + std::to_string(i)};
        if (cases[i].tag) item.tags["score"] = *cases[i].tag;
        items.push_back(item);
    }
    auto session = makeSession(findingScanner(items));
    session->setScope({temp.path()});
    session->startScan();
    settle(*session);
    ASSERT_TRUE(session->review());
    // recommendScore yields a callable that is applied to each original item below.
    const auto& score = session->review()->recommendScore();
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(score(items[i]), cases[i].score) << (cases[i].tag ? "\"" + *cases[i].tag + "\"" : "no tag");
}

TEST_F(SessionTest, StartsWithAnEmptyScopeOrWhileBusyChangeNothing) {
    auto latch = std::make_shared<Latch>();
    auto session = sessionWithAResultAndAnError({{.url = "/kept"}});
    const auto error = session->lastError();
    ASSERT_TRUE(error);

    // With an empty scope, startScan does nothing: it tells no one and queues no main-thread work,
    // and the earlier error and result stay as they were.
    session->setScope({});
    takeTold();
    session->startScan();
    EXPECT_TRUE(takeTold().empty());
    EXPECT_EQ(session->phase(), Session::Phase::idle);
    EXPECT_EQ(session->lastError(), error);
    ASSERT_TRUE(session->result());
    EXPECT_EQ(session->result()->items.size(), 1u);
    EXPECT_EQ(main->pendingCount(), 0u);

    // A parking scanner now holds the session in scanning. Draining the main queue first runs its
    // progress report, so the second start is measured on its own.
    session->setScanner(parkingScanner(latch));
    session->setScope({temp.path()});
    session->startScan();
    ASSERT_TRUE(latch->waitUntilParked());
    main->drain();
    takeTold();
    session->startScan();
    EXPECT_TRUE(takeTold().empty());
    EXPECT_EQ(session->phase(), Session::Phase::scanning);

    // Stopping lets the parked scan end. latch->scans staying at 1 shows that the refused second
    // start never ran the scanner.
    session->stop();
    settle(*session);
    EXPECT_EQ(latch->scans, 1);
}

TEST_F(SessionTest, ASingleLocationScannerScansOnlyTheFirstLocation) {
    const std::vector<URL> three = {temp.folder("one"), temp.folder("two"), temp.folder("three")};
    // The same check runs with singleLocation on and off. When on, the session trims its scope to
    // the first folder at start and tells "scope" once. When off, the scope and the scanned
    // locations are all three folders.
    for (bool single : {true, false}) {
        SCOPED_TRACE(single ? "single location" : "many locations");
        auto scanned = std::make_shared<std::vector<URL>>();
        auto session = makeSession(std::make_shared<FakeScanner>(
            [scanned](ScanContext& context) { *scanned = context.scope.locations; }, single));
        session->setScope(three);
        takeTold();
        session->startScan();
        // Taken right after startScan and before settling, so the scope trim must be told
        // synchronously by the start itself.
        const auto toldNow = takeTold();
        const bool toldScope = std::count(toldNow.begin(), toldNow.end(), "scope") == 1;
        settle(*session);

        const auto expected = single ? std::vector<URL>{three[0]} : three;
        EXPECT_EQ(*scanned, expected);
        EXPECT_EQ(session->scope(), expected);
        EXPECT_EQ(toldScope, single);
    }
}

TEST_F(SessionTest, StopEndsTheScanInResultsWithAPartialResult) {
    auto latch = std::make_shared<Latch>();
    auto session = makeSession(parkingScanner(latch));
    session->stop(); // nothing to stop yet
    EXPECT_TRUE(takeTold().empty());

    session->setScope({temp.path()});
    session->startScan();
    ASSERT_TRUE(latch->waitUntilParked());
    // Stop is requested while the scanner waits on the latch. The latch's wait wakes on the stop
    // token, and the scan ends with the one item it added before parking, marked partial.
    session->stop();
    EXPECT_EQ(session->phase(), Session::Phase::scanning); // stop() itself changes no field
    settle(*session);

    EXPECT_EQ(session->phase(), Session::Phase::results);
    ASSERT_TRUE(session->result());
    EXPECT_TRUE(session->result()->isPartial);
    ASSERT_EQ(session->result()->items.size(), 1u);
    EXPECT_EQ(session->result()->items[0].url, URL("/parked/item"));
    EXPECT_EQ(session->resultsNumber(), 1);
    EXPECT_FALSE(session->lastError());
    EXPECT_FALSE(gate->running());
}

TEST_F(SessionTest, AScanRefusedByTheGateEndsIdleWithTheBusyTextAndKeepsThePreviousResult) {
    auto session = makeSession(findingScanner({{.url = "/first"}}));
    session->setScope({temp.path()});
    session->startScan();
    settle(*session);
    // Kept so the refused scan can be shown not to replace the result, even though a new scanner
    // is set.
    const Date finishedAt = session->result()->finishedAt;

    // Another activity holds the gate, so the next start ends idle with the holder's name inside
    // the error text.
    gate->begin("action: X");
    session->setScanner(findingScanner({{.url = "/second"}}));
    session->startScan();
    settle(*session);
    EXPECT_EQ(session->phase(), Session::Phase::idle);
    EXPECT_EQ(session->lastError(), "Another task is running (action: X).");
    ASSERT_TRUE(session->result());
    EXPECT_EQ(session->result()->finishedAt, finishedAt);
    ASSERT_EQ(session->result()->items.size(), 1u);
    EXPECT_EQ(session->result()->items[0].url, URL("/first"));
    ASSERT_TRUE(session->review());
    EXPECT_EQ(session->review()->items()[0].url, URL("/first"));
    EXPECT_EQ(session->resultsNumber(), 1);
    EXPECT_EQ(gate->running(), "action: X"); // the other activity's claim is untouched

    // The next start clears the error.
    gate->end();
    takeTold();
    // With the gate free again, clearing lastError is the first thing the new start tells.
    session->startScan();
    EXPECT_EQ(takeTold().front(), "lastError");
    EXPECT_FALSE(session->lastError());
    settle(*session);
    EXPECT_EQ(session->result()->items[0].url, URL("/second"));
}

TEST_F(SessionTest, AFailedScanStoresTheErrorsDescription) {
    struct Case {
        const char* name;
        std::function<void()> fail;
        std::string text;
    };
    // A thrown UserError keeps its message, while anything that is not an exception object gets
    // the generic text. In both cases no result is made and the gate is let go.
    const std::vector<Case> cases = {
        {"user error", [] { throw UserError("The disk went away."); }, "The disk went away."},
        {"not an exception object", [] { throw 42; }, "The operation couldn't be completed."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto session = makeSession(std::make_shared<FakeScanner>([fail = c.fail](ScanContext&) { fail(); }));
        session->setScope({temp.path()});
        session->startScan();
        settle(*session);
        EXPECT_EQ(session->phase(), Session::Phase::idle);
        EXPECT_EQ(session->lastError(), c.text);
        EXPECT_FALSE(session->result());
        EXPECT_EQ(session->resultsNumber(), 0);
        EXPECT_FALSE(gate->running());
    }
}

TEST_F(SessionTest, TheToolsIgnoreRulesStandInForTheSessionsIgnoreOnlyWhenThereAreAny) {
    const URL sessionRule = temp.folder("sessionRule");
    const URL listRule = temp.folder("listRule");
    struct Case {
        const char* name;
        std::optional<std::string> ruleModule; // absent: no ignore list at all
        bool haveList;
        IgnoreMatch atSessionRule;
        IgnoreMatch atListRule;
    };
    // The list's rules take over from the session's ignore callback only when some rule applies to
    // this tool ("junk") or to every tool (no module). With no list, or with rules only for
    // another tool, the session rule still matches as a tree and the list rule's path is not
    // ignored.
    const std::vector<Case> cases = {
        {"no ignore list", std::nullopt, false, IgnoreMatch::tree, IgnoreMatch::none},
        {"rules of another tool only", "apps", true, IgnoreMatch::tree, IgnoreMatch::none},
        {"a rule of this tool", "junk", true, IgnoreMatch::none, IgnoreMatch::item},
        {"a rule for every tool", std::nullopt, true, IgnoreMatch::none, IgnoreMatch::item},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto answers = std::make_shared<std::pair<IgnoreMatch, IgnoreMatch>>();
        // The scanner records what the scan context's exclusions answer for both folders.
        auto session = makeSession(std::make_shared<FakeScanner>([answers, sessionRule, listRule](ScanContext& context) {
            *answers = {context.exclusions.ignore(sessionRule), context.exclusions.ignore(listRule)};
        }));
        session->setExclusions(Exclusions(
            {}, [sessionRule](const URL& url) { return url == sessionRule ? IgnoreMatch::tree : IgnoreMatch::none; },
            temp.path()));
        if (c.haveList) {
            // Each case writes its own list file, so no rules carry over between cases.
            auto list = std::make_shared<IgnoreList>(temp / (std::string(c.name) + ".json"));
            list->add({IgnoreEntry::make(IgnoreEntry::Kind::exactPath, listRule, c.ruleModule, "junk")});
            session->setIgnoreList(list);
        }
        session->setScope({temp.path()});
        session->startScan();
        settle(*session);
        EXPECT_EQ(answers->first, c.atSessionRule);
        EXPECT_EQ(answers->second, c.atListRule);
        // The session's own exclusions are never changed by a scan.
        EXPECT_EQ(session->exclusions().ignore(sessionRule), IgnoreMatch::tree);
        EXPECT_EQ(session->exclusions().ignore(listRule), IgnoreMatch::none);
    }
}

TEST_F(SessionTest, ResetDropsTheScanButKeepsProgressAndTheErrorAndWaitsWhileBusy) {
    auto session = sessionWithAResultAndAnError({{.url = "/a"}});
    ASSERT_EQ(session->phase(), Session::Phase::idle);
    ASSERT_TRUE(session->result());

    takeTold();
    // The plan and report are cleared along with the result and review, while lastError survives,
    // as the next checks show.
    session->reset();
    // Already idle: the phase tells no one; the others tell even when unchanged.
    EXPECT_EQ(takeTold(), (Names{"result", "review", "plan", "report"}));
    EXPECT_FALSE(session->result());
    EXPECT_FALSE(session->review());
    EXPECT_EQ(session->lastError(), "Another task is running (action: X).");

    auto latch = std::make_shared<Latch>();
    session->setScanner(parkingScanner(latch));
    session->startScan();
    ASSERT_TRUE(latch->waitUntilParked());
    takeTold();
    // While a scan runs, reset does nothing at all: it tells no one and the phase stays scanning.
    session->reset();
    EXPECT_TRUE(takeTold().empty());
    EXPECT_EQ(session->phase(), Session::Phase::scanning);
    session->stop();
    settle(*session);
    // Stopping leaves a partial result. Reset from results then clears it and tells the phase,
    // while the progress stays.
    EXPECT_TRUE(session->result());

    // From results, reset returns to idle.
    takeTold();
    session->reset();
    EXPECT_EQ(takeTold(), (Names{"result", "review", "plan", "report", "phase"}));
    EXPECT_EQ(session->phase(), Session::Phase::idle);
    EXPECT_TRUE(session->progress());
}

TEST_F(SessionTest, AssignmentsTellObserversAsEachFieldSays) {
    auto session = makeSession(findingScanner({}));
    session->setScope({temp.path()});
    RemovalSettings other = session->settings();
    other.permanentlyDeleteRegenerableCaches = true;
    struct Case {
        const char* name;
        std::function<void()> assign;
        Names told;
    };
    // Setting an equal scope, equal settings or an unchanged includeNoTrashItems tells nobody.
    // Setting the scanner, the exclusions or the ignore list tells every time, even when the value
    // is the same.
    const std::vector<Case> cases = {
        {"the same scope", [&] { session->setScope(session->scope()); }, {}},
        {"another scope", [&] { session->setScope({temp.path(), "/x"}); }, {"scope"}},
        {"the same scanner", [&] { session->setScanner(session->scanner()); }, {"scanner"}},
        {"the same exclusions", [&] { session->setExclusions(session->exclusions()); }, {"exclusions"}},
        {"the same settings", [&] { session->setSettings(session->settings()); }, {}},
        {"other settings", [&] { session->setSettings(other); }, {"settings"}},
        {"the same absent ignore list", [&] { session->setIgnoreList(nullptr); }, {"ignoreList"}},
        {"the same includeNoTrashItems", [&] { session->setIncludeNoTrashItems(false); }, {}},
        {"another includeNoTrashItems", [&] { session->setIncludeNoTrashItems(true); }, {"includeNoTrashItems"}},
        {"a change of an absent review", [&] { EXPECT_FALSE(session->changeReview([](ReviewModel&) {})); }, {}},
    };
    for (const auto& c : cases) {
        takeTold();
        c.assign();
        EXPECT_EQ(takeTold(), c.told) << c.name;
    }

    // Once a scan has made a review, changeReview returns true and tells "review", even for a
    // selection of a path that is not there.
    session->startScan();
    settle(*session);
    takeTold();
    EXPECT_TRUE(session->changeReview([](ReviewModel& review) { review.select("/nothing"); }));
    EXPECT_EQ(takeTold(), Names{"review"});
}

TEST_F(SessionTest, ASessionReleasedMidScanIsNotKeptAliveAndItsLateReportsDoNothing) {
    auto latch = std::make_shared<Latch>();
    auto session = makeSession(parkingScanner(latch));
    session->setScope({temp.path()});
    session->startScan();
    ASSERT_TRUE(latch->waitUntilParked());
    // Neither the worker nor its queued progress report holds the session.
    EXPECT_EQ(session.use_count(), 1);

    std::weak_ptr<Session> weak = session;
    session.reset(); // stops the scan and waits for its worker
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(main->pendingCount(), 2u); // the progress report and the completion
    takeTold();
    // Running the two leftovers tells no observer, since neither reaches a live session any more.
    EXPECT_EQ(main->drain(), 2);
    EXPECT_TRUE(told.empty());
    EXPECT_FALSE(gate->running());
}

TEST_F(SessionTest, TheExecutorIsMadeFreshFromTheCurrentSettingsAndExclusions) {
    auto session = makeSession(findingScanner({}));
    RemovalSettings settings = session->settings();
    settings.permanentlyDeleteRegenerableCaches = true;
    session->setSettings(settings);
    const URL excluded = temp.folder("excluded");
    session->setExclusions(Exclusions({excluded}, {}, temp.path()));

    // executor() builds an Executor from the shared log and gate and from the settings and
    // exclusions as they stand now, without any scan. No report or put-back report exists before
    // an action.
    const Executor executor = session->executor();
    EXPECT_EQ(executor.log, log);
    EXPECT_EQ(executor.gate, gate);
    EXPECT_EQ(executor.settings, settings);
    EXPECT_EQ(executor.exclusions.userPaths, std::vector<URL>{excluded});
    EXPECT_FALSE(session->report());
    EXPECT_FALSE(session->putBackReport());
}

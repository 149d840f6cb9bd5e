// A move or put back whose answer never came is settled only by what the
// helper says it holds of it: at start-up without a press, again after any
// other answer of the helper once it said the move is still under way, and
// never by an answer that can't be true. What it confirmed later goes from
// the page once an emptying or the expiry removed it.

#include "OrvoCleanAppTests/Support/AdminScreenFixture.hpp"
#include "OrvoCore/Removal/AskedActions.hpp"
#include "OrvoCore/Text/DesktopWording.hpp"
#include "OrvoCore/Text/Fixed/SystemJunk.hpp"
#include "OrvoCore/Text/S.hpp"
#include "OrvoHelper/SystemJunk.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>

using namespace orvo;
using namespace orvo::test;
namespace fs = std::filesystem;

namespace {

constexpr const char* fonts = "/var/cache/fontconfig";
constexpr const char* man = "/var/cache/man";

std::string encoded(const std::vector<HoldOutcome>& outcomes) { return HelperJSON::encode(outcomes).value(); }

std::string bothHeld() {
    return encoded({{fonts, true, std::nullopt, "/held/1/fontconfig", 8192}, {man, true, std::nullopt, "/held/2/man", 4096}});
}

// The helper's word that a hold of the action is still under way.
std::string underWay() {
    return encoded({{"", false, "the move into the holding area is still under way; try again", std::nullopt}});
}

std::vector<Outcome> outcomes(const std::vector<LogEntry>& lines) {
    std::vector<Outcome> list;
    for (const auto& line : lines) list.push_back(line.outcome);
    return list;
}

class Settling : public AdminScreenFixture {
protected:
    std::shared_ptr<HelperActions> actions;

    // An earlier run asked for these items of one action and never heard its
    // end: a move, or with `putBack` a put back of it.
    UUID earlier(const std::vector<std::pair<std::string, int64_t>>& items, bool putBack = false) {
        const UUID id = UUID::random();
        std::vector<LogEntry> lines;
        for (const auto& [path, size] : items)
            lines.push_back(AskedAction::line(id, std::string(S::systemJunkTool), Destination::trash, path, size,
                                              putBack ? std::optional<std::string>(path) : std::nullopt));
        log->append(lines);
        return id;
    }
    // The application starts over the scripted helper: no press follows.
    void start() {
        ASSERT_NO_FATAL_FAILURE(useScriptedHelper());
        actions = state->helperActions();
        ASSERT_TRUE(idle());
    }
    bool idle() { return restedAfter(*actions); }
    const HelperActions::Unconfirmed* open(const UUID& id) { return unconfirmedMove(*actions, id); }
};

} // namespace

TEST(SystemJunkActionsSizes, SizesAddAsSizesAndNeverWrap) {
    constexpr int64_t most = std::numeric_limits<int64_t>::max();
    struct Case {
        int64_t total, bytes, sum;
    } cases[]{{2, 3, 5}, {5, -3, 5}, {most, 1, most}, {most - 1, most, most}, {0, std::numeric_limits<int64_t>::min(), 0}};
    for (const auto& c : cases) EXPECT_EQ(SystemJunkActions::addBytes(c.total, c.bytes), c.sum) << c.total << " + " << c.bytes;
}

TEST_F(Settling, AMoveStillUnderWayIsSettledByTheNextAnsweredCallWithoutWaiting) {
    const UUID move = earlier({{fonts, 5000}, {man, 2000}});
    std::atomic<bool> moved = false;
    scripted.onHeldOf = [&](const std::string&) { return moved ? bothHeld() : underWay(); };
    ASSERT_NO_FATAL_FAILURE(start());
    // Asked at start-up: still under way, so it stays open and nothing is written.
    EXPECT_GE(scripted.heldOfAsked().size(), 1u);
    ASSERT_TRUE(open(move));
    EXPECT_FALSE(open(move)->held);
    EXPECT_TRUE(logged().empty());

    // The helper finished; any call it answers (here the held size) asks again,
    // with no time passing on the main thread.
    moved = true;
    actions->measureHeld();
    ASSERT_TRUE(idle());
    const auto lines = logged();
    ASSERT_EQ(outcomes(lines), (std::vector<Outcome>{Outcome::held, Outcome::held}));
    EXPECT_EQ(lines[0].destination, "/held/1/fontconfig");
    EXPECT_EQ(lines[0].size, 8192);
    ASSERT_TRUE(open(move) && open(move)->held);
    EXPECT_EQ(open(move)->held->size(), 2u);
}

TEST_F(Settling, AMoveStillUnderWayIsAskedAgainAWhileLaterABoundedNumberOfTimes) {
    earlier({{fonts, 5000}});
    scripted.onHeldOf = [](const std::string&) { return underWay(); };
    ASSERT_NO_FATAL_FAILURE(start());
    const auto atStart = scripted.heldOfAsked().size();
    ASSERT_GE(atStart, 1u);
    main->advance(SystemJunkActions::underWayAskAgain);
    ASSERT_TRUE(idle());
    EXPECT_GT(scripted.heldOfAsked().size(), atStart) << "asked again a while later";
    for (int i = 0; i < 3 * SystemJunkActions::underWayAsks; ++i) {
        main->advance(SystemJunkActions::underWayAskAgain);
        ASSERT_TRUE(idle());
    }
    const auto asked = scripted.heldOfAsked().size();
    EXPECT_LE(asked, atStart + SystemJunkActions::underWayAsks);
    main->advance(100 * SystemJunkActions::underWayAskAgain);
    ASSERT_TRUE(idle());
    EXPECT_EQ(scripted.heldOfAsked().size(), asked) << "no more once the bound is reached";
    EXPECT_TRUE(logged().empty());
}

// A helper that names items the action never asked for, or sizes no item can
// have, is not believed: nothing of its answer reaches the user's log, and
// the action stays open for an answer that can be true.
TEST_F(Settling, ALyingAnswerLeavesTheLogUntouched) {
    struct Case {
        const char* name;
        std::vector<HoldOutcome> answer;
    };
    const std::vector<Case> cases{
        {"a path not asked",
         {{fonts, true, std::nullopt, "/held/1/fontconfig", 8192}, {"/etc/shadow", true, std::nullopt, "/held/1/shadow", 10}}},
        {"the largest size", {{fonts, true, std::nullopt, "/held/1/fontconfig", std::numeric_limits<int64_t>::max()}}},
        {"a negative size", {{fonts, true, std::nullopt, "/held/1/fontconfig", -4096}}},
    };
    std::map<std::string, std::string> answers; // by action id
    std::vector<UUID> moves;
    for (const auto& c : cases) {
        moves.push_back(earlier({{fonts, 5000}}));
        answers[moves.back().uuidString()] = encoded(c.answer);
    }
    scripted.onHeldOf = [&](const std::string& id) { return answers.at(id); };
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_GE(scripted.heldOfAsked().size(), cases.size());
    EXPECT_TRUE(logged().empty());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        ASSERT_TRUE(open(moves[i]));
        EXPECT_FALSE(open(moves[i])->held);
    }

    // A move's own answer with a size no item can have is no answer either: it stays not confirmed.
    scripted.onHold = [&](const std::string&, const std::string&) { return encoded(cases[1].answer); };
    actions->hold({{fonts, false, 5000, std::nullopt, std::string(SystemJunkCatalog::cachesCategory)}});
    ASSERT_TRUE(idle());
    EXPECT_TRUE(logged().empty());
    EXPECT_FALSE(actions->systemJunk().outcome);
    EXPECT_EQ(actions->systemJunk().error, S::helperNotConfirmed(S::helperAnswerImplausible));
    EXPECT_EQ(actions->systemJunk().unconfirmed.size(), cases.size() + 1);
}

TEST_F(Settling, WhatWasConfirmedLateGoesFromThePageOnceEmptiedOrExpired) {
    const UUID emptied = earlier({{fonts, 5000}}), expired = earlier({{man, 2000}});
    std::atomic<bool> gone = false;
    scripted.onHeldOf = [&](const std::string& id) {
        if (gone) return std::string("[]");
        return id == emptied.uuidString() ? encoded({{fonts, true, std::nullopt, "/held/1/fontconfig", 8192}})
                                          : encoded({{man, true, std::nullopt, "/held/2/man", 4096}});
    };
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(open(emptied) && open(emptied)->held);
    ASSERT_TRUE(open(expired) && open(expired)->held);
    EXPECT_EQ(outcomes(logged()), (std::vector<Outcome>{Outcome::held, Outcome::held}));

    gone = true;
    actions->expire();
    ASSERT_TRUE(idle());
    actions->emptyHolding();
    ASSERT_TRUE(idle());
    EXPECT_TRUE(actions->systemJunk().unconfirmed.empty());
    EXPECT_EQ(outcomes(logged()), (std::vector<Outcome>{Outcome::held, Outcome::held})) << "nothing more written";
}

// The user can't see every place the helper puts back to (a rotated log in
// root's own folder), and a folder the system made again is not the one put
// back: an unanswered put back is settled by what the helper still holds.
TEST_F(Settling, AnUnansweredPutBackIsSettledByWhatTheHelperStillHolds) {
    TempFolder places;
    const std::string unseen = (places / "root-only" / "syslog.2.gz").string(); // not there for the user
    const std::string madeAgain = places.folder("cache-made-again").string();   // there, yet still held
    const UUID putBack = earlier({{unseen, 0}, {madeAgain, 0}}, true);
    // And a move the helper confirms at start-up, whose put back gets no answer.
    const UUID move = earlier({{fonts, 5000}});
    std::atomic<bool> emptied = false;
    scripted.onHeldOf = [&](const std::string& id) {
        if (id == putBack.uuidString()) return encoded({{madeAgain, true, std::nullopt, "/held/1/cache", 100}});
        return emptied ? std::string("[]") : encoded({{fonts, true, std::nullopt, "/held/2/fontconfig", 8192}});
    };
    scripted.onPutBack = [](const std::string&) -> std::string { throw ScriptedHelper::Died{}; };
    ASSERT_NO_FATAL_FAILURE(start());
    auto lines = logged();
    ASSERT_EQ(lines.size(), 3u);
    for (const auto& line : lines) {
        SCOPED_TRACE(line.originalPath);
        if (line.originalPath == unseen) {
            EXPECT_EQ(line.outcome, Outcome::putBack);
        } else if (line.originalPath == madeAgain) {
            EXPECT_EQ(line.outcome, Outcome::putBackFailed);
            EXPECT_EQ(line.reason, std::string(S::stillHeld));
        } else {
            EXPECT_EQ(line.outcome, Outcome::held);
        }
        EXPECT_EQ(line.actionID, line.originalPath == fonts ? move : putBack);
    }

    // Its put back gets no answer, then an emptying is answered: held no more
    // can't be told from emptied, so it is not written as put back.
    ASSERT_TRUE(open(move) && open(move)->held);
    actions->putBackUnconfirmed(move);
    ASSERT_TRUE(idle());
    ASSERT_TRUE(open(move));
    emptied = true;
    actions->emptyHolding();
    ASSERT_TRUE(idle());
    EXPECT_FALSE(open(move));
    lines = logged();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[3].originalPath, fonts);
    EXPECT_EQ(lines[3].outcome, Outcome::putBackFailed);
    EXPECT_EQ(lines[3].reason, std::string(S::heldNothingOfIt));
}

// The answer to a question about the held size that a newer question overtook
// says nothing of the helper now: it neither sets the size nor counts as the
// helper answering.
TEST_F(Settling, AnOvertakenAnswerOfTheHeldSizeCountsForNothing) {
    WorkGate first(false);
    std::atomic<int> asked = 0;
    scripted.onHeldSize = [&] {
        if (asked++ == 0) first.pass();
        return int64_t{5000};
    };
    ASSERT_NO_FATAL_FAILURE(start());
    const auto answers = actions->systemJunk().heldAnswers;
    actions->measureHeld();
    ASSERT_TRUE(main->runUntil([&] { return first.waiting(); }));
    reachable = false;
    actions->measureHeld();
    ASSERT_TRUE(main->runUntil([&] { return !actions->systemJunk().held.has_value(); }));
    reachable = true;
    first.open();
    ASSERT_TRUE(idle());
    EXPECT_EQ(actions->systemJunk().heldAnswers, answers);
    EXPECT_EQ(actions->systemJunk().held, std::nullopt);
}

// The helper's service in this process: a move it carried out whose answer
// was lost is settled at start-up by what it holds, and Put Back by the
// action's id returns it.
TEST_F(Settling, OverTheServiceAMoveWhoseAnswerWasLostIsSettledAndPutBack) {
    temp.write("root/var/cache/fontconfig/cache-1", std::string(20000, 'x'));
    const std::string path = (root / "var/cache/fontconfig").string();
    std::optional<SystemJunkItem> listed;
    for (const auto& item : SystemJunkCatalog::scan(root))
        if (item.path == path) listed = item;
    ASSERT_TRUE(listed);
    const UUID move = earlier({{path, listed->size}});
    const auto held = HoldingArea(root).hold({{listed->path, listed->size, listed->modified}}, move, Date::now());
    ASSERT_TRUE(held.at(0).ok) << held.at(0).reason.value_or("");
    ASSERT_FALSE(fs::exists(path));

    ASSERT_NO_FATAL_FAILURE(useTestRoot());
    actions = state->helperActions();
    ASSERT_TRUE(idle());
    auto lines = logged();
    ASSERT_EQ(outcomes(lines), std::vector<Outcome>{Outcome::held});
    EXPECT_EQ(lines[0].destination, held[0].heldPath);
    ASSERT_TRUE(open(move) && open(move)->held);

    actions->putBackUnconfirmed(move);
    ASSERT_TRUE(idle());
    EXPECT_TRUE(fs::exists(path / fs::path("cache-1")));
    lines = logged();
    ASSERT_EQ(outcomes(lines), (std::vector<Outcome>{Outcome::held, Outcome::putBack}));
    EXPECT_FALSE(open(move));
    EXPECT_EQ(actions->systemJunk().unconfirmedPutBack->size(), 1u);
}

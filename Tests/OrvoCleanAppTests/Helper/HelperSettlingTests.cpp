// A move or put back whose answer never came is settled only by what the
// helper says it holds of it and what of it a put back returned: at start-up
// without a press, again after any other answer of the helper once it said
// the move is still under way, and never by an answer that can't be true. An
// item is written put back only where the helper says so, never because it
// holds it no more. What it confirmed later goes from the page once an
// emptying or the expiry removed it.

#include "OrvoCleanAppTests/Support/AdminScreenFixture.hpp"
#include "OrvoCore/Removal/AskedActions.hpp"
#include "OrvoCore/Text/DesktopWording.hpp"
#include "OrvoCore/Text/Fixed/Reasons.hpp"
#include "OrvoCore/Text/Fixed/SystemJunk.hpp"
#include "OrvoCore/Text/S.hpp"
#include "OrvoHelper/SystemJunk.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <functional>
#include <map>
#include <mutex>
#include <set>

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

// The helper's word that a put back returned the item at `path`.
HoldOutcome alreadyBack(const std::string& path) {
    return {path, false, std::string(S::rAlreadyPutBack), std::nullopt, std::nullopt};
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

std::set<std::string> pathsOf(const std::vector<LogEntry>& lines) {
    std::set<std::string> paths;
    for (const auto& line : lines) paths.insert(line.originalPath);
    return paths;
}

class Settling : public AdminScreenFixture {
protected:
    std::shared_ptr<HelperActions> actions;

    // An earlier run asked for these items of one action and never heard its
    // end: a move, or with `putBack` a put back of it (of the action `id`, when given).
    UUID earlier(const std::vector<std::pair<std::string, int64_t>>& items, bool putBack = false,
                 std::optional<UUID> action = std::nullopt) {
        const UUID id = action.value_or(UUID::random());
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
    std::vector<LogEntry> loggedOf(const UUID& id) {
        auto lines = logged();
        std::erase_if(lines, [&](const LogEntry& line) { return line.actionID != id; });
        return lines;
    }
    // Each asked line of the action `id` is ended by a line of its own after
    // it, of its kind: a move's by held, failed or not processed, a put
    // back's by put back, not put back or not processed. None is left open.
    // A put back of an item asked again (sent again once the helper confirmed
    // its move) is the same put back: one line ends it.
    void expectEveryAskedLineEnds(const UUID& id) {
        std::map<std::pair<std::string, bool>, int> open; // by path and whether a put back's
        for (const auto& line : log->entries(Date::now())) {
            if (line.actionID != id) continue;
            if (line.outcome == Outcome::asked) {
                const bool putBack = AskedAction::kindOf(line) == AskedAction::Kind::putBack;
                int& asked = open[{line.originalPath, putBack}];
                asked = putBack ? 1 : asked + 1;
                continue;
            }
            const bool putBack = line.outcome == Outcome::putBack || line.outcome == Outcome::putBackFailed ||
                                 (line.outcome == Outcome::notProcessed && line.destination);
            int& waiting = open[{line.originalPath, putBack}];
            EXPECT_GT(waiting, 0) << line.originalPath << ": a line that ends no asked line";
            --waiting;
        }
        for (const auto& [what, waiting] : open)
            EXPECT_EQ(waiting, 0) << what.first << (what.second ? ": a put back" : ": a move") << " never ended";
        const auto stillOpen = AskedActions::in(*log);
        EXPECT_TRUE(std::none_of(stillOpen.begin(), stillOpen.end(), [&](const AskedAction& a) { return a.id == id; }));
    }
    // Lets `seconds` pass on the application's clock, a second at a time, each
    // answer of the helper taken in as it comes.
    void runFor(double seconds) {
        const double until = main->monotonicNow() + seconds;
        while (main->monotonicNow() < until) {
            main->advance(1);
            ASSERT_TRUE(idle());
        }
    }
    // The same until `done` holds, for at most `seconds`.
    void runUntil(const std::function<bool()>& done, double seconds) {
        const double until = main->monotonicNow() + seconds;
        while (!done()) {
            ASSERT_LT(main->monotonicNow(), until) << "not within " << seconds << " s";
            main->advance(1);
            ASSERT_TRUE(idle());
        }
    }
    // What the page says of the last Put Back of an action not confirmed.
    std::string putBackSaid() {
        const auto& junk = actions->systemJunk();
        if (junk.error) return *junk.error;
        if (junk.putBackNote) return *junk.putBackNote;
        if (!junk.unconfirmedPutBack) return {};
        const auto back = std::count_if(junk.unconfirmedPutBack->begin(), junk.unconfirmedPutBack->end(),
                                        [](const HoldOutcome& o) { return o.ok; });
        return S::putBackResult(back, static_cast<int64_t>(junk.unconfirmedPutBack->size()) - back);
    }
};

// The times, on the application's clock, at which the helper was asked; the
// helper's threads add to them.
class AskTimes {
public:
    explicit AskTimes(MainExecutor& clock) : clock_(clock) {}
    void now() {
        std::lock_guard guard(lock_);
        times_.push_back(clock_.monotonicNow());
    }
    void clear() {
        std::lock_guard guard(lock_);
        times_.clear();
    }
    double last() const {
        std::lock_guard guard(lock_);
        return times_.empty() ? 0 : times_.back();
    }
    double first() const {
        std::lock_guard guard(lock_);
        return times_.empty() ? 0 : times_.front();
    }
    int count() const {
        std::lock_guard guard(lock_);
        return static_cast<int>(times_.size());
    }
    // How far apart the questions came, the first from the second on.
    std::vector<double> gaps() const {
        std::lock_guard guard(lock_);
        std::vector<double> gaps;
        for (std::size_t i = 1; i < times_.size(); ++i)
            if (times_[i] > times_[i - 1]) gaps.push_back(times_[i] - times_[i - 1]);
        return gaps;
    }

private:
    MainExecutor& clock_;
    mutable std::mutex lock_;
    std::vector<double> times_;
};

std::string bothPutBack() {
    return encoded({{fonts, true, std::nullopt, std::nullopt}, {man, true, std::nullopt, std::nullopt}});
}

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

// A move the helper says is still under way is asked about again on a beat
// that slows, never further apart than underWayAskLongest, and never stops
// while the helper says so: once the move has ended, the next beat settles it.
TEST_F(Settling, AMoveStillUnderWayIsAskedAgainOnABeatThatSlowsButNeverStops) {
    const UUID move = earlier({{fonts, 5000}});
    std::atomic<bool> moved = false;
    AskTimes asked(*main);
    scripted.onHeldOf = [&](const std::string&) {
        asked.now();
        return moved ? encoded({{fonts, true, std::nullopt, "/held/1/fontconfig", 8192}}) : underWay();
    };
    ASSERT_NO_FATAL_FAILURE(start());
    // The ask at start-up is no beat: the beat is timed from its answer, on
    // the application's clock, which stands still until the test moves it.
    ASSERT_TRUE(main->runUntil([&] { return asked.count() >= 1; }));
    ASSERT_TRUE(idle());
    const double startUp = main->monotonicNow();
    asked.clear();
    ASSERT_NO_FATAL_FAILURE(runFor(20 * 60));
    ASSERT_GE(asked.count(), 1);
    EXPECT_GE(asked.first() - startUp, SystemJunkActions::underWayAskAgain) << "the first beat";
    const auto gaps = asked.gaps();
    ASSERT_GE(gaps.size(), 15u);
    EXPECT_GE(gaps.front(), SystemJunkActions::underWayAskAgain);
    EXPECT_TRUE(std::is_sorted(gaps.begin(), gaps.end())) << "it slows";
    EXPECT_EQ(gaps.back(), SystemJunkActions::underWayAskLongest) << "up to its longest, and on";
    EXPECT_LE(main->monotonicNow() - asked.last(), SystemJunkActions::underWayAskLongest) << "it never stops";
    EXPECT_TRUE(logged().empty());
    ASSERT_TRUE(open(move) && !open(move)->held);

    moved = true;
    ASSERT_NO_FATAL_FAILURE(runUntil([&] { return open(move)->held.has_value(); }, SystemJunkActions::underWayAskLongest));
    EXPECT_EQ(outcomes(logged()), std::vector<Outcome>{Outcome::held});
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
        {"a path not asked put back", {alreadyBack("/etc/shadow")}},
        {"an item put back with a held path", {{fonts, false, std::string(S::rAlreadyPutBack), "/held/1/fontconfig"}}},
        {"an item neither held nor put back", {{fonts, false, "the holding area is busy", std::nullopt}}},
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
// back: an unanswered put back is settled by what the helper says, and an item
// it neither holds nor says it put back is not written as put back.
TEST_F(Settling, AnUnansweredPutBackIsSettledByWhatTheHelperSays) {
    TempFolder places;
    const std::string unseen = (places / "root-only" / "syslog.2.gz").string(); // not there for the user
    const std::string madeAgain = places.folder("cache-made-again").string();   // there, yet still held
    const std::string expiredAway = (places / "expired").string();              // gone from the holding area
    const UUID putBack = earlier({{unseen, 0}, {madeAgain, 0}, {expiredAway, 0}}, true);
    scripted.onHeldOf = [&](const std::string&) {
        return encoded({{madeAgain, true, std::nullopt, "/held/1/cache", 100}, alreadyBack(unseen)});
    };
    ASSERT_NO_FATAL_FAILURE(start());
    const auto lines = logged();
    ASSERT_EQ(lines.size(), 3u);
    for (const auto& line : lines) {
        SCOPED_TRACE(line.originalPath);
        EXPECT_EQ(line.actionID, putBack);
        if (line.originalPath == unseen) {
            EXPECT_EQ(line.outcome, Outcome::putBack);
        } else {
            EXPECT_EQ(line.outcome, Outcome::putBackFailed);
            EXPECT_EQ(line.reason, std::string(line.originalPath == madeAgain ? S::stillHeld : S::heldNothingOfIt));
        }
    }
    ASSERT_TRUE(open(putBack) && open(putBack)->held);
    EXPECT_EQ(open(putBack)->held->size(), 1u) << "what is still held is still the user's to put back";
}

// A move confirmed late, whose Put Back got no answer, and then removed from
// the holding area for good, by the user's emptying or by the application's
// expiry: held no more is not put back.
TEST_F(Settling, AMoveConfirmedLateWhosePutBackGotNoAnswerAndThenWasRemovedIsNotWrittenPutBack) {
    // The start-up's expiry finds nothing old enough; the one asked later removes the move.
    // Set once: the helper's threads of the first round read them.
    std::atomic<bool> old = false, removed = false;
    scripted.onHeldOf = [&](const std::string&) {
        return removed ? std::string("[]") : encoded({{fonts, true, std::nullopt, "/held/2/fontconfig", 8192}});
    };
    scripted.onEmpty = [&](int64_t days) {
        if (days == 0 || old) removed = true;
        return int64_t{removed ? 1 : 0};
    };
    scripted.onPutBack = [](const std::string&) -> std::string { throw ScriptedHelper::Died{}; };
    for (bool byExpiry : {false, true}) {
        SCOPED_TRACE(byExpiry ? "the expiry" : "an emptying");
        const UUID move = earlier({{fonts, 5000}});
        old = false;
        removed = false;
        ASSERT_NO_FATAL_FAILURE(start());
        ASSERT_TRUE(open(move) && open(move)->held);
        EXPECT_EQ(outcomes(loggedOf(move)), std::vector<Outcome>{Outcome::held});

        actions->putBackUnconfirmed(move);
        ASSERT_TRUE(idle());
        ASSERT_TRUE(open(move));
        EXPECT_EQ(outcomes(loggedOf(move)), std::vector<Outcome>{Outcome::held});
        // Removed before the application asks: a settle that the held size's
        // answer prompts while the emptying is out must find it gone too,
        // whichever answer comes first.
        old = true;
        removed = true;
        if (byExpiry)
            actions->expire();
        else
            actions->emptyHolding();
        ASSERT_TRUE(idle());
        EXPECT_FALSE(open(move));
        const auto lines = loggedOf(move);
        ASSERT_EQ(outcomes(lines), (std::vector<Outcome>{Outcome::held, Outcome::putBackFailed}));
        EXPECT_EQ(lines[1].originalPath, fonts);
        EXPECT_EQ(lines[1].reason, std::string(S::heldNothingOfIt));
    }
}

// A move and its put back both left open by an earlier run: the move took the
// item in where the helper holds it or says a put back returned it, and failed
// where it says neither; the put back is written put back only where the
// helper says so.
TEST_F(Settling, AMoveAndItsPutBackBothOpenAtStartAreEachWrittenByWhatTheHelperSays) {
    struct Case {
        const char* what;
        std::vector<HoldOutcome> answer;
        std::vector<Outcome> logged;
        std::optional<std::string_view> putBackReason;
        bool stillOpen;
    };
    const std::vector<Case> cases{
        {"still held", {{fonts, true, std::nullopt, "/held/1/fontconfig", 8192}},
         {Outcome::held, Outcome::putBackFailed}, S::stillHeld, true},
        {"put back", {alreadyBack(fonts)}, {Outcome::held, Outcome::putBack}, std::nullopt, false},
        {"neither", {}, {Outcome::failed, Outcome::putBackFailed}, S::heldNothingOfIt, false},
    };
    std::map<std::string, std::string> answers; // by action id
    std::vector<UUID> moves;
    for (const auto& c : cases) {
        moves.push_back(earlier({{fonts, 5000}}));
        earlier({{fonts, 5000}}, true, moves.back());
        answers[moves.back().uuidString()] = encoded(c.answer);
    }
    scripted.onHeldOf = [&](const std::string& id) { return answers.at(id); };
    ASSERT_NO_FATAL_FAILURE(start());
    const auto lines = logged();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        std::vector<LogEntry> of;
        for (const auto& line : lines)
            if (line.actionID == moves[i]) of.push_back(line);
        ASSERT_EQ(outcomes(of), cases[i].logged);
        EXPECT_EQ(of[0].reason, cases[i].logged[0] == Outcome::failed ? std::optional(std::string(S::heldNothingOfIt))
                                                                       : std::nullopt);
        EXPECT_EQ(of[1].reason, cases[i].putBackReason ? std::optional(std::string(*cases[i].putBackReason))
                                                       : std::nullopt);
        EXPECT_EQ(open(moves[i]) != nullptr, cases[i].stillOpen);
    }
    EXPECT_EQ(lines.size(), 2 * cases.size()) << "no other line";
}

// A Put Back pressed again, after one whose answer never came, finds items
// that one returned: each is written put back, once, and nothing else of them.
// An item returned by a put back answered before, which no open put back
// asked for, is written no more.
TEST_F(Settling, AnItemAPutBackReturnedAlreadyIsWrittenPutBackOnceAndOnlyWhereAPutBackOfItIsOpen) {
    const UUID lost = earlier({{fonts, 5000}, {man, 2000}});
    const UUID partly = earlier({{fonts, 5000}, {man, 2000}});
    scripted.onHeldOf = [](const std::string&) { return bothHeld(); };
    std::map<std::string, std::vector<std::string>> putBacks; // the answers to each action's put backs, in turn
    putBacks[lost.uuidString()] = {"died", encoded({alreadyBack(fonts), alreadyBack(man)})};
    putBacks[partly.uuidString()] = {encoded({{fonts, true, std::nullopt, std::nullopt},
                                              {man, false, "the holding area is busy", std::nullopt}}),
                                     encoded({alreadyBack(fonts), {man, true, std::nullopt, std::nullopt}})};
    std::mutex lock;
    scripted.onPutBack = [&](const std::string& id) {
        std::lock_guard guard(lock);
        const std::string answer = putBacks.at(id).front();
        putBacks.at(id).erase(putBacks.at(id).begin());
        if (answer == "died") throw ScriptedHelper::Died{};
        return answer;
    };
    ASSERT_NO_FATAL_FAILURE(start());
    for (const UUID& id : {lost, partly}) {
        actions->putBackUnconfirmed(id);
        ASSERT_TRUE(idle());
        actions->putBackUnconfirmed(id);
        ASSERT_TRUE(idle());
        EXPECT_FALSE(open(id));
    }
    std::map<UUID, std::vector<std::pair<std::string, Outcome>>> written;
    for (const auto& line : logged()) written[line.actionID].emplace_back(line.originalPath, line.outcome);
    using Lines = std::vector<std::pair<std::string, Outcome>>;
    EXPECT_EQ(written[lost], (Lines{{fonts, Outcome::held},
                                    {man, Outcome::held},
                                    {fonts, Outcome::putBack},
                                    {man, Outcome::putBack}}));
    EXPECT_EQ(written[partly], (Lines{{fonts, Outcome::held},
                                      {man, Outcome::held},
                                      {fonts, Outcome::putBack},
                                      {man, Outcome::putBackFailed},
                                      {man, Outcome::putBack}}));
}

// The answer to a question about the held size that a newer question overtook
// says nothing of the helper now: it neither sets the size nor counts as the
// helper answering.
TEST_F(Settling, AnOvertakenAnswerOfTheHeldSizeCountsForNothing) {
    const SharedGate first;
    std::atomic<int> asked = 0;
    // The start-up expiry measures the held size as it begins and once it is
    // done; start() waits for both, so the first question held here is this test's.
    ASSERT_NO_FATAL_FAILURE(start());
    scripted.onHeldSize = [&asked, gate = first.held()] {
        if (asked++ == 0) gate->pass();
        return int64_t{5000};
    };
    const auto answers = actions->systemJunk().heldAnswers;
    actions->measureHeld();
    ASSERT_TRUE(main->runUntil([&] { return first->waiting(); }));
    reachable = false;
    actions->measureHeld();
    ASSERT_TRUE(main->runUntil([&] { return !actions->systemJunk().held.has_value(); }));
    reachable = true;
    first->open();
    ASSERT_TRUE(idle());
    EXPECT_EQ(actions->systemJunk().heldAnswers, answers);
    EXPECT_EQ(actions->systemJunk().held, std::nullopt);
}

// The helper's service in this process: a move it carried out whose answer
// was lost is settled at start-up by what it holds, and Put Back by the
// action's id returns it. Or its Put Back gets no answer, and the helper's own
// expiry removes the move for good: it is not written put back.
TEST_F(Settling, OverTheServiceAMoveWhoseAnswerWasLostIsSettledAndPutBackOrExpired) {
    temp.write("root/var/cache/fontconfig/cache-1", std::string(20000, 'x'));
    const std::string path = (root / "var/cache/fontconfig").string();
    for (bool putBackLost : {false, true}) {
        SCOPED_TRACE(putBackLost ? "its put back lost, then expired" : "put back");
        std::optional<SystemJunkItem> listed;
        for (const auto& item : SystemJunkCatalog::scan(root).items)
            if (item.path == path) listed = item;
        ASSERT_TRUE(listed);
        const UUID move = earlier({{path, listed->size}});
        const auto held = HoldingArea(root).hold({{listed->path, listed->size, listed->modified}}, move, Date::now());
        ASSERT_TRUE(held.at(0).ok) << held.at(0).reason.value_or("");
        ASSERT_FALSE(fs::exists(path));

        // The service in this process, but for a put back that, with
        // `putBackLost`, never reaches it and whose answer never comes.
        auto service = test::inProcessService(root, HelperClient::simulatedRun);
        useHelper(HelperClient::make(
            environment(),
            HelperClient::Substitute{root,
                                     [service, putBackLost](const HelperWire::Request& request) -> HelperWire::Reply {
                                         if (putBackLost && request.selector == HelperWire::Selector::putBack)
                                             throw HelperClient::Failure(
                                                 S::helperUnreachable("no reply within 5 minutes"), true);
                                         return service(request);
                                     }},
            main));
        actions = state->helperActions();
        ASSERT_TRUE(idle());
        auto lines = loggedOf(move);
        ASSERT_EQ(outcomes(lines), std::vector<Outcome>{Outcome::held});
        EXPECT_EQ(lines[0].destination, held[0].heldPath);
        ASSERT_TRUE(open(move) && open(move)->held);

        actions->putBackUnconfirmed(move);
        ASSERT_TRUE(idle());
        if (!putBackLost) {
            EXPECT_TRUE(fs::exists(path / fs::path("cache-1")));
            ASSERT_EQ(outcomes(loggedOf(move)), (std::vector<Outcome>{Outcome::held, Outcome::putBack}));
            EXPECT_FALSE(open(move));
            EXPECT_EQ(actions->systemJunk().unconfirmedPutBack->size(), 1u);
            continue;
        }
        ASSERT_TRUE(open(move));
        // The helper's own round of the expiry, days later, removes it for
        // good; the next call it answers (the page's scan) asks about it.
        EXPECT_EQ(HoldingArea(root).expire(HoldingArea::keptDays,
                                           Date{Date::now().secondsSinceReferenceDate + 8 * 86400.0}),
                  1);
        bool scanned = false;
        helper->scanSystemJunk([&](const auto& answer) { scanned = answer.ok(); });
        ASSERT_TRUE(main->runUntil([&] { return scanned; }));
        ASSERT_TRUE(idle());
        EXPECT_FALSE(fs::exists(path));
        lines = loggedOf(move);
        ASSERT_EQ(outcomes(lines), (std::vector<Outcome>{Outcome::held, Outcome::putBackFailed}));
        EXPECT_EQ(lines[1].reason, std::string(S::heldNothingOfIt));
        EXPECT_FALSE(open(move));
    }
}

// A Put Back pressed while the helper is still moving the items in (it had
// stopped, and goes on): the helper says the move is under way, the Put Back
// waits for it, and once the helper confirms the move it is asked again and
// carried out. Its asked lines are written once, at the press, and a reader
// pairing each asked line with the line that ends it finds none open.
TEST_F(Settling, APutBackAnsweredWhileItsMoveIsUnderWayIsCarriedOutOnceTheHelperConfirmsTheMove) {
    const UUID move = earlier({{fonts, 5000}, {man, 2000}});
    std::atomic<bool> moved = false;
    std::atomic<int> putBacks = 0;
    scripted.onHeldOf = [&](const std::string&) { return moved ? bothHeld() : underWay(); };
    scripted.onPutBack = [&](const std::string&) {
        ++putBacks;
        return moved ? bothPutBack() : underWay();
    };
    ASSERT_NO_FATAL_FAILURE(start());
    int told = 0;
    bool toldOk = false;
    actions->putBackUnconfirmed(move, [&](const auto& answer) {
        ++told;
        toldOk = answer.ok();
    });
    ASSERT_TRUE(idle());
    EXPECT_EQ(putBacks, 1);
    ASSERT_TRUE(open(move));
    EXPECT_EQ(open(move)->putBack.step, SystemJunkActions::PutBackCourse::Step::waitsForMove) << "it waits for the move";
    EXPECT_EQ(open(move)->putBack.lines.size(), 2u);
    EXPECT_EQ(actions->systemJunkActions().putBacksWaiting(), 1);
    EXPECT_EQ(actions->systemJunk().error, std::nullopt) << "nothing to do for the user: it goes on by itself";
    EXPECT_TRUE(logged().empty());
    EXPECT_EQ(told, 0) << "not ended yet";

    // The helper finished the move: asked again a while later, it confirms it,
    // and the Put Back goes again at once.
    moved = true;
    main->advance(SystemJunkActions::underWayAskAgain);
    ASSERT_TRUE(idle());
    EXPECT_EQ(putBacks, 2);
    EXPECT_EQ(outcomes(loggedOf(move)),
              (std::vector<Outcome>{Outcome::held, Outcome::held, Outcome::putBack, Outcome::putBack}));
    // The move's two asked lines, then the Put Back's two, then the lines that end them, in that order.
    const auto all = log->entries(Date::now());
    ASSERT_EQ(all.size(), 8u);
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i].outcome == Outcome::asked, i < 4) << i;
        if (i > 0) {
            EXPECT_LE(all[i - 1].time, all[i].time) << i;
        }
    }
    EXPECT_EQ(AskedAction::kindOf(all[2]), AskedAction::Kind::putBack);
    EXPECT_EQ(AskedAction::kindOf(all[3]), AskedAction::Kind::putBack);
    ASSERT_NO_FATAL_FAILURE(expectEveryAskedLineEnds(move));
    EXPECT_FALSE(open(move));
    EXPECT_EQ(actions->systemJunkActions().putBacksWaiting(), 0);
    EXPECT_EQ(putBackSaid(), S::putBackResult(2, 0));
    EXPECT_EQ(told, 1);
    EXPECT_TRUE(toldOk);
}

// The Put Back that waited for its move goes again once the helper confirms
// the move: while that second send is out, nothing of the action is written,
// so its asked lines of the press are still open, and its answer settles them
// after the move's lines. A quit or crash while it is out leaves them open,
// and the next start settles them by what the helper says.
TEST_F(Settling, APutBackSentAgainKeepsAnOpenAskedLineUntilItsAnswerAndAfterARestart) {
    struct Case {
        const char* name;
        bool restart; // the application quits while the second send is out
        std::string heldOf; // what the helper says of the action after that
        std::vector<Outcome> outcomes; // the action's lines, after its asked ones
        std::optional<std::string> putBackReason;
    };
    const std::string back = encoded({alreadyBack(fonts), alreadyBack(man)});
    const std::vector<Case> cases{
        {"answered", false, bothHeld(), {Outcome::held, Outcome::held, Outcome::putBack, Outcome::putBack}, std::nullopt},
        {"restart, the helper put them back", true, back,
         {Outcome::held, Outcome::held, Outcome::putBack, Outcome::putBack}, std::nullopt},
        {"restart, the helper still holds them", true, bothHeld(),
         {Outcome::held, Outcome::held, Outcome::putBackFailed, Outcome::putBackFailed}, std::string(S::stillHeld)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const UUID move = earlier({{fonts, 5000}, {man, 2000}});
        std::atomic<bool> moved = false, restarted = false;
        std::atomic<int> putBacks = 0;
        const SharedGate second;
        scripted.onHeldOf = [&](const std::string&) {
            if (restarted) return c.heldOf;
            return moved ? bothHeld() : underWay();
        };
        scripted.onPutBack = [&, gate = second.held()](const std::string&) {
            if (++putBacks == 1) return underWay();
            gate->pass();
            return bothPutBack();
        };
        ASSERT_NO_FATAL_FAILURE(start());
        actions->putBackUnconfirmed(move);
        ASSERT_TRUE(idle());
        ASSERT_EQ(actions->systemJunkActions().putBacksWaiting(), 1);
        moved = true;
        main->advance(SystemJunkActions::underWayAskAgain);
        ASSERT_TRUE(main->runUntil([&] { return second->waiting(); })) << "sent again";

        // Out again: nothing of the action is written yet, and the asked
        // lines of the Put Back are open, as the next start would read them.
        ASSERT_TRUE(loggedOf(move).empty());
        const auto stillOpen = AskedActions::in(*log);
        const auto ofMove = std::find_if(stillOpen.begin(), stillOpen.end(),
                                         [&](const AskedAction& action) { return action.id == move; });
        ASSERT_NE(ofMove, stillOpen.end()) << "the Put Back out again has no open asked line";
        EXPECT_EQ(ofMove->kind, AskedAction::Kind::putBack);
        EXPECT_EQ(pathsOf(ofMove->items), (std::set<std::string>{fonts, man}));

        if (c.restart) {
            // The application quits with the second send out, and starts again.
            restarted = true;
            ASSERT_NO_FATAL_FAILURE(start());
            second->open();
            // The send the restart no longer hears leaves the gate before the
            // next case scripts the helper again.
            ASSERT_TRUE(main->runUntil([&] { return !second->waiting(); }));
        } else {
            second->open();
            ASSERT_TRUE(idle());
        }
        const auto lines = loggedOf(move);
        ASSERT_EQ(outcomes(lines), c.outcomes);
        EXPECT_EQ(lines[3].reason, c.putBackReason);
        ASSERT_NO_FATAL_FAILURE(expectEveryAskedLineEnds(move));
        const auto all = log->entries(Date::now());
        EXPECT_EQ(std::count_if(all.begin(), all.end(),
                                [&](const LogEntry& line) {
                                    return line.actionID == move && line.outcome == Outcome::asked &&
                                           AskedAction::kindOf(line) == AskedAction::Kind::putBack;
                                }),
                  2)
            << "the Put Back's asked lines, written once";
        EXPECT_EQ(actions->putBacksUnfinished(), 0);
        // Answered or settled, nothing of the Put Back is left to read again.
        const auto after = AskedActions::in(*log);
        EXPECT_TRUE(std::none_of(after.begin(), after.end(), [&](const AskedAction& a) { return a.id == move; }));
    }
}

// A Put Back pressed while the helper says the move goes on (15 s after the
// start, the move going on 90 s more, by the application's clock) waits for as
// long as the helper says so: nothing ends it or drops it, the helper is asked
// after the move on the Put Back's own beat, never further apart than
// putBackAskLongest, its asked lines stay open, and nothing of the action is
// written; once the move has ended it is carried out within one beat. The
// same where the helper confirms the move but answers the Put Back itself
// with the move under way: it is sent again on that beat, never at once.
TEST_F(Settling, APutBackPressedWhileTheMoveGoesOnWaitsForItAndIsCarriedOutOnceItEnds) {
    struct Case {
        const char* name;
        bool moveConfirmed; // the helper's questions say the move is held
    };
    for (const Case c : {Case{"the helper says the move goes on", false},
                         Case{"the move confirmed, its Put Back answered under way", true}}) {
        SCOPED_TRACE(c.name);
        const UUID move = earlier({{fonts, 4'400'000}});
        const double pressAt = main->monotonicNow() + 15, moveEnds = pressAt + 90;
        auto moving = [&] { return main->monotonicNow() < moveEnds; };
        AskTimes asked(*main);
        std::atomic<int> putBacks = 0;
        scripted.onHeldOf = [&](const std::string&) {
            asked.now();
            return c.moveConfirmed || !moving() ? encoded({{fonts, true, std::nullopt, "/held/1/fontconfig", 4'400'000}})
                                                : underWay();
        };
        scripted.onPutBack = [&](const std::string&) {
            ++putBacks;
            return moving() ? underWay() : encoded({{fonts, true, std::nullopt, std::nullopt}});
        };
        ASSERT_NO_FATAL_FAILURE(start());
        ASSERT_NO_FATAL_FAILURE(runFor(pressAt - main->monotonicNow()));
        int told = 0;
        bool toldOk = false;
        actions->putBackUnconfirmed(move, [&](const auto& answer) {
            ++told;
            toldOk = answer.ok();
        });
        ASSERT_TRUE(idle());
        asked.clear();
        while (moving()) {
            main->advance(1);
            ASSERT_TRUE(idle());
            SCOPED_TRACE("at " + std::to_string(main->monotonicNow()) + " s");
            ASSERT_EQ(actions->putBacksUnfinished(), 1) << "it waits";
            ASSERT_TRUE(open(move));
            EXPECT_TRUE(open(move)->putBack.waits());
            EXPECT_EQ(actions->systemJunk().error, std::nullopt);
            EXPECT_EQ(told, 0) << "not ended";
            const auto lines = outcomes(loggedOf(move));
            EXPECT_EQ(std::count(lines.begin(), lines.end(), Outcome::putBackFailed), 0);
            const auto stillOpen = AskedActions::in(*log);
            const auto ofMove = std::find_if(stillOpen.begin(), stillOpen.end(),
                                             [&](const AskedAction& action) { return action.id == move; });
            ASSERT_NE(ofMove, stillOpen.end()) << "its asked line is open";
            EXPECT_TRUE(std::any_of(ofMove->items.begin(), ofMove->items.end(), [](const LogEntry& line) {
                return AskedAction::kindOf(line) == AskedAction::Kind::putBack;
            }));
        }
        const auto gaps = asked.gaps();
        ASSERT_GE(gaps.size(), 5u) << "asked on its beat all along";
        EXPECT_LE(*std::max_element(gaps.begin(), gaps.end()), SystemJunkActions::putBackAskLongest);
        EXPECT_LE(putBacks, asked.count() + 1) << "sent again on the beat only";

        ASSERT_NO_FATAL_FAILURE(
            runUntil([&] { return actions->putBacksUnfinished() == 0; }, SystemJunkActions::putBackAskLongest));
        EXPECT_EQ(outcomes(loggedOf(move)), (std::vector<Outcome>{Outcome::held, Outcome::putBack}));
        ASSERT_NO_FATAL_FAILURE(expectEveryAskedLineEnds(move));
        EXPECT_FALSE(open(move));
        EXPECT_EQ(putBackSaid(), S::putBackResult(1, 0));
        EXPECT_EQ(told, 1);
        EXPECT_TRUE(toldOk);
    }
}

namespace {

// What the helper answers the restarted application: what it holds of the
// move, and the Put Back of it.
enum class Says { nothing, held, alreadyBack, underWayThenPutBack, turnedAway, refused, died };

struct RestartCase {
    const char* name;
    Says heldOf, putBack;
    bool questionFirst; // the question's answer comes before the Put Back's
    Outcome move, putBackOutcome;
    std::optional<std::string> putBackReason;
    std::string page; // what the page says of the Put Back
    bool stillListed; // the move is still the user's to put back
};

const std::string busyWords = "it is serving 4 calls of yours, as many as it takes at once";
const std::string refusedWords = "the holding area is busy";

const RestartCase restartCases[]{
    {"NothingHeldQuestionFirst", Says::nothing, Says::nothing, true, Outcome::failed, Outcome::putBackFailed,
     std::string(S::heldNothingOfIt), std::string(S::putBackNothingHeld), false},
    {"NothingHeldPutBackFirst", Says::nothing, Says::nothing, false, Outcome::failed, Outcome::putBackFailed,
     std::string(S::heldNothingOfIt), std::string(S::putBackNothingHeld), false},
    {"HeldQuestionFirst", Says::held, Says::held, true, Outcome::held, Outcome::putBack, std::nullopt,
     S::putBackResult(2, 0), false},
    {"HeldPutBackFirst", Says::held, Says::held, false, Outcome::held, Outcome::putBack, std::nullopt,
     S::putBackResult(2, 0), false},
    {"AlreadyPutBackQuestionFirst", Says::alreadyBack, Says::alreadyBack, true, Outcome::held, Outcome::putBack,
     std::nullopt, S::putBackResult(2, 0), false},
    {"AlreadyPutBackPutBackFirst", Says::alreadyBack, Says::alreadyBack, false, Outcome::held, Outcome::putBack,
     std::nullopt, S::putBackResult(2, 0), false},
    {"PutBackUnderWayThenHeld", Says::held, Says::underWayThenPutBack, true, Outcome::held, Outcome::putBack,
     std::nullopt, S::putBackResult(2, 0), false},
    {"PutBackTurnedAwayHeld", Says::held, Says::turnedAway, true, Outcome::held, Outcome::notProcessed,
     S::helperBusy(busyWords), S::helperBusy(busyWords), true},
    {"PutBackTurnedAwayNothingHeld", Says::nothing, Says::turnedAway, false, Outcome::failed, Outcome::notProcessed,
     S::helperBusy(busyWords), S::helperBusy(busyWords), false},
    {"PutBackRefusedHeld", Says::held, Says::refused, false, Outcome::held, Outcome::notProcessed,
     S::helperRefused(refusedWords), S::helperRefused(refusedWords), true},
    {"PutBackUnansweredHeld", Says::held, Says::died, true, Outcome::held, Outcome::putBackFailed,
     std::string(S::stillHeld), S::putBackUnansweredNotBack(2), true},
    {"PutBackUnansweredNothingHeld", Says::nothing, Says::died, false, Outcome::failed, Outcome::putBackFailed,
     std::string(S::heldNothingOfIt), std::string(S::putBackNothingHeld), false},
};

void PrintTo(const RestartCase& c, std::ostream* out) { *out << c.name; }

class AfterARestart : public Settling, public ::testing::WithParamInterface<RestartCase> {};

} // namespace

// An earlier run quit with a move out; the restarted application asks what is
// held of it, and the user presses Put Back on its row before the helper
// answers. Whatever the helper says and in whichever order its answers come,
// every asked line of the move and of the Put Back ends with its outcome, and
// the page says what became of the Put Back.
TEST_P(AfterARestart, EveryAskedLineOfTheMoveAndItsPutBackEndsAndThePageSaysWhatBecameOfThePutBack) {
    const RestartCase& c = GetParam();
    const UUID move = earlier({{fonts, 5000}, {man, 2000}});
    // Whatever fails, nothing stays parked at a gate.
    const SharedGate question, putBackGate;
    std::atomic<int> putBacks = 0;
    scripted.onHeldOf = [&, gate = question.held()](const std::string&) {
        gate->pass();
        switch (c.heldOf) {
        case Says::held:
            return bothHeld();
        case Says::alreadyBack:
            return encoded({alreadyBack(fonts), alreadyBack(man)});
        default:
            return std::string("[]");
        }
    };
    scripted.onPutBack = [&, gate = putBackGate.held()](const std::string&) -> std::string {
        gate->pass();
        switch (c.putBack) {
        case Says::nothing:
            return "[]";
        case Says::held:
            return bothPutBack();
        case Says::alreadyBack:
            return encoded({alreadyBack(fonts), alreadyBack(man)});
        case Says::underWayThenPutBack:
            return putBacks++ == 0 ? underWay() : bothPutBack();
        case Says::turnedAway:
            throw ScriptedHelper::TurnedAway{busyWords};
        case Says::refused:
            throw HelperRefusal(refusedWords);
        case Says::died:
            throw ScriptedHelper::Died{};
        }
        return "[]";
    };
    ASSERT_NO_FATAL_FAILURE(useScriptedHelper());
    actions = state->helperActions();
    ASSERT_TRUE(main->runUntil([&] { return question->waiting(); })) << "asked at start-up";
    actions->putBackUnconfirmed(move);
    ASSERT_TRUE(main->runUntil([&] { return putBackGate->waiting(); }));
    if (c.questionFirst) {
        question->open();
        ASSERT_TRUE(main->runUntil([&] { return open(move) && !open(move)->settling; }));
        putBackGate->open();
    } else {
        putBackGate->open();
        ASSERT_TRUE(main->runUntil([&] { return !actions->systemJunk().puttingBack; }));
        question->open();
    }
    ASSERT_TRUE(idle());
    // The helper goes on answering the application's other calls, and time passes.
    for (int round = 0; round < 3; ++round) {
        actions->measureHeld();
        ASSERT_TRUE(idle());
        main->advance(SystemJunkActions::underWayAskAgain);
        ASSERT_TRUE(idle());
    }

    const auto lines = loggedOf(move);
    ASSERT_EQ(lines.size(), 4u);
    // Written in the order of their times, as the log window lists them, also
    // a Put Back's end kept to follow the move's lines.
    EXPECT_TRUE(std::is_sorted(lines.begin(), lines.end(),
                               [](const LogEntry& a, const LogEntry& b) { return a.time < b.time; }));
    for (const auto& line : lines) {
        SCOPED_TRACE(line.originalPath);
        const bool ofThePutBack = line.outcome == Outcome::putBack || line.outcome == Outcome::putBackFailed ||
                                  (line.outcome == Outcome::notProcessed && line.destination);
        if (!ofThePutBack) {
            EXPECT_EQ(line.outcome, c.move);
            continue;
        }
        EXPECT_EQ(line.outcome, c.putBackOutcome);
        EXPECT_EQ(line.reason, c.putBackReason);
    }
    ASSERT_NO_FATAL_FAILURE(expectEveryAskedLineEnds(move));
    EXPECT_EQ(putBackSaid(), c.page);
    EXPECT_EQ(open(move) != nullptr, c.stillListed);
    EXPECT_EQ(actions->putBacksUnfinished(), 0);
}

INSTANTIATE_TEST_SUITE_P(InEachOrder, AfterARestart, ::testing::ValuesIn(restartCases),
                         [](const ::testing::TestParamInfo<RestartCase>& info) { return std::string(info.param.name); });

// A Put Back of an earlier run that the helper paced leaves its item offered
// at the next start only while the helper still holds it, with the helper's
// words of then; held no more (put back since, emptied, past its days), it is
// offered nowhere. Either way nothing is written of it.
TEST_F(Settling, AtStartAPutBackThatDidntBringItsItemBackOffersItOnlyWhileTheHelperHoldsIt) {
    const std::string paced = "It couldn't be put back when it was last tried (something else is now at the original "
                              "location); it can be tried again in 1 minute.";
    struct Case {
        const char* name;
        std::string heldOf;
        bool offered;
    };
    const std::vector<Case> cases{
        {"still held", encoded({{fonts, true, std::nullopt, "/held/1/fontconfig", 8192}}), true},
        {"put back since", encoded({alreadyBack(fonts)}), false},
        {"held no more", "[]", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const UUID move = UUID::random();
        const std::string junk(S::systemJunkTool);
        log->append({LogEntry(move, Date::now(), junk, Destination::trash, fonts, 8192, "/held/1/fontconfig",
                              Outcome::held, std::nullopt, std::nullopt),
                     AskedAction::line(move, junk, Destination::trash, fonts, 8192, fonts),
                     LogEntry(move, Date::now(), junk, Destination::trash, fonts, 8192, fonts, Outcome::putBackFailed,
                              paced, std::nullopt)});
        const auto before = log->entries(Date::now()).size();
        scripted.onHeldOf = [&](const std::string&) { return c.heldOf; };
        ASSERT_NO_FATAL_FAILURE(start());
        const auto* row = open(move);
        if (c.offered) {
            ASSERT_TRUE(row);
            ASSERT_TRUE(row->held);
            EXPECT_EQ(row->held->size(), 1u);
            EXPECT_TRUE(row->putBack.notBack);
            EXPECT_EQ(row->putBack.why.at(fonts).words, paced);
        } else {
            EXPECT_FALSE(row);
        }
        EXPECT_EQ(log->entries(Date::now()).size(), before) << "nothing written";
    }
}

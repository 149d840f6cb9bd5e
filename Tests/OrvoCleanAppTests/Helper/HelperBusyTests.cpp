// The helper serves only so many connections of a user at once and turns the
// next one away unread. The application keeps room for what the user asks:
// its own questions (what is held of the moves an earlier run left open, the
// held size, the expiry) go one or two at a time however many there are, so a
// Move or a Put Back pressed meanwhile is carried out. A call the helper
// turned away unread all the same is sent again a few times, and if still
// turned away, the user is told so and the log says nothing was done.
//
// Over the helper's own listener in this process, with its own limits, and the
// service over a test root whose questions of what is held are slow.

#include "OrvoCleanAppTests/Support/AdminScreenFixture.hpp"
#include "OrvoCleanAppTests/Support/RecordedDiagnostics.hpp"
#include "OrvoCore/Removal/AskedActions.hpp"
#include "OrvoCore/Text/DesktopWording.hpp"
#include "OrvoCore/Text/Fixed/SystemJunk.hpp"
#include "OrvoCore/Text/S.hpp"
#include "OrvoHelper/HelperListener.hpp"
#include "OrvoHelper/HelperService.hpp"
#include "OrvoHelper/SystemJunk.hpp"
#include "Support/Helper/ListeningHelper.hpp"
#include "Support/Helper/WireEnds.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>

using namespace orvo;
using namespace orvo::test;
namespace fs = std::filesystem;

namespace {

// The helper's service over a test root, as a loaded machine serves it: each
// question of what is held, or of the held size, waits until the test lets
// them go (or a minute passed, so that nothing outlives a failed test).
// Everything else is served at once.
class SlowQuestions final : public OrvoHelperProtocol {
public:
    explicit SlowQuestions(const fs::path& root)
        : service_(root, HelperClient::simulatedRun, [](const std::string&) { return true; }) {}
    ~SlowQuestions() override { letGo(); }

    // Lets every question waiting, and every later one, go.
    void letGo() {
        {
            std::lock_guard lock(mutex_);
            goes_ = true;
        }
        changed_.notify_all();
    }
    // The questions waiting now, and the most that waited at once.
    int waiting() {
        std::lock_guard lock(mutex_);
        return waiting_;
    }
    int mostAtOnce() {
        std::lock_guard lock(mutex_);
        return most_;
    }
    bool slowHeldSize = false; // set before the helper serves anyone

    std::string version() override { return service_.version(); }
    Data scanSystemJunk() override { return service_.scanSystemJunk(); }
    Data hold(const Data& requests, const std::string& actionID) override { return service_.hold(requests, actionID); }
    Data putBack(const std::string& actionID) override { return service_.putBack(actionID); }
    int64_t emptyHolding(int64_t days) override { return service_.emptyHolding(days); }
    Data deleteSnapshot(const std::string& volume, const std::string& date) override {
        return service_.deleteSnapshot(volume, date);
    }
    Data maintenance(const std::string& task) override { return service_.maintenance(task); }
    int64_t heldSize() override {
        if (slowHeldSize) wait();
        return service_.heldSize();
    }
    Data listSnapshots() override { return service_.listSnapshots(); }
    Data heldOf(const std::string& actionID) override {
        wait();
        return service_.heldOf(actionID);
    }

private:
    void wait() {
        std::unique_lock lock(mutex_);
        most_ = std::max(most_, ++waiting_);
        changed_.wait_for(lock, std::chrono::minutes(1), [this] { return goes_; });
        --waiting_;
    }

    HelperService service_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool goes_ = false;
    int waiting_ = 0, most_ = 0;
};

// Lets the service's questions go when it goes, so that no call still waits
// when the listener, which waits for its calls in hand, stops.
struct LetGo {
    SlowQuestions& service;
    ~LetGo() { service.letGo(); }
};

// Connections of this user that hold the helper up, each until the service lets its question go.
std::vector<std::jthread> holdUp(const ListeningHelper& listening, int count) {
    std::vector<std::jthread> calls;
    for (int i = 0; i < count; ++i)
        calls.emplace_back([socket = listening.socket] {
            auto connection = HelperClient::connectTo(socket);
            EXPECT_EQ(call(connection.fd.get(), {HelperWire::Selector::heldSize, {}}), HelperWire::Value{int64_t{0}});
        });
    return calls;
}

std::vector<Outcome> outcomes(const std::vector<LogEntry>& lines) {
    std::vector<Outcome> list;
    for (const auto& line : lines) list.push_back(line.outcome);
    return list;
}

class HelperBusy : public AdminScreenFixture {
protected:
    std::shared_ptr<HelperActions> actions;

    bool idle() { return restedAfter(*actions); }
    std::vector<LogEntry> loggedOf(const UUID& id) {
        auto lines = logged();
        std::erase_if(lines, [&](const LogEntry& line) { return line.actionID != id; });
        return lines;
    }
    // An earlier run asked to move these items as one action and never heard its end.
    UUID earlierMove(const std::vector<SystemJunkItem>& items) {
        const UUID id = UUID::random();
        std::vector<LogEntry> lines;
        for (const auto& item : items)
            lines.push_back(AskedAction::line(id, std::string(S::systemJunkTool), Destination::trash, item.path,
                                              item.size, std::nullopt));
        log->append(lines);
        return id;
    }
    std::optional<SystemJunkItem> listed(const std::string& relative) {
        for (const auto& item : SystemJunkCatalog::scan(root).items)
            if (item.path == (root / relative).string()) return item;
        return std::nullopt;
    }
    // The client over the helper's socket, read as on, its actions owned as start-up owns them.
    void startOver(const ListeningHelper& listening) {
        auto env = environment();
        env.connect = [socket = listening.socket] { return HelperClient::connectTo(socket); };
        useHelper(HelperClient::make(env, std::nullopt, main));
        actions = state->helperActions();
        ASSERT_TRUE(refreshed(*helper, *main));
    }
};

} // namespace

// Eight moves of an earlier run are open, and the helper takes its time over
// each question of what it holds: the Move and the Put Back the user asks for
// meanwhile are carried out and logged, and the helper turns no call away.
TEST_F(HelperBusy, AMoveAndAPutBackAskedWhileTheHelperIsAskedAboutOpenMovesAreCarriedOut) {
    temp.write("root/var/cache/fontconfig/cache-1", std::string(20000, 'f'));
    temp.write("root/var/cache/man/index.db", std::string(12000, 'm'));
    const auto fonts = listed("var/cache/fontconfig"), man = listed("var/cache/man");
    ASSERT_TRUE(fonts && man);
    // Moves an earlier run asked for and never heard of: eight that never
    // reached the helper, and one it carried out.
    std::vector<UUID> neverMoved;
    for (int i = 0; i < 8; ++i)
        neverMoved.push_back(earlierMove({{(root / "var/cache" / ("gone-" + std::to_string(i))).string(), false, 4096,
                                           std::nullopt, std::string(SystemJunkCatalog::cachesCategory)}}));
    const UUID carriedOut = earlierMove({*man});
    ASSERT_TRUE(HoldingArea(root).hold({{man->path, man->size, man->modified}}, carriedOut, Date::now()).at(0).ok);

    RecordedDiagnostics diagnostics;
    SlowQuestions service(root);
    ListeningHelper listening(service, temp.folder("helper"));
    const LetGo letGo{service};
    ASSERT_NO_FATAL_FAILURE(startOver(listening));
    ASSERT_TRUE(main->runUntil([&] { return service.waiting() > 0; })) << "the open moves are being asked about";

    actions->hold({*fonts});
    ASSERT_TRUE(main->runUntil([&] { return !actions->systemJunk().acting; }));
    ASSERT_TRUE(actions->systemJunk().outcome) << actions->systemJunk().error.value_or("");
    ASSERT_EQ(actions->systemJunk().outcome->size(), 1u);
    EXPECT_TRUE(actions->systemJunk().outcome->at(0).ok) << actions->systemJunk().outcome->at(0).reason.value_or("");
    EXPECT_FALSE(fs::exists(fonts->path));
    const UUID move = *actions->systemJunk().lastAction;
    ASSERT_TRUE(main->runUntil([&] { return outcomes(loggedOf(move)) == std::vector<Outcome>{Outcome::held}; }));

    // Put Back on the row of the move the earlier run never heard of.
    actions->putBackUnconfirmed(carriedOut);
    ASSERT_TRUE(main->runUntil([&] { return !actions->systemJunk().puttingBack; }));
    EXPECT_EQ(actions->systemJunk().error, std::nullopt);
    EXPECT_EQ(readFile(root / "var/cache/man/index.db"), std::string(12000, 'm'));
    ASSERT_TRUE(main->runUntil(
        [&] { return outcomes(loggedOf(carriedOut)) == std::vector<Outcome>{Outcome::held, Outcome::putBack}; }));
    EXPECT_GT(service.waiting(), 0) << "all of it while the questions were still waiting";

    service.letGo();
    ASSERT_TRUE(idle());
    for (const UUID& id : neverMoved) {
        const auto lines = loggedOf(id);
        ASSERT_EQ(outcomes(lines), std::vector<Outcome>{Outcome::failed});
        EXPECT_EQ(lines[0].reason, std::string(S::heldNothingOfIt));
    }
    EXPECT_TRUE(actions->systemJunk().unconfirmed.empty());
    EXPECT_TRUE(AskedActions::in(*log).empty()) << "every asked line settled";
    EXPECT_EQ(service.mostAtOnce(), 1) << "the open moves are asked about one at a time";
    EXPECT_TRUE(diagnostics.startingWith("helper.listener: peer uid").empty()) << "no call turned away";
}

// A call the helper turns away unread, as its user has as many connections
// open as it serves, is sent again a little later, and answered once there is
// room.
TEST_F(HelperBusy, ACallTheHelperTurnedAwayUnreadIsSentAgainAndAnswered) {
    RecordedDiagnostics diagnostics;
    SlowQuestions service(root);
    service.slowHeldSize = true;
    ListeningHelper listening(service, temp.folder("helper"));
    auto env = environment();
    env.connect = [socket = listening.socket] { return HelperClient::connectTo(socket); };
    // Longer than the application waits, so that the test has the time it needs on a busy machine.
    env.busyWait = 3 * HelperClient::Deadlines::busyWait;
    useHelper(HelperClient::make(env, std::nullopt, main));

    // Other calls of this user take all of the helper's room.
    auto others = holdUp(listening, HelperListener::connectionsPerUser);
    const LetGo letGo{service};
    ASSERT_TRUE(main->runUntil([&] { return service.waiting() == HelperListener::connectionsPerUser; }));

    std::optional<HelperClient::Answer<SystemJunkList>> scanned;
    helper->scanSystemJunk([&](const auto& answer) { scanned = answer; });
    const std::string turnedAway = "helper.listener: peer uid " + std::to_string(::geteuid()) + ": refused, it has " +
                                   std::to_string(HelperListener::connectionsPerUser) + " connections open";
    ASSERT_TRUE(main->runUntil([&] { return !diagnostics.startingWith(turnedAway).empty(); }));
    EXPECT_FALSE(scanned);

    service.letGo();
    ASSERT_TRUE(main->runUntil([&] { return scanned.has_value(); }));
    EXPECT_TRUE(scanned->ok()) << scanned->errorDescription();
}

// Turned away every time, the call fails with the helper's words; a move so
// turned away is written as not processed, with them, and is not left open:
// nothing was moved.
TEST_F(HelperBusy, AMoveTheHelperKeptTurningAwayIsWrittenAsNotProcessedWithItsWords) {
    temp.write("root/var/cache/fontconfig/cache-1", std::string(20000, 'f'));
    const auto fonts = listed("var/cache/fontconfig");
    ASSERT_TRUE(fonts);
    SlowQuestions service(root);
    service.slowHeldSize = true;
    ListeningHelper listening(service, temp.folder("helper"));
    // Other calls of this user take all of the helper's room before the application starts.
    auto others = holdUp(listening, HelperListener::connectionsPerUser);
    const LetGo letGo{service};
    ASSERT_TRUE(main->runUntil([&] { return service.waiting() == HelperListener::connectionsPerUser; }));
    // A helper too busy to read a question still answers that it is there.
    ASSERT_NO_FATAL_FAILURE(startOver(listening));
    EXPECT_EQ(helper->state(), HelperClient::State::on());
    ASSERT_TRUE(idle());

    actions->hold({*fonts});
    ASSERT_TRUE(main->runUntil([&] { return !actions->systemJunk().acting && actions->pending() == 0; }));
    const std::string busy = S::helperBusy("it is serving " + std::to_string(HelperListener::connectionsPerUser) +
                                           " calls of yours, as many as it takes at once");
    EXPECT_EQ(actions->systemJunk().error, busy);
    EXPECT_FALSE(actions->systemJunk().outcome);
    EXPECT_TRUE(actions->systemJunk().unconfirmed.empty());
    EXPECT_TRUE(fs::exists(fonts->path));
    const auto lines = logged();
    ASSERT_EQ(outcomes(lines), std::vector<Outcome>{Outcome::notProcessed});
    EXPECT_EQ(lines[0].originalPath, fonts->path);
    EXPECT_EQ(lines[0].reason, busy);
    EXPECT_TRUE(AskedActions::in(*log).empty());
}

namespace {

// The helper over socket pairs, serving `service` as its listener serves a
// user: at most connectionsPerUser calls at once, the next one turned away
// unread. The application's own questions (the version a status reading asks,
// what is held of an action, the held size, the expiry) wait until the test
// lets them go, or until the application hangs up on them; the user's calls
// are served at once.
class HeldQuestions {
public:
    explicit HeldQuestions(ScriptedHelper& service) : service_(service) {}
    ~HeldQuestions() {
        letGo();
        std::vector<std::jthread> threads;
        {
            std::lock_guard guard(lock_);
            threads.swap(threads_);
        }
    }
    void letGo() {
        {
            std::lock_guard guard(lock_);
            goes_ = true;
        }
        changed_.notify_all();
    }
    HelperClient::Connection connect() {
        test::SocketPair pair;
        std::lock_guard guard(lock_);
        if (open_ >= HelperListener::connectionsPerUser) {
            // Written before anything is read, and closed: as the listener turns a call away.
            ++turnedAway_;
            HelperWire::writeFrame(pair.helper.get(), *HelperWire::encodeRefusal({"too many calls", true}));
            return {std::move(pair.app), {}};
        }
        ++open_;
        threads_.emplace_back([this, fd = std::make_shared<platform::Descriptor>(std::move(pair.helper))] {
            serve(fd->get());
            std::lock_guard guard(lock_);
            --open_;
        });
        return {std::move(pair.app), {}};
    }
    // The application's own questions waiting now, the most that were open at
    // once, and the calls turned away.
    int waiting() {
        std::lock_guard guard(lock_);
        return ownOpen_;
    }
    int mostAtOnce() {
        std::lock_guard guard(lock_);
        return most_;
    }
    int turnedAway() {
        std::lock_guard guard(lock_);
        return turnedAway_;
    }

private:
    void serve(int fd) {
        auto frame = HelperWire::readFrame(fd);
        auto request = HelperWire::decodeRequest(frame.payload);
        if (!request) return;
        using Selector = HelperWire::Selector;
        const bool own = request->selector == Selector::version || request->selector == Selector::heldOf ||
                         request->selector == Selector::heldSize || request->selector == Selector::emptyHolding;
        if (own) {
            std::unique_lock held(lock_);
            most_ = std::max(most_, ++ownOpen_);
            // Until let go, or the application gave up on it and hung up.
            while (!goes_ && !hungUp(fd)) changed_.wait_for(held, std::chrono::milliseconds(10));
            --ownOpen_;
        }
        std::optional<HelperWire::Reply> reply;
        try {
            reply = HelperWire::dispatch(service_, *request);
        } catch (const ScriptedHelper::Died&) {
            return;
        }
        if (auto payload = HelperWire::encode(request->selector, *reply)) HelperWire::writeFrame(fd, *payload);
    }
    static bool hungUp(int fd) {
        char byte = 0;
        return ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
    }

    ScriptedHelper& service_;
    std::mutex lock_;
    std::condition_variable changed_;
    bool goes_ = false;
    int open_ = 0, ownOpen_ = 0, most_ = 0, turnedAway_ = 0;
    std::vector<std::jthread> threads_;
};

} // namespace

// The restarted application reads the helper's status again and again (each
// page opened, each call that failed) while the helper, loaded, takes its time
// over the application's own questions: the readings wait their turn with the
// other questions, so they never hold more than the application's share of
// the helper's connections, and the Put Back the user presses meanwhile is
// carried out, not turned away.
TEST_F(HelperBusy, StatusReadingsWaitTheirTurnWithTheOtherQuestionsSoAPutBackIsCarriedOut) {
    const UUID move = UUID::random();
    log->append({AskedAction::line(move, std::string(S::systemJunkTool), Destination::trash, "/var/cache/fontconfig",
                                   5000, std::nullopt),
                 AskedAction::line(move, std::string(S::systemJunkTool), Destination::trash, "/var/cache/man", 2000,
                                   std::nullopt)});
    const std::string held = HelperJSON::encode(std::vector<HoldOutcome>{
                                                    {"/var/cache/fontconfig", true, std::nullopt, "/held/1/f", 8192},
                                                    {"/var/cache/man", true, std::nullopt, "/held/2/m", 4096}})
                                 .value();
    scripted.onHeldOf = [held](const std::string&) { return held; };
    scripted.onPutBack = [](const std::string&) {
        return HelperJSON::encode(std::vector<HoldOutcome>{{"/var/cache/fontconfig", true, std::nullopt, std::nullopt},
                                                           {"/var/cache/man", true, std::nullopt, std::nullopt}})
            .value();
    };
    // The client's to keep: it calls it until it goes, after this test's end.
    auto helperEnd = std::make_shared<HeldQuestions>(scripted);
    auto env = environment();
    env.connect = [helperEnd] { return helperEnd->connect(); };
    useHelper(HelperClient::make(env, std::nullopt, main));
    actions = state->helperActions();
    for (int i = 0; i < 2 * HelperListener::connectionsPerUser; ++i) helper->refresh();
    ASSERT_TRUE(main->runUntil([&] {
        return helperEnd->waiting() >= HelperClient::backgroundCalls && actions->systemJunk().unconfirmed.size() == 1;
    }));
    EXPECT_EQ(helperEnd->waiting(), HelperClient::backgroundCalls);

    actions->putBackUnconfirmed(move);
    ASSERT_TRUE(main->runUntil([&] { return !actions->systemJunk().puttingBack; }));
    EXPECT_EQ(actions->systemJunk().error, std::nullopt);
    const std::vector<Outcome> putBack{Outcome::held, Outcome::held, Outcome::putBack, Outcome::putBack};
    ASSERT_TRUE(main->runUntil([&] { return outcomes(loggedOf(move)) == putBack; }));
    EXPECT_EQ(helperEnd->waiting(), HelperClient::backgroundCalls) << "all of it while the questions waited";
    EXPECT_TRUE(helper->checking());

    helperEnd->letGo();
    ASSERT_TRUE(main->runUntil([&] { return actions->pending() == 0 && !helper->checking(); }));
    EXPECT_EQ(helper->state(), HelperClient::State::on());
    EXPECT_LE(helperEnd->mostAtOnce(), HelperClient::backgroundCalls);
    EXPECT_EQ(helperEnd->turnedAway(), 0);
    EXPECT_TRUE(AskedActions::in(*log).empty());
}

// A move the helper took in while it was stopped, whose answer the client
// gave up on, against the question that settles it (what is held of it, or
// Put Back by its id), over the helper's own service in this process, in
// every order the helper can serve them: the log says held, with a Put Back
// that brings the items back, whenever root holds them, and failed only when
// the helper refused the move, when a Put Back of it ends as nothing to put
// back; an answer that the move is still under way is followed by one that
// settles it as soon as the helper answers anything. A move the helper
// finishes after the deadline is asked about on a beat of its own, and the
// page settles it with no press.

#include "OrvoCleanAppTests/Support/AdminScreenFixture.hpp"
#include "OrvoCleanApp/SystemJunk/SystemJunkView.hpp"
#include "OrvoCore/Removal/AskedActions.hpp"
#include "OrvoCore/Text/DesktopWording.hpp"
#include "OrvoCore/Text/S.hpp"
#include "OrvoHelper/HelperService.hpp"
#include "OrvoHelper/SystemJunk.hpp"
#include "Platform/TextServices.hpp"

#include <algorithm>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

using namespace orvo;
using namespace orvo::test;
namespace fs = std::filesystem;

namespace {

// Set on the thread that serves the move, so only its measuring stops.
thread_local bool servingTheMove = false;

// The helper's service, stopped before it read the move's request: the client
// sent it whole and hears nothing until the test passes the client's
// deadline; the service takes it in when the test lets the helper go on, on a
// thread of its own, and stops again as the move measures its items (it is
// registered as under way then) until the test lets the move end. Every
// other request is served at once.
class StoppedHelper {
public:
    WorkGate deadline{false}, goesOn{false}, moveEnds{false};
    std::atomic<bool> measuring = false, served = false;
    std::atomic<int> questions = 0; // questions of what is held, and put backs, served

    explicit StoppedHelper(fs::path root)
        : root_(std::move(root)), service_(root_, HelperClient::simulatedRun, [](const std::string&) { return true; },
                                           HelperLayout::live(), facts_) {
        facts_.values = [this, live = platform::FileFacts::live().values](const platform::Place& place) {
            if (servingTheMove && !measuring.exchange(true)) moveEnds.pass();
            return live(place);
        };
    }
    // Lets every waiter go, so nothing outlives the test.
    ~StoppedHelper() {
        release();
        std::jthread helper;
        {
            std::lock_guard guard(lock_);
            helper = std::move(helper_);
        }
    }
    void release() {
        deadline.open();
        goesOn.open();
        moveEnds.open();
    }

    HelperClient::Substitute substitute(const std::shared_ptr<StoppedHelper>& self) {
        return {root_, [self](const HelperWire::Request& request) { return self->answer(request); }};
    }
    // What the service answered the move, once it served it.
    std::vector<HoldOutcome> moveAnswer() {
        std::lock_guard guard(lock_);
        return moveAnswer_;
    }

private:
    HelperWire::Reply answer(const HelperWire::Request& request) {
        if (request.selector == HelperWire::Selector::hold) {
            {
                std::lock_guard guard(lock_);
                helper_ = std::jthread([this, request] {
                    goesOn.pass();
                    servingTheMove = true;
                    const auto reply = std::get<HelperWire::Value>(HelperWire::dispatch(service_, request));
                    std::lock_guard guard(lock_);
                    moveAnswer_ = HelperJSON::decodeHoldOutcomes(std::get<std::string>(reply)).value_or(
                        std::vector<HoldOutcome>{});
                    served = true;
                });
            }
            deadline.pass();
            throw HelperClient::Failure(S::helperUnreachable("no reply within 5 minutes"), true);
        }
        if (request.selector == HelperWire::Selector::heldOf || request.selector == HelperWire::Selector::putBack)
            ++questions;
        return HelperWire::dispatch(service_, request);
    }

    fs::path root_;
    platform::FileFacts facts_ = platform::FileFacts::live();
    HelperService service_;
    std::mutex lock_;
    std::jthread helper_;
    std::vector<HoldOutcome> moveAnswer_;
};

enum class Step {
    deadline,   // the client gives up on the move: not confirmed
    helperGoes, // the helper reads the move: refused at once, or measuring
    moveEnds,   // the move goes on to its end
    ask,        // the app asks: what is held of it after any answered call, or Put Back by its id
    anyCall,    // the helper answers any call of the app's
};

struct Order {
    const char* name;
    std::vector<Step> steps;
    bool held; // whether the helper held the items, so the log must say so
};

struct Case {
    Order order;
    bool byPutBack;
};

const Order orders[]{
    {"DeadlineThenMoveThenQuestion", {Step::deadline, Step::helperGoes, Step::moveEnds, Step::ask}, true},
    {"QuestionWhileTheMoveMeasures",
     {Step::deadline, Step::helperGoes, Step::ask, Step::moveEnds, Step::anyCall},
     true},
    {"QuestionBeforeTheHelperReadsTheMove", {Step::deadline, Step::ask, Step::helperGoes, Step::moveEnds}, false},
    {"MoveRegisteredBeforeTheDeadline", {Step::helperGoes, Step::deadline, Step::moveEnds, Step::ask}, true},
    {"MoveRegisteredBeforeTheDeadlineQuestionWhileItMeasures",
     {Step::helperGoes, Step::deadline, Step::ask, Step::moveEnds, Step::anyCall},
     true},
    {"MoveDoneBeforeTheDeadline", {Step::helperGoes, Step::moveEnds, Step::deadline, Step::ask}, true},
};

void PrintTo(const Case& c, std::ostream* out) { *out << (c.byPutBack ? "put back, " : "question, ") << c.order.name; }

std::vector<Case> cases() {
    std::vector<Case> all;
    for (bool byPutBack : {false, true})
        for (const auto& order : orders) all.push_back({order, byPutBack});
    return all;
}

class EveryOrder : public AdminScreenFixture, public ::testing::WithParamInterface<Case> {
protected:
    std::shared_ptr<HelperActions> actions;

    bool idle() { return restedAfter(*actions); }
    const HelperActions::Unconfirmed* open(const UUID& id) { return unconfirmedMove(*actions, id); }
    std::vector<LogEntry> loggedOf(const UUID& id) {
        auto lines = logged();
        std::erase_if(lines, [&](const LogEntry& line) { return line.actionID != id; });
        return lines;
    }
    // A call the helper answers: the page's scan.
    void anyCall() {
        std::atomic<bool> answered = false;
        helper->scanSystemJunk([&](const auto& answer) { answered = answer.ok(); });
        ASSERT_TRUE(main->runUntil([&] { return answered.load(); }));
        ASSERT_TRUE(idle());
    }
};

std::vector<Outcome> outcomes(const std::vector<LogEntry>& lines) {
    std::vector<Outcome> list;
    for (const auto& line : lines) list.push_back(line.outcome);
    return list;
}

} // namespace

TEST_P(EveryOrder, TheLogSaysWhatRootDidWhateverOrderTheHelperServesTheMoveAndTheQuestion) {
    const auto& [order, byPutBack] = GetParam();
    temp.write("root/var/cache/fontconfig/cache-1", std::string(20000, 'f'));
    temp.write("root/var/cache/man/index.db", std::string(12000, 'm'));
    const auto items = SystemJunkCatalog::scan(root).items;
    ASSERT_EQ(items.size(), 2u);

    auto stopped = std::make_shared<StoppedHelper>(root);
    // Whatever fails, nothing stays parked behind the helper.
    const struct Release {
        StoppedHelper& helper;
        ~Release() { helper.release(); }
    } release{*stopped};
    useHelper(HelperClient::make(environment(), stopped->substitute(stopped), main));
    actions = state->helperActions();
    ASSERT_TRUE(idle());

    actions->hold(items);
    ASSERT_TRUE(main->runUntil([&] { return actions->systemJunk().acting && stopped->deadline.waiting(); }));
    std::optional<UUID> id;
    bool underWay = false;
    for (const Step step : order.steps) {
        switch (step) {
        case Step::deadline: {
            const auto before = actions->systemJunk().unconfirmed.size();
            stopped->deadline.open();
            ASSERT_TRUE(idle());
            ASSERT_EQ(actions->systemJunk().unconfirmed.size(), before + 1);
            id = actions->systemJunk().unconfirmed.back().id;
            EXPECT_EQ(actions->systemJunk().error,
                      S::helperNotConfirmed(S::helperUnreachable("no reply within 5 minutes")));
            EXPECT_TRUE(loggedOf(*id).empty());
            EXPECT_EQ(stopped->questions, 0) << "nothing asked of the move before an answered call";
            break;
        }
        case Step::helperGoes:
            stopped->goesOn.open();
            ASSERT_TRUE(main->runUntil([&] { return stopped->measuring || stopped->served; }));
            break;
        case Step::moveEnds:
            stopped->moveEnds.open();
            ASSERT_TRUE(main->runUntil([&] { return stopped->served.load(); }));
            break;
        case Step::ask:
        case Step::anyCall: {
            ASSERT_TRUE(id);
            const int asked = stopped->questions;
            if (step == Step::ask && byPutBack)
                actions->putBackUnconfirmed(*id);
            else
                ASSERT_NO_FATAL_FAILURE(anyCall());
            ASSERT_TRUE(idle());
            EXPECT_GT(stopped->questions, asked) << "the helper was asked of the move";
            underWay = stopped->measuring && !stopped->served;
            if (underWay) {
                // Still under way: nothing is known, nothing written.
                EXPECT_TRUE(loggedOf(*id).empty());
                ASSERT_TRUE(open(*id));
                EXPECT_FALSE(open(*id)->held);
            }
            break;
        }
        }
    }
    ASSERT_TRUE(id);
    ASSERT_TRUE(stopped->served);
    ASSERT_FALSE(underWay);
    const auto moveAnswer = stopped->moveAnswer();
    ASSERT_EQ(moveAnswer.size(), 2u);

    if (!order.held) {
        // Refused before it measured: root moved nothing, and the log says so.
        for (const auto& o : moveAnswer) {
            EXPECT_FALSE(o.ok) << o.path;
            EXPECT_EQ(o.reason, std::string(HoldingArea::answeredNothingHeld)) << o.path;
        }
        for (const auto& item : items) EXPECT_TRUE(fs::exists(item.path)) << item.path;
        // A Put Back asked of it ends too: nothing was there to put back.
        const auto lines = loggedOf(*id);
        std::vector<Outcome> expected{Outcome::failed, Outcome::failed};
        if (byPutBack) expected.insert(expected.end(), {Outcome::putBackFailed, Outcome::putBackFailed});
        ASSERT_EQ(outcomes(lines), expected);
        for (const auto& line : lines) EXPECT_EQ(line.reason, std::string(S::heldNothingOfIt));
        EXPECT_FALSE(open(*id));
        if (byPutBack) {
            EXPECT_EQ(actions->systemJunk().putBackNote, std::string(S::putBackNothingHeld));
        }
    } else {
        for (const auto& o : moveAnswer) EXPECT_TRUE(o.ok) << o.path << ": " << o.reason.value_or("");
        auto lines = loggedOf(*id);
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(outcomes({lines.begin(), lines.begin() + 2}), (std::vector<Outcome>{Outcome::held, Outcome::held}));
        if (lines.size() == 2) {
            // Held, and offered to be put back: Put Back by the id returns every item.
            for (const auto& item : items) EXPECT_FALSE(fs::exists(item.path)) << item.path;
            ASSERT_TRUE(open(*id) && open(*id)->held);
            EXPECT_EQ(open(*id)->held->size(), 2u);
            actions->putBackUnconfirmed(*id);
            ASSERT_TRUE(idle());
        }
        lines = loggedOf(*id);
        EXPECT_EQ(outcomes(lines),
                  (std::vector<Outcome>{Outcome::held, Outcome::held, Outcome::putBack, Outcome::putBack}));
        EXPECT_EQ(readFile(root / "var/cache/fontconfig/cache-1"), std::string(20000, 'f'));
        EXPECT_EQ(readFile(root / "var/cache/man/index.db"), std::string(12000, 'm'));
        EXPECT_FALSE(open(*id));
    }
    EXPECT_TRUE(AskedActions::in(*log).empty()) << "every asked line settled";
    // Nothing of it is held: the helper names at most what came back.
    const auto left = HoldingArea(root).heldOf(*id);
    EXPECT_TRUE(std::none_of(left.begin(), left.end(), [](const HoldOutcome& o) { return o.ok; }));
}

INSTANTIATE_TEST_SUITE_P(OverTheService, EveryOrder, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.byPutBack ? "PutBack" : "HeldOf") + info.param.order.name;
                         });

namespace {

class LateMove : public AdminScreenFixture {
protected:
    std::unique_ptr<SystemJunkView> view;

    template <class T = QWidget>
    T* find(const QString& name) {
        return AdminScreenFixture::find<T>(*view, name);
    }
    QString text(const QString& name) {
        auto* label = find<QLabel>(name);
        return label ? label->text() : QStringLiteral("<missing>");
    }
    // Lets `seconds` pass on the application's clock, a second at a time.
    void runFor(double seconds) {
        for (double passed = 0; passed < seconds; ++passed) {
            main->advance(1);
            ASSERT_NO_FATAL_FAILURE(finish(*view));
        }
    }
};

} // namespace

// A move the helper was slowed in past the client's deadline and finished 20 s
// later: from the deadline on the page asks the helper about it on a beat of
// its own, and once the helper has finished, settles it with no press of
// anything: the log says held, the warning that it got no answer goes, the
// list no longer offers what was moved, and the holding area counts it.
TEST_F(LateMove, AMoveTheHelperFinishesAfterTheDeadlineIsSettledWithoutAPress) {
    temp.write("root/var/cache/fontconfig/cache-1", std::string(20000, 'f'));
    temp.write("root/var/cache/man/index.db", std::string(12000, 'm'));
    auto stopped = std::make_shared<StoppedHelper>(root);
    const struct Release {
        StoppedHelper& helper;
        ~Release() { helper.release(); }
    } release{*stopped};
    useHelper(HelperClient::make(environment(), stopped->substitute(stopped), main));
    view = std::make_unique<SystemJunkView>(context(), AdminServices{helper, main, {}, {}});
    view->resize(860, 640);
    view->show();
    ASSERT_NO_FATAL_FAILURE(finish(*view));
    click(*view, "systemJunkScan");
    ASSERT_NO_FATAL_FAILURE(finish(*view));
    ASSERT_EQ(view->items().size(), 2u);
    int64_t listed = 0;
    for (const auto& item : view->items()) {
        listed += item.size;
        view->setTicked(item.path, true);
    }
    click(*view, "systemJunkHold");
    answer(*view, "systemJunkConfirm", "systemJunkConfirmHold");
    ASSERT_TRUE(main->runUntil([&] { return stopped->deadline.waiting(); }));

    // The deadline: the page says the helper didn't answer, lists the move as
    // not confirmed, and still lists its items, ticked.
    stopped->deadline.open();
    ASSERT_NO_FATAL_FAILURE(finish(*view));
    const auto& unconfirmed = state->helperActions()->systemJunk().unconfirmed;
    ASSERT_EQ(unconfirmed.size(), 1u);
    const QString id = QString::fromStdString(unconfirmed[0].id.uuidString());
    ASSERT_TRUE(view->error());
    EXPECT_NE(view->error()->find("no reply within"), std::string::npos) << *view->error();
    EXPECT_EQ(text("unconfirmed." + id), qshown(S::systemJunkNotConfirmed(2, platform::formatByteCount(listed))));
    EXPECT_EQ(view->selected().size(), 2u);
    saveScreen(*view, "system-junk-late-move-not-confirmed");

    // The helper reads the move and takes 20 s over it: asked on the beat, it says the move is under way.
    stopped->goesOn.open();
    ASSERT_TRUE(main->runUntil([&] { return stopped->measuring.load(); }));
    ASSERT_NO_FATAL_FAILURE(runFor(20));
    EXPECT_GE(stopped->questions, 2) << "asked on a beat of its own";
    EXPECT_TRUE(logged().empty());
    EXPECT_TRUE(view->error());

    // It finishes; within the beat's longest wait the page has settled it, untouched.
    stopped->moveEnds.open();
    ASSERT_TRUE(main->runUntil([&] { return stopped->served.load(); }));
    ASSERT_NO_FATAL_FAILURE(runFor(SystemJunkActions::underWayAskLongest));
    const auto lines = logged();
    ASSERT_EQ(lines.size(), 2u);
    int64_t moved = 0;
    for (const auto& line : lines) {
        EXPECT_EQ(line.outcome, Outcome::held) << line.originalPath;
        moved += line.size;
    }
    EXPECT_EQ(view->error(), std::nullopt);
    const std::string confirmedLate = S::shown(S::systemJunkConfirmedLate(2, platform::formatByteCount(moved)));
    EXPECT_EQ(text("unconfirmed." + id).toStdString(), confirmedLate);
    const int64_t held = HoldingArea(root).heldSize();
    EXPECT_TRUE(view->items().empty()) << "what was moved is no longer listed";
    EXPECT_TRUE(view->selected().empty());
    EXPECT_FALSE(find<QPushButton>("systemJunkHold")->isEnabled());
    EXPECT_EQ(view->held(), held);
    EXPECT_EQ(text("systemJunkHeld").toStdString(), S::holdingSize(platform::formatByteCount(held)));
    saveScreen(*view, "system-junk-late-move-settled");

    // Six minutes on, it stays so, and nothing more is written.
    ASSERT_NO_FATAL_FAILURE(runFor(360));
    EXPECT_EQ(logged().size(), 2u);
    EXPECT_EQ(view->error(), std::nullopt);
    EXPECT_EQ(text("unconfirmed." + id).toStdString(), confirmedLate);
}

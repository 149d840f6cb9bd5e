#pragma once
// The system junk page's owner beside HelperActions: the moves into the
// helper's holding area and their put backs, emptying and measuring the
// holding area, and the settling of moves and put backs nobody knows the end
// of. Every call that may make root act goes through the record rule
// (HelperRecords); this object holds what the page draws, whatever page is
// shown when the answer comes, also none.
//
// A move or put back whose answer never came stays open ("not confirmed"),
// listed with Put Back by its id, until the helper says what it holds of it
// and what of it a put back returned: asked at start-up, when the helper comes
// on, after any reply of the helper (but to that question itself), on a beat
// of its own from the moment a move's answer is given up on, for as long as
// the helper says the move is still under way (a beat that slows, never
// stops), and, while the helper isn't answering, on a steady beat that reads
// it again, so it settles as soon as the helper answers, with no press of
// Refresh. The log is append-only and any line of an action counts as settling its asked
// lines before it, so while the move's asked lines are open no line of the
// action is written but those that settle them: a put back that ends meanwhile
// (turned away, refused) is written right after them.
//
// A Put Back the user asked for ends in the log and on the page, whatever the
// order of the helper's answers: put back, or why not in the helper's words,
// or, where the helper holds nothing of the move, that nothing needed putting
// back. One the helper answered with its move still under way waits for the
// move as long as the helper says so, asking on a beat of its own, and is sent
// again once the helper confirms the move (PutBackCourse): nothing the
// application decides alone ends it. One the helper never carried out, or
// whose answer was lost with the items still held, is said to be so, and its
// items are offered again, also once a later move has taken the page. The
// actions are asked about one at a time, the application's questions waiting
// their turn in the client (HelperClient::Asker), so that the helper always
// has room for what the user asks meanwhile. Only an answer that can be true
// settles it: one naming items the action never asked for, or sizes no item
// can have, writes nothing. An item is written put back only where the helper
// said it put it back, never because it holds it no more: an emptying or the
// expiry takes items out of the holding area too.
//
// Its put backs are in SystemJunkPutBack.cpp, the settling in
// SystemJunkSettling.cpp, what those share in SystemJunkSteps.hpp.
//
// Lives on the main thread. No Qt.

#include "OrvoCleanApp/Helper/HelperClient.hpp"
#include "OrvoCleanApp/Helper/HelperRecords.hpp"
#include "OrvoCore/HelperProtocol/HelperProtocol.hpp"
#include "OrvoCore/Removal/ActionLog.hpp"
#include "OrvoCore/Removal/AskedActions.hpp"
#include "Platform/MainExecutor.hpp"
#include "Platform/UUID.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace orvo {

class SystemJunkActions final : public std::enable_shared_from_this<SystemJunkActions> {
    struct Passkey {
        explicit Passkey() = default;
    };

public:
    template <class T>
    using Completion = HelperClient::Completion<T>;

    // Words of the helper (or the log's) about an item, and when they were
    // said: words of a wait, when an item can be tried again, count down from
    // then (MaintenanceTasks::waitAsItStands), also after a restart.
    struct Said {
        std::string words;
        Date at;
        // The words as they stand at `now`.
        std::string asOf(Date now) const;
        friend bool operator==(const Said&, const Said&) = default;
    };

    // The course of a Put Back of one action, which the action log's lines
    // follow step by step. Asked: its asked lines are written before the
    // request goes out, and stay open until its answer is written. Waiting
    // for the move: the helper answered that the move is still under way;
    // nothing is written, its asked lines stay open, and the helper is asked
    // after the move on the Put Back's own beat until it ends. Move confirmed: it
    // goes again as soon as no other put back is out, its asked lines written
    // once and still open: nothing of the action is written meanwhile (the
    // move's lines wait for its answer), so a quit or crash while it is out
    // leaves them open for the next start. Answered: its end is written, after
    // the move's lines where those are open.
    struct PutBackCourse {
        enum class Step { none, asked, waitsForMove, moveConfirmed };
        Step step = Step::none;
        // Its asked lines: the items it asks back, at their listed sizes.
        std::vector<LogEntry> lines;
        // They are written (or queued, in order) and no line of the action
        // followed them: sending it again writes them no second time.
        bool linesOpen = false;
        // Put backs of the action sent so far: the answer to a question
        // about what is held, asked before the last of them, is out of date.
        int sent = 0;
        // Answers since the user's press that its move is still under way:
        // its beat slows with them, up to putBackAskLongest.
        int underWay = 0;
        // The lines that end a put back of the action whose end is known
        // (turned away, refused, never reached) while the move's asked lines
        // are open: written right after the lines that settle those.
        std::vector<LogEntry> ended;
        // The last Put Back the user asked for didn't bring the items back
        // (paced or failed at the helper, turned away, refused, never reached,
        // or its answer lost with the items still held): its row says so, and
        // offers it again while the helper holds them.
        bool notBack = false;
        // The Put Back out offers again what such a Put Back didn't bring
        // back: its row still says that, with the items it asks back.
        bool again = false;
        // Why, by the path of each item it didn't bring back: the helper's
        // words, which say when it can be tried again, or the log's.
        std::map<std::string, Said> why;

        bool out() const { return step == Step::asked; }
        bool waits() const { return step == Step::waitsForMove || step == Step::moveConfirmed; }
        friend bool operator==(const PutBackCourse&, const PutBackCourse&) = default;
    };
    // A move or put back of the system junk page whose answer never came: its
    // asked lines are open in the action log. Put Back asks the helper for
    // whatever it holds of the action by its id. Also a move whose Put Back
    // the user asked for didn't bring its items back (PutBackCourse::notBack),
    // with what the helper holds of it, to be offered again.
    struct Unconfirmed {
        UUID id;
        std::vector<LogEntry> asked; // its asked lines, in order
        // What the helper said it holds of it, once it answered that; absent
        // while nobody knows.
        std::optional<std::vector<HoldOutcome>> held;
        bool settling = false; // the helper is being asked what it holds of it
        bool due = false;      // it waits its turn to be asked that
        // How often the helper said its move is still under way: it is asked
        // again on a beat that slows with them, up to underWayAskLongest,
        // for as long as the helper says so.
        int underWay = 0;
        // When it is asked again on that beat (the main thread's clock); none
        // while no such question is set.
        std::optional<double> askAt;
        // How many of its asked lines, from the first, are settled in the log
        // already: a line of the action settles every asked line of it before.
        std::size_t settledLines = 0;
        // Its Put Back, from the user's press to its answer.
        PutBackCourse putBack;
        // Its asked lines still open in the log, or its Put Back's: what the
        // next answer of the helper settles.
        bool linesOpen() const { return settledLines < asked.size() || (putBack.waits() && putBack.linesOpen); }
        // The items, once each, at the size they were listed with (also
        // those of a put back waiting for the move).
        int64_t count() const;
        int64_t size() const;
        friend bool operator==(const Unconfirmed&, const Unconfirmed&) = default;
    };
    // What the page draws.
    struct State {
        bool acting = false;      // a move is on its way
        bool puttingBack = false; // a put back is on its way
        // The items of the move on its way, as they were listed.
        std::vector<SystemJunkItem> moving;
        // The last move the helper answered; what Put Back All puts back.
        std::optional<UUID> lastAction;
        // Its outcomes, shown until the screen is done with them.
        std::optional<std::vector<HoldOutcome>> outcome;
        // The items it asked for, as they were listed.
        std::vector<SystemJunkItem> asked;
        // The outcomes of putting it back, and when the helper gave them.
        std::optional<std::vector<HoldOutcome>> putBackDone;
        Date putBackDoneAt;
        // Its items the helper put back, by whatever Put Back: not held any
        // more, and never asked back again. Where a Put Back of it didn't
        // bring items back, an entry of the unconfirmed list holds what is
        // still held: the completion offers it again, and once a later move or
        // Done takes the completion from the page, that entry's row does.
        std::set<std::string> returned;
        // The outcomes of the last put back of an unconfirmed action, shown
        // until the screen is done with them: what the helper answered, or,
        // for one whose answer never came, what the helper said later.
        std::optional<std::vector<HoldOutcome>> unconfirmedPutBack;
        // The action they are of, and when they were said.
        std::optional<UUID> unconfirmedPutBackOf;
        Date unconfirmedPutBackAt;
        // What became of the last put back of an unconfirmed action, or of
        // the last move, where no item of it says so: the helper holds nothing
        // of the move, so nothing needed putting back; or it wasn't carried
        // out, or got no answer and left the items held. Shown until the
        // screen is done with it.
        std::optional<std::string> putBackNote;
        // Why the last move or put back got no answer, or wasn't asked, or was
        // not done; kept for the page until the screen is done with it,
        // whether or not a page was open when it came.
        std::optional<std::string> error;
        // The action the error is about, when it says that action got no
        // answer: settling that action takes the error away. An error that
        // says why a put back was not done has none: the settling leaves it.
        std::optional<UUID> errorOf;
        // The moves and put backs nobody knows the end of, this run's and those
        // the action log held open at start-up, oldest first; and the moves
        // whose items a Put Back didn't bring back, this run's and earlier
        // runs', while the helper holds them (one from the log is listed once
        // the helper said so).
        std::vector<Unconfirmed> unconfirmed;
        // How many moves not confirmed the helper said later it holds items
        // of: a list scanned before may show them still in their places.
        uint64_t movesConfirmedLate = 0;
        // The holding area's size as last measured after an answer; absent
        // while the helper, which alone can measure it, didn't answer.
        std::optional<int64_t> held = 0;
        // How many of the latest questions of the held size the helper
        // answered: each says it answers again.
        uint64_t heldAnswers = 0;
    };

    // `changed` is told, on the main thread, of every change of the state.
    static std::shared_ptr<SystemJunkActions> make(std::shared_ptr<HelperClient> helper,
                                                   std::shared_ptr<HelperRecords> records,
                                                   std::shared_ptr<MainExecutor> main, std::function<void()> changed);
    SystemJunkActions(Passkey, std::shared_ptr<HelperClient> helper, std::shared_ptr<HelperRecords> records,
                      std::shared_ptr<MainExecutor> main, std::function<void()> changed);
    ~SystemJunkActions();

    const State& state() const { return state_; }
    // Moves and put backs asked whose answer has not come.
    int inFlight() const { return inFlight_; }
    // Of those, the put backs.
    int putBacksInFlight() const { return state_.puttingBack ? 1 : 0; }
    // Put backs the user asked for that wait for the helper to confirm their
    // move, to be sent again: none of inFlight(), as no answer is awaited.
    int putBacksWaiting() const;
    // Questions about what is held, and the holding area's measures and emptyings.
    int asking() const { return asking_; }

    // The bytes a move's outcome stands for: what the helper measured, or,
    // from a helper that doesn't say, the size the item was listed with.
    static int64_t sizeOf(const HoldOutcome& outcome, const std::vector<SystemJunkItem>& asked);
    // The largest size an item can be said to have; an answer saying more, or
    // less than nothing, is not believed.
    static constexpr int64_t largestItem = int64_t{1} << 50;
    // `total` and `bytes` added, nothing for a size below zero, and held at
    // the largest figure rather than wrapping past it.
    static int64_t addBytes(int64_t total, int64_t bytes);
    // How long after the helper said an action is still being moved it is
    // asked about again: underWayAskAgain after the first such answer, twice
    // as long after each next, never longer than underWayAskLongest, or, while
    // a Put Back the user asked for waits for the move, than putBackAskLongest
    // (counted from the press). Never given up while the helper says so.
    static constexpr double underWayAskAgain = 3.0;    // seconds
    static constexpr double underWayAskLongest = 60.0; // seconds
    static constexpr double putBackAskLongest = 15.0;  // seconds
    // The wait before the next question after `answers` such answers.
    static double underWayWait(int answers, double longest);
    // Whether the helper says the item of `outcome` is back: put back now, or
    // by an earlier put back.
    static bool isBack(const HoldOutcome& outcome);
    // How long apart the helper is read again while it isn't answering and
    // an asked line of the page's actions is open: it settles them as soon
    // as it answers, without the user pressing Refresh.
    static constexpr double notAnsweringAskAgain = 5.0; // seconds

    // Moves `items` into the holding area as one new action; each outcome is
    // logged. `done` (optional) is told the answer after that.
    void hold(std::vector<SystemJunkItem> items, Completion<std::vector<HoldOutcome>> done = {});
    // Puts the last move back, once; each outcome is logged.
    void putBack(Completion<std::vector<HoldOutcome>> done = {});
    // Puts back whatever the helper holds of the unconfirmed action `id`; each
    // outcome is logged, and settles the action. `done` is told the answer.
    void putBackUnconfirmed(const UUID& id, Completion<std::vector<HoldOutcome>> done = {});
    // The screen is done with the last move's outcome and error; it can no
    // longer be put back from there, though lastAction stays.
    void dismissOutcome();
    // Measures the holding area (the helper's answer, or a test root's own measure).
    void measureHeld();
    // Asks the helper to remove the held actions past their days, then measures.
    void expire();
    // Empties the holding area for good; `done` is told the answer.
    void emptyHolding(Completion<int64_t> done = {});
    // The open actions the action log held at start-up: its moves and put
    // backs not asked for in this run are listed and settled. And the moves
    // whose items a Put Back of an earlier run didn't bring back: once the
    // helper says it still holds them, they are offered again.
    void loaded(AskedActions::Reading reading);

private:
    using Answer = HelperClient::Answer<std::vector<HoldOutcome>>;
    // Told the answer of a put back once it has ended, and whether it was
    // taken as what became of it.
    using Took = std::function<void(SystemJunkActions&, const Answer&, bool taken)>;
    // What a put back's answer came to.
    enum class PutBackEnd { taken, ended, waits };
    // Asks the helper to put back the action `id` once `asked` is written
    // (unless `written` already); `took` is told when the put back ends.
    void askPutBack(const UUID& id, std::vector<LogEntry> asked, Took took, bool written = false);
    void holdAnswered(const UUID& id, const std::vector<SystemJunkItem>& items,
                      const HelperClient::Answer<std::vector<HoldOutcome>>& answer);
    PutBackEnd putBackAnswered(const UUID& id, const std::vector<LogEntry>& asked,
                               const HelperClient::Answer<std::vector<HoldOutcome>>& answer);
    // What each answer of a put back does, by its kind. Taken: its lines, and
    // of a move not confirmed the move's lines first, are written; what stayed
    // held stays offered.
    void putBackTaken(const UUID& id, const std::vector<LogEntry>& asked, const std::vector<HoldOutcome>& outcomes);
    // The helper is still moving the items in: it waits for the move, its
    // asked lines open.
    void waitForMove(const UUID& id, const std::vector<LogEntry>& asked);
    // It never reached the helper, or the helper did nothing of it (turned
    // away, refused): it ends with why, its items still offered.
    void putBackNotDone(const UUID& id, const std::vector<LogEntry>& asked, const Answer& answer);
    // Its answer was lost (or not believed, `error` says which): nobody knows
    // what it did, and the action is settled later.
    void putBackLost(const UUID& id, const std::vector<LogEntry>& asked, const std::string& error);
    // Sends the put back waiting for its move, whose move the helper
    // confirmed since, unless another put back is on its way.
    void putBackAgain();
    // The lines `lines` end a put back of `open`: written now, or, while its
    // move's asked lines are open, right after the lines that settle them.
    void endPutBack(Unconfirmed& open, std::vector<LogEntry> lines);
    // The lines of put backs of `open` that ended while its move's asked lines
    // were open, dated now, as they are written now.
    static std::vector<LogEntry> takeEnded(Unconfirmed& open);
    // Asks about `open` again once its beat has passed: the Put Back's, while
    // one waits for the move, else the move's.
    void askAgainLater(Unconfirmed& open);
    // A Put Back of the last move, not one of the unconfirmed list, didn't
    // bring the items `held` back, for the reasons `why`: an entry of that list
    // keeps them offered.
    void keepOffered(const UUID& id, std::vector<HoldOutcome> held, std::map<std::string, Said> why);
    // The waiting put back of `id` ended without being sent again: its owner hears it.
    void waitingEnded(const UUID& id);
    // The page is told what the put back lines `lines` of an action say.
    void report(const std::vector<LogEntry>& lines);
    // Asks the helper what it holds of each unconfirmed action not yet asked,
    // one after the other. With `confirmedToo`, also of those it confirmed
    // since: an emptying or the expiry may have removed them.
    void settle(bool confirmedToo = false);
    // Asks about the next action whose turn it is, unless a question is out.
    void askNext();
    void settled(const UUID& id, int putBacksSent, const HelperClient::Answer<std::vector<HoldOutcome>>& answer);
    // The steps of settling `open` by the helper's answer. Its move is still
    // under way: asked again on its beat.
    void stillUnderWay(Unconfirmed& open);
    // Its Put Back waited for the move, of which the helper now holds `held`:
    // it goes again, nothing written before its answer.
    void sendWhenMoved(Unconfirmed& open, std::vector<HoldOutcome> held, bool confirmed);
    // Its Put Back waited for a move the helper holds nothing of: it ends
    // with the move's lines.
    void endsWithTheMove(Unconfirmed& open);
    // Writes the lines that settle its open asked lines by what the helper
    // holds of it (`held`) and what a put back returned; true when it wrote any.
    bool writeSettled(Unconfirmed& open, const std::vector<HoldOutcome>& held, const std::set<std::string>& returned);
    // Reads the helper again notAnsweringAskAgain from now, and so on while
    // an asked line is open, unless a reading is set already.
    void keepReading();
    void readAgain();
    // Appends the lines that settle the action `id`; all of its asked lines
    // known so far are settled by them.
    void settles(const UUID& id, std::vector<LogEntry> records);
    Unconfirmed* unconfirmed(const UUID& id);
    // The action `id` is known to the end: it leaves the list.
    void forget(const UUID& id);
    // The error that said `id` got no answer goes, now that it is settled.
    void settledError(const UUID& id);
    // Tells the page, and reads the helper again on a beat while it leaves an asked line open.
    void changed();

    std::shared_ptr<HelperClient> helper_;
    std::shared_ptr<HelperRecords> records_;
    std::shared_ptr<MainExecutor> main_;
    std::function<void()> changed_;
    uint64_t stateToken_ = 0;
    uint64_t repliesToken_ = 0;
    State state_;
    int inFlight_ = 0;
    int asking_ = 0;
    uint64_t heldAsked_ = 0; // the latest question of the held size
    bool questionOut_ = false; // a question of what is held of an action is on its way
    // The last question of what is held of an action got no answer: the
    // helper may not be answering although its state says on.
    bool questionUnanswered_ = false;
    bool readingSet_ = false; // a reading of the helper is due on the beat
    // The owners of the put backs waiting for their move (PutBackCourse),
    // each with the answer that made it wait: they hear it once it has ended.
    struct Waiting {
        Took took;
        Answer answer;
    };
    std::map<UUID, Waiting> waitingOwners_;
    std::set<UUID> askedHere_; // actions this run asked for: the start-up reading passes them by
    struct Worker {
        std::shared_ptr<std::atomic<bool>> finished;
        std::jthread thread;
    };
    std::list<Worker> workers_;
};

} // namespace orvo

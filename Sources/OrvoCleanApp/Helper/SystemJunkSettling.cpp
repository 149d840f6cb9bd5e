// The system junk page's owner (SystemJunkActions): the settling of the moves
// and put backs nobody knows the end of, by what the helper says it holds.

#include "OrvoCleanApp/Helper/SystemJunkActions.hpp"

#include "OrvoCleanApp/Helper/SystemJunkSteps.hpp"
#include "OrvoCore/Text/DesktopWording.hpp"
#include "OrvoCore/Text/Fixed/Reasons.hpp"
#include "OrvoCore/Text/Fixed/SystemJunk.hpp"
#include "OrvoCore/Text/S.hpp"
#include "Platform/Diagnostics.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

namespace orvo {

using namespace systemjunk;

void SystemJunkActions::loaded(AskedActions::Reading reading) {
    // Looked up in a set: tens of thousands of open actions must not each search the list.
    std::set<UUID> listed;
    for (const auto& known : state_.unconfirmed) listed.insert(known.id);
    for (auto& action : reading.open) {
        if (action.kind != AskedAction::Kind::hold && action.kind != AskedAction::Kind::putBack) continue;
        if (askedHere_.contains(action.id) || !listed.insert(action.id).second) continue;
        state_.unconfirmed.push_back({action.id, std::move(action.items), std::nullopt});
    }
    // A Put Back the user asked for that didn't bring the items back: they
    // are offered again, with the log's words of why, while the helper says
    // it holds them. An open one says so itself once it is settled.
    for (auto& notBack : reading.notPutBack) {
        if (askedHere_.contains(notBack.id) || !listed.insert(notBack.id).second) continue;
        Unconfirmed kept{notBack.id, {}, std::nullopt};
        kept.putBack.notBack = true;
        for (const auto& line : notBack.lines) kept.putBack.why[line.originalPath] = {line.reason.value_or(""), line.time};
        state_.unconfirmed.push_back(std::move(kept));
    }
    changed();
    settle();
}

void SystemJunkActions::settle(bool confirmedToo) {
    // A put back waiting for its move asks after the move until the helper
    // confirms it. One the helper answered with the move under way although
    // it had confirmed the move asks only on its own beat: its answer is a
    // reply too, which would otherwise send it again at once, and again.
    for (auto& open : state_.unconfirmed) {
        if (open.settling || open.putBack.out() || (open.putBack.waits() && open.held && open.askAt)) continue;
        // So is a move confirmed while its Put Back waited, whose lines are
        // still to be written once that Put Back has ended.
        const bool linesToWrite = !open.putBack.waits() && open.settledLines < open.asked.size();
        if (!open.held || confirmedToo || linesToWrite || open.putBack.step == PutBackCourse::Step::waitsForMove)
            open.due = true;
    }
    askNext();
}

void SystemJunkActions::askNext() {
    // One question at a time, however many actions are open: each is a
    // connection to the helper, which serves only so many of the user's at once.
    if (questionOut_) return;
    for (auto& open : state_.unconfirmed) {
        if (!open.due || open.settling || open.putBack.out()) continue;
        open.due = false;
        open.settling = true;
        questionOut_ = true;
        ++asking_;
        std::weak_ptr<SystemJunkActions> weak = weak_from_this();
        helper_->heldOf(open.id, [weak, id = open.id, putBacks = open.putBack.sent](
                                     const HelperClient::Answer<std::vector<HoldOutcome>>& answer) {
            if (auto self = weak.lock()) {
                --self->asking_;
                self->questionOut_ = false;
                self->settled(id, putBacks, answer);
                self->askNext();
            }
        });
        return;
    }
}

void SystemJunkActions::askAgainLater(Unconfirmed& open) {
    const double wait = open.putBack.waits() ? underWayWait(open.putBack.underWay, putBackAskLongest)
                                             : underWayWait(open.underWay, underWayAskLongest);
    const double at = main_->monotonicNow() + wait;
    // One question on the beat at a time: a sooner one replaces a later.
    if (open.askAt && *open.askAt <= at) return;
    open.askAt = at;
    std::weak_ptr<SystemJunkActions> weak = weak_from_this();
    main_->postAfter(wait, [weak, id = open.id, at] {
        auto self = weak.lock();
        if (!self) return;
        Unconfirmed* open = self->unconfirmed(id);
        if (!open || open->askAt != at) return;
        open->askAt.reset();
        // Something of it is out already, whose answer may not count (asked
        // before a Put Back): the beat goes on, so a question follows.
        if (open->settling || open->putBack.out()) {
            self->askAgainLater(*open);
            return;
        }
        open->due = true;
        self->askNext();
    });
}

void SystemJunkActions::settles(const UUID& id, std::vector<LogEntry> records) {
    if (records.empty()) return;
    // The last move's items put back, by whatever Put Back, are its completion's no more.
    if (state_.lastAction == id)
        for (const auto& line : records)
            if (line.outcome == Outcome::putBack) state_.returned.insert(line.originalPath);
    records_->append(std::move(records));
    // Every asked line of the action written before is settled now, also
    // those of a Put Back waiting for the move.
    if (Unconfirmed* open = unconfirmed(id)) {
        open->settledLines = open->asked.size();
        open->putBack.linesOpen = false;
    }
}

namespace {

// What the helper says of an action: the items it holds, and those a put back
// returned.
struct HeldNow {
    std::vector<HoldOutcome> held;
    std::set<std::string> returned;
};

HeldNow heldNow(const std::vector<HoldOutcome>& outcomes) {
    HeldNow now;
    for (const auto& o : outcomes) {
        if (o.ok && !o.path.empty())
            now.held.push_back(o);
        else if (alreadyPutBack(o))
            now.returned.insert(o.path);
    }
    return now;
}

// What the helper holds of an action is only ever what the action asked for,
// or what it said it holds of it before.
std::set<std::string> knownItems(const SystemJunkActions::Unconfirmed& open) {
    std::set<std::string> known = pathsOf(open.asked);
    if (open.putBack.waits())
        for (const auto& line : open.putBack.lines) known.insert(line.originalPath);
    if (open.held)
        for (const auto& o : *open.held) known.insert(o.path);
    for (const auto& [path, why] : open.putBack.why) known.insert(path);
    return known;
}

// The lines that settle the asked lines of `open` still open, by what the
// helper holds of it and what a put back returned: the move's, then its put
// backs'.
struct SettlingLines {
    std::vector<LogEntry> moves;
    std::vector<LogEntry> putBacks;
};

SettlingLines settlingLines(const SystemJunkActions::Unconfirmed& open, const std::vector<HoldOutcome>& heldNow,
                            const std::set<std::string>& returned) {
    // Each item once, by the moves and put backs of it whose asked lines are open.
    struct Open {
        const LogEntry* hold = nullptr;
        const LogEntry* putBack = nullptr;
    };
    std::map<std::string, Open> lines;
    std::vector<std::string> order;
    for (std::size_t i = open.settledLines; i < open.asked.size(); ++i) {
        const LogEntry& line = open.asked[i];
        if (!lines.contains(line.originalPath)) order.push_back(line.originalPath);
        Open& item = lines[line.originalPath];
        (AskedAction::kindOf(line) == AskedAction::Kind::hold ? item.hold : item.putBack) = &line;
    }
    // Held now, or put back since, the move took it in. Put back only where
    // the helper says a put back returned it: held no more says nothing of
    // that, since an emptying and the expiry of its 7 days take items out too.
    SettlingLines settling;
    const UUID& id = open.id;
    for (const auto& path : order) {
        const Open& item = lines[path];
        const HoldOutcome* held = outcomeFor(heldNow, path);
        const bool back = returned.contains(path);
        if (item.hold) {
            if (held)
                settling.moves.push_back(systemJunkLine(id, path, held->size.value_or(item.hold->size),
                                                        held->heldPath, Outcome::held, std::nullopt));
            else if (back)
                settling.moves.push_back(
                    systemJunkLine(id, path, item.hold->size, std::nullopt, Outcome::held, std::nullopt));
            else
                settling.moves.push_back(systemJunkLine(id, path, item.hold->size, std::nullopt, Outcome::failed,
                                                        std::string(S::heldNothingOfIt)));
        }
        if (item.putBack) {
            // At the size it was asked back with: as held.
            const int64_t size = item.putBack->size;
            if (back)
                settling.putBacks.push_back(systemJunkLine(id, path, size, path, Outcome::putBack, std::nullopt));
            else
                settling.putBacks.push_back(systemJunkLine(id, path, size, path, Outcome::putBackFailed,
                                                           std::string(held ? S::stillHeld : S::heldNothingOfIt)));
        }
    }
    return settling;
}

} // namespace

void SystemJunkActions::settled(const UUID& id, int putBacksSent,
                                const HelperClient::Answer<std::vector<HoldOutcome>>& answer) {
    Unconfirmed* open = unconfirmed(id);
    if (!open) return;
    open->settling = false;
    // No answer (a helper older than the question closes on it): it stays
    // open, and Put Back still reaches it. A put back asked since the question
    // was put answers for itself.
    questionUnanswered_ = !answer.ok();
    if (!answer.ok() || open->putBack.out() || open->putBack.sent != putBacksSent) {
        if (!answer.ok())
            diagnostics::info("helperActions", "an unconfirmed action stays so: " + answer.errorDescription());
        changed();
        return;
    }
    if (stillMoving(answer.value())) {
        stillUnderWay(*open);
        return;
    }
    // The move has ended: no question of it is due on the beat.
    open->askAt.reset();
    const std::set<std::string> known = knownItems(*open);
    if (auto lie = implausible(answer.value(), &known)) {
        diagnostics::warning("helperActions", "an answer about what is held was not believed: it names " + *lie);
        changed();
        return;
    }
    HeldNow now = heldNow(answer.value());
    if (state_.lastAction == id) state_.returned.insert(now.returned.begin(), now.returned.end());
    // Confirmed already and on record, only what is still held changes, after
    // an emptying or the expiry; nothing is written but for a put back that
    // waited for the move.
    const bool confirmed = open->held.has_value();
    // A put back waiting for the move goes once something of it is held;
    // with nothing held, it ends here, settled as its asked lines say.
    bool putBackEnds = false;
    if (open->putBack.waits()) {
        if (!now.held.empty()) {
            sendWhenMoved(*open, std::move(now.held), confirmed);
            return;
        }
        endsWithTheMove(*open);
        putBackEnds = true;
    }
    const bool wrote = writeSettled(*open, now.held, now.returned);
    if (now.held.empty())
        forget(id);
    else
        open->held = std::move(now.held);
    if (putBackEnds) waitingEnded(id);
    changed();
    if (!confirmed || wrote) measureHeld();
    putBackAgain();
}

void SystemJunkActions::stillUnderWay(Unconfirmed& open) {
    // Asked again on its beat for as long as the helper says so, and
    // sooner when the helper answers anything else. A put back waiting
    // for the move waits on.
    ++(open.putBack.waits() ? open.putBack.underWay : open.underWay);
    askAgainLater(open);
    changed();
}

void SystemJunkActions::sendWhenMoved(Unconfirmed& open, std::vector<HoldOutcome> held, bool confirmed) {
    // It goes again with its asked lines, written once and still open.
    // Nothing of the action is written before its answer, which the
    // move's lines then precede: a line written now would settle its
    // asked lines, to be written a second time.
    open.putBack.step = PutBackCourse::Step::moveConfirmed;
    open.held = std::move(held);
    settledError(open.id);
    changed();
    if (!confirmed) measureHeld();
    putBackAgain();
}

void SystemJunkActions::endsWithTheMove(Unconfirmed& open) {
    // It ends with the move's lines, as its asked lines say.
    open.asked.insert(open.asked.end(), open.putBack.lines.begin(), open.putBack.lines.end());
    open.putBack.step = PutBackCourse::Step::none;
    open.putBack.lines.clear();
}

bool SystemJunkActions::writeSettled(Unconfirmed& open, const std::vector<HoldOutcome>& held,
                                     const std::set<std::string>& returned) {
    SettlingLines settling = settlingLines(open, held, returned);
    std::vector<LogEntry>& records = settling.moves;
    // Put backs that ended while the move was open follow the move's lines.
    const auto ended = takeEnded(open);
    records.insert(records.end(), ended.begin(), ended.end());
    records.insert(records.end(), settling.putBacks.begin(), settling.putBacks.end());
    const bool wrote = !records.empty();
    // What a list shows of it may be in the holding area now.
    if (std::any_of(records.begin(), records.end(), [](const LogEntry& line) { return line.outcome == Outcome::held; }))
        ++state_.movesConfirmedLate;
    // A put back the user asked for whose answer never came, or that waited
    // for the move, ends here: the row of what it left held says so, also
    // for one of an earlier run; the page says what became of one of this run.
    if (!settling.putBacks.empty()) {
        if (open.putBack.sent > 0) report(settling.putBacks);
        open.putBack.why.clear();
        for (const auto& line : settling.putBacks)
            if (line.outcome == Outcome::putBackFailed && line.reason == S::stillHeld)
                open.putBack.why[line.originalPath] = {*line.reason, line.time};
        open.putBack.notBack = !open.putBack.why.empty();
    }
    settles(open.id, std::move(records));
    settledError(open.id);
    return wrote;
}

} // namespace orvo

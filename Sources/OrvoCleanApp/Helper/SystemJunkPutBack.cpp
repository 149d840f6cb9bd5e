// The system junk page's owner (SystemJunkActions): its Put Backs, from the
// user's press to what their answer writes and leaves offered.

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

void SystemJunkActions::putBack(Completion<std::vector<HoldOutcome>> done) {
    // Only what the helper said it holds is asked back, and so recorded first.
    if (!state_.lastAction || !state_.outcome || state_.puttingBack) return;
    const UUID id = *state_.lastAction;
    std::vector<LogEntry> asked;
    auto add = [&](const std::string& path, int64_t size) {
        asked.push_back(AskedAction::line(id, std::string(S::systemJunkTool), Destination::trash, path, size, path));
    };
    if (const Unconfirmed* open = unconfirmed(id); open && open->held) {
        // What the helper said it still holds after a Put Back that didn't
        // bring everything back: asked again, however often.
        if (open->putBack.waits()) return;
        for (const auto& o : *open->held) add(o.path, o.size.value_or(0));
        if (asked.empty()) return;
    } else {
        // What the helper said is back already, by any Put Back, is not asked back again.
        bool anyHeld = false;
        for (const auto& o : *state_.outcome) {
            if (!o.ok) continue;
            anyHeld = true;
            if (!state_.returned.contains(o.path)) add(o.path, sizeOf(o, state_.asked));
        }
        if (anyHeld ? asked.empty() : state_.putBackDone.has_value()) return;
    }
    state_.error.reset();
    state_.putBackNote.reset();
    askPutBack(id, std::move(asked), [id, done](SystemJunkActions& self, const Answer& answer, bool taken) {
        if (taken && self.state_.lastAction == id) {
            // The completion says what became of it, once.
            self.state_.putBackDone = answer.value();
            self.state_.putBackDoneAt = Date::now();
            self.state_.unconfirmedPutBack.reset();
            self.state_.putBackNote.reset();
            self.changed();
        }
        if (done) done(answer);
    });
}

void SystemJunkActions::putBackUnconfirmed(const UUID& id, Completion<std::vector<HoldOutcome>> done) {
    Unconfirmed* open = unconfirmed(id);
    // One waiting for its move goes by itself once the helper confirms the move.
    if (!open || open->putBack.step != PutBackCourse::Step::none || state_.puttingBack) return;
    // Asked to put back each item the move asked for, or, once the helper
    // said what it holds, each of those.
    std::vector<LogEntry> asked;
    std::set<std::string> paths;
    auto add = [&](const std::string& path, int64_t size) {
        if (paths.insert(path).second)
            asked.push_back(
                AskedAction::line(id, std::string(S::systemJunkTool), Destination::trash, path, size, path));
    };
    if (open->held)
        for (const auto& o : *open->held) add(o.path, o.size.value_or(0));
    else
        for (const auto& line : open->asked) add(line.originalPath, line.size);
    open->putBack.underWay = 0;
    state_.error.reset();
    state_.errorOf.reset();
    state_.unconfirmedPutBack.reset();
    state_.putBackNote.reset();
    askPutBack(id, std::move(asked), [done](SystemJunkActions&, const Answer& answer, bool) {
        if (done) done(answer);
    });
}

void SystemJunkActions::askPutBack(const UUID& id, std::vector<LogEntry> asked, Took took, bool written) {
    state_.puttingBack = true;
    if (Unconfirmed* open = unconfirmed(id)) {
        open->putBack.step = PutBackCourse::Step::asked;
        open->putBack.lines = asked;
        open->putBack.linesOpen = true;
        open->putBack.again = open->putBack.notBack;
        open->putBack.notBack = false;
        open->putBack.why.clear();
        ++open->putBack.sent;
    }
    ++inFlight_;
    changed();
    std::weak_ptr<SystemJunkActions> weak = weak_from_this();
    records_->call<std::vector<HoldOutcome>>(
        written ? std::vector<LogEntry>() : asked,
        [weak, id](Completion<std::vector<HoldOutcome>> answered) {
            if (auto self = weak.lock()) self->helper_->putBack(id, std::move(answered));
        },
        [weak, id, asked, took = std::move(took)](const Answer& answer) {
            auto self = weak.lock();
            if (!self) return;
            --self->inFlight_;
            self->state_.puttingBack = false;
            if (Unconfirmed* open = self->unconfirmed(id)) {
                open->putBack.step = PutBackCourse::Step::none;
                open->putBack.again = false;
            }
            switch (self->putBackAnswered(id, asked, answer)) {
            case PutBackEnd::waits:
                // Its owner hears of it once it has ended.
                self->waitingOwners_.insert_or_assign(id, Waiting{took, answer});
                self->changed();
                break;
            case PutBackEnd::taken:
                took(*self, answer, true);
                break;
            case PutBackEnd::ended:
                took(*self, answer, false);
                break;
            }
            // A put back that waited for this one goes now.
            self->putBackAgain();
        });
}

// The answer to a put back of the action `id`, whose asked lines are `asked`:
// of the last move, or of one not confirmed (whose hold it settles too).

namespace {

// The items of a put back of the action whose asked lines are open: those of
// the action not confirmed (`open`, if any) and this put back's `asked`, each
// once, in order.
struct PutBackOpen {
    std::set<std::string> paths;
    std::vector<std::string> order;
    void add(const std::string& path) {
        if (paths.insert(path).second) order.push_back(path);
    }
};

PutBackOpen putBackOpen(const SystemJunkActions::Unconfirmed* open, const std::vector<LogEntry>& asked) {
    PutBackOpen items;
    if (open)
        for (std::size_t i = open->settledLines; i < open->asked.size(); ++i)
            if (AskedAction::kindOf(open->asked[i]) != AskedAction::Kind::hold) items.add(open->asked[i].originalPath);
    for (const auto& line : asked) items.add(line.originalPath);
    return items;
}

// A move nobody knew the end of is settled by what came back of it: an item
// the answer `outcomes` names, in any way, was moved in.
std::vector<LogEntry> moveSettledBy(const SystemJunkActions::Unconfirmed& open,
                                    const std::vector<HoldOutcome>& outcomes) {
    std::vector<LogEntry> records;
    std::set<std::string> paths;
    for (std::size_t i = open.settledLines; i < open.asked.size(); ++i) {
        const LogEntry& line = open.asked[i];
        if (AskedAction::kindOf(line) != AskedAction::Kind::hold || !paths.insert(line.originalPath).second) continue;
        // As the helper said it held it, where it said so while this put back waited for the move.
        const HoldOutcome* confirmed = open.held ? outcomeFor(*open.held, line.originalPath) : nullptr;
        if (confirmed)
            records.push_back(systemJunkLine(open.id, line.originalPath, confirmed->size.value_or(line.size),
                                             confirmed->heldPath, Outcome::held, std::nullopt));
        else if (outcomeFor(outcomes, line.originalPath))
            records.push_back(
                systemJunkLine(open.id, line.originalPath, line.size, std::nullopt, Outcome::held, std::nullopt));
        else
            records.push_back(systemJunkLine(open.id, line.originalPath, line.size, std::nullopt, Outcome::failed,
                                             std::string(S::heldNothingOfIt)));
    }
    return records;
}

// What a put back's answer says of each item asked back: its lines, and what
// it didn't bring back and the helper still holds, with why (paced, with when
// it can be tried again; failed; busy with another call).
struct PutBackRead {
    std::vector<LogEntry> lines;
    std::vector<HoldOutcome> stayed;
    std::map<std::string, SystemJunkActions::Said> why;
};

PutBackRead readPutBack(const UUID& id, const std::vector<LogEntry>& asked, const std::vector<HoldOutcome>& outcomes,
                        const SystemJunkActions::Unconfirmed* open, const PutBackOpen& items) {
    PutBackRead read;
    const Date now = Date::now();
    std::set<std::string> told;
    for (const auto& o : outcomes) {
        if (o.path.empty()) continue;
        if (alreadyPutBack(o)) {
            // Back already, by a put back whose answer never came: told
            // where a put back of it is still open, and only there, so no
            // return is written twice.
            if (items.paths.contains(o.path)) {
                read.lines.push_back(systemJunkLine(id, o.path, sizeAsHeld(o.path, asked, open), o.path,
                                                    Outcome::putBack, std::nullopt));
                told.insert(o.path);
            }
            continue;
        }
        read.lines.push_back(systemJunkLine(id, o.path, sizeAsHeld(o.path, asked, open), o.path,
                                            o.ok ? Outcome::putBack : Outcome::putBackFailed, o.reason));
        told.insert(o.path);
        if (!o.ok && o.reason != S::rNotInHoldingArea) {
            read.stayed.push_back({o.path, true, std::nullopt, std::nullopt, sizeAsHeld(o.path, asked, open)});
            read.why[o.path] = {o.reason.value_or(""), now};
        }
    }
    // Asked to put back, and the helper neither holds it nor put it back:
    // the move never took it in, or it has gone from the holding area
    // since (emptied, or past its days). Nothing was there to put back.
    for (const auto& path : items.order)
        if (!told.contains(path))
            read.lines.push_back(systemJunkLine(id, path, sizeAsHeld(path, asked, open), path, Outcome::putBackFailed,
                                                std::string(S::heldNothingOfIt)));
    return read;
}

} // namespace

// The answer to a put back of the action `id`, whose asked lines are `asked`:
// of the last move, or of one not confirmed (whose hold it settles too).
SystemJunkActions::PutBackEnd SystemJunkActions::putBackAnswered(const UUID& id, const std::vector<LogEntry>& asked,
                                                                 const Answer& answer) {
    const std::optional<std::string> underWay = answer.ok() ? stillMoving(answer.value()) : std::nullopt;
    std::optional<std::string> lie;
    if (answer.ok() && !underWay) {
        lie = implausible(answer.value());
        if (lie) diagnostics::warning("helperActions", "a put back's answer was not believed: it names " + *lie);
    }
    PutBackEnd end = PutBackEnd::ended;
    if (answer.ok() && !underWay && !lie) {
        putBackTaken(id, asked, answer.value());
        end = PutBackEnd::taken;
    } else if (underWay) {
        waitForMove(id, asked);
        end = PutBackEnd::waits;
    } else if (!lie && !HelperRecords::mayHaveActed(answer.error())) {
        putBackNotDone(id, asked, answer);
    } else {
        putBackLost(id, asked, lie ? std::string(S::helperAnswerImplausible) : answer.errorDescription());
    }
    changed();
    return end;
}

void SystemJunkActions::putBackTaken(const UUID& id, const std::vector<LogEntry>& asked,
                                     const std::vector<HoldOutcome>& outcomes) {
    Unconfirmed* open = unconfirmed(id);
    const PutBackOpen items = putBackOpen(open, asked);
    std::vector<LogEntry> records;
    if (open) {
        records = moveSettledBy(*open, outcomes);
        // Put backs of it that ended while its move was open follow the move's lines.
        const auto ended = takeEnded(*open);
        records.insert(records.end(), ended.begin(), ended.end());
    }
    if (state_.lastAction == id)
        for (const auto& o : outcomes)
            if (!o.path.empty() && alreadyPutBack(o)) state_.returned.insert(o.path);
    PutBackRead read = readPutBack(id, asked, outcomes, open, items);
    records.insert(records.end(), read.lines.begin(), read.lines.end());
    settles(id, std::move(records));
    // What stayed held is still the user's to put back, until it is back,
    // emptied or past its days.
    if (open) {
        report(read.lines);
        if (read.stayed.empty()) {
            forget(id);
        } else {
            open->held = std::move(read.stayed);
            open->putBack.notBack = true;
            open->putBack.why = std::move(read.why);
        }
    } else if (state_.lastAction == id && !read.stayed.empty()) {
        keepOffered(id, std::move(read.stayed), std::move(read.why));
    }
    settledError(id);
    measureHeld();
    settle();
}

void SystemJunkActions::waitForMove(const UUID& id, const std::vector<LogEntry>& asked) {
    // The move is still under way at the helper: nothing to put back yet.
    // The put back waits for the helper to confirm the move, however long
    // it says the move goes on, and is sent again then.
    Unconfirmed* open = unconfirmed(id);
    if (!open) {
        state_.unconfirmed.push_back({id, {}, std::nullopt});
        open = &state_.unconfirmed.back();
    }
    // Its asked lines stay open: nothing of the action is written while it waits.
    open->putBack.step = PutBackCourse::Step::waitsForMove;
    open->putBack.lines = asked;
    open->putBack.linesOpen = true;
    ++open->putBack.underWay;
    askAgainLater(*open);
}

void SystemJunkActions::putBackNotDone(const UUID& id, const std::vector<LogEntry>& asked,
                                             const Answer& answer) {
    // Nothing reached the helper, or it did nothing of it: the put back
    // ends here, with why, and the page keeps saying so whatever becomes
    // of the action.
    Unconfirmed* open = unconfirmed(id);
    state_.error = answer.errorDescription();
    state_.errorOf.reset();
    // The page says so beside why, and where the items are when that is
    // known: the last move's, or those the helper said it holds.
    std::optional<int64_t> stillHeld;
    if (open ? open->held.has_value() : state_.lastAction == id) stillHeld = pathsOf(asked).size();
    state_.putBackNote = S::putBackNotCarriedOut(stillHeld);
    state_.unconfirmedPutBack.reset();
    // Its items stay offered: on its row, or on the completion and, once
    // that leaves the page, on a row of their own.
    std::map<std::string, Said> why;
    for (const auto& line : asked) why[line.originalPath] = {answer.errorDescription(), Date::now()};
    if (open) {
        open->putBack.notBack = true;
        open->putBack.why = std::move(why);
    } else if (state_.lastAction == id && !asked.empty()) {
        std::vector<HoldOutcome> held;
        for (const auto& line : asked) held.push_back({line.originalPath, true, std::nullopt, std::nullopt, line.size});
        keepOffered(id, std::move(held), std::move(why));
    }
    // Refused, the helper put nothing back and tried nothing: no line says it failed.
    const bool refused = HelperRecords::refused(answer.error());
    const Outcome outcome = refused ? Outcome::notProcessed : Outcome::putBackFailed;
    std::vector<LogEntry> records;
    for (const auto& line : asked)
        records.push_back(systemJunkLine(id, line.originalPath, line.size, line.originalPath, outcome,
                                         answer.errorDescription()));
    if (open)
        endPutBack(*open, std::move(records));
    else
        settles(id, std::move(records));
    // The helper answered (a refusal): it can say what it holds now. Of a
    // move it confirmed while this waited, it is asked at once: its lines
    // and this put back's end wait for that answer.
    if (refused || (open && open->held && open->settledLines < open->asked.size())) settle();
}

void SystemJunkActions::putBackLost(const UUID& id, const std::vector<LogEntry>& asked,
                                          const std::string& error) {
    state_.error = S::helperNotConfirmed(error);
    state_.errorOf = id;
    if (Unconfirmed* open = unconfirmed(id)) {
        open->asked.insert(open->asked.end(), asked.begin(), asked.end());
        open->held.reset();
    } else {
        // The user's Put Back of the last move: once settled, the page says what became of it.
        Unconfirmed lost{id, asked, std::nullopt};
        lost.putBack.sent = 1;
        state_.unconfirmed.push_back(std::move(lost));
    }
}

void SystemJunkActions::putBackAgain() {
    if (state_.puttingBack) return;
    for (auto& open : state_.unconfirmed) {
        if (open.putBack.step != PutBackCourse::Step::moveConfirmed) continue;
        Took took = [](SystemJunkActions&, const Answer&, bool) {};
        if (auto waiting = waitingOwners_.find(open.id); waiting != waitingOwners_.end()) {
            took = std::move(waiting->second.took);
            waitingOwners_.erase(waiting);
        }
        // Out again, its asked lines written at the press stay open until its
        // answer: no line of the action followed them.
        askPutBack(open.id, open.putBack.lines, std::move(took), open.putBack.linesOpen);
        return;
    }
}

void SystemJunkActions::endPutBack(Unconfirmed& open, std::vector<LogEntry> lines) {
    if (open.settledLines < open.asked.size()) {
        open.putBack.ended.insert(open.putBack.ended.end(), lines.begin(), lines.end());
        return;
    }
    settles(open.id, std::move(lines));
}

std::vector<LogEntry> SystemJunkActions::takeEnded(Unconfirmed& open) {
    // Written after the lines that settle the move, they bear the time they
    // are written, so the log reads in order.
    std::vector<LogEntry> ended = std::move(open.putBack.ended);
    open.putBack.ended.clear();
    const Date now = Date::now();
    for (auto& line : ended) line.time = now;
    return ended;
}

void SystemJunkActions::keepOffered(const UUID& id, std::vector<HoldOutcome> held,
                                    std::map<std::string, Said> why) {
    Unconfirmed kept{id, {}, std::move(held)};
    kept.putBack.notBack = true;
    kept.putBack.why = std::move(why);
    state_.unconfirmed.push_back(std::move(kept));
}

void SystemJunkActions::waitingEnded(const UUID& id) {
    auto waiting = waitingOwners_.find(id);
    if (waiting == waitingOwners_.end()) return;
    Waiting ended = std::move(waiting->second);
    waitingOwners_.erase(waiting);
    if (ended.took) ended.took(*this, ended.answer, false);
}

void SystemJunkActions::report(const std::vector<LogEntry>& lines) {
    const bool nothingHeld = std::all_of(lines.begin(), lines.end(), [](const LogEntry& line) {
        return line.outcome == Outcome::putBackFailed && line.reason == S::heldNothingOfIt;
    });
    if (nothingHeld) {
        state_.unconfirmedPutBack.reset();
        state_.putBackNote = std::string(S::putBackNothingHeld);
        return;
    }
    // Its answer was lost, nothing came back and the helper still holds what
    // it was asked for: whether the helper tried is not known, only that the
    // items are not back, which a count of failures wouldn't say.
    const bool returned = std::any_of(lines.begin(), lines.end(),
                                      [](const LogEntry& line) { return line.outcome == Outcome::putBack; });
    const auto stillHeld = std::count_if(lines.begin(), lines.end(), [](const LogEntry& line) {
        return line.outcome == Outcome::putBackFailed && line.reason == S::stillHeld;
    });
    if (!returned && stillHeld > 0) {
        state_.unconfirmedPutBack.reset();
        state_.putBackNote = S::putBackUnansweredNotBack(stillHeld);
        return;
    }
    std::vector<HoldOutcome> outcomes;
    for (const auto& line : lines)
        outcomes.push_back({line.originalPath, line.outcome == Outcome::putBack,
                            line.outcome == Outcome::putBack ? std::nullopt : line.reason, std::nullopt, std::nullopt});
    state_.unconfirmedPutBack = std::move(outcomes);
    if (!lines.empty()) {
        state_.unconfirmedPutBackOf = lines.front().actionID;
        state_.unconfirmedPutBackAt = lines.front().time;
    }
    state_.putBackNote.reset();
}

} // namespace orvo

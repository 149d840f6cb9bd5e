#include "OrvoCleanApp/Helper/SystemJunkActions.hpp"

#include "OrvoCleanApp/Helper/HoldingExpiry.hpp"
#include "OrvoCore/Text/DesktopWording.hpp"
#include "OrvoCore/Text/Fixed/Reasons.hpp"
#include "OrvoCore/Text/Fixed/SystemJunk.hpp"
#include "OrvoCore/Text/S.hpp"
#include "Platform/Diagnostics.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <stdexcept>
#include <utility>

namespace orvo {

namespace {

// The helper's answer that a hold of the action is still under way: one
// refused outcome without a path.
std::optional<std::string> stillMoving(const std::vector<HoldOutcome>& outcomes) {
    if (outcomes.size() == 1 && !outcomes[0].ok && outcomes[0].path.empty())
        return outcomes[0].reason.value_or(std::string());
    return std::nullopt;
}

// The helper's word that an item of the action is back already: a put back
// returned it.
bool alreadyPutBack(const HoldOutcome& outcome) { return !outcome.ok && outcome.reason == S::rAlreadyPutBack; }

// Why an answer about an action can't be true: it gives a size no item can
// have, or, when `asked` is given (for a question of what is held), names an
// item the action never asked for, or says of one anything but that it is held
// or was put back. Nothing of such an answer is written: the action stays as
// it was.
std::optional<std::string> implausible(const std::vector<HoldOutcome>& outcomes,
                                       const std::set<std::string>* asked = nullptr) {
    for (const auto& o : outcomes) {
        if (asked && !asked->contains(o.path)) return "an item it was not asked for (" + o.path + ")";
        if (asked && !o.ok && (!alreadyPutBack(o) || o.heldPath))
            return "an item neither held nor put back (" + o.path + ": " + o.reason.value_or("") + ")";
        if (o.size && (*o.size < 0 || *o.size > SystemJunkActions::largestItem))
            return "a size no item can have (" + std::to_string(*o.size) + " for " + o.path + ")";
    }
    return std::nullopt;
}

std::set<std::string> pathsOf(const std::vector<LogEntry>& lines) {
    std::set<std::string> paths;
    for (const auto& line : lines) paths.insert(line.originalPath);
    return paths;
}

const HoldOutcome* outcomeFor(const std::vector<HoldOutcome>& outcomes, const std::string& path) {
    for (const auto& o : outcomes)
        if (o.path == path) return &o;
    return nullptr;
}

LogEntry systemJunkLine(const UUID& id, const std::string& path, int64_t size, std::optional<std::string> destination,
                        Outcome outcome, std::optional<std::string> reason) {
    return LogEntry(id, Date::now(), std::string(S::systemJunkTool), Destination::trash, path, size,
                    std::move(destination), outcome, std::move(reason), std::nullopt);
}

// The size a put back line carries for the item at `path`: as the helper held
// it, which the put back's asked lines carry; else as the move listed it.
int64_t sizeAsHeld(const std::string& path, const std::vector<LogEntry>& putBackAsked,
                   const SystemJunkActions::Unconfirmed* open) {
    for (const auto& line : putBackAsked)
        if (line.originalPath == path) return line.size;
    if (open && open->held)
        if (const HoldOutcome* held = outcomeFor(*open->held, path); held && held->size) return *held->size;
    if (open)
        for (const auto& line : open->asked)
            if (line.originalPath == path) return line.size;
    return 0;
}

} // namespace

std::shared_ptr<SystemJunkActions> SystemJunkActions::make(std::shared_ptr<HelperClient> helper,
                                                           std::shared_ptr<HelperRecords> records,
                                                           std::shared_ptr<MainExecutor> main,
                                                           std::function<void()> changed) {
    if (!helper || !records || !main || !changed)
        throw std::invalid_argument("SystemJunkActions: a client, the records, an executor and a listener are needed");
    auto made = std::make_shared<SystemJunkActions>(Passkey(), std::move(helper), std::move(records), std::move(main),
                                                    std::move(changed));
    std::weak_ptr<SystemJunkActions> weak = made;
    made->stateToken_ = made->helper_->observe([weak](HelperClient::Field field) {
        auto self = weak.lock();
        if (!self || field != HelperClient::Field::state) return;
        if (self->helper_->state().kind == HelperClient::State::Kind::on)
            self->settle();
        else
            self->keepReading();
    });
    // A helper that answers anything can say what it holds: an answer to that
    // question itself asks nothing again.
    made->repliesToken_ = made->helper_->observeReplies([weak](HelperWire::Selector selector) {
        auto self = weak.lock();
        if (self && selector != HelperWire::Selector::heldOf) self->settle();
    });
    return made;
}

SystemJunkActions::SystemJunkActions(Passkey, std::shared_ptr<HelperClient> helper,
                                     std::shared_ptr<HelperRecords> records, std::shared_ptr<MainExecutor> main,
                                     std::function<void()> changed)
    : helper_(std::move(helper)), records_(std::move(records)), main_(std::move(main)), changed_(std::move(changed)) {}

SystemJunkActions::~SystemJunkActions() {
    helper_->removeObserver(stateToken_);
    helper_->removeReplyObserver(repliesToken_);
}

int64_t SystemJunkActions::Unconfirmed::count() const {
    std::set<std::string> paths;
    for (const auto& line : asked) paths.insert(line.originalPath);
    if (putBack.waits())
        for (const auto& line : putBack.lines) paths.insert(line.originalPath);
    return static_cast<int64_t>(paths.size());
}

int64_t SystemJunkActions::Unconfirmed::size() const {
    std::map<std::string, int64_t> sizes;
    for (const auto& line : asked) sizes[line.originalPath] = std::max(sizes[line.originalPath], line.size);
    if (putBack.waits())
        for (const auto& line : putBack.lines)
            sizes[line.originalPath] = std::max(sizes[line.originalPath], line.size);
    int64_t total = 0;
    for (const auto& [path, bytes] : sizes) total = addBytes(total, bytes);
    return total;
}

int SystemJunkActions::putBacksWaiting() const {
    return static_cast<int>(std::count_if(state_.unconfirmed.begin(), state_.unconfirmed.end(),
                                          [](const Unconfirmed& open) { return open.putBack.waits(); }));
}

void SystemJunkActions::changed() {
    changed_();
    keepReading();
}

void SystemJunkActions::keepReading() {
    if (readingSet_ || std::none_of(state_.unconfirmed.begin(), state_.unconfirmed.end(),
                                    [](const Unconfirmed& open) { return open.linesOpen(); }))
        return;
    readingSet_ = true;
    std::weak_ptr<SystemJunkActions> weak = weak_from_this();
    main_->postAfter(notAnsweringAskAgain, [weak] {
        if (auto self = weak.lock()) self->readAgain();
    });
}

void SystemJunkActions::readAgain() {
    readingSet_ = false;
    // A helper that answers again settles what is open as soon as it does:
    // its state turning on, or its answer to the question, asks.
    if (helper_->state().kind != HelperClient::State::Kind::on) {
        if (!helper_->checking()) helper_->refresh();
    } else if (questionUnanswered_) {
        settle();
    }
    keepReading();
}

double SystemJunkActions::underWayWait(int answers, double longest) {
    double wait = underWayAskAgain;
    for (int i = 1; i < answers && wait < longest; ++i) wait *= 2;
    return std::min(wait, longest);
}

bool SystemJunkActions::isBack(const HoldOutcome& outcome) { return outcome.ok || alreadyPutBack(outcome); }

int64_t SystemJunkActions::addBytes(int64_t total, int64_t bytes) {
    if (bytes <= 0) return total;
    int64_t sum = 0;
    return __builtin_add_overflow(total, bytes, &sum) ? std::numeric_limits<int64_t>::max() : sum;
}

int64_t SystemJunkActions::sizeOf(const HoldOutcome& outcome, const std::vector<SystemJunkItem>& asked) {
    if (outcome.size) return *outcome.size;
    for (const auto& item : asked)
        if (item.path == outcome.path) return item.size;
    return 0;
}

void SystemJunkActions::hold(std::vector<SystemJunkItem> items, Completion<std::vector<HoldOutcome>> done) {
    const UUID id = UUID::random();
    askedHere_.insert(id);
    state_.acting = true;
    state_.moving = items;
    state_.error.reset();
    state_.errorOf.reset();
    state_.unconfirmedPutBack.reset();
    state_.putBackNote.reset();
    ++inFlight_;
    changed();
    std::vector<LogEntry> asked;
    for (const auto& item : items)
        asked.push_back(AskedAction::line(id, std::string(S::systemJunkTool), Destination::trash, item.path, item.size,
                                          std::nullopt));
    std::weak_ptr<SystemJunkActions> weak = weak_from_this();
    records_->call<std::vector<HoldOutcome>>(
        std::move(asked),
        [weak, items, id](Completion<std::vector<HoldOutcome>> answered) {
            if (auto self = weak.lock()) self->helper_->hold(items, id, std::move(answered));
        },
        [weak, items, id, done](const HelperClient::Answer<std::vector<HoldOutcome>>& answer) {
            if (auto self = weak.lock()) {
                self->holdAnswered(id, items, answer);
                if (done) done(answer);
            }
        });
}

void SystemJunkActions::holdAnswered(const UUID& id, const std::vector<SystemJunkItem>& items,
                                 const HelperClient::Answer<std::vector<HoldOutcome>>& answer) {
    --inFlight_;
    state_.acting = false;
    state_.moving.clear();
    std::optional<std::string> lie;
    if (answer.ok()) {
        // An outcome of an item not asked for is logged as such, with no size.
        lie = implausible(answer.value());
        if (lie) diagnostics::warning("helperActions", "a move's answer was not believed: it names " + *lie);
    }
    if (answer.ok() && !lie) {
        const auto& outcomes = answer.value();
        state_.lastAction = id;
        state_.outcome = outcomes;
        state_.asked = items;
        state_.putBackDone.reset();
        state_.returned.clear();
        std::vector<LogEntry> records;
        for (const auto& o : outcomes)
            records.push_back(systemJunkLine(id, o.path, sizeOf(o, items), o.heldPath,
                                             o.ok ? Outcome::held : Outcome::failed, o.reason));
        records_->append(std::move(records));
        measureHeld();
        settle();
    } else if (!lie && !HelperRecords::mayHaveActed(answer.error())) {
        // Nothing reached the helper, or it did nothing of it: the record
        // ends here, with why. Refused, nothing was tried, so nothing failed.
        state_.error = answer.errorDescription();
        const Outcome outcome = HelperRecords::refused(answer.error()) ? Outcome::notProcessed : Outcome::failed;
        std::vector<LogEntry> records;
        for (const auto& item : items)
            records.push_back(
                systemJunkLine(id, item.path, item.size, std::nullopt, outcome, answer.errorDescription()));
        records_->append(std::move(records));
    } else {
        state_.error = S::helperNotConfirmed(lie ? std::string(S::helperAnswerImplausible) : answer.errorDescription());
        state_.errorOf = id;
        Unconfirmed open{id, {}, std::nullopt};
        for (const auto& item : items)
            open.asked.push_back(AskedAction::line(id, std::string(S::systemJunkTool), Destination::trash, item.path,
                                                   item.size, std::nullopt));
        state_.unconfirmed.push_back(std::move(open));
        // The helper may finish it any time now, answering other calls or
        // none: it is asked on a beat of its own until it says.
        askAgainLater(state_.unconfirmed.back());
    }
    changed();
}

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
            if (Unconfirmed* open = self->unconfirmed(id)) open->putBack.step = PutBackCourse::Step::none;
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
SystemJunkActions::PutBackEnd SystemJunkActions::putBackAnswered(const UUID& id, const std::vector<LogEntry>& asked,
                                                                 const Answer& answer) {
    Unconfirmed* open = unconfirmed(id);
    const std::optional<std::string> underWay = answer.ok() ? stillMoving(answer.value()) : std::nullopt;
    std::optional<std::string> lie;
    if (answer.ok() && !underWay) {
        lie = implausible(answer.value());
        if (lie) diagnostics::warning("helperActions", "a put back's answer was not believed: it names " + *lie);
    }
    PutBackEnd end = PutBackEnd::ended;
    if (answer.ok() && !underWay && !lie) {
        end = PutBackEnd::taken;
        const auto& outcomes = answer.value();
        // The items with a move, and with a put back, whose asked lines are
        // open: those of the action not confirmed, and this put back's.
        std::set<std::string> holdOpen, putBackOpen;
        std::vector<std::string> putBackOrder;
        auto putBackAsked = [&](const std::string& path) {
            if (putBackOpen.insert(path).second) putBackOrder.push_back(path);
        };
        if (open)
            for (std::size_t i = open->settledLines; i < open->asked.size(); ++i) {
                const LogEntry& line = open->asked[i];
                if (AskedAction::kindOf(line) == AskedAction::Kind::hold)
                    holdOpen.insert(line.originalPath);
                else
                    putBackAsked(line.originalPath);
            }
        for (const auto& line : asked) putBackAsked(line.originalPath);
        std::vector<LogEntry> records;
        // A move nobody knew the end of is settled by what came back of it:
        // an item the answer names, in any way, was moved in.
        if (open) {
            std::set<std::string> paths;
            for (std::size_t i = open->settledLines; i < open->asked.size(); ++i) {
                const LogEntry& line = open->asked[i];
                if (AskedAction::kindOf(line) != AskedAction::Kind::hold || !paths.insert(line.originalPath).second)
                    continue;
                // As the helper said it held it, where it said so while this put back waited for the move.
                const HoldOutcome* confirmed = open->held ? outcomeFor(*open->held, line.originalPath) : nullptr;
                if (confirmed)
                    records.push_back(systemJunkLine(id, line.originalPath, confirmed->size.value_or(line.size),
                                                     confirmed->heldPath, Outcome::held, std::nullopt));
                else if (outcomeFor(outcomes, line.originalPath))
                    records.push_back(systemJunkLine(id, line.originalPath, line.size, std::nullopt, Outcome::held,
                                                     std::nullopt));
                else
                    records.push_back(systemJunkLine(id, line.originalPath, line.size, std::nullopt, Outcome::failed,
                                                     std::string(S::heldNothingOfIt)));
            }
            // Put backs of it that ended while its move was open follow the move's lines.
            const auto ended = takeEnded(*open);
            records.insert(records.end(), ended.begin(), ended.end());
        }
        std::vector<LogEntry> putBacks;
        std::set<std::string> told;
        // What it didn't bring back and the helper still holds, with why:
        // paced (when it can be tried again), failed, or busy with another call.
        std::vector<HoldOutcome> stayed;
        std::map<std::string, std::string> why;
        for (const auto& o : outcomes) {
            if (o.path.empty()) continue;
            if (alreadyPutBack(o)) {
                // Back already, by a put back whose answer never came: told
                // where a put back of it is still open, and only there, so no
                // return is written twice.
                if (state_.lastAction == id) state_.returned.insert(o.path);
                if (putBackOpen.contains(o.path)) {
                    putBacks.push_back(systemJunkLine(id, o.path, sizeAsHeld(o.path, asked, open), o.path,
                                                      Outcome::putBack, std::nullopt));
                    told.insert(o.path);
                }
                continue;
            }
            putBacks.push_back(systemJunkLine(id, o.path, sizeAsHeld(o.path, asked, open), o.path,
                                              o.ok ? Outcome::putBack : Outcome::putBackFailed, o.reason));
            told.insert(o.path);
            if (!o.ok && o.reason != S::rNotInHoldingArea) {
                stayed.push_back({o.path, true, std::nullopt, std::nullopt, sizeAsHeld(o.path, asked, open)});
                why[o.path] = o.reason.value_or("");
            }
        }
        // Asked to put back, and the helper neither holds it nor put it back:
        // the move never took it in, or it has gone from the holding area
        // since (emptied, or past its days). Nothing was there to put back.
        for (const auto& path : putBackOrder)
            if (!told.contains(path))
                putBacks.push_back(systemJunkLine(id, path, sizeAsHeld(path, asked, open), path,
                                                  Outcome::putBackFailed, std::string(S::heldNothingOfIt)));
        records.insert(records.end(), putBacks.begin(), putBacks.end());
        settles(id, std::move(records));
        // What stayed held is still the user's to put back, until it is back,
        // emptied or past its days.
        if (open) {
            report(putBacks);
            if (stayed.empty()) {
                std::erase_if(state_.unconfirmed, [&](const Unconfirmed& u) { return u.id == id; });
            } else {
                open->held = std::move(stayed);
                open->putBack.notBack = true;
                open->putBack.why = std::move(why);
            }
        } else if (state_.lastAction == id && !stayed.empty()) {
            keepOffered(id, std::move(stayed), std::move(why));
        }
        if (state_.errorOf == id) {
            state_.error.reset();
            state_.errorOf.reset();
        }
        measureHeld();
        settle();
    } else if (underWay) {
        // The move is still under way at the helper: nothing to put back yet.
        // The put back waits for the helper to confirm the move, however long
        // it says the move goes on, and is sent again then.
        if (!open) {
            state_.unconfirmed.push_back({id, {}, std::nullopt});
            open = &state_.unconfirmed.back();
        }
        // Its asked lines stay open: nothing of the action is written while it waits.
        open->putBack.step = PutBackCourse::Step::waitsForMove;
        open->putBack.lines = asked;
        open->putBack.linesOpen = true;
        ++open->putBack.underWay;
        end = PutBackEnd::waits;
        askAgainLater(*open);
    } else if (!lie && !HelperRecords::mayHaveActed(answer.error())) {
        // Nothing reached the helper, or it did nothing of it: the put back
        // ends here, with why, and the page keeps saying so whatever becomes
        // of the action.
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
        std::map<std::string, std::string> why;
        for (const auto& line : asked) why[line.originalPath] = answer.errorDescription();
        if (open) {
            open->putBack.notBack = true;
            open->putBack.why = std::move(why);
        } else if (state_.lastAction == id && !asked.empty()) {
            std::vector<HoldOutcome> held;
            for (const auto& line : asked)
                held.push_back({line.originalPath, true, std::nullopt, std::nullopt, line.size});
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
    } else {
        state_.error = S::helperNotConfirmed(lie ? std::string(S::helperAnswerImplausible) : answer.errorDescription());
        state_.errorOf = id;
        if (open) {
            open->asked.insert(open->asked.end(), asked.begin(), asked.end());
            open->held.reset();
        } else {
            // The user's Put Back of the last move: once settled, the page says what became of it.
            Unconfirmed lost{id, asked, std::nullopt};
            lost.putBack.sent = 1;
            state_.unconfirmed.push_back(std::move(lost));
        }
    }
    changed();
    return end;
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

void SystemJunkActions::keepOffered(const UUID& id, std::vector<HoldOutcome> held,
                                    std::map<std::string, std::string> why) {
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
    if (!lines.empty()) state_.unconfirmedPutBackOf = lines.front().actionID;
    state_.putBackNote.reset();
}

SystemJunkActions::Unconfirmed* SystemJunkActions::unconfirmed(const UUID& id) {
    for (auto& open : state_.unconfirmed)
        if (open.id == id) return &open;
    return nullptr;
}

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
        for (const auto& line : notBack.lines) kept.putBack.why[line.originalPath] = line.reason.value_or("");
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
        // Asked again on its beat for as long as the helper says so, and
        // sooner when the helper answers anything else. A put back waiting
        // for the move waits on.
        ++(open->putBack.waits() ? open->putBack.underWay : open->underWay);
        askAgainLater(*open);
        changed();
        return;
    }
    // The move has ended: no question of it is due on the beat.
    open->askAt.reset();
    // What it holds of an action is only ever what the action asked for, or
    // what it said it holds of it before.
    std::set<std::string> asked = pathsOf(open->asked);
    if (open->putBack.waits())
        for (const auto& line : open->putBack.lines) asked.insert(line.originalPath);
    if (open->held)
        for (const auto& o : *open->held) asked.insert(o.path);
    for (const auto& [path, why] : open->putBack.why) asked.insert(path);
    if (auto lie = implausible(answer.value(), &asked)) {
        diagnostics::warning("helperActions", "an answer about what is held was not believed: it names " + *lie);
        changed();
        return;
    }
    std::vector<HoldOutcome> held;
    std::set<std::string> returned;
    for (const auto& o : answer.value()) {
        if (o.ok && !o.path.empty()) held.push_back(o);
        else if (alreadyPutBack(o)) returned.insert(o.path);
    }
    if (state_.lastAction == id) state_.returned.insert(returned.begin(), returned.end());
    // Confirmed already and on record, only what is still held changes, after
    // an emptying or the expiry; nothing is written but for a put back that
    // waited for the move.
    const bool confirmed = open->held.has_value();
    // A put back waiting for the move goes once something of it is held;
    // with nothing held, it ends here, settled as its asked lines say.
    bool putBackEnds = false;
    if (open->putBack.waits()) {
        if (held.empty()) {
            // It ends below with the move's lines, as its asked lines say.
            open->asked.insert(open->asked.end(), open->putBack.lines.begin(), open->putBack.lines.end());
            open->putBack.step = PutBackCourse::Step::none;
            open->putBack.lines.clear();
            putBackEnds = true;
        } else {
            // It goes again with its asked lines, written once and still open.
            // Nothing of the action is written before its answer, which the
            // move's lines then precede: a line written now would settle its
            // asked lines, to be written a second time.
            open->putBack.step = PutBackCourse::Step::moveConfirmed;
            open->held = std::move(held);
            if (state_.errorOf == id) {
                state_.error.reset();
                state_.errorOf.reset();
            }
            changed();
            if (!confirmed) measureHeld();
            putBackAgain();
            return;
        }
    }
    // Each item once, by the moves and put backs of it whose asked lines are open.
    struct Open {
        const LogEntry* hold = nullptr;
        const LogEntry* putBack = nullptr;
    };
    std::map<std::string, Open> lines;
    std::vector<std::string> order;
    for (std::size_t i = open->settledLines; i < open->asked.size(); ++i) {
        const LogEntry& line = open->asked[i];
        if (!lines.contains(line.originalPath)) order.push_back(line.originalPath);
        Open& item = lines[line.originalPath];
        (AskedAction::kindOf(line) == AskedAction::Kind::hold ? item.hold : item.putBack) = &line;
    }
    // Held now, or put back since, the move took it in. Put back only where
    // the helper says a put back returned it: held no more says nothing of
    // that, since an emptying and the expiry of its 7 days take items out too.
    std::vector<LogEntry> records, putBacks;
    for (const auto& path : order) {
        const Open& item = lines[path];
        const HoldOutcome* now = outcomeFor(held, path);
        const bool back = returned.contains(path);
        if (item.hold) {
            if (now)
                records.push_back(systemJunkLine(id, path, now->size.value_or(item.hold->size), now->heldPath,
                                                 Outcome::held, std::nullopt));
            else if (back)
                records.push_back(systemJunkLine(id, path, item.hold->size, std::nullopt, Outcome::held, std::nullopt));
            else
                records.push_back(systemJunkLine(id, path, item.hold->size, std::nullopt, Outcome::failed,
                                                 std::string(S::heldNothingOfIt)));
        }
        if (item.putBack) {
            // At the size it was asked back with: as held.
            const int64_t size = item.putBack->size;
            if (back)
                putBacks.push_back(systemJunkLine(id, path, size, path, Outcome::putBack, std::nullopt));
            else
                putBacks.push_back(systemJunkLine(id, path, size, path, Outcome::putBackFailed,
                                                  std::string(now ? S::stillHeld : S::heldNothingOfIt)));
        }
    }
    // Put backs that ended while the move was open follow the move's lines.
    const auto ended = takeEnded(*open);
    records.insert(records.end(), ended.begin(), ended.end());
    records.insert(records.end(), putBacks.begin(), putBacks.end());
    const bool wrote = !records.empty();
    // What a list shows of it may be in the holding area now.
    if (std::any_of(records.begin(), records.end(), [](const LogEntry& line) { return line.outcome == Outcome::held; }))
        ++state_.movesConfirmedLate;
    // A put back the user asked for whose answer never came, or that waited
    // for the move, ends here: the row of what it left held says so, also
    // for one of an earlier run; the page says what became of one of this run.
    if (!putBacks.empty()) {
        if (open->putBack.sent > 0) report(putBacks);
        open->putBack.why.clear();
        for (const auto& line : putBacks)
            if (line.outcome == Outcome::putBackFailed && line.reason == S::stillHeld)
                open->putBack.why[line.originalPath] = *line.reason;
        open->putBack.notBack = !open->putBack.why.empty();
    }
    settles(id, std::move(records));
    if (state_.errorOf == id) {
        state_.error.reset();
        state_.errorOf.reset();
    }
    if (held.empty())
        std::erase_if(state_.unconfirmed, [&](const Unconfirmed& u) { return u.id == id; });
    else
        open->held = std::move(held);
    if (putBackEnds) waitingEnded(id);
    changed();
    if (!confirmed || wrote) measureHeld();
    putBackAgain();
}

void SystemJunkActions::dismissOutcome() {
    state_.outcome.reset();
    state_.putBackDone.reset();
    state_.unconfirmedPutBack.reset();
    state_.putBackNote.reset();
    state_.error.reset();
    state_.errorOf.reset();
    changed();
}

void SystemJunkActions::measureHeld() {
    const uint64_t asked = ++heldAsked_;
    std::weak_ptr<SystemJunkActions> weak = weak_from_this();
    auto show = [weak, asked](std::optional<int64_t> size, bool answered) {
        auto self = weak.lock();
        if (!self) return;
        --self->asking_;
        // Answers can overtake each other; only the latest question's counts,
        // also as a sign that the helper answers now.
        if (asked != self->heldAsked_) return;
        if (answered) ++self->state_.heldAnswers;
        if (size == self->state_.held && !answered) return;
        self->state_.held = size;
        self->changed();
    };
    ++asking_;
    if (const auto& substitute = helper_->substitute()) {
        // A test root's holding area is measured here, off the main thread.
        workers_.remove_if([](const Worker& worker) { return worker.finished->load(); });
        auto finished = std::make_shared<std::atomic<bool>>(false);
        workers_.push_back({finished, std::jthread([substitute = *substitute, main = main_, show, finished] {
                                const int64_t size = substitute.heldSize();
                                main->post([show, size] { show(size, false); });
                                finished->store(true);
                            })});
        return;
    }
    // The real holding folder is the helper's alone (0700, root's), so only the helper can measure it.
    if (helper_->state().kind != HelperClient::State::Kind::on) {
        main_->post([show] { show(0, false); });
        return;
    }
    helper_->heldSize([show](const HelperClient::Answer<int64_t>& answer) {
        if (!answer.ok())
            diagnostics::warning("systemJunk", "the holding area's size is not known: " + answer.errorDescription());
        show(answer.ok() ? std::optional<int64_t>(answer.value()) : std::nullopt, answer.ok());
    });
}

void SystemJunkActions::expire() {
    ++asking_;
    std::weak_ptr<SystemJunkActions> weak = weak_from_this();
    expireHolding(*helper_, [weak](bool asked) {
        auto self = weak.lock();
        if (!self) return;
        --self->asking_;
        if (!asked) return;
        self->measureHeld();
        // What the expiry removed is no longer shown as held.
        self->settle(true);
    });
    measureHeld();
}

void SystemJunkActions::emptyHolding(Completion<int64_t> done) {
    ++asking_;
    std::weak_ptr<SystemJunkActions> weak = weak_from_this();
    helper_->emptyHolding(0, [weak, done](const HelperClient::Answer<int64_t>& answer) {
        auto self = weak.lock();
        if (!self) return;
        --self->asking_;
        self->measureHeld();
        // What it removed is no longer shown as held.
        if (answer.ok()) self->settle(true);
        if (done) done(answer);
    });
}

} // namespace orvo

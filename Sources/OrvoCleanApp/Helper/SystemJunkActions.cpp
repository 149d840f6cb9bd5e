/*
 * Carries out the system junk page's moves into the holding area and the holding area's measures,
 * expiry and emptying, with small helpers of the settling and put back files in `systemjunk`. A
 * move runs hold → HelperRecords::call, which writes its asked lines and only then sends →
 * holdAnswered, which splits the answer three ways. A believed answer becomes held or failed
 * lines. A failure that surely did nothing becomes failed or not processed lines. Anything else
 * leaves an Unconfirmed entry that is asked about again later. Every callback holds a weak
 * pointer, so answers arriving after the object is gone are dropped.
 */
#include "OrvoCleanApp/Helper/SystemJunkActions.hpp"

#include "OrvoCleanApp/Helper/HoldingExpiry.hpp"
#include "OrvoCleanApp/Helper/SystemJunkSteps.hpp"
#include "OrvoCore/HelperProtocol/MaintenanceCommands.hpp"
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

namespace systemjunk {

// Picks out the one answer shape of a single failed outcome with an empty path, returning its
// reason; a missing reason gives an empty string, not nullopt, so the shape is still reported.
std::optional<std::string> stillMoving(const std::vector<HoldOutcome>& outcomes) {
    if (outcomes.size() == 1 && !outcomes[0].ok && outcomes[0].path.empty())
        return outcomes[0].reason.value_or(std::string());
    return std::nullopt;
}

// A failure counts as already put back only when its reason is exactly S::rAlreadyPutBack.
bool alreadyPutBack(const HoldOutcome& outcome) { return !outcome.ok && outcome.reason == S::rAlreadyPutBack; }

// Returns the first unbelievable outcome, in answer order. With `asked` null only the size check
// applies; with it, a failed outcome passes only as already put back and with no held path. A size
// of -1, or one above largestItem (2^50), fails.
std::optional<std::string> implausible(const std::vector<HoldOutcome>& outcomes, const std::set<std::string>* asked) {
    for (const auto& o : outcomes) {
        if (asked && !asked->contains(o.path)) return "an item it was not asked for (" + o.path + ")";
        if (asked && !o.ok && (!alreadyPutBack(o) || o.heldPath))
            return "an item neither held nor put back (" + o.path + ": " + o.reason.value_or("") + ")";
        if (o.size && (*o.size < 0 || *o.size > SystemJunkActions::largestItem))
            return "a size no item can have (" + std::to_string(*o.size) + " for " + o.path + ")";
    }
    return std::nullopt;
}

// The set drops duplicates, so an item listed in several lines appears once.
std::set<std::string> pathsOf(const std::vector<LogEntry>& lines) {
    std::set<std::string> paths;
    for (const auto& line : lines) paths.insert(line.originalPath);
    return paths;
}

// The pointer is into `outcomes` and holds only while that vector is neither changed nor
// destroyed; the first outcome with the path wins.
const HoldOutcome* outcomeFor(const std::vector<HoldOutcome>& outcomes, const std::string& path) {
    for (const auto& o : outcomes)
        if (o.path == path) return &o;
    return nullptr;
}

// Each settling line is dated now, names the system junk tool and the trash destination, and
// leaves the last field empty.
LogEntry systemJunkLine(const UUID& id, const std::string& path, int64_t size, std::optional<std::string> destination,
                        Outcome outcome, std::optional<std::string> reason) {
    return LogEntry(id, Date::now(), std::string(S::systemJunkTool), Destination::trash, path, size,
                    std::move(destination), outcome, std::move(reason), std::nullopt);
}

// Sources are tried in order: the put back's asked line, then the size the helper measured in what
// it holds of the move, then the move's asked line. A path in none of them counts as 0 bytes.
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

} // namespace systemjunk

using namespace systemjunk;

// The observers hold weak pointers, so the helper's lists never keep this object alive. A state
// turning on settles what is open; any other state keeps the steady rereading going.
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

// The tokens from make are returned, so the helper no longer calls into this object.
SystemJunkActions::~SystemJunkActions() {
    helper_->removeObserver(stateToken_);
    helper_->removeReplyObserver(repliesToken_);
}

// The wait counts down by the seconds between when the words were said and `now`.
std::string SystemJunkActions::Said::asOf(Date now) const {
    return MaintenanceTasks::waitAsItStands(words, now.secondsSinceReferenceDate - at.secondsSinceReferenceDate);
}

// Put back lines count only while that put back waits. For example, asked lines a, b and a waiting
// put back of b, c give 3.
int64_t SystemJunkActions::Unconfirmed::count() const {
    std::set<std::string> paths;
    for (const auto& line : asked) paths.insert(line.originalPath);
    if (putBack.waits())
        for (const auto& line : putBack.lines) paths.insert(line.originalPath);
    return static_cast<int64_t>(paths.size());
}

// Each path counts once, at its largest listed size. For example, a listed at 10 and 20 adds 20;
// the sum goes through addBytes, so it saturates rather than wraps.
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

// Every change also checks whether a rereading of the helper must be set.
void SystemJunkActions::changed() {
    changed_();
    keepReading();
}

// At most one reading is set at a time, and none while no entry has an open line.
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

// The flag is cleared first so the keepReading at the end can set the next beat. A refresh is not
// asked while one is already checking.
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

// The wait doubles per answer until it reaches `longest`, then is capped. With longest 60: 1
// answer → 3 s, 3 → 12 s, 6 → 96 capped to 60 s. With longest 15: 4 answers → 24 capped to 15 s.
// Zero answers give 3 s.
double SystemJunkActions::underWayWait(int answers, double longest) {
    double wait = underWayAskAgain;
    for (int i = 1; i < answers && wait < longest; ++i) wait *= 2;
    return std::min(wait, longest);
}

bool SystemJunkActions::isBack(const HoldOutcome& outcome) { return outcome.ok || alreadyPutBack(outcome); }

// A sum past the int64 range is held at its maximum, so totals of many large items never turn
// negative.
int64_t SystemJunkActions::addBytes(int64_t total, int64_t bytes) {
    if (bytes <= 0) return total;
    int64_t sum = 0;
    return __builtin_add_overflow(total, bytes, &sum) ? std::numeric_limits<int64_t>::max() : sum;
}

// The helper's measure wins; otherwise the first listed item with the same path; otherwise 0.
int64_t SystemJunkActions::sizeOf(const HoldOutcome& outcome, const std::vector<SystemJunkItem>& asked) {
    if (outcome.size) return *outcome.size;
    for (const auto& item : asked)
        if (item.path == outcome.path) return item.size;
    return 0;
}

// The new id goes into askedHere_ so the start-up reading passes it by. The last move's error and
// notes are cleared. inFlight_ rises before the page is told, so the page sees the move on its
// way.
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

// inFlight_ and the moving list are undone first, whatever branch follows.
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
        // Each outcome becomes a held or failed line, sized by the helper's measure or else the
        // listed size.
        for (const auto& o : outcomes)
            records.push_back(systemJunkLine(id, o.path, sizeOf(o, items), o.heldPath,
                                             o.ok ? Outcome::held : Outcome::failed, o.reason));
        records_->append(std::move(records));
        // The holding area grew, so it is measured; settle then asks about entries still open, and
        // the helper has just answered.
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
        // Reached when the answer was not believed, or the helper may have acted. errorOf ties the
        // error to this id, so settling the action takes the error away.
        state_.error = S::helperNotConfirmed(lie ? std::string(S::helperAnswerImplausible) : answer.errorDescription());
        state_.errorOf = id;
        Unconfirmed open{id, {}, std::nullopt};
        // These rebuild the same asked lines HelperRecords::call wrote, so settling knows which
        // lines are open.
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

// The pointer is into the vector and is invalidated by any push_back or forget.
SystemJunkActions::Unconfirmed* SystemJunkActions::unconfirmed(const UUID& id) {
    for (auto& open : state_.unconfirmed)
        if (open.id == id) return &open;
    return nullptr;
}

void SystemJunkActions::forget(const UUID& id) {
    std::erase_if(state_.unconfirmed, [&](const Unconfirmed& u) { return u.id == id; });
}

// An error about another action, or one with no action, is left alone.
void SystemJunkActions::settledError(const UUID& id) {
    if (state_.errorOf != id) return;
    state_.error.reset();
    state_.errorOf.reset();
}

// lastAction and the asked items stay, so the action is still known though no longer offered from
// this outcome.
void SystemJunkActions::dismissOutcome() {
    state_.outcome.reset();
    state_.putBackDone.reset();
    state_.unconfirmedPutBack.reset();
    state_.putBackNote.reset();
    state_.error.reset();
    state_.errorOf.reset();
    changed();
}

// Each call numbers its question. asking_ is counted down for every answer, stale ones too, before
// the staleness check.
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
        // An unchanged size that is not also a sign the helper answers needs no redraw.
        if (size == self->state_.held && !answered) return;
        self->state_.held = size;
        self->changed();
    };
    ++asking_;
    // Finished workers are pruned here; the rest are joined when the list is destroyed with this
    // object.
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
        // Posted rather than called, so `show` always runs after measureHeld returns, as the other
        // paths do. The size 0 is not counted as an answer.
        main_->post([show] { show(0, false); });
        return;
    }
    // A failed measure shows the size as unknown and does not count as an answer.
    helper_->heldSize([show](const HelperClient::Answer<int64_t>& answer) {
        if (!answer.ok())
            diagnostics::warning("systemJunk", "the holding area's size is not known: " + answer.errorDescription());
        show(answer.ok() ? std::optional<int64_t>(answer.value()) : std::nullopt, answer.ok());
    });
}

// The holding area is measured now and again once the expiry has ended. Settling is asked only if
// the helper was asked, as only then may held items have gone.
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

// Zero days asks the helper to remove every held action. The area is measured even after a
// failure; only a success settles again.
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

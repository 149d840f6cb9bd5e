/*
 * Runs a check-up by driving existing tool sessions rather than scanning itself. start() snapshots
 * the included tools into a shared Run, and proceed() walks it, skipping tools on the spot and
 * starting the first one that can scan. follow() polls that session on the main executor until it
 * leaves the scanning phase, turns its outcome into a final card through cardState(), and hands
 * control back to proceed(). Cards, phase, finishedAt, the current session and the stop flag are
 * the published state these steps share, and set() is the only way a card changes.
 */
#include "OrvoCore/Session/Checkup.hpp"
#include "OrvoCore/Text/Fixed/Checkup.hpp"


#include <algorithm>
#include <stdexcept>

namespace orvo {

// MARK: - Card states

Checkup::CardState Checkup::CardState::scanning(int64_t examined, int64_t found) {
    // Each factory starts from a waiting state with every payload field zero and fills only its
    // own case's fields.
    CardState state;
    state.kind = Case::scanning;
    state.examined = examined;
    state.found = found;
    return state;
}

Checkup::CardState Checkup::CardState::foundItems(int64_t count, int64_t size, int64_t notChecked, int64_t inUse) {
    CardState state;
    state.kind = Case::found;
    state.count = count;
    state.size = size;
    state.notChecked = notChecked;
    state.inUse = inUse;
    return state;
}

Checkup::CardState Checkup::CardState::nothing(int64_t notChecked) {
    CardState state;
    state.kind = Case::nothing;
    state.notChecked = notChecked;
    return state;
}

Checkup::CardState Checkup::CardState::skipped(std::string reason) {
    CardState state;
    state.kind = Case::skipped;
    state.reason = std::move(reason);
    return state;
}

Checkup::CardState Checkup::CardState::stopped() {
    CardState state;
    state.kind = Case::stopped;
    return state;
}

// Only the fields that belong to the case are compared, so leftover values in other fields never
// make two states differ. The final return is reached only for a value outside the enum.
bool operator==(const Checkup::CardState& a, const Checkup::CardState& b) {
    using Case = Checkup::CardState::Case;
    if (a.kind != b.kind) return false;
    switch (a.kind) {
    case Case::scanning: return a.examined == b.examined && a.found == b.found;
    case Case::found:
        return a.count == b.count && a.size == b.size && a.notChecked == b.notChecked && a.inUse == b.inUse;
    case Case::nothing: return a.notChecked == b.notChecked;
    case Case::skipped: return a.reason == b.reason;
    case Case::waiting:
    case Case::stopped: return true;
    }
    return true;
}

// MARK: - Making and fields

std::shared_ptr<Checkup> Checkup::make(std::vector<Tool> tools, std::string junkToolID, std::set<std::string> included,
                                       std::shared_ptr<MainExecutor> mainExecutor) {
    // Passkey is private, so this is the only way to make a check-up, and it is always owned by a
    // shared_ptr, which weak_from_this() in follow() needs.
    return std::make_shared<Checkup>(Passkey(), std::move(tools), std::move(junkToolID), std::move(included),
                                     std::move(mainExecutor));
}

// cards_ is built in the initializer list from tools_ and included_. This works only because both
// are declared before cards_ and are already set.
Checkup::Checkup(Passkey, std::vector<Tool> tools, std::string junkToolID, std::set<std::string> included,
                 std::shared_ptr<MainExecutor> mainExecutor)
    : tools_(std::move(tools)),
      junkToolID_(std::move(junkToolID)),
      included_(std::move(included)),
      cards_(idleCards(tools_, included_)),
      main_(std::move(mainExecutor)) {
    if (!main_) throw std::invalid_argument("A check-up needs the main executor.");
    for (const auto& tool : tools_)
        if (!tool.session) throw std::invalid_argument("A check-up tool needs its session.");
}

void Checkup::setIncluded(std::set<std::string> included) {
    assignIfChanged(included_, std::move(included), Field::included);
    // During a run the cards belong to that run, which keeps its own tool list, so only an idle
    // check-up redraws them.
    if (phase_ == Phase::idle) assignIfChanged(cards_, idleCards(tools_, included_), Field::cards);
}

void Checkup::setCurrent(std::shared_ptr<Session> session) { assign(current_, std::move(session), Field::current); }

std::vector<Checkup::Tool> Checkup::includedTools() const {
    std::vector<Tool> chosen;
    for (const auto& tool : tools_)
        if (included_.contains(tool.id)) chosen.push_back(tool);
    return chosen;
}

std::shared_ptr<Session> Checkup::junkSession() const {
    for (const auto& tool : tools_)
        if (tool.id == junkToolID_) return tool.session;
    return nullptr;
}

std::vector<ScanItem> Checkup::autoSafeItems() const {
    std::vector<ScanItem> items;
    auto session = junkSession();
    if (!session || !session->result()) return items;
    for (const auto& item : session->result()->items)
        if (item.checkupSafe && item.safety.isRemovable()) items.push_back(item);
    return items;
}

bool Checkup::canRun() const {
    auto session = junkSession();
    return phase_ == Phase::done && !autoSafeItems().empty() && session && !session->isBusy();
}

std::vector<Checkup::Card> Checkup::idleCards(const std::vector<Tool>& tools, const std::set<std::string>& included) {
    std::vector<Card> cards;
    cards.reserve(tools.size());
    // Every tool gets a card, included or not, so the cards always follow tools_ in order.
    // Excluded tools show the not-included reason, and autoSafe starts at 0.
    for (const auto& tool : tools)
        cards.push_back({tool.id, tool.title,
                         included.contains(tool.id) ? CardState::waiting()
                                                    : CardState::skipped(std::string(S::checkupNotIncluded)),
                         0});
    return cards;
}

Checkup::CardState Checkup::cardState(const Session& session, bool stopped) {
    const auto& result = session.result();
    // With no result, a stop request means the run was cut off. Otherwise the session's last
    // error, or a default text, explains the skip.
    if (!result) {
        if (stopped) return CardState::stopped();
        return CardState::skipped(session.lastError().value_or(std::string(S::checkupNoResult)));
    }
    // A partial result comes from a stopped scan, so it shows as stopped rather than as a short
    // count.
    if (result->isPartial) return CardState::stopped();
    const auto notChecked = static_cast<int64_t>(result->notChecked.size());
    // What a Put Back brought back since is on the disk again: found, though no
    // longer in the result.
    const auto& back = session.putBackSinceScan();
    if (result->items.empty() && back.empty()) return CardState::nothing(notChecked);
    int64_t size = 0, inUse = 0;
    // Sums over both lists. For example, three result items of 10, 20 and 30 bytes (one protected)
    // plus one put-back item of 5 bytes give foundItems(4, 65, notChecked, 1).
    for (const auto* items : {&result->items, &back})
        for (const auto& item : *items) {
            size += item.allocatedSize;
            if (item.safety.isProtected()) ++inUse;
        }
    return CardState::foundItems(static_cast<int64_t>(result->items.size() + back.size()), size, notChecked, inUse);
}

void Checkup::set(const std::string& id, const CardState& state) {
    auto index = std::find_if(cards_.begin(), cards_.end(), [&](const Card& card) { return card.id == id; });
    if (index == cards_.end()) return;
    const auto position = static_cast<std::size_t>(index - cards_.begin());
    // assignIfChanged compares whole vectors, so each change is made on a copy. The state and the
    // autoSafe count are assigned separately, so observers can hear about cards twice for one
    // update.
    auto cards = cards_;
    cards[position].state = state;
    assignIfChanged(cards_, std::move(cards), Field::cards);
    cards = cards_;
    cards[position].autoSafe = id == junkToolID_ ? static_cast<int64_t>(autoSafeItems().size()) : 0;
    assignIfChanged(cards_, std::move(cards), Field::cards);
}

// MARK: - The run

void Checkup::start(Done done) {
    // A second start while one is running does not queue a new run; its callback runs at once, so
    // the caller is never left waiting.
    if (phase_ == Phase::scanning) {
        if (done) done();
        return;
    }
    assignIfChanged(stopRequested_, false, Field::stopRequested);
    assignIfChanged(finishedAt_, std::nullopt, Field::finishedAt);
    assignIfChanged(cards_, idleCards(tools_, included_), Field::cards);
    assignIfChanged(phase_, Phase::scanning, Field::phase);
    // Later changes of `included` do not reach this run.
    proceed(std::make_shared<Run>(Run{includedTools(), 0, std::move(done)}));
}

void Checkup::proceed(const std::shared_ptr<Run>& run) {
    while (run->next < run->tools.size()) {
        // next advances before the scan starts, so when follow() calls proceed() again it resumes
        // with the following tool. The tool is copied because follow() captures it in delayed
        // jobs.
        const Tool tool = run->tools[run->next++];
        const auto& session = *tool.session;
        // Once a stop is requested, every remaining tool is marked skipped within this same call,
        // without being started.
        if (stopRequested_) {
            set(tool.id, CardState::skipped(std::string(S::checkupStoppedBefore)));
        } else if (session.scope().empty()) {
            set(tool.id, CardState::skipped(std::string(S::checkupNoScope)));
        } else if (session.isBusy()) {
            set(tool.id, CardState::skipped(std::string(S::checkupBusy)));
        } else {
            setCurrent(tool.session);
            tool.session->startScan();
            follow(run, tool);
            return; // follow() goes on with the run when this tool's scan has ended
        }
    }
    // Reached only when no tool is left to wait for, either directly from start() or through
    // follow(). done runs last, after phase and finishedAt are published.
    assignIfChanged(phase_, Phase::done, Field::phase);
    assignIfChanged(finishedAt_, Date::now(), Field::finishedAt);
    if (run->done) run->done();
}

void Checkup::follow(const std::shared_ptr<Run>& run, const Tool& tool) {
    const auto& session = *tool.session;
    if (session.phase() == Session::Phase::scanning) {
        const auto& progress = session.progress();
        set(tool.id, CardState::scanning(progress ? progress->examined : 0, progress ? progress->found : 0));
        // Only a weak reference is held, so a check-up released mid-run ends the polling chain,
        // and its done callback never runs.
        main_->postAfter(refreshInterval, [weak = weak_from_this(), run, tool] {
            if (auto checkup = weak.lock()) checkup->follow(run, tool);
        });
        return;
    }
    setCurrent(nullptr);
    set(tool.id, cardState(session, stopRequested_));
    proceed(run);
}

void Checkup::stop() {
    // proceed() reads the flag for the tools still to come, while the scan already running is
    // asked to stop through its own session.
    assignIfChanged(stopRequested_, true, Field::stopRequested);
    if (current_) current_->stop();
}

void Checkup::prepareRun() {
    auto session = junkSession();
    if (phase_ != Phase::done || !session || session->isBusy()) return;
    auto items = autoSafeItems();
    if (items.empty()) return;
    session->preparePlan(std::move(items), {}, {}, true);
}

} // namespace orvo

#include "OrvoHelper/HoldingSteps.hpp"

#include "OrvoCore/Text/Fixed/Reasons.hpp"
#include "OrvoHelper/SystemJunk.hpp"

#include <cerrno>
#include <map>
#include <set>

namespace fs = std::filesystem;

namespace orvo {

using namespace holding;
using platform::HeldFolder;
using platform::Place;
using platform::somethingAt;

namespace {

// What came back of an action nothing of which is held: each item a put back
// returned, as its records say, each path once.
std::vector<HoldOutcome> cameBack(const std::optional<OwnAction>& own) {
    std::vector<HoldOutcome> back;
    if (!own) return back;
    std::set<std::string> named;
    auto add = [&](const HoldingArea::Manifest& record) {
        for (const auto& entry : record.items)
            if (entry.back && named.insert(entry.original).second) back.push_back(alreadyBack(entry));
    };
    if (own->manifest) add(*own->manifest);
    if (own->back) add(*own->back);
    return back;
}

// Why a held entry can't come back now, checked before its line is written
// and outside the lock; absent when it can. Under the lock the move checks
// the place again: what changed meanwhile is a race, told as such.
std::optional<std::string> whyNotBack(const HoldingArea& area, const HoldingArea::Manifest::Entry& entry,
                                      const fs::path& action) {
    if (!liesInAction(entry.held, action)) return std::string(HoldingArea::heldOutside);
    const HeldFolder from = HeldFolder::parentOf(entry.held);
    const auto held = from.ok() ? area.files->values(from.place()) : std::nullopt;
    if (!held) return std::string(S::rNotInHoldingArea);
    const std::string original = standardizedText(entry.original);
    if (!SystemJunkCatalog::category(original, area.root, area.layout)) return std::string(S::rHelperNotInCatalog);
    const std::string name = lastComponent(original);
    const HeldFolder into = HeldFolder::parentOf(original);
    if (!into.ok())
        return into.error() == ELOOP ? std::string(S::rPathChanged) : moveFailure(name, "back", into.error());
    if (area.files->values(into.place())) return std::string(S::rOccupied);
    const auto folder = area.files->values(Place{into.path(), into.descriptor(), "."});
    if (folder && folder->volume != held->volume) return moveFailure(name, "back", EXDEV);
    return std::nullopt;
}

} // namespace

std::vector<HoldOutcome> HoldingArea::heldOf(const UUID& actionID) const {
    const fs::path holding = holdingFolder();
    std::vector<HoldOutcome> held;
    std::optional<OwnAction> own;
    const auto asked = actionStates().ask(*this, actionID, [&] {
        held.clear();
        own.reset();
        if (!somethingAt(holding.string()) || !isTrustedHolding(holding)) return false;
        // Manifests are written whole (atomically): read without the holding
        // area's lock, as a busy put back reads them.
        own = ownAction(*this, actionID);
        if (!own || !own->manifest) return false;
        for (const auto& entry : own->manifest->items) {
            if (entry.back || !liesInAction(entry.held, own->folder)) continue;
            const HeldFolder from = HeldFolder::parentOf(entry.held);
            if (!from.ok() || !files->values(from.place())) continue;
            held.push_back({entry.original, true, std::nullopt, entry.held, entry.size});
        }
        return !held.empty();
    });
    if (asked == ActionStates::Asked::underWay) return stillMovingAnswer();
    for (auto& back : cameBack(own)) held.push_back(std::move(back));
    return held;
}

std::vector<HoldOutcome> HoldingArea::putBack(const UUID& actionID) const {
    const fs::path holding = holdingFolder();
    std::optional<OwnAction> own;
    auto look = [&] {
        own.reset();
        // No trusted holding area, so no action either.
        if (!somethingAt(holding.string()) || !isTrustedHolding(holding)) return false;
        own = ownAction(*this, actionID);
        return own && own->manifest.has_value();
    };
    // The answer given at once, unless the caller's action is there.
    auto answered = [&]() -> std::optional<std::vector<HoldOutcome>> {
        switch (actionStates().ask(*this, actionID, look)) {
        case ActionStates::Asked::underWay:
            return stillMovingAnswer();
        case ActionStates::Asked::nothing:
            return cameBack(own);
        case ActionStates::Asked::found:
            break;
        }
        return std::nullopt;
    };
    // Not worth waiting for the lock for an action whose hold is under way.
    if (auto answer = answered()) return *answer;
    const std::string id = actionID.uuidString();
    // Every entry is checked before anything is written: one that can't come
    // back now (its place taken, its item gone) is answered so and writes no
    // line, however often it is asked. Each that can is written down before
    // the lock, all in one go: the lock then covers the moves alone. An item
    // a hold adds meanwhile was not, and waits for the next put back.
    std::map<std::string, std::string> notAhead; // held path -> why not
    std::vector<Change> changes;
    std::vector<std::string> heldPaths;
    for (const auto& entry : own->manifest->items) {
        if (entry.back) continue;
        if (auto why = whyNotBack(*this, entry, own->folder)) {
            notAhead.emplace(entry.held, std::move(*why));
            continue;
        }
        changes.push_back({Change::Kind::putBack, id, standardizedText(entry.original), static_cast<uint32_t>(caller), 0});
        heldPaths.push_back(entry.held);
    }
    std::map<std::string, std::size_t> announced; // held path -> its change
    const auto said = ahead && !changes.empty() ? ahead(changes) : std::vector<std::optional<std::string>>{};
    for (std::size_t i = 0; i < heldPaths.size(); ++i) {
        if (i < said.size() && said[i]) notAhead.emplace(heldPaths[i], *said[i]);
        else announced.emplace(heldPaths[i], i);
    }
    // Nothing held can come back: answered from the record as it stands,
    // with no line, no lock and nothing touched. (An action with nothing held
    // at all goes on, to be removed.)
    if (announced.empty() && !notAhead.empty()) {
        std::vector<HoldOutcome> outcomes;
        for (const auto& entry : own->manifest->items)
            outcomes.push_back(entry.back ? alreadyBack(entry)
                                          : HoldOutcome{entry.original, false, notAhead.at(entry.held), std::nullopt});
        return outcomes;
    }
    platform::Descriptor lock = lockedHolding(holding, lockWaitSeconds);
    const std::string notLocked = lock.ok() ? std::string() : lockFailure();
    // Each line written and not followed by its change is told, with why,
    // whatever ends the call: what was not tried at all (the area locked by
    // another call, the action changed by another of the caller's calls)
    // is no failure of the entry's.
    std::set<std::size_t> made;
    struct TellUnmade {
        const HoldingArea& area;
        const std::vector<Change>& changes;
        const std::map<std::string, std::size_t>& announced;
        const std::set<std::size_t>& made;
        std::map<std::size_t, std::string> failed; // change -> why its move failed
        std::string notTried;
        ~TellUnmade() {
            if (!area.unmade) return;
            for (const auto& [held, change] : announced) {
                if (made.contains(change)) continue;
                if (auto why = failed.find(change); why != failed.end())
                    area.unmade(changes[change], why->second, Unmade::failed);
                else
                    area.unmade(changes[change], notTried, Unmade::turnedAway);
            }
        }
    } tell{*this, changes, announced, made, {}, notLocked};
    // Asked again: what lies there may have changed while the lock was awaited.
    if (auto answer = answered()) {
        tell.notTried = answer->size() == 1 && answer->front().reason == stillMoving
                            ? std::string(stillMoving)
                            : std::string(S::rAlreadyPutBack);
        return *answer;
    }
    const fs::path action = own->folder;
    Manifest record = *own->manifest;
    std::vector<HoldOutcome> outcomes;
    if (!lock.ok()) {
        // Manifests are written whole (atomically), so one can be read unlocked
        // to say which entries wait.
        for (const auto& entry : record.items)
            outcomes.push_back(entry.back ? alreadyBack(entry)
                                          : HoldOutcome{entry.original, false, notLocked, std::nullopt});
        return outcomes;
    }
    tell.notTried = std::string(S::rAlreadyPutBack); // by another put back of the caller's meanwhile
    // A question about the action meanwhile waits for the moves and the record.
    const PutBackUnderWay puttingBack(*this, actionID);
    bool allBack = true, changed = false;
    for (auto& entry : record.items) {
        if (entry.back) {
            outcomes.push_back(alreadyBack(entry));
            continue;
        }
        auto fail = [&](std::string reason) {
            outcomes.push_back({entry.original, false, std::move(reason), std::nullopt});
            allBack = false;
        };
        const auto change = announced.find(entry.held);
        if (change == announced.end()) {
            const auto why = notAhead.find(entry.held);
            fail(why != notAhead.end() ? why->second : std::string(stillMoving));
            continue;
        }
        const std::string original = standardizedText(entry.original);
        if (!liesInAction(entry.held, action)) {
            tell.failed[change->second] = heldOutside;
            fail(std::string(heldOutside));
            continue;
        }
        const HeldFolder from = HeldFolder::parentOf(entry.held);
        if (!from.ok() || !files->values(from.place())) {
            tell.failed[change->second] = S::rNotInHoldingArea;
            fail(std::string(S::rNotInHoldingArea));
            continue;
        }
        // Whatever made it fail, a race or a moment's state of the disk, the
        // entry is tried again later: how soon is the service's to say.
        if (auto notBack = moveBack(from, original, *files)) {
            tell.failed[change->second] = *notBack;
            fail(std::move(*notBack));
            continue;
        }
        made.insert(change->second);
        entry.back = changed = true;
        outcomes.push_back({entry.original, true, std::nullopt, std::nullopt});
    }
    if (allBack) {
        // Nothing of it is held: the folder goes, and what came back is kept
        // beside it, so that a later question or put back answers the truth.
        if (auto back = withCameBack(own->back, record, Date::now())) (void)writeRecord(backRecordOf(action), *back);
        if (!removeAction(action, *files)) (void)writeRecord(action / manifestName, record);
    } else if (changed) {
        // Without it a later put back would take those back already for gone.
        (void)writeRecord(action / manifestName, record);
    }
    return outcomes;
}

} // namespace orvo

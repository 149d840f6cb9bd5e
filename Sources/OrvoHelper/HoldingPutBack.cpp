#include "OrvoHelper/HoldingSteps.hpp"

#include "OrvoCore/Text/Fixed/Reasons.hpp"
#include "OrvoHelper/SystemJunk.hpp"

#include <map>
#include <set>

namespace fs = std::filesystem;

namespace orvo {

using namespace holding;
using platform::HeldFolder;
using platform::somethingAt;

namespace {

// What came back of an action nothing of which is held: each item a put back
// returned, as its records say.
std::vector<HoldOutcome> cameBack(const std::optional<OwnAction>& own) {
    std::vector<HoldOutcome> back;
    if (!own) return back;
    if (own->manifest)
        for (const auto& entry : own->manifest->items)
            if (entry.back) back.push_back(alreadyBack(entry));
    if (own->back)
        for (const auto& entry : own->back->items) back.push_back(alreadyBack(entry));
    return back;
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
    // Each item still held is written down before the lock, all in one go: the
    // lock then covers the moves alone. An item a hold adds meanwhile was not,
    // and waits for the next put back.
    std::set<std::string> announced;              // held paths
    std::map<std::string, std::string> notAhead; // held path -> why not
    if (ahead) {
        std::vector<Change> changes;
        std::vector<std::string> heldPaths;
        for (const auto& entry : own->manifest->items) {
            if (entry.back) continue;
            changes.push_back({Change::Kind::putBack, id, standardizedText(entry.original),
                               static_cast<uint32_t>(caller), 0});
            heldPaths.push_back(entry.held);
        }
        const auto said = ahead(changes);
        for (std::size_t i = 0; i < heldPaths.size(); ++i) {
            if (i < said.size() && said[i]) notAhead.emplace(heldPaths[i], *said[i]);
            else announced.insert(heldPaths[i]);
        }
    }
    platform::Descriptor lock = lockedHolding(holding, lockWaitSeconds);
    const std::string notLocked = lock.ok() ? std::string() : lockFailure();
    // Asked again: what lies there may have changed while the lock was awaited.
    if (auto answer = answered()) return *answer;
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
        if (ahead) {
            if (auto why = notAhead.find(entry.held); why != notAhead.end()) {
                fail(why->second);
                continue;
            }
            if (!announced.contains(entry.held)) {
                fail(std::string(stillMoving));
                continue;
            }
        }
        const std::string original = standardizedText(entry.original);
        if (!liesInAction(entry.held, action)) {
            fail(std::string(heldOutside));
            continue;
        }
        const HeldFolder from = HeldFolder::parentOf(entry.held);
        if (!from.ok() || !files->values(from.place())) {
            fail(std::string(S::rNotInHoldingArea));
            continue;
        }
        if (!SystemJunkCatalog::category(original, root, layout)) {
            fail(std::string(S::rHelperNotInCatalog));
            continue;
        }
        if (auto notBack = moveBack(from, original, *files)) {
            fail(std::move(*notBack));
            continue;
        }
        entry.back = changed = true;
        outcomes.push_back({entry.original, true, std::nullopt, std::nullopt});
    }
    if (allBack) {
        // Nothing of it is held: the folder goes, and what came back is kept
        // beside it, so that a later question or put back answers the truth.
        Manifest back = own->back.value_or(Manifest{});
        back.created = Date::now();
        back.uid = static_cast<uint32_t>(caller);
        back.action = id;
        back.items.insert(back.items.end(), record.items.begin(), record.items.end());
        (void)writeRecord(backRecordOf(action), back);
        if (!removeAction(action, *files)) (void)writeRecord(action / manifestName, record);
    } else if (changed) {
        // Without it a later put back would take those back already for gone.
        (void)writeRecord(action / manifestName, record);
    }
    return outcomes;
}

} // namespace orvo

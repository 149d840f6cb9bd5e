#include "OrvoHelper/HoldingSteps.hpp"

#include "OrvoCore/Text/Fixed/Reasons.hpp"
#include "OrvoHelper/SystemJunk.hpp"

#include "Platform/AtomicFile.hpp"
#include "Platform/Errors.hpp"

#include <algorithm>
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

// Whether an entry no longer in the holding area is the very file that was
// held, at its original place: a put back cut short after its move. Only a
// put back that noted the entry tried (before its line) can have moved it,
// and the file there must be the one held.
bool isBackInPlace(const HoldingArea& area, const HoldingArea::Manifest::Entry& entry, const fs::path& action) {
    if (!entry.device || !entry.inode) return false;
    if (!HoldingArea::triedOf(action, HoldingArea::Manifest{{}, {entry}, {}, {}}).contains(entry.held)) return false;
    const HeldFolder at = HeldFolder::parentOf(standardizedText(entry.original));
    const auto there = at.ok() ? area.files->values(at.place()) : std::nullopt;
    return there && static_cast<int64_t>(there->volume.device) == *entry.device &&
           static_cast<int64_t>(there->inode) == *entry.inode;
}

std::string notHeldReason(const HoldingArea& area, const HoldingArea::Manifest::Entry& entry, const fs::path& action) {
    return std::string(isBackInPlace(area, entry, action) ? HoldingArea::backInPlace : S::rNotInHoldingArea);
}

// Why a held entry can't come back now, checked before its line is written
// and outside the lock; absent when it can. Under the lock the move checks
// the place again: what changed meanwhile is a race, told as such.
std::optional<std::string> whyNotBack(const HoldingArea& area, const HoldingArea::Manifest::Entry& entry,
                                      const fs::path& action) {
    if (!liesInAction(entry.held, action)) return std::string(HoldingArea::heldOutside);
    const HeldFolder from = HeldFolder::parentOf(entry.held);
    const auto held = from.ok() ? area.files->values(from.place()) : std::nullopt;
    if (!held) return notHeldReason(area, entry, action);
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

namespace {

// The entries of one put back that are written down before the lock, and
// why each other one was not.
struct Announced {
    std::vector<HoldingArea::Change> changes;
    std::map<std::string, std::size_t> byHeld; // held path -> its change
    std::map<std::string, std::string> notAhead; // held path -> why not
};

// Every entry is checked before anything is written: one that can't come
// back now (its place taken, its item gone) is answered so and writes no
// line, however often it is asked. Each that can is written down before the
// lock, all in one go (`ahead`): the lock then covers the moves alone.
Announced announce(const HoldingArea& area, const HoldingArea::Manifest& manifest, const fs::path& folder,
                   const std::string& id) {
    Announced announced;
    std::vector<std::string> heldPaths;
    for (const auto& entry : manifest.items) {
        if (entry.back) continue;
        if (auto why = whyNotBack(area, entry, folder)) {
            announced.notAhead.emplace(entry.held, std::move(*why));
            continue;
        }
        announced.changes.push_back({HoldingArea::Change::Kind::putBack, id, standardizedText(entry.original),
                                     static_cast<uint32_t>(area.caller), 0, false, entry.held});
        heldPaths.push_back(entry.held);
    }
    const auto said = area.ahead && !announced.changes.empty() ? area.ahead(announced.changes)
                                                                 : std::vector<std::optional<std::string>>{};
    for (std::size_t i = 0; i < heldPaths.size(); ++i) {
        if (i < said.size() && said[i]) announced.notAhead.emplace(heldPaths[i], *said[i]);
        else announced.byHeld.emplace(heldPaths[i], i);
    }
    return announced;
}

// Each change written down and not followed by its move is told, with why,
// however the call ends: what was not tried at all is told as turned away,
// by whom as the call found out.
struct TellUnmade {
    const HoldingArea& area;
    const Announced& announced;
    std::set<std::size_t> made;
    std::map<std::size_t, std::string> failed; // change -> why its move failed
    std::map<std::size_t, std::pair<std::string, HoldingArea::Unmade>> notTried;
    std::pair<std::string, HoldingArea::Unmade> otherwise{"", HoldingArea::Unmade::turnedAway};

    ~TellUnmade() {
        if (!area.unmade) return;
        for (const auto& [held, change] : announced.byHeld) {
            if (made.contains(change)) continue;
            const auto& what = announced.changes[change];
            if (auto why = failed.find(change); why != failed.end())
                area.unmade(what, why->second, HoldingArea::Unmade::failed);
            else if (auto each = notTried.find(change); each != notTried.end())
                area.unmade(what, each->second.first, each->second.second);
            else
                area.unmade(what, otherwise.first, otherwise.second);
        }
    }
};

// The answer from the record as it stands, with no lock: each entry held
// answered with why it is not back (`notAhead`, else `otherwise`).
std::vector<HoldOutcome> unmovedAnswer(const HoldingArea::Manifest& manifest,
                                       const std::map<std::string, std::string>& notAhead,
                                       const std::string& otherwise) {
    std::vector<HoldOutcome> outcomes;
    for (const auto& entry : manifest.items) {
        if (entry.back) {
            outcomes.push_back(alreadyBack(entry));
            continue;
        }
        const auto why = notAhead.find(entry.held);
        outcomes.push_back({entry.original, false, why != notAhead.end() ? why->second : otherwise, std::nullopt});
    }
    return outcomes;
}

// Under the lock: moves back each entry written down, and writes the
// action's record of what came back; the folder goes once nothing of it is
// held, and what came back is kept beside it.
std::vector<HoldOutcome> movedBack(const HoldingArea& area, const UUID& actionID, const OwnAction& own,
                                   const Announced& announced, TellUnmade& tell) {
    // An entry written down and found back by now: another put back of the caller's did it.
    tell.otherwise = {std::string(S::rAlreadyPutBack), HoldingArea::Unmade::turnedAway};
    // A question about the action meanwhile waits for the moves and the record.
    const PutBackUnderWay puttingBack(area, actionID);
    const fs::path& action = own.folder;
    HoldingArea::Manifest record = *own.manifest;
    // An entry written down that its record no longer names went meanwhile:
    // an emptying or the expiry removed it, the rest of the action staying.
    std::set<std::string> named;
    for (const auto& entry : record.items) named.insert(entry.held);
    for (const auto& [held, change] : announced.byHeld)
        if (!named.contains(held))
            tell.notTried[change] = {std::string(HoldingArea::removedMeanwhile), HoldingArea::Unmade::turnedAway};
    std::vector<HoldOutcome> outcomes;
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
        const auto change = announced.byHeld.find(entry.held);
        if (change == announced.byHeld.end()) {
            const auto why = announced.notAhead.find(entry.held);
            if (why != announced.notAhead.end() && why->second == HoldingArea::backInPlace) {
                // Its move back was made, its record not: the record says so now.
                outcomes.push_back({entry.original, false, why->second, std::nullopt});
                entry.back = changed = true;
                continue;
            }
            fail(why != announced.notAhead.end() ? why->second : std::string(HoldingArea::stillMoving));
            continue;
        }
        // Whatever made it fail, a race or a moment's state of the disk, the
        // entry is tried again later: how soon is the service's to say.
        auto failed = [&](std::string reason) {
            tell.failed[change->second] = reason;
            fail(std::move(reason));
        };
        if (!liesInAction(entry.held, action)) {
            failed(std::string(HoldingArea::heldOutside));
            continue;
        }
        const HeldFolder from = HeldFolder::parentOf(entry.held);
        if (!from.ok() || !area.files->values(from.place())) {
            failed(notHeldReason(area, entry, action));
            continue;
        }
        if (auto notBack = moveBack(from, standardizedText(entry.original), *area.files)) {
            failed(std::move(*notBack));
            continue;
        }
        tell.made.insert(change->second);
        entry.back = changed = true;
        outcomes.push_back({entry.original, true, std::nullopt, std::nullopt});
    }
    if (allBack) {
        // Nothing of it is held: the folder goes, and what came back is kept
        // beside it, so that a later question or put back answers the truth.
        if (auto back = withCameBack(own.back, record, Date::now())) (void)writeRecord(backRecordOf(action), *back);
        // Not while a hold cut short there left items its record doesn't name yet.
        if (somethingAt((action / HoldingArea::holdDraftName).string()) || !removeAction(action, *area.files))
            (void)writeRecord(action / HoldingArea::manifestName, record);
    } else if (changed) {
        // Without it a later put back would take those back already for gone.
        (void)writeRecord(action / HoldingArea::manifestName, record);
    }
    return outcomes;
}

} // namespace

namespace {

// Writes in an action's folder that a put back of it was asked `now` and left
// something of it held, for the expiry. Once an hour at most: the expiry
// needs no finer time, and a loop of put backs rewrites nothing.
void noteAsked(const fs::path& action, Date now) {
    const fs::path note = action / HoldingArea::putBackAskedName;
    if (const auto last = putBackAskedAt(action);
        last && last->secondsSinceReferenceDate <= now.secondsSinceReferenceDate &&
        now.secondsSinceReferenceDate - last->secondsSinceReferenceDate < 3600)
        return;
    try {
        writeWhole(note, std::to_string(now.secondsSinceReferenceDate) + "\n");
    } catch (const UserError&) {
        // The folder went meanwhile (everything came back, or it was emptied): nothing to keep.
    }
}

} // namespace

std::vector<HoldOutcome> HoldingArea::putBack(const UUID& actionID, Date now) const {
    std::optional<OwnAction> own;
    auto outcomes = putBackFound(actionID, own);
    const bool leftHeld = std::any_of(outcomes.begin(), outcomes.end(), [](const HoldOutcome& o) {
        return !o.ok && o.reason != S::rAlreadyPutBack && o.reason != backInPlace;
    });
    if (leftHeld && own && own->manifest) noteAsked(own->folder, now);
    return outcomes;
}

std::vector<HoldOutcome> HoldingArea::putBackFound(const UUID& actionID, std::optional<OwnAction>& own) const {
    const fs::path holding = holdingFolder();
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
    // The lock comes before any line: a call turned away (the area busy, the
    // caller's own call, a lock that can't be had) tried no move, so it
    // writes down nothing it was about to do and spends no try of any item.
    const HoldingLock lock(holding, lockWaitSeconds, caller);
    if (!lock.ok()) {
        if (turnedAway) turnedAway(lock.failure());
        // Manifests are written whole (atomically), so one can be read
        // unlocked to say which entries wait.
        return unmovedAnswer(*own->manifest, {}, lock.failure());
    }
    // Asked again: what lies there may have changed while the lock was awaited.
    if (auto answer = answered()) return *answer;
    const Announced announced = announce(*this, *own->manifest, own->folder, actionID.uuidString());
    // Nothing held can come back: answered from the record as it stands,
    // with no line and nothing touched. (An action with nothing held at all
    // goes on, to be removed.)
    if (announced.byHeld.empty() && !announced.notAhead.empty())
        return unmovedAnswer(*own->manifest, announced.notAhead, std::string(stillMoving));
    TellUnmade tell{*this, announced, {}, {}, {}, {"", Unmade::turnedAway}};
    return movedBack(*this, actionID, *own, announced, tell);
}

std::string HoldingArea::lineKey(std::string_view kind, const std::string& held) {
    return std::string(kind) + " " + fs::path(held).parent_path().filename().string();
}

std::vector<std::string> holding::putBackMarksLeft(const HoldingArea& area) {
    const fs::path holding = area.holdingFolder();
    std::vector<std::string> names;
    auto listing = area.files->list(Place::at(holding.string()));
    const std::string marker(HoldingArea::putBackMark);
    for (std::size_t i = 0; listing.ok() && i < listing.size(); ++i) {
        const std::string name = listing.name(i);
        if (name.starts_with(marker) && CallFile::leftBehind(holding, name, HoldingArea::putBackMark))
            names.push_back(name);
    }
    return names;
}

std::vector<HoldingArea::Recovered> holding::putBacksCutShort(const HoldingArea& area,
                                                              const std::vector<std::string>& marks) {
    std::vector<HoldingArea::Recovered> found;
    const fs::path holding = area.holdingFolder();
    for (const std::string& name : marks) {
        const fs::path mark = holding / name;
        // "<user>-<action>-…"
        const std::string rest = name.substr(HoldingArea::putBackMark.size());
        const auto dash = rest.find('-');
        const std::string userText = rest.substr(0, dash);
        const auto action = dash == std::string::npos ? std::nullopt : UUID::fromString(rest.substr(dash + 1, 36));
        if (!action || userText.empty() || userText.size() > 10 ||
            userText.find_first_not_of("0123456789") != std::string::npos || std::stoull(userText) >= UINT32_MAX) {
            (void)::unlink(mark.c_str());
            continue;
        }
        HoldingArea owner = area;
        owner.caller = static_cast<uid_t>(std::stoul(userText));
        const std::set<std::string> before = area.linesWritten ? area.linesWritten(mark) : std::set<std::string>{};
        HoldingArea::Recovered recovered;
        recovered.putBack = true;
        recovered.mark = mark;
        recovered.user = static_cast<uint32_t>(owner.caller);
        recovered.action = action->uuidString();
        // Each entry by its index folder, as the action's records stand: what
        // they say back came back; what they don't, and the killed call did
        // not move back as its owner finds it, was not moved. What it moved
        // back and had not yet recorded (the very file held, at its place)
        // is recorded back now, so that its line has its outcome whether or
        // not its owner asks again; where that record can't be written, its
        // owner's next put back answers it.
        if (auto own = ownAction(owner, *action)) {
            std::map<std::string, std::pair<HoldingArea::Manifest::Entry, bool>> entries; // key -> (entry, back)
            for (const auto* record : {&own->back, &own->manifest})
                if (*record)
                    for (const auto& entry : (*record)->items)
                        if (liesInAction(entry.held, own->folder)) {
                            auto& at = entries[HoldingArea::lineKey("o", entry.held)];
                            at = {entry, at.second || entry.back};
                        }
            std::vector<std::pair<std::string, std::string>> inPlace; // (path as asked, key)
            std::set<std::string> inPlaceHeld;
            for (const auto& [key, at] : entries) {
                const auto& [entry, back] = at;
                if (!before.contains(HoldingArea::lineKey("a", entry.held)) || before.contains(key)) continue;
                if (back) {
                    recovered.heldLines.emplace_back(entry.original, key);
                } else if (!isBackInPlace(owner, entry, own->folder)) {
                    recovered.notMovedLines.emplace_back(entry.original, key);
                } else {
                    inPlace.emplace_back(entry.original, key);
                    inPlaceHeld.insert(entry.held);
                }
            }
            if (!inPlace.empty() && own->manifest) {
                HoldingArea::Manifest record = *own->manifest;
                for (auto& entry : record.items)
                    if (inPlaceHeld.contains(entry.held)) entry.back = true;
                if (!writeRecord(own->folder / HoldingArea::manifestName, record))
                    for (auto& line : inPlace) recovered.heldLines.push_back(std::move(line));
            }
        }
        recovered.heldCount = recovered.heldLines.size();
        recovered.notMovedCount = recovered.notMovedLines.size();
        if ((recovered.heldCount > 0 || recovered.notMovedCount > 0) && !before.contains("whole"))
            recovered.wholeKey = "whole";
        if (recovered.heldCount + recovered.notMovedCount == 0) {
            (void)::unlink(mark.c_str());
            continue;
        }
        if (area.recoveredWritten && !area.recoveredWritten(recovered)) recovered.linesNotWritten = true;
        else (void)::unlink(mark.c_str());
        found.push_back(std::move(recovered));
    }
    return found;
}

} // namespace orvo

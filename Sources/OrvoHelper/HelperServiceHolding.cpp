// The service's calls on the holding area: hold, put back, the question of
// what is held, emptying, the held size and the expiry. Each writes down what
// it is about to change before it changes it (HelperLog.cpp): a hold and an
// emptying before the holding area is locked, a put back once it has the lock,
// so that one turned away writes nothing; and each change it made after.
#include "OrvoHelper/HelperServiceState.hpp"

#include "OrvoCore/HelperProtocol/MaintenanceCommands.hpp"
#include "OrvoCore/Text/Fixed/Reasons.hpp"
#include "OrvoHelper/HoldingArea.hpp"
#include "OrvoHelper/HoldingSteps.hpp"
#include "Platform/Diagnostics.hpp"
#include "Platform/UUID.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <set>

namespace fs = std::filesystem;

namespace orvo {

using servicelog::quotedPath;
using servicelog::quotedText;
using servicelog::quotedWithin;
using servicelog::roomBeside;

namespace {

// A count of items in our own lines: "1 item", "2 items".
std::string itemCount(std::size_t count) { return std::to_string(count) + (count == 1 ? " item" : " items"); }
std::string itemCount(int64_t count) { return itemCount(static_cast<std::size_t>(count)); }

// What an emptying or the expiry is about to remove of an action: its items
// that go, and those held later, which stay.
std::string goingOf(const HoldingArea::Change& change) {
    return itemCount(change.items) +
           (change.kept > 0 ? ", " + itemCount(change.kept) + " held later " + (change.kept == 1 ? "stays" : "stay")
                            : std::string());
}

// A change line of the service's words, a reason and the item it names: the
// item as every line names it, and the reason in the room the rest leaves.
std::string withReasonAndItem(const std::string& ours, const std::string& reason, const std::string& item,
                              const std::string& end = {}) {
    const std::string named = quotedPath(item);
    return ours + quotedText(reason, roomBeside(ours.size() + 1 + named.size() + end.size())) + " " + named + end;
}

// The first few items a call refused (or failed for), each with its reason,
// after `head` ("<what>" of one item, "<what> <count> items" of several):
// "<reason> <path>; <reason> <path>", all within one line. The texts share
// the line's room, each what it needs up to an even share of what the others
// leave; a text is named only where it then has the room to say what it is
// (the room of an item in a change line, when cut), so a long one leaves the
// items after it unnamed. The words say how many were named.
std::string namedItems(const std::string& head, std::size_t count,
                       const std::vector<std::pair<std::string, std::string>>& named) {
    auto ours = [&](std::size_t n) {
        const bool fewer = count > 1 && n < count;
        return diagnostics::escapedForLog(
            head + (fewer ? ", the first" + (n > 1 ? " " + std::to_string(n) : std::string()) : "") + ": ");
    };
    for (std::size_t n = named.size(); n > 0; --n) {
        std::vector<std::string_view> texts;
        for (std::size_t i = 0; i < n; ++i) {
            texts.push_back(named[i].first);
            texts.push_back(named[i].second);
        }
        std::string line = ours(n);
        // "; " between pairs takes one byte more than the space quotedWithin counts.
        const auto quoted = quotedWithin(texts, roomBeside(line.size() + n - 1));
        bool eachSays = true;
        for (std::size_t k = 0; k < texts.size(); ++k)
            eachSays = eachSays && quoted[k].size() >= std::min(quotedText(texts[k], SIZE_MAX).size(),
                                                                HelperService::longestItem);
        if (!eachSays && n > 1) continue;
        for (std::size_t i = 0; i < n; ++i) line += (i == 0 ? "" : "; ") + quoted[2 * i] + " " + quoted[2 * i + 1];
        return line;
    }
    return ours(0);
}

// The room the lines of an emptying or expiry of `items` items take on the
// log's disk: its "about to" line, a line for each item, its outcome and its
// summary, each at most a line long and each written to both logs.
int64_t linesRoom(std::size_t items) {
    return 2 * static_cast<int64_t>(items + 3) * static_cast<int64_t>(HelperService::longestLine);
}
constexpr std::string_view noRoomForLines =
    "the log's disk has no room for the lines of what it would remove; it waits for the next expiry";

// The outcome of a removal that did not end whole: some of it is left, or
// only the lines of what it removed couldn't be written.
std::string endedHow(const HoldingArea::Emptied& emptied, const std::string& next) {
    if (emptied.linesNotWritten)
        return "its items were removed, but their lines couldn't be written; the next " + next +
               " writes them and removes its folder";
    return "it ended partway; what is left goes with the next " + next;
}

// Why an item was not moved, said by the start for a call that wrote its
// "about to" line and was killed before the move.
constexpr std::string_view stoppedBeforeMoved = "the helper stopped before it was moved";
constexpr std::string_view stoppedBeforeMovedBack = "the helper stopped before it was moved back";

// The outcome of an action only some of whose items went.
std::string keptHeld(std::size_t kept) {
    return itemCount(kept) + " held later " + (kept == 1 ? "stays" : "stay") + " held";
}

} // namespace

void HelperService::putBacksSettled(uint32_t user, const std::string& action,
                                    const std::vector<std::string>& places) const {
    for (const auto& place : places) putBackSettled(putBackKey(user, action, place));
    // What went gives back the room its Put Back kept; the items held later keep theirs.
    knowHeld();
    std::lock_guard lock(state_->roomLock);
    for (const auto& place : places)
        if (state_->firstTries.erase(putBackKey(user, action, place)) > 0) state_->setAside -= roomPerHeldItem;
}

std::string HelperService::unmadeText(const std::string& change, const std::optional<std::string>& item,
                                      const std::string& reason, std::optional<Date> retry,
                                      std::optional<std::optional<uint32_t>> forWhom) const {
    const std::optional<uint32_t> user = forWhom ? *forWhom : std::optional<uint32_t>(static_cast<uint32_t>(caller()));
    const std::string start = words(forUser(user) + change + " not made: ");
    const std::string end = retry ? words("; it can be tried again after " + retry->iso8601()) : std::string();
    // The item as its line named it; the reason takes what is left.
    return item ? withReasonAndItem(start, reason, *item, end)
                : start + quotedText(reason, roomBeside(start.size() + end.size())) + end;
}

void HelperService::unmadeLine(const std::string& change, const std::optional<std::string>& item,
                               const std::string& reason, std::optional<Date> retry,
                               std::optional<std::optional<uint32_t>> forWhom) const {
    logEscaped(unmadeText(change, item, reason, retry, forWhom), LineKind::change);
}

bool HelperService::changesWritten(std::vector<std::string> lines) const {
    for (auto& line : lines) line = servicelog::withinBound(std::move(line), roomBeside(0));
    return !append(lines, LineKind::change, true);
}

HelperService::Data HelperService::hold(const Data& requestsJSON, const std::string& actionID) {
    auto action = UUID::fromString(actionID);
    if (!action) return "[]";
    // Checked before the text is even parsed: the reply and the log grow with
    // the request, and both must stay far below what a frame can carry.
    auto tooLarge = [&](const std::string& what) {
        log("hold " + actionID + " refused: " + what);
        return json(std::vector<HoldOutcome>{{"", false, std::string(requestTooLarge), std::nullopt}});
    };
    if (requestsJSON.size() > maxHoldRequestBytes)
        return tooLarge("a request of " + std::to_string(requestsJSON.size()) + " bytes");
    auto requests = HelperJSON::decodeHoldRequests(requestsJSON);
    if (!requests) return "[]";
    if (requests->size() > maxHoldItems) return tooLarge("a request of " + std::to_string(requests->size()) + " items");
    // The action's one spelling, whatever case the caller sent.
    const std::string id = action->uuidString();
    const auto user = static_cast<uint32_t>(caller());
    HoldingArea area(root, layout, *files, caller());
    area.bounds = junkBounds;
    // Under way until each item held keeps its put back's room: a put back of
    // the action asked meanwhile is answered as one (HoldingArea::stillMoving),
    // so that no first try of an item comes before its room.
    const holding::HoldUnderWay underWay(area, *action);
    // Each line counts against the day: a move that fails after it (a race)
    // counted when its line was written. Each item written down takes the
    // room of its outcome and of its put back until the hold is answered.
    std::size_t announced = 0;
    area.ahead = [&](const std::vector<HoldingArea::Change>& changes) {
        std::vector<std::string> what;
        what.reserve(changes.size());
        // Noted beside the hold's record of what it is about to move, so that
        // a hold killed before its draft has the outcome of each line written.
        Marked marked;
        for (const auto& change : changes) {
            what.push_back(words("hold " + id + " ") + quotedPath(change.item));
            marked.mark = change.mark;
            marked.keys.push_back(change.key);
        }
        auto said = ahead(what, user, true, Room::holds, PastShare::refused, {}, nullptr,
                          marked.mark.empty() ? nullptr : &marked);
        announced = static_cast<std::size_t>(std::count(said.begin(), said.end(), std::nullopt));
        return said;
    };
    // Every line written gets its outcome, and counts against the user's
    // share whatever it was. A hold turned away by another user's call did
    // nothing the caller brought about: its change is given back.
    area.unmade = [&](const HoldingArea::Change& change, const std::string& reason, HoldingArea::Unmade how) {
        if (change.mark.empty()) unmadeLine("hold " + id, change.item, reason, std::nullopt);
        else (void)writtenOnce(change.mark, {change.key}, {unmadeText("hold " + id, change.item, reason, std::nullopt)});
        if (how == HoldingArea::Unmade::turnedAway) givenBack(user);
    };
    area.unmadeTogether = [&](const std::vector<HoldingArea::Change>& changes, const std::string& reason,
                              HoldingArea::Unmade how) {
        std::vector<std::string> lines, keys;
        for (const auto& change : changes) {
            lines.push_back(unmadeText("hold " + id, change.item, reason, std::nullopt));
            keys.push_back(change.key);
            if (how == HoldingArea::Unmade::turnedAway) givenBack(user);
        }
        if (!changes.empty()) (void)writtenOnce(changes.front().mark, keys, std::move(lines));
    };
    // Each item held keeps the room of its put back from before the lock is
    // let go: an emptying that takes it then gives that room back.
    bool roomKept = false;
    area.recorded = [&](const std::vector<std::string>& heldPlaces) {
        if (announced > 0) heldRoom(user, id, announced, heldPlaces);
        roomKept = true;
    };
    // What was held is on disk elsewhere now: a line each, written before
    // the hold's draft goes, so that a hold cut short before them leaves the
    // start to write them, and one cut short after leaves nothing to write.
    area.heldWritten = [&](const fs::path& mark, const std::vector<std::string>& items,
                           const std::vector<std::string>& keys) {
        std::vector<std::string> lines;
        lines.reserve(items.size());
        for (const auto& item : items) lines.push_back(words(forUser(user) + "hold " + id + " ok ") + quotedPath(item));
        return writtenOnce(mark, keys, std::move(lines));
    };
    // Moved, and moved back or left where the reason says: changes all the
    // same, written before the draft goes as the items held are.
    area.failedWritten = [&](const fs::path& mark, const std::vector<std::pair<std::string, std::string>>& failed,
                             const std::vector<std::string>& keys) {
        std::vector<std::string> lines;
        lines.reserve(failed.size());
        for (const auto& [item, reason] : failed)
            lines.push_back(withReasonAndItem(words(forUser(user) + "hold " + id + " failed: "), reason, item));
        return writtenOnce(mark, keys, std::move(lines));
    };
    auto outcomes = area.hold(*requests, *action, disk.now());
    // The lock was never had: nothing moved, and what the lines took is given back.
    if (announced > 0 && !roomKept) heldRoom(user, id, announced, {});
    // What was refused changed nothing, and a caller may name a thousand
    // paths outside the list in a call: one line for them all, with the
    // first few.
    std::size_t refused = 0;
    std::vector<std::pair<std::string, std::string>> named;
    // A reason may name the item, so it too stands in quotes.
    for (const auto& o : outcomes) {
        if (o.ok) {
            continue; // written with the record (heldWritten), or left to the start
        } else if (HoldingArea::wasMoved(o)) {
            continue; // written before the draft went (failedWritten), or left to the start
        } else if (++refused <= refusedNamed) {
            named.emplace_back(o.reason.value_or(""), o.path);
        }
    }
    // Every item written down has its outcome now.
    if (announced > 0) outcomesWritten(announced);
    if (refused > 0)
        logEscaped(namedItems("hold " + id + " refused" + (refused > 1 ? " " + itemCount(refused) : std::string()),
                              refused, named));
    return json(outcomes);
}

HelperService::Data HelperService::heldOf(const std::string& actionID) {
    auto action = UUID::fromString(actionID);
    if (!action) return "[]";
    return json(HoldingArea(root, layout, *files, caller()).heldOf(*action));
}

HelperService::Data HelperService::putBack(const std::string& actionID) {
    auto action = UUID::fromString(actionID);
    if (!action) return "[]";
    const std::string id = action->uuidString();
    const auto user = static_cast<uint32_t>(caller());
    HoldingArea area(root, layout, *files, caller());
    // A put back gives back what a hold took, which was counted then and
    // needed room then: neither bound refuses it, nor anything it met before.
    // It is paced: an entry whose move back failed, or which the caller's
    // own call turned away, waits out its pause, with no line, and is tried
    // again after it; past the user's share of lines it waits for the next
    // period. Only its lines come first, and only for items that can come back.
    auto key = [&](const HoldingArea::Change& change) { return putBackKey(user, id, change.held); };
    std::set<std::string> announced; // the keys of the entries whose line was written
    std::vector<std::string> firstTried; // of them, those whose first try this call took
    // Its lines are noted in a mark of its own, so that a put back killed
    // before each has its outcome leaves the start to write those missing.
    const holding::CallFile call(area.holdingFolder(), HoldingArea::putBackMark, user, id);
    const fs::path mark = call.path();
    std::map<std::string, std::string> outcomeKeys; // item as its line names it -> its outcome's key
    // The outcome of each line, in one write once the moves are over: the
    // mark is rewritten whole at each write, so one a line would cost the
    // square of their number.
    std::vector<std::string> outcomeLines, outcomeLineKeys;
    area.ahead = [&](const std::vector<HoldingArea::Change>& changes) {
        Marked marked{mark, {}};
        for (const auto& change : changes) marked.keys.push_back(HoldingArea::lineKey("a", change.held));
        std::vector<std::string> what;
        std::vector<std::optional<std::string>> notNow;
        what.reserve(changes.size());
        notNow.reserve(changes.size());
        std::set<std::string> places; // where the entries tried now go back to
        for (const auto& change : changes) {
            what.push_back(words("put back " + id + " ") + quotedPath(change.item));
            auto paused = putBackPaused(key(change));
            // Of entries held from one place (the same file held again under
            // the action), one is tried a call: once it is back the others
            // could only fail.
            if (!paused && !places.insert(change.item).second) paused = std::string(HoldingArea::samePlaceFirst);
            notNow.push_back(std::move(paused));
        }
        // A first try of each held entry goes on the room set aside for it
        // when it was held, whatever the disk holds now; every try after it,
        // whatever turned the one before away, takes of the user's part of
        // the reserve, or waits with no line.
        std::vector<std::string> entries;
        entries.reserve(changes.size());
        for (const auto& change : changes) entries.push_back(key(change));
        auto said = aheadUnless(what, std::move(notNow), user, PastShare::waits, entries, &firstTried, &marked);
        for (std::size_t i = 0; i < changes.size(); ++i)
            if (!said[i]) {
                announced.insert(key(changes[i]));
                outcomeKeys[changes[i].item] = HoldingArea::lineKey("o", changes[i].held);
            }
        return said;
    };
    // Every line written gets its outcome. A move that failed is tried
    // again after its pause; one found back or removed meanwhile, never.
    // A try is spent only when its move was tried under the lock: a first
    // try whose move was not stays the item's.
    // An item paced by this call says its wait at once, in the words every
    // later call of its pause says it in: told only at the next call, the
    // first failure would leave the caller guessing when to try again.
    std::map<std::string, std::string> pacedWords;
    area.unmade = [&](const HoldingArea::Change& change, const std::string& reason, HoldingArea::Unmade how) {
        announced.erase(key(change));
        std::optional<Date> retry;
        if (how == HoldingArea::Unmade::failed) {
            retry = putBackFailed(key(change), reason);
            const double left = retry->secondsSinceReferenceDate - disk.now().secondsSinceReferenceDate;
            if (left > 0)
                pacedWords[change.item + '\0' + reason] = MaintenanceTasks::putBackWaits(reason, MaintenanceTasks::waitText(left));
        }
        outcomeLines.push_back(unmadeText("put back " + id, change.item, reason, retry));
        outcomeLineKeys.push_back(HoldingArea::lineKey("o", change.held));
        if (how != HoldingArea::Unmade::failed && std::erase(firstTried, key(change)) > 0) firstTryKept(key(change));
    };
    // Turned away before anything was written down: one line for the call,
    // and past the user's bound of such calls in a day, none.
    bool turnedAway = false;
    area.turnedAway = [&](const std::string&) { turnedAway = true; };
    auto outcomes = area.putBack(*action, disk.now());
    // Each entry whose line was written and which was not told as unmade came back.
    for (const auto& back : announced) putBackSettled(back);
    // What came back is on disk elsewhere now: a line each. What stays held
    // changed nothing: one line for all of it, with the first few, however
    // often it is asked for.
    std::size_t failed = 0;
    std::vector<std::pair<std::string, std::string>> named;
    for (const auto& o : outcomes) {
        if (o.ok) {
            outcomeLines.push_back(words(forUser(user) + "put back " + id + " ok ") + quotedPath(o.path));
            if (const auto at = outcomeKeys.find(holding::standardizedText(o.path)); at != outcomeKeys.end())
                outcomeLineKeys.push_back(at->second);
        } else if (o.reason == HoldingArea::backInPlace) {
            // The outcome of a line a put back cut short after its move wrote:
            // found once, as the action's record then says it is back.
            logEscaped(words(forUser(user) + "put back " + id + " " + std::string(HoldingArea::backInPlace) + " ") +
                           quotedPath(o.path),
                       LineKind::change);
        } else if (o.reason != S::rAlreadyPutBack &&
                   ++failed <= refusedNamed) // a reason may name the item: it stands in quotes
            named.emplace_back(o.reason.value_or(""), o.path);
    }
    // Every line of the call has its outcome: nothing is left for a start.
    if (!outcomeLines.empty()) {
        const std::size_t count = outcomeLines.size();
        if (writtenOnce(mark, outcomeLineKeys, std::move(outcomeLines))) (void)::unlink(mark.c_str());
        outcomesWritten(count);
    }
    if (failed > 0 && (!turnedAway || turnedAwayCounted(user)))
        logEscaped(namedItems(forUser(user) + "put back " + id + " failed" +
                                  (failed > 1 ? " for " + itemCount(failed) : std::string()),
                              failed, named));
    for (auto& o : outcomes)
        // By place and reason: twins held for one place fail apart.
        if (!o.ok && o.reason)
            if (const auto paced = pacedWords.find(o.path + '\0' + *o.reason); paced != pacedWords.end()) o.reason = paced->second;
    return json(outcomes);
}

int64_t HelperService::emptyHolding(int64_t olderThanDays) {
    const auto user = static_cast<uint32_t>(caller());
    HoldingArea area(root, layout, *files, caller());
    // An emptying frees room: neither bound refuses it, only its lines come
    // first. What an earlier emptying could not remove, and this one could
    // not either, waits for the expiry once the user's day is spent.
    auto key = [](const std::string& action) { return "empty leftover " + action; };
    area.ahead = [&](const std::vector<HoldingArea::Change>& changes) {
        std::vector<std::string> what;
        std::vector<std::optional<std::string>> notNow;
        what.reserve(changes.size());
        for (const auto& change : changes) {
            what.push_back(words("empty " + change.action + ": " + goingOf(change)));
            // Only a leftover is known to have failed before.
            notNow.push_back(change.leftover ? failedAgain(user, key(change.action)) : std::nullopt);
        }
        return aheadUnless(what, std::move(notNow), user);
    };
    area.unmade = [&](const HoldingArea::Change& change, const std::string& reason, HoldingArea::Unmade how) {
        unmadeLine("empty " + change.action, std::nullopt, reason, std::nullopt);
        if (how == HoldingArea::Unmade::failed) unmade(user, key(change.action), false);
    };
    auto emptiedWords = [&](const HoldingArea::Emptied& emptied) {
        return forUser(user) + "emptied " + emptied.action +
               (emptied.leftover ? " (what an earlier emptying left)" : "") + ": ";
    };
    area.removedWritten = [&](const HoldingArea::Emptied& emptied) {
        return removedWritten(emptiedWords(emptied), emptied.mark, emptied.removed, emptied.keys);
    };
    area.linesWritten = [&](const fs::path& mark) { return linesWritten(mark); };
    const auto emptying = area.emptied(olderThanDays, disk.now());
    const std::string line = "empty holding (older than " + std::to_string(olderThanDays) + " days)";
    if (emptying.refused) {
        log(line + " refused: " + *emptying.refused);
        throw HelperRefusal(*emptying.refused);
    }
    int64_t removed = 0, items = 0;
    std::optional<std::string> refusal;
    for (const auto& emptied : emptying.actions) {
        if (!emptied.refused.empty()) {
            log("empty " + emptied.action + " refused: " + emptied.refused);
            refusal = emptied.refused;
            continue;
        }
        // Each item's line was written as it went (removedWritten).
        const std::string what = emptiedWords(emptied);
        // Its line said "0 items": it still has its outcome.
        if (emptied.actionGone() && emptied.removed.empty()) logChange(what + "it held nothing; its folder was removed");
        if (emptied.kept > 0) {
            putBacksSettled(user, emptied.action, emptied.places);
            if (emptied.whole) logChange(what + keptHeld(emptied.kept));
        } else {
            putBacksSettled(user, emptied.action);
        }
        if (!emptied.whole) {
            logChange(what + endedHow(emptied, "emptying"));
            // What is left would only fail again: past the day, it waits for the expiry.
            unmade(user, key(emptied.action), true);
        }
        removed += emptied.actionGone() ? 1 : 0;
        // Each item is told once: by the call whose lines name it.
        if (!emptied.removedUntold) items += static_cast<int64_t>(emptied.removed.size());
    }
    // Nothing could go, and why is known: said in words, not as a bare 0.
    if (removed == 0 && items == 0 && refusal) throw HelperRefusal(*refusal);
    if (removed > 0 || items > 0)
        logChange(forUser(user) + line + ": " + std::to_string(removed) + " actions, " + itemCount(items));
    else
        log(line + ": 0 actions");
    return removed;
}

std::optional<std::string> HelperService::checkHoldingKey() {
    auto said = HoldingArea(root, layout, *files).renewKeyAtStart();
    // A key replaced is a change of root's own: it stands in the change log,
    // where no user's lines push it out.
    // Its words say what was wrong and what was done: where the key's path
    // is long, the path is cut, not them.
    if (said) {
        const std::string key =
            HoldingArea(root, layout, *files).holdingFolder().string() + std::string(HoldingArea::keySuffix);
        logEscaped(servicelog::ownWordsWithin("start: " + *said, {key, key + ".unusable"}, roomBeside(0)),
                   LineKind::change);
    }
    return said;
}

bool HelperService::removedWritten(const std::string& what, const fs::path& mark,
                                   const std::vector<std::string>& items, const std::vector<std::string>& keys) const {
    std::vector<std::string> lines;
    lines.reserve(items.size());
    for (const auto& item : items) lines.push_back(words(what + "removed ") + quotedPath(item));
    return writtenOnce(mark, keys, std::move(lines));
}

std::size_t HelperService::recoverHolds() const {
    // Read first, so that the items recorded now are set aside once, below.
    knowHeld();
    HoldingArea area(root, layout, *files);
    // The outcome of each "about to" line a hold or a put back wrote before it
    // was cut short, and what the start did, in one write: the draft or the
    // mark goes only once they are on the disk. Only the lines its mark
    // doesn't know written: none, where the call wrote them all and was
    // killed before its draft or mark went.
    area.recoveredWritten = [&](const HoldingArea::Recovered& cut) {
        const std::string call = (cut.putBack ? "put back " : "hold ") + cut.action;
        const std::string what = forUser(cut.user) + call;
        std::vector<std::string> lines, keys;
        for (const auto& [item, key] : cut.heldLines) {
            lines.push_back(words(what + " ok ") + quotedPath(item));
            keys.push_back(key);
        }
        const std::string stopped(cut.putBack ? stoppedBeforeMovedBack : stoppedBeforeMoved);
        for (const auto& [item, key] : cut.notMovedLines) {
            lines.push_back(unmadeText(call, item, stopped, std::nullopt, cut.user));
            keys.push_back(key);
        }
        if (cut.wholeKey) {
            const std::string summary =
                cut.putBack       ? " was cut short: " + itemCount(cut.heldCount) + " back, " +
                                        itemCount(cut.notMovedCount) + " not moved back"
                : cut.beforeDraft ? " was cut short before it moved anything: " + itemCount(cut.notMovedCount) +
                                        " not moved"
                                  : " was cut short: " + itemCount(cut.heldCount) +
                                        " it had moved recorded held, each with its own time, for its owner to put "
                                        "back; " +
                                        itemCount(cut.notMovedCount) + " not moved";
            lines.push_back(words("start: " + what + summary));
            keys.push_back(*cut.wholeKey);
        }
        return writtenOnce(cut.mark, keys, std::move(lines));
    };
    area.linesWritten = [&](const fs::path& mark) { return linesWritten(mark); };
    const auto found = area.recoverCutShortHolds();
    std::set<std::string> entries;
    for (const auto& cut : found) {
        const std::string what = forUser(cut.user) + "hold " + cut.action;
        if (cut.failure == HoldingArea::draftUnreadable) {
            // Said once: the folder goes by the draft's time from now on.
            logChange("start: " + what + " was cut short and its draft can't be read; its folder goes with the " +
                      "expiry by the draft's time");
            continue;
        }
        if (cut.failure) {
            logEscaped(words("start: " + what + " was cut short; what it moved isn't recorded yet, and its folder " +
                             "stays until it is: ") +
                           quotedText(*cut.failure, roomBeside(0) / 2),
                       LineKind::change);
            continue;
        }
        if (cut.user)
            for (const auto& place : cut.places) entries.insert(putBackKey(*cut.user, cut.action, place));
    }
    firstTriesAtStart(entries);
    return found.size();
}

int64_t HelperService::heldSize() { return HoldingArea(root, layout, *files).heldSize(); }

void HelperService::knowHeld() const {
    std::call_once(state_->heldRead, [&] {
        // What an earlier run held is read from the actions' records: every
        // entry not yet back of an action a user holds, and not yet tried,
        // keeps its put back's room. An entry tried before (by an earlier run
        // too) has had its first try: its next one is a try again.
        // (An action of no listed user is only ever expired.)
        std::set<std::string> entries;
        const fs::path holding = root / layout.holdingFolder;
        std::error_code error;
        for (fs::directory_iterator at(holding, error), end; !error && at != end; at.increment(error)) {
            const std::string name = at->path().filename().string();
            if (!UUID::fromString(name)) continue;
            const auto manifest = holding::readManifest(at->path());
            if (!manifest || !manifest->uid) continue;
            const auto tried = HoldingArea::triedOf(at->path(), *manifest);
            for (const auto& item : manifest->items)
                if (!item.back && !tried.contains(item.held))
                    entries.insert(putBackKey(*manifest->uid, manifest->action.value_or(name), item.held));
        }
        firstTriesAtStart(entries);
    });
}

int64_t HelperService::expireHolding() {
    HoldingArea area(root, layout, *files);
    area.ahead = [&](const std::vector<HoldingArea::Change>& changes) {
        // The service's own change, for whoever made each action: the lines of
        // each user's actions written together.
        std::vector<std::optional<std::string>> answers(changes.size());
        std::map<std::optional<uint32_t>, std::vector<std::size_t>> byUser;
        for (std::size_t i = 0; i < changes.size(); ++i) byUser[changes[i].user].push_back(i);
        // Each removal's line has its room before anything goes: an action
        // whose lines the log's disk has no room for waits for the next
        // expiry, with nothing of it removed and no line.
        const auto space = disk.room((root / layout.helperLog).parent_path());
        int64_t room = space && space->size > 0 ? space->available : std::numeric_limits<int64_t>::max();
        for (std::size_t i = 0; i < changes.size(); ++i) {
            const int64_t need = linesRoom(changes[i].items);
            if (need > room) answers[i] = noRoomForLines;
            else room -= need;
        }
        for (const auto& [user, which] : byUser) {
            std::vector<std::string> what;
            std::vector<std::size_t> asked;
            for (std::size_t i : which) {
                if (answers[i]) continue;
                asked.push_back(i);
                what.push_back(words("expire " + changes[i].action + ": " + goingOf(changes[i])));
            }
            // Counted against the user's share, never refused by it: the
            // promise that held items go is the service's own.
            const auto said = ahead(what, user, false, Room::own, PastShare::counted);
            for (std::size_t k = 0; k < asked.size(); ++k) answers[asked[k]] = said[k];
        }
        return answers;
    };
    area.unmade = [&](const HoldingArea::Change& change, const std::string& reason, HoldingArea::Unmade) {
        unmadeLine("expire " + change.action, std::nullopt, reason, std::nullopt, change.user);
    };
    auto expiredWords = [&](const HoldingArea::Emptied& expired) {
        return forUser(expired.user) + "expired " + expired.action +
               (expired.leftover ? " (what an earlier emptying left)" : "") + ": ";
    };
    area.removedWritten = [&](const HoldingArea::Emptied& expired) {
        return removedWritten(expiredWords(expired), expired.mark, expired.removed, expired.keys);
    };
    area.linesWritten = [&](const fs::path& mark) { return linesWritten(mark); };
    recoverHolds();
    const auto expiring = area.expired(HoldingArea::keptDays, disk.now());
    // Kept past their time for their owner's put back: said once a day an
    // action, however often the expiry runs meanwhile.
    for (const auto& kept : expiring.keptUntried) {
        if (!untriedKeepToSay(kept.action)) continue;
        logChange(forUser(kept.user) + "expire " + kept.action + ": " + itemCount(kept.items) +
                  " asked back and never tried " + (kept.items == 1 ? "stays" : "stay") +
                  " held for the owner's next put back");
    }
    if (expiring.refused) {
        log("expire holding refused: " + *expiring.refused);
        return 0;
    }
    int64_t removed = 0, items = 0;
    for (const auto& expired : expiring.actions) {
        if (!expired.refused.empty()) continue; // its line couldn't be written: it waits for the next expiry
        const std::string what = expiredWords(expired);
        if (expired.actionGone() && expired.removed.empty()) logChange(what + "it held nothing; its folder was removed");
        if (expired.kept > 0) {
            if (expired.user) putBacksSettled(*expired.user, expired.action, expired.places);
            if (expired.whole) logChange(what + keptHeld(expired.kept));
        } else if (expired.user) {
            putBacksSettled(*expired.user, expired.action);
        }
        if (!expired.whole) logChange(what + endedHow(expired, "expiry"));
        removed += expired.actionGone() ? 1 : 0;
        if (!expired.removedUntold) items += static_cast<int64_t>(expired.removed.size());
    }
    if (removed > 0 || items > 0)
        logChange("expire holding (older than " + std::to_string(HoldingArea::keptDays) + " days): " +
                  std::to_string(removed) + " actions, " + itemCount(items));
    return removed;
}

} // namespace orvo

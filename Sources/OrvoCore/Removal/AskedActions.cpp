/*
 * Gathers, from log lines fed in file order, the actions the helper was asked to perform and never
 * answered, and the system junk moves whose Put Back left items where the helper holds them. add
 * passes every line that is not an asked line to addPutBackEnd, then settles any open action with
 * the same id. Asked lines open an action or extend it, and each opening is recorded in
 * first-asked order. open and notPutBack walk those order vectors and skip ids settled or emptied
 * since. read runs this over the whole log and returns an empty Reading when the read throws or
 * stop is requested.
 */
#include "OrvoCore/Removal/AskedActions.hpp"

#include "OrvoCore/Text/DesktopWording.hpp"
#include "OrvoCore/Text/Fixed/Reasons.hpp"
#include "OrvoCore/Text/Fixed/Snapshots.hpp"
#include "OrvoCore/Text/Fixed/SystemJunk.hpp"

#include <algorithm>
#include <exception>
#include <unordered_set>

namespace orvo {

AskedAction::Kind AskedAction::kindOf(const LogEntry& asked) {
    if (asked.module == S::systemJunkTool)
        return asked.destination && *asked.destination == asked.originalPath ? Kind::putBack : Kind::hold;
    if (asked.module == S::snapshotsTool) return Kind::snapshotDeletion;
    return Kind::maintenance;
}

LogEntry AskedAction::line(const UUID& id, std::string module, Destination action, std::string path, int64_t size,
                           std::optional<std::string> destination) {
    return LogEntry(id, Date::now(), std::move(module), action, std::move(path), size, std::move(destination),
                    Outcome::asked, std::nullopt, std::nullopt);
}

void AskedActions::addPutBackEnd(const LogEntry& entry) {
    // A notProcessed line counts only when its destination is its own path, which marks an
    // unfinished put back rather than an unfinished move.
    const bool putBackEnd = entry.outcome == Outcome::putBack || entry.outcome == Outcome::putBackFailed ||
                            (entry.outcome == Outcome::notProcessed && entry.destination == entry.originalPath);
    if (!putBackEnd || entry.module != S::systemJunkTool) return;
    // Stayed: still held, unless the helper said it holds it no more.
    const bool stayed = entry.outcome != Outcome::putBack && entry.reason != S::heldNothingOfIt &&
                        entry.reason != S::rNotInHoldingArea;
    auto at = notBack_.find(entry.actionID);
    if (at == notBack_.end()) {
        // With no entry yet, an item that did not stay records nothing, so a move enters
        // notBackOrder_ only when one of its items first stays.
        if (!stayed) return;
        at = notBack_.try_emplace(entry.actionID).first;
        notBackOrder_.push_back(entry.actionID);
    }
    auto& lines = at->second;
    // Items are matched by originalPath, so a later Put Back line for the same item replaces or
    // drops the earlier one and keeps that item's first position.
    auto item = std::find_if(lines.begin(), lines.end(),
                             [&](const LogEntry& line) { return line.originalPath == entry.originalPath; });
    if (!stayed) {
        if (item != lines.end()) lines.erase(item);
    } else if (item != lines.end()) {
        *item = entry;
    } else {
        lines.push_back(entry);
    }
}

void AskedActions::add(const LogEntry& entry) {
    if (entry.outcome != Outcome::asked) {
        addPutBackEnd(entry);
        // Any answer settles what was asked before it; most lines are of no asked action at all.
        if (!open_.empty()) open_.erase(entry.actionID);
        return;
    }
    auto [at, added] = open_.try_emplace(entry.actionID);
    if (added) {
        at->second.id = entry.actionID;
        at->second.kind = AskedAction::kindOf(entry);
        // An id settled and then asked again is appended a second time, and open() lists it only
        // once.
        order_.push_back(entry.actionID);
    } else if (!at->second.items.empty() && AskedAction::kindOf(entry) != at->second.kind) {
        // A put back asked for a move that is itself not confirmed: what is asked now counts.
        at->second.kind = AskedAction::kindOf(entry);
    }
    at->second.items.push_back(entry);
}

std::vector<AskedAction> AskedActions::open(std::stop_token stop) const {
    std::vector<AskedAction> list;
    list.reserve(open_.size());
    // An action settled and asked again stands in the order twice: listed at its first place.
    std::unordered_set<UUID> listed;
    listed.reserve(open_.size());
    for (const auto& id : order_) {
        // A stop yields an empty list, never a partial one.
        if (stop.stop_requested()) return {};
        auto at = open_.find(id);
        if (at == open_.end() || !listed.insert(id).second) continue;
        list.push_back(at->second);
    }
    return list;
}

std::vector<NotPutBack> AskedActions::notPutBack() const {
    std::vector<NotPutBack> list;
    std::unordered_set<UUID> listed;
    for (const auto& id : notBackOrder_) {
        auto at = notBack_.find(id);
        // An action whose items all came back keeps an empty vector and is skipped here.
        if (at == notBack_.end() || at->second.empty() || !listed.insert(id).second) continue;
        list.push_back({id, at->second});
    }
    return list;
}

AskedActions::Reading AskedActions::read(ActionLog& log, std::stop_token stop) {
    AskedActions asked;
    try {
        log.readEntries(
            Date::now(),
            [&](std::vector<LogEntry>& batch) {
                for (const auto& entry : batch) asked.add(entry);
            },
            ActionLog::readBlockSize, stop);
    } catch (const std::exception&) {
        // Any std::exception from reading gives an empty Reading, not the lines gathered before
        // the failure.
        return {};
    }
    // readEntries can return early on stop, leaving only part of the log added, so that partial
    // state is thrown away.
    if (stop.stop_requested()) return {};
    Reading reading{asked.open(stop), asked.notPutBack()};
    // A stop during open() or notPutBack() also yields an empty Reading.
    if (stop.stop_requested()) return {};
    return reading;
}

} // namespace orvo

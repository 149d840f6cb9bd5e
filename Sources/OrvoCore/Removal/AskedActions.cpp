#include "OrvoCore/Removal/AskedActions.hpp"

#include "OrvoCore/Text/Fixed/Snapshots.hpp"
#include "OrvoCore/Text/Fixed/SystemJunk.hpp"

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

void AskedActions::add(const LogEntry& entry) {
    if (entry.outcome != Outcome::asked) {
        // Any answer settles what was asked before it; most lines are of no asked action at all.
        if (!open_.empty()) open_.erase(entry.actionID);
        return;
    }
    auto [at, added] = open_.try_emplace(entry.actionID);
    if (added) {
        at->second.id = entry.actionID;
        at->second.kind = AskedAction::kindOf(entry);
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
        if (stop.stop_requested()) return {};
        auto at = open_.find(id);
        if (at == open_.end() || !listed.insert(id).second) continue;
        list.push_back(at->second);
    }
    return list;
}

std::vector<AskedAction> AskedActions::in(ActionLog& log, std::stop_token stop) {
    AskedActions asked;
    try {
        log.readEntries(
            Date::now(),
            [&](std::vector<LogEntry>& batch) {
                for (const auto& entry : batch) asked.add(entry);
            },
            ActionLog::readBlockSize, stop);
    } catch (const std::exception&) {
        return {};
    }
    if (stop.stop_requested()) return {};
    return asked.open(stop);
}

} // namespace orvo

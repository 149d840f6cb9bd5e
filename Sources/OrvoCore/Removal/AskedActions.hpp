#pragma once
// What the administrator helper was asked to do and never confirmed, read from
// the action log.
//
// Before the helper is asked to act (a move into its holding area, a put
// back, a snapshot deletion, a maintenance run) the application appends one
// "asked" line per item under the action's id: the item as it was listed, and
// nothing yet about what became of it. The lines the answer brings (held,
// failed, put back, ...) carry the same id and settle every asked line of that
// action written before them. The log is append-only, so an action whose
// answer never came keeps its asked lines open: it is "not confirmed" until a
// later line settles it, written when the helper next answers what it holds
// of the action.
//
// How an asked line says what was asked, with the fields every line has:
//   move into holding   module "System junk", action trash, no destination
//   put back            module "System junk", action trash, destination = its path
//   snapshot deletion   module "Local snapshots", destination = the volume
//   maintenance run     module "Maintenance", the command or task as the path

#include "OrvoCore/Removal/ActionLog.hpp"

#include <cstddef>
#include <optional>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <vector>

namespace orvo {

struct AskedAction {
    enum class Kind { hold, putBack, snapshotDeletion, maintenance };
    UUID id;
    Kind kind = Kind::hold;
    // The open asked lines, in the order they were written.
    std::vector<LogEntry> items;

    friend bool operator==(const AskedAction&, const AskedAction&) = default;

    // What an asked line asks for.
    static Kind kindOf(const LogEntry& asked);
    // The asked line of one item: `destination` as the table above gives it.
    static LogEntry line(const UUID& id, std::string module, Destination action, std::string path, int64_t size,
                         std::optional<std::string> destination);
};

// The asked lines that a later line of their action settled, found while the
// lines come in file order. The log window shows an asked line only while it
// is open ("Not confirmed"), beside the lines that settle it once they came,
// and the CSV export writes the lines the window shows.
class SettledAsked {
public:
    // Takes the line numbered `index` in file order; `settled(i)` is told the
    // number of each asked line it settles. Most lines are of no asked action.
    template <class Settled>
    void add(const LogEntry& entry, size_t index, Settled&& settled) {
        if (entry.outcome == Outcome::asked) {
            open_[entry.actionID].push_back(index);
            return;
        }
        if (open_.empty()) return;
        auto at = open_.find(entry.actionID);
        if (at == open_.end()) return;
        for (size_t line : at->second) settled(line);
        open_.erase(at);
    }
    void clear() { open_.clear(); }

private:
    std::unordered_map<UUID, std::vector<size_t>> open_;
};

// A system junk move some Put Back the user asked for didn't bring back in
// whole: for each item whose last Put Back line says it stayed where the
// helper holds it (not put back, or the Put Back not carried out), that line.
// An item whose Put Back found it held no more, or that a later line says is
// back, is none of them.
struct NotPutBack {
    UUID id;
    std::vector<LogEntry> lines; // in the order the items first stayed
    friend bool operator==(const NotPutBack&, const NotPutBack&) = default;
};

// Reads lines in file order and keeps the actions whose asked lines no later
// line of theirs settled, and the moves whose items a Put Back didn't bring back.
class AskedActions {
public:
    void add(const LogEntry& entry);
    // The open actions, oldest asked first; none once `stop` asks to end.
    std::vector<AskedAction> open(std::stop_token stop = {}) const;
    // The moves not put back in whole, in the order an item of each first stayed.
    std::vector<NotPutBack> notPutBack() const;

    struct Reading {
        std::vector<AskedAction> open;
        std::vector<NotPutBack> notPutBack;
    };
    // What the log at `log` holds open now, and not put back; a log that can't
    // be read holds none, nor does one whose reading `stop` asked to end: the
    // reading ends at the next block of the file, whatever that block held,
    // and the log's expiry rewrite is left for a later reading.
    static Reading read(ActionLog& log, std::stop_token stop = {});
    // Of that, the open actions.
    static std::vector<AskedAction> in(ActionLog& log, std::stop_token stop = {}) { return read(log, stop).open; }

private:
    void addPutBackEnd(const LogEntry& entry);

    std::unordered_map<UUID, AskedAction> open_;
    std::vector<UUID> order_; // first asked, first listed; settled ones are skipped
    // By move, each item's line that says it stayed, kept in the order it first stayed.
    std::unordered_map<UUID, std::vector<LogEntry>> notBack_;
    std::vector<UUID> notBackOrder_;
};

} // namespace orvo

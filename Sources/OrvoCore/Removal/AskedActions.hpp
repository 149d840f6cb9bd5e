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

// Reads lines in file order and keeps the actions whose asked lines no later
// line of theirs settled.
class AskedActions {
public:
    void add(const LogEntry& entry);
    // The open actions, oldest asked first.
    std::vector<AskedAction> open() const;
    // What the log at `log` holds open now; a log that can't be read holds none,
    // nor does one whose reading `stop` asked to end (it ends at the next batch).
    static std::vector<AskedAction> in(ActionLog& log, std::stop_token stop = {});

private:
    std::unordered_map<UUID, AskedAction> open_;
    std::vector<UUID> order_; // first asked, first listed; settled ones are skipped
};

} // namespace orvo

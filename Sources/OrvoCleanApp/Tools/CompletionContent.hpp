#pragma once
// What the completion screen shows for an action's report, a later Put Back's
// report and whether a Put Back runs now. Qt-free, so the rules are tested
// without widgets.

#include "OrvoCore/Removal/Executor.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace orvo {

struct CompletionContent {
    struct Row {
        Outcome outcome;
        std::string label;
        std::string count; // plain digits
        std::string size;
    };

    // The byte-count text of what the moved outcomes hold, under "<n> items moved"
    // and/or "<n> items deleted"; for an action that only switched startup items,
    // their count under "items disabled" (or "enabled").
    std::string freed;
    std::string caption;
    // Every item was skipped, failed or left unprocessed: nothing was done, and
    // the header doesn't show the action as done.
    bool nothingDone = false;
    std::vector<std::string> logProblems;
    std::vector<Row> rows;
    std::optional<std::string> putBackLine;
    // Under that line, the items a Put Back couldn't return, each with why, as
    // Copy Problems lists an action's problems; past the first few, a line
    // saying how many more the log holds.
    struct NotPutBack {
        std::string path;
        std::string reason;
        friend bool operator==(const NotPutBack&, const NotPutBack&) = default;
    };
    static constexpr std::size_t notPutBackListed = 10;
    std::vector<NotPutBack> notPutBack;
    std::optional<std::string> notPutBackMore;

    bool nothingToPutBackNote = false;
    bool evictNote = false;
    bool showInTrash = false;
    bool putBackAll = false;
    bool putBackEnabled = false;
    bool copyProblems = false;
    bool leaveEnabled = true; // Back to Results and Done

    // The outcomes that get a row when they occur, in their order.
    static const std::vector<Outcome>& shown();
    // The outcomes whose items count as moved in the header.
    static const std::vector<Outcome>& moved();

    static CompletionContent of(const ActionReport& report, const std::optional<ActionReport>& putBack,
                                bool isPuttingBack);
};

// The Trash paths of the items the action moved there, in the report's order.
std::vector<std::string> trashPaths(const ActionReport& report);

} // namespace orvo

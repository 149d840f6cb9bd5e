/*
 * Turns an action's report, and the report of a later Put Back if there is one, into the plain
 * strings and flags the completion screen lays out. `of` works out the header figure and caption,
 * the outcome rows in the order of shown(), and the Put Back line with the items it couldn't
 * return. It then decides which notes and buttons appear and whether they are enabled. trashPaths
 * gathers the Trash destinations of the moved items for Show in Trash.
 */
#include "OrvoCleanApp/Tools/CompletionContent.hpp"

#include "OrvoCore/Text/S.hpp"
#include "Platform/TextServices.hpp"

#include <algorithm>

namespace orvo {

const std::vector<Outcome>& CompletionContent::shown() {
    // The order here is the row order. An outcome missing from this list gets no row, whatever
    // count the report holds.
    static const std::vector<Outcome> list{
        Outcome::movedToTrash,   Outcome::permanentlyDeleted,      Outcome::quarantined,
        Outcome::evicted,        Outcome::disabled,                Outcome::enabled,
        Outcome::goneWithAnotherPath,
        Outcome::skippedChangedSinceScan, Outcome::skippedInUse,   Outcome::skippedLocked,
        Outcome::skippedNoTrash, Outcome::failed,                  Outcome::notProcessed};
    return list;
}

const std::vector<Outcome>& CompletionContent::moved() {
    // These four outcomes are the ones whose sizes are summed into the header's byte figure.
    static const std::vector<Outcome> list{Outcome::movedToTrash, Outcome::permanentlyDeleted, Outcome::quarantined,
                                           Outcome::evicted};
    return list;
}

CompletionContent CompletionContent::of(const ActionReport& report, const std::optional<ActionReport>& putBack,
                                        bool isPuttingBack) {
    CompletionContent made;
    int64_t bytes = 0;
    for (Outcome outcome : moved()) bytes += report.size(outcome);
    // The header names what the action did: items deleted for good were not
    // moved anywhere, and a switched startup item freed nothing.
    const int64_t deleted = report.count(Outcome::permanentlyDeleted);
    const int64_t movedAway =
        report.count(Outcome::movedToTrash) + report.count(Outcome::quarantined) + report.count(Outcome::evicted);
    const int64_t disabled = report.count(Outcome::disabled);
    const int64_t enabled = report.count(Outcome::enabled);
    // Only switches happened, so the header shows a count, not bytes. Example: 3 disabled and 0
    // enabled give "3", with the flag false because something was disabled.
    if (movedAway + deleted == 0 && disabled + enabled > 0) {
        // One action switches one way; the count holds both should a report say otherwise.
        made.freed = platform::formatInteger(disabled + enabled);
        made.caption = S::doneToggledCaption(disabled == 0, disabled + enabled);
    } else {
        // What a Put Back brought back is no longer away: the header counts what still is.
        const int64_t returned = putBack ? putBack->count(Outcome::putBack) : 0;
        // Example: 10 items moved away and 4 brought back give 6. Both the count and the bytes are
        // clamped at zero should the Put Back report more than was moved.
        const int64_t stillAway = std::max<int64_t>(0, movedAway - returned);
        if (putBack) bytes = std::max<int64_t>(0, bytes - putBack->size(Outcome::putBack));
        made.freed = platform::formatByteCount(bytes);
        // Examples: 3 moved and 2 deleted give "3 moved, 2 deleted". 0 moved and 2 deleted give
        // only the deleted part, with no leading comma. With nothing moved and nothing deleted,
        // the moved caption still shows its 0.
        if (movedAway > 0 || deleted == 0) made.caption = S::doneCaption(stillAway);
        if (deleted > 0) made.caption += (made.caption.empty() ? "" : ", ") + S::doneDeletedCaption(deleted);
        if (returned > 0) made.caption += ", " + S::donePutBackCaption(returned);
    }

    // An empty report never counts as nothing done. Otherwise every entry's outcome must be one of
    // Outcomes::fromChecks.
    made.nothingDone = !report.entries.empty() && std::all_of(report.entries.begin(), report.entries.end(),
                                                               [](const LogEntry& entry) {
                                                                   return Outcomes::fromChecks.contains(entry.outcome);
                                                               });

    if (report.logError) made.logProblems.push_back(S::logWriteFailed(*report.logError));
    if (putBack && putBack->logError) made.logProblems.push_back(S::logWriteFailed(*putBack->logError));

    for (Outcome outcome : shown()) {
        const int64_t count = report.count(outcome);
        // Outcomes with no items get no row.
        if (count < 1) continue;
        made.rows.push_back({outcome, S::outcome(outcome), std::to_string(count),
                             platform::formatByteCount(report.size(outcome))});
    }
    if (putBack)
        made.putBackLine = S::outcome(Outcome::putBack) + ": " + std::to_string(putBack->count(Outcome::putBack)) +
                           " \u00B7 " + S::outcome(Outcome::putBackFailed) + ": " +
                           std::to_string(putBack->count(Outcome::putBackFailed));
    if (putBack) {
        int64_t more = 0;
        for (const auto& entry : putBack->entries) {
            if (entry.outcome != Outcome::putBackFailed) continue;
            // Only the first notPutBackListed failures are listed. Example: 13 failures list 10
            // items, and more ends at 3.
            if (made.notPutBack.size() == notPutBackListed) {
                ++more;
                continue;
            }
            // An entry with no reason of its own shows the Put Back failure label.
            made.notPutBack.push_back({entry.originalPath, entry.reason.value_or(S::outcome(Outcome::putBackFailed))});
        }
        if (more > 0) made.notPutBackMore = S::notPutBackMore(more);
    }

    const int64_t trashed = report.count(Outcome::movedToTrash);
    // The note shows when items were deleted for good and none went to the Trash.
    made.nothingToPutBackNote = trashed == 0 && report.count(Outcome::permanentlyDeleted) >= 1;
    made.evictNote = report.count(Outcome::evicted) >= 1;
    made.showInTrash = trashed >= 1;
    // Offered when anything went to the Trash, quarantine or eviction. It is enabled only while no
    // Put Back report exists, so it can run once per report.
    made.putBackAll =
        trashed >= 1 || report.count(Outcome::quarantined) + report.count(Outcome::evicted) >= 1;
    made.putBackEnabled = !putBack;
    made.copyProblems = !report.problemsText().empty();
    // Back to Results and Done stay disabled while a Put Back is running.
    made.leaveEnabled = !isPuttingBack;
    return made;
}

std::vector<std::string> trashPaths(const ActionReport& report) {
    std::vector<std::string> paths;
    // Trash entries without a recorded destination are left out.
    for (const auto& entry : report.entries)
        if (entry.outcome == Outcome::movedToTrash && entry.destination) paths.push_back(*entry.destination);
    return paths;
}

} // namespace orvo

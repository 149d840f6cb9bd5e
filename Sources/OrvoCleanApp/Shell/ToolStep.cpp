/*
 * Chooses which step a tool page shows for its session's phase, and builds the sentence spoken
 * when a scan or an action finishes. The scan sentence comes from the result's counts. The action
 * sentence weighs the report's entries against the non-empty lines of its problems text.
 */
#include "OrvoCleanApp/Shell/ToolStep.hpp"

#include "OrvoCore/Text/S.hpp"
#include "OrvoScanners/StorageMap/StorageTree.hpp"

#include <string_view>

namespace orvo {

ToolStep toolStep(Session::Phase phase, const std::optional<ScanResult>& result) {
    switch (phase) {
    case Session::Phase::idle:
        return ToolStep::scope;
    case Session::Phase::scanning:
        return ToolStep::scanning;
    case Session::Phase::results:
        // A result whose payload is not a storage tree, or that has no payload, falls through to
        // the plain results list.
        if (result && dynamic_cast<const StorageTree*>(result->payload.get())) return ToolStep::storageMap;
        return ToolStep::results;
    case Session::Phase::acting:
        return ToolStep::acting;
    case Session::Phase::completed:
        return ToolStep::completion;
    }
    // This is reached only for a phase value outside the listed cases.
    return ToolStep::scope;
}

namespace {

// Lines of the report's problems text that hold something.
int64_t problemLines(const ActionReport& report) {
    int64_t lines = 0;
    std::string text = report.problemsText();
    std::string_view rest = text;
    // For example, "a\n\nb\n" counts 2: the empty middle line is skipped, and the loop ends once
    // the final newline leaves nothing.
    while (!rest.empty()) {
        auto end = rest.find('\n');
        auto line = rest.substr(0, end);
        if (!line.empty()) ++lines;
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return lines;
}

} // namespace

std::optional<std::string> announcementText(Session::Phase phase, const std::optional<ScanResult>& result,
                                            const std::optional<ActionReport>& report) {
    switch (phase) {
    case Session::Phase::completed: {
        if (!report) return std::nullopt;
        int64_t problems = problemLines(*report);
        // Each problem line is taken as one entry that was not handled. For example, 5 entries and
        // 2 problem lines announce 3 handled and 2 problems.
        int64_t handled = static_cast<int64_t>(report->entries.size()) - problems;
        return S::announceActionDone(handled, problems);
    }
    case Session::Phase::results:
        if (!result) return std::nullopt;
        return S::announceScanDone(static_cast<int64_t>(result->items.size()),
                                   static_cast<int64_t>(result->notChecked.size()), result->isPartial);
    default:
        return std::nullopt;
    }
}

} // namespace orvo

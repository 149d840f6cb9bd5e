#pragma once
// What a tool page shows for its session's phase, and what it says aloud when
// the phase changes. Qt-free, so the rules are tested without widgets.

#include "OrvoCore/Removal/Executor.hpp"
#include "OrvoCore/Scan/ScanModel.hpp"
#include "OrvoCore/Session/Session.hpp"

#include <optional>
#include <string>

namespace orvo {

// The steps of a tool page, one screen each.
enum class ToolStep { scope, scanning, results, storageMap, acting, completion };

// Results show the storage map only when the result carries a storage tree;
// a result without one, or no result at all, shows the results list.
ToolStep toolStep(Session::Phase phase, const std::optional<ScanResult>& result);
inline ToolStep toolStep(const Session& session) { return toolStep(session.phase(), session.result()); }

// The spoken summary for a phase the session has just entered: the scan's
// figures on entering results, the action's on entering completed, nothing
// otherwise or when the result or report it needs is absent.
std::optional<std::string> announcementText(Session::Phase phase, const std::optional<ScanResult>& result,
                                            const std::optional<ActionReport>& report);

} // namespace orvo

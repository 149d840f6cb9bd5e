#pragma once
// Action-log appends a screen makes after an action: off the main thread, and
// waited for at the worker owner's end, so an entry is never lost to a page
// that closes while it is written.

#include "OrvoCleanApp/Services/BackgroundWork.hpp"
#include "OrvoCore/Removal/ActionLog.hpp"

#include <memory>
#include <vector>

namespace orvo {

// Appends `entries` on a worker of `work`; nothing happens when there are none.
// A log that can't be written never stops the screen: the failure is dropped.
void appendInBackground(BackgroundWork& work, std::shared_ptr<ActionLog> log, std::vector<LogEntry> entries);

} // namespace orvo

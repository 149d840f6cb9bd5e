#include "OrvoCleanApp/Services/LogWrites.hpp"

namespace orvo {

void appendInBackground(BackgroundWork& work, std::shared_ptr<ActionLog> log, std::vector<LogEntry> entries) {
    if (entries.empty() || !log) return;
    work.start(
        [log = std::move(log), entries = std::move(entries)] {
            try {
                log->append(entries);
            } catch (...) {
                // A log that can't be written never stops the page.
            }
        },
        BackgroundWork::AtEnd::finish);
}

} // namespace orvo

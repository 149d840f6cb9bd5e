// The action log: each line as read back, the rewrite that drops old entries,
// and the export.
#include "FuzzSupport.hpp"
#include "OrvoCore/Removal/ActionLog.hpp"
#include "Platform/Errors.hpp"

using namespace orvo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const auto folder = fuzz::sandbox() / "log";
    fuzz::writeFile("log/actions.jsonl", fuzz::text(data, size));
    try {
        ActionLog log(folder, std::nullopt);
        auto entries = log.entries(Date::now());
        if (!entries.empty()) {
            (void)log.entries(entries.front().actionID);
            for (const auto& entry : entries) (void)decodeLogLine(encodeLogLine(entry));
        }
        log.exportCSV(fuzz::sandbox() / "log-export.csv");
        // Dropping old entries rewrites the file without them.
        log.setRetention(ActionLog::defaultRetention);
        (void)log.entries(Date::now());
    } catch (const UserError&) {
    }
    return 0;
}

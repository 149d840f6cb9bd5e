// The action log: each line as read back, the rewrite that drops old entries,
// and the export.
#include "FuzzSupport.hpp"
#include "OrvoCore/Removal/ActionLog.hpp"
#include "Platform/Errors.hpp"

#include <algorithm>
#include <cstdlib>
#include <string_view>

using namespace orvo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const auto folder = fuzz::sandbox() / "log";
    const std::string_view text = fuzz::text(data, size);
    // Whatever the quick line reader answers, the JSON parser answers the same.
    for (std::string_view rest = text; !rest.empty();) {
        const std::string_view line = rest.substr(0, rest.find('\n'));
        rest.remove_prefix(std::min(rest.size(), line.size() + 1));
        LogEntry quick;
        if (decodeLogLineQuickly(line, quick) && decodeLogLineFully(line) != quick) std::abort();
    }
    fuzz::writeFile("log/actions.jsonl", text);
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

#include "OrvoCleanApp/State/SettingsTable.hpp"

#include "OrvoCleanApp/State/ToolRegistry.hpp"

namespace orvo::Settings {

std::set<std::string> checkedToolsByDefault() {
    std::set<std::string> keys;
    for (const auto& row : ToolRegistry::tools())
        if (row.checkedByDefault) keys.emplace(row.key);
    return keys;
}

} // namespace orvo::Settings

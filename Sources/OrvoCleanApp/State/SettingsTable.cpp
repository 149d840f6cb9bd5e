/*
 * Builds whole setting sets by walking the table: each line's default, or each line read from the
 * store, plus the check-up's starting tools.
 */
#include "OrvoCleanApp/State/SettingsTable.hpp"

#include "OrvoCleanApp/State/ToolRegistry.hpp"

namespace orvo::Settings {

std::set<std::string> checkedToolsByDefault() {
    std::set<std::string> keys;
    for (const auto& row : ToolRegistry::tools())
        if (row.checkedByDefault) keys.emplace(row.key);
    return keys;
}

Values defaults() {
    Values values;
    // The line's member pointer picks the member, so each line fills exactly its own member.
    forEach([&](const auto& setting) { values.*setting.member = setting.fallback(); });
    return values;
}

Values read(const platform::UserDefaults& store) {
    Values values;
    // Each line falls back to its default alone, so one bad stored value leaves the others
    // untouched.
    forEach([&](const auto& setting) { values.*setting.member = setting.read(store); });
    return values;
}

} // namespace orvo::Settings

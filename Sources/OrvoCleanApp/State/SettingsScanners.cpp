/*
 * Swaps a session's scanner for one rebuilt from settings, through the rebuild hook its module's
 * tool registry row supplies.
 */
#include "OrvoCleanApp/State/SettingsScanners.hpp"

#include "OrvoCleanApp/State/ToolRegistry.hpp"

namespace orvo::SettingsScanners {

std::shared_ptr<const ModuleScanner> rebuild(const std::shared_ptr<const ModuleScanner>& current,
                                             const ScannerSettings& settings) {
    if (!current) return nullptr;
    const auto* row = ToolRegistry::find(current->moduleID());
    // Null keeps the current scanner: none given, no row for its module, or a row without a hook.
    if (!row || !row->rebuildScanner) return nullptr;
    return row->rebuildScanner(*current, settings);
}

} // namespace orvo::SettingsScanners

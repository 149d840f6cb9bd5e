#pragma once
// The fixed texts of the general and exclusions panes of the settings window.
// Part of the text table (see FixedTexts.hpp for its rules); a screen includes
// only its own areas, so changing one text rebuilds only what shows it.

#include <string_view>

namespace orvo::S {

// Settings: general and exclusions
inline constexpr std::string_view settingsGeneral = "General";
inline constexpr std::string_view settingsExclusions = "Exclusions";
inline constexpr std::string_view permanentToggle = "Permanently delete regenerable caches";
inline constexpr std::string_view permanentNote = "Off by default. When on, caches that apps rebuild automatically are deleted instead of moved to the Trash, after a confirmation that says “Permanently Delete”. Everything else always goes to the Trash.";
inline constexpr std::string_view logRetention = "Keep the action log for";
inline constexpr std::string_view freshnessNote = "Results older than one hour are marked as possibly out of date.";
inline constexpr std::string_view builtInExclusions = "Never scanned (built in)";
inline constexpr std::string_view yourExclusions = "Never scanned (yours)";
inline constexpr std::string_view addExclusion = "Add…";

} // namespace orvo::S

#pragma once
// The fixed texts of the scope page and the scanning screen.
// Part of the text table (see FixedTexts.hpp for its rules); a screen includes
// only its own areas, so changing one text rebuilds only what shows it.

#include <string_view>

namespace orvo::S {

// Scope and scanning
inline constexpr std::string_view scopeTitle = "What to scan";
inline constexpr std::string_view addFolder = "Add Folder…";
inline constexpr std::string_view removeLocation = "Remove";
inline constexpr std::string_view scan = "Scan";
inline constexpr std::string_view scanHelp = "Look through the chosen locations. Nothing is changed by a scan.";
inline constexpr std::string_view noScope = "Choose at least one folder or volume to scan.";
inline constexpr std::string_view otherTaskRunning = "Another scan is running";
inline constexpr std::string_view scanPlaceMissing = "A place to scan isn't there: choose it again or remove it.";
inline constexpr std::string_view unavailable = "Unavailable — choose it again";
inline constexpr std::string_view devScopeOnly = "Development build: only test volumes (OrvoTest-… or OrvoLab) can be scanned.";
inline constexpr std::string_view scanning = "Scanning…";
inline constexpr std::string_view stop = "Stop";
inline constexpr std::string_view stopScanTitle = "Stop scanning?";
inline constexpr std::string_view stopScanBody = "Results so far will be kept as a partial result.";
inline constexpr std::string_view keepScanning = "Keep Scanning";

} // namespace orvo::S

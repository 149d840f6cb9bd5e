#pragma once
// The fixed texts of the maintenance page.
// Part of the text table (see FixedTexts.hpp for its rules); a screen includes
// only its own areas, so changing one text rebuilds only what shows it.

#include <string_view>

namespace orvo::S {

// Maintenance
inline constexpr std::string_view maintenanceTool = "Maintenance";
inline constexpr std::string_view maintenanceNote = "Housekeeping tasks macOS can run itself, one at a time, each after a confirmation. They don't remove your files.";
inline constexpr std::string_view maintenanceRun = "Run…";
// The confirmation's button acts at once: no ellipsis.
inline constexpr std::string_view maintenanceConfirmRun = "Run";
inline constexpr std::string_view maintenanceOpenWith = "Rebuild the \"Open With\" list";
inline constexpr std::string_view maintenanceOpenWithNote = "Removes duplicate and stale apps from the Open With menu. Runs as you; no helper needed.";
// Where flushing the DNS cache found no cache running, and where no search indexer runs for the user.
inline constexpr std::string_view maintenanceNothingToFlush = "Nothing to flush: no DNS cache runs on this computer.";
// A task that nothing on this system can do.
inline constexpr std::string_view maintenanceNotAvailable = "Not available on this system.";
inline constexpr std::string_view maintenanceNoIndexer = "Not available on this system: no file search indexer (Tracker or Baloo) runs for you here.";

} // namespace orvo::S

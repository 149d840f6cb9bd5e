#pragma once
// Texts of the shell's later additions: the quit question once its work has
// ended, a file no program opens, the Kind column's folder and log, a build
// without a version, and the storage map's volume line. Kept out of the fixed
// table, which nearly every file includes; they go through S::shown like it.

#include <string>
#include <string_view>

namespace orvo::S {

// The quit question once the work it asked about has ended while it was open.
inline constexpr std::string_view quitDoneTitle = "Quit Orvo Clean?";
inline constexpr std::string_view quitScanDoneBody = "The scan has finished. Its results will be lost.";
inline constexpr std::string_view quitWorkDoneBody = "The work has finished: nothing is left unprocessed.";

inline constexpr std::string_view noProgramOpensFile = "No program on this computer opens this kind of file.";

// The Kind column's words for a folder and for a log, which their extension doesn't tell.
inline constexpr std::string_view kindFolder = "Folder";
inline constexpr std::string_view kindLog = "Log";

inline constexpr std::string_view updateDevelopmentBuild = "Development build (built from source, without a version)";

// Under the title of a map of a folder inside a volume: the volume it is on.
inline std::string mapOnVolume(std::string_view volume) { return "On " + std::string(volume); }

} // namespace orvo::S

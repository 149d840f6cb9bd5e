#pragma once
// The fixed texts of the action log and its screen.
// Part of the text table (see FixedTexts.hpp for its rules); a screen includes
// only its own areas, so changing one text rebuilds only what shows it.

#include <string_view>

namespace orvo::S {

// Action log
inline constexpr std::string_view logTitle = "Action Log";
inline constexpr std::string_view logTime = "Time";
inline constexpr std::string_view logTool = "Tool";
inline constexpr std::string_view logItem = "Item";
inline constexpr std::string_view logResult = "Result";
inline constexpr std::string_view logDetails = "Details";
inline constexpr std::string_view logFileName = "Orvo Clean log.csv";
inline constexpr std::string_view forever = "Forever";
inline constexpr std::string_view ok = "OK";
inline constexpr std::string_view exportCSV = "Export CSV…";
inline constexpr std::string_view allOutcomes = "All outcomes";
inline constexpr std::string_view pendingRefusedTitle = "Moves cut short are not finished";
inline constexpr std::string_view pendingRefusedFolderTitle = "The folder for moves isn't yours alone";
inline constexpr std::string_view pendingRefusedBody = "Others may write in the folder where moves are written down, so nothing in it is trusted. Make it yours alone (chmod 700) and open Orvo Clean again:";
inline constexpr std::string_view logEmpty = "No actions recorded yet.";

} // namespace orvo::S

/*
 * Holds the overview page's fixed wording: labels for space freed over three periods, the status
 * rows for disk, Trash, uptime and Full Disk Access, and the suggestions with their dismiss and
 * reset choices. Like the rest of the table, each entry is an inline constexpr std::string_view in
 * orvo::S.
 */
#pragma once
// The fixed texts of the overview and its suggestions.
// Part of the text table (see FixedTexts.hpp for its rules); a screen includes
// only its own areas, so changing one text rebuilds only what shows it.

#include <string_view>

namespace orvo::S {

// Overview and suggestions
inline constexpr std::string_view overviewTool = "Overview";
inline constexpr std::string_view overviewFreed = "Space freed";
inline constexpr std::string_view thisWeek = "This week";
inline constexpr std::string_view thisMonth = "This month";
inline constexpr std::string_view allTime = "All time";
inline constexpr std::string_view itemsHandled = "Items handled";
inline constexpr std::string_view itemsPutBack = "Put back";
inline constexpr std::string_view overviewStatus = "Status";
// Same words as cardDisk in the menu bar texts, kept under a separate name because both live in
// orvo::S and each text can change on its own.
inline constexpr std::string_view startupDisk = "Startup disk";
inline constexpr std::string_view diskAvailable = "Available";
inline constexpr std::string_view diskPurgeable = "Purgeable";
inline constexpr std::string_view trashSize = "Trash";
inline constexpr std::string_view trashNeedsAccess = "needs Full Disk Access to measure";
inline constexpr std::string_view uptime = "Running since the last restart";
inline constexpr std::string_view fullDiskAccess = "Full Disk Access";
// Lowercase like never below, so these read as values following a row label such as fullDiskAccess
// or lastRun.
inline constexpr std::string_view granted = "granted";
inline constexpr std::string_view notGranted = "not granted";
inline constexpr std::string_view unknown = "unknown";
inline constexpr std::string_view lastRun = "Last run";
inline constexpr std::string_view never = "never";
inline constexpr std::string_view nextSteps = "Next steps";
inline constexpr std::string_view notNow = "Not now";
// notNow and dontShowAgain are the two ways the text offers to dismiss a suggestion;
// resetSuggestions words the way back from the second.
inline constexpr std::string_view dontShowAgain = "Don’t show again";
inline constexpr std::string_view resetSuggestions = "Show hidden suggestions again";
inline constexpr std::string_view nothingToSuggest = "Nothing to suggest right now.";
inline constexpr std::string_view suggestLowSpace = "The startup disk is getting full. Large & old files and the Storage map show what takes the space.";
// The two weeks here and the 1 GB below are written into the sentences, so changing the limit
// behind either suggestion means editing its text too.
inline constexpr std::string_view suggestLongUptime = "The Mac hasn’t restarted in over two weeks. A restart frees memory that apps hold on to.";
inline constexpr std::string_view suggestBigTrash = "The Trash holds over 1 GB. Finder’s Empty Trash frees it.";
inline constexpr std::string_view suggestNoFDA = "Without Full Disk Access, some locations can’t be checked. Orvo Clean asks for it only when a tool needs it.";
inline constexpr std::string_view openTool = "Open";

} // namespace orvo::S

#pragma once
// The fixed texts of the ignore list, its settings pane and its sheet.
// Part of the text table (see FixedTexts.hpp for its rules); a screen includes
// only its own areas, so changing one text rebuilds only what shows it.

#include <string_view>

namespace orvo::S {

// Ignore List
inline constexpr std::string_view ignoreListTab = "Ignore List";
inline constexpr std::string_view ignoreHere = "Ignore in This Tool";
inline constexpr std::string_view ignoreEverywhere = "Ignore in All Tools";
inline constexpr std::string_view ignoreItem = "This Item";
inline constexpr std::string_view ignoreFolder = "The Folder It's In, and Everything Inside";
inline constexpr std::string_view undo = "Undo";
inline constexpr std::string_view ignoreUndoName = "Ignore List Change";
inline constexpr std::string_view showIgnoreList = "Show Ignore List";
inline constexpr std::string_view ignoreSearch = "Search the Ignore List";
inline constexpr std::string_view ignoreSectionEmpty = "Nothing ignored";
inline constexpr std::string_view ignoreResetSection = "Reset…";
inline constexpr std::string_view ignoreResetAll = "Reset All…";
inline constexpr std::string_view ignoreResetAllTitle = "Clear the whole Ignore List?";
inline constexpr std::string_view ignoreResetNote = "A copy of the list is saved first, next to the action log, so you can import it to restore.";
inline constexpr std::string_view ignoreResetConfirm = "Clear";
inline constexpr std::string_view ignoreAddHelp = "Add files or folders to ignore";
inline constexpr std::string_view ignoreRemoveHelp = "Remove from the Ignore List (Undo is available)";
inline constexpr std::string_view ignoreImport = "Import…";
inline constexpr std::string_view ignoreExport = "Export…";
inline constexpr std::string_view ignoreImportFailed = "That file isn't a Orvo Clean Ignore List.";
inline constexpr std::string_view ignoreUnavailable = "The Ignore List file couldn't be read.";
inline constexpr std::string_view ignoreHow = "Ignore";
inline constexpr std::string_view ignoreWhere = "In";
inline constexpr std::string_view ignoreAddButton = "Add to Ignore List";
inline constexpr std::string_view ignoreAppNote = "Apps chosen with “Folder and everything inside” are ignored by their identifier, so they stay ignored if moved.";
inline constexpr std::string_view ignoreAdded = "added";
inline constexpr std::string_view ignoreFrom = "from";

} // namespace orvo::S

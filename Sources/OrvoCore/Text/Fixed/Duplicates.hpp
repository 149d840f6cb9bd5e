#pragma once
// The fixed texts of the duplicate files tool and the kind and location filters of file lists.
// Part of the text table (see FixedTexts.hpp for its rules); a screen includes
// only its own areas, so changing one text rebuilds only what shows it.

#include <string_view>

namespace orvo::S {

// Duplicate files
inline constexpr std::string_view dupTool = "Duplicate files";
inline constexpr std::string_view dupToolNote = "Finds files and bundles whose contents are exactly the same, whatever their names or dates. Choose the folders to compare.";
inline constexpr std::string_view dupMinimum = "Ignore files smaller than";
inline constexpr std::string_view dupMinimumNote = "Smaller files are skipped and counted. Bundles (apps, packages) are compared at any size.";
inline constexpr std::string_view anySize = "Compare every size";
inline constexpr std::string_view dupSkipHeader = "Skip while comparing";
inline constexpr std::string_view dupSkipHidden = "Hidden files";
inline constexpr std::string_view dupAlwaysSkipped = "Always skipped: the Trash, photo and music libraries, and cloud files that aren't downloaded.";
inline constexpr std::string_view keepInAll = "Keep One Copy in Every Group";
inline constexpr std::string_view keepInThis = "Keep One Copy in This Group";
inline constexpr std::string_view keepNewest = "Keep the Most Recently Modified";
inline constexpr std::string_view keepOldest = "Keep the Oldest Modified";
inline constexpr std::string_view keepShortestPath = "Keep the Copy with the Shortest Path";
inline constexpr std::string_view keepInsideFolder = "Keep the Copy Inside a Folder…";
inline constexpr std::string_view allCopiesMenu = "Remove All Copies of This File…";
inline constexpr std::string_view allCopiesTitle = "Select every copy, including the last one?";
inline constexpr std::string_view allCopiesBody = "No copy of this file will be left in the chosen locations. They go to the Trash, so you can put them back.";
inline constexpr std::string_view allCopiesConfirm = "Select All Copies";
inline constexpr std::string_view keptHeader = "Stays where it is (the copy you keep)";
inline constexpr std::string_view kindFilter = "Kind";
inline constexpr std::string_view allKinds = "All kinds";
// The Kind column's words for a folder and for a log, which their extension doesn't tell.
inline constexpr std::string_view kindFolder = "Folder";
inline constexpr std::string_view kindLog = "Log";
inline constexpr std::string_view noProgramOpensFile = "No program on this computer opens this kind of file.";
inline constexpr std::string_view locationFilter = "Location";
inline constexpr std::string_view allLocations = "All locations";
inline constexpr std::string_view storage = "Storage";
inline constexpr std::string_view contentHash = "Content fingerprint";
inline constexpr std::string_view dupLinkedReason = "Another path to the same file. Removing one frees 0 bytes.";
inline constexpr std::string_view dupLinkedCategory = "Linked files";
inline constexpr std::string_view dupLinkedProtected = "a link to the same file, not a copy: removing it frees 0 bytes";
inline constexpr std::string_view dupUnreadable = "couldn't be read to re-check its content";
inline constexpr std::string_view dupChanged = "content changed since scan";

} // namespace orvo::S

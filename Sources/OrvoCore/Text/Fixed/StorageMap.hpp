/*
 * Holds the wording of the storage map: its notes, the volume figures, navigation labels, the
 * reasons shown for a node, and lowercase fragments that say what a node is.
 */
#pragma once
// The fixed texts of the storage map.
// Part of the text table (see FixedTexts.hpp for its rules); a screen includes
// only its own areas, so changing one text rebuilds only what shows it.

#include <string_view>

namespace orvo::S {

// Storage map
inline constexpr std::string_view mapTool = "Storage map";
inline constexpr std::string_view mapToolNote = "Shows where space goes on a disk or in a folder, largest first. Open folders to look deeper; tick what you want to move to the Trash.";
inline constexpr std::string_view chooseDiskOrFolder = "Choose Disk or Folder…";
inline constexpr std::string_view measureNote = "Sizes are size on disk (the space files take). Each item's details also show its logical size.";
inline constexpr std::string_view volCapacity = "Capacity";
inline constexpr std::string_view volAvailable = "Available";
inline constexpr std::string_view volPurgeable = "Purgeable";
// Full sentences, unlike the single-word figure labels above it; this one says purgeable space
// can't be removed from the map.
inline constexpr std::string_view volPurgeableHelp = "Space macOS frees by itself when needed (for example, local snapshots and caches it manages). It can't be removed here.";
inline constexpr std::string_view mapMeasured = "Measured in this map";
inline constexpr std::string_view mapUnmeasured = "Not measured";
// States that the unmeasured figure is used space, not free space, and names three sources of the
// gap; it is the help text for mapUnmeasured.
inline constexpr std::string_view mapUnmeasuredHelp = "Used space this map couldn't measure: system areas that are never scanned, folders that couldn't be read, and other users' files. It isn't free space.";
inline constexpr std::string_view colItems = "Items";
inline constexpr std::string_view showHidden = "Show Hidden Files";
inline constexpr std::string_view goBack = "Back";
inline constexpr std::string_view goForward = "Forward";
inline constexpr std::string_view openFolder = "Open Folder";
inline constexpr std::string_view mapEmptyFolder = "Nothing here takes space on disk";
inline constexpr std::string_view sharedHelp = "Shares storage with another file: freeing it may free less than its size.";
inline constexpr std::string_view mapReason = "Chosen in the storage map.";
inline constexpr std::string_view mapStaysReason = "Can't be moved with its folder, so it stays.";
inline constexpr std::string_view staysHeader = "Stays where it is (can't be moved with its folder)";
// This and nodeLinked both describe hard links: this one says the node adds 0 bytes to the total,
// and nodeLinked says removing it frees nothing.
inline constexpr std::string_view nodeCountedElsewhere = "Another path to a file already counted in this map, so it adds 0 bytes here.";
inline constexpr std::string_view nodeCloudOnly = "In the cloud only: not downloaded to this Mac, so nothing here to remove.";
inline constexpr std::string_view nodeHidden = "Hidden in Finder.";
// The quoted title must match includeLocked ("Include Locked Item") character for character; only
// here does it sit inside curly quotes.
inline constexpr std::string_view nodeLocked = "Locked. Tick it only after choosing “Include Locked Item”.";
inline constexpr std::string_view nodeLinked = "Other paths lead to this same file (hard links), so removing this one frees nothing.";
// From here to the end, each value is a lowercase fragment with no stop, telling what the node is:
// bookkeeping, cloud-only, unreadable, or a protected place.
inline constexpr std::string_view mapSystem = "file-system bookkeeping, used by macOS";
inline constexpr std::string_view mapCloud = "stored in the cloud only: nothing on this Mac to remove";
inline constexpr std::string_view mapUnreadable = "couldn't be read, so it can't be checked";
// mapRoot to mapOtherUser name a place rather than a state, from the mapped folder down to another
// user's files.
inline constexpr std::string_view mapRoot = "the folder being mapped";
inline constexpr std::string_view mapSystemLocation = "a system location";
inline constexpr std::string_view mapDiskTop = "the top of a disk";
inline constexpr std::string_view mapHome = "your home folder";
inline constexpr std::string_view mapHomeFolder = "a standard folder of your home";
inline constexpr std::string_view mapLibrary = "a folder macOS and apps rely on";
inline constexpr std::string_view mapOtherUser = "another user's files";

} // namespace orvo::S

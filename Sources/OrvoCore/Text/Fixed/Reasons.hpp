#pragma once
// The fixed texts of the reasons recorded with outcomes and unchecked locations, shown on several screens and kept in the action log.
// Part of the text table (see FixedTexts.hpp for its rules); a screen includes
// only its own areas, so changing one text rebuilds only what shows it.

#include <string_view>

namespace orvo::S {

// Reasons recorded with outcomes and unchecked locations
inline constexpr std::string_view rStoppedBefore = "stopped before this item";
inline constexpr std::string_view rAppInUse = "its app is in use";
inline constexpr std::string_view rAppNotMoved = "kept because its app wasn't moved";
inline constexpr std::string_view rProtected = "protected location";
inline constexpr std::string_view rCantToggle = "this item can't be turned off or on";
inline constexpr std::string_view rInUse = "in use by a running app";
inline constexpr std::string_view rNoTrash = "this volume has no Trash";
inline constexpr std::string_view rPermanentNotPermitted = "permanent deletion not permitted for this item";
inline constexpr std::string_view rPermanentlyDeleted = "permanently deleted";
inline constexpr std::string_view rPathChanged = "its path now goes through a link";
inline constexpr std::string_view rKindChanged = "changed between a file and a folder since the scan";
inline constexpr std::string_view rContainsMount = "contains a mounted volume";
inline constexpr std::string_view rLockedInside = "contains a locked item";
inline constexpr std::string_view rGone = "no longer exists";
inline constexpr std::string_view rLink = "replaced by a link";
inline constexpr std::string_view rSizeChanged = "size changed since scan";
inline constexpr std::string_view rModified = "modified since scan";
inline constexpr std::string_view rNotInTrash = "no longer in the Trash";
// An item of the holding area that a put back returned already.
inline constexpr std::string_view rAlreadyPutBack = "already put back";
inline constexpr std::string_view rNotInHoldingArea = "no longer in the holding area";
inline constexpr std::string_view rTrashNameReused = "a different item now has this name in the Trash";
inline constexpr std::string_view rLogFailed = "not processed: the action log couldn't be written";
inline constexpr std::string_view rAgentStopped = "stopped for this session";
inline constexpr std::string_view rOccupied = "something else is now at the original location";
inline constexpr std::string_view rCouldNotEnumerate = "could not enumerate";
inline constexpr std::string_view rNotAvailable = "not available on this system";
inline constexpr std::string_view rNoCopyStays = "no other copy would stay";
inline constexpr std::string_view rKeptCopyChanged = "the copy that would stay has changed or is gone";
inline constexpr std::string_view rNotCloudItem = "not an iCloud file any more";
inline constexpr std::string_view rCloudKeeps = "iCloud keeps the file";
inline constexpr std::string_view rDownloadRequested = "download requested from iCloud";
inline constexpr std::string_view rHelperNotInCatalog = "not in the system junk list";
inline constexpr std::string_view rHelperBadArguments = "refused: not a valid snapshot or volume";
inline constexpr std::string_view rHelperCouldntStart = "the command couldn't start";

} // namespace orvo::S

/*
 * Holds the fixed wording of the photos library tool: its description, the access states and the
 * settings link, the scan scope, the selection and delete flow that hands deletion to Photos, and
 * the empty result. Each entry is an inline constexpr std::string_view in orvo::S, like the rest
 * of the table.
 */
#pragma once
// The fixed texts of the photos library tool.
// Part of the text table (see FixedTexts.hpp for its rules); a screen includes
// only its own areas, so changing one text rebuilds only what shows it.

#include <string_view>

namespace orvo::S {

// Photos library
inline constexpr std::string_view photosTool = "Photos library";
// The 30-day recovery period appears here, in photosConfirmBody and in photosRecentlyDeletedNote;
// all three must say the same.
inline constexpr std::string_view photosNote = "Finds near-identical photos inside your Photos library (resized, re-saved, slightly edited, burst shots) and suggests which one of each set to keep. Deleting goes through Photos itself: the photos land in Recently Deleted, where Photos can put them back for 30 days.";
inline constexpr std::string_view photosAccessHeader = "Access";
inline constexpr std::string_view photosAccessOK = "Orvo Clean can read your Photos library and ask Photos to delete.";
inline constexpr std::string_view photosAllow = "Allow Access to Photos";
inline constexpr std::string_view photosDenied = "Access to Photos was refused. You can allow it in System Settings › Privacy & Security › Photos.";
inline constexpr std::string_view photosOpenSettings = "Open Photos Settings";
inline constexpr std::string_view photosScope = "What to scan";
inline constexpr std::string_view photosAll = "All photos";
// Lists what the scan leaves out, so any change to which photos are scanned needs this note
// changed with it.
inline constexpr std::string_view photosScopeNote = "Videos, Live Photo movies and screenshots are left out. Photos only in iCloud are not downloaded: they are counted as not checked.";
inline constexpr std::string_view photosSetsCaption = "sets of similar photos";
// Selects every photo of each set except the one suggested to keep, the choice photosNote
// describes.
inline constexpr std::string_view photosSelectAllButSuggested = "Select All but Suggested";
// The ellipsis form opens the confirmation whose body is photosConfirmBody; photosConfirmButton,
// without one, is the button that then asks Photos.
inline constexpr std::string_view photosDelete = "Delete in Photos…";
inline constexpr std::string_view photosConfirmBody = "Photos asks once more, then moves them to its Recently Deleted album, where they stay for 30 days and can be put back from Photos. Nothing is deleted for good by Orvo Clean.";
inline constexpr std::string_view photosConfirmButton = "Delete in Photos";
inline constexpr std::string_view photosDeleting = "Asking Photos…";
inline constexpr std::string_view photosDoneCaption = "moved to Recently Deleted";
// Shown in place of the usual Put Back All, because these photos sit in Photos' own Recently
// Deleted album and not in the Trash.
inline constexpr std::string_view photosRecentlyDeletedNote = "Put Back All doesn't apply here: open Photos › Recently Deleted to recover a photo within 30 days.";
inline constexpr std::string_view photosRecentlyDeleted = "Recently Deleted (Photos)";
inline constexpr std::string_view openPhotos = "Open Photos";
inline constexpr std::string_view photosNothingFound = "No similar photos found";

} // namespace orvo::S

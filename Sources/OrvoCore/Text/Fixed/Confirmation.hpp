#pragma once
// The fixed texts of the confirmation sheet before anything is removed.
// Part of the text table (see FixedTexts.hpp for its rules); a screen includes
// only its own areas, so changing one text rebuilds only what shows it.

#include <string_view>

namespace orvo::S {

// Confirmation
inline constexpr std::string_view permanentHeader = "Permanently delete — this can't be undone";
inline constexpr std::string_view goesWithHeader = "Goes too — the same file as an item above, at another path";
inline constexpr std::string_view noTrashHeader = "No Trash on this volume — would be permanently deleted";
inline constexpr std::string_view includeNoTrash = "Include these items";
inline constexpr std::string_view lockedHeader = "Locked items you chose to include";
inline constexpr std::string_view cancel = "Cancel";
inline constexpr std::string_view moveToTrash = "Move to Trash";
inline constexpr std::string_view permanentlyDelete = "Permanently Delete";

} // namespace orvo::S

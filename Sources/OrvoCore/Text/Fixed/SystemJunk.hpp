#pragma once
// The fixed texts of the system junk page and its holding area.
// Part of the text table (see FixedTexts.hpp for its rules); a screen includes
// only its own areas, so changing one text rebuilds only what shows it.

#include <string_view>

namespace orvo::S {

// System junk and holding area
inline constexpr std::string_view systemJunkTool = "System junk";
inline constexpr std::string_view systemJunkNote = "Caches and logs that apps and macOS keep outside your account: third-party caches in /Library/Caches (never Apple's), logs in /Library/Logs, and only the old, rotated logs in /private/var/log. Items move to a holding area, from which Put Back returns them; each is deleted for good 7 days after it was moved there, or up to a day later if Put Back was asked for it on its last day.";
inline constexpr std::string_view systemJunkHoldEllipsis = "Move to Holding…";
inline constexpr std::string_view systemJunkHoldButton = "Move to Holding";
inline constexpr std::string_view holdingEmpty = "Empty Holding…";
inline constexpr std::string_view holdingNotKnown = "Holding area: not known (the helper didn't answer)";
inline constexpr std::string_view holdingAskAgain = "Try Again";
inline constexpr std::string_view holdingEmptyBody = "This can't be undone; Put Back won't be possible any more.";

} // namespace orvo::S

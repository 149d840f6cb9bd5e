#pragma once
// The fixed texts of the user junk tool.
// Part of the text table (see FixedTexts.hpp for its rules); a screen includes
// only its own areas, so changing one text rebuilds only what shows it.

#include <string_view>

namespace orvo::S {

// User junk
inline constexpr std::string_view junkTool = "User junk";
inline constexpr std::string_view junkToolNote = "Finds caches, logs and developer and AI tool leftovers in your own account, only in the locations Orvo Clean knows (Settings shows them). Caches go to the Trash unless you turn on permanent deletion for caches in Settings.";
inline constexpr std::string_view fixedScope = "This tool always looks in your home folder.";
inline constexpr std::string_view junkLocationsHeader = "Locations User junk looks in";
inline constexpr std::string_view badgeCache = "Cache";
inline constexpr std::string_view badgeLog = "Log";
inline constexpr std::string_view badgeBuild = "Build product";
inline constexpr std::string_view badgeUserData = "Your data";
inline constexpr std::string_view badgeOldVersion = "Old version";
inline constexpr std::string_view smallItemsSuffix = " — small items";
inline constexpr std::string_view recentlyUsedBadge = " · recently used";
inline constexpr std::string_view recentlyUsedReason = " Recently used: something inside changed in the last 24 hours.";

} // namespace orvo::S

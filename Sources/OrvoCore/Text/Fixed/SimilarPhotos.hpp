#pragma once
// The fixed texts of the similar photos tool.
// Part of the text table (see FixedTexts.hpp for its rules); a screen includes
// only its own areas, so changing one text rebuilds only what shows it.

#include <string_view>

namespace orvo::S {

// Similar photos
inline constexpr std::string_view similarTool = "Similar photos";
inline constexpr std::string_view similarToolNote = "Finds photos that are near-identical (resized, re-saved, slightly edited, burst shots) in the folders you choose, and suggests which one of each set to keep. Removal goes to the Trash.";
inline constexpr std::string_view badgeSuggested = "suggested to keep";
inline constexpr std::string_view badgeBlurry = "blurry";
inline constexpr std::string_view badgeIdenticalCopy = "identical copy";
inline constexpr std::string_view keepSuggested = "Keep the Suggested Photo";
inline constexpr std::string_view keepLargest = "Keep the Largest";
inline constexpr std::string_view keepSmallest = "Keep the Smallest";
inline constexpr std::string_view keepNewestCreated = "Keep the Newest";
inline constexpr std::string_view keepOldestCreated = "Keep the Oldest";
inline constexpr std::string_view similarStrictness = "How alike two photos must be";
inline constexpr std::string_view similarStrictnessNote = "Photos are compared with the image features macOS computes on this Mac. Nothing leaves the Mac, and the originals are never changed.";

} // namespace orvo::S

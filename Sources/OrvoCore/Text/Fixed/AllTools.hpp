#pragma once
// The fixed texts of the all tools page.
// Part of the text table (see FixedTexts.hpp for its rules); a screen includes
// only its own areas, so changing one text rebuilds only what shows it.

#include <string_view>

namespace orvo::S {

// All tools
inline constexpr std::string_view allToolsNote = "Every tool, with when it last ran. Star the ones you use most to keep them at the top of the sidebar.";
inline constexpr std::string_view searchTools = "Search tools";
inline constexpr std::string_view favourites = "Favourites";
inline constexpr std::string_view addFavourite = "Add to Favourites";
inline constexpr std::string_view removeFavourite = "Remove from Favourites";

} // namespace orvo::S

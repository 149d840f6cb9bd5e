#pragma once
// The fixed texts of the application, its navigation, windows and menus.
// Part of the text table (see FixedTexts.hpp for its rules); a screen includes
// only its own areas, so changing one text rebuilds only what shows it.

#include <string_view>

namespace orvo::S {

// Application, navigation and windows
inline constexpr std::string_view appName = "Orvo Clean";
inline constexpr std::string_view toolsHeader = "Tools";
inline constexpr std::string_view otherScreens = "Other";
inline constexpr std::string_view pillarClean = "Clean";
inline constexpr std::string_view pillarStorage = "Storage";
inline constexpr std::string_view pillarApps = "Apps";
inline constexpr std::string_view pillarSecurity = "Security & Privacy";
inline constexpr std::string_view pillarSystem = "System";
inline constexpr std::string_view allTools = "All tools";
inline constexpr std::string_view settingsWindow = "Settings";

} // namespace orvo::S

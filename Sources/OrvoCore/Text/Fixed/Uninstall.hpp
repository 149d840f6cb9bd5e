#pragma once
// The fixed texts of uninstalling the application.
// Part of the text table (see FixedTexts.hpp for its rules); a screen includes
// only its own areas, so changing one text rebuilds only what shows it.

#include <string_view>

namespace orvo::S {

// Uninstalling the application
inline constexpr std::string_view uninstallSelf = "Uninstall Orvo Clean…";
inline constexpr std::string_view uninstallTitle = "Uninstall Orvo Clean?";
inline constexpr std::string_view uninstallButton = "Move to Trash and Quit";
inline constexpr std::string_view uninstallAppStaysTitle = "The app itself couldn't be moved";

} // namespace orvo::S

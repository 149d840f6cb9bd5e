#pragma once
// The fixed texts of the administrator helper: its status, set-up and failures.
// Part of the text table (see FixedTexts.hpp for its rules); a screen includes
// only its own areas, so changing one text rebuilds only what shows it.

#include <string_view>

namespace orvo::S {

// Administrator helper
inline constexpr std::string_view helperTitle = "Administrator helper";
inline constexpr std::string_view helperNote = "This needs Orvo Clean's administrator helper, a small part of the app that does a short, fixed list of system tasks for it. macOS asks you once to allow it in System Settings › General › Login Items.";
inline constexpr std::string_view helperNeedsApproval = "Waiting for your approval: switch on Orvo Clean in System Settings › General › Login Items › Allow in the Background.";
inline constexpr std::string_view helperInstall = "Set Up Helper…";
inline constexpr std::string_view helperRemove = "Remove Helper";
inline constexpr std::string_view helperNotFound = "The helper is missing from this copy of the app; reinstall Orvo Clean.";
inline constexpr std::string_view helperDevSimulated = "simulated in a development build";
inline constexpr std::string_view helperOpenSettings = "Open Login Items Settings";

} // namespace orvo::S

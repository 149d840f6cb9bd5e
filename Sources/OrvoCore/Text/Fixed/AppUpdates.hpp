#pragma once
// The fixed texts of the updates of other apps.
// Part of the text table (see FixedTexts.hpp for its rules); a screen includes
// only its own areas, so changing one text rebuilds only what shows it.

#include <string_view>

namespace orvo::S {

// App updates
inline constexpr std::string_view updaterTool = "App updates";
inline constexpr std::string_view updaterNote = "Lists your apps with their installed versions. Check for Updates… asks each app's own update feed (when the app declares one) and, for App Store apps, Apple's public lookup, then shows what's newer and where to get it. Nothing connects until you press the button; Orvo Clean never downloads or installs apps.";
inline constexpr std::string_view updaterCheck = "Check for Updates…";
// The button for the other apps, beside the application's own "Check for Updates" on the same page.
inline constexpr std::string_view updaterCheckApps = "Check Apps for Updates…";
inline constexpr std::string_view updaterConfirmTitle = "Check for updates now?";
inline constexpr std::string_view updaterConfirmBody = "This fetches the update feed of each app that declares one (from its vendor) and sends the bundle identifiers of App Store apps to Apple's public lookup. Requests carry only the label \"OrvoClean\"; nothing about your files is sent and nothing is stored.";
inline constexpr std::string_view updaterConfirmButton = "Check Now";
inline constexpr std::string_view updaterOpenSoftwareUpdate = "Open Software Update";
inline constexpr std::string_view updaterNoUpdates = "Nothing newer was found.";
inline constexpr std::string_view updaterNoVersion = "no version in the reply";
inline constexpr std::string_view updaterSourceFeed = "vendor feed";
inline constexpr std::string_view updaterSourceAppStore = "App Store";
inline constexpr std::string_view updaterNoSource = "no update source";
inline constexpr std::string_view updaterInstalled = "Installed";
inline constexpr std::string_view updateDevelopmentBuild = "Development build (built from source, without a version)";
inline constexpr std::string_view updaterAvailable = "available";
inline constexpr std::string_view updaterOpenPage = "Open";
inline constexpr std::string_view updaterNoApps = "No apps found in the Applications folders.";

} // namespace orvo::S

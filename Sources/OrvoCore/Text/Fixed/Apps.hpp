/*
 * Holds the fixed texts of the apps and leftovers tool as inline constexpr string_view constants:
 * the tool's heading and note, category and badge labels, installer descriptions, and lowercase
 * reasons why an item is held back. Two texts begin with a space, so they can follow another
 * sentence directly.
 */
#pragma once
// The fixed texts of the apps and leftovers tool.
// Part of the text table (see FixedTexts.hpp for its rules); a screen includes
// only its own areas, so changing one text rebuilds only what shows it.

#include <string_view>

namespace orvo::S {

// Apps and leftovers
inline constexpr std::string_view appsTool = "Apps & leftovers";
// The note promises that everything goes to the Trash, so it stays true only while every removal
// this tool offers does.
inline constexpr std::string_view appsToolNote = "Uninstall apps together with the files they keep in your Library, find files left behind by apps you already deleted, and tidy installers in the folders below. Everything goes to the Trash.";
inline constexpr std::string_view appsScopeTitle = "Installer folders";
inline constexpr std::string_view relatedHeader = "Related files";
inline constexpr std::string_view relatedNote = "Strong matches are ticked with the app; weak matches only if you tick them.";
inline constexpr std::string_view noRelated = "No related files found in your Library.";
// This text ends without a period or a duration, so a length of time must follow it on the same
// line.
inline constexpr std::string_view appsUnused = "“Not opened” means for at least";
inline constexpr std::string_view ignoreThisApp = "This App (wherever it is)";
inline constexpr std::string_view appsCategory = "Apps";
inline constexpr std::string_view remnantsCategory = "Remnants";
inline constexpr std::string_view installersCategory = "Installers";
// The leading space lets this sentence join straight after another text without an added
// separator.
inline constexpr std::string_view appDuplicateNote = " Another copy of this app is installed, so its related files aren't offered.";
inline constexpr std::string_view badgeAppStore = "App Store";
inline constexpr std::string_view badgeOther = "Other";
// This lowercase reason, like appNeedsAdmin, appPackageManaged, appTraceNeedsAdmin and
// relatedAppRunning, explains why an item can't be removed here. The badge labels around them are
// in title case.
inline constexpr std::string_view appleAppProtected = "an Apple app; it is part of macOS and can't be removed here";
inline constexpr std::string_view appNeedsAdmin = "needs admin: removing apps installed for all users isn't supported in this version";
inline constexpr std::string_view appPackageManaged = "installed by the system's package manager";
inline constexpr std::string_view appTraceNeedsAdmin = "needs admin: system-wide trace owned by root; reveal in Finder to remove with administrator permission";
inline constexpr std::string_view badgeStrong = "Strong match";
inline constexpr std::string_view strongByLauncher = "A script of yours that the launcher starts: it is the app, and goes with the launcher.";
inline constexpr std::string_view badgeWeak = "Weak match";
// The installer descriptions are whole sentences. installerNote starts with a space so it can
// follow either of them.
inline constexpr std::string_view installerDMG = "A disk image, usually an app's installer.";
inline constexpr std::string_view installerPKG = "An installer package.";
inline constexpr std::string_view installerNote = " Once the app is installed, the installer is no longer needed.";
inline constexpr std::string_view relatedAppRunning = "in use: its app is running";

} // namespace orvo::S

/*
 * Holds the wording for the application's check of its own updates and for installing one: menu
 * and button labels, three progress lines, and the reasons a check fails.
 */
#pragma once
// The fixed texts of the application's own updates.
// Part of the text table (see FixedTexts.hpp for its rules); a screen includes
// only its own areas, so changing one text rebuilds only what shows it.

#include <string_view>

namespace orvo::S {

// Self-update
inline constexpr std::string_view updateNotSetUp = "Update checks aren't set up in this version.";
// The text promises that this menu item is the only way the application connects; the promise
// holds only while nothing else in the program connects on its own.
inline constexpr std::string_view updateNotSetUpNote = "Orvo Clean never connects to the internet by itself. This menu item is the only thing that can, and only when you choose it.";
inline constexpr std::string_view updateAvailableNote = "Nothing is downloaded or installed automatically. Open the download page to get it.";
inline constexpr std::string_view openDownloadPage = "Open Download Page";
inline constexpr std::string_view installUpdate = "Download & Install";
inline constexpr std::string_view installUpdateAction = "Install Update…";
inline constexpr std::string_view updateDownloading = "Downloading update…";
// The middle one of three progress lines (downloading, verifying, installing); each ends in "…" so
// it reads as still under way.
inline constexpr std::string_view updateVerifying = "Verifying SHA-256 checksum & Apple signature…";
inline constexpr std::string_view updateInstalling = "Installing and relaunching Orvo Clean…";
inline constexpr std::string_view updateVerifyFailed = "The downloaded update failed cryptographic verification and was discarded.";
inline constexpr std::string_view updateReadOnlyLocation = "Orvo Clean is running from a read-only location. The verified installer was opened so you can drag it to Applications.";
inline constexpr std::string_view updateSelfHeader = "Orvo Clean";
inline constexpr std::string_view updateCheckNow = "Check for Updates";
// The general failure headline; the three texts after it are full sentences, and each names one
// cause.
inline constexpr std::string_view updateFailed = "Couldn't check for updates.";
inline constexpr std::string_view updateNotSecure = "The update address isn't a secure (https) address.";
inline constexpr std::string_view updateUnreadable = "The update information couldn't be read.";
inline constexpr std::string_view updateUnreachable = "The update server didn't answer.";
// Differs from updateCheckNow only by the trailing "…", so two places that offer the check can
// carry different labels.
inline constexpr std::string_view checkForUpdates = "Check for Updates…";

} // namespace orvo::S

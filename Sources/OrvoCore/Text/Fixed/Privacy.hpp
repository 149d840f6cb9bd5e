#pragma once
// The fixed texts of the privacy tool.
// Part of the text table (see FixedTexts.hpp for its rules); a screen includes
// only its own areas, so changing one text rebuilds only what shows it.

#include <string_view>

namespace orvo::S {

// Privacy
inline constexpr std::string_view privacyTool = "Privacy";
inline constexpr std::string_view privacyToolNote = "Clears browsing history, cookies, caches, autofill, last sessions and site storage per browser and profile (Safari, Chrome, Brave, Edge, Arc, Vivaldi, Chromium, Firefox). Each category is one item with its count. The browser must be quit first. A database goes to the Trash whole and a fresh copy without those entries takes its place, so Put Back All restores it; saved passwords are only counted.";
inline constexpr std::string_view privacyByCategory = "By category";
inline constexpr std::string_view privacyHistoryAndDownloads = "History and downloads list";
inline constexpr std::string_view badgeSync = "syncs";
inline constexpr std::string_view privacyPasswordsProtected = "Counted only: saved passwords are never removed";
inline constexpr std::string_view privacyFreshCopy = "fresh copy in place";
// The badge of a database whose entries couldn't be counted; its reason says why.
inline constexpr std::string_view privacyNotCounted = "not counted";
// Why a database is not cleaned: its browser's folders lead elsewhere now.
inline constexpr std::string_view privacyProfileMoved = "its profile is no longer where the scan found it";

} // namespace orvo::S

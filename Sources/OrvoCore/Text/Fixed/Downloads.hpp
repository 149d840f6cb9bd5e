#pragma once
// The fixed texts of the downloads tidy-up tool.
// Part of the text table (see FixedTexts.hpp for its rules); a screen includes
// only its own areas, so changing one text rebuilds only what shows it.

#include <string_view>

namespace orvo::S {

// Downloads tidy-up
inline constexpr std::string_view downloadsTool = "Downloads tidy-up";
inline constexpr std::string_view downloadsToolNote = "Lists what has piled up in Downloads, grouped by the site and app it came from, what it is and how old it is. Sources come from the information macOS attaches to downloads; no browser files are read.";
inline constexpr std::string_view downloadsUnknownSite = "Unknown site";
inline constexpr std::string_view downloadsUnknownApp = "Unknown app";
inline constexpr std::string_view facetByApp = "By app";
inline constexpr std::string_view facetBySite = "By site";
inline constexpr std::string_view facetByKind = "By kind";
inline constexpr std::string_view facetByAge = "By age";
inline constexpr std::string_view kindInstaller = "Installers";
inline constexpr std::string_view badgeInstalled = "installed";
inline constexpr std::string_view selectInstalledInstallers = "Select Installers Already Installed";
inline constexpr std::string_view downloadsIgnoredSources = "Downloads sources you ignore";
inline constexpr std::string_view downloadsNoIgnoredSources = "None yet. In a download’s details, choose “Ignore downloads from …”.";
inline constexpr std::string_view downloadDateSource = "The date is the download date macOS recorded.";
inline constexpr std::string_view createdDateSource = "The date is the file’s creation date (no download date recorded).";
inline constexpr std::string_view downloadedColumn = "Downloaded";

} // namespace orvo::S

#pragma once
// The fixed texts of the file list tool.
// Part of the text table (see FixedTexts.hpp for its rules); a screen includes
// only its own areas, so changing one text rebuilds only what shows it.

#include <string_view>

namespace orvo::S {

// File list
inline constexpr std::string_view fileListTool = "File list";
inline constexpr std::string_view fileListBookkeeping = "File-system bookkeeping";
inline constexpr std::string_view fileListReason = "In the chosen folder";

} // namespace orvo::S

#pragma once
// The fixed texts of the cloud downloads tool.
// Part of the text table (see FixedTexts.hpp for its rules); a screen includes
// only its own areas, so changing one text rebuilds only what shows it.

#include <string_view>

namespace orvo::S {

// iCloud downloads
inline constexpr std::string_view cloudTool = "iCloud downloads";
inline constexpr std::string_view cloudToolNote = "Large iCloud Drive files that are downloaded on this Mac. Remove Download frees the local space while iCloud keeps the file; it comes back as a placeholder you can download again, and Put Back All asks for the download right away. Nothing goes to the Trash and nothing is deleted from iCloud.";
inline constexpr std::string_view cloudReason = "Downloaded on this Mac; iCloud keeps the file, so removing the local copy frees the space.";
inline constexpr std::string_view cloudTopLevel = "iCloud Drive (top level)";
inline constexpr std::string_view cloudFixedScope = "Looks at iCloud Drive. Files only in iCloud (placeholders) are counted, not listed.";
inline constexpr std::string_view cloudNotSetUp = "iCloud Drive isn't turned on on this Mac, so there's nothing to free here. Turn it on in System Settings › your name › iCloud › iCloud Drive.";
inline constexpr std::string_view evictEllipsis = "Remove Download…";
inline constexpr std::string_view evictButton = "Remove Download";
inline constexpr std::string_view evictHeader = "Remove the local copy — iCloud keeps the file";
inline constexpr std::string_view evictPutBackNote = "Put Back All asks iCloud to download these files again; the download runs in the background.";

} // namespace orvo::S

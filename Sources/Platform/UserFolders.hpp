#pragma once
// The user's standard folders as the desktop names them (XDG user directories:
// Desktop, Documents, Download, Music, Pictures, Public, Templates, Videos), which
// the user or the desktop may have renamed or moved.

#include "Platform/Paths.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvo::platform {

// The folders that `user-dirs.dirs` in the config folder names, in its order:
// "$HOME/..." values are taken below `paths.home`, absolute values as they are.
// A folder set to the home itself (how the file turns one off) is left out; a
// missing or unreadable file gives none.
std::vector<std::filesystem::path> userFolders(const Paths& paths);
// The same from the text of such a file.
std::vector<std::filesystem::path> parseUserFolders(std::string_view text, const std::filesystem::path& home);
// The same, each with the name the file gives it ("DESKTOP" for XDG_DESKTOP_DIR).
std::vector<std::pair<std::string, std::filesystem::path>> parseNamedUserFolders(std::string_view text,
                                                                                  const std::filesystem::path& home);

// The folder the file names `name` ("DOWNLOAD", "DESKTOP", ...), the last one
// when it is named twice; absent when it names none or turns it off.
std::optional<std::filesystem::path> userFolder(const Paths& paths, std::string_view name);

} // namespace orvo::platform

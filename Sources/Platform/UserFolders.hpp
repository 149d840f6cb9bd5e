#pragma once
// The user's standard folders as the desktop names them (XDG user directories:
// Desktop, Documents, Download, Music, Pictures, Public, Templates, Videos), which
// the user or the desktop may have renamed or moved.

#include "Platform/Paths.hpp"

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace orvo::platform {

// The folders that `user-dirs.dirs` in the config folder names, in its order:
// "$HOME/..." values are taken below `paths.home`, absolute values as they are.
// A folder set to the home itself (how the file turns one off) is left out; a
// missing or unreadable file gives none.
std::vector<std::filesystem::path> userFolders(const Paths& paths);
// The same from the text of such a file.
std::vector<std::filesystem::path> parseUserFolders(std::string_view text, const std::filesystem::path& home);
// The folder such a text names for one variable ("DOWNLOAD" for XDG_DOWNLOAD_DIR),
// read the same way; the last line wins, as in the shell that reads the file.
std::optional<std::filesystem::path> parseUserFolder(std::string_view text, const std::filesystem::path& home,
                                                     std::string_view name);
// The user's Downloads folder: the one the file names, else "Downloads" in the
// home when that folder exists; absent otherwise.
std::optional<std::filesystem::path> downloadsFolder(const Paths& paths);

} // namespace orvo::platform

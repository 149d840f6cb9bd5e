/*
 * Reads the XDG user-directories file and turns its lines into folder paths. namedFolders does all
 * the parsing and keeps each variable's middle name beside its folder. parseUserFolders drops the
 * names, and parseUserFolder keeps the last match for one name. The entry points that take Paths
 * only add configText, which reads the whole file.
 */
#include "Platform/UserFolders.hpp"

#include "Platform/TextServices.hpp"

#include <fstream>
#include <iterator>
#include <string>
#include <utility>

namespace fs = std::filesystem;

namespace orvo::platform {

namespace {

// A name counts only as "XDG_", then at least one capital letter or underscore, then "_DIR". The
// size check refuses "XDG__DIR" (8 characters); "XDG_DOWNLOAD_DIR" passes with "DOWNLOAD" between.
bool isVariableName(std::string_view name) {
    if (!name.starts_with("XDG_") || !name.ends_with("_DIR") || name.size() <= 8) return false;
    for (char c : name.substr(4, name.size() - 8))
        if (!((c >= 'A' && c <= 'Z') || c == '_')) return false;
    return true;
}

// The value between double quotes, with the shell escapes \" \\ \$ \` undone.
std::optional<std::string> quotedValue(std::string_view raw) {
    // A value not quoted at both ends gives nothing, and its line is skipped. A backslash keeps
    // whatever character follows it, and a lone backslash at the end stays.
    if (raw.size() < 2 || raw.front() != '"' || raw.back() != '"') return std::nullopt;
    raw = raw.substr(1, raw.size() - 2);
    std::string value;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\\' && i + 1 < raw.size()) ++i;
        value.push_back(raw[i]);
    }
    return value;
}

} // namespace

namespace {

// The folders the file names, each with its variable's name, in the file's order.
std::vector<std::pair<std::string, fs::path>> namedFolders(std::string_view text, const fs::path& home) {
    std::vector<std::pair<std::string, fs::path>> folders;
    const fs::path standardHome = home.lexically_normal();
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = trimmedLine(text.substr(at, end - at));
        at = end + 1;
        // Skips blank lines, lines starting with '#', lines without '=', and lines whose name is
        // no variable.
        if (line.empty() || line.front() == '#') continue;
        auto equals = line.find('=');
        const std::string_view name = equals == std::string_view::npos ? "" : trimmedLine(line.substr(0, equals));
        if (equals == std::string_view::npos || !isVariableName(name)) continue;
        auto value = quotedValue(trimmedLine(line.substr(equals + 1)));
        if (!value) continue;
        fs::path folder;
        // "$HOME/Downloads" gives home / "Downloads"; "$HOME" alone gives home / "", whose
        // trailing slash is stripped below. Any other relative value is skipped.
        if (*value == "$HOME" || value->starts_with("$HOME/")) {
            folder = home / value->substr(std::min<std::size_t>(value->size(), 6));
        } else if (value->starts_with("/")) {
            folder = *value;
        } else {
            continue;
        }
        // Both sides are normalized and lose trailing slashes before comparing, so "$HOME",
        // "$HOME/" and "$HOME/." all count as the home and are left out.
        folder = folder.lexically_normal();
        std::string text = folder.string();
        while (text.size() > 1 && text.back() == '/') text.pop_back();
        folder = text;
        std::string homeText = standardHome.string();
        while (homeText.size() > 1 && homeText.back() == '/') homeText.pop_back();
        if (text == homeText) continue;
        folders.emplace_back(std::string(name.substr(4, name.size() - 8)), std::move(folder));
    }
    return folders;
}

std::string configText(const Paths& paths) {
    std::ifstream in(paths.configHome / "user-dirs.dirs", std::ios::binary);
    // A file that cannot be opened reads as empty text, which names no folders.
    if (!in) return {};
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

} // namespace

std::vector<fs::path> parseUserFolders(std::string_view text, const fs::path& home) {
    std::vector<fs::path> folders;
    for (auto& [name, folder] : namedFolders(text, home)) folders.push_back(std::move(folder));
    return folders;
}

std::optional<fs::path> parseUserFolder(std::string_view text, const fs::path& home, std::string_view name) {
    std::optional<fs::path> found;
    // The shell that reads the file lets a later line win.
    for (auto& [variable, folder] : namedFolders(text, home))
        if (variable == name) found = std::move(folder);
    return found;
}

std::optional<fs::path> userFolder(const Paths& paths, std::string_view name) {
    return parseUserFolder(configText(paths), paths.home, name);
}

std::optional<fs::path> downloadsFolder(const Paths& paths) {
    // A folder the file names wins even when it does not exist. Only the fallback must be a
    // directory, and a filesystem error there counts as absent.
    if (auto named = userFolder(paths, "DOWNLOAD")) return named;
    std::error_code ec;
    if (fs::is_directory(paths.home / "Downloads", ec)) return paths.home / "Downloads";
    return std::nullopt;
}

std::vector<fs::path> userFolders(const Paths& paths) { return parseUserFolders(configText(paths), paths.home); }

} // namespace orvo::platform

#include "Platform/InstalledApps.hpp"

#include "Platform/Bundle.hpp"
#include "Platform/FileIO.hpp"
#include "Platform/Paths.hpp"
#include "Platform/Processes.hpp"

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace fs = std::filesystem;

namespace orvo::platform {

namespace {

// Desktop entries are a few kilobytes; anything far larger is not one.
constexpr std::uintmax_t maximumEntrySize = 1024 * 1024;

// An identifier that can stand as one file name: no folder, no "." or "..".
bool isPlainName(std::string_view id) {
    return !id.empty() && id.front() != '.' && id.find('/') == std::string_view::npos &&
           id.find('\0') == std::string_view::npos;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

// The escapes a desktop entry's text values may hold: \s \n \t \r \\.
std::string unescaped(std::string_view value) {
    std::string text;
    text.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            text += value[i];
            continue;
        }
        switch (value[++i]) {
        case 's': text += ' '; break;
        case 'n': text += '\n'; break;
        case 't': text += '\t'; break;
        case 'r': text += '\r'; break;
        case '\\': text += '\\'; break;
        default:
            text += '\\';
            text += value[i];
        }
    }
    return text;
}

struct DesktopEntry {
    std::optional<std::string> name;
    bool hidden = false;
};

DesktopEntry readDesktopEntry(const std::string& text) {
    DesktopEntry entry;
    bool inMainGroup = false;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string_view line = trimmed(std::string_view(text).substr(start, end - start));
        start = end + 1;
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        if (!inMainGroup) continue;
        auto equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        std::string_view key = trimmed(line.substr(0, equals));
        std::string_view value = trimmed(line.substr(equals + 1));
        if (key == "Name") entry.name = unescaped(value);
        else if (key == "Hidden") entry.hidden = value == "true";
    }
    return entry;
}

} // namespace

ApplicationFolders ApplicationFolders::current() {
    const Paths paths = Paths::current();
    ApplicationFolders folders;
    folders.bundleFolders = {"/Applications", paths.home / "Applications"};
    folders.desktopEntryFolders.push_back(paths.dataHome / "applications");
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    std::string_view list = dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
    while (!list.empty()) {
        auto colon = std::min(list.find(':'), list.size());
        std::string_view dir = list.substr(0, colon);
        list.remove_prefix(std::min(colon + 1, list.size()));
        // Relative entries are invalid and are passed over.
        if (!dir.empty() && dir.front() == '/') folders.desktopEntryFolders.push_back(fs::path(dir) / "applications");
    }
    return folders;
}

std::optional<fs::path> applicationBundle(const std::string& bundleID, const ApplicationFolders& folders) {
    if (bundleID.empty()) return std::nullopt;
    for (const auto& app : runningApplications())
        if (app.bundleIdentifier == bundleID) return app.bundleURL;
    for (const auto& folder : folders.bundleFolders) {
        std::error_code ec;
        std::vector<fs::path> bundles;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (name.size() > 4 && name.ends_with(".app") && it->is_directory(ec)) bundles.push_back(it->path());
        }
        std::sort(bundles.begin(), bundles.end());
        for (const auto& bundle : bundles)
            if (bundleIdentifier(bundle) == bundleID) return bundle;
    }
    return std::nullopt;
}

std::optional<std::string> desktopEntryName(const std::string& bundleID, const ApplicationFolders& folders) {
    if (!isPlainName(bundleID)) return std::nullopt;
    for (const auto& folder : folders.desktopEntryFolders) {
        const fs::path file = folder / (bundleID + ".desktop");
        std::error_code ec;
        if (!fs::exists(file, ec)) continue;
        // The first entry of an identifier hides every later one, readable or not.
        auto size = fs::file_size(file, ec);
        if (ec || size > maximumEntrySize) return std::nullopt;
        int error = 0;
        auto text = readRegularFile(file, true, error);
        if (!text) return std::nullopt;
        DesktopEntry entry = readDesktopEntry(*text);
        if (entry.hidden || !entry.name || entry.name->empty()) return std::nullopt;
        return entry.name;
    }
    return std::nullopt;
}

std::optional<std::string> applicationName(const std::string& bundleID, const ApplicationFolders& folders) {
    if (auto bundle = applicationBundle(bundleID, folders)) {
        if (auto name = bundleDisplayName(*bundle)) return name;
        return bundle->filename().string();
    }
    return desktopEntryName(bundleID, folders);
}

} // namespace orvo::platform

#include "OrvoCore/Removal/TrashBins.hpp"

#include "OrvoCore/Scan/Scope.hpp"

#include <string>
#include <sys/stat.h>

namespace orvo {

namespace {

std::vector<std::string> components(const std::string& path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (end > start) parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// A real folder, not a link; its mode when it is one.
std::optional<mode_t> realFolder(const URL& url) {
    struct stat st {};
    if (::lstat(url.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    return st.st_mode;
}

bool isStrictlyUnder(const std::string& path, const std::string& folder) {
    return path.size() > folder.size() + 1 && isAtOrUnder(path, folder);
}

} // namespace

std::vector<URL> TrashBins::folders(const URL& root, uint32_t uid) {
    return folders(root, uid, platform::Paths::current());
}

std::vector<URL> TrashBins::folders(const URL& root, uint32_t uid, const platform::Paths& paths) {
    const std::string id = std::to_string(uid);
    std::vector<URL> found;
    auto shared = realFolder(root / ".Trash");
    if (shared && !(*shared & S_ISVTX)) found.push_back(root / ".Trash");
    if (realFolder(root / ".Trashes" / id)) found.push_back(root / ".Trashes" / id);
    if (shared && (*shared & S_ISVTX) && realFolder(root / ".Trash" / id) && realFolder(root / ".Trash" / id / "files"))
        found.push_back(root / ".Trash" / id / "files");
    URL own = root / (".Trash-" + id);
    if (realFolder(own) && realFolder(own / "files")) found.push_back(own / "files");
    if (standardizedPath(root) == standardizedPath(paths.home)) {
        URL home = paths.homeTrash();
        if (realFolder(home) && realFolder(home / "files")) found.push_back(home / "files");
    }
    return found;
}

bool TrashBins::contains(const URL& url, uint32_t uid) {
    return contains(url, uid, platform::Paths::current().homeTrash());
}

bool TrashBins::contains(const URL& url, uint32_t uid, const URL& homeTrash) {
    const std::string path = standardizedPath(url);
    const std::string id = std::to_string(uid);
    const std::string ownTrash = ".Trash-" + id;
    auto parts = components(path);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        bool last = i + 1 == parts.size();
        if (parts[i] == ".Trash" && !last) return true;
        if (parts[i] == ".Trashes" && i + 2 < parts.size() && parts[i + 1] == id) return true;
        // The info files of a freedesktop Trash are its records, in it as much as its entries.
        if (parts[i] == ownTrash && i + 2 < parts.size() && (parts[i + 1] == "files" || parts[i + 1] == "info"))
            return true;
    }
    return isStrictlyUnder(path, standardizedPath(homeTrash / "files")) ||
           isStrictlyUnder(path, standardizedPath(homeTrash / "info"));
}

} // namespace orvo

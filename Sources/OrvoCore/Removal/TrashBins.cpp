/*
 * Finds the user's Trash folders under the home folder and on volumes, and tells from a path's
 * text alone whether it lies inside one. folders probes the fixed layouts under one top with
 * lstat, so a link never counts as a Trash. every gathers those folders for the caller's tops,
 * then for the mount points, then for the folders the action log names, keeping each folder once
 * by device and inode. The log's destinations are cached per log file behind a mutex and read
 * again only when the file's device, inode, size or modification time differ.
 */
#include "OrvoCore/Removal/TrashBins.hpp"

#include "OrvoCore/Removal/ActionLog.hpp"
#include "OrvoCore/Scan/Scope.hpp"
#include "Platform/VolumeSource.hpp"

#include <algorithm>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <sys/stat.h>

namespace orvo {

namespace {

// Splits on '/' and drops empty pieces: "/a//b/" gives {"a", "b"} and "" gives none. The loop runs
// while start <= size, so a last piece with no trailing slash is still taken when find returns
// npos.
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
    // lstat does not follow links, so a link to a folder yields nullopt; the mode is handed back
    // so callers can test the sticky bit.
    if (::lstat(url.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    return st.st_mode;
}

// One destination in each folder the log says moves put items into. The log
// is read as it stands, never rewritten (expiry is its own business), and read
// again only once it changed: the menu bar sizes the Trash every few seconds.
std::vector<std::string> loggedDestinations(const std::filesystem::path& file) {
    // What was last seen of one log file: its identity and change time to compare against, and the
    // destinations found then. size starts at -1, which no stat size equals, so a new entry is
    // always read.
    struct Read {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = -1;
        timespec changed{};
        std::vector<std::string> destinations;
    };
    // Static, so the cache outlives each call and is shared by every thread; the mutex guards the
    // map, keyed by the log's path text.
    static std::mutex lock;
    static std::map<std::string, Read> known;
    struct stat st {};
    // A log that cannot be stat'ed yields nothing and leaves its cached entry as it was.
    if (::stat(file.c_str(), &st) != 0) return {};
    std::lock_guard guard(lock);
    Read& read = known[file.string()];
    if (read.device == st.st_dev && read.inode == st.st_ino && read.size == st.st_size &&
        read.changed.tv_sec == st.st_mtim.tv_sec && read.changed.tv_nsec == st.st_mtim.tv_nsec)
        return read.destinations;
    // The stamp is taken before reading and the old list is dropped; a file that fails to open
    // leaves an empty list under the new stamp.
    read = Read{st.st_dev, st.st_ino, st.st_size, st.st_mtim, {}};
    std::set<std::string> folders;
    std::ifstream in(file, std::ios::binary);
    for (std::string line; std::getline(in, line);) {
        // A plain text test skips most lines before the full decode.
        if (line.find("\"movedToTrash\"") == std::string::npos) continue;
        auto entry = decodeLogLine(line);
        if (!entry || entry->outcome != Outcome::movedToTrash || !entry->destination) continue;
        // Only the first destination met in each parent folder is kept, in file order.
        if (folders.insert(URL(*entry->destination).parent_path().native()).second)
            read.destinations.push_back(std::move(*entry->destination));
    }
    return read.destinations;
}

// The path must be at least two characters longer than the folder, so neither the folder itself
// nor the folder with a trailing slash counts as under it.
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
    // A ".Trash" without the sticky bit is a Trash itself; with it, only the per-uid folder inside
    // it is a candidate.
    if (shared && !(*shared & S_ISVTX)) found.push_back(root / ".Trash");
    if (realFolder(root / ".Trashes" / id)) found.push_back(root / ".Trashes" / id);
    // The uid folder and its files folder must both be real folders.
    if (shared && (*shared & S_ISVTX) && realFolder(root / ".Trash" / id) && realFolder(root / ".Trash" / id / "files"))
        found.push_back(root / ".Trash" / id / "files");
    URL own = root / (".Trash-" + id);
    if (realFolder(own) && realFolder(own / "files")) found.push_back(own / "files");
    // The home Trash belongs to the home folder only, found by comparing the standardized forms of
    // both paths.
    if (standardizedPath(root) == standardizedPath(paths.home)) {
        URL home = paths.homeTrash();
        if (realFolder(home) && realFolder(home / "files")) found.push_back(home / "files");
    }
    return found;
}

bool TrashBins::contains(const URL& url, uint32_t uid) {
    return contains(url, uid, platform::Paths::current().homeTrash());
}

// Works on the path text, so it answers for paths that do not exist.
bool TrashBins::contains(const URL& url, uint32_t uid, const URL& homeTrash) {
    const std::string path = standardizedPath(url);
    const std::string id = std::to_string(uid);
    const std::string ownTrash = ".Trash-" + id;
    auto parts = components(path);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        bool last = i + 1 == parts.size();
        // Anything below a ".Trash" component counts, whether it is a Trash or the shared folder;
        // the ".Trash" folder itself does not.
        if (parts[i] == ".Trash" && !last) return true;
        // i + 2 < size asks for an entry after the uid: ".Trashes/501/x" counts, ".Trashes/501"
        // does not.
        if (parts[i] == ".Trashes" && i + 2 < parts.size() && parts[i + 1] == id) return true;
        // The info files of a freedesktop Trash are its records, in it as much as its entries.
        if (parts[i] == ownTrash && i + 2 < parts.size() && (parts[i + 1] == "files" || parts[i + 1] == "info"))
            return true;
    }
    // The home Trash is tested by prefix after the loop, as its folder names carry no uid.
    return isStrictlyUnder(path, standardizedPath(homeTrash / "files")) ||
           isStrictlyUnder(path, standardizedPath(homeTrash / "info"));
}

std::vector<URL> TrashBins::movedInto(const std::vector<std::string>& destinations) {
    std::vector<URL> folders;
    std::set<std::string> seen;
    for (const auto& destination : destinations) {
        // Destinations with no parent folder are skipped; duplicates are told by standardized path
        // and the first spelling is kept.
        const URL folder = URL(destination).parent_path();
        if (!folder.empty() && seen.insert(standardizedPath(folder)).second) folders.push_back(folder);
    }
    return folders;
}

TrashBins::Places TrashBins::Places::live(const platform::Paths& paths) {
    Places places;
    places.mounts = [] {
        std::vector<URL> mounts;
        // The mount table is read each time mounts() is called, not once when live() builds the
        // places.
        for (const auto& mountPoint : platform::VolumeSource::live().writableMountPoints()) mounts.emplace_back(mountPoint);
        return mounts;
    };
    // The log file's path is worked out once and captured; its contents are read on each call.
    places.movedInto = [file = ActionLog::defaultDirectory(paths) / "actions.jsonl"] {
        return TrashBins::movedInto(loggedDestinations(file));
    };
    return places;
}

std::vector<TrashBins::Bin> TrashBins::every(const std::vector<URL>& tops, uint32_t uid, const platform::Paths& paths,
                                             const Places& places) {
    std::vector<Bin> found;
    // seen holds device and inode pairs, so one folder reached through two mounts is listed once,
    // under the first top.
    std::set<std::pair<dev_t, ino_t>> seen;
    std::set<std::string> looked;
    auto add = [&](const URL& folder, const URL& top) {
        struct stat st {};
        // A folder that has vanished since folders() listed it is skipped.
        if (::lstat(folder.c_str(), &st) != 0 || !seen.insert({st.st_dev, st.st_ino}).second) return;
        found.push_back({folder, top});
    };
    auto lookUnder = [&](const URL& top) {
        // A top already probed, told by its standardized path, is not probed again.
        if (!looked.insert(standardizedPath(top)).second) return;
        for (const auto& folder : folders(top, uid, paths)) add(folder, top);
    };
    for (const auto& top : tops) lookUnder(top);
    if (places.mounts)
        for (const auto& top : places.mounts()) lookUnder(top);
    if (places.movedInto)
        for (const auto& folder : places.movedInto()) {
            // A Trash's entries sit one (".Trash"), two (".Trashes/<uid>",
            // ".Trash-<uid>/files") or three (".Trash/<uid>/files") levels below its top.
            const std::string wanted = standardizedPath(folder);
            URL top = folder;
            // Walks up at most three parents, stopping at the root. For "/V/.Trash-501/files", one
            // level up is "/V/.Trash-501", where folders() finds nothing matching; two levels up
            // is "/V", whose ".Trash-501/files" matches and is added with top "/V".
            for (int up = 0; up < 3 && top.has_relative_path(); ++up) {
                top = top.parent_path();
                const auto there = folders(top, uid, paths);
                auto same = std::find_if(there.begin(), there.end(),
                                         [&](const URL& bin) { return standardizedPath(bin) == wanted; });
                // A logged folder that is no longer a Trash folder of any of those tops is
                // dropped.
                if (same == there.end()) continue;
                add(*same, top);
                break;
            }
        }
    return found;
}

} // namespace orvo

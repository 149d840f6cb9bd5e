#include "OrvoCore/Removal/Quarantine.hpp"

#include "OrvoCore/Scan/Scope.hpp"
#include "Platform/AtomicFile.hpp"
#include "Platform/Descriptor.hpp"
#include "Platform/Errors.hpp"
#include "Platform/FileIO.hpp"
#include "Platform/Json.hpp"
#include "Platform/Paths.hpp"
#include "Platform/SafeMove.hpp"
#include "Platform/SafeRemove.hpp"
#include "Platform/TextServices.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace orvo::Quarantine {

namespace {

using platform::Descriptor;
using platform::inQuotes;

constexpr int64_t permissionBits = 07777;
constexpr int64_t executeBits = 0111;

// The components of a key, or nothing when the key could reach outside the item:
// a leading "/", an empty, "." or ".." component, or a NUL byte anywhere (the
// system would end the name there, so "..\0/x" would reach the parent).
std::optional<std::vector<std::string>> components(const std::string& key) {
    if (key.find('\0') != std::string::npos) return std::nullopt;
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = key.find('/', start);
        std::string part = key.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (part.empty() || part == "." || part == "..") return std::nullopt;
        parts.push_back(std::move(part));
        if (end == std::string::npos) return parts;
        start = end + 1;
    }
}

// A folder opened with O_PATH without following a link at its end.
Descriptor openFolder(int at, const char* name) {
    Descriptor fd(::openat(at, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (fd.ok() && (::fstat(fd.get(), &st) != 0 || !S_ISDIR(st.st_mode))) fd.reset();
    return fd;
}

// Sets `mode` on the entry `key` ("" for the item itself) of the item `name` of
// the folder `parent`, held open, never through a link on the way or at the
// end; folders only when `folders`. A failure changes nothing and is not
// reported, like every mode change here.
void setMode(int parent, const std::string& name, const std::string& key, int64_t mode, bool folders) {
    Descriptor folder;
    std::string last;
    if (key.empty()) {
        folder = Descriptor(::openat(parent, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
        last = name;
    } else {
        auto parts = components(key);
        if (!parts) return;
        folder = openFolder(parent, name.c_str());
        for (std::size_t i = 0; folder.ok() && i + 1 < parts->size(); ++i) folder = openFolder(folder.get(), (*parts)[i].c_str());
        last = parts->back();
    }
    if (!folder.ok()) return;
    struct stat st {};
    if (::fstatat(folder.get(), last.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(st.st_mode)) return;
    if (S_ISDIR(st.st_mode) && !folders) return;
    ::fchmodat(folder.get(), last.c_str(), static_cast<mode_t>(mode & permissionBits), AT_SYMLINK_NOFOLLOW);
}

std::string pathText(const URL& url) { return standardizedPath(url); }

// The folder holding `item`, opened without following a link anywhere on its path.
Descriptor parentWithoutLinks(const fs::path& item) {
    return Descriptor(platform::openFolderWithoutLinks(item.parent_path()));
}

// Every file of the moved item loses its execute bits; folders keep theirs, so
// they stay traversable. The stamp folder is ours: it is reached by its real path.
void clearExecuteBits(const fs::path& moved, const std::map<std::string, int64_t>& modes) {
    const Descriptor parent(platform::openFolderWithoutLinks(realPath(URL(moved.parent_path())).native()));
    if (!parent.ok()) return;
    const std::string name = moved.filename().string();
    for (const auto& [key, mode] : modes) setMode(parent.get(), name, key, mode & ~executeBits, false);
}

fs::path modesFileOf(const fs::path& stampFolder, const std::string& itemName) {
    return stampFolder / std::string(modesFileBeside(itemName));
}

// The modes as the modes file holds them: each key a path and its mode. A path
// that isn't UTF-8 (a name from an old archive or another system's disk) is
// recorded as the action log records one: its key is readable text, each bad
// byte sequence replaced by U+FFFD (and numbered when two read alike), and its
// value holds the mode and the exact bytes in base64.
json::Json modesObject(const std::map<std::string, int64_t>& modes) {
    json::Json object = json::Json::object();
    for (const auto& [key, mode] : modes)
        if (platform::isValidUTF8(key)) object[key] = mode;
    for (const auto& [key, mode] : modes) {
        if (platform::isValidUTF8(key)) continue;
        const std::string readable = platform::replacingInvalidUTF8(key);
        std::string shown = readable;
        for (int n = 2; object.contains(shown); ++n) shown = readable + " (" + std::to_string(n) + ")";
        json::Json exact = json::Json::object();
        exact["bytes"] = json::base64(key);
        exact["mode"] = mode;
        object[shown] = std::move(exact);
    }
    return object;
}

// The modes saved beside the item of that name; empty when the file is missing
// or damaged.
std::map<std::string, int64_t> savedModes(const fs::path& stampFolder, const std::string& itemName) {
    int error = 0;
    auto bytes = platform::readRegularFile(modesFileOf(stampFolder, itemName), false, error);
    if (!bytes) return {};
    json::Json object = json::parse(*bytes);
    if (!object.is_object()) return {};
    std::map<std::string, int64_t> modes;
    for (const auto& [key, value] : object.items()) {
        if (value.is_number_integer()) {
            modes[key] = value.get<int64_t>();
            continue;
        }
        if (!value.is_object() || !value.contains("bytes") || !value.contains("mode")) return {};
        const json::Json& text = value["bytes"];
        const json::Json& mode = value["mode"];
        if (!text.is_string() || !mode.is_number_integer()) return {};
        auto exact = json::fromBase64(text.get<std::string>());
        if (!exact) return {};
        modes[*exact] = mode.get<int64_t>();
    }
    return modes;
}

// The saved modes back onto the restored item, then, unless the quarantined
// item stays, our file and the emptied stamp folder go. Only our own file goes, and the folder only once it is empty:
// anything else found in it is not ours to delete.
void giveBackModes(const fs::path& stampFolder, const std::string& itemName, const fs::path& target,
                   const std::map<std::string, int64_t>& modes, Record record = Record::removed) {
    // The place is the item's own real path: one that leads through a link now
    // leads to someone else's files, whose modes are not ours to set.
    if (const Descriptor parent = parentWithoutLinks(target); parent.ok()) {
        const std::string name = target.filename().string();
        for (const auto& [key, mode] : modes)
            if (mode >= 0 && mode <= permissionBits) setMode(parent.get(), name, key, mode, true);
    }
    if (record == Record::kept) return;
    ::unlink(modesFileOf(stampFolder, itemName).c_str());
    ::rmdir(stampFolder.c_str());
}

} // namespace

std::string_view modesFileBeside(std::string_view itemName) {
    return itemName == modesFile ? namesakeModesFile : modesFile;
}

URL folder(const URL& home) {
    platform::Paths current = platform::Paths::current();
    platform::Paths paths =
        standardizedPath(home) == standardizedPath(current.home) ? current : platform::Paths::forHome(home);
    return paths.appDataFolder() / "Quarantine";
}

std::map<std::string, int64_t> permissions(const URL& url, const platform::FileFacts& files) {
    std::map<std::string, int64_t> modes;
    const std::string path = pathText(url);
    if (auto own = files.values(platform::Place::at(path))) modes[""] = own->mode & permissionBits;
    auto listing = files.list(platform::Place::at(path));
    if (!listing.ok()) return modes;
    platform::TreeEnumerator entries(files, path, std::move(listing), {});
    while (entries.next()) {
        const auto& values = entries.values();
        if (!values || values->isSymbolicLink) continue;
        modes[entries.path().substr(path.size() + 1)] = values->mode & permissionBits;
    }
    return modes;
}

URL move(const URL& url, const URL& home, const platform::FileFacts& files, Date now,
         const BeforeMaking& beforeMaking, const platform::MoveSteps& steps) {
    const fs::path item(pathText(url));
    const std::string name = item.filename().string();
    auto failure = [&](const std::string& why) { return UserError(inQuotes(name) + " couldn't be put in quarantine: " + why); };

    const fs::path root = folder(home);
    try {
        platform::createFolders(root, 0700);
    } catch (const UserError& error) {
        throw failure(error.what());
    }
    std::string stamp = now.iso8601();
    for (char& c : stamp)
        if (c == ':') c = '-';
    fs::path stampFolder;
    for (int n = 1;; ++n) {
        fs::path candidate = root / (n == 1 ? stamp : stamp + "-" + std::to_string(n));
        struct stat taken {};
        if (::lstat(candidate.c_str(), &taken) == 0) {
            errno = EEXIST;
            if (n >= 100000) throw failure(std::string(std::strerror(errno)) + ".");
            continue;
        }
        if (beforeMaking) beforeMaking(candidate, candidate / name);
        if (::mkdir(candidate.c_str(), 0700) == 0) {
            stampFolder = candidate;
            break;
        }
        if (errno != EEXIST || n >= 100000) throw failure(std::string(std::strerror(errno)) + ".");
    }

    // A move that fails leaves the item where it was; the stamp folder made for
    // it would only be an empty or modes-only folder nobody can put back.
    const fs::path moved = stampFolder / name;
    const auto modes = permissions(item, files);
    try {
        std::string text;
        try {
            text = json::toText(modesObject(modes));
        } catch (const json::Json::exception&) {
            throw failure("the names inside it can't be recorded.");
        }
        try {
            platform::writeFileAtomically(modesFileOf(stampFolder, name), text, 0600);
        } catch (const UserError& error) {
            throw failure(error.what());
        }
        platform::moveItem(item, moved, files, steps);
    } catch (const UserError&) {
        struct stat there {};
        if (::lstat(moved.c_str(), &there) != 0) clearStampFolder(URL(stampFolder));
        throw;
    }
    clearExecuteBits(moved, modes);
    return moved;
}

void finishMove(const URL& moved) {
    const fs::path item(pathText(moved));
    clearExecuteBits(item, savedModes(item.parent_path(), item.filename().string()));
}

void restore(const URL& url, const URL& to, const platform::FileFacts& files, const platform::MoveSteps& steps) {
    const fs::path item(pathText(url));
    const fs::path target(pathText(to));
    const fs::path stampFolder = item.parent_path();
    const std::string name = item.filename().string();
    const auto modes = savedModes(stampFolder, name);
    try {
        platform::createFolders(target.parent_path(), 0777);
    } catch (const UserError& error) {
        throw UserError(inQuotes(name) + " couldn't be put back: " + error.what());
    }
    platform::moveItem(item, target, files, steps);
    giveBackModes(stampFolder, name, target, modes);
}

void finishRestore(const URL& quarantined, const URL& to, Record record) {
    const fs::path item(pathText(quarantined));
    const fs::path folder = item.parent_path();
    const std::string name = item.filename().string();
    giveBackModes(folder, name, fs::path(pathText(to)), savedModes(folder, name), record);
}

void clearStampFolder(const URL& stampFolder) {
    // Resolved, as the removal refuses a path that goes through a link.
    const fs::path folder(realPath(stampFolder).native());
    auto listing = platform::DirectoryListing::open(platform::Place::at(folder.string()));
    if (!listing.ok()) return;
    auto isOurs = [](std::string_view name) {
        for (std::string_view record : {modesFile, namesakeModesFile}) {
            if (name == record) return true;
            if (name.size() > record.size() + 2 && name[0] == '.' && name.substr(1, record.size()) == record &&
                name[record.size() + 1] == '.')
                return true; // a temporary file of its writing
        }
        return false;
    };
    for (std::size_t i = 0; i < listing.size(); ++i)
        if (!isOurs(listing.name(i))) return;
    for (std::size_t i = 0; i < listing.size(); ++i) {
        try {
            platform::removeTree(folder / listing.name(i));
        } catch (const UserError&) {
            return; // what stays keeps the folder
        }
    }
    ::rmdir(folder.c_str());
}

} // namespace orvo::Quarantine

#include "Platform/Trash.hpp"

#include "Platform/AtomicFile.hpp"
#include "Platform/Descriptor.hpp"
#include "Platform/Errors.hpp"
#include "Platform/FileFacts.hpp"
#include "Platform/FileIO.hpp"
#include "Platform/SafeRemove.hpp"
#include "Platform/TextServices.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace orvo::platform {

namespace {

constexpr std::size_t nameMax = 255;
constexpr std::string_view infoExtension = ".trashinfo";

std::string errorText(int error) { return std::strerror(error); }

UserError moveFailure(const fs::path& item, int error) {
    return UserError(inQuotes(item.filename().string()) + " couldn't be moved to the Trash: " + errorText(error) + ".");
}

std::optional<fs::path> resolved(const fs::path& path) {
    std::unique_ptr<char, decltype(&std::free)> r(::realpath(path.c_str(), nullptr), &std::free);
    if (!r) return std::nullopt;
    return fs::path(r.get());
}

fs::path absoluteNormal(const fs::path& path) {
    fs::path p = path;
    if (p.is_relative()) {
        std::error_code ec;
        p = fs::current_path(ec) / p;
    }
    p = p.lexically_normal();
    std::string s = p.string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return fs::path(s);
}

// The mounted file system a folder belongs to: device and mount, so that two
// mounts of one device count apart (a rename between them fails).
std::optional<VolumeIdentity> volumeOf(const fs::path& path) {
    const std::string text = path.string();
    auto values = FileFacts::live().values(Place::at(text));
    if (!values) return std::nullopt;
    return values->volume;
}

// The outermost folder above `folder` (itself included) that is still on its volume.
fs::path volumeTop(const fs::path& folder, const VolumeIdentity& volume) {
    fs::path top = folder;
    while (top.has_relative_path()) {
        fs::path up = top.parent_path();
        auto v = volumeOf(up);
        if (!v || !(*v == volume)) break;
        top = up;
    }
    return top;
}

// The real folder `item` lies in (links resolved) and the item's path through it.
std::pair<fs::path, fs::path> realLocation(const fs::path& item) {
    fs::path path = absoluteNormal(item);
    if (!path.has_relative_path() || path.filename() == "." || path.filename() == "..")
        throw UserError(inQuotes(path.string()) + " can't be moved to the Trash.");
    auto parent = resolved(path.parent_path());
    // realpath(3) can't take a path as long as PATH_MAX; such a folder is resolved
    // as far as the system can, and what lies below is reached from there.
    if (!parent && errno == ENAMETOOLONG) parent = fs::path(resolvedPath(path.parent_path().string()));
    if (!parent) throw moveFailure(path, errno);
    return {*parent, *parent / path.filename()};
}

// A real folder owned by this user (not a link).
bool isOwnFolder(const struct stat& st) { return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid(); }

// The folders one move made, which it takes away again when it fails: on a
// full disk a Trash's folders can be made where its info file can't be written.
// Each goes only while it is still the folder the move made, and empty.
class MadeFolders {
public:
    void add(const fs::path& folder) {
        struct stat st {};
        if (::lstat(folder.c_str(), &st) == 0) made_.push_back({folder, st.st_dev, st.st_ino});
    }
    void removeEmpty() const {
        // The innermost first: a folder holds those made after it.
        for (auto each = made_.rbegin(); each != made_.rend(); ++each) {
            struct stat st {};
            if (::lstat(each->path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_dev != each->device ||
                st.st_ino != each->inode)
                continue;
            ::rmdir(each->path.c_str()); // fails, and keeps it, when anything is inside
        }
    }

private:
    struct Folder {
        fs::path path;
        dev_t device;
        ino_t inode;
    };
    std::vector<Folder> made_;
};

// `name` inside the open folder `parent` (the folder `at`): made (0700) when
// missing, then opened without following a link; -1 unless it is a real folder
// of this user.
int openOwnSubfolder(int parent, const fs::path& at, const char* name, MadeFolders& made) {
    if (::mkdirat(parent, name, 0700) == 0)
        made.add(at / name);
    else if (errno != EEXIST)
        return -1;
    int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !isOwnFolder(st)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Makes `folder` and its missing ancestors (new ones 0700, as a data folder is made).
void makeFolders(const fs::path& folder, MadeFolders& made) {
    std::error_code ec;
    if (fs::exists(folder, ec)) return;
    if (folder.has_relative_path()) makeFolders(folder.parent_path(), made);
    if (::mkdir(folder.c_str(), 0700) == 0) made.add(folder);
}

// Cuts UTF-8 text to at most `bytes` bytes without splitting a character.
std::string utf8Prefix(const std::string& text, std::size_t bytes) {
    if (text.size() <= bytes) return text;
    std::size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

// The name of the `n`th try (1 is the item's own name), short enough that the info
// file's name still fits.
std::string candidateName(const std::string& name, int n) {
    std::string stem = name, extension;
    auto dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0 && name.size() - dot <= 32) {
        stem = name.substr(0, dot);
        extension = name.substr(dot);
    }
    std::string suffix = n > 1 ? " " + std::to_string(n) : "";
    std::size_t room = nameMax - infoExtension.size() - suffix.size() - extension.size();
    return utf8Prefix(stem, room) + suffix + extension;
}

std::string escapePath(const std::string& path) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                     c == '_' || c == '.' || c == '~' || c == '/';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

bool writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

struct CrossDevice {};

// Whether `name` and its info file are free in the Trash.
bool isFree(int files, int info, const std::string& name) {
    struct stat taken {};
    return ::fstatat(files, name.c_str(), &taken, AT_SYMLINK_NOFOLLOW) != 0 &&
           ::fstatat(info, (name + std::string(infoExtension)).c_str(), &taken, AT_SYMLINK_NOFOLLOW) != 0;
}

TrashMove moveMaking(const fs::path& item, const TrashFolder& trash, Date deletionDate,
                     const BeforeReserving& beforeReserving, const std::vector<std::string>& companions,
                     MadeFolders& made) {
    auto [folder, original] = realLocation(item);
    // The item is renamed from its folder, held open: its path may be too long to
    // be named whole.
    const std::string originalText = original.string();
    PlaceAt from(originalText);
    if (!from.ok()) throw moveFailure(original, from.error());
    struct stat itemStat {};
    if (::fstatat(from.folder(), from.name(), &itemStat, AT_SYMLINK_NOFOLLOW) != 0) throw moveFailure(original, errno);

    std::string volumeName = trash.top ? trash.top->string() : trash.base.string();
    if (!trash.top) makeFolders(trash.base, made);
    Descriptor base(::open(trash.base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (trash.top ? O_NOFOLLOW : 0)));
    if (!base.ok()) throw NoTrashOnVolumeError(volumeName);
    Descriptor files(openOwnSubfolder(base.get(), trash.base, "files", made));
    Descriptor info(openOwnSubfolder(base.get(), trash.base, "info", made));
    if (!files.ok() || !info.ok()) throw NoTrashOnVolumeError(volumeName);

    std::string recorded = original.string();
    if (trash.top) {
        std::string top = trash.top->string();
        if (top == "/") recorded = recorded.substr(1);
        else if (recorded.size() > top.size() && recorded.compare(0, top.size(), top) == 0 && recorded[top.size()] == '/')
            recorded = recorded.substr(top.size() + 1);
    }
    std::string text = trashInfoText(recorded, deletionDate);
    std::string name = original.filename().string();

    for (int n = 1; n <= 10000; ++n) {
        std::string candidate = candidateName(name, n);
        std::string infoName = candidate + std::string(infoExtension);
        struct stat taken {};
        if (::fstatat(info.get(), infoName.c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0) continue;
        if (!std::all_of(companions.begin(), companions.end(),
                         [&](const std::string& suffix) { return isFree(files.get(), info.get(), candidate + suffix); }))
            continue;
        if (beforeReserving)
            beforeReserving(TrashMove{trash.base / "files" / candidate, trash.base / "info" / infoName}, text);
        // Phase one: the info file reserves the name.
        Descriptor infoFile(::openat(info.get(), infoName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!infoFile.ok()) {
            if (errno == EEXIST) continue;
            throw moveFailure(original, errno);
        }
        if (!writeAll(infoFile.get(), text) || ::fsync(infoFile.get()) != 0) {
            int error = errno;
            ::unlinkat(info.get(), infoName.c_str(), 0);
            throw moveFailure(original, error);
        }
        // Phase two: the item itself.
        int error = renameNoReplace(from.folder(), from.name(), files.get(), candidate.c_str());
        if (error == 0) return TrashMove{trash.base / "files" / candidate, trash.base / "info" / infoName};
        ::unlinkat(info.get(), infoName.c_str(), 0);
        if (error == EEXIST || error == ENOTEMPTY) continue;
        if (error == EXDEV) throw CrossDevice{};
        throw moveFailure(original, error);
    }
    throw moveFailure(original, EEXIST);
}

TrashMove moveInto(const fs::path& item, const TrashFolder& trash, Date deletionDate,
                   const BeforeReserving& beforeReserving, const std::vector<std::string>& companions) {
    MadeFolders made;
    if (trash.made) made.add(trash.base);
    try {
        return moveMaking(item, trash, deletionDate, beforeReserving, companions, made);
    } catch (...) {
        made.removeEmpty();
        throw;
    }
}

} // namespace

std::string trashInfoText(const std::string& originalPath, Date deletionDate) {
    time_t t = static_cast<time_t>(deletionDate.wholeUnixSeconds());
    std::tm tm{};
    localtime_r(&t, &tm);
    char date[64];
    std::snprintf(date, sizeof date, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return "[Trash Info]\nPath=" + escapePath(originalPath) + "\nDeletionDate=" + date + "\n";
}

TrashFolder volumeTrash(const fs::path& top, uid_t uid) {
    const std::string id = std::to_string(uid);
    struct stat st {};
    fs::path shared = top / ".Trash";
    if (::lstat(shared.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX)) {
        fs::path own = shared / id;
        const bool made = ::lstat(own.c_str(), &st) != 0 && errno == ENOENT && ::mkdir(own.c_str(), 0700) == 0;
        if (::lstat(own.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid) return {own, top, made};
    }
    fs::path own = top / (".Trash-" + id);
    const bool made = ::lstat(own.c_str(), &st) != 0 && errno == ENOENT && ::mkdir(own.c_str(), 0700) == 0;
    if (::lstat(own.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid) return {own, top, made};
    throw NoTrashOnVolumeError(top.string());
}

TrashFolder trashFor(const fs::path& item, const Paths& paths, uid_t uid) {
    auto [folder, original] = realLocation(item);
    auto volume = volumeOf(folder);
    if (!volume) throw moveFailure(original, errno ? errno : EIO);
    // The home Trash may not exist yet: the folder it will be made in decides.
    fs::path probe = absoluteNormal(paths.homeTrash());
    std::error_code ec;
    while (!fs::exists(probe, ec) && probe.has_relative_path()) probe = probe.parent_path();
    if (auto home = resolved(probe)) {
        if (auto homeVolume = volumeOf(*home); homeVolume && *homeVolume == *volume)
            return TrashFolder{paths.homeTrash(), std::nullopt};
    }
    return volumeTrash(volumeTop(folder, *volume), uid);
}

TrashMove moveIntoTrash(const fs::path& item, const TrashFolder& trash, Date deletionDate,
                        const BeforeReserving& beforeReserving, const std::vector<std::string>& companions) {
    try {
        return moveInto(item, trash, deletionDate, beforeReserving, companions);
    } catch (const CrossDevice&) {
        throw NoTrashOnVolumeError(trash.top ? trash.top->string() : trash.base.string());
    }
}

TrashMove moveToTrash(const fs::path& item, const Paths& paths, const BeforeReserving& beforeReserving,
                      const std::vector<std::string>& companions) {
    uid_t uid = ::getuid();
    TrashFolder trash = trashFor(item, paths, uid);
    try {
        return moveInto(item, trash, Date::now(), beforeReserving, companions);
    } catch (const CrossDevice&) {
        if (trash.top) throw NoTrashOnVolumeError(trash.top->string());
    }
    // Same device, another mount: the item's own mount has its own Trash.
    auto [folder, original] = realLocation(item);
    auto volume = volumeOf(folder);
    if (!volume) throw moveFailure(original, errno ? errno : EIO);
    fs::path top = volumeTop(folder, *volume);
    try {
        return moveInto(item, volumeTrash(top, uid), Date::now(), beforeReserving, companions);
    } catch (const CrossDevice&) {
        throw NoTrashOnVolumeError(top.string());
    }
}

std::optional<fs::path> trashInfoFile(const fs::path& trashedItem) {
    fs::path item = absoluteNormal(trashedItem);
    if (item.parent_path().filename() != "files" || !item.has_filename()) return std::nullopt;
    return item.parent_path().parent_path() / "info" / (item.filename().string() + std::string(infoExtension));
}

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string unescapePath(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hexValue(text[i + 1]), low = hexValue(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// File managers keep the sizes of the Trash's folders in "directorysizes", one
// "size mtime name" line each; a line of an entry that has left would be read
// as a folder still there. Lines that name another entry, or that can't be
// read, are kept as they are.
void forgetDirectorySize(const fs::path& trash, const std::string& name) {
    const fs::path cache = trash / "directorysizes";
    int error = 0;
    auto text = readRegularFile(cache, false, error, 64 * 1024 * 1024);
    if (!text) return;
    std::string kept;
    bool dropped = false;
    std::size_t start = 0;
    while (start < text->size()) {
        const std::size_t end = std::min(text->find('\n', start), text->size());
        const std::string_view line = std::string_view(*text).substr(start, end - start);
        start = end + 1;
        const std::size_t first = line.find(' ');
        const std::size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
        if (second != std::string_view::npos && unescapePath(line.substr(second + 1)) == name) {
            dropped = true;
            continue;
        }
        kept.append(line);
        kept += '\n';
    }
    if (!dropped) return;
    struct stat st {};
    const mode_t mode = ::lstat(cache.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0600;
    try {
        writeFileAtomically(cache, kept, mode);
    } catch (const std::exception&) {
        // A cache line left behind only makes a file manager show a stale size.
    }
}

} // namespace

void forgetTrashInfo(const fs::path& trashedItem) {
    if (auto info = trashInfoFile(trashedItem)) {
        ::unlink(info->c_str());
        forgetDirectorySize(info->parent_path().parent_path(), absoluteNormal(trashedItem).filename().string());
        return;
    }
    // An info file left without its entry: what it described is gone too.
    const fs::path item = absoluteNormal(trashedItem);
    const std::string name = item.filename().string();
    if (item.parent_path().filename() == "info" && name.size() > infoExtension.size() && name.ends_with(infoExtension))
        forgetDirectorySize(item.parent_path().parent_path(), name.substr(0, name.size() - infoExtension.size()));
}

void dropReservation(const TrashMove& planned, std::string_view infoText, Date writtenDown) {
    if (trashInfoFile(planned.trashedItem) != planned.infoFile) return; // not the info file of that item
    struct stat st {};
    if (::lstat(planned.trashedItem.c_str(), &st) == 0 || errno != ENOENT) return;
    const std::string name = planned.infoFile.filename().string();
    Descriptor info(openFolderWithoutLinks(planned.infoFile.parent_path()));
    if (!info.ok()) return;
    Descriptor file(::openat(info.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file.ok() || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        st.st_nlink != 1 || static_cast<std::size_t>(st.st_size) > infoText.size())
        return;
    const Date changed = Date::fromUnix(static_cast<double>(st.st_ctim.tv_sec) + st.st_ctim.tv_nsec / 1e9);
    if (changed.secondsSinceReferenceDate < writtenDown.secondsSinceReferenceDate) return; // there before the move
    std::string held(static_cast<std::size_t>(st.st_size), '\0');
    if (::pread(file.get(), held.data(), held.size(), 0) != st.st_size || !infoText.starts_with(held)) return;
    // Still that file under that name when it goes.
    struct stat now {};
    if (::fstatat(info.get(), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || now.st_ino != st.st_ino ||
        now.st_dev != st.st_dev)
        return;
    ::unlinkat(info.get(), name.c_str(), 0);
}

bool isTrashFolderName(std::string_view name) {
    if (name == ".Trash" || name == ".Trashes") return true;
    constexpr std::string_view perUser = ".Trash-";
    if (!name.starts_with(perUser) || name.size() == perUser.size()) return false;
    return std::all_of(name.begin() + perUser.size(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace orvo::platform

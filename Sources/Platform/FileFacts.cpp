#include "Platform/FileFacts.hpp"

#include "Platform/Descriptor.hpp"
#include "Platform/Errors.hpp"
#include "Platform/MountTable.hpp"
#include "Platform/Paths.hpp"
#include "Platform/TextServices.hpp"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <iterator>
#include <memory>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <utility>

namespace orvo::platform {

namespace {

// The extensions of folders that are presented as one document or application.
constexpr std::string_view packageExtensions[]{
    "app",          "appex",         "bundle",         "component",     "colorpicker", "dext",
    "docset",       "driver",        "dsym",           "fcpbundle",     "framework",   "imovielibrary",
    "kext",         "key",           "logicx",         "mdimporter",    "mlmodelc",    "mpkg",
    "musiclibrary", "numbers",       "pages",          "photoslibrary", "photolibrary", "pkg",
    "playground",   "plugin",        "prefpane",       "qlgenerator",   "rtfd",        "saver",
    "scptd",        "sparsebundle",  "systemextension", "tvlibrary",    "wdgt",        "workflow",
    "xcarchive",    "xcodeproj",     "xcworkspace",    "xpc",           "band",        "aplibrary",
    "action",       "theater"};

bool equalsIgnoringASCIICase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (asciiLowercased(a[i]) != b[i]) return false;
    }
    return true;
}

Date dateOf(const statx_timestamp& t) { return Date::fromUnix(static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9); }

constexpr unsigned wantedValues = STATX_TYPE | STATX_MODE | STATX_NLINK | STATX_INO | STATX_SIZE | STATX_BLOCKS |
                                  STATX_MTIME | STATX_CTIME | STATX_BTIME | STATX_MNT_ID;

ResourceValues valuesOf(const struct statx& sx, std::string_view name) {
    ResourceValues v;
    const mode_t type = sx.stx_mode & S_IFMT;
    v.isDirectory = type == S_IFDIR;
    v.isSymbolicLink = type == S_IFLNK;
    v.isRegularFile = type == S_IFREG;
    v.isPackage = v.isDirectory && hasPackageExtension(name);
    v.isHidden = !name.empty() && name.front() == '.' && name != "." && name != "..";
    if (!v.isDirectory) {
        v.fileSize = static_cast<int64_t>(sx.stx_size);
        if (sx.stx_mask & STATX_BLOCKS) {
            // There are no resource forks here: both allocated sizes are the blocks.
            v.fileAllocatedSize = static_cast<int64_t>(sx.stx_blocks) * 512;
            v.totalFileAllocatedSize = v.fileAllocatedSize;
        }
    }
    if (sx.stx_mask & STATX_BTIME) v.creationDate = dateOf(sx.stx_btime);
    if (sx.stx_mask & STATX_MTIME) v.contentModificationDate = dateOf(sx.stx_mtime);
    if (sx.stx_mask & STATX_CTIME) v.attributeModificationDate = dateOf(sx.stx_ctime);
    v.isUserImmutable = (sx.stx_attributes_mask & STATX_ATTR_IMMUTABLE) && (sx.stx_attributes & STATX_ATTR_IMMUTABLE);
    v.linkCount = sx.stx_nlink;
    v.volume.device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    v.volume.mount = (sx.stx_mask & STATX_MNT_ID) ? sx.stx_mnt_id : 0;
    v.inode = sx.stx_ino;
    v.mode = sx.stx_mode;
    return v;
}

std::optional<ResourceValues> liveValues(const Place& place) {
    struct statx sx {};
    PlaceAt at(place);
    // Scanning must not make automounted places mount.
    if (!at.ok() || ::statx(at.folder(), at.name(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, wantedValues, &sx) != 0)
        return std::nullopt;
    return valuesOf(sx, lastPathComponent(place.path));
}

int liveProbe(const Place& place) {
    PlaceAt at(place);
    if (!at.ok()) return at.error();
    int fd = ::openat(at.folder(), at.name(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    ::close(fd);
    return 0;
}

// Whether any extent of the file is marked shared (FIEMAP), which is how btrfs
// and XFS report blocks a clone still uses.
bool anyExtentShared(int fd) {
    constexpr unsigned batch = 64;
    alignas(struct fiemap) unsigned char buffer[sizeof(struct fiemap) + batch * sizeof(struct fiemap_extent)];
    uint64_t start = 0;
    for (;;) {
        std::memset(buffer, 0, sizeof buffer);
        auto* map = reinterpret_cast<struct fiemap*>(buffer);
        map->fm_start = start;
        map->fm_length = FIEMAP_MAX_OFFSET - start;
        map->fm_extent_count = batch;
        if (::ioctl(fd, FS_IOC_FIEMAP, map) != 0) return false;
        if (map->fm_mapped_extents == 0) return false;
        for (unsigned i = 0; i < map->fm_mapped_extents; ++i) {
            const auto& e = map->fm_extents[i];
            if (e.fe_flags & FIEMAP_EXTENT_SHARED) return true;
            if (e.fe_flags & FIEMAP_EXTENT_LAST) return false;
        }
        const auto& last = map->fm_extents[map->fm_mapped_extents - 1];
        uint64_t next = last.fe_logical + last.fe_length;
        if (next <= start) return false;
        start = next;
    }
}

bool liveSharesStorage(const Place& place, int64_t allocated) {
    if (allocated <= 0) return false;
    PlaceAt at(place);
    if (!at.ok()) return false;
    struct stat before {};
    // Only regular files are opened: opening a device or a pipe could have effects.
    if (::fstatat(at.folder(), at.name(), &before, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(before.st_mode))
        return false;
    int fd = ::openat(at.folder(), at.name(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat opened {};
    bool shared = ::fstat(fd, &opened) == 0 && opened.st_dev == before.st_dev && opened.st_ino == before.st_ino &&
                  anyExtentShared(fd);
    ::close(fd);
    return shared;
}

// Changes the immutable attribute through a descriptor of the object itself.
// The object is first pinned with O_PATH, which opens nothing (a device or a
// FIFO is never woken), and reopened through /proc only when it is a regular
// file or a folder, so a link or a special file swapped in is never opened.
int liveSetUserImmutable(const Place& place, bool immutable) {
    PlaceAt at(place);
    if (!at.ok()) return at.error();
    Descriptor pinned(::openat(at.folder(), at.name(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!pinned.ok()) return errno;
    struct stat st {};
    if (::fstat(pinned.get(), &st) != 0) return errno;
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return EOPNOTSUPP;
    const std::string proc = "/proc/self/fd/" + std::to_string(pinned.get());
    Descriptor fd(::open(proc.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.ok()) return errno;
    struct stat opened {};
    if (::fstat(fd.get(), &opened) != 0) return errno;
    if (opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) return ESTALE;
    int flags = 0; // the kernel reads and writes an int, whatever the request's type says
    if (::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) != 0) return errno;
    int wanted = immutable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    if (wanted != flags && ::ioctl(fd.get(), FS_IOC_SETFLAGS, &wanted) != 0) return errno;
    return 0;
}

int liveOpenForReading(const Place& place) {
    PlaceAt at(place);
    if (!at.ok()) return -at.error();
    // O_NONBLOCK keeps a pipe put in the file's place from blocking the open.
    int fd = ::openat(at.folder(), at.name(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    return fd < 0 ? -errno : fd;
}

} // namespace

int openFolderBelow(int folder, std::string_view relative) {
    Descriptor fd(::openat(folder, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    std::size_t start = 0;
    while (fd.ok() && start < relative.size()) {
        std::size_t end = relative.find('/', start);
        if (end == std::string_view::npos) end = relative.size();
        const std::string component(relative.substr(start, end - start));
        start = end + 1;
        if (component.empty() || component == ".") continue;
        Descriptor next(::openat(fd.get(), component.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.ok()) {
            // A link answers "not a directory"; say what it is.
            const int error = errno;
            struct stat st {};
            const bool link =
                ::fstatat(fd.get(), component.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
            errno = link ? ELOOP : error;
            return -1;
        }
        fd = std::move(next);
    }
    return fd.release();
}

int openParentFolder(std::string_view path, std::string& name) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) {
        name.assign(path);
        return ::openat(AT_FDCWD, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
    name.assign(path.substr(slash + 1));
    const std::string_view parent = slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
    if (parent.size() < PATH_MAX) return ::open(std::string(parent).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    // The longest beginning the system takes in one go, ending at a component.
    const std::size_t cut = parent.rfind('/', PATH_MAX - 1);
    if (cut == std::string_view::npos) return openFolderBelow(AT_FDCWD, parent);
    const std::string head(cut == 0 ? parent.substr(0, 1) : parent.substr(0, cut));
    Descriptor top(::open(head.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!top.ok()) return -1;
    return openFolderBelow(top.get(), parent.substr(cut + 1));
}

PlaceAt::PlaceAt(const Place& place) : folder_(place.folder), name_(place.name) {
    // Every system call would see the path cut at a NUL, so it would name
    // another object than the one the whole string was checked as. Relative to
    // an open folder only the last component reaches the system (the folder's
    // own path was checked when it was opened), and walks ask this of every
    // entry, so only that component is searched there.
    std::string_view checked = place.path;
    if (place.folder >= 0) {
        const std::size_t slash = checked.rfind('/');
        if (slash != std::string_view::npos) checked.remove_prefix(slash + 1);
    }
    if (checked.find('\0') != std::string_view::npos) {
        error_ = EINVAL;
        return;
    }
    if (place.folder >= 0) return;
    folder_ = AT_FDCWD;
    const std::string_view path(place.name);
    if (path.size() < PATH_MAX) return;
    held_ = openParentFolder(path, ownName_);
    if (held_ < 0) {
        error_ = errno != 0 ? errno : EIO;
        return;
    }
    folder_ = held_;
    name_ = ownName_.c_str();
}

PlaceAt::~PlaceAt() {
    if (held_ >= 0) ::close(held_);
}

int renameNoReplace(int fromFolder, const char* from, int toFolder, const char* to) {
    if (::renameat2(fromFolder, from, toFolder, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system without the no-replace rename (EINVAL also stands for a
    // folder moved into itself, which the plain rename refuses again).
    struct stat st {};
    if (::fstatat(toFolder, to, &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
    if (::renameat(fromFolder, from, toFolder, to) == 0) return 0;
    return errno;
}

uint32_t folderMark(const ResourceValues& values) {
    // SplitMix64's finaliser: every bit of each part moves about half the bits
    // of the mark, so that a sum of marks tells sets of folders apart.
    auto mix = [](uint64_t x) {
        x += 0x9e3779b97f4a7c15ull;
        x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
        x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
        return x ^ (x >> 31);
    };
    const uint64_t birth =
        values.creationDate ? std::bit_cast<uint64_t>(values.creationDate->secondsSinceReferenceDate) : 0;
    return static_cast<uint32_t>(mix(mix(mix(values.volume.device) ^ values.inode) ^ birth) >> 32);
}

std::optional<uint32_t> folderMarkOf(int folder) {
    struct statx sx {};
    if (folder < 0 || ::statx(folder, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, wantedValues, &sx) != 0 ||
        !S_ISDIR(sx.stx_mode))
        return std::nullopt;
    return folderMark(valuesOf(sx, {}));
}

bool hasPackageExtension(std::string_view name) {
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return false;
    std::string_view ext = name.substr(dot + 1);
    return std::any_of(std::begin(packageExtensions), std::end(packageExtensions),
                       [&](std::string_view known) { return equalsIgnoringASCIICase(ext, known); });
}

DirectoryListing::DirectoryListing(DirectoryListing&& other) noexcept
    : fd_(other.fd_), error_(other.error_), names_(std::move(other.names_)), offsets_(std::move(other.offsets_)),
      types_(std::move(other.types_)), inodes_(std::move(other.inodes_)), selfInode_(other.selfInode_) {
    other.fd_ = -1;
}

DirectoryListing& DirectoryListing::operator=(DirectoryListing&& other) noexcept {
    if (this != &other) {
        closeDescriptor();
        fd_ = other.fd_;
        error_ = other.error_;
        names_ = std::move(other.names_);
        offsets_ = std::move(other.offsets_);
        types_ = std::move(other.types_);
        inodes_ = std::move(other.inodes_);
        selfInode_ = other.selfInode_;
        other.fd_ = -1;
    }
    return *this;
}

DirectoryListing::~DirectoryListing() { closeDescriptor(); }

void DirectoryListing::closeDescriptor() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

DirectoryListing DirectoryListing::failure(int error) {
    DirectoryListing l;
    l.error_ = error != 0 ? error : EIO;
    return l;
}

std::size_t DirectoryListing::nameLength(std::size_t i) const {
    std::size_t end = i + 1 < offsets_.size() ? offsets_[i + 1] - 1 : names_.size() - 1;
    return end - offsets_[i];
}

DirectoryListing DirectoryListing::open(const Place& place) {
    PlaceAt at(place);
    if (!at.ok()) return failure(at.error());
    int fd = ::openat(at.folder(), at.name(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return failure(errno);
    DirectoryListing l;
    l.fd_ = fd;
    alignas(struct dirent64) char buffer[32 * 1024];
    for (;;) {
        ssize_t n = ::getdents64(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            int error = errno;
            return failure(error);
        }
        if (n == 0) break;
        for (ssize_t at = 0; at < n;) {
            const auto* d = reinterpret_cast<const struct dirent64*>(buffer + at);
            at += d->d_reclen;
            const char* nm = d->d_name;
            if (nm[0] == '.' && nm[1] == 0) l.selfInode_ = d->d_ino;
            if (nm[0] == '.' && (nm[1] == 0 || (nm[1] == '.' && nm[2] == 0))) continue;
            l.offsets_.push_back(static_cast<uint32_t>(l.names_.size()));
            l.types_.push_back(d->d_type);
            l.inodes_.push_back(d->d_ino);
            l.names_.append(nm, std::strlen(nm) + 1);
        }
    }
    return l;
}

DirectoryStream::DirectoryStream(DirectoryStream&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), error_(other.error_), buffer_(std::move(other.buffer_)), at_(other.at_),
      end_(other.end_) {}

DirectoryStream& DirectoryStream::operator=(DirectoryStream&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        error_ = other.error_;
        buffer_ = std::move(other.buffer_);
        at_ = other.at_;
        end_ = other.end_;
    }
    return *this;
}

DirectoryStream::~DirectoryStream() {
    if (fd_ >= 0) ::close(fd_);
}

DirectoryStream DirectoryStream::failure(int error) {
    DirectoryStream s;
    s.error_ = error != 0 ? error : EIO;
    return s;
}

DirectoryStream DirectoryStream::open(const Place& place) {
    PlaceAt at(place);
    if (!at.ok()) return failure(at.error());
    const int fd = ::openat(at.folder(), at.name(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return failure(errno);
    DirectoryStream s;
    s.fd_ = fd;
    // As large a part as DirectoryListing reads at once. The records need the
    // alignment of dirent64, which operator new gives (that of any fundamental type).
    s.buffer_.resize(32 * 1024);
    return s;
}

std::optional<DirectoryStream::Entry> DirectoryStream::next() {
    if (error_ != 0 || fd_ < 0) return std::nullopt;
    for (;;) {
        while (at_ < end_) {
            const auto* d = reinterpret_cast<const struct dirent64*>(buffer_.data() + at_);
            at_ += d->d_reclen;
            const char* name = d->d_name;
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
            return Entry{name, d->d_type};
        }
        const ssize_t n = ::getdents64(fd_, buffer_.data(), buffer_.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            error_ = errno;
            return std::nullopt;
        }
        if (n == 0) return std::nullopt;
        at_ = 0;
        end_ = static_cast<std::size_t>(n);
    }
}

const FileFacts& FileFacts::live() {
    static const FileFacts facts{
        .values = liveValues,
        .list = [](const Place& place) { return DirectoryListing::open(place); },
        .stream = [](const Place& place) { return DirectoryStream::open(place); },
        .probe = liveProbe,
        .mayShareStorage = [](const Place& place) { return fileSystemMayShareBlocks(std::string(place.path)); },
        .sharesStorage = liveSharesStorage,
        .setUserImmutable = liveSetUserImmutable,
        .setMode =
            [](const Place& place, uint32_t mode) {
                const PlaceAt at(place);
                if (!at.ok()) return at.error();
                struct stat st {};
                if (::fstatat(at.folder(), at.name(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
                if (S_ISLNK(st.st_mode)) return ELOOP;
                return ::fchmodat(at.folder(), at.name(), static_cast<mode_t>(mode & 07777), AT_SYMLINK_NOFOLLOW) == 0
                           ? 0
                           : errno;
            },
        .renameNoReplace = [](const Place& from, const Place& to) {
            PlaceAt source(from), target(to);
            if (!source.ok()) return source.error();
            if (!target.ok()) return target.error();
            return platform::renameNoReplace(source.folder(), source.name(), target.folder(), target.name());
        },
        .openForReading = liveOpenForReading,
        .realPath = resolvedPath,
        .moveToTrash = [](const std::string& item, const BeforeReserving& beforeReserving,
                          const std::vector<std::string>& companions) {
            return platform::moveToTrash(item, Paths::current(), beforeReserving, companions);
        },
        .keepsBirthTime = [](const Place&) { return true; },
        .flushFileSystem = [](int fd) { return ::syncfs(fd) == 0 ? 0 : errno; },
    };
    return facts;
}

std::string resolvedPath(const std::string& path) {
    if (path.find('\0') != std::string::npos) throw UserError("A path with a NUL character in it names no file.");
    if (path.empty()) return "/";
    if (!path.starts_with('/')) {
        std::unique_ptr<char, decltype(&std::free)> here(::getcwd(nullptr, 0), &std::free);
        return here ? resolvedPath(std::string(here.get()) + "/" + path) : "/" + path;
    }
    // One component at a time from a descriptor of the folder reached so far, so
    // each step costs the same however deep the path is (realpath(3) walks the
    // whole prefix again and gives up at PATH_MAX). What can't be resolved
    // (missing, unsearchable, a loop of links) is resolved up to the longest
    // leading part that can, and the rest appended as it stands.
    constexpr int maxLinks = 40; // as many as the C library follows in one path
    Descriptor folder(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    std::string resolved; // "" for the root
    int links = 0;
    std::vector<std::string> pending; // what a component became through links, next last
    std::size_t at = 0;
    for (;;) {
        while (at < path.size() && path[at] == '/') ++at;
        if (at >= path.size()) break;
        const std::size_t end = std::min(path.find('/', at), path.size());
        // The resolution of the parts before this component, kept once a link or
        // ".." may take `resolved` below it, to come back to when this one fails.
        const std::size_t before = resolved.size();
        std::optional<std::string> saved;
        bool failed = !folder.ok();
        pending.assign(1, path.substr(at, end - at));
        while (!failed && !pending.empty()) {
            std::string part = std::move(pending.back());
            pending.pop_back();
            if (part.empty() || part == ".") continue;
            if (part == "..") {
                if (!saved) saved = resolved.substr(0, before);
                resolved.resize(std::min(resolved.size(), resolved.rfind('/')));
                folder = Descriptor(::openat(folder.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
                failed = !folder.ok();
                continue;
            }
            struct stat st {};
            if (::fstatat(folder.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                failed = true;
                break;
            }
            if (S_ISLNK(st.st_mode)) {
                // Some file systems (/proc among them) give a link's size as 0:
                // a target that fills the room may have been cut, so it is read
                // again with more, up to the longest a link can hold.
                std::string target;
                ssize_t length = -1;
                for (std::size_t room = std::max<std::size_t>(st.st_size, 63) + 1;; room *= 2) {
                    target.assign(room, '\0');
                    length = ::readlinkat(folder.get(), part.c_str(), target.data(), target.size());
                    if (length < 0 || std::size_t(length) < target.size() || room > PATH_MAX) break;
                }
                if (++links > maxLinks || length <= 0 || std::size_t(length) >= target.size()) {
                    failed = true;
                    break;
                }
                target.resize(std::size_t(length));
                if (!saved) saved = resolved.substr(0, before);
                if (target.front() == '/') {
                    resolved.clear();
                    folder = Descriptor(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
                }
                for (std::size_t stop = target.size(); stop > 0;) {
                    const std::size_t slash = target.rfind('/', stop - 1);
                    const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
                    if (start < stop) pending.push_back(target.substr(start, stop - start));
                    stop = slash == std::string::npos ? 0 : slash;
                }
                failed = !folder.ok();
                continue;
            }
            resolved += '/';
            resolved += part;
            // A file ends the folders: a component after it fails as ENOTDIR would.
            folder = S_ISDIR(st.st_mode)
                         ? Descriptor(::openat(folder.get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC))
                         : Descriptor();
        }
        if (failed) {
            std::string out = saved ? std::move(*saved) : resolved.substr(0, before);
            return out + "/" + path.substr(at);
        }
        at = end;
    }
    return resolved.empty() ? "/" : resolved;
}

bool existsFollowingLinks(const std::string& path) {
    PlaceAt at(path);
    struct stat st {};
    return at.ok() && ::fstatat(at.folder(), at.name(), &st, 0) == 0;
}

bool somethingAt(const std::string& path, const FileFacts& files) { return files.values(Place::at(path)).has_value(); }

// ---- TreeEnumerator

namespace {
// Only this many of the innermost folders of the current path are held open, so
// a walk never holds more descriptors than this (and one more while an outer
// folder is opened again).
constexpr std::size_t maxHeldDescriptors = 96;
} // namespace

void TreeEnumerator::Frame::giveUpDescriptor() {
    const int fd = descriptor();
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) == 0) {
        device = st.st_dev;
        inode = st.st_ino;
    }
    listing.closeDescriptor();
    if (again >= 0) ::close(again);
    again = -1;
}

TreeEnumerator::~TreeEnumerator() {
    for (Frame& f : frames_)
        if (f.again >= 0) ::close(f.again);
}

TreeEnumerator::TreeEnumerator(const FileFacts& facts, std::string rootPath, DirectoryListing rootListing,
                               Options options, ErrorHandler onError)
    : facts_(facts), options_(options), onError_(std::move(onError)), path_(std::move(rootPath)) {
    if (rootListing.ok()) push(std::move(rootListing));
}

void TreeEnumerator::push(DirectoryListing listing) {
    if (frames_.size() >= maxHeldDescriptors) frames_[frames_.size() - maxHeldDescriptors].giveUpDescriptor();
    if (path_.empty() || path_.back() != '/') path_ += '/';
    if (options_.listed) options_.listed(listing.descriptor());
    Frame frame;
    frame.listing = std::move(listing);
    frame.prefixLength = path_.size();
    frames_.push_back(std::move(frame));
}

void TreeEnumerator::pop() {
    Frame& done = frames_.back();
    // Back to a folder that gave up its descriptor: it is opened again from the
    // one it holds, and taken only when it is still that folder. Otherwise its
    // entries are read by whole path.
    if (frames_.size() >= 2 && done.descriptor() >= 0) {
        Frame& outer = frames_[frames_.size() - 2];
        if (outer.descriptor() < 0 && outer.inode != 0) {
            const int up = ::openat(done.descriptor(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
            struct stat st {};
            if (up >= 0 && ::fstat(up, &st) == 0 && st.st_dev == outer.device && st.st_ino == outer.inode) {
                outer.again = up;
            } else if (up >= 0) {
                ::close(up);
            }
        }
    }
    if (done.again >= 0) ::close(done.again);
    frames_.pop_back();
}

std::string_view TreeEnumerator::name() const {
    const Frame& f = frames_.back();
    return std::string_view(f.listing.name(f.index - 1), f.listing.nameLength(f.index - 1));
}

Place TreeEnumerator::place() const {
    const Frame& f = frames_.back();
    if (f.descriptor() < 0) return Place{path_, -1, path_.c_str()};
    return Place{path_, f.descriptor(), f.listing.name(f.index - 1)};
}

int TreeEnumerator::listCurrent() {
    if (pending_) return 0;
    if (pendingFailed_) return EIO;
    DirectoryListing l = facts_.list(place());
    if (!l.ok()) {
        pendingFailed_ = true;
        return l.error();
    }
    pending_.emplace(std::move(l));
    return 0;
}

void TreeEnumerator::descendIfNeeded() {
    const Frame& f = frames_.back();
    bool isFolder = values_ ? values_->isDirectory : f.listing.type(f.index - 1) == DT_DIR;
    bool enter = isFolder && !skip_ && !pendingFailed_ &&
                 !(values_ && options_.skipsPackageDescendants && values_->isPackage);
    if (!enter) {
        pending_.reset();
        return;
    }
    if (pending_) {
        DirectoryListing l = std::move(*pending_);
        pending_.reset();
        push(std::move(l));
        return;
    }
    DirectoryListing l = facts_.list(place());
    if (!l.ok()) {
        if (onError_) onError_(path_, l.error());
        return;
    }
    push(std::move(l));
}

bool TreeEnumerator::next() {
    if (haveCurrent_) descendIfNeeded();
    haveCurrent_ = false;
    skip_ = false;
    pendingFailed_ = false;
    values_.reset();
    while (!frames_.empty()) {
        Frame& f = frames_.back();
        if (f.index == f.listing.size()) {
            std::size_t parentLength = f.prefixLength;
            pop();
            // Back to the folder's own path (without the "/" its entries added).
            path_.resize(parentLength > 1 ? parentLength - 1 : parentLength);
            continue;
        }
        std::size_t i = f.index++;
        path_.resize(f.prefixLength);
        path_.append(f.listing.name(i), f.listing.nameLength(i));
        haveCurrent_ = true;
        values_ = facts_.values(place());
        return true;
    }
    return false;
}

} // namespace orvo::platform

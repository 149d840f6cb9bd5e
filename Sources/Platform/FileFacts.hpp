#pragma once
// What the file system says about one object, read without following links, and
// the folder listings that walks are made of. Everything that asks the disk goes
// through a FileFacts value, so that tests can make places unreadable, locked,
// shared or part of another volume, which a test run as root cannot arrange on a
// real disk.

#include "Platform/Date.hpp"
#include "Platform/Trash.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::platform {

// A mounted file system: the device and the mount, so that a bind mount of the
// same device still counts as another volume.
struct VolumeIdentity {
    uint64_t device = 0;
    uint64_t mount = 0;
    friend bool operator==(const VolumeIdentity&, const VolumeIdentity&) = default;
};

// The resource values of one object (links are never followed), all read by one
// statx(2). The first twelve fields are the values every walk hands to its
// caller; the rest serve identities and volume tests.
struct ResourceValues {
    bool isDirectory = false;
    bool isPackage = false;
    bool isSymbolicLink = false;
    bool isRegularFile = false;
    std::optional<int64_t> fileSize;               // absent for folders
    std::optional<int64_t> totalFileAllocatedSize; // absent for folders
    std::optional<int64_t> fileAllocatedSize;      // absent for folders
    std::optional<Date> creationDate;              // absent where the file system keeps none
    std::optional<Date> contentModificationDate;
    bool isUserImmutable = false; // the immutable attribute
    bool isHidden = false;        // the name begins with "."
    int64_t linkCount = 0;

    VolumeIdentity volume;
    uint64_t inode = 0;
    uint32_t mode = 0;       // file type and permission bits
    bool isDataless = false; // content only in a cloud: no such files on this system
    // The change time, which only the kernel sets: a file rewritten and given
    // its old modification time back (touch -r) still shows a new one.
    std::optional<Date> attributeModificationDate;

    friend bool operator==(const ResourceValues&, const ResourceValues&) = default;
};

// A folder's device, inode and birth time folded into 32 bits (as much as a
// storage map's node has room for). Marks are summed (in any order, modulo
// 2^32) to stand for a set of folders: a walk that met other folders than
// another ends with another sum, but for one chance in 2^32.
uint32_t folderMark(const ResourceValues& values);
// The mark of the open folder `folder`, as its values would give it; absent
// when it can't be read or is no folder.
std::optional<uint32_t> folderMarkOf(int folder);

// True for a folder name whose extension marks a package (an application, a
// plug-in, a document bundle), compared without regard to ASCII case.
bool hasPackageExtension(std::string_view name);

// Where an object is. `path` is the whole path (what fakes match on); `name` is
// a NUL-terminated name inside the open folder `folder`, or, when `folder` is -1,
// the whole path again, of any length (see PlaceAt). Reading relative to an open
// folder keeps deep trees cheap.
struct Place {
    std::string_view path;
    int folder = -1;
    const char* name = "";

    static Place at(const std::string& path) { return Place{path, -1, path.c_str()}; }
};

// Opens, with O_PATH, the folder named by `relative` (components separated by
// "/") inside the open folder `folder` (AT_FDCWD for the working folder), one
// component at a time and never following a link: a descriptor, or -1 with
// errno set (ELOOP when a component is a link, ENOTDIR when it is no folder).
// An empty `relative` opens `folder` itself again.
int openFolderBelow(int folder, std::string_view relative);

// Opens, with O_PATH, the folder that holds the last component of `path`,
// whatever the length of the path, and sets `name` to that component. The part
// of the path the system takes in one go (shorter than PATH_MAX) is opened as
// any path is; every component after it is opened from the one before without
// following a link. A descriptor, or -1 with errno set.
int openParentFolder(std::string_view path, std::string& name);

// A place in the form the *at system calls take it, whatever the length of its
// path: a place relative to an open folder, or a whole path shorter than
// PATH_MAX, is handed on as it is; a longer whole path is reached from its
// parent folder (openParentFolder), held open while this value lives.
class PlaceAt {
public:
    explicit PlaceAt(const Place& place);
    // `path` must outlive this value.
    explicit PlaceAt(const std::string& path) : PlaceAt(Place::at(path)) {}
    PlaceAt(const PlaceAt&) = delete;
    PlaceAt& operator=(const PlaceAt&) = delete;
    ~PlaceAt();

    // 0, or the errno that stopped the parent folder from being opened (EINVAL
    // for a path with a NUL in it: a system call would see it cut short).
    int error() const { return error_; }
    bool ok() const { return error_ == 0; }
    int folder() const { return folder_; }
    const char* name() const { return name_; }

private:
    int held_ = -1;
    int folder_;
    const char* name_;
    std::string ownName_;
    int error_ = 0;
};

// A folder opened without following a link and read to its end. The descriptor
// stays open so that the entries can be read relative to it.
class DirectoryListing {
public:
    DirectoryListing() = default;
    DirectoryListing(DirectoryListing&& other) noexcept;
    DirectoryListing& operator=(DirectoryListing&& other) noexcept;
    DirectoryListing(const DirectoryListing&) = delete;
    DirectoryListing& operator=(const DirectoryListing&) = delete;
    ~DirectoryListing();

    // Opens `place` (O_NOFOLLOW) and reads all its names.
    static DirectoryListing open(const Place& place);
    static DirectoryListing failure(int error);

    // 0 when the folder was listed, else the errno that stopped it.
    int error() const { return error_; }
    bool ok() const { return error_ == 0; }
    // -1 once closed (or when listing failed).
    int descriptor() const { return fd_; }
    void closeDescriptor();

    std::size_t size() const { return types_.size(); }
    // The name of entry `i`, NUL-terminated; "." and ".." are never listed.
    const char* name(std::size_t i) const { return names_.data() + offsets_[i]; }
    std::size_t nameLength(std::size_t i) const;
    // The file type hint of the listing (DT_DIR, DT_REG, ... or DT_UNKNOWN).
    unsigned char type(std::size_t i) const { return types_[i]; }
    // The inode number the listing gave entry `i` (0 where it gave none). Not
    // every file system gives the number stat gives (an overlay of several
    // volumes): compare only where selfInode() is the folder's own.
    uint64_t inode(std::size_t i) const { return i < inodes_.size() ? inodes_[i] : 0; }
    // The inode number the listing gave the folder's "." entry (0 where none).
    uint64_t selfInode() const { return selfInode_; }

private:
    int fd_ = -1;
    int error_ = 0;
    std::string names_;
    std::vector<uint32_t> offsets_;
    std::vector<unsigned char> types_;
    std::vector<uint64_t> inodes_;
    uint64_t selfInode_ = 0;
};

// A folder opened without following a link and read an entry at a time, for a
// reader that must not hold a whole listing: a folder anyone can fill (a
// service's own folder under /var/log) may hold millions of names, and
// DirectoryListing keeps every one of them. The entries are read a buffer at a
// time, so a folder of any size takes the same memory, and a reader may stop
// whenever it has read enough.
class DirectoryStream {
public:
    struct Entry {
        const char* name;   // NUL-terminated; valid until the next call of next()
        unsigned char type; // DT_DIR, DT_REG, ... or DT_UNKNOWN
    };

    DirectoryStream() = default;
    DirectoryStream(DirectoryStream&& other) noexcept;
    DirectoryStream& operator=(DirectoryStream&& other) noexcept;
    DirectoryStream(const DirectoryStream&) = delete;
    DirectoryStream& operator=(const DirectoryStream&) = delete;
    ~DirectoryStream();

    // Opens `place` (O_NOFOLLOW) and reads nothing yet.
    static DirectoryStream open(const Place& place);
    static DirectoryStream failure(int error);

    // 0 while the folder opened and reads well, else the errno that stopped it.
    int error() const { return error_; }
    bool ok() const { return error_ == 0; }
    // The open folder, for reading its entries relative to it; -1 when it didn't open.
    int descriptor() const { return fd_; }

    // The next entry, "." and ".." never; absent at the end, or once reading
    // failed (error() then says why).
    std::optional<Entry> next();

private:
    int fd_ = -1;
    int error_ = 0;
    std::vector<char> buffer_;
    std::size_t at_ = 0;
    std::size_t end_ = 0;
};

// The operations that read the disk, and the changes whose failures a test run
// as root cannot arrange for real (a lock that can't be lifted, a move between
// volumes, a volume without a Trash). live() works on the disk; a test copies
// live() and wraps the members it wants to change.
struct FileFacts {
    // The values of the object at a place; absent when it cannot be read.
    std::function<std::optional<ResourceValues>(const Place&)> values;
    // Opens a folder without following a link and reads all its names.
    std::function<DirectoryListing(const Place&)> list;
    // Opens a folder without following a link, to read its names one by one.
    std::function<DirectoryStream(const Place&)> stream;
    // Opens a folder as opendir(3) would (links followed) and closes it again:
    // 0 when it opens, else the errno.
    std::function<int(const Place&)> probe;
    // False when the file system holding a place never lets files share blocks,
    // so that sharesStorage need not be asked for anything on it.
    std::function<bool(const Place&)> mayShareStorage;
    // True when the regular file at a place shares part of its blocks with
    // another file (a clone), given its allocated size.
    std::function<bool(const Place&, int64_t allocated)> sharesStorage;
    // Sets (true) or clears (false) the immutable attribute of the object at a
    // place, never through a link: 0, or the errno (EPERM without the capability
    // to change it, ENOTTY or EOPNOTSUPP where the file system has no such
    // attribute or the object is no regular file or folder).
    std::function<int(const Place&, bool immutable)> setUserImmutable;
    // Sets the permission bits (07777) of the object at a place, never of a
    // link or through one: 0, or the errno (ELOOP for a link).
    std::function<int(const Place&, uint32_t mode)> setMode;
    // Renames `from` to `to` without replacing anything at `to` (a link at either
    // end is renamed or refused as itself, never followed; a place relative to an
    // open folder is renamed in that folder, wherever its path leads now): 0, or
    // the errno (EEXIST when `to` is taken, EXDEV when the two lie on different
    // volumes).
    std::function<int(const Place& from, const Place& to)> renameNoReplace;
    // Opens a file to read its content, without following a link and without
    // waiting on a pipe: a descriptor the caller closes, or minus the errno.
    std::function<int(const Place&)> openForReading;
    // The path (absolute, in standard form) resolved through links as far as it
    // exists, the missing tail appended unresolved: see resolvedPath.
    std::function<std::string(const std::string& path)> realPath;
    // Moves the item at a path (a link at its end moves as itself) to the Trash
    // it belongs in, as moveToTrash (Trash.hpp) does with the current Paths:
    // where it went. `beforeReserving` is told of the name before anything is
    // made; a name is taken only with the names of its `companions` free too.
    // Throws NoTrashOnVolumeError when its volume has no Trash that can be
    // used, UserError for every other failure, with nothing moved.
    std::function<TrashMove(const std::string& item, const BeforeReserving& beforeReserving,
                            const std::vector<std::string>& companions)>
        moveToTrash;
    // False where prints of a place must be taken as on a file system that
    // keeps no birth time (ItemPrint.hpp): what a test fakes where its disk
    // keeps one. live() leaves it to what the file system reports; so does a
    // value without it.
    std::function<bool(const Place&)> keepsBirthTime;
    // Puts everything written to the file system that holds the open folder
    // `fd` (a descriptor that can be read, not an O_PATH one) on its disk: 0,
    // or the errno.
    std::function<int(int fd)> flushFileSystem;

    static const FileFacts& live();
};

// Renames the entry `from` of folder `fromFolder` to `to` in `toFolder` (AT_FDCWD
// for paths) without replacing anything: 0, or the errno, EEXIST when the name is taken.
int renameNoReplace(int fromFolder, const char* from, int toFolder, const char* to);

// `path` (absolute, in standard form) resolved through links as far as it
// exists; a missing tail is appended unresolved. Works for paths of any length:
// past what the system resolves in one go (PATH_MAX), components are appended as
// they stand, and PlaceAt never follows a link there. Throws UserError for a
// path with a NUL in it, which every system call would read cut short.
std::string resolvedPath(const std::string& path);

// True when something exists at `path`, following links (a dangling link is missing).
bool existsFollowingLinks(const std::string& path);

// True when anything at all is at `path`, a dangling link included (a link is
// not followed), as `files` reads it. Works for paths of any length: a path past
// PATH_MAX is never taken for a missing one.
bool somethingAt(const std::string& path, const FileFacts& files = FileFacts::live());

// Reads the directory tree below one folder, depth first, entries in the order
// of their folder's listing, each folder handed out before its contents. Links
// are never followed; folders that cannot be listed are passed to `onError`
// (when given) and not entered. Memory depends on the depth and the size of the
// folders on the current path, never on the number of entries walked. Entries
// are read relative to their open folder at any depth: only the innermost
// folders of the current path are held open, and an outer one is opened again
// from its child ("..") when the walk comes back to it.
class TreeEnumerator {
public:
    struct Options {
        bool skipsPackageDescendants = false;
        // Told of each folder whose entries the walk reads, the root's
        // included, by the descriptor it reads them through: the folder that
        // was listed, whatever its name leads to now.
        std::function<void(int folder)> listed;
    };
    using ErrorHandler = std::function<void(const std::string& path, int error)>;

    // `rootListing` is the root folder already listed (see DirectoryListing).
    TreeEnumerator(const FileFacts& facts, std::string rootPath, DirectoryListing rootListing, Options options,
                   ErrorHandler onError = {});
    TreeEnumerator(const TreeEnumerator&) = delete;
    TreeEnumerator& operator=(const TreeEnumerator&) = delete;
    ~TreeEnumerator();

    // Moves to the next entry, entering the current one first when it is a
    // folder that is to be entered. False when the walk is over.
    bool next();

    const std::string& path() const { return path_; }
    std::string_view name() const;
    // The current entry's values; absent when they could not be read (a folder
    // is still entered when the listing says it is one).
    const std::optional<ResourceValues>& values() const { return values_; }
    Place place() const;
    // 1 for the entries of the root folder.
    std::size_t depth() const { return frames_.size(); }

    // The current entry is not entered.
    void skipDescendants() { skip_ = true; }
    // Lists the current entry now; on success that listing serves its descent.
    // Returns 0 or the errno; a folder that cannot be listed is not entered and
    // is not passed to the error handler.
    int listCurrent();

private:
    struct Frame {
        DirectoryListing listing;
        std::size_t index = 0;
        std::size_t prefixLength = 0; // path length up to and including the "/"
        // The folder opened again (O_PATH) after the listing's descriptor was given up.
        int again = -1;
        // Which folder it was, to know it again: device and inode.
        uint64_t device = 0;
        uint64_t inode = 0;
        // The descriptor entries are read relative to; -1 when there is none.
        int descriptor() const { return listing.descriptor() >= 0 ? listing.descriptor() : again; }
        void giveUpDescriptor();
    };
    void descendIfNeeded();
    void push(DirectoryListing listing);
    void pop();

    const FileFacts& facts_;
    Options options_;
    ErrorHandler onError_;
    std::vector<Frame> frames_;
    std::string path_;
    std::optional<ResourceValues> values_;
    std::optional<DirectoryListing> pending_;
    bool pendingFailed_ = false;
    bool haveCurrent_ = false;
    bool skip_ = false;
};

} // namespace orvo::platform

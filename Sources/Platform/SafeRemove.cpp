#include "Platform/SafeRemove.hpp"

#include "Platform/Descriptor.hpp"
#include "Platform/Errors.hpp"
#include "Platform/HeldFolder.hpp"
#include "Platform/TextServices.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace orvo::platform {

namespace {

// Folders deeper than this give up their descriptor while their contents are
// removed and are opened again through ".." afterwards, so a deep tree never
// holds more than this many descriptors.
constexpr std::size_t heldDescriptors = 64;
// How often a folder is listed again when entries keep appearing in it.
constexpr int emptyingPasses = 4;

// How many looks an entry gets when it keeps going and coming back between
// them, as a program's temporary files remade under the same names do.
constexpr int entryLooks = 4;

// The values of the entry `place.name` of the open folder `place.folder`.
// Where they can't be read but the name leads somewhere when asked again, the
// entry went and came back in between: it is looked at again, as whatever it
// is now. Absent with `error` set: ENOENT when it is gone, EIO when the file
// facts keep failing on what the system still finds there.
std::optional<ResourceValues> lookAt(const FileFacts& files, const Place& place, int& error) {
    for (int look = 1;; ++look) {
        if (auto values = files.values(place)) return values;
        struct stat st {};
        if (::fstatat(place.folder, place.name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            error = errno;
            return std::nullopt;
        }
        if (look == entryLooks) {
            error = EIO;
            return std::nullopt;
        }
    }
}

class Remover {
public:
    Remover(const FileFacts& files, std::string itemPath, VolumeIdentity volume,
            const std::function<void(int64_t)>* removed = nullptr, const FolderObjects* scanned = nullptr)
        : files_(files), itemPath_(std::move(itemPath)), volume_(volume), removed_(removed), scanned_(scanned) {}

    // Empties the folder `name` of `parent` (whose values are `values`) and removes it.
    void removeFolder(int parent, const std::string& name, const ResourceValues& values) {
        try {
            emptyAndRemove(parent, name, values);
        } catch (...) {
            restoreModes();
            throw;
        }
    }

    [[noreturn]] void fail(std::string_view path, const std::string& why) const {
        const std::string name = fs::path(itemPath_).filename().string();
        if (path == itemPath_) throw UserError(inQuotes(name) + " couldn't be deleted: " + why + ".");
        throw UserError(inQuotes(name) + " couldn't be deleted completely: " +
                        inQuotes(path.substr(itemPath_.size() + 1)) +
                        " inside it couldn't be removed (" + why + ").");
    }

private:
    // A frame keeps its folder's name and where its path ends in path_, never
    // a whole path of its own: a deep tree costs its depth times one name.
    struct Frame {
        DirectoryListing listing;
        Descriptor again; // the folder opened again after its listing's descriptor was given up
        std::size_t pathEnd = 0; // its path is path_ up to here
        std::string name; // in its parent folder
        dev_t device = 0;
        ino_t inode = 0;
        std::size_t index = 0;
        uint64_t place = 0; // its path below the item, hashed as FolderObjects keeps it
        int passes = 1;
        // The listing's inode numbers are the ones stat gives (see DirectoryListing::inode).
        bool listedInodesHold = false;
        // The permission bits it had before it was made writable for its owner.
        std::optional<mode_t> modeBefore;
        int fd() const { return listing.descriptor() >= 0 ? listing.descriptor() : again.get(); }
    };

    void emptyAndRemove(int parent, const std::string& name, const ResourceValues& values) {
        root_ = parent;
        path_ = itemPath_;
        push(parent, name, values);
        while (!stack_.empty()) {
            Frame& top = stack_.back();
            if (top.index < top.listing.size()) {
                const char* entry = top.listing.name(top.index++);
                // The entry's path, made from its folder's in place.
                path_.resize(top.pathEnd);
                path_ += '/';
                path_ += entry;
                int error = 0;
                auto v = lookAt(files_, Place{path_, top.fd(), entry}, error);
                if (!v) {
                    if (error == ENOENT) continue; // gone meanwhile
                    fail(path_, std::strerror(error));
                }
                if (v->volume != volume_) failMount(path_);
                if (v->isDirectory) {
                    // A folder found only when its folder was listed again came in
                    // while it was emptied: it may have been moved in from
                    // anywhere, and what it holds is not known to be the item's.
                    if (top.passes > 1) fail(path_, "it appeared while it was being deleted");
                    const uint64_t listed = top.listedInodesHold ? top.listing.inode(top.index - 1) : 0;
                    push(top.fd(), entry, *v, listed); // `top` is not used after this; false when gone meanwhile
                    continue;
                }
                if (!unlinked(top, entry, 0)) fail(path_, std::strerror(errno));
                told();
                continue;
            }
            // Everything listed is gone: the folder itself goes, when its name still
            // leads to it. Another folder swapped in under its name is left alone
            // (were it empty, only between this look and the removal could it go).
            // The item's own parent lies outside it: its mode is never changed.
            checkStillThere(stack_.size() >= 2 ? reopened(stack_.size() - 2) : root_, top);
            bool removed = false;
            if (stack_.size() >= 2) {
                removed = unlinked(stack_[stack_.size() - 2], top.name.c_str(), AT_REMOVEDIR);
            } else {
                removed = ::unlinkat(root_, top.name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT;
            }
            if (removed) {
                stack_.pop_back();
                if (!stack_.empty()) told();
                continue;
            }
            if (errno != ENOTEMPTY || top.passes >= emptyingPasses) fail(pathOf(top), std::strerror(errno));
            // Entries appeared while it was emptied: list it again, through the
            // descriptor that was checked to be it, never by its name.
            relist(top);
        }
    }

    // Unlinks `name` from `folder`; true when it is gone, else errno says why.
    // A folder the user owns but made read-only (as some tools leave their
    // caches) refuses that for its mode alone: it is made writable for its
    // owner, once, through the descriptor that was checked to be that folder,
    // and asked again. Anyone else's folder keeps its mode, and so does a
    // folder whose refusal has another reason.
    bool unlinked(Frame& folder, const char* name, int flags) {
        if (::unlinkat(folder.fd(), name, flags) == 0 || errno == ENOENT) return true;
        if (errno != EACCES || folder.modeBefore) return false;
        constexpr mode_t ownerMayChange = S_IWUSR | S_IXUSR;
        struct stat st {};
        if (::fstat(folder.fd(), &st) != 0 || st.st_uid != ::geteuid() ||
            (st.st_mode & ownerMayChange) == ownerMayChange ||
            ::fchmod(folder.fd(), (st.st_mode & 07777) | ownerMayChange) != 0) {
            errno = EACCES;
            return false;
        }
        folder.modeBefore = st.st_mode & 07777;
        return ::unlinkat(folder.fd(), name, flags) == 0 || errno == ENOENT;
    }

    // After a failure, the folders made writable that still stand get their
    // mode back, so a deletion that stops changes nothing it did not remove.
    void restoreModes() noexcept {
        auto first = std::find_if(stack_.begin(), stack_.end(), [](const Frame& f) { return f.modeBefore.has_value(); });
        if (first == stack_.end()) return;
        const auto highest = static_cast<std::size_t>(first - stack_.begin());
        // From the deepest up: a folder whose descriptor was given up is found
        // again through ".." of the one below it.
        for (std::size_t k = stack_.size(); k-- > highest;) {
            try {
                const int fd = k + 1 < stack_.size() ? reopened(k) : stack_[k].fd();
                if (stack_[k].modeBefore) ::fchmod(fd, *stack_[k].modeBefore);
            } catch (...) {
                return; // moved meanwhile: what lies above is no longer known to be the tree
            }
        }
    }

    void told() {
        ++count_;
        if (removed_ && *removed_) (*removed_)(count_);
    }

    std::string_view pathOf(const Frame& frame) const { return std::string_view(path_).substr(0, frame.pathEnd); }

    [[noreturn]] void failMount(std::string_view path) const {
        fail(path, "another volume is mounted there");
    }

    // Lists the folder `name` of `parent` (opened from that descriptor, never
    // through a link), checks that what was opened is the folder its parent's
    // listing named (`listed`, when known) and whose values were read, on the
    // item's own device, and makes it the current one. Its path is path_.
    // A folder inside the item that is gone by the time it is opened (a
    // program's temporary folder) is passed over, as a file gone is: false.
    bool push(int parent, const std::string& name, const ResourceValues& values, uint64_t listed = 0) {
        const std::string_view path = path_;
        // Swapped in between the parent's listing and the look at it.
        if (listed != 0 && listed != values.inode) fail(path, "it was replaced while it was being deleted");
        DirectoryListing listing = files_.list(Place{path, parent, name.c_str()});
        if (!listing.ok() && listing.error() == ENOENT && !stack_.empty()) return false;
        if (!listing.ok()) fail(path, std::strerror(listing.error()));
        struct stat st {};
        if (::fstat(listing.descriptor(), &st) != 0) fail(path, std::strerror(errno));
        if (stack_.empty()) device_ = st.st_dev;
        if (st.st_ino != values.inode || st.st_dev != device_)
            fail(path, "it was replaced while it was being deleted");
        // A folder swapped in before its parent was listed passes every check
        // above: only the folders the item's check read tell it apart. One
        // found where none of them stood is new rather than swapped in.
        const uint64_t place = stack_.empty() ? FolderObjects::itemPlace : FolderObjects::placeOf(stack_.back().place, name);
        if (scanned_ && !scanned_->contains(folderObject(listing.descriptor()).value_or("")))
            fail(path, scanned_->places.empty() || scanned_->places.contains(place)
                           ? "it was replaced while it was being deleted"
                           : "it appeared while it was being deleted");
        Frame frame;
        frame.listedInodesHold = listing.selfInode() == st.st_ino;
        frame.listing = std::move(listing);
        frame.pathEnd = path_.size();
        frame.name = name;
        frame.device = st.st_dev;
        frame.inode = st.st_ino;
        frame.place = place;
        stack_.push_back(std::move(frame));
        if (stack_.size() > heldDescriptors) stack_[stack_.size() - 1 - heldDescriptors].listing.closeDescriptor();
        return true;
    }

    // Stops unless the entry `frame.name` of `parent` is still the folder of
    // `frame`; a name that leads nowhere now is taken as gone.
    void checkStillThere(int parent, const Frame& frame) const {
        struct stat st {};
        if (::fstatat(parent, frame.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) fail(pathOf(frame), std::strerror(errno));
        } else if (st.st_dev != frame.device || st.st_ino != frame.inode) {
            fail(pathOf(frame), "it was replaced while it was being deleted");
        }
    }

    // The descriptor of frame `k`, opened again through ".." of the frame above it
    // when it was given up; the folder found there must be the same one.
    int reopened(std::size_t k) {
        Frame& frame = stack_[k];
        if (frame.fd() >= 0) return frame.fd();
        Descriptor up(::openat(stack_[k + 1].fd(), "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!up.ok()) fail(pathOf(frame), std::strerror(errno));
        struct stat st {};
        if (::fstat(up.get(), &st) != 0 || st.st_dev != frame.device || st.st_ino != frame.inode)
            fail(pathOf(frame), "it was moved while it was being deleted");
        frame.again = std::move(up);
        return frame.fd();
    }

    void relist(Frame& frame) {
        DirectoryListing listing = files_.list(Place{pathOf(frame), frame.fd(), "."});
        if (!listing.ok()) fail(pathOf(frame), std::strerror(listing.error()));
        frame.listedInodesHold = frame.listedInodesHold && listing.selfInode() == frame.inode;
        frame.listing = std::move(listing);
        frame.again.reset();
        frame.index = 0;
        ++frame.passes;
    }

    const FileFacts& files_;
    std::string itemPath_;
    std::string path_; // the current entry's, every frame's a part of it
    VolumeIdentity volume_;
    int root_ = -1;
    dev_t device_ = 0; // of the item itself
    std::vector<Frame> stack_;
    const std::function<void(int64_t)>* removed_;
    const FolderObjects* scanned_;
    int64_t count_ = 0;
};

} // namespace

int openFolderWithoutLinks(const fs::path& folder) {
    const std::string path = folder.lexically_normal().string();
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) {
        errno = EINVAL;
        return -1;
    }
    return openFolderNoFollow(path);
}

namespace {

void removeEntry(int parent, const std::string& name, const std::string& itemPath, const std::string& parentPath,
                 const FileFacts& files, const std::function<void(int64_t removed)>& removed,
                 const FolderObjects* scanned) {
    Remover remover(files, itemPath, {});
    int error = 0;
    auto values = lookAt(files, Place{itemPath, parent, name.c_str()}, error);
    if (!values) remover.fail(itemPath, std::strerror(error));
    auto parentValues = files.values(Place{parentPath, parent, "."});
    if (parentValues && parentValues->volume != values->volume) remover.fail(itemPath, "it is a mounted volume");

    if (!values->isDirectory) {
        if (::unlinkat(parent, name.c_str(), 0) != 0) remover.fail(itemPath, std::strerror(errno));
        return;
    }
    Remover(files, itemPath, values->volume, &removed, scanned).removeFolder(parent, name, *values);
}

} // namespace

void removeTree(const fs::path& itemIn, const FileFacts& files, const std::function<void(int64_t removed)>& removed,
                const FolderObjects* scanned) {
    fs::path item = itemIn.lexically_normal();
    std::string itemPath = item.string();
    while (itemPath.size() > 1 && itemPath.back() == '/') itemPath.pop_back();
    item = fs::path(itemPath);
    const std::string name = item.filename().string();
    if (item.is_relative() || name.empty() || name == "." || name == ".." ||
        itemPath.find('\0') != std::string::npos)
        throw UserError(inQuotes(itemPath) + " can't be deleted.");

    Descriptor parent(openFolderWithoutLinks(item.parent_path()));
    if (!parent.ok())
        Remover(files, itemPath, {}).fail(itemPath, errno == ELOOP ? "its path goes through a link" : std::strerror(errno));
    removeEntry(parent.get(), name, itemPath, item.parent_path().string(), files, removed, scanned);
}

void removeTreeAt(int parent, const std::string& name, const fs::path& path, const FileFacts& files) {
    const std::string itemPath = path.string();
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos || itemPath.find('\0') != std::string::npos)
        throw UserError(inQuotes(itemPath) + " can't be deleted.");
    removeEntry(parent, name, itemPath, path.parent_path().string(), files, {}, nullptr);
}

} // namespace orvo::platform

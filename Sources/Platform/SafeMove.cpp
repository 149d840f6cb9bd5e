#include "Platform/SafeMove.hpp"

#include "Platform/Descriptor.hpp"
#include "Platform/Errors.hpp"
#include "Platform/ItemPrint.hpp"
#include "Platform/SafeRemove.hpp"
#include "Platform/TextServices.hpp"
#include "Platform/UUID.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace orvo::platform {

namespace {

// Why a copy stopped: a sentence fragment naming the entry.
struct CopyFailure {
    std::string why;
};

[[noreturn]] void stop(const std::string& relative, const std::string& why) {
    throw CopyFailure{relative.empty() ? why : inQuotes(relative) + ": " + why};
}

[[noreturn]] void stopErrno(const std::string& relative) { stop(relative, std::strerror(errno)); }

// The object's path with the folder it lies in resolved (the object itself is
// not: a link there is the thing moved).
fs::path resolvedParent(const fs::path& path) {
    fs::path normal = path.lexically_normal();
    std::unique_ptr<char, decltype(&std::free)> parent(::realpath(normal.parent_path().c_str(), nullptr), &std::free);
    return parent ? fs::path(parent.get()) / normal.filename() : normal;
}

void copyExtendedAttributes(int from, int to) {
    ssize_t size = ::flistxattr(from, nullptr, 0);
    if (size <= 0) return;
    std::vector<char> names(static_cast<std::size_t>(size));
    size = ::flistxattr(from, names.data(), names.size());
    if (size <= 0) return;
    std::vector<char> value;
    for (ssize_t at = 0; at < size; at += static_cast<ssize_t>(std::strlen(names.data() + at)) + 1) {
        const char* name = names.data() + at;
        ssize_t length = ::fgetxattr(from, name, nullptr, 0);
        if (length < 0) continue;
        value.resize(static_cast<std::size_t>(length));
        length = ::fgetxattr(from, name, value.data(), value.size());
        if (length >= 0) ::fsetxattr(to, name, value.data(), static_cast<std::size_t>(length), 0); // best effort
    }
}

// Owner (where this user may set it), mode and times of `st` onto the open copy.
void copyMetadata(int from, int to, const struct stat& st) {
    copyExtendedAttributes(from, to);
    if (::fchown(to, st.st_uid, st.st_gid) != 0) {
        // Only the super-user may give files away; the copy stays ours.
    }
    ::fchmod(to, st.st_mode & 07777);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(to, times);
}

void copyBytes(int from, int to, const std::string& relative) {
    bool fallback = false;
    for (;;) {
        ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, 1 << 30, 0);
        if (n == 0) return;
        if (n > 0) continue;
        if (errno == EINTR) continue;
        if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP) {
            fallback = true;
            break;
        }
        stopErrno(relative);
    }
    if (!fallback) return;
    std::vector<char> buffer(1 << 20);
    for (;;) {
        ssize_t n = ::read(from, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) stopErrno(relative);
        if (n == 0) return;
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(to, buffer.data() + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) stopErrno(relative);
            done += w;
        }
    }
}

// Folders deeper than this give up their descriptors while what is inside them
// is copied, and are opened again through ".." of the folder below afterwards:
// a deep tree never holds more than twice this many.
constexpr std::size_t heldFolders = 64;

// Copies the entry `fromName` of `fromFolder`, which is no folder, to the new
// entry `toName` of `toFolder`, flushed. `made` turns true once the new entry
// exists, and `onMade` (when given) is told then, before anything is in it.
void copyLeaf(int fromFolder, const char* fromName, int toFolder, const char* toName, const struct stat& st,
              const std::string& relative, bool& made, const std::function<void()>& onMade) {
    if (S_ISLNK(st.st_mode)) {
        std::vector<char> target(static_cast<std::size_t>(st.st_size) + 2);
        ssize_t n = ::readlinkat(fromFolder, fromName, target.data(), target.size());
        if (n < 0) stopErrno(relative);
        if (static_cast<std::size_t>(n) >= target.size()) stop(relative, "the link changed while it was copied");
        target[static_cast<std::size_t>(n)] = 0;
        if (::symlinkat(target.data(), toFolder, toName) != 0) stopErrno(relative);
        made = true;
        if (onMade) onMade();
        ::fchownat(toFolder, toName, st.st_uid, st.st_gid, AT_SYMLINK_NOFOLLOW);
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        ::utimensat(toFolder, toName, times, AT_SYMLINK_NOFOLLOW);
        return;
    }
    if (S_ISREG(st.st_mode)) {
        Descriptor in(::openat(fromFolder, fromName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (!in.ok()) stopErrno(relative);
        struct stat opened {};
        if (::fstat(in.get(), &opened) != 0 || opened.st_ino != st.st_ino) stop(relative, "it changed while it was copied");
        Descriptor out(::openat(toFolder, toName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!out.ok()) stopErrno(relative);
        made = true;
        if (onMade) onMade();
        copyBytes(in.get(), out.get(), relative);
        copyMetadata(in.get(), out.get(), opened);
        if (::fsync(out.get()) != 0) stopErrno(relative);
        return;
    }
    stop(relative, "it is a special file that can't be copied");
}

// Copies a folder's tree depth first, every folder's contents before its mode
// and times, each flushed; only the innermost folders of the current path hold
// descriptors (on both sides), an outer one is opened again through ".." of
// the one below it and checked to be the same folder.
class TreeCopy {
public:
    TreeCopy(const FileFacts& files, dev_t device, const FolderObjects* scanned)
        : files_(files), device_(device), scanned_(scanned) {}

    void run(int fromFolder, const char* fromName, int toFolder, const char* toName, const struct stat& st,
             bool& made, const std::function<void()>& onMade) {
        relative_.clear();
        push(fromFolder, fromName, toFolder, toName, st, &made, onMade);
        while (!stack_.empty()) {
            Frame& top = stack_.back();
            if (top.index < top.listing.size()) {
                const char* name = top.listing.name(top.index++);
                // The entry's relative path, made from its folder's in place.
                relative_.resize(top.relativeEnd);
                if (!relative_.empty()) relative_ += '/';
                relative_ += name;
                struct stat entry {};
                if (::fstatat(top.from(), name, &entry, AT_SYMLINK_NOFOLLOW) != 0) stopErrno(relative_);
                if (entry.st_dev != device_) stop(relative_, "another volume is mounted there");
                if (S_ISDIR(entry.st_mode)) {
                    push(top.from(), name, top.to.get(), name, entry, nullptr, {}); // `top` not used after
                    continue;
                }
                bool inner = false;
                copyLeaf(top.from(), name, top.to.get(), name, entry, relative_, inner, {});
                continue;
            }
            // The mode comes last, so that a read-only folder could still be filled.
            copyMetadata(top.from(), top.to.get(), top.st);
            if (::fsync(top.to.get()) != 0) stopErrno(relativeOf(top));
            if (stack_.size() >= 2) reopen(stack_.size() - 2);
            stack_.pop_back();
        }
    }

private:
    // A frame keeps where its relative path ends in relative_, never a path of
    // its own: a deep tree costs its depth times one name.
    struct Frame {
        DirectoryListing listing;
        Descriptor fromAgain; // the folder opened again after its listing's descriptor was given up
        Descriptor to;
        struct stat st {};
        dev_t toDevice = 0;
        ino_t toInode = 0;
        std::size_t relativeEnd = 0;
        std::size_t index = 0;
        int from() const { return listing.descriptor() >= 0 ? listing.descriptor() : fromAgain.get(); }
    };

    std::string relativeOf(const Frame& frame) const { return relative_.substr(0, frame.relativeEnd); }

    // The folder's relative path is relative_.
    void push(int fromFolder, const char* fromName, int toFolder, const char* toName, const struct stat& st,
              bool* made, const std::function<void()>& onMade) {
        const std::string& relative = relative_;
        Frame frame;
        frame.listing = files_.list(Place{relative, fromFolder, fromName});
        if (!frame.listing.ok()) stop(relative, std::strerror(frame.listing.error()));
        struct stat listed {};
        if (::fstat(frame.listing.descriptor(), &listed) != 0 || listed.st_ino != st.st_ino || listed.st_dev != st.st_dev)
            stop(relative, "it changed while it was copied");
        // One its caller's check didn't read came from elsewhere: none of it is copied.
        if (scanned_ && !scanned_->contains(folderObject(frame.listing.descriptor()).value_or("")))
            stop(relative, "it was replaced while it was being moved");
        if (::mkdirat(toFolder, toName, 0700) != 0) stopErrno(relative);
        if (made) *made = true;
        if (onMade) onMade();
        frame.to = Descriptor(::openat(toFolder, toName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat out {};
        if (!frame.to.ok() || ::fstat(frame.to.get(), &out) != 0) stopErrno(relative);
        frame.toDevice = out.st_dev;
        frame.toInode = out.st_ino;
        frame.st = st;
        frame.relativeEnd = relative_.size();
        stack_.push_back(std::move(frame));
        if (stack_.size() > heldFolders) {
            Frame& far = stack_[stack_.size() - 1 - heldFolders];
            far.listing.closeDescriptor();
            far.fromAgain.reset();
            far.to.reset();
        }
    }

    void reopen(std::size_t k) {
        Frame& frame = stack_[k];
        if (frame.from() >= 0 && frame.to.ok()) return;
        const Frame& below = stack_[k + 1];
        Descriptor from(::openat(below.from(), "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        Descriptor to(::openat(below.to.get(), "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat a {}, b {};
        if (!from.ok() || !to.ok() || ::fstat(from.get(), &a) != 0 || ::fstat(to.get(), &b) != 0 ||
            a.st_dev != frame.st.st_dev || a.st_ino != frame.st.st_ino || b.st_dev != frame.toDevice ||
            b.st_ino != frame.toInode)
            stop(relativeOf(frame), "it was moved while it was copied");
        frame.fromAgain = std::move(from);
        frame.to = std::move(to);
    }

    const FileFacts& files_;
    dev_t device_;
    const FolderObjects* scanned_;
    std::vector<Frame> stack_;
    std::string relative_; // the current entry's, every frame's a part of it
};

// Copies the entry `fromName` of `fromFolder` to the new entry `toName` of
// `toFolder`, everything flushed; never leaves the volume `device`. `made` turns
// true once the new entry exists, so that a failed copy removes only its own
// work, and `onMade` is told then.
void copyEntry(const FileFacts& files, int fromFolder, const char* fromName, int toFolder, const char* toName,
               dev_t device, bool& made, const std::function<void()>& onMade, const FolderObjects* scanned) {
    struct stat st {};
    if (::fstatat(fromFolder, fromName, &st, AT_SYMLINK_NOFOLLOW) != 0) stopErrno("");
    if (st.st_dev != device) stop("", "another volume is mounted there");
    if (S_ISDIR(st.st_mode))
        return TreeCopy(files, device, scanned).run(fromFolder, fromName, toFolder, toName, st, made, onMade);
    if (scanned && !scanned->empty()) stop("", "it was replaced while it was being moved");
    copyLeaf(fromFolder, fromName, toFolder, toName, st, "", made, onMade);
}

// Whether the object at `name` of `folder` holds no folder but those of
// `scanned` (the item's own among them): read whole, or it doesn't.
bool onlyScannedFolders(int folder, const char* name, const FolderObjects& scanned) {
    struct stat st {};
    if (::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (!S_ISDIR(st.st_mode)) return scanned.empty();
    FolderObjects read;
    if (!treeFactsAt(folder, name, &read)) return false;
    for (const auto& object : read)
        if (!scanned.contains(object)) return false;
    return true;
}

} // namespace

void moveItem(const fs::path& fromIn, const fs::path& toIn, const FileFacts& files, const MoveSteps& steps) {
    // The system would read either path cut at the NUL: another item than the one named.
    if (fromIn.native().find('\0') != std::string::npos || toIn.native().find('\0') != std::string::npos)
        throw UserError("A path with a NUL character in it names no item to move.");
    const fs::path from = resolvedParent(fromIn);
    const fs::path to = steps.linkFreeDestination ? toIn.lexically_normal() : resolvedParent(toIn);
    const std::string name = from.filename().string();
    const std::string failure = inQuotes(name) + " couldn't be moved to " + inQuotes(to.parent_path().string()) + ": ";

    // Both ends are reached from their folders, held open, whatever the length
    // of their paths; the rename and every later step work in those folders.
    const std::string fromText = from.string(), toText = to.string();
    std::string fromName, toName;
    Descriptor fromFolder(openParentFolder(fromText, fromName));
    if (!fromFolder.ok()) throw UserError(failure + std::strerror(errno) + ".");
    Descriptor toPath;
    if (steps.linkFreeDestination) {
        toName = to.filename().string();
        toPath = Descriptor(to.is_absolute() ? openFolderWithoutLinks(to.parent_path()) : -1);
        if (!toPath.ok() && errno == ELOOP) throw UserError(failure + "its path goes through a link.");
    } else {
        toPath = Descriptor(openParentFolder(toText, toName));
    }
    if (!toPath.ok()) throw UserError(failure + std::strerror(errno ? errno : EINVAL) + ".");

    int error = files.renameNoReplace(Place{fromText, fromFolder.get(), fromName.c_str()},
                                      Place{toText, toPath.get(), toName.c_str()});
    if (error == 0) {
        if (!steps.scanned || onlyScannedFolders(toPath.get(), toName.c_str(), *steps.scanned)) return;
        // A folder swapped in before the rename came along with the item: all
        // of it goes back where it stood, and nothing in it is touched.
        if (files.renameNoReplace(Place{toText, toPath.get(), toName.c_str()},
                                  Place{fromText, fromFolder.get(), fromName.c_str()}) != 0)
            throw UserError(failure + "a folder inside it was replaced while it was being moved, and it couldn't " +
                            "go back; it is at " + inQuotes(toText) + ".");
        throw UserError(failure + "a folder inside it was replaced while it was being moved; it stays where it was.");
    }
    if (error != EXDEV) throw UserError(failure + std::strerror(error) + ".");

    // Another volume: copy, flush, and only then remove the original.
    // Entries are made in the folder, and it is flushed: O_PATH can't serve.
    Descriptor toFolder(::openat(toPath.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!toFolder.ok()) throw UserError(failure + std::strerror(errno) + ".");
    struct stat st {};
    if (::fstatat(fromFolder.get(), fromName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        throw UserError(failure + std::strerror(errno) + ".");
    struct stat taken {};
    if (::fstatat(toFolder.get(), toName.c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0)
        throw UserError(failure + std::strerror(EEXIST) + ".");
    // The copy is made under a name of its own and takes the item's name only once
    // it is whole, so that a copy cut short (a crash) never passes for the item.
    const std::string copyName = std::string(movingPrefix) + UUID::random().uuidString().substr(24);
    if (steps.copying) steps.copying(copyName);
    const std::string copyText = (to.parent_path() / copyName).string();
    bool made = false, named = false;
    std::optional<std::string> checked; // the facts of the original its copy was found to match
    auto undo = [&] {
        if (!made) return;
        try {
            removeTree(to.parent_path() / (named ? toName : copyName), files);
        } catch (const UserError&) {
            // The original is whole; a partial copy left behind is only clutter.
        }
    };
    try {
        std::function<void()> onMade;
        if (steps.made)
            onMade = [&] {
                const auto print = itemPrintAt(Place{copyText, toFolder.get(), copyName.c_str()}, false, files);
                if (!print) stop("", "the copy can't be read back");
                steps.made(print->text());
            };
        copyEntry(files, fromFolder.get(), fromName.c_str(), toFolder.get(), copyName.c_str(), st.st_dev, made, onMade,
                  steps.scanned);
        // Whole means the same as the original is now: an entry that was added,
        // grew or was rewritten while it was copied would be lost with the original.
        checked = treeFactsAt(fromFolder.get(), fromName.c_str());
        if (!checked || checked != treeFactsAt(toFolder.get(), copyName.c_str()))
            stop("", "it changed while it was copied");
        if (steps.whole) {
            const auto print = itemPrintAt(Place{copyText, toFolder.get(), copyName.c_str()}, true, files);
            if (!print) stop("", "the copy can't be read back");
            steps.whole(print->text());
        }
        if (int refused = renameNoReplace(toFolder.get(), copyName.c_str(), toFolder.get(), toName.c_str()); refused) {
            errno = refused;
            stopErrno("");
        }
        named = true;
        if (::fsync(toFolder.get()) != 0) stopErrno("");
    } catch (const CopyFailure& failed) {
        undo();
        throw UserError(failure + failed.why + ".");
    } catch (...) {
        undo();
        throw;
    }
    // The original leaves its name before it is removed, for a name of its own
    // that a crash can't leave mistaken for anything else.
    auto notRemoved = [&](const std::string& why) {
        return UserError(inQuotes(name) + " was copied to " + inQuotes(to.string()) +
                         ", but the original couldn't be removed completely. " + why);
    };
    const std::string removalName = std::string(removingPrefix) + UUID::random().uuidString().substr(24);
    const std::string asideText = (from.parent_path() / removalName).string();
    const Place original{fromText, fromFolder.get(), fromName.c_str()};
    const Place aside{asideText, fromFolder.get(), removalName.c_str()};
    try {
        if (steps.named) {
            const auto print = itemPrintAt(Place{toText, toFolder.get(), toName.c_str()}, true, files);
            if (!print) throw UserError("Its copy can't be read back.");
            steps.named(print->text());
        }
        if (steps.removing) steps.removing(removalName);
    } catch (const UserError& stopped) {
        throw notRemoved(stopped.what());
    }
    if (int refused = files.renameNoReplace(original, aside); refused != 0)
        throw notRemoved(std::string(std::strerror(refused)) + ".");
    // Checked again under its removal name, where no one adds to it any more:
    // what was added or rewritten since the copy was checked is in no copy.
    // Its removal enters only the folders read then.
    FolderObjects checkedFolders;
    const auto asideFacts = treeFactsAt(fromFolder.get(), removalName.c_str(), &checkedFolders);
    if (steps.scanned)
        for (auto at = checkedFolders.begin(); at != checkedFolders.end();)
            at = steps.scanned->contains(*at) ? std::next(at) : checkedFolders.erase(at);
    if (asideFacts != checked) {
        // The user's newer version goes back in its place; the copy, older, is
        // then removed, so that no copy stays behind that nothing names.
        if (files.renameNoReplace(aside, original) != 0) throw notRemoved("It changed after it was copied.");
        try {
            removeTreeAt(toFolder.get(), toName, to, files);
        } catch (const UserError&) {
            throw notRemoved("It changed after it was copied.");
        }
        throw UserError(failure + "it changed after it was copied; it stays where it was.");
    }
    try {
        removeTree(asideText, files, {}, &checkedFolders);
    } catch (const UserError& removal) {
        // What is left is the user's: back under its own name where that is free.
        files.renameNoReplace(aside, original);
        throw notRemoved(removal.what());
    }
}

} // namespace orvo::platform

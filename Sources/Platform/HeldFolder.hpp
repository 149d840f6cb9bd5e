#pragma once
// A folder reached from "/" without following a link at any component, and held
// open. What is then read in it (fstatat on a name) and moved into or out of it
// (renameat2 between two held folders) happens in that very folder, whatever
// its path leads to by the time: a link swapped in for one of its folders
// afterwards changes nothing, and one swapped in before is refused. A process
// acting as root on places a user can change acts through these, never through
// a path resolved again.

#include "Platform/Descriptor.hpp"
#include "Platform/FileFacts.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace orvo::platform {

// How a folder's path is followed without links.
enum class NoFollowWalk {
    // openat2 with RESOLVE_NO_SYMLINKS, one call; where the kernel has no
    // openat2 (ENOSYS) or the path is too long for one call, componentByComponent.
    automatic,
    // From "/", one component at a time, each opened O_NOFOLLOW | O_DIRECTORY
    // relative to the one before.
    componentByComponent,
};

// Opens the folder at `path` with O_PATH, no component of it followed when it is
// a link. `path` must be absolute and in standard form (no "." or ".."
// component). A descriptor, or -1 with errno set: ELOOP when a component is a
// link, ENOTDIR when one is no folder, ENOENT when one is missing, EINVAL for a
// relative path, one with "." or ".." in it or with a NUL in it.
int openFolderNoFollow(std::string_view path, NoFollowWalk walk = NoFollowWalk::automatic);

// The folder that holds one place, opened by openFolderNoFollow, and the
// place's name in it.
class HeldFolder {
public:
    // The folder holding the last component of `path` (absolute, standard form;
    // "/" itself has none). A failure leaves error() set and nothing open.
    static HeldFolder parentOf(std::string path, NoFollowWalk walk = NoFollowWalk::automatic);

    HeldFolder(HeldFolder&&) noexcept = default;
    HeldFolder& operator=(HeldFolder&&) noexcept = default;

    // 0, or the errno that stopped the folder from being opened (ELOOP: a link
    // on the way).
    int error() const { return error_; }
    bool ok() const { return error_ == 0; }
    int descriptor() const { return fd_.get(); }
    // The place's own name inside the folder.
    const std::string& name() const { return name_; }
    // The whole path as it was given.
    const std::string& path() const { return path_; }
    // The place, as FileFacts takes it: read and renamed inside the held folder.
    Place place() const { return Place{path_, fd_.get(), name_.c_str()}; }

    // Which folder was opened: its device and inode, read from the descriptor
    // (0 and 0 when it is not open).
    uint64_t device() const { return device_; }
    uint64_t inode() const { return inode_; }

private:
    HeldFolder() = default;

    Descriptor fd_;
    std::string path_;
    std::string name_;
    int error_ = 0;
    uint64_t device_ = 0;
    uint64_t inode_ = 0;
};

} // namespace orvo::platform

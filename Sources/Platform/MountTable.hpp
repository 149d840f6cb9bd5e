#pragma once
// The mounted file systems of this process, and what a volume holding a place
// says about itself: its name, where it is mounted and how much space it has.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::platform {

// One line of the mount table.
struct MountEntry {
    uint64_t id = 0;         // the kernel's mount id (what statx reports as STATX_MNT_ID)
    std::string mountPoint;  // where it is mounted, escapes decoded
    std::string fileSystem;  // "ext4", "tmpfs", "proc", ...
    std::string source;      // "/dev/sda1", "tmpfs", ...
    bool isReadOnly = false; // mounted "ro", or its file system is
    friend bool operator==(const MountEntry&, const MountEntry&) = default;
};

// The entries of a /proc/<pid>/mountinfo text, in its order; malformed lines are passed over.
std::vector<MountEntry> parseMountInfo(std::string_view text);
// This process's mount table; empty when it cannot be read.
std::vector<MountEntry> mountTable();
// Every distinct mount point of the mount table, in its order.
std::vector<std::string> mountPoints();

// The mount that holds `path` (links followed); absent when the path cannot be
// reached or the table does not know it.
std::optional<MountEntry> mountHolding(const std::string& path);

// True unless the file system holding `path` is one that never lets two files
// share blocks (ext4, tmpfs, FAT, ...): on those, asking a file whether it
// shares storage can be skipped. Unknown file systems answer true.
bool fileSystemMayShareBlocks(const std::string& path);

} // namespace orvo::platform

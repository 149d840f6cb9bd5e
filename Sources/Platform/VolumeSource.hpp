#pragma once
// The mounted volumes as a file manager would list them: the mount table read
// for what each mount is, statvfs for its space, and the block device behind it
// for its label and whether it can be unplugged. Every side is a replaceable
// function, so tests list volumes from a mountinfo fixture.

#include "Platform/MountTable.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orvo::platform {

// What the block device behind a mount says about itself.
struct DeviceFacts {
    std::optional<std::string> label; // the file system's label
    bool isBlockDevice = false;       // the source is a block device this system knows
    bool isRemovable = false;         // its disk reports removable media
    bool isUSB = false;               // its disk hangs off a USB bus
    friend bool operator==(const DeviceFacts&, const DeviceFacts&) = default;
};

// A volume's space and the read-only flag of its file system.
struct SpaceFigures {
    int64_t capacity = 0;  // bytes
    int64_t available = 0; // bytes an ordinary user may still write
    bool isReadOnly = false;
    friend bool operator==(const SpaceFigures&, const SpaceFigures&) = default;
};

struct MountedVolume {
    std::string mountPoint;
    std::string name; // the file system's label, else the mount point's last component ("/" for "/")
    std::string fileSystem;
    std::string source;
    // Absent when the volume could not be measured; never measured for a
    // network volume, whose server may not answer.
    std::optional<int64_t> capacity;
    std::optional<int64_t> available;
    bool isLocal = false;  // not a network file system
    bool isHidden = false; // a pseudo file system, or a mount in the system's own places
    // Absent when the source is no block device (a RAM disk, an overlay, ...).
    std::optional<bool> isInternal;
    bool isEjectable = false; // on a USB bus or with removable media
    bool isRemovable = false; // with removable media
    bool isReadOnly = false;
    friend bool operator==(const MountedVolume&, const MountedVolume&) = default;
};

struct VolumeSource {
    // The mount table as /proc/self/mountinfo words it.
    std::function<std::string()> mountInfo;
    // Space of the file system mounted at a mount point; absent when it can't be
    // asked or the mount point is no folder (a file bind-mounted over a file).
    std::function<std::optional<SpaceFigures>(const std::string& path)> space;
    // What the device named as a mount's source says about itself.
    std::function<DeviceFacts(const std::string& source)> device;
    // The kernel's id of the mount holding a path (links followed); absent when
    // the path can't be reached or the kernel doesn't tell.
    std::function<std::optional<uint64_t>(const std::string& path)> mountID;

    // The volumes a user would see, in mount-table order: no hidden volume, and
    // of the mounts stacked on one mount point only the top one. Network volumes
    // are listed (isLocal false) without space figures; every other volume has
    // them or is left out.
    std::vector<MountedVolume> volumes() const;

    // The mount points of the volumes of volumes() a user may write to, in their
    // order: local volumes whose read-only flag was read and is off. A network
    // volume is never measured, so its flag is unknown and it is left out.
    std::vector<std::string> writableMountPoints() const;
    // Those volumes themselves, with what is mounted there.
    std::vector<MountedVolume> writableVolumes() const;

    // The volume holding `path`, hidden or not; absent when the path can't be
    // reached or the volume can't be measured.
    std::optional<MountedVolume> holding(const std::string& path) const;

    // This system: /proc/self/mountinfo, statvfs, statx and the device files
    // under "/dev" and "/sys".
    static VolumeSource live();
};

// Whether a mount of `fileSystem` at `mountPoint` is one a user never sees:
// pseudo and memory file systems, and mounts under /proc, /sys, /dev, /run (but
// /run/media) and /snap. An overlay counts only at "/", where it is a
// container's or a live system's root; elsewhere it is a layered view of
// storage that is listed already.
bool isHiddenMount(const std::string& fileSystem, const std::string& mountPoint);

// Whether `fileSystem` reaches another machine over the network.
bool isNetworkFileSystem(const std::string& fileSystem);

// The device facts of `source` read from the device files under `root` ("/" on
// this system): the label from <root>/dev/disk/by-label, the disk from
// <root>/sys/class/block, removable media from <root>/sys/block/<disk>/removable.
DeviceFacts readDeviceFacts(const std::string& source, const std::filesystem::path& root = "/");

} // namespace orvo::platform

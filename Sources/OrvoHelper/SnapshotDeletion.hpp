#pragma once
// The checks that stand between a caller's volume and date and the one
// command line, run as root, that deletes a volume's local snapshots by date
// (the macOS-shaped layout's snapshot tool). The maintenance tasks' command
// lines are part of the layout (HelperLayout::maintenance).

#include "Platform/MountTable.hpp"
#include "Platform/Volumes.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvo {

namespace SnapshotDeletion {

inline constexpr std::string_view tool = "/usr/bin/tmutil";
inline constexpr std::string_view verb = "deletelocalsnapshots";

using VolumeTest = std::function<bool(const std::string& path)>;

// The tool's arguments for deleting the snapshot of `date` on `volume`, or
// absent when refused. `date` must be 17 ASCII bytes: "-" at positions 4, 7
// and 10 and a digit 0-9 everywhere else; only then, and for a volume without a
// NUL, is `isLocalWritableVolume` asked about `volume`.
// The startup volume "/" is not named in the arguments.
std::optional<std::vector<std::string>> arguments(std::string_view volume, std::string_view date,
                                                  const VolumeTest& isLocalWritableVolume);

// What the volume test reads about a path.
struct VolumeProbe {
    // The mount table's entry for the mount that holds the path (links followed).
    std::function<std::optional<platform::MountEntry>(const std::string& path)> mountHolding;
    // Whether that volume is on this machine and whether it is mounted read-only.
    std::function<std::optional<platform::VolumeTraits>(const std::string& path)> traits;

    static VolumeProbe live();
};

// True for a file system type of the mount table (as "nfs4" or "fuse.sshfs")
// that reaches another machine over the network.
bool isNetworkFileSystem(std::string_view type);

// Whether `path` is a mount point of the mount table whose file system is not
// a network one and is not mounted read-only. A folder inside a volume, or a
// link to a mount point, is not one.
bool isLocalWritableVolume(const std::string& path);
bool isLocalWritableVolume(const std::string& path, const VolumeProbe& probe);

} // namespace SnapshotDeletion

} // namespace orvo

#pragma once
// The fixed command lines of the maintenance tasks, and the checks that stand
// between a caller's volume and date and the one command line built from them.

#include "OrvoCore/Scan/MaintenanceTask.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvo {

// The task's command lines in the order they run, each the executable path
// followed by its arguments. The same under every root.
std::vector<std::vector<std::string>> commands(MaintenanceTask task);

namespace SnapshotDeletion {

inline constexpr std::string_view tool = "/usr/bin/tmutil";
inline constexpr std::string_view verb = "deletelocalsnapshots";

using VolumeTest = std::function<bool(const std::string& path)>;

// The tool's arguments for deleting the snapshot of `date` on `volume`, or
// absent when refused. `date` must be 17 user-perceived characters: "-" at
// positions 4, 7 and 10 and a number character (any with a numeric value)
// everywhere else; only then is `isLocalWritableVolume` asked about `volume`.
// The startup volume "/" is not named in the arguments.
std::optional<std::vector<std::string>> arguments(std::string_view volume, std::string_view date,
                                                  const VolumeTest& isLocalWritableVolume);

// Whether `path` is the root folder of a mounted, local, writable volume.
bool isLocalWritableVolume(const std::string& path);

} // namespace SnapshotDeletion

} // namespace orvo

#pragma once
// Questions about the volume a place lies on.

#include <filesystem>
#include <functional>
#include <optional>

namespace orvo::platform {

// Whether names that differ only in letter case are different names at `place`
// (an existing file or folder). FAT, exFAT, NTFS and HFS+ volumes and folders
// with the case-folding attribute answer false; other volumes true. Absent when
// the question cannot be answered (the place is gone, the volume can't be asked).
std::optional<bool> volumeSupportsCaseSensitiveNames(const std::filesystem::path& place);

// The question above as a replaceable function, so tests can stand in for a volume.
using CaseSensitivityProbe = std::function<std::optional<bool>(const std::filesystem::path&)>;

// Whether a volume is on this machine (not a network file system) and whether it
// is mounted read-only: what decides if a Trash may be offered there.
struct VolumeTraits {
    bool isLocal = false;
    bool isReadOnly = false;
    friend bool operator==(const VolumeTraits&, const VolumeTraits&) = default;
};

// The traits of the volume that holds `place` (links followed); absent when the
// volume can't be asked.
std::optional<VolumeTraits> volumeTraits(const std::filesystem::path& place);

} // namespace orvo::platform

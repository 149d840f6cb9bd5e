#include "OrvoHelper/SnapshotDeletion.hpp"

#include "Platform/TextServices.hpp"

#include <algorithm>
#include <array>
#include <filesystem>

namespace orvo {

namespace {

std::string standardized(const std::string& path) {
    std::string s = std::filesystem::path(path).lexically_normal().string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

} // namespace

std::optional<std::vector<std::string>> SnapshotDeletion::arguments(std::string_view volume, std::string_view date,
                                                                    const VolumeTest& isLocalWritableVolume) {
    // Bytes, not characters: ASCII digits only, so no mark, other script's digit
    // or length of text reaches the command line or the log.
    if (date.size() != 17) return std::nullopt;
    for (std::size_t i = 0; i < date.size(); ++i) {
        bool ok = (i == 4 || i == 7 || i == 10) ? date[i] == '-' : date[i] >= '0' && date[i] <= '9';
        if (!ok) return std::nullopt;
    }
    if (volume.find('\0') != std::string_view::npos) return std::nullopt;
    if (!isLocalWritableVolume(std::string(volume))) return std::nullopt;
    if (volume == "/") return std::vector<std::string>{std::string(verb), std::string(date)};
    return std::vector<std::string>{std::string(verb), std::string(volume), std::string(date)};
}

SnapshotDeletion::VolumeProbe SnapshotDeletion::VolumeProbe::live() {
    return {
        .mountHolding = [](const std::string& path) { return platform::mountHolding(path); },
        .traits = [](const std::string& path) { return platform::volumeTraits(path); },
    };
}

bool SnapshotDeletion::isNetworkFileSystem(std::string_view type) {
    // Kernel clients of network file systems, and the FUSE ones that the
    // volume's own statistics cannot tell from a local FUSE file system.
    static constexpr std::array<std::string_view, 16> network{
        "nfs",   "nfs4",      "cifs",   "smb3",       "smbfs",      "ncpfs",     "afs",       "9p",
        "ceph",  "glusterfs", "lustre", "coda",       "davfs",      "fuse.sshfs", "fuse.rclone", "fuse.s3fs"};
    return std::find(network.begin(), network.end(), type) != network.end();
}

bool SnapshotDeletion::isLocalWritableVolume(const std::string& path) {
    return isLocalWritableVolume(path, VolumeProbe::live());
}

bool SnapshotDeletion::isLocalWritableVolume(const std::string& path, const VolumeProbe& probe) {
    auto traits = probe.traits(path);
    if (!traits || !traits->isLocal || traits->isReadOnly) return false;
    auto mount = probe.mountHolding(path);
    if (!mount || isNetworkFileSystem(mount->fileSystem)) return false;
    return standardized(mount->mountPoint) == standardized(path);
}

} // namespace orvo

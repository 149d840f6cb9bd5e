/*
 * Lists volumes from the mount table that mountInfo returns, parsed by parseMountInfo. Each kept
 * mount is passed to the space and device functions, and describe and applySpace merge their
 * answers. volumes() collapses stacked mounts and drops hidden ones; writableVolumes and
 * writableMountPoints filter its result further. holding picks one mount for a path, by mount id
 * when the kernel gives one, else by the longest matching mount point. live() connects the four
 * functions to the running system.
 */
#include "Platform/VolumeSource.hpp"

#include "Platform/Paths.hpp"

#include <algorithm>
#include <array>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <string_view>
#include <sys/stat.h>
#include <sys/statvfs.h>

namespace fs = std::filesystem;

namespace orvo::platform {

namespace {

// A folder matches itself and paths that go on with '/', so "/run/x" is under "/run" but "/runner"
// is not. "/" matches only itself, which is why holding treats it apart.
bool isAtOrUnder(std::string_view path, std::string_view folder) {
    return path == folder || (path.starts_with(folder) && path.size() > folder.size() && path[folder.size()] == '/');
}

// udev names the links in /dev/disk/by-label with unsafe bytes written as \xHH.
std::string decodeHexEscapes(std::string_view name) {
    std::string out;
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < name.size(); ++i) {
        // A backslash, 'x' and two hex digits become one byte, so "My\x20Disk" reads "My Disk". An
        // escape with a non-hex digit, or one cut short at the end, is kept as written.
        if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x') {
            int hi = hex(name[i + 2]), lo = hex(name[i + 3]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 3;
                continue;
            }
        }
        out.push_back(name[i]);
    }
    return out;
}

std::optional<fs::path> resolvedPath(const fs::path& path) {
    std::error_code error;
    auto resolved = fs::canonical(path, error);
    if (error) return std::nullopt;
    return resolved;
}

std::string firstLineOf(const fs::path& file) {
    // A file that cannot be opened yields an empty line, so an unreadable removable flag reads as
    // not removable.
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

// A device path of sysfs runs through a "usb<bus>" component when the disk sits on USB.
bool runsThroughUSB(const fs::path& devicePath) {
    for (const auto& component : devicePath) {
        const std::string text = component.string();
        // Only "usb" followed by a digit counts, such as "usb2"; "usb" alone or "usbmisc" does
        // not.
        if (text.size() > 3 && text.starts_with("usb") && std::isdigit(static_cast<unsigned char>(text[3])))
            return true;
    }
    return false;
}

MountedVolume describe(const MountEntry& entry, const DeviceFacts& device) {
    MountedVolume volume;
    volume.mountPoint = entry.mountPoint;
    volume.name = device.label.value_or(std::string(lastPathComponent(entry.mountPoint)));
    volume.fileSystem = entry.fileSystem;
    volume.source = entry.source;
    volume.isLocal = !isNetworkFileSystem(entry.fileSystem);
    volume.isHidden = isHiddenMount(entry.fileSystem, entry.mountPoint);
    // isInternal stays absent unless the source is a known block device. A removable or USB disk
    // counts as external and ejectable.
    if (device.isBlockDevice) volume.isInternal = !(device.isRemovable || device.isUSB);
    volume.isEjectable = device.isRemovable || device.isUSB;
    volume.isRemovable = device.isRemovable;
    volume.isReadOnly = entry.isReadOnly;
    return volume;
}

void applySpace(MountedVolume& volume, const SpaceFigures& space) {
    volume.capacity = space.capacity;
    volume.available = space.available;
    // Read-only when either the mount options or the statvfs flag says so; one cannot clear the
    // other.
    volume.isReadOnly = volume.isReadOnly || space.isReadOnly;
}

} // namespace

bool isNetworkFileSystem(const std::string& fileSystem) {
    static constexpr std::array<std::string_view, 22> network{
        "nfs",          "nfs4",          "cifs",        "smb3",          "smbfs",         "ncpfs",
        "afs",          "9p",            "ceph",        "glusterfs",     "lustre",        "coda",
        "davfs",        "fuse.sshfs",    "fuse.rclone", "fuse.s3fs",     "fuse.gcsfuse",  "fuse.glusterfs",
        "fuse.davfs2",  "fuse.curlftpfs", "fuse.ceph-fuse", "fuse.smbnetfs"};
    // Only exact type names match, so FUSE file systems are listed with their "fuse." prefix.
    return std::find(network.begin(), network.end(), fileSystem) != network.end();
}

bool isHiddenMount(const std::string& fileSystem, const std::string& mountPoint) {
    static constexpr std::array<std::string_view, 24> pseudo{
        "proc",     "sysfs",      "devtmpfs",   "devpts",      "tmpfs",     "ramfs",  "cgroup",    "cgroup2",
        "securityfs", "debugfs",  "tracefs",    "configfs",    "fusectl",   "mqueue", "hugetlbfs", "pstore",
        "bpf",      "autofs",     "binfmt_misc", "efivarfs",   "rpc_pipefs", "nsfs",  "selinuxfs", "fuse.lxcfs"};
    if (std::find(pseudo.begin(), pseudo.end(), fileSystem) != pseudo.end()) return true;
    if (fileSystem == "overlay" && mountPoint != "/") return true;
    for (std::string_view folder : {"/proc", "/sys", "/dev", "/snap"})
        if (isAtOrUnder(mountPoint, folder)) return true;
    // Mounts under /run are hidden unless they lie below "/run/media/"; "/run/media" itself stays
    // hidden.
    return isAtOrUnder(mountPoint, "/run") && !(mountPoint.starts_with("/run/media/"));
}

DeviceFacts readDeviceFacts(const std::string& source, const fs::path& root) {
    DeviceFacts facts;
    // Sources such as "tmpfs", "overlay" or "server:/share" name no device.
    if (!source.starts_with("/dev/")) return facts;
    // Links are resolved so that a link to a device and the device node compare equal. When
    // resolving fails, the unresolved path is compared instead.
    const fs::path devicePath = resolvedPath(root / source.substr(1)).value_or(root / source.substr(1));
    const std::string name = devicePath.filename().string();

    const fs::path labels = root / "dev/disk/by-label";
    std::error_code error;
    // A missing by-label folder or an iteration error ends the scan with no label. The first link
    // that resolves to the device gives the label.
    for (fs::directory_iterator it(labels, error), end; !error && it != end; it.increment(error)) {
        if (resolvedPath(it->path()) == devicePath) {
            facts.label = decodeHexEscapes(it->path().filename().string());
            break;
        }
    }

    const fs::path classEntry = root / "sys/class/block" / name;
    const auto sysPath = resolvedPath(classEntry);
    // Without a sysfs entry the source is not counted as a block device, and the USB and removable
    // facts stay false.
    if (name.empty() || !sysPath) return facts;
    facts.isBlockDevice = true;
    facts.isUSB = runsThroughUSB(*sysPath);
    // A partition's folder lies inside its disk's folder.
    const std::string disk = fs::exists(classEntry / "partition", error) ? sysPath->parent_path().filename().string() : name;
    facts.isRemovable = firstLineOf(root / "sys/block" / disk / "removable") == "1";
    return facts;
}

std::vector<MountedVolume> VolumeSource::volumes() const {
    // Of mounts stacked on one mount point only the last, the one on top, is seen;
    // it keeps the place of the first.
    std::vector<MountEntry> visible;
    // Mounts A and C at "/mnt" and B at "/home", in that order, give [C, B]: C takes A's slot.
    for (auto& entry : parseMountInfo(mountInfo())) {
        auto same = std::find_if(visible.begin(), visible.end(),
                                 [&](const MountEntry& e) { return e.mountPoint == entry.mountPoint; });
        if (same != visible.end())
            *same = std::move(entry);
        else
            visible.push_back(std::move(entry));
    }
    std::vector<MountedVolume> listed;
    for (const auto& entry : visible) {
        if (isHiddenMount(entry.fileSystem, entry.mountPoint)) continue;
        if (isNetworkFileSystem(entry.fileSystem)) {
            // A server that doesn't answer would hang statvfs; its figures stay unknown.
            listed.push_back(describe(entry, DeviceFacts{}));
            continue;
        }
        auto figures = space(entry.mountPoint);
        // A mount whose space cannot be read, such as a file bind-mounted over a file, is left
        // out.
        if (!figures) continue;
        MountedVolume volume = describe(entry, device(entry.source));
        applySpace(volume, *figures);
        listed.push_back(std::move(volume));
    }
    return listed;
}

std::vector<MountedVolume> VolumeSource::writableVolumes() const {
    std::vector<MountedVolume> writable;
    for (auto& volume : volumes())
        if (volume.isLocal && volume.capacity && !volume.isReadOnly) writable.push_back(std::move(volume));
    return writable;
}

std::vector<std::string> VolumeSource::writableMountPoints() const {
    std::vector<std::string> writable;
    for (const auto& volume : writableVolumes()) writable.push_back(volume.mountPoint);
    return writable;
}

std::optional<MountedVolume> VolumeSource::holding(const std::string& path) const {
    const auto table = parseMountInfo(mountInfo());
    const MountEntry* found = nullptr;
    if (auto id = mountID(path)) {
        // Later lines win: a mount over another at the same place is listed after it.
        for (auto it = table.rbegin(); it != table.rend() && !found; ++it)
            if (it->id == *id) found = &*it;
    }
    // An id that matches no line falls back to this path search too.
    if (!found) {
        // Without a mount id, the deepest mount point on the real path holds it.
        const auto resolved = resolvedPath(path);
        if (!resolved) return std::nullopt;
        const std::string real = resolved->string();
        // With ">=", a later line at the same mount point wins, as in stacking. For "/home/u/f",
        // mounts "/" and "/home" give "/home".
        for (const auto& entry : table)
            if ((entry.mountPoint == "/" || isAtOrUnder(real, entry.mountPoint)) &&
                (!found || entry.mountPoint.size() >= found->mountPoint.size()))
                found = &entry;
    }
    if (!found) return std::nullopt;
    auto figures = space(found->mountPoint);
    if (!figures) return std::nullopt;
    MountedVolume volume = describe(*found, device(found->source));
    applySpace(volume, *figures);
    return volume;
}

VolumeSource VolumeSource::live() {
    VolumeSource source;
    source.mountInfo = [] {
        std::ifstream in("/proc/self/mountinfo", std::ios::binary);
        // A missing file gives empty text and so no volumes.
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    source.space = [](const std::string& path) -> std::optional<SpaceFigures> {
        struct stat st {};
        // The mount point must be a folder. Figures are in fragment units: 1000 blocks of 4096
        // bytes give 4,096,000 bytes. available uses f_bavail, the space left to unprivileged
        // users.
        if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
        struct statvfs figures {};
        if (::statvfs(path.c_str(), &figures) != 0) return std::nullopt;
        const auto unit = static_cast<int64_t>(figures.f_frsize);
        return SpaceFigures{static_cast<int64_t>(figures.f_blocks) * unit, static_cast<int64_t>(figures.f_bavail) * unit,
                            (figures.f_flag & ST_RDONLY) != 0};
    };
    source.device = [](const std::string& name) { return readDeviceFacts(name); };
    source.mountID = [](const std::string& path) -> std::optional<uint64_t> {
        struct statx sx {};
        // AT_NO_AUTOMOUNT keeps the lookup from triggering an automount. A kernel that does not
        // fill the mount id leaves the mask bit off, and the answer is absent.
        if (::statx(AT_FDCWD, path.c_str(), AT_NO_AUTOMOUNT, STATX_MNT_ID, &sx) != 0) return std::nullopt;
        if (!(sx.stx_mask & STATX_MNT_ID)) return std::nullopt;
        return sx.stx_mnt_id;
    };
    return source;
}

} // namespace orvo::platform

#include "Platform/Volumes.hpp"

#include "Platform/Descriptor.hpp"
#include "Platform/FileFacts.hpp"

#include <cerrno>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace orvo::platform {

namespace {

// File system types whose names compare without regard to letter case.
bool isCaseInsensitiveType(unsigned long type) {
    switch (type) {
    case 0x4d44:     // FAT (msdos, vfat)
    case 0x2011BAB0: // exFAT
    case 0x5346544e: // NTFS (classic driver)
    case 0x7366746e: // NTFS (ntfs3 driver)
    case 0x482b:     // HFS+
        return true;
    default:
        return false;
    }
}

// True or false for the folder's case-folding attribute; absent when the folder
// can't be asked. File systems without attributes have no case folding either.
std::optional<bool> hasCaseFolding(const fs::path& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    long flags = 0;
    int rc = ::ioctl(fd, FS_IOC_GETFLAGS, &flags);
    int err = errno;
    ::close(fd);
    if (rc == 0) return (flags & FS_CASEFOLD_FL) != 0;
    if (err == ENOTTY || err == ENOTSUP || err == EINVAL || err == ENOSYS) return false;
    return std::nullopt;
}

// File systems that reach another machine over the network.
bool isNetworkType(unsigned long type) {
    switch (type) {
    case 0x6969:     // NFS
    case 0x517B:     // SMB
    case 0xFF534D42: // CIFS
    case 0xFE534D42: // SMB2
    case 0x5346414F: // AFS
    case 0x6B414653: // kAFS
    case 0x73757245: // Coda
    case 0x564C:     // NCP
    case 0x01021997: // 9P
    case 0x00C36400: // Ceph
    case 0x0BD00BD0: // Lustre
        return true;
    default:
        return false;
    }
}

} // namespace

std::optional<VolumeTraits> volumeTraits(const fs::path& place) {
    struct statfs info {};
    if (::statfs(place.c_str(), &info) != 0) {
        if (errno != ENAMETOOLONG) return std::nullopt;
        // A path too long to be named whole: the place is opened from its folder.
        const std::string path = place.string();
        const PlaceAt at(path);
        if (!at.ok()) return std::nullopt;
        const Descriptor pinned(::openat(at.folder(), at.name(), O_PATH | O_CLOEXEC));
        if (!pinned.ok() || ::fstatfs(pinned.get(), &info) != 0) return std::nullopt;
    }
    return VolumeTraits{!isNetworkType(static_cast<unsigned long>(info.f_type)), (info.f_flags & ST_RDONLY) != 0};
}

std::optional<bool> volumeSupportsCaseSensitiveNames(const fs::path& place) {
    struct stat st {};
    if (::lstat(place.c_str(), &st) != 0) return std::nullopt;
    bool isFolder = S_ISDIR(st.st_mode);
    fs::path folder = isFolder ? place : place.parent_path();
    if (folder.empty()) folder = ".";
    struct statfs info {};
    if (::statfs(folder.c_str(), &info) != 0) return std::nullopt;
    if (isCaseInsensitiveType(static_cast<unsigned long>(info.f_type))) return false;
    // The place's own name is looked up in its parent; what lies inside a folder,
    // in the folder itself. Either one folding case makes the answer no.
    auto folded = hasCaseFolding(folder);
    if (!folded) return std::nullopt;
    if (*folded) return false;
    if (isFolder && place.has_relative_path() && place.parent_path() != place) {
        auto parentFolded = hasCaseFolding(place.parent_path());
        if (!parentFolded) return std::nullopt;
        if (*parentFolded) return false;
    }
    return true;
}

} // namespace orvo::platform

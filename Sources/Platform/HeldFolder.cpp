#include "Platform/HeldFolder.hpp"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace orvo::platform {

namespace {

// Set once the kernel has answered that it has no openat2, so that it is not asked again.
std::atomic<bool> noOpenat2{false};

bool inStandardForm(std::string_view path) {
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string_view::npos) return false;
    std::size_t start = 1;
    while (start < path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view component = path.substr(start, end - start);
        // An empty component ("//") is harmless; "." and ".." would make the
        // folder reached differ from the one the path reads as.
        if (component == "." || component == "..") return false;
        start = end + 1;
    }
    return true;
}

int openWithOpenat2(const std::string& path) {
    struct open_how how {};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    return static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how));
}

int openComponentByComponent(std::string_view path) {
    Descriptor root(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!root.ok()) return -1;
    return openFolderBelow(root.get(), path.substr(1));
}

} // namespace

int openFolderNoFollow(std::string_view path, NoFollowWalk walk) {
    if (!inStandardForm(path)) {
        errno = EINVAL;
        return -1;
    }
    if (walk == NoFollowWalk::automatic && !noOpenat2.load(std::memory_order_relaxed)) {
        const int fd = openWithOpenat2(std::string(path));
        if (fd >= 0) return fd;
        if (errno == ENOSYS) noOpenat2.store(true, std::memory_order_relaxed);
        // A path longer than one call takes is still reached, a component at a time.
        else if (errno != ENAMETOOLONG) return -1;
    }
    return openComponentByComponent(path);
}

HeldFolder HeldFolder::parentOf(std::string path, NoFollowWalk walk) {
    HeldFolder held;
    held.path_ = std::move(path);
    std::string_view text = held.path_;
    while (text.size() > 1 && text.back() == '/') text.remove_suffix(1);
    const std::size_t slash = text.rfind('/');
    if (slash == std::string_view::npos || text.size() <= 1) {
        held.error_ = EINVAL;
        return held;
    }
    held.name_ = std::string(text.substr(slash + 1));
    if (held.name_ == "." || held.name_ == "..") {
        held.error_ = EINVAL;
        return held;
    }
    held.fd_.reset(openFolderNoFollow(slash == 0 ? std::string_view("/") : text.substr(0, slash), walk));
    struct stat st {};
    if (!held.fd_.ok() || ::fstat(held.fd_.get(), &st) != 0) {
        held.error_ = errno != 0 ? errno : EIO;
        held.fd_.reset();
        return held;
    }
    held.device_ = st.st_dev;
    held.inode_ = st.st_ino;
    return held;
}

} // namespace orvo::platform

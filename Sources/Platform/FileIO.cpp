#include "Platform/FileIO.hpp"

#include "Platform/Descriptor.hpp"
#include "Platform/Errors.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace orvo::platform {

void createFolders(const fs::path& folder, mode_t mode) {
    fs::path built;
    // Each folder is made in the one before it, held open, so that a path too
    // long to be named whole can be made too. A link to a folder is followed, as
    // it would be in a path.
    Descriptor at;
    for (const auto& part : folder.lexically_normal()) {
        built /= part;
        if (part.empty()) continue;
        int err = 0;
        if (part == "/") {
            at.reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
            if (at.ok()) continue;
            err = errno;
        } else {
            const int parent = at.ok() ? at.get() : AT_FDCWD;
            if (::mkdirat(parent, part.c_str(), mode) != 0 && errno != EEXIST) {
                err = errno;
            } else if (Descriptor next(::openat(parent, part.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)); next.ok()) {
                at = std::move(next);
                continue;
            } else {
                err = errno;
            }
        }
        throw UserError("The folder “" + built.string() + "” couldn't be created: " + std::strerror(err) + ".");
    }
}

std::optional<std::string> readRegularFile(const fs::path& path, bool followLinks, int& error, std::size_t limit) {
    int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (followLinks ? 0 : O_NOFOLLOW);
    int fd = ::open(path.c_str(), flags);
    if (fd < 0) {
        error = errno;
        return std::nullopt;
    }
    struct stat st {};
    int statResult = ::fstat(fd, &st);
    if (statResult != 0 || !S_ISREG(st.st_mode)) {
        error = statResult != 0 ? errno : EINVAL;
        ::close(fd);
        return std::nullopt;
    }
    std::string bytes;
    // The size may change while the file is read; it only guides the first allocation.
    bytes.reserve(std::min(static_cast<std::size_t>(st.st_size), limit));
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            ::close(fd);
            return std::nullopt;
        }
        if (static_cast<std::size_t>(n) > limit - bytes.size()) {
            error = EFBIG;
            ::close(fd);
            return std::nullopt;
        }
        bytes.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    error = 0;
    return bytes;
}

} // namespace orvo::platform

#include "Platform/FileIO.hpp"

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
    for (const auto& part : folder.lexically_normal()) {
        built /= part;
        if (part.empty() || part == "/") continue;
        if (::mkdir(built.c_str(), mode) == 0) continue;
        int err = errno;
        struct stat st {};
        if (err == EEXIST && ::stat(built.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        if (err == EEXIST) err = ENOTDIR;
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

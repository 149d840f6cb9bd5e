/*
 * Makes chains of folders and reads regular files whole into memory, reporting failures through an
 * errno out-parameter. createFolders walks the normalised path, making and opening each component
 * relative to the one before. readRegularFile reads sequentially up to a byte limit.
 * readRegularFileInParts reads the size seen at open in parallel slices with pread, then appends
 * whatever grew since. If the file shrank, it falls back to one sequential read. Both readers open
 * non-blocking and, unless links are followed, refuse a link at the end.
 */
#include "Platform/FileIO.hpp"

#include "Platform/Descriptor.hpp"
#include "Platform/Errors.hpp"
#include "Platform/Tasks.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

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
        // A trailing "/" leaves an empty last element after lexically_normal; it names nothing to
        // make.
        if (part.empty()) continue;
        int err = 0;
        // The root is opened so that every later component is made relative to it; a relative path
        // starts from the working folder instead.
        if (part == "/") {
            at.reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
            if (at.ok()) continue;
            err = errno;
        } else {
            const int parent = at.ok() ? at.get() : AT_FDCWD;
            // EEXIST is accepted so that folders already present are simply entered; if the
            // existing entry is no folder, the O_DIRECTORY open below fails and reports it.
            if (::mkdirat(parent, part.c_str(), mode) != 0 && errno != EEXIST) {
                err = errno;
            } else if (Descriptor next(::openat(parent, part.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)); next.ok()) {
                at = std::move(next);
                continue;
            } else {
                err = errno;
            }
        }
        // `built` already holds the failing component, so the message names the exact folder that
        // could not be made or opened.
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
    // Anything but a regular file, such as a folder or a pipe that opened at once thanks to
    // O_NONBLOCK, is refused with EINVAL.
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
        // Comparing against the room left keeps the check from overflowing when limit is huge;
        // bytes.size() never exceeds limit. With limit 100, 90 bytes held and 20 read, 20 > 10
        // gives EFBIG.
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

std::optional<FileBytes> readRegularFileInParts(const fs::path& path, bool followLinks, int& error) {
    Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (followLinks ? 0 : O_NOFOLLOW)));
    struct stat st {};
    if (!file.ok() || ::fstat(file.get(), &st) != 0) {
        error = errno;
        return std::nullopt;
    }
    if (!S_ISREG(st.st_mode)) {
        error = EINVAL;
        return std::nullopt;
    }
    auto wholeAgain = [&]() -> std::optional<FileBytes> {
        auto bytes = readRegularFile(path, followLinks, error);
        if (!bytes) return std::nullopt;
        FileBytes read{std::make_unique_for_overwrite<char[]>(bytes->size()), bytes->size()};
        std::memcpy(read.data.get(), bytes->data(), bytes->size());
        return read;
    };

    FileBytes read{std::make_unique_for_overwrite<char[]>(static_cast<std::size_t>(st.st_size)),
                   static_cast<std::size_t>(st.st_size)};
    const std::size_t parts = parallelParts(read.size, std::size_t{8} << 20);
    std::vector<int> failures(parts, 0); // an errno, or -1 for a file that ended early
    inParallel(parts, [&](std::size_t k) {
        // Each slice starts at size/parts*k and the last takes the remainder: size 10 in 3 parts
        // gives [0,3), [3,6), [6,10).
        std::size_t at = read.size / parts * k, end = k + 1 == parts ? read.size : read.size / parts * (k + 1);
        while (at < end) {
            const ssize_t n = ::pread(file.get(), read.data.get() + at, end - at, static_cast<off_t>(at));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                // A zero read before the slice's end means the file shrank, marked -1 to tell it
                // from an errno.
                failures[k] = n < 0 ? errno : -1;
                return;
            }
            at += static_cast<std::size_t>(n);
        }
    });
    // Failures are checked in part order, so the first nonzero entry decides between a fresh
    // sequential read and returning that errno.
    for (int failure : failures) {
        if (failure == -1) return wholeAgain();
        if (failure != 0) {
            error = failure;
            return std::nullopt;
        }
    }

    // Bytes appended since the size was taken.
    std::string more;
    char buffer[65536];
    // Reading on from the size taken at open, until a zero read, picks up bytes appended while the
    // slices were read.
    for (off_t at = st.st_size;;) {
        const ssize_t n = ::pread(file.get(), buffer, sizeof buffer, at);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            return std::nullopt;
        }
        more.append(buffer, static_cast<std::size_t>(n));
        at += n;
    }
    if (!more.empty()) {
        FileBytes longer{std::make_unique_for_overwrite<char[]>(read.size + more.size()), read.size + more.size()};
        std::memcpy(longer.data.get(), read.data.get(), read.size);
        std::memcpy(longer.data.get() + read.size, more.data(), more.size());
        read = std::move(longer);
    }
    error = 0;
    return read;
}

} // namespace orvo::platform

/*
 * Writes a whole file by making a hidden, uniquely named temporary file beside the destination,
 * writing and flushing it, renaming it over the destination and then flushing the folder so the
 * rename itself reaches the disk. Both public writers share writeAndRename. The locked variant
 * keeps the descriptor open with O_APPEND and an exclusive flock, and lets a callback append
 * before the rename. Failures throw UserError through fail, naming the step and the system's error
 * text.
 */
#include "Platform/AtomicFile.hpp"

#include "Platform/Errors.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace orvo::platform {

namespace {
[[noreturn]] void fail(const fs::path& destination, const char* step, int err) {
    throw UserError("The file “" + destination.string() + "” couldn't be saved (" + step + ": " + std::strerror(err) + ").");
}
} // namespace

bool syncPath(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

namespace {

// Writes the temporary file and renames it over `destination`; with `keep` its
// descriptor (O_APPEND) is returned, locked from its making, else it is closed.
int writeAndRename(const fs::path& destination, std::string_view contents, mode_t mode, bool keep,
                   const std::function<bool(int fd)>& beforeRename = {}) {
    fs::path folder = destination.parent_path();
    // parent_path is empty for a bare file name, so "." serves both for the temporary file and for
    // the folder flush.
    if (folder.empty()) folder = ".";
    // Same folder as the destination so the rename stays on one filesystem; "/a/data.json" gives
    // "/a/.data.json.XXXXXX", whose six X's mkostemp replaces.
    std::string temp = (folder / ("." + destination.filename().string() + ".XXXXXX")).string();
    int fd = ::mkostemp(temp.data(), O_CLOEXEC | (keep ? O_APPEND : 0));
    if (fd < 0) fail(destination, "create", errno);
    auto abandon = [&](const char* step, int err) {
        ::close(fd);
        ::unlink(temp.c_str());
        fail(destination, step, err);
    };
    // No one else knows the temporary name yet, so the lock is had at once.
    if (keep && ::flock(fd, LOCK_EX) != 0) abandon("lock", errno);
    size_t written = 0;
    // write may take only part of the buffer, so the loop resumes at the offset reached and
    // retries after EINTR.
    while (written < contents.size()) {
        ssize_t n = ::write(fd, contents.data() + written, contents.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            abandon("write", errno);
        }
        written += static_cast<size_t>(n);
    }
    // mkostemp creates the file readable and writable only by its owner, so the wanted mode is set
    // explicitly.
    if (::fchmod(fd, mode) != 0) abandon("permissions", errno);
    // Flushed before the rename so the name never points at data not yet on disk.
    if (::fsync(fd) != 0) abandon("flush", errno);
    bool goOn = true;
    try {
        if (beforeRename) goOn = beforeRename(fd);
    } catch (...) {
        ::close(fd);
        ::unlink(temp.c_str());
        throw;
    }
    if (!goOn) {
        ::close(fd);
        ::unlink(temp.c_str());
        return -1;
    }
    // A failing close can report a write error, so it is checked before the file is allowed to
    // take the name.
    if (!keep && ::close(fd) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        fail(destination, "close", err);
    }
    if (::rename(temp.c_str(), destination.c_str()) != 0) {
        int err = errno;
        if (keep) ::close(fd);
        ::unlink(temp.c_str());
        fail(destination, "rename", err);
    }
    // By now the destination is already replaced and the temporary name is gone, so nothing is
    // unlinked.
    if (!syncPath(folder)) {
        int err = errno;
        if (keep) ::close(fd);
        fail(destination, "flush folder", err);
    }
    return keep ? fd : -1;
}

} // namespace

void writeFileAtomically(const fs::path& destination, std::string_view contents, mode_t mode) {
    writeAndRename(destination, contents, mode, false);
}

int writeFileAtomicallyLocked(const fs::path& destination, std::string_view contents, mode_t mode,
                              const std::function<bool(int fd)>& beforeRename) {
    return writeAndRename(destination, contents, mode, true, beforeRename);
}

} // namespace orvo::platform

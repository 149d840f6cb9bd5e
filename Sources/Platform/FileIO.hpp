#pragma once
// Small file-system steps shared by the stores of user data.

#include <cstddef>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace orvo::platform {

// Makes `folder` and every missing parent with `mode` (existing folders are left
// as they are). Throws UserError naming the folder that couldn't be made.
void createFolders(const std::filesystem::path& folder, mode_t mode = 0700);

// The whole content of the regular file at `path`. Absent when it can't be read,
// with `error` set to the errno: ELOOP when `followLinks` is false and the path is
// a symbolic link, EINVAL when it is no regular file (a FIFO is never waited on),
// EFBIG when it holds more than `limit` bytes (no more than that are kept).
std::optional<std::string> readRegularFile(const std::filesystem::path& path, bool followLinks, int& error,
                                           std::size_t limit = std::numeric_limits<std::size_t>::max());

// The bytes of a whole file, in memory that wasn't cleared before it was read.
struct FileBytes {
    std::unique_ptr<char[]> data;
    std::size_t size = 0;
    std::string_view view() const { return {data.get(), size}; }
};

// As readRegularFile() without a limit, for files of hundreds of megabytes: the
// parts of a large file are read side by side, each by a thread of its own,
// into memory that isn't cleared first. Whatever was added to the file while it
// was read is read after; a file cut shorter meanwhile is read again whole.
std::optional<FileBytes> readRegularFileInParts(const std::filesystem::path& path, bool followLinks, int& error);

} // namespace orvo::platform

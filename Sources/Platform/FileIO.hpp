#pragma once
// Small file-system steps shared by the stores of user data.

#include <cstddef>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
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

} // namespace orvo::platform

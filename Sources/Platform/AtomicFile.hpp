#pragma once
// Whole-file writes that either replace the file completely or leave it as it was.

#include <filesystem>
#include <string_view>
#include <sys/types.h>

namespace orvo::platform {

// Writes `contents` to a temporary file in the same folder, flushes it to disk,
// renames it over `destination` and flushes the folder. On any failure the
// temporary file is removed, `destination` is untouched and UserError is thrown.
void writeFileAtomically(const std::filesystem::path& destination, std::string_view contents, mode_t mode = 0644);

// Flushes a file or folder to stable storage; false when the flush failed.
bool syncPath(const std::filesystem::path& path);

} // namespace orvo::platform

#pragma once
// Whole-file writes that either replace the file completely or leave it as it was.

#include <filesystem>
#include <functional>
#include <string_view>
#include <sys/types.h>

namespace orvo::platform {

// Writes `contents` to a temporary file in the same folder, flushes it to disk,
// renames it over `destination` and flushes the folder. On any failure the
// temporary file is removed, `destination` is untouched and UserError is thrown.
void writeFileAtomically(const std::filesystem::path& destination, std::string_view contents, mode_t mode = 0644);

// The same, and the new file stays open: its descriptor (O_APPEND, the caller
// closes it), with an exclusive flock taken on it as soon as it is made, so
// that from the moment it bears the name no one who locks it comes before the
// caller has let go, and a temporary file that no one holds is known to be
// left over from a writer that died. `beforeRename` is told when the file is
// written and flushed, right before the rename, with its descriptor: it may
// add to the file (flushing what it adds), and answering false leaves
// `destination` as it is, the temporary file removed, and -1 returned.
int writeFileAtomicallyLocked(const std::filesystem::path& destination, std::string_view contents, mode_t mode = 0644,
                              const std::function<bool(int fd)>& beforeRename = {});

// Flushes a file or folder to stable storage; false when the flush failed.
bool syncPath(const std::filesystem::path& path);

} // namespace orvo::platform

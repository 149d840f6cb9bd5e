#pragma once
// Moving an item to a new place that must be free: a rename where the two places
// share a volume, a copy followed by the safe removal of the original where they
// do not.

#include "Platform/FileFacts.hpp"

#include <filesystem>
#include <string_view>

namespace orvo::platform {

// How the name of a copy in progress begins (the rest is random): across volumes
// the item is copied under such a name beside `to` and renamed to `to` once whole.
inline constexpr std::string_view movingPrefix = ".orvo-moving-";

// Moves the object at `from` (a link there is moved as the link) to `to`, which
// must not exist: nothing at `to` is ever replaced.
// - On one volume it is a rename (files.renameNoReplace).
// - Across volumes (EXDEV) it is copied: folders, regular files and links (as
//   links), with their modes, owners where allowed, times and extended
//   attributes, under a name beginning with movingPrefix, flushed to disk and
//   renamed to `to` once whole; only then is the original removed with
//   removeTree. A special file (device, FIFO, socket) or a mount inside stops the
//   copy. A copy that fails is removed again and the original stays as it was.
// Throws UserError naming the item, and for a path with a NUL in it. When the copy is complete but the original
// could not be removed entirely, the error says so and the copy stays at `to`.
void moveItem(const std::filesystem::path& from, const std::filesystem::path& to,
              const FileFacts& files = FileFacts::live());

} // namespace orvo::platform

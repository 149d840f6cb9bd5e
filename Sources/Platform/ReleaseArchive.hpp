#pragma once
// Unpacking a downloaded release archive (an xz-compressed tar) of our own
// application, which arrives from the network and is trusted in nothing until
// its bundle verifies. Only folders, regular files and symbolic links are
// made, each strictly inside the destination: no absolute path, no ".."
// component, no symbolic link whose target lies outside, nothing written
// through a link, no hard link, no device, pipe or socket, no set-user or
// set-group bit. What is made keeps the permission bits the archive gives (the bundle's
// signature covers them), not its owners. The sizes are capped, so an archive
// that expands beyond reason stops early.

#include "Platform/Errors.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace orvo::platform {

namespace ReleaseArchive {

// The archive is not one this system unpacks: unreadable, damaged, of another
// format, or holding an entry it refuses. The text names the reason.
class Refused : public UserError {
public:
    using UserError::UserError;
};

struct Limits {
    std::uint64_t totalBytes = std::uint64_t(2) << 30; // of every file together
    std::size_t entries = 100000;
};

// Unpacks `archive` into `destination`, an existing empty folder. Throws Refused
// at the first refused or damaged entry, UserError when the disk refuses a
// write; what was made before then stays for the caller to remove.
void extract(const std::filesystem::path& archive, const std::filesystem::path& destination,
             const Limits& limits = {});

} // namespace ReleaseArchive

} // namespace orvo::platform

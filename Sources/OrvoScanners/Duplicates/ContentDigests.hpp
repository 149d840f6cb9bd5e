#pragma once
// What the duplicate finder compares: SHA-256 digests of a file's samples, of its
// whole content, and of everything inside a bundle. The re-check before removal
// recomputes the same digests, so their byte layouts must never change.
//
// Each fails with std::system_error carrying the file system's error, or with
// CancellationError where it checks for it. Paths are standard path texts
// followed by a NUL (as std::string's text is).

#include "OrvoCore/Scan/ScanModel.hpp"
#include "Platform/FileFacts.hpp"

#include <array>
#include <optional>
#include <system_error>
#include <vector>
#include <string>
#include <string_view>

namespace orvo::ContentDigests {

// A finished SHA-256.
using Digest = std::array<unsigned char, 32>;

// The whole content, read in 1 MiB chunks; checks for cancellation before
// feeding each chunk. `fromDisk`: the content is not cached, and the system is
// told it is read from start to end.
Digest full(std::string_view path, const platform::FileFacts& files, bool fromDisk = false);
// The same digest of the file at a place (a name in an open folder, with its
// whole path for the fakes of tests): a file found by its name in a folder held
// open is opened without looking up the whole path again.
Digest full(const platform::Place& place, const platform::FileFacts& files, bool fromDisk = false);
// The full hash of each file at `places` (files of one size, as a rule), read
// side by side a chunk at a time and compared byte by byte, so that files with
// the same content are hashed once. Each member gets its digest or the error
// that stopped it. Checks for cancellation before each chunk.
struct FullOrError {
    std::optional<Digest> digest;
    std::error_code error;
};
std::vector<FullOrError> fullOfEach(const std::vector<platform::Place>& places, const platform::FileFacts& files);

// A quick fingerprint of a file of `size` bytes (as the walk read it), only to
// tell which files need comparing at all: files of that size with the same
// content always have the same fingerprint, and files that differ almost
// never do. Up to 32 KiB the whole content counts, beyond it 4096 bytes at
// each of 0, size / 2 and size - 4096. Not a strong hash, not stable between
// versions, and the file is not checked to be a regular one: whatever it
// groups must be confirmed by full hashes. `fromDisk`: the content is not
// cached, and the samples are asked of the disk together.
Digest fingerprint(const platform::Place& place, int64_t size, const platform::FileFacts& files,
                   bool fromDisk = false);

// One line per entry inside the bundle at any depth (hidden entries and nested
// packages included, links not followed), sorted by relative path: path, NUL,
// "dir" | "link:"+destination | "file:"+size+":"+full hash | "other", LF.
Digest bundle(const URL& url, const platform::FileFacts& files);
// True when some regular file inside the bundle at `path` shares blocks with a
// clone. Fails only with CancellationError.
bool bundleSharesStorage(const std::string& path, const platform::FileFacts& files);

// False when the start of the file's content is not in the page cache, so
// that reading it waits for the disk. True when it can't be told.
bool isCached(std::string_view path, const platform::FileFacts& files);

// The digest as 64 lowercase hexadecimal digits.
std::string hex(const Digest& digest);

} // namespace orvo::ContentDigests

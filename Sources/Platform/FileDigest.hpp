#pragma once
// Digests of whole files through OpenSSL's EVP interface (the processor's hash
// instructions where there are any), read in blocks of 1 MiB so that a file of
// any size is hashed in bounded memory.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace orvo::platform {

using Sha256Digest = std::array<uint8_t, 32>;
using Md5Digest = std::array<uint8_t, 16>;

// The size of each read.
inline constexpr std::size_t digestBlockSize = 1 << 20;

// The digest of everything that can still be read from the open descriptor `fd`,
// reading until a read returns nothing. Returns 0, or the errno of the read that
// failed (the digest is then meaningless). The descriptor stays open.
int sha256OfDescriptor(int fd, Sha256Digest& digest);
// MD5, the checksum the package database records; it vouches for nothing on its
// own, only for agreement with what the package manager wrote down.
int md5OfDescriptor(int fd, Md5Digest& digest);

// SHA-256 of the bytes of `text`.
Sha256Digest sha256Of(std::string_view text);

// The lowercase hexadecimal digest ("%02x" per byte) of the file at `path`
// (links followed, as opening a file does). Throws UserError naming the file when
// it cannot be opened or read; the file is closed on every path.
std::string sha256HexOfFile(const std::filesystem::path& path);

// Two lowercase hexadecimal digits per byte, without separator.
std::string hexString(const uint8_t* bytes, std::size_t count);
template <std::size_t N>
std::string hexString(const std::array<uint8_t, N>& bytes) {
    return hexString(bytes.data(), N);
}

// The bytes of a text of exactly 2 × `count` hexadecimal digits (either case);
// false, with `bytes` unspecified, for any other text.
bool parseHex(std::string_view text, uint8_t* bytes, std::size_t count);

} // namespace orvo::platform

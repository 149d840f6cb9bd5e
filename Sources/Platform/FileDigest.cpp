/*
 * Computes SHA-256 and MD5 digests of open descriptors, files and text through OpenSSL's EVP
 * interface, and converts bytes to and from hexadecimal. Each algorithm is fetched once per
 * process into a function-local static. Every digest gets its own context, freed by `Context`.
 * Descriptor digests read through one reusable buffer per thread. `sha256HexOfFile` opens the
 * file, digests it through `sha256OfDescriptor`, and turns open or read failures into a
 * `UserError`.
 */
#include "Platform/FileDigest.hpp"

#include "Platform/Descriptor.hpp"
#include "Platform/Errors.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <openssl/evp.h>
#include <unistd.h>
#include <vector>

namespace orvo::platform {

namespace {

// Fetched once: an implicit fetch on every digest takes a lock that hashing
// threads would contend for.
const EVP_MD* algorithm(const char* name, const EVP_MD* (*fallback)()) {
    // When the fetch finds nothing, the built-in descriptor from `fallback` is used instead.
    const EVP_MD* fetched = EVP_MD_fetch(nullptr, name, nullptr);
    return fetched ? fetched : fallback();
}
const EVP_MD* sha256Algorithm() {
    // A function-local static is initialised once, even when several threads call this first.
    static const EVP_MD* md = algorithm("SHA256", &EVP_sha256);
    return md;
}
const EVP_MD* md5Algorithm() {
    static const EVP_MD* md = algorithm("MD5", &EVP_md5);
    return md;
}

struct FreeContext {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using Context = std::unique_ptr<EVP_MD_CTX, FreeContext>;

Context startDigest(const EVP_MD* md) {
    Context ctx(EVP_MD_CTX_new());
    // A context that cannot be made or initialised is reported as `bad_alloc`; `Context` still
    // frees whatever was allocated.
    if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) throw std::bad_alloc();
    return ctx;
}

// One block buffer per thread: a fresh megabyte per file would be mapped and
// faulted in again for every file.
std::vector<unsigned char>& blockBuffer() {
    thread_local std::vector<unsigned char> buffer(digestBlockSize);
    return buffer;
}

template <std::size_t N>
int digestDescriptor(int fd, const EVP_MD* md, std::array<uint8_t, N>& digest) {
    Context ctx = startDigest(md);
    auto& buffer = blockBuffer();
    for (;;) {
        ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0) {
            // A read interrupted by a signal is retried. Any other failure returns its errno,
            // leaving `digest` unwritten.
            if (errno == EINTR) continue;
            return errno;
        }
        // Only a read of zero bytes ends the loop; short reads are hashed and reading goes on.
        if (got == 0) break;
        EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(got));
    }
    unsigned length = 0;
    // `N` comes from the caller's digest type, which matches the algorithm: 32 bytes for SHA-256,
    // 16 for MD5.
    EVP_DigestFinal_ex(ctx.get(), digest.data(), &length);
    return 0;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

int sha256OfDescriptor(int fd, Sha256Digest& digest) { return digestDescriptor(fd, sha256Algorithm(), digest); }

int md5OfDescriptor(int fd, Md5Digest& digest) { return digestDescriptor(fd, md5Algorithm(), digest); }

Sha256Digest sha256Of(std::string_view text) {
    Context ctx = startDigest(sha256Algorithm());
    EVP_DigestUpdate(ctx.get(), text.data(), text.size());
    Sha256Digest digest{};
    unsigned length = 0;
    EVP_DigestFinal_ex(ctx.get(), digest.data(), &length);
    return digest;
}

std::string sha256HexOfFile(const std::filesystem::path& path) {
    Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.ok()) {
        // errno is copied first, because building the message may change it.
        int error = errno;
        throw UserError("The file “" + path.string() + "” couldn't be opened: " + std::strerror(error) + ".");
    }
    ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    Sha256Digest digest{};
    if (int error = sha256OfDescriptor(file.get(), digest))
        throw UserError("The file “" + path.string() + "” couldn't be read: " + std::strerror(error) + ".");
    return hexString(digest);
}

std::string hexString(const uint8_t* bytes, std::size_t count) {
    static constexpr char digits[] = "0123456789abcdef";
    // Each byte fills two characters, high nibble first: 0xa7 gives "a7".
    std::string text(count * 2, '0');
    for (std::size_t i = 0; i < count; ++i) {
        text[2 * i] = digits[bytes[i] >> 4];
        text[2 * i + 1] = digits[bytes[i] & 0x0f];
    }
    return text;
}

bool parseHex(std::string_view text, uint8_t* bytes, std::size_t count) {
    // For `count` 0 only the empty text is accepted.
    if (text.size() != count * 2) return false;
    for (std::size_t i = 0; i < count; ++i) {
        int high = hexValue(text[2 * i]), low = hexValue(text[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        // "3F" gives 3 << 4 | 15 = 0x3f.
        bytes[i] = static_cast<uint8_t>(high << 4 | low);
    }
    return true;
}

} // namespace orvo::platform

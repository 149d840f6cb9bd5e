#include "OrvoScanners/Duplicates/ContentDigests.hpp"

#include "OrvoCore/Scan/FileWalker.hpp"
#include "OrvoCore/Scan/Scope.hpp"
#include "Platform/Tasks.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace orvo::ContentDigests {

namespace {

using platform::Place;

constexpr std::size_t sampleSize = 4096;
constexpr std::size_t chunkSize = 1 << 20;

[[noreturn]] void fail(int error) { throw std::system_error(error, std::system_category()); }

// ---- SHA-256 through OpenSSL's EVP interface, which uses the processor's SHA
// instructions where there are any.

const EVP_MD* sha256Algorithm() {
    // Fetched once: an implicit fetch on every digest takes a lock that several
    // hashing threads would contend for.
    static const EVP_MD* md = [] {
        const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
        return fetched ? fetched : EVP_sha256();
    }();
    return md;
}

class Sha256 {
public:
    Sha256() {
        // Contexts are kept per thread and reused: allocating one per file costs
        // more than hashing a small file. A bundle's digest hashes its files while
        // its own hash is open, hence a small stack of them.
        auto& spare = spareContexts();
        if (spare.empty()) {
            ctx_ = EVP_MD_CTX_new();
        } else {
            ctx_ = spare.back().release();
            spare.pop_back();
        }
        if (!ctx_ || EVP_DigestInit_ex(ctx_, sha256Algorithm(), nullptr) != 1) {
            EVP_MD_CTX_free(ctx_);
            throw std::bad_alloc();
        }
    }
    ~Sha256() { spareContexts().emplace_back(ctx_); }
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(const void* bytes, std::size_t count) {
        if (count != 0) EVP_DigestUpdate(ctx_, bytes, count);
    }
    void update(std::string_view text) { update(text.data(), text.size()); }
    // Continues from where `other` stands, as if everything fed to it had been fed here.
    void copyFrom(const Sha256& other) {
        if (EVP_MD_CTX_copy_ex(ctx_, other.ctx_) != 1) throw std::bad_alloc();
    }
    Digest finish() {
        Digest digest{};
        unsigned length = 0;
        EVP_DigestFinal_ex(ctx_, digest.data(), &length);
        return digest;
    }

private:
    struct Free {
        void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
    };
    static std::vector<std::unique_ptr<EVP_MD_CTX, Free>>& spareContexts() {
        thread_local std::vector<std::unique_ptr<EVP_MD_CTX, Free>> spare;
        return spare;
    }
    EVP_MD_CTX* ctx_ = nullptr;
};

// ---- Reading content

// A regular file open for reading, with its length; closed on every path, errors
// while closing ignored. Anything but a regular file is refused, so that no pipe
// or device put in a file's place is ever read.
class OpenFile {
public:
    OpenFile(const platform::FileFacts& files, const Place& place) {
        fd_ = files.openForReading(place);
        if (fd_ < 0) fail(-fd_);
        struct stat st {};
        if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
            const int error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
            ::close(fd_);
            fail(error);
        }
        length_ = static_cast<uint64_t>(st.st_size);
    }
    ~OpenFile() { ::close(fd_); }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    int fd() const { return fd_; }
    // Where a seek to the end would land.
    uint64_t length() const { return length_; }

private:
    int fd_ = -1;
    uint64_t length_ = 0;
};

// Reads up to `count` bytes at `offset` (or at the current position when
// offset < 0), stopping early only at the end of the file.
std::size_t readAtMost(int fd, unsigned char* into, std::size_t count, off_t offset) {
    std::size_t got = 0;
    while (got < count) {
        ssize_t n = offset < 0 ? ::read(fd, into + got, count - got)
                               : ::pread(fd, into + got, count - got, offset + static_cast<off_t>(got));
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(errno);
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

// One read of up to `count` bytes at the current position (retried when
// interrupted before reading anything): what it got, 0 at the end of the file.
std::size_t readOnce(int fd, unsigned char* into, std::size_t count) {
    for (;;) {
        const ssize_t n = ::read(fd, into, count);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) fail(errno);
    }
}

std::string linkDestination(const std::string& path) {
    const platform::PlaceAt at(path); // a link deep in a bundle may lie past what a whole path can name
    if (!at.ok()) return {};
    std::string target(256, '\0');
    for (;;) {
        ssize_t n = ::readlinkat(at.folder(), at.name(), target.data(), target.size());
        if (n < 0) return {};
        if (static_cast<std::size_t>(n) < target.size()) {
            target.resize(static_cast<std::size_t>(n));
            return target;
        }
        target.resize(target.size() * 2);
    }
}

// The entries below `root` (a folder path), depth first, hidden ones and the
// insides of packages included, links not followed; `visit` gets each path and
// its values (absent when they can't be read) and answers whether to go on.
// Cancellation is checked before each entry. The root that can't be listed,
// and the first folder inside that can't be, fail the walk when `strict`;
// otherwise both are passed over.
template <class Visit>
void eachEntryInside(const std::string& root, const platform::FileFacts& files, bool strict, Visit&& visit) {
    auto listing = files.list(Place::at(root));
    if (!listing.ok()) {
        if (strict) fail(listing.error());
        return;
    }
    // The first error the listing met; a strict walk stops there.
    std::optional<std::error_code> firstError;
    platform::TreeEnumerator entries(files, root, std::move(listing), {}, [&firstError](const std::string&, int error) {
        if (!firstError) firstError = std::error_code(error, std::system_category());
    });
    while (entries.next()) {
        if (strict && firstError) break;
        checkCancellation();
        if (!visit(entries.path(), entries.values())) return;
    }
    if (strict && firstError) throw std::system_error(*firstError);
}

} // namespace

Digest full(std::string_view path, const platform::FileFacts& files, bool fromDisk) {
    return full(Place{path, -1, path.data()}, files, fromDisk);
}

Digest full(const Place& place, const platform::FileFacts& files, bool fromDisk) {
    OpenFile file(files, place);
    // Reused by every hash on this thread: a fresh 1 MiB buffer would be mapped
    // and faulted in again for every file.
    thread_local std::unique_ptr<unsigned char[]> buffer(new unsigned char[chunkSize]);
    // Read from start to end: the system reads ahead further.
    if (fromDisk) ::posix_fadvise(file.fd(), 0, 0, POSIX_FADV_SEQUENTIAL);
    Sha256 sha;
    uint64_t total = 0;
    for (;;) {
        const std::size_t got = readOnce(file.fd(), buffer.get(), chunkSize);
        if (got == 0) break;
        checkCancellation();
        sha.update(buffer.get(), got);
        total += got;
        // A short read that reaches the length the file had when opened is its
        // end: asking again would only be answered with nothing, and a system
        // call is dear next to hashing a small file.
        if (got < chunkSize && total == file.length()) break;
    }
    return sha.finish();
}
namespace {

// ---- The quick fingerprint: four 64-bit lanes over the content's 8-byte words,
// mixed with multiplications and rotations; fast, not cryptographic.

constexpr uint64_t prime1 = 0x9E3779B185EBCA87ull;
constexpr uint64_t prime2 = 0xC2B2AE3D27D4EB4Full;

inline uint64_t rotated(uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }
inline uint64_t lane(uint64_t h, uint64_t word) { return rotated(h + word * prime2, 31) * prime1; }
inline uint64_t avalanche(uint64_t h) {
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 33;
    return h;
}

class QuickHash {
public:
    void update(const unsigned char* bytes, std::size_t count) {
        length_ += count;
        std::size_t i = 0;
        for (; i + 32 <= count; i += 32) {
            uint64_t w[4];
            std::memcpy(w, bytes + i, sizeof w);
            for (int k = 0; k < 4; ++k) h_[k] = lane(h_[k], w[k]);
        }
        // The tail, zero-padded to whole words; the length fed at the end keeps
        // a tail of zeros apart from a shorter one.
        for (int k = 0; i < count; ++k, i += 8) {
            uint64_t w = 0;
            std::memcpy(&w, bytes + i, std::min<std::size_t>(8, count - i));
            h_[k] = lane(h_[k], w);
        }
    }
    // Marks where one piece ends and the next begins.
    void separate() { h_[0] = lane(h_[0], ++pieces_ ^ length_); }
    Digest finish() const {
        uint64_t all = length_ * prime1;
        for (uint64_t h : h_) all = lane(all, avalanche(h));
        Digest digest{};
        for (int k = 0; k < 4; ++k) {
            const uint64_t word = avalanche(all ^ h_[k] ^ (prime2 * static_cast<uint64_t>(k + 1)));
            std::memcpy(digest.data() + 8 * k, &word, sizeof word);
        }
        return digest;
    }

private:
    uint64_t h_[4] = {prime1, prime2, prime1 ^ prime2, prime1 * 3};
    uint64_t length_ = 0;
    uint64_t pieces_ = 0;
};

// Reads up to `count` bytes at `offset`, stopping early at the end of the file
// or on the first short read.
std::size_t readSome(int fd, unsigned char* into, std::size_t count, off_t offset) {
    for (;;) {
        const ssize_t n = ::pread(fd, into, count, offset);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) fail(errno);
    }
}

constexpr std::size_t wholeFingerprint = 32 * 1024;

} // namespace

Digest fingerprint(const Place& place, int64_t size, const platform::FileFacts& files, bool fromDisk) {
    // Only a narrowing, never the last word: the file is not checked to be a
    // regular one (O_NONBLOCK keeps anything else from making the read wait),
    // and no more than a sample past the size is asked for.
    const int fd = files.openForReading(place);
    if (fd < 0) fail(-fd);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    const uint64_t length = size > 0 ? static_cast<uint64_t>(size) : 0;
    QuickHash hash;
    alignas(64) unsigned char buffer[wholeFingerprint + 1];
    if (length <= wholeFingerprint) {
        // One read of the whole file; a byte more shows it grew.
        hash.update(buffer, readSome(fd, buffer, static_cast<std::size_t>(length) + 1, 0));
        return hash.finish();
    }
    const off_t offsets[3] = {0, static_cast<off_t>(length / 2), static_cast<off_t>(length - sampleSize)};
    if (fromDisk)
        for (off_t at : offsets) ::posix_fadvise(fd, at, static_cast<off_t>(sampleSize), POSIX_FADV_WILLNEED);
    for (off_t at : offsets) {
        hash.update(buffer, readSome(fd, buffer, sampleSize, at));
        hash.separate();
    }
    return hash.finish();
}

std::vector<FullOrError> fullOfEach(const std::vector<Place>& places, const platform::FileFacts& files) {
    std::vector<FullOrError> out(places.size());
    std::vector<std::unique_ptr<OpenFile>> open(places.size());
    for (std::size_t m = 0; m < places.size(); ++m) {
        try {
            open[m] = std::make_unique<OpenFile>(files, places[m]);
        } catch (const std::system_error& e) {
            out[m].error = e.code();
        }
    }
    // Members whose content has been the same so far, with the hash of that content.
    struct Alike {
        std::vector<std::size_t> members;
        Sha256 sha;
    };
    std::vector<std::unique_ptr<Alike>> alike;
    alike.push_back(std::make_unique<Alike>());
    for (std::size_t m = 0; m < places.size(); ++m)
        if (open[m]) alike.front()->members.push_back(m);
    // Read side by side a chunk at a time, less at once the more files there
    // are, into one area per thread that is reused: a fresh one would be
    // mapped and faulted in again for every group.
    constexpr std::size_t area = 4 * chunkSize;
    thread_local std::unique_ptr<unsigned char[]> reused(new unsigned char[area]);
    const std::size_t chunk = std::clamp<std::size_t>(area / std::max<std::size_t>(1, places.size()), 4096, chunkSize);
    std::unique_ptr<unsigned char[]> own;
    unsigned char* base = reused.get();
    if (chunk * places.size() > area) {
        own = std::make_unique_for_overwrite<unsigned char[]>(chunk * places.size());
        base = own.get();
    }
    std::vector<unsigned char*> buffers(places.size());
    for (std::size_t m = 0; m < places.size(); ++m) buffers[m] = base + m * chunk;
    std::vector<std::size_t> got(places.size(), 0);

    while (!alike.empty()) {
        checkCancellation();
        std::vector<std::unique_ptr<Alike>> next;
        for (auto& group : alike) {
            std::vector<std::size_t> reading;
            for (std::size_t m : group->members) {
                try {
                    got[m] = readAtMost(open[m]->fd(), buffers[m], chunk, -1);
                    reading.push_back(m);
                } catch (const std::system_error& e) {
                    out[m].error = e.code();
                }
            }
            // Split by what was read: the first part goes on with this hash,
            // each other part with a copy of it as it stood before this chunk.
            std::vector<std::unique_ptr<Alike>> parts;
            group->members.clear();
            for (std::size_t m : reading) {
                auto same = std::find_if(parts.begin(), parts.end(), [&](const auto& part) {
                    const std::size_t first = part->members.front();
                    return got[first] == got[m] && std::memcmp(buffers[first], buffers[m], got[m]) == 0;
                });
                if (same == parts.end()) {
                    if (parts.empty()) {
                        parts.push_back(std::move(group));
                    } else {
                        parts.push_back(std::make_unique<Alike>());
                        parts.back()->sha.copyFrom(parts.front()->sha);
                    }
                    same = std::prev(parts.end());
                }
                (*same)->members.push_back(m);
            }
            for (auto& part : parts) {
                const std::size_t first = part->members.front();
                if (got[first] == 0) {
                    const Digest digest = part->sha.finish();
                    for (std::size_t m : part->members) out[m].digest = digest;
                } else {
                    part->sha.update(buffers[first], got[first]);
                    next.push_back(std::move(part));
                }
            }
        }
        alike = std::move(next);
    }
    return out;
}

Digest bundle(const URL& url, const platform::FileFacts& files) {
    const std::string root = files.realPath(standardizedPath(url));
    const std::string base = root.ends_with('/') ? root : root + "/"; // what an entry's path starts with

    struct Line {
        std::string relative;
        std::optional<platform::ResourceValues> values;
    };
    std::vector<Line> lines;
    eachEntryInside(root, files, true, [&](const std::string& path, const auto& values) {
        lines.push_back(Line{path.substr(base.size()), values});
        return true;
    });
    // Byte order, which is code point order for UTF-8 names.
    std::stable_sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) { return a.relative < b.relative; });

    Sha256 sha;
    std::string text;
    for (const Line& line : lines) {
        checkCancellation();
        // Without its values the entry's type is unknown, and the digest with it.
        if (!line.values) fail(EACCES);
        const std::string path = base + line.relative;
        text.assign(line.relative);
        text.push_back('\0');
        switch (line.values->mode & S_IFMT) {
        case S_IFDIR:
            text += "dir";
            break;
        case S_IFLNK:
            text += "link:";
            text += linkDestination(path);
            break;
        case S_IFREG:
            text += "file:";
            text += std::to_string(line.values->fileSize.value_or(0));
            text += ':';
            text += hex(full(path, files));
            break;
        default:
            text += "other";
        }
        text.push_back('\n');
        sha.update(text);
    }
    return sha.finish();
}

bool bundleSharesStorage(const std::string& path, const platform::FileFacts& files) {
    bool shared = false;
    eachEntryInside(path, files, false, [&](const std::string& entry, const auto& values) {
        shared = values && values->isRegularFile &&
                 FileWalker::sharesStorage(URL(entry), values->totalFileAllocatedSize.value_or(0), files);
        return !shared;
    });
    return shared;
}

bool isCached(std::string_view path, const platform::FileFacts& files) {
    const int fd = files.openForReading(Place{path, -1, path.data()});
    if (fd < 0) return true; // what can't be opened isn't read either
    unsigned char byte = 0;
    struct iovec one {&byte, 1};
    const ssize_t n = ::preadv2(fd, &one, 1, 0, RWF_NOWAIT);
    const int error = n < 0 ? errno : 0;
    ::close(fd);
    return error != EAGAIN;
}

std::string hex(const Digest& digest) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text(2 * digest.size(), '0');
    for (std::size_t i = 0; i < digest.size(); ++i) {
        text[2 * i] = digits[digest[i] >> 4];
        text[2 * i + 1] = digits[digest[i] & 0xf];
    }
    return text;
}

} // namespace orvo::ContentDigests

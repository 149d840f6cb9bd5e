#include "OrvoScanners/DuplicateScanner.hpp"

#include "OrvoCore/Scan/ContentKind.hpp"
#include "OrvoCore/Scan/FileWalker.hpp"
#include "OrvoCore/Text/S.hpp"
#include "Platform/Errors.hpp"
#include "Platform/Hashing.hpp"
#include "Platform/Paths.hpp"
#include "Platform/Tasks.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>

namespace orvo {

namespace {

using platform::Place;
using Digest = DuplicateScanner::Digest;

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
    // `path` is followed by a NUL, as std::string's text is.
    OpenFile(const platform::FileFacts& files, std::string_view path) {
        fd_ = files.openForReading(Place{path, -1, path.data()});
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

// Standard path text without a copy when the URL already is one.
std::string pathOf(const URL& url) { return url.is_absolute() ? url.native() : standardizedPath(url); }

Digest partialDigest(std::string_view path, const platform::FileFacts& files) {
    OpenFile file(files, path);
    const uint64_t length = file.length();

    Sha256 sha;
    unsigned char prefix[8];
    for (int i = 0; i < 8; ++i) prefix[i] = static_cast<unsigned char>(length >> (8 * i));
    sha.update(prefix, sizeof prefix);

    uint64_t offsets[3] = {0, length / 2, length >= sampleSize ? length - sampleSize : 0};
    std::sort(std::begin(offsets), std::end(offsets));
    const auto last = std::unique(std::begin(offsets), std::end(offsets));

    alignas(64) unsigned char buffer[2 * sampleSize];
    if (length <= 2 * sampleSize) {
        // Every sample lies within the file's first 8 KiB: one read serves them all.
        const std::size_t have = readAtMost(file.fd(), buffer, static_cast<std::size_t>(length), 0);
        for (auto it = std::begin(offsets); it != last; ++it) {
            const std::size_t from = std::min<std::size_t>(*it, have);
            sha.update(buffer + from, std::min(sampleSize, have - from));
        }
    } else {
        for (auto it = std::begin(offsets); it != last; ++it)
            sha.update(buffer, readAtMost(file.fd(), buffer, sampleSize, static_cast<off_t>(*it)));
    }
    return sha.finish();
}

Digest fullDigest(std::string_view path, const platform::FileFacts& files) {
    OpenFile file(files, path);
    // Reused by every hash on this thread: a fresh 1 MiB buffer would be mapped
    // and faulted in again for every file.
    thread_local std::unique_ptr<unsigned char[]> buffer(new unsigned char[chunkSize]);
    Sha256 sha;
    for (;;) {
        const std::size_t got = readAtMost(file.fd(), buffer.get(), chunkSize, -1);
        if (got == 0) break;
        checkCancellation();
        sha.update(buffer.get(), got);
    }
    return sha.finish();
}

std::string linkDestination(const std::string& path) {
    std::string target(256, '\0');
    for (;;) {
        ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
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
    DuplicateScanner::FirstError first;
    platform::TreeEnumerator entries(files, root, std::move(listing), {}, [&first](const std::string&, int error) {
        if (!first.error) first.error = std::error_code(error, std::system_category());
    });
    while (entries.next()) {
        if (strict && first.error) break;
        checkCancellation();
        if (!visit(entries.path(), entries.values())) return;
    }
    if (strict && first.error) throw std::system_error(*first.error);
}

Digest bundleDigestOf(const URL& url, const platform::FileFacts& files) {
    const std::string root = realPath(url).native();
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
            text += DuplicateScanner::hex(fullDigest(path, files));
            break;
        default:
            text += "other";
        }
        text.push_back('\n');
        sha.update(text);
    }
    return sha.finish();
}

// ---- Running the comparison on several threads with one outcome

// Runs `work(i)` for every i below `count` on up to `threads` threads and
// `commit(i)` on the calling thread in ascending order of i, each as soon as
// its work is over, so that results arrive in one fixed order whatever the
// threads' timing. The workers run under the caller's stop token. When work(i)
// fails, commit(i) still runs (to keep what was done) and the failure is then
// passed on; a failure stops the workers after their current work.
void runInOrder(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& work,
                const std::function<void(std::size_t)>& commit) {
    if (threads <= 1 || count <= 1) {
        for (std::size_t i = 0; i < count; ++i) {
            std::exception_ptr failure;
            try {
                work(i);
            } catch (...) {
                failure = std::current_exception();
            }
            commit(i);
            if (failure) std::rethrow_exception(failure);
        }
        return;
    }
    std::mutex lock;
    std::condition_variable finished;
    std::vector<char> done(count, 0);
    std::vector<std::exception_ptr> failures(count);
    std::atomic<std::size_t> next{0};
    std::atomic<bool> abandoned{false};
    const std::stop_token token = currentStopToken();

    auto body = [&] {
        CancellationScope scope(token);
        while (!abandoned.load(std::memory_order_relaxed)) {
            const std::size_t i = next.fetch_add(1);
            if (i >= count) return;
            std::exception_ptr failure;
            try {
                work(i);
            } catch (...) {
                failure = std::current_exception();
            }
            {
                std::lock_guard guard(lock);
                done[i] = 1;
                failures[i] = failure;
            }
            finished.notify_all();
        }
    };
    struct Pool {
        std::atomic<bool>& abandoned;
        std::vector<std::jthread> threads;
        ~Pool() {
            abandoned = true;
            for (auto& t : threads) t.join();
        }
    } pool{abandoned, {}};
    const std::size_t workers = std::min<std::size_t>(threads, count);
    pool.threads.reserve(workers);
    for (std::size_t t = 0; t < workers; ++t) pool.threads.emplace_back(body);

    for (std::size_t i = 0; i < count; ++i) {
        std::exception_ptr failure;
        {
            std::unique_lock guard(lock);
            finished.wait(guard, [&] { return done[i] != 0; });
            failure = failures[i];
        }
        commit(i);
        if (failure) std::rethrow_exception(failure);
    }
}

// ---- Comparing one bucket

// What comparing one bucket found, in the order one thread finds it.
struct Findings {
    std::vector<NotChecked> unreadable;
    std::vector<ScanItem> items;

    void commit(ScanContext& context) {
        for (auto& place : unreadable) context.notChecked(place.url, std::move(place.reason));
        for (auto& item : items) context.add(std::move(item));
        unreadable.clear();
        items.clear();
    }
};

// Runs one comparison and reports what it found, also when it stopped part way.
template <class Compare>
void reportAll(ScanContext& context, Compare&& compare) {
    Findings found;
    try {
        compare(found);
    } catch (...) {
        found.commit(context);
        throw;
    }
    found.commit(context);
}

// One file of a size bucket; device and inode are its identity.
struct FileCandidate {
    std::string_view path;         // followed by a NUL
    uint64_t device = 0;
    uint64_t inode = 0;
    FileCandidate* next = nullptr; // the next file of the same size, in walk order
    bool singleLink = false;       // no other path leads to the same file
    // The partial hash or the errno it failed with, when computed ahead.
    bool precomputed = false;
    int failure = 0;
    Digest partial{};
};

// Where a scan keeps its candidates: records and path texts in large blocks, so
// that each file costs no allocation of its own. Memory that is touched for the
// first time is dear on some systems, and a scan of a big tree keeps a record
// for nearly every file until it ends.
class CandidateStore {
public:
    FileCandidate& add(std::string_view path, uint64_t device, uint64_t inode, bool singleLink) {
        if (used_ == recordsPerBlock || records_.empty()) {
            records_.push_back(std::make_unique<FileCandidate[]>(recordsPerBlock));
            used_ = 0;
        }
        FileCandidate& file = records_.back()[used_++];
        file.path = keep(path);
        file.device = device;
        file.inode = inode;
        file.singleLink = singleLink;
        return file;
    }

private:
    static constexpr std::size_t recordsPerBlock = 4096;
    static constexpr std::size_t textPerBlock = 1 << 20;

    std::string_view keep(std::string_view path) {
        const std::size_t need = path.size() + 1;
        if (need > textLeft_) {
            const std::size_t size = std::max(textPerBlock, need);
            texts_.push_back(std::make_unique_for_overwrite<char[]>(size));
            textAt_ = texts_.back().get();
            textLeft_ = size;
        }
        char* at = textAt_;
        std::memcpy(at, path.data(), path.size());
        at[path.size()] = '\0';
        textAt_ += need;
        textLeft_ -= need;
        return std::string_view(at, path.size());
    }

    std::vector<std::unique_ptr<FileCandidate[]>> records_;
    std::size_t used_ = 0;
    std::vector<std::unique_ptr<char[]>> texts_;
    char* textAt_ = nullptr;
    std::size_t textLeft_ = 0;
};

// The files of one size, in walk order.
struct SizeBucket {
    FileCandidate* first = nullptr;
    FileCandidate* last = nullptr;
    std::size_t count = 0;

    void add(FileCandidate* file) {
        (last ? last->next : first) = file;
        last = file;
        ++count;
    }
    std::vector<FileCandidate*> files() const {
        std::vector<FileCandidate*> all;
        all.reserve(count);
        for (FileCandidate* f = first; f; f = f->next) all.push_back(f);
        return all;
    }
};

std::string category(const URL& url) { return std::string(rawValue(contentKind(url))); }

std::string failureText(const std::exception& e) {
    if (const auto* system = dynamic_cast<const std::system_error*>(&e)) return system->code().message();
    return e.what();
}

// Computes one content test; a failure other than cancellation makes the path a
// place that couldn't be read.
template <class Test>
std::optional<Digest> attempt(std::string_view path, Findings& found, Test&& test) {
    try {
        return test();
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception& e) {
        found.unreadable.push_back(NotChecked{URL(path), NotCheckedReason::ioError(failureText(e))});
    }
    return std::nullopt;
}

// Members (by number) that share one digest.
struct SameDigest {
    Digest digest;
    std::vector<std::size_t> members;
};

// The members sharing a digest with at least one other, as groups: members keep
// their order within a group, and groups are in the order of their first member.
std::vector<SameDigest> sharedDigests(std::vector<std::pair<Digest, std::size_t>> keyed) {
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<SameDigest> groups;
    for (std::size_t i = 0; i < keyed.size();) {
        std::size_t end = i + 1;
        while (end < keyed.size() && keyed[end].first == keyed[i].first) ++end;
        if (end - i >= 2) {
            groups.push_back({keyed[i].first, {}});
            for (std::size_t k = i; k < end; ++k) groups.back().members.push_back(keyed[k].second);
        }
        i = end;
    }
    std::sort(groups.begin(), groups.end(),
              [](const auto& a, const auto& b) { return a.members.front() < b.members.front(); });
    return groups;
}

ScanItem itemFor(const std::string& path, FileWalker::Entry entry, std::string reason,
                 std::optional<std::string> itemCategory, const platform::FileFacts& files) {
    const URL url(path);
    auto values = files.values(Place::at(path)).value_or(platform::ResourceValues{});
    std::optional<FileWalker::Tree> tree;
    if (entry != FileWalker::Entry::file) tree = FileWalker::tree(url, files);
    return ScanItem::from(url, entry, values, std::move(reason), std::move(itemCategory), tree);
}

// The paths of one file, by their places in the bucket, in bucket order.
struct Identity {
    std::vector<std::size_t> paths;
    bool matched = false;
};

// The bucket's files without repeated paths, grouped by identity, identities in
// order of first sight.
std::vector<Identity> identitiesOf(const std::vector<FileCandidate*>& bucket) {
    std::vector<std::size_t> order(bucket.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return bucket[a]->path < bucket[b]->path; });
    std::vector<char> repeated(bucket.size(), 0);
    for (std::size_t k = 1; k < order.size(); ++k)
        if (bucket[order[k]]->path == bucket[order[k - 1]]->path) repeated[order[k]] = 1;

    std::iota(order.begin(), order.end(), 0);
    auto key = [&](std::size_t i) { return std::pair(bucket[i]->device, bucket[i]->inode); };
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return key(a) < key(b); });
    std::vector<Identity> identities;
    for (std::size_t k = 0; k < order.size(); ++k) {
        if (repeated[order[k]]) continue;
        if (identities.empty() || key(identities.back().paths.front()) != key(order[k])) identities.emplace_back();
        identities.back().paths.push_back(order[k]);
    }
    std::sort(identities.begin(), identities.end(),
              [](const Identity& a, const Identity& b) { return a.paths.front() < b.paths.front(); });
    return identities;
}

void compareFiles(const std::vector<FileCandidate*>& bucket, const platform::FileFacts& files, Findings& found) {
    std::vector<Identity> identities = identitiesOf(bucket);

    if (identities.size() >= 2) {
        std::vector<std::pair<Digest, std::size_t>> partials;
        partials.reserve(identities.size());
        for (std::size_t i = 0; i < identities.size(); ++i) {
            checkCancellation();
            const FileCandidate& file = *bucket[identities[i].paths.front()];
            std::optional<Digest> partial;
            if (!file.precomputed) {
                partial = attempt(file.path, found, [&] { return partialDigest(file.path, files); });
            } else if (file.failure != 0) {
                const std::string text = std::system_category().message(file.failure);
                found.unreadable.push_back(NotChecked{URL(file.path), NotCheckedReason::ioError(text)});
            } else {
                partial = file.partial;
            }
            if (partial) partials.emplace_back(*partial, i);
        }
        for (const auto& sameStart : sharedDigests(std::move(partials))) {
            std::vector<std::pair<Digest, std::size_t>> fulls;
            for (std::size_t i : sameStart.members) {
                checkCancellation();
                const std::string_view path = bucket[identities[i].paths.front()]->path;
                if (auto full = attempt(path, found, [&] { return fullDigest(path, files); }))
                    fulls.emplace_back(*full, i);
            }
            for (const auto& copies : sharedDigests(std::move(fulls))) {
                const std::string full = DuplicateScanner::hex(copies.digest);
                std::size_t members = 0;
                for (std::size_t i : copies.members) {
                    identities[i].matched = true;
                    members += identities[i].paths.size();
                }
                const std::string reason = S::dupReason(static_cast<int64_t>(members - 1));
                for (std::size_t i : copies.members) {
                    const bool linked = identities[i].paths.size() >= 2;
                    for (std::size_t p : identities[i].paths) {
                        const std::string path(bucket[p]->path);
                        ScanItem item = itemFor(path, FileWalker::Entry::file, reason, category(path), files);
                        item.copyGroup = "file:" + full;
                        item.contentHash = full;
                        if (linked)
                            item.sharing = StorageSharing::hardLinked;
                        else if (FileWalker::sharesStorage(item.url, item.allocatedSize, files))
                            item.sharing = StorageSharing::sharedStorage;
                        found.items.push_back(std::move(item));
                    }
                }
            }
        }
    }

    for (const Identity& identity : identities) {
        if (identity.matched || identity.paths.size() < 2) continue;
        for (std::size_t p : identity.paths) {
            ScanItem item = itemFor(std::string(bucket[p]->path), FileWalker::Entry::file,
                                    std::string(S::dupLinkedReason), std::string(S::dupLinkedCategory), files);
            item.sharing = StorageSharing::hardLinked;
            item.safety = SafetyClass::protected_(std::string(S::dupLinkedProtected));
            found.items.push_back(std::move(item));
        }
    }
}

void compareBundles(const std::vector<URL>& bucket, const platform::FileFacts& files, Findings& found) {
    const std::vector<URL> bundles = DuplicateScanner::unique(bucket);
    std::vector<std::pair<Digest, std::size_t>> digests;
    for (std::size_t i = 0; i < bundles.size(); ++i) {
        checkCancellation();
        if (auto digest = attempt(bundles[i].native(), found, [&] { return bundleDigestOf(bundles[i], files); }))
            digests.emplace_back(*digest, i);
    }
    for (const auto& copies : sharedDigests(std::move(digests))) {
        const std::string digest = DuplicateScanner::hex(copies.digest);
        const std::string reason = S::dupReason(static_cast<int64_t>(copies.members.size() - 1));
        for (std::size_t i : copies.members) {
            const std::string& path = bundles[i].native();
            ScanItem item = itemFor(path, FileWalker::Entry::bundle, reason, category(path), files);
            item.copyGroup = "bundle:" + digest;
            item.contentHash = digest;
            if (DuplicateScanner::bundleSharesStorage(item.url, files)) item.sharing = StorageSharing::sharedStorage;
            found.items.push_back(std::move(item));
        }
    }
}

// ---- Hashing ahead during the walk

// Computes partial hashes on worker threads while the walk goes on, for files
// whose size bucket already holds another file: those are compared in any case,
// and the walk leaves the processors idle. Only files with a single path are
// taken, so no file is read twice. The results are used exactly as if the
// comparison had computed them itself.
class AheadHashing {
public:
    AheadHashing(unsigned threads, const platform::FileFacts& files) : files_(files) {
        const std::stop_token token = currentStopToken();
        for (unsigned t = 0; t < threads; ++t) workers_.emplace_back([this, token] { work(token); });
    }
    ~AheadHashing() {
        abandoned_ = true;
        finish();
    }
    AheadHashing(const AheadHashing&) = delete;
    AheadHashing& operator=(const AheadHashing&) = delete;

    void add(FileCandidate* file) {
        if (!file->singleLink) return;
        batch_.push_back(file);
        if (batch_.size() >= batchSize) flush();
    }

    // Waits until every file added has been hashed (or the work was given up).
    void finish() {
        flush();
        {
            std::lock_guard guard(lock_);
            closed_ = true;
        }
        ready_.notify_all();
        for (auto& worker : workers_)
            if (worker.joinable()) worker.join();
    }

private:
    static constexpr std::size_t batchSize = 64;

    void flush() {
        if (batch_.empty()) return;
        {
            std::lock_guard guard(lock_);
            queue_.push_back(std::move(batch_));
        }
        batch_.clear();
        ready_.notify_one();
    }

    void work(std::stop_token token) {
        CancellationScope scope(token);
        for (;;) {
            std::vector<FileCandidate*> batch;
            {
                std::unique_lock guard(lock_);
                ready_.wait(guard, [&] { return !queue_.empty() || closed_; });
                if (queue_.empty()) return;
                batch = std::move(queue_.front());
                queue_.pop_front();
            }
            for (FileCandidate* file : batch) {
                if (abandoned_ || token.stop_requested()) return;
                try {
                    file->partial = partialDigest(file->path, files_);
                    file->precomputed = true;
                } catch (const std::system_error& e) {
                    file->failure = e.code().value();
                    file->precomputed = true;
                } catch (const std::exception&) {
                    // Left to the comparison, which records it as it would any other.
                }
            }
        }
    }

    const platform::FileFacts& files_;
    std::vector<FileCandidate*> batch_; // filled by the walking thread only
    std::mutex lock_;
    std::condition_variable ready_;
    std::deque<std::vector<FileCandidate*>> queue_;
    bool closed_ = false;
    std::atomic<bool> abandoned_{false};
    std::vector<std::jthread> workers_;
};

// The files of `paths` whose identity can be read; the others are left out
// without a record.
std::vector<FileCandidate> candidatesOf(const std::vector<std::string>& paths, const platform::FileFacts& files) {
    std::vector<FileCandidate> bucket;
    for (const std::string& path : paths)
        if (auto values = files.values(Place::at(path)))
            bucket.push_back(FileCandidate{.path = path, .device = values->volume.device, .inode = values->inode});
    return bucket;
}

// ---- The skip rule's Trash folders

bool isTrashName(std::string_view name) {
    if (name == ".Trash" || name == ".Trashes") return true;
    // A volume's Trash on this system: ".Trash-" and the user id.
    constexpr std::string_view volumeTrash = ".Trash-";
    if (!name.starts_with(volumeTrash) || name.size() == volumeTrash.size()) return false;
    return std::all_of(name.begin() + volumeTrash.size(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string_view lastComponent(std::string_view path) {
    auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool isLibraryBundle(std::string_view path) {
    std::string_view name = lastComponent(path);
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return false;
    std::string extension(name.substr(dot + 1));
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return std::find(DuplicateScanner::libraryExtensions.begin(), DuplicateScanner::libraryExtensions.end(),
                     extension) != DuplicateScanner::libraryExtensions.end();
}

unsigned defaultThreads() {
    const unsigned processors = std::thread::hardware_concurrency();
    return std::clamp(processors, 1u, 8u);
}

} // namespace

// ---- Content tests

std::string DuplicateScanner::hex(const Digest& digest) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text(2 * digest.size(), '0');
    for (std::size_t i = 0; i < digest.size(); ++i) {
        text[2 * i] = digits[digest[i] >> 4];
        text[2 * i + 1] = digits[digest[i] & 0xf];
    }
    return text;
}

std::string DuplicateScanner::partialHash(const URL& url, const platform::FileFacts& files) {
    return hex(partialDigest(pathOf(url), files));
}

std::string DuplicateScanner::fullHash(const URL& url, const platform::FileFacts& files) {
    return hex(fullDigest(pathOf(url), files));
}

std::string DuplicateScanner::bundleDigest(const URL& url, const platform::FileFacts& files) {
    return hex(bundleDigestOf(url, files));
}

bool DuplicateScanner::bundleSharesStorage(const URL& url, const platform::FileFacts& files) {
    bool shared = false;
    eachEntryInside(pathOf(url), files, false, [&](const std::string& path, const auto& values) {
        shared = values && values->isRegularFile &&
                 FileWalker::sharesStorage(URL(path), values->totalFileAllocatedSize.value_or(0), files);
        return !shared;
    });
    return shared;
}

// ---- The scanner

DuplicateScanner::DuplicateScanner(DuplicateOptions optionsIn, const platform::FileFacts& files, unsigned threads)
    : options(std::move(optionsIn)), files_(files), hashingThreads_(threads == 0 ? defaultThreads() : threads) {}

std::string DuplicateScanner::name() const { return std::string(S::dupTool); }

std::string DuplicateScanner::moduleID() const { return "duplicates"; }

std::vector<URL> DuplicateScanner::unique(const std::vector<URL>& urls) {
    std::vector<URL> kept;
    std::unordered_set<std::string> seen;
    for (const URL& url : urls)
        if (seen.insert(url.native()).second) kept.push_back(url);
    return kept;
}

void DuplicateScanner::matchFiles(const std::vector<URL>& urls, ScanContext& context) const {
    std::vector<std::string> paths;
    for (const URL& url : unique(urls)) paths.push_back(pathOf(url));
    std::vector<FileCandidate> candidates = candidatesOf(paths, files_);
    std::vector<FileCandidate*> bucket;
    for (auto& candidate : candidates) bucket.push_back(&candidate);
    reportAll(context, [&](Findings& found) { compareFiles(bucket, files_, found); });
}

void DuplicateScanner::matchBundles(const std::vector<URL>& bucket, ScanContext& context) const {
    reportAll(context, [&](Findings& found) { compareBundles(bucket, files_, found); });
}

void DuplicateScanner::scan(ScanContext& context) const {
    const std::string homeTrash = standardizedPath(platform::Paths::current().homeTrash());
    CandidateStore candidates;
    std::unordered_map<int64_t, SizeBucket> sizeBuckets;
    std::map<std::string, std::vector<URL>> bundleBuckets;
    std::optional<AheadHashing> ahead;
    // Half the threads: more would slow the walk, which is what they wait for.
    if (hashingThreads_ > 1) ahead.emplace(std::max(1u, hashingThreads_ / 2), files_);

    auto skip = [&](const URL& url, const ResourceValues& values) {
        const std::string_view path = url.native();
        const std::string_view name = lastComponent(path);
        if (isTrashName(name) || path == homeTrash) return true;
        if (values.isDirectory && !values.isPackage && options.excludedFolderNames.contains(name)) return true;
        return options.skipHiddenFiles && values.isHidden;
    };
    auto visit = [&](const URL& url, FileWalker::Entry entry, const ResourceValues& values) {
        switch (entry) {
        case FileWalker::Entry::folder:
        case FileWalker::Entry::bookkeeping:
            return;
        case FileWalker::Entry::file: {
            const int64_t size = values.fileSize.value_or(0);
            if (size <= 0) return;
            if (values.isDataless) {
                context.count(ScanCount::cloudPlaceholdersSkipped, 1);
            } else if (size >= options.minimumSize) {
                FileCandidate& file =
                    candidates.add(url.native(), values.volume.device, values.inode, values.linkCount == 1);
                SizeBucket& bucket = sizeBuckets[size];
                bucket.add(&file);
                if (ahead && bucket.count >= 2) {
                    if (bucket.count == 2) ahead->add(bucket.first);
                    ahead->add(&file);
                }
            } else {
                context.count(ScanCount::smallFilesSkipped, 1);
            }
            return;
        }
        case FileWalker::Entry::bundle: {
            if (isLibraryBundle(url.native())) return;
            const FileWalker::Tree tree = FileWalker::tree(url, files_);
            if (tree.hasDataless) {
                context.count(ScanCount::cloudPlaceholdersSkipped, 1);
            } else if (tree.logical >= 1) {
                bundleBuckets[std::to_string(tree.logical) + "/" + std::to_string(tree.count)].push_back(url);
            }
            return;
        }
        }
    };
    FileWalker::walk(context, skip, false, visit, files_);
    if (ahead) ahead->finish();

    // Buckets in a fixed order (ascending size, then bundle keys as text), so a
    // scan of the same disk reports the same items in the same order.
    std::vector<std::pair<int64_t, SizeBucket>> fileBuckets;
    for (const auto& [size, bucket] : sizeBuckets)
        if (bucket.count >= 2) fileBuckets.emplace_back(size, bucket);
    std::sort(fileBuckets.begin(), fileBuckets.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    sizeBuckets.clear();
    std::vector<std::vector<URL>> bundles;
    for (auto& [key, bucket] : bundleBuckets)
        if (bucket.size() >= 2) bundles.push_back(std::move(bucket));

    std::vector<Findings> findings(fileBuckets.size() + bundles.size());
    runInOrder(
        findings.size(), hashingThreads_,
        [&](std::size_t i) {
            if (i < fileBuckets.size())
                compareFiles(fileBuckets[i].second.files(), files_, findings[i]);
            else
                compareBundles(bundles[i - fileBuckets.size()], files_, findings[i]);
        },
        [&](std::size_t i) { findings[i].commit(context); });
}

std::optional<std::string> DuplicateScanner::recheck(const ScanItem& item) const {
    if (!item.contentHash) return std::nullopt;
    std::string now;
    try {
        const URL url(item.url.native());
        now = item.kind == ItemKind::file ? fullHash(url, files_) : bundleDigest(url, files_);
    } catch (...) {
        // Cancellation included: an item that wasn't re-checked is not acted on.
        return std::string(S::dupUnreadable);
    }
    if (now != *item.contentHash) return std::string(S::dupChanged);
    return std::nullopt;
}

} // namespace orvo

std::size_t std::hash<orvo::DuplicateOptions>::operator()(const orvo::DuplicateOptions& o) const noexcept {
    std::size_t seed = 0;
    orvo::hashField(seed, o.minimumSize);
    for (const auto& name : o.excludedFolderNames) orvo::hashField(seed, name);
    orvo::hashField(seed, o.skipHiddenFiles);
    return seed;
}

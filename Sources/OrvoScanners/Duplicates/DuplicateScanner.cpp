#include "OrvoScanners/Duplicates/DuplicateScanner.hpp"

#include "OrvoCore/Scan/ContentKind.hpp"
#include "OrvoCore/Scan/FileWalker.hpp"
#include "OrvoCore/Text/S.hpp"
#include "OrvoScanners/Duplicates/ContentDigests.hpp"
#include "OrvoScanners/Duplicates/OrderedWorkerPool.hpp"
#include "Platform/Errors.hpp"
#include "Platform/Hashing.hpp"
#include "Platform/Paths.hpp"
#include "Platform/Tasks.hpp"
#include "Platform/Trash.hpp"
#include "Platform/TextServices.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <span>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/sysmacros.h>

namespace orvo {

namespace {

using platform::Place;
using Digest = DuplicateScanner::Digest;

// Standard path text without a copy when the URL already is one.
std::string pathOf(const URL& url) { return url.is_absolute() ? url.native() : standardizedPath(url); }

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
    int64_t size = 0;              // as the walk read it
    uint64_t device = 0;
    uint64_t inode = 0;
    FileCandidate* next = nullptr; // the next file of the same size, in walk order
    bool singleLink = false;       // no other path leads to the same file
    bool wanted = false;           // its first digest is computed ahead of the comparison
    // The first digest (see firstDigest) or the errno it failed with, when computed ahead.
    bool precomputed = false;
    int failure = 0;
    Digest first{};
};

// Where a scan keeps its candidates: records and path texts in large blocks, so
// that each file costs no allocation of its own. Memory that is touched for the
// first time is dear on some systems, and a scan of a big tree keeps a record
// for nearly every file until it ends.
class CandidateStore {
public:
    FileCandidate& add(std::string_view path, int64_t size, uint64_t device, uint64_t inode, bool singleLink) {
        if (used_ == recordsPerBlock || records_.empty()) {
            records_.push_back(std::make_unique<FileCandidate[]>(recordsPerBlock));
            used_ = 0;
        }
        FileCandidate& file = records_.back()[used_++];
        file.path = keep(path);
        file.size = size;
        file.device = device;
        file.inode = inode;
        file.singleLink = singleLink;
        ++count_;
        return file;
    }
    std::size_t size() const { return count_; }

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
    std::size_t count_ = 0;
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
    return ScanItem::from(url, entry, values, std::move(reason), std::move(itemCategory), std::nullopt, files);
}

// The paths of one file, by their places in the bucket, in bucket order.
struct Identity {
    std::vector<std::size_t> paths;
    bool matched = false;
};

// The bucket's files without repeated paths, grouped by identity, identities in
// order of first sight.
std::vector<Identity> identitiesOf(const std::vector<FileCandidate*>& bucket) {
    // Files that each have one path are their own identities, unless a path
    // came twice (which is then the only way two of them share an inode).
    if (std::all_of(bucket.begin(), bucket.end(), [](const FileCandidate* file) { return file->singleLink; })) {
        std::vector<std::pair<uint64_t, uint64_t>> keys;
        keys.reserve(bucket.size());
        for (const FileCandidate* file : bucket) keys.emplace_back(file->device, file->inode);
        std::sort(keys.begin(), keys.end());
        if (std::adjacent_find(keys.begin(), keys.end()) == keys.end()) {
            std::vector<Identity> identities(bucket.size());
            for (std::size_t i = 0; i < bucket.size(); ++i) identities[i].paths.assign(1, i);
            return identities;
        }
    }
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

// Computes `digest` of each of `members` (numbers of identities), reading the
// files in the order of their inodes, which on most file systems is close to
// the order of their places on the disk; what it found is handed on in the
// members' order, as reading them in that order would have found it.
template <class Digester>
std::vector<std::pair<Digest, std::size_t>> digestsOf(const std::vector<std::size_t>& members,
                                                      const std::vector<FileCandidate*>& bucket,
                                                      const std::vector<Identity>& identities, Findings& found,
                                                      Digester&& digest) {
    const auto first = [&](std::size_t i) -> const FileCandidate& { return *bucket[identities[i].paths.front()]; };
    std::vector<std::size_t> reading(members.size());
    std::iota(reading.begin(), reading.end(), 0);
    std::stable_sort(reading.begin(), reading.end(), [&](std::size_t a, std::size_t b) {
        const FileCandidate& x = first(members[a]);
        const FileCandidate& y = first(members[b]);
        return std::pair(x.device, x.inode) < std::pair(y.device, y.inode);
    });
    std::vector<std::optional<Digest>> digests(members.size());
    std::vector<Findings> failures(members.size());
    std::vector<char> done(members.size(), 0);
    const auto handOn = [&] {
        std::vector<std::pair<Digest, std::size_t>> out;
        for (std::size_t k = 0; k < members.size(); ++k) {
            if (!done[k]) continue;
            for (auto& place : failures[k].unreadable) found.unreadable.push_back(std::move(place));
            if (digests[k]) out.emplace_back(*digests[k], members[k]);
        }
        return out;
    };
    try {
        for (std::size_t k : reading) {
            checkCancellation();
            digests[k] = digest(first(members[k]), failures[k]);
            done[k] = 1;
        }
    } catch (...) {
        handOn();
        throw;
    }
    return handOn();
}

// The folder of the file read last, held open so that the next file in the
// same folder is opened by its name alone: files read one after another mostly
// share a folder, and the system then looks up one name, not the whole path.
class NearbyFolder {
public:
    NearbyFolder() = default;
    NearbyFolder(const NearbyFolder&) = delete;
    NearbyFolder& operator=(const NearbyFolder&) = delete;
    ~NearbyFolder() {
        if (fd_ >= 0) ::close(fd_);
    }

    // `path` is followed by a NUL. The whole path when its folder can't be opened.
    Place placeOf(std::string_view path) {
        const std::size_t slash = path.rfind('/');
        if (slash == std::string_view::npos || slash == 0) return Place{path, -1, path.data()};
        const std::string_view folder = path.substr(0, slash);
        if (folder != folder_) {
            if (fd_ >= 0) ::close(fd_);
            std::string name;
            fd_ = platform::openParentFolder(path, name);
            folder_.assign(folder);
        }
        if (fd_ < 0) return Place{path, -1, path.data()};
        return Place{path, fd_, path.data() + slash + 1};
    }

private:
    std::string folder_;
    int fd_ = -1;
};

// What tells the files of one size apart first: a quick fingerprint, which
// only chooses the files that get full hashes. `fromDisk`: the content is not
// cached (see ContentDigests).
Digest firstDigest(const FileCandidate& file, const platform::FileFacts& files, bool fromDisk,
                   NearbyFolder* nearby = nullptr) {
    const Place place = nearby ? nearby->placeOf(file.path) : Place{file.path, -1, file.path.data()};
    return ContentDigests::fingerprint(place, file.size, files, fromDisk);
}

// The full hashes of `members` (numbers of identities), read side by side a
// few at a time (ContentDigests::fullOfEach): each content is hashed once, and
// the other files with it are compared byte by byte. What it found is handed
// on in the members' order.
std::vector<std::pair<Digest, std::size_t>> fullsSideBySide(const std::vector<std::size_t>& members,
                                                            const std::vector<FileCandidate*>& bucket,
                                                            const std::vector<Identity>& identities,
                                                            Findings& found, const platform::FileFacts& files) {
    constexpr std::size_t atOnce = 16;
    std::vector<std::pair<Digest, std::size_t>> out;
    for (std::size_t from = 0; from < members.size(); from += atOnce) {
        const std::size_t to = std::min(members.size(), from + atOnce);
        std::vector<Place> places;
        for (std::size_t k = from; k < to; ++k) {
            const std::string_view path = bucket[identities[members[k]].paths.front()]->path;
            places.push_back(Place{path, -1, path.data()});
        }
        const auto fulls = ContentDigests::fullOfEach(places, files);
        for (std::size_t k = from; k < to; ++k) {
            const auto& full = fulls[k - from];
            if (full.digest)
                out.emplace_back(*full.digest, members[k]);
            else
                found.unreadable.push_back(
                    NotChecked{URL(places[k - from].path), NotCheckedReason::ioError(full.error.message())});
        }
    }
    return out;
}

// `identities`: those of `bucket` (identitiesOf). `fromDisk`: the content is
// not cached (see ContentDigests).
void compareFiles(const std::vector<FileCandidate*>& bucket, std::vector<Identity> identities,
                  const platform::FileFacts& files, Findings& found, bool fromDisk = false) {
    if (identities.size() >= 2) {
        std::vector<std::size_t> everyone(identities.size());
        std::iota(everyone.begin(), everyone.end(), 0);
        auto firsts = digestsOf(everyone, bucket, identities, found,
                                [&](const FileCandidate& file, Findings& failed) -> std::optional<Digest> {
            if (!file.precomputed)
                return attempt(file.path, failed, [&] { return firstDigest(file, files, fromDisk); });
            if (file.failure != 0) {
                const std::string text = std::system_category().message(file.failure);
                failed.unreadable.push_back(NotChecked{URL(file.path), NotCheckedReason::ioError(text)});
                return std::nullopt;
            }
            return file.first;
        });
        for (const auto& sameStart : sharedDigests(std::move(firsts))) {
            // From the disk, one file after another, in the order of their
            // places; from the cache, side by side.
            const auto confirmed = sharedDigests(
                fromDisk ? digestsOf(sameStart.members, bucket, identities, found,
                                     [&](const FileCandidate& file, Findings& failed) {
                    return attempt(file.path, failed, [&] { return ContentDigests::full(file.path, files, true); });
                })
                         : fullsSideBySide(sameStart.members, bucket, identities, found, files));
            for (const auto& copies : confirmed) {
                const std::string full = ContentDigests::hex(copies.digest);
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
        if (auto digest = attempt(bundles[i].native(), found, [&] { return ContentDigests::bundle(bundles[i], files); }))
            digests.emplace_back(*digest, i);
    }
    for (const auto& copies : sharedDigests(std::move(digests))) {
        const std::string digest = ContentDigests::hex(copies.digest);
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

// The files of `paths` whose identity can be read; the others are left out
// without a record.
std::vector<FileCandidate> candidatesOf(const std::vector<std::string>& paths, const platform::FileFacts& files) {
    std::vector<FileCandidate> bucket;
    for (const std::string& path : paths)
        if (auto values = files.values(Place::at(path)))
            bucket.push_back(FileCandidate{.path = path,
                                           .size = values->fileSize.value_or(0),
                                           .device = values->volume.device,
                                           .inode = values->inode});
    return bucket;
}

bool isLibraryBundle(std::string_view path) {
    std::string_view name = platform::lastPathComponent(path);
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return false;
    const std::string extension = platform::asciiLowercased(name.substr(dot + 1));
    return std::find(DuplicateScanner::libraryExtensions.begin(), DuplicateScanner::libraryExtensions.end(),
                     extension) != DuplicateScanner::libraryExtensions.end();
}

unsigned defaultThreads() {
    const unsigned processors = std::thread::hardware_concurrency();
    return std::clamp(processors, 1u, 8u);
}

// How many files to read at once from the device holding `path` when its
// content isn't cached: reading waits for the device, not the processors, and
// a device with a deep queue serves many reads at once. Never fewer than
// `threads`.
unsigned readersFor(const std::string& path, unsigned threads) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return threads;
    const std::string device = std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
    // A partition's queue is its disk's.
    for (const char* queue : {"/queue/nr_requests", "/../queue/nr_requests"}) {
        std::ifstream in("/sys/dev/block/" + device + queue);
        unsigned requests = 0;
        if (in >> requests && requests > 0) return std::clamp(requests / 8, threads, 32u);
    }
    return threads;
}

// Whether the files of a scan have to be read from the disk, told from the
// first few of them: most not in the page cache.
bool mostlyUncached(const std::vector<FileCandidate*>& files, const platform::FileFacts& facts) {
    constexpr std::size_t probes = 16;
    if (files.size() < probes) return false;
    std::size_t uncached = 0;
    for (std::size_t i = 0; i < probes; ++i)
        if (!ContentDigests::isCached(files[i]->path, facts)) ++uncached;
    return 2 * uncached >= probes;
}

// Runs `work(from, to)` over the numbers below `count` in runs of `run`
// ascending numbers, on `threads` threads (the calling thread alone when 1), so
// that work done close together in time is close together in the list. The workers run under
// the caller's stop token; the first failure stops them and is passed on.
template <class Work>
void forEachInRuns(std::size_t count, unsigned threads, std::size_t run, Work&& work) {
    if (threads <= 1 || count <= run) {
        if (count > 0) work(0, count);
        return;
    }
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex lock;
    std::exception_ptr failure;
    const std::stop_token token = currentStopToken();
    {
        std::vector<std::jthread> workers;
        const std::size_t wanted = std::min<std::size_t>(threads, (count + run - 1) / run);
        for (std::size_t t = 0; t < wanted; ++t)
            workers.emplace_back([&] {
                CancellationScope scope(token);
                try {
                    while (!failed.load(std::memory_order_relaxed)) {
                        const std::size_t from = next.fetch_add(run);
                        if (from >= count) return;
                        work(from, std::min(count, from + run));
                    }
                } catch (...) {
                    std::lock_guard guard(lock);
                    if (!failure) failure = std::current_exception();
                    failed = true;
                }
            });
    }
    if (failure) std::rethrow_exception(failure);
}

// Computes first digests on threads of its own while the walk goes on, for
// files whose size another file already has: those are compared in any case,
// and a walk that waits for the disk leaves it idle in between. Only files with
// a single path are taken, so no file is read twice. The results are used
// exactly as if the comparison had computed them itself.
class AheadHashing {
public:
    AheadHashing(unsigned threads, const platform::FileFacts& files) : files_(files) { grow(threads); }
    ~AheadHashing() {
        abandoned_ = true;
        finish();
    }
    AheadHashing(const AheadHashing&) = delete;
    AheadHashing& operator=(const AheadHashing&) = delete;

    // Adds threads until there are `threads`. `fromDisk`: the content is not cached.
    void grow(unsigned threads, bool fromDisk = false) {
        std::lock_guard guard(lock_);
        if (fromDisk) fromDisk_ = true;
        if (closed_) return;
        const std::stop_token token = currentStopToken();
        while (workers_.size() < threads) workers_.emplace_back([this, token] { work(token); });
    }

    // Takes over a batch of files (from any thread).
    void add(std::vector<FileCandidate*>& batch) {
        if (batch.empty()) return;
        {
            std::lock_guard guard(lock_);
            queue_.push_back(std::move(batch));
        }
        batch.clear();
        ready_.notify_one();
    }

    // Waits until every file added has been hashed (or the work was given up).
    void finish() {
        std::vector<std::jthread> workers;
        {
            std::lock_guard guard(lock_);
            closed_ = true;
            workers = std::move(workers_);
        }
        ready_.notify_all();
        for (auto& worker : workers)
            if (worker.joinable()) worker.join();
    }

private:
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
            NearbyFolder nearby;
            for (FileCandidate* file : batch) {
                if (abandoned_ || token.stop_requested()) return;
                try {
                    file->first = firstDigest(*file, files_, fromDisk_, &nearby);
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
    std::mutex lock_;
    std::condition_variable ready_;
    std::deque<std::vector<FileCandidate*>> queue_;
    bool closed_ = false;
    std::atomic<bool> abandoned_{false};
    std::atomic<bool> fromDisk_{false};
    std::vector<std::jthread> workers_;
};

// What the walk hands out, gathered on the walking threads (several folders at
// once) and put back in the walk's order afterwards: each folder keeps its own
// objects in the order it met them, subfolders in their places, so reading the
// folders depth first gives the order of a walk on one thread.
class Gathering final : public FileWalker::FolderSink {
public:
    struct Folder;
    struct Bundle {
        std::string path;
        std::string key; // logical size "/" entry count
    };
    struct Object {
        FileCandidate* file = nullptr;
        Folder* folder = nullptr;
        Bundle* bundle = nullptr;
    };
    struct Folder {
        std::vector<Object> objects;
    };

    Gathering(unsigned workers, const DuplicateOptions& options, const platform::FileFacts& files)
        : workers_(workers), options_(options), files_(files) {}

    // Files are handed to `ahead` as soon as a second file of their size turns
    // up, while the first few files tell whether the content comes from the
    // disk (asked only when `readers` is more than `threads`): then `ahead`
    // grows to `readers` threads reading from it; else no more are handed on.
    void hashAhead(AheadHashing* ahead, unsigned threads, unsigned readers) {
        ahead_ = ahead;
        probing_ = readers > threads;
        readers_ = readers;
    }
    // Hands on what is still waiting; after the walk.
    void flush() {
        if (ahead_)
            for (Worker& worker : workers_) ahead_->add(worker.batch);
    }
    bool fromDisk() const { return probed_ == probes && 2 * uncached_ >= probes; }

    Token root() { return &root_; }

    Token visit(unsigned worker, Token folder, const std::string& path, FileWalker::Entry entry,
                const ResourceValues& values, std::span<const uint32_t>) override {
        Worker& own = workers_[worker];
        Folder& holder = *static_cast<Folder*>(folder);
        switch (entry) {
        case FileWalker::Entry::folder: {
            Folder& inner = own.folders.emplace_back();
            holder.objects.push_back({.folder = &inner});
            return &inner;
        }
        case FileWalker::Entry::bookkeeping:
            return nullptr;
        case FileWalker::Entry::file: {
            const int64_t size = values.fileSize.value_or(0);
            if (size <= 0) return nullptr;
            if (values.isDataless) {
                ++own.cloud;
            } else if (size >= options_.minimumSize) {
                FileCandidate& file =
                    own.candidates.add(path, size, values.volume.device, values.inode, values.linkCount == 1);
                holder.objects.push_back({.file = &file});
                if (ahead_) ahead(own, file);
            } else {
                ++own.small;
            }
            return nullptr;
        }
        case FileWalker::Entry::bundle: {
            if (isLibraryBundle(path)) return nullptr;
            const FileWalker::Tree tree = FileWalker::tree(URL(path), files_);
            if (tree.hasDataless) {
                ++own.cloud;
            } else if (tree.logical >= 1) {
                own.bundles.push_back({path, std::to_string(tree.logical) + "/" + std::to_string(tree.count)});
                holder.objects.push_back({.bundle = &own.bundles.back()});
            }
            return nullptr;
        }
        }
        return nullptr;
    }
    Token enter(unsigned worker, Token folder, const std::string&, std::span<const uint32_t>) override {
        Folder& inner = workers_[worker].folders.emplace_back();
        static_cast<Folder*>(folder)->objects.push_back({.folder = &inner});
        return &inner;
    }
    void folderDone(unsigned, Token) override {}

    // The files and bundles in the walk's order.
    void inWalkOrder(std::vector<FileCandidate*>& files, std::vector<Bundle*>& bundles) const {
        std::size_t count = 0;
        for (const Worker& worker : workers_) count += worker.candidates.size();
        files.reserve(count);
        std::vector<std::pair<const Folder*, std::size_t>> path{{&root_, 0}};
        while (!path.empty()) {
            auto& [folder, next] = path.back();
            if (next == folder->objects.size()) {
                path.pop_back();
                continue;
            }
            const Object object = folder->objects[next++];
            if (object.folder)
                path.emplace_back(object.folder, 0);
            else if (object.file)
                files.push_back(object.file);
            else if (object.bundle)
                bundles.push_back(object.bundle);
        }
    }

    // Adds the counts of what was passed over.
    void count(ScanContext& context) const {
        int64_t small = 0, cloud = 0;
        for (const Worker& worker : workers_) {
            small += worker.small;
            cloud += worker.cloud;
        }
        if (small > 0) context.count(ScanCount::smallFilesSkipped, small);
        if (cloud > 0) context.count(ScanCount::cloudPlaceholdersSkipped, cloud);
    }

private:
    static constexpr int probes = 16;
    static constexpr std::size_t batchSize = 32;

    // What one walking thread gathered; only that thread touches it during the walk.
    struct Worker {
        std::vector<FileCandidate*> batch; // for ahead_
        CandidateStore candidates;
        std::deque<Folder> folders;
        std::deque<Bundle> bundles;
        int64_t small = 0;
        int64_t cloud = 0;
    };
    void ahead(Worker& own, FileCandidate& file) {
        if (!feeding_.load(std::memory_order_relaxed)) return;
        FileCandidate* other = nullptr;
        {
            std::lock_guard guard(lock_);
            if (probing_ && probed_ < probes) {
                ++probed_;
                if (!ContentDigests::isCached(file.path, files_)) ++uncached_;
                if (fromDisk()) ahead_->grow(readers_, true);
                // Cached content is read after the walk, in its order.
                else if (probed_ == probes) feeding_ = false;
            }
            auto [first, added] = firstOfSize_.try_emplace(file.size, &file);
            if (added) return;
            // The first file of the size goes along with the second.
            std::swap(other, first->second);
        }
        for (FileCandidate* one : {other, &file})
            if (one && one->singleLink) own.batch.push_back(one);
        if (own.batch.size() >= batchSize) ahead_->add(own.batch);
    }

    std::vector<Worker> workers_;
    Folder root_;
    const DuplicateOptions& options_;
    const platform::FileFacts& files_;
    AheadHashing* ahead_ = nullptr;
    std::atomic<bool> feeding_{true};
    std::mutex lock_;
    std::unordered_map<int64_t, FileCandidate*> firstOfSize_; // null once handed on
    bool probing_ = false;
    unsigned readers_ = 0;
    int probed_ = 0;
    int uncached_ = 0;
};

} // namespace

// ---- Content tests

std::string DuplicateScanner::hex(const Digest& digest) { return ContentDigests::hex(digest); }

std::string DuplicateScanner::partialHash(const URL& url, const platform::FileFacts& files) {
    return hex(ContentDigests::partial(pathOf(url), files));
}

std::string DuplicateScanner::fullHash(const URL& url, const platform::FileFacts& files) {
    return hex(ContentDigests::full(pathOf(url), files));
}

std::string DuplicateScanner::bundleDigest(const URL& url, const platform::FileFacts& files) {
    return hex(ContentDigests::bundle(url, files));
}

bool DuplicateScanner::bundleSharesStorage(const URL& url, const platform::FileFacts& files) {
    return ContentDigests::bundleSharesStorage(pathOf(url), files);
}

// ---- The scanner

DuplicateScanner::DuplicateScanner(DuplicateOptions optionsIn, const platform::FileFacts& files, unsigned threads,
                                   std::optional<URL> homeTrashIn)
    : options(std::move(optionsIn)),
      homeTrash(standardizedPath(homeTrashIn ? *homeTrashIn : platform::Paths::current().homeTrash())), files_(files),
      hashingThreads_(threads == 0 ? defaultThreads() : threads), threadsChosen_(threads != 0) {}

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
    reportAll(context, [&](Findings& found) { compareFiles(bucket, identitiesOf(bucket), files_, found); });
}

void DuplicateScanner::matchBundles(const std::vector<URL>& bucket, ScanContext& context) const {
    reportAll(context, [&](Findings& found) { compareBundles(bucket, files_, found); });
}

void DuplicateScanner::scan(ScanContext& context) const {
    auto skip = [&](const URL& url, const ResourceValues& values) {
        const std::string_view path = url.native();
        const std::string_view name = platform::lastPathComponent(path);
        if (platform::isTrashFolderName(name) || path == homeTrash) return true;
        if (values.isDirectory && !values.isPackage && options.excludedFolderNames.contains(name)) return true;
        return options.skipHiddenFiles && values.isHidden;
    };
    // The walk lists and reads folders on every processor; what it hands out
    // is put back in the walk's order, so the threads change nothing found.
    const unsigned walkers = FileWalker::defaultThreads();
    Gathering gathering(walkers, options, files_);
    // Content that must come from the disk is read by as many threads as the
    // device serves reads at once (unless a count was chosen).
    const unsigned readers = threadsChosen_ || context.scope.locations.empty()
                                 ? hashingThreads_
                                 : readersFor(standardizedPath(context.scope.locations.front()), hashingThreads_);
    // Files are hashed while the walk goes on only when they come from the
    // disk: a walk of cached folders keeps every processor busy itself, while
    // one that waits for the disk leaves the processors, and the disk's queue,
    // room for reading content too.
    std::optional<AheadHashing> ahead;
    if (hashingThreads_ > 1 && readers > hashingThreads_) {
        ahead.emplace(0, files_);
        gathering.hashAhead(&*ahead, hashingThreads_, readers);
    }
    try {
        if (!FileWalker::walkInParallel(context, skip, gathering, gathering.root(), walkers, files_))
            FileWalker::walkPaths(
                context, skip, false,
                [&](const std::string& path, FileWalker::Entry entry, const ResourceValues& values) {
                    gathering.visit(0, gathering.root(), path, entry, values, {});
                },
                files_);
    } catch (...) {
        gathering.count(context);
        throw;
    }
    gathering.count(context);
    gathering.flush();
    if (ahead) {
        // What is queued is hashed on every thread.
        ahead->grow(gathering.fromDisk() ? readers : hashingThreads_, gathering.fromDisk());
        ahead->finish();
    }
    std::vector<FileCandidate*> walked;
    std::vector<Gathering::Bundle*> walkedBundles;
    if (stageDone) stageDone("walk");
    gathering.inWalkOrder(walked, walkedBundles);

    // Buckets in a fixed order (ascending size, then bundle keys as text), so a
    // scan of the same disk reports the same items in the same order.
    std::unordered_map<int64_t, SizeBucket> sizeBuckets;
    sizeBuckets.reserve(walked.size() / 4 + 16);
    for (FileCandidate* file : walked) sizeBuckets[file->size].add(file);
    std::vector<std::pair<int64_t, SizeBucket>> fileBuckets;
    for (const auto& [size, bucket] : sizeBuckets)
        if (bucket.count >= 2) fileBuckets.emplace_back(size, bucket);
    std::sort(fileBuckets.begin(), fileBuckets.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    sizeBuckets = {};
    std::map<std::string, std::vector<URL>> bundleBuckets;
    for (const Gathering::Bundle* bundle : walkedBundles) bundleBuckets[bundle->key].push_back(URL(bundle->path));
    std::vector<std::vector<URL>> bundles;
    for (auto& [key, bucket] : bundleBuckets)
        if (bucket.size() >= 2) bundles.push_back(std::move(bucket));

    // The files whose first digests are wanted: the first path of each
    // identity, in buckets of two or more identities. A bucket of files with
    // one path each has as many identities as files (a path met twice is
    // merely read twice); the others are sorted out now.
    std::vector<std::optional<std::vector<Identity>>> identities(fileBuckets.size());
    for (std::size_t i = 0; i < fileBuckets.size(); ++i) {
        const SizeBucket& bucket = fileBuckets[i].second;
        bool singleLinks = true;
        for (FileCandidate* file = bucket.first; file && singleLinks; file = file->next) singleLinks = file->singleLink;
        if (singleLinks) {
            for (FileCandidate* file = bucket.first; file; file = file->next) file->wanted = true;
            continue;
        }
        const std::vector<FileCandidate*> files = bucket.files();
        identities[i] = identitiesOf(files);
        if (identities[i]->size() >= 2)
            for (const Identity& identity : *identities[i]) files[identity.paths.front()]->wanted = true;
    }

    // Every file that is compared and wasn't hashed ahead is read once for its
    // first digest, up front and on every thread: in the walk's order, folder
    // by folder, when the content is cached; in the order of the inodes when it
    // has to come from the disk, which on most file systems follows the order
    // of the files' places on it, so the disk reads ahead rather than seeks.
    if (stageDone) stageDone("grouping");
    std::vector<FileCandidate*> wanted;
    for (FileCandidate* file : walked)
        if (file->wanted && !file->precomputed) wanted.push_back(file);
    walked = {};
    const bool fromDisk = ahead ? gathering.fromDisk() : readers > hashingThreads_ && mostlyUncached(wanted, files_);
    const unsigned threads = fromDisk ? readers : hashingThreads_;
    // With one thread the comparison reads each file as it comes to it.
    if (hashingThreads_ > 1) {
        if (fromDisk)
            std::sort(wanted.begin(), wanted.end(), [](const FileCandidate* a, const FileCandidate* b) {
                return std::pair(a->device, a->inode) < std::pair(b->device, b->inode);
            });
        forEachInRuns(wanted.size(), threads, 16, [&](std::size_t from, std::size_t to) {
            NearbyFolder nearby;
            for (std::size_t i = from; i < to; ++i) {
                checkCancellation();
                FileCandidate& file = *wanted[i];
                try {
                    file.first = firstDigest(file, files_, fromDisk, &nearby);
                    file.precomputed = true;
                } catch (const std::system_error& e) {
                    file.failure = e.code().value();
                    file.precomputed = true;
                } catch (const CancellationError&) {
                    throw;
                } catch (const std::exception&) {
                    // Left to the comparison, which records it as it would any other.
                }
            }
        });
    }

    if (stageDone) stageDone("first digests");
    std::vector<Findings> findings(fileBuckets.size() + bundles.size());
    runInOrder(
        findings.size(), threads,
        [&](std::size_t i) {
            if (i < fileBuckets.size()) {
                const std::vector<FileCandidate*> files = fileBuckets[i].second.files();
                compareFiles(files, identities[i] ? std::move(*identities[i]) : identitiesOf(files), files_,
                             findings[i], fromDisk);
            } else {
                compareBundles(bundles[i - fileBuckets.size()], files_, findings[i]);
            }
        },
        [&](std::size_t i) { findings[i].commit(context); });
    if (stageDone) stageDone("full digests");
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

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
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <sys/stat.h>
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

// `fromDisk`: the content is not cached (see ContentDigests).
void compareFiles(const std::vector<FileCandidate*>& bucket, const platform::FileFacts& files, Findings& found,
                  bool fromDisk = false) {
    std::vector<Identity> identities = identitiesOf(bucket);

    if (identities.size() >= 2) {
        std::vector<std::size_t> everyone(identities.size());
        std::iota(everyone.begin(), everyone.end(), 0);
        auto partials = digestsOf(everyone, bucket, identities, found,
                                  [&](const FileCandidate& file, Findings& failed) -> std::optional<Digest> {
            if (!file.precomputed)
                return attempt(file.path, failed, [&] { return ContentDigests::partial(file.path, files, fromDisk); });
            if (file.failure != 0) {
                const std::string text = std::system_category().message(file.failure);
                failed.unreadable.push_back(NotChecked{URL(file.path), NotCheckedReason::ioError(text)});
                return std::nullopt;
            }
            return file.partial;
        });
        for (const auto& sameStart : sharedDigests(std::move(partials))) {
            auto fulls = digestsOf(sameStart.members, bucket, identities, found,
                                   [&](const FileCandidate& file, Findings& failed) {
                return attempt(file.path, failed, [&] { return ContentDigests::full(file.path, files, fromDisk); });
            });
            for (const auto& copies : sharedDigests(std::move(fulls))) {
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

// ---- Hashing ahead during the walk

// Computes partial hashes on worker threads while the walk goes on, for files
// whose size bucket already holds another file: those are compared in any case,
// and the walk leaves the processors idle. Only files with a single path are
// taken, so no file is read twice. The results are used exactly as if the
// comparison had computed them itself.
class AheadHashing {
public:
    AheadHashing(unsigned threads, const platform::FileFacts& files) : files_(files) { grow(threads); }
    // Adds threads until there are `threads`; from the walking thread only.
    // `fromDisk`: the content is not cached.
    void grow(unsigned threads, bool fromDisk = false) {
        if (fromDisk) fromDisk_ = true;
        const std::stop_token token = currentStopToken();
        while (workers_.size() < threads) workers_.emplace_back([this, token] { work(token); });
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
                    file->partial = ContentDigests::partial(file->path, files_, fromDisk_);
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
    std::atomic<bool> fromDisk_{false};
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
// first few candidates: most of them not in the page cache.
class ColdProbe {
public:
    static constexpr int probes = 16;
    // True once, when the probes have shown the content is not cached.
    bool add(std::string_view path, const platform::FileFacts& files) {
        if (asked_ >= probes) return false;
        ++asked_;
        if (!ContentDigests::isCached(path, files)) ++uncached_;
        return asked_ == probes && cold();
    }
    bool cold() const { return asked_ == probes && 2 * uncached_ >= probes; }

private:
    int asked_ = 0;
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
    reportAll(context, [&](Findings& found) { compareFiles(bucket, files_, found); });
}

void DuplicateScanner::matchBundles(const std::vector<URL>& bucket, ScanContext& context) const {
    reportAll(context, [&](Findings& found) { compareBundles(bucket, files_, found); });
}

void DuplicateScanner::scan(ScanContext& context) const {
    CandidateStore candidates;
    std::unordered_map<int64_t, SizeBucket> sizeBuckets;
    std::map<std::string, std::vector<URL>> bundleBuckets;
    std::optional<AheadHashing> ahead;
    // Half the threads: more would slow the walk, which is what they wait for.
    if (hashingThreads_ > 1) ahead.emplace(std::max(1u, hashingThreads_ / 2), files_);
    // Content that must come from the disk is read by as many threads as the
    // device serves reads at once (unless a count was chosen).
    ColdProbe probe;
    const unsigned readers = threadsChosen_ || context.scope.locations.empty()
                                 ? hashingThreads_
                                 : readersFor(standardizedPath(context.scope.locations.front()), hashingThreads_);

    auto skip = [&](const URL& url, const ResourceValues& values) {
        const std::string_view path = url.native();
        const std::string_view name = platform::lastPathComponent(path);
        if (platform::isTrashFolderName(name) || path == homeTrash) return true;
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
                if (readers > hashingThreads_ && probe.add(file.path, files_) && ahead) ahead->grow(readers, true);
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
    if (ahead) {
        // The walk no longer needs the processors: every thread hashes what is left.
        ahead->grow(probe.cold() ? readers : hashingThreads_, probe.cold());
        ahead->finish();
    }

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
        findings.size(), probe.cold() ? readers : hashingThreads_,
        [&](std::size_t i) {
            if (i < fileBuckets.size())
                compareFiles(fileBuckets[i].second.files(), files_, findings[i], probe.cold());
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

#include "OrvoScanners/Duplicates/DuplicateScanner.hpp"

#include "OrvoCore/Scan/FileWalker.hpp"
#include "OrvoCore/Text/Fixed/Duplicates.hpp"
#include "OrvoCore/Text/S.hpp"
#include "OrvoScanners/Duplicates/BucketComparison.hpp"
#include "OrvoScanners/Duplicates/ContentDigests.hpp"
#include "OrvoScanners/Duplicates/Gathering.hpp"
#include "OrvoScanners/Duplicates/OrderedWorkerPool.hpp"
#include "Platform/Errors.hpp"
#include "Platform/Hashing.hpp"
#include "Platform/Paths.hpp"
#include "Platform/Tasks.hpp"
#include "Platform/Trash.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace orvo {

using namespace duplicates_detail;

namespace {

// Standard path text without a copy when the URL already is one.
std::string pathOf(const URL& url) { return url.is_absolute() ? url.native() : standardizedPath(url); }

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

} // namespace

// ---- Content tests

std::string DuplicateScanner::hex(const Digest& digest) { return ContentDigests::hex(digest); }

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

/*
 * Collects what the parallel walk hands out into per-worker trees of folders, files and bundles,
 * so that `inWalkOrder` can rebuild the walk's order afterwards. It also counts files that are
 * skipped for being small or cloud placeholders. When hashing ahead is on, files that share a size
 * are batched into AheadHashing, whose threads compute first digests while the walk goes on. Its
 * queue is shared under `lock_`: `grow` starts workers until `finish` closes the queue and joins
 * them.
 */
#include "OrvoScanners/Duplicates/Gathering.hpp"

#include "Platform/Errors.hpp"
#include "Platform/Paths.hpp"
#include "Platform/Tasks.hpp"
#include "Platform/TextServices.hpp"

#include <algorithm>
#include <exception>
#include <system_error>
#include <utility>

namespace orvo::duplicates_detail {

namespace {

// Only the extension after the last dot of the last component counts, compared in ASCII lowercase:
// "A.PhotosLibrary" matches, a name without a dot never does.
bool isLibraryBundle(std::string_view path) {
    std::string_view name = platform::lastPathComponent(path);
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return false;
    const std::string extension = platform::asciiLowercased(name.substr(dot + 1));
    return std::find(DuplicateScanner::libraryExtensions.begin(), DuplicateScanner::libraryExtensions.end(),
                     extension) != DuplicateScanner::libraryExtensions.end();
}

} // namespace

// Setting `abandoned_` first makes workers stop at their next file instead of draining the queue.
AheadHashing::~AheadHashing() {
    abandoned_ = true;
    finish();
}

// `fromDisk_` is only ever raised, never lowered. Once closed, no thread is added. Workers run
// under the caller's stop token.
void AheadHashing::grow(unsigned threads, bool fromDisk) {
    std::lock_guard guard(lock_);
    if (fromDisk) fromDisk_ = true;
    if (closed_) return;
    const std::stop_token token = currentStopToken();
    while (workers_.size() < threads) workers_.emplace_back([this, token] { work(token); });
}

// The caller's batch is moved into the queue and cleared, so the caller can fill it again; the
// wake-up happens after the lock is released.
void AheadHashing::add(std::vector<FileCandidate*>& batch) {
    if (batch.empty()) return;
    {
        std::lock_guard guard(lock_);
        queue_.push_back(std::move(batch));
    }
    batch.clear();
    ready_.notify_one();
}

// Workers are moved out under the lock and joined outside it, since they need `lock_` to see
// `closed_`.
void AheadHashing::finish() {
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

void AheadHashing::work(std::stop_token token) {
    CancellationScope scope(token);
    for (;;) {
        std::vector<FileCandidate*> batch;
        {
            std::unique_lock guard(lock_);
            ready_.wait(guard, [&] { return !queue_.empty() || closed_; });
            // Reached empty only once closed, so a worker ends only after the queue is drained.
            if (queue_.empty()) return;
            batch = std::move(queue_.front());
            queue_.pop_front();
        }
        NearbyFolder nearby;
        for (FileCandidate* file : batch) {
            // Files left unhashed keep `precomputed` unset, so the comparison reads them itself.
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

Gathering::Token Gathering::visit(unsigned worker, Token folder, const std::string& path, FileWalker::Entry entry,
            const ResourceValues& values, std::span<const uint32_t>) {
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
        // Empty files, or files whose size is unknown, are neither compared nor counted.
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
        // Bundles are keyed as logical size "/" entry count: 2048 bytes in 5 entries gives
        // "2048/5", and only bundles with equal keys are compared later.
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

Gathering::Token Gathering::enter(unsigned worker, Token folder, const std::string&, std::span<const uint32_t>) {
    Folder& inner = workers_[worker].folders.emplace_back();
    static_cast<Folder*>(folder)->objects.push_back({.folder = &inner});
    return &inner;
}

// This is a depth-first walk with an explicit stack, taking each folder's objects in the order
// they were added.
void Gathering::inWalkOrder(std::vector<FileCandidate*>& files, std::vector<Bundle*>& bundles) const {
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
        // The index is advanced before a child is pushed, since `emplace_back` may move the stack
        // and leave `next` dangling.
        const Object object = folder->objects[next++];
        if (object.folder)
            path.emplace_back(object.folder, 0);
        else if (object.file)
            files.push_back(object.file);
        else if (object.bundle)
            bundles.push_back(object.bundle);
    }
}

void Gathering::count(ScanContext& context) const {
    int64_t small = 0, cloud = 0;
    for (const Worker& worker : workers_) {
        small += worker.small;
        cloud += worker.cloud;
    }
    if (small > 0) context.count(ScanCount::smallFilesSkipped, small);
    if (cloud > 0) context.count(ScanCount::cloudPlaceholdersSkipped, cloud);
}

// The first `probes` files decide whether content comes from the disk. If it does, the readers are
// grown; if not, feeding stops once the probes are done. Take three files of one size, A, B and C:
// A waits in `firstOfSize_`; B swaps it out, leaving null, so A and B are batched together; C then
// finds null and goes alone. Only single-link files are batched.
void Gathering::ahead(Worker& own, FileCandidate& file) {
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

} // namespace orvo::duplicates_detail

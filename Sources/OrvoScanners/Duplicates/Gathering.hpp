#pragma once
// The gathering of the duplicates tool's walk: what the walk hands out on its
// threads, put back in the walk's order afterwards (Gathering), and the first
// digests computed on threads of their own while the walk goes on when the
// content comes from the disk (AheadHashing). Gathering's visits run on the
// walk's threads, each on what that thread owns; its other calls, and all of
// AheadHashing's but add, on the scanning thread once the walk is over (flush,
// inWalkOrder, count) or before it begins (hashAhead). A hashing thread stops at
// cancellation; a file it cannot read is left to the comparison.

#include "OrvoCore/Scan/FileWalker.hpp"
#include "OrvoCore/Scan/ScanContext.hpp"
#include "OrvoScanners/Duplicates/Candidates.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <stop_token>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace orvo::duplicates_detail {

// Computes first digests on threads of its own while the walk goes on, for
// files whose size another file already has: those are compared in any case,
// and a walk that waits for the disk leaves it idle in between. Only files with
// a single path are taken, so no file is read twice. The results are used
// exactly as if the comparison had computed them itself.
class AheadHashing {
public:
    AheadHashing(unsigned threads, const platform::FileFacts& files) : files_(files) { grow(threads); }
    ~AheadHashing();
    AheadHashing(const AheadHashing&) = delete;
    AheadHashing& operator=(const AheadHashing&) = delete;

    // Adds threads until there are `threads`. `fromDisk`: the content is not cached.
    void grow(unsigned threads, bool fromDisk = false);

    // Takes over a batch of files (from any thread).
    void add(std::vector<FileCandidate*>& batch);

    // Waits until every file added has been hashed (or the work was given up).
    void finish();

private:
    void work(std::stop_token token);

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
                const ResourceValues& values, std::span<const uint32_t> order) override;
    Token enter(unsigned worker, Token folder, const std::string& path, std::span<const uint32_t> order) override;
    void folderDone(unsigned, Token) override {}

    // The files and bundles in the walk's order.
    void inWalkOrder(std::vector<FileCandidate*>& files, std::vector<Bundle*>& bundles) const;

    // Adds the counts of what was passed over.
    void count(ScanContext& context) const;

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
    void ahead(Worker& own, FileCandidate& file);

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

} // namespace orvo::duplicates_detail

// The one-thread walk with folders listed and read ahead on other threads.

#include "OrvoCore/Scan/FileWalkerInternals.hpp"
#include "OrvoCore/Scan/StealingPool.hpp"

#include <condition_variable>
#include <deque>
#include <dirent.h>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

namespace orvo::walker_detail {

namespace {

// One folder as readers hand it to the walk: its names and the values of its
// entries, and, once the walk has decided which of them it enters, those
// folders, handed to the readers in turn.
struct AheadFolder {
    enum State { queued, working, ready };
    std::string path;
    platform::DirectoryListing listing;
    bool listed = false; // the root comes listed already
    std::vector<std::optional<ResourceValues>> values;
    std::vector<char> passed; // passedOver, asked by the reader
    // Entries are taken one by one by the thread reading the folder and any that helps.
    std::atomic<bool> open{false};
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> finished{0};
    std::mutex failureLock;
    std::exception_ptr failure;
    std::atomic<int> state{queued};
    std::size_t counted = 0;
    // The walk's own, made when it comes to the folder or, while it waits for
    // another, once this one is read.
    bool planned = false;
    std::vector<Decision> decisions;
    std::vector<std::shared_ptr<AheadFolder>> inside;
};
using AheadPtr = std::shared_ptr<AheadFolder>;

// Readers that list and read the folders the walk is going to enter, so that
// the walk finds them read when it comes to them. The walk asks its skip test
// and the ignore rule about a folder's entries once the folder is read (while
// it waits for another, possibly before it comes to this one), and only the
// folders it will enter are read, in the order it will enter them.
// What readers hold is bounded: past a number of entries read and not yet
// walked they wait, and the walk reads a folder itself when it gets there first.
class ReadAhead {
public:
    ReadAhead(unsigned threads, const Exclusions& exclusions, bool systemWalked,
              const std::unordered_set<std::string>& nested, const platform::FileFacts& files)
        : exclusions_(exclusions), systemWalked_(systemWalked), nested_(nested), files_(files),
          // Every folder is handed over on one queue, the one walked first
          // last: each reader takes the newest, the folder the walk needs soonest.
          pool_(threads, [this](AheadPtr& folder, unsigned) { read(*folder); }, currentStopToken(),
                [this] { return held_.load(std::memory_order_relaxed) < maxHeldEntries; }, true) {}
    ~ReadAhead() {
        stopping_ = true;
        pool_.stop();
    }
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // Hands folders to the readers, the first to be walked first.
    void readLater(const std::vector<AheadPtr>& folders) {
        for (auto it = folders.rbegin(); it != folders.rend(); ++it) pool_.push(0, *it);
    }

    // Waits until `folder` is read, reading it here when no reader has begun
    // and helping the one that has.
    void await(AheadFolder& folder) {
        if (folder.state.load() == AheadFolder::queued) read(folder);
        if (folder.state.load(std::memory_order_acquire) == AheadFolder::working) help(folder);
        if (folder.state.load(std::memory_order_acquire) != AheadFolder::ready) {
            std::unique_lock guard(lock_);
            readied_.wait(guard, [&] { return folder.state.load(std::memory_order_acquire) == AheadFolder::ready; });
        }
        if (folder.failure) std::rethrow_exception(folder.failure);
    }

    // Reads `folder` on this thread, or what is left of it when a reader has begun.
    void readHere(AheadFolder& folder) {
        read(folder);
        help(folder);
    }

    // How many folders have been read so far.
    uint64_t readCount() const { return generation_.load(std::memory_order_acquire); }
    // Waits until `folder` is read or more folders than `seen` are.
    void awaitChange(const AheadFolder& folder, uint64_t seen) {
        std::unique_lock guard(lock_);
        readied_.wait(guard, [&] {
            return folder.state.load(std::memory_order_acquire) == AheadFolder::ready ||
                   generation_.load(std::memory_order_acquire) != seen;
        });
    }

    // The walk is done with the folder's values, which go.
    void done(AheadFolder& folder) {
        giveBack(std::move(folder.values));
        folder.values = {};
        folder.passed = {};
        folder.decisions = {};
        folder.inside = {};
        const auto counted = static_cast<int64_t>(std::exchange(folder.counted, 0));
        const int64_t before = held_.fetch_sub(counted);
        if (before >= maxHeldEntries && before - counted < maxHeldEntries) pool_.reopen();
    }

private:
    static constexpr int64_t maxHeldEntries = 1 << 16;

    // The value lists of folders walked already are kept for the folders read
    // next: one fresh list per folder would have the allocator, and the system
    // for fresh pages, asked for hundreds of bytes per entry all through the
    // walk. A few, of ordinary folders' size, are kept.
    using ValueList = std::vector<std::optional<ResourceValues>>;
    static constexpr std::size_t maxSpares = 16;
    static constexpr std::size_t maxSpareEntries = 1024;

    ValueList takeSpare() {
        std::lock_guard guard(spareLock_);
        if (spares_.empty()) return {};
        ValueList list = std::move(spares_.back());
        spares_.pop_back();
        return list;
    }
    void giveBack(ValueList list) {
        if (list.capacity() == 0 || list.capacity() > maxSpareEntries) return;
        list.clear();
        std::lock_guard guard(spareLock_);
        if (spares_.size() < maxSpares) spares_.push_back(std::move(list));
    }

    // Lists the folder and reads its entries, with any thread that helps.
    void read(AheadFolder& folder) {
        int expected = AheadFolder::queued;
        if (!folder.state.compare_exchange_strong(expected, AheadFolder::working)) return;
        try {
            if (!folder.listed) folder.listing = files_.list(Place::at(folder.path));
        } catch (...) {
            folder.failure = std::current_exception();
        }
        const std::size_t n = folder.failure || !folder.listing.ok() ? 0 : folder.listing.size();
        if (n == 0) {
            folder.listing.closeDescriptor();
            complete(folder);
            return;
        }
        folder.values = takeSpare();
        folder.values.resize(n);
        folder.passed.assign(n, 0);
        folder.open.store(true, std::memory_order_release);
        readEntries(folder, FolderHandle(folder.path, folder.listing));
        // No other thread reads through this descriptor.
        folder.listing.closeDescriptor();
    }

    // Reads entries of a folder being read that no thread has taken yet: a
    // thread that waits for the folder need not wait for the thread reading it
    // to be given a processor.
    void help(AheadFolder& folder) {
        if (!folder.open.load(std::memory_order_acquire)) return;
        if (folder.next.load(std::memory_order_relaxed) >= folder.values.size()) return;
        readEntries(folder, FolderHandle(folder.path, platform::DirectoryListing()));
    }

    void readEntries(AheadFolder& folder, const FolderHandle& handle) {
        const platform::DirectoryListing& listing = folder.listing;
        const std::size_t n = folder.values.size();
        std::string path;
        while (!stopping_) {
            const std::size_t i = folder.next.fetch_add(1);
            if (i >= n) return;
            try {
                joinPath(path, folder.path, listing.name(i), listing.nameLength(i));
                auto& values = folder.values[i];
                values = files_.values(handle.place(path, listing.name(i)));
                folder.passed[i] = values && passedOver(exclusions_, systemWalked_, nested_, path, *values);
            } catch (...) {
                std::lock_guard guard(folder.failureLock);
                if (!folder.failure) folder.failure = std::current_exception();
            }
            if (folder.finished.fetch_add(1, std::memory_order_acq_rel) + 1 == n) complete(folder);
        }
    }

    void complete(AheadFolder& folder) {
        folder.counted = folder.values.size();
        held_.fetch_add(static_cast<int64_t>(folder.counted));
        {
            std::lock_guard guard(lock_);
            folder.state.store(AheadFolder::ready, std::memory_order_release);
            generation_.fetch_add(1, std::memory_order_release);
        }
        readied_.notify_all();
    }

    const Exclusions& exclusions_;
    const bool systemWalked_;
    const std::unordered_set<std::string>& nested_;
    const platform::FileFacts& files_;
    std::atomic<int64_t> held_{0};
    std::atomic<uint64_t> generation_{0};
    std::atomic<bool> stopping_{false};
    std::mutex lock_;
    std::condition_variable readied_;
    std::mutex spareLock_;
    std::vector<ValueList> spares_;
    StealingPool<AheadPtr> pool_; // last: its workers use everything above
};

// walkFolder with the folders read ahead on `threads` threads: the same tests,
// visits and records, in the same order. The walk is its own current entry.
class AheadWalk {
public:
    AheadWalk(ScanContext& context, const std::unordered_set<std::string>& nested, const FileWalker::SkipTest& skip,
              bool includeFolders, const Sink& sink, const platform::FileFacts& files, unsigned threads)
        : exclusions_(context.exclusions), asksIgnore_(!exclusions_.ignoresNothing()), skip_(skip),
          includeFolders_(includeFolders), sink_(sink),
          ahead_(threads, exclusions_, context.entersSystemFolders(), nested, files) {}

    void run(ScanContext& context, const std::string& rootPath, platform::DirectoryListing listing,
             const platform::FileFacts& files) {
        {
            auto root = std::make_shared<AheadFolder>();
            root->path = rootPath;
            root->listing = std::move(listing);
            root->listed = true;
            ahead_.await(*root);
            plan(*root);
            stack_.emplace_back(std::move(root), 0);
        }
        while (!stack_.empty()) {
            AheadFolder& folder = *stack_.back().first;
            const std::size_t i = stack_.back().second++;
            if (i == folder.values.size()) {
                ahead_.done(folder);
                stack_.pop_back();
                continue;
            }
            folder_ = &folder;
            index_ = i;
            joinPath(path_, folder.path, folder.listing.name(i), folder.listing.nameLength(i));
            // The folder inside lives while it is walked, no longer.
            inner_ = std::move(folder.inside[i]);
            handleEntry(context, *this);
            inner_.reset();
        }
        for (const auto& [place, error] : box_.items())
            context.notChecked(place, FileWalker::reason(place, error, files));
    }

    // The current entry, for handleEntry.
    const std::string& path() const { return path_; }
    void countExamined(ScanContext& context) const { context.examiningPath(path_); }
    const std::optional<ResourceValues>& values() const { return folder_->values[index_]; }
    bool listedAsFolder() const { return inner_ != nullptr; }
    Decision decide(const ResourceValues&) const { return folder_->decisions[index_]; }
    void visit(FileWalker::Entry kind, const ResourceValues& values) { sink_(path_, nullptr, kind, values); }
    int openFolder() {
        awaitPlanned(inner_);
        return inner_->listing.error();
    }
    void enter(const ResourceValues* values) {
        if (values && includeFolders_) visit(FileWalker::Entry::folder, *values);
        stack_.emplace_back(inner_, 0);
    }
    void unreadable(std::optional<std::error_code> error) { box_.add(URL(path_), error); }

private:
    // Decides about each entry of a folder that is read and hands the folders
    // the walk will enter to the readers.
    void plan(AheadFolder& folder) {
        folder.planned = true;
        const std::size_t n = folder.values.size();
        folder.decisions.assign(n, Decision::passOver);
        folder.inside.assign(n, nullptr);
        entered_.clear();
        for (std::size_t i = 0; i < n; ++i) {
            const auto& values = folder.values[i];
            if (values ? folder.passed[i] != 0 : folder.listing.type(i) != DT_DIR) continue;
            planURL_.reset();
            const std::string_view name(folder.listing.name(i), folder.listing.nameLength(i));
            joinPath(planPath_, folder.path, name.data(), name.size());
            bool enters = !values;
            if (values) {
                folder.decisions[i] = decideRest(exclusions_, asksIgnore_, skip_, name, *values,
                                                 [this]() -> const URL& { return planURL_.of(planPath_); });
                enters = folder.decisions[i] == Decision::folder;
            }
            if (!enters) continue;
            auto inner = std::make_shared<AheadFolder>();
            inner->path = planPath_;
            folder.inside[i] = inner;
            entered_.push_back(std::move(inner));
        }
        ahead_.readLater(entered_);
        frontier_.insert(frontier_.begin(), entered_.begin(), entered_.end());
    }

    // Waits for `folder`, planning what is read meanwhile; plans it.
    void awaitPlanned(const AheadPtr& folder) {
        if (folder->state.load(std::memory_order_acquire) == AheadFolder::working) ahead_.readHere(*folder);
        while (folder->state.load(std::memory_order_acquire) == AheadFolder::working) {
            const uint64_t seen = ahead_.readCount();
            bool planned = false;
            constexpr std::size_t lookedAt = 64;
            for (std::size_t k = 0; k < frontier_.size() && k < lookedAt && !planned; ++k) {
                AheadPtr next = frontier_[k];
                if (next->planned) {
                    frontier_.erase(frontier_.begin() + static_cast<std::ptrdiff_t>(k--));
                    continue;
                }
                if (next->state.load(std::memory_order_acquire) != AheadFolder::ready) continue;
                frontier_.erase(frontier_.begin() + static_cast<std::ptrdiff_t>(k));
                if (!next->failure && next->listing.ok()) plan(*next);
                planned = true;
            }
            if (planned) continue;
            // Nothing read to plan: the walk reads the next folder no reader has begun.
            AheadPtr unread;
            for (std::size_t k = 0; k < frontier_.size() && k < lookedAt && !unread; ++k)
                if (frontier_[k]->state.load(std::memory_order_acquire) == AheadFolder::queued) unread = frontier_[k];
            if (unread)
                ahead_.readHere(*unread);
            else
                ahead_.awaitChange(*folder, seen);
        }
        ahead_.await(*folder);
        if (!folder->planned && folder->listing.ok()) plan(*folder);
    }

    const Exclusions& exclusions_;
    const bool asksIgnore_;
    const FileWalker::SkipTest& skip_;
    const bool includeFolders_;
    const Sink& sink_;
    FileWalker::ErrorBox box_;
    // The folders the walk is in, each with the position of its next entry.
    std::vector<std::pair<AheadPtr, std::size_t>> stack_;
    // The current entry: its folder, position, path, and the folder it is when
    // the walk will enter it.
    AheadFolder* folder_ = nullptr;
    std::size_t index_ = 0;
    std::string path_;
    AheadPtr inner_;
    // Planning runs between the walk's own steps, with its own path and URL.
    std::string planPath_;
    LazyURL planURL_;
    // The folders a plan hands to the readers.
    std::vector<AheadPtr> entered_;
    // Folders handed to the readers and not yet planned, the deepest first: the
    // walk plans those that are read while it waits, so that the readers can go
    // on below them.
    std::deque<AheadPtr> frontier_;
    ReadAhead ahead_; // last, so that its readers stop before anything else of the walk goes
};

} // namespace

void walkFolderAhead(ScanContext& context, const std::string& rootPath, platform::DirectoryListing listing,
                     const std::unordered_set<std::string>& nested, const FileWalker::SkipTest& skip,
                     bool includeFolders, const Sink& visit, const platform::FileFacts& files, unsigned threads) {
    AheadWalk(context, nested, skip, includeFolders, visit, files, threads).run(context, rootPath, std::move(listing),
                                                                                 files);
}

} // namespace orvo::walker_detail

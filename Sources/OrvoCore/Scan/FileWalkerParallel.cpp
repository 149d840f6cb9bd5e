// The walk spread over several threads: walkInParallel.

#include "OrvoCore/Scan/FileWalkerInternals.hpp"
#include "OrvoCore/Scan/StealingPool.hpp"

#include <algorithm>
#include <dirent.h>
#include <iterator>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace orvo {

namespace {

using namespace walker_detail;

// A folder waiting to be read, with the positions of its entries' walk order.
struct ParallelFolder {
    std::string path;
    platform::DirectoryListing listing;
    FileWalker::FolderSink::Token token = nullptr;
    std::vector<uint32_t> order;
};

// A place that could not be read, where the one-thread walk would meet it.
struct Unread {
    std::vector<uint32_t> order;
    std::string path;
    std::optional<std::error_code> error;
};

class ParallelWalk {
public:
    ParallelWalk(ScanContext& context, const FileWalker::SkipTest& skip, FileWalker::FolderSink& sink,
                 unsigned threads, const platform::FileFacts& files)
        : context_(context), skip_(skip), sink_(sink), files_(files),
          systemWalked_(context.entersSystemFolders()), asksIgnore_(!context.exclusions.ignoresNothing()),
          unread_(threads) {
        pool_.emplace(threads, [this](std::unique_ptr<ParallelFolder>& folder, unsigned worker) {
            read(*folder, worker);
        }, currentStopToken());
    }

    // Walks the folder; on failure the places not read so far are dropped, as
    // a failed one-thread walk drops them.
    void run(const std::string& rootPath, platform::DirectoryListing listing, FileWalker::FolderSink::Token root) {
        auto folder = std::make_unique<ParallelFolder>();
        folder->path = rootPath;
        folder->listing = std::move(listing);
        folder->token = root;
        budget_.opened(folder->listing);
        pool_->push(0, std::move(folder));
        try {
            pool_->waitIdle();
        } catch (...) {
            pool_.reset(); // every thread joined
            throw;
        }
        pool_.reset();
        std::vector<Unread> all;
        for (auto& some : unread_) std::move(some.begin(), some.end(), std::back_inserter(all));
        std::sort(all.begin(), all.end(), [](const Unread& a, const Unread& b) { return a.order < b.order; });
        FileWalker::ErrorBox box;
        for (auto& place : all) box.add(URL(place.path), place.error);
        for (const auto& [place, error] : box.items())
            context_.notChecked(place, FileWalker::reason(place, error, files_));
    }

private:
    void read(ParallelFolder& folder, unsigned worker) {
        // What was handed out of a folder stays when the walk stops in it.
        try {
            readEntries(folder, worker);
        } catch (...) {
            budget_.closed(folder.listing);
            sink_.folderDone(worker, folder.token);
            throw;
        }
        budget_.closed(folder.listing);
        sink_.folderDone(worker, folder.token);
    }

    // The current entry of a folder one thread reads, for handleEntry.
    class FolderEntry {
    public:
        FolderEntry(ParallelWalk& walk, ParallelFolder& folder, unsigned worker)
            : walk_(walk), folder_(folder), worker_(worker), handle_(folder.path, folder.listing),
              order_(folder.order) {
            order_.push_back(0);
            joinPath(path_, folder_.path, "", 0);
            prefixLength_ = path_.size();
        }

        // Moves to entry `i` of the folder.
        void moveTo(std::size_t i) {
            index_ = i;
            url_.reset();
            name_ = folder_.listing.name(i);
            nameLength_ = folder_.listing.nameLength(i);
            path_.resize(prefixLength_);
            path_.append(name_, nameLength_);
            order_.back() = static_cast<uint32_t>(i);
        }

        const std::string& path() const { return path_; }
        // Every thread counting every entry on one shared counter would keep
        // them waiting on each other: a thread counts a run of its folder's
        // entries at a time (the run always ends at the current entry).
        void countExamined(ScanContext&) {
            if (uncounted_++ == 0) firstUncounted_ = index_;
            if (uncounted_ == countedTogether) tellCounted();
        }
        // Counts the entries met since the last count; each progress report
        // due among them names the entry it falls on.
        void tellCounted() {
            if (uncounted_ == 0) return;
            const std::size_t first = firstUncounted_;
            walk_.context_.examiningPaths(static_cast<int64_t>(std::exchange(uncounted_, 0)), [&](int64_t k) {
                std::string path = path_.substr(0, prefixLength_);
                const std::size_t at = first + static_cast<std::size_t>(k);
                path.append(folder_.listing.name(at), folder_.listing.nameLength(at));
                return path;
            });
        }
        const std::optional<ResourceValues>& values() {
            values_ = walk_.files_.values(handle_.place(path_, name_));
            return values_;
        }
        bool listedAsFolder() const { return folder_.listing.type(index_) == DT_DIR; }
        Decision decide(const ResourceValues& values) {
            return walker_detail::decide(walk_.context_.exclusions, walk_.systemWalked_, walk_.asksIgnore_, walk_.noNested_,
                                walk_.skip_, path_,
                                std::string_view(name_, nameLength_), values,
                                [this]() -> const URL& { return url_.of(path_); }, &walk_.ignoreLock_);
        }
        void visit(FileWalker::Entry kind, const ResourceValues& values) {
            walk_.sink_.visit(worker_, folder_.token, path_, kind, values, order_);
        }
        int openFolder() {
            inner_ = walk_.files_.list(handle_.place(path_, name_));
            return inner_.error();
        }
        // Folders are always handed out here; one without values is entered unvisited.
        void enter(const ResourceValues* values) {
            FileWalker::FolderSink& sink = walk_.sink_;
            const auto token = values ? sink.visit(worker_, folder_.token, path_, FileWalker::Entry::folder, *values,
                                                   order_)
                                      : sink.enter(worker_, folder_.token, path_, order_);
            walk_.budget_.opened(inner_);
            auto next = std::make_unique<ParallelFolder>();
            next->path = path_;
            next->listing = std::move(inner_);
            next->token = token;
            next->order = order_;
            walk_.pool_->push(worker_, std::move(next));
        }
        void unreadable(std::optional<std::error_code> error) {
            walk_.unread_[worker_].push_back({order_, path_, error});
        }

    private:
        ParallelWalk& walk_;
        ParallelFolder& folder_;
        const unsigned worker_;
        const FolderHandle handle_;
        std::vector<uint32_t> order_;
        static constexpr std::size_t countedTogether = 64;
        std::size_t index_ = 0;
        const char* name_ = "";
        std::size_t nameLength_ = 0;
        std::string path_;
        std::size_t prefixLength_ = 0; // of the folder's path and the "/" after it
        std::size_t uncounted_ = 0;
        std::size_t firstUncounted_ = 0;
        std::optional<ResourceValues> values_;
        platform::DirectoryListing inner_;
        LazyURL url_;
    };

    void readEntries(ParallelFolder& folder, unsigned worker) {
        FolderEntry entry(*this, folder, worker);
        try {
            for (std::size_t i = 0; i < folder.listing.size(); ++i) {
                entry.moveTo(i);
                handleEntry(context_, entry);
            }
        } catch (...) {
            // What was examined before the walk stopped is counted all the same.
            entry.tellCounted();
            throw;
        }
        entry.tellCounted();
    }

    ScanContext& context_;
    const FileWalker::SkipTest& skip_;
    FileWalker::FolderSink& sink_;
    const platform::FileFacts& files_;
    const bool systemWalked_;
    const bool asksIgnore_;
    const std::unordered_set<std::string> noNested_;
    std::mutex ignoreLock_;
    DescriptorBudget budget_;
    std::vector<std::vector<Unread>> unread_; // one list per thread
    std::optional<StealingPool<std::unique_ptr<ParallelFolder>>> pool_;
};

} // namespace

namespace FileWalker {

bool walkInParallel(ScanContext& context, const SkipTest& skip, FolderSink& sink, FolderSink::Token root,
                    unsigned threads, const platform::FileFacts& files) {
    if (context.scope.locations.size() != 1) return false;
    const URL& location = context.scope.locations.front();
    const std::string rootPath = standardizedPath(location);
    // Every test walkScope makes of a location, without recording anything.
    if (!platform::existsFollowingLinks(rootPath) ||
        excludedPath(context.exclusions, context.entersSystemFolders(), rootPath) ||
        context.exclusions.ignore(location) == IgnoreMatch::tree)
        return false;
    const auto values = files.values(Place::at(rootPath));
    if (!values || values->isSymbolicLink || Exclusions::isBookkeepingName(platform::lastPathComponent(rootPath)) ||
        values->isPackage || !values->isDirectory)
        return false;
    auto listing = files.list(Place::at(rootPath));
    if (!listing.ok()) return false;
    ParallelWalk walk(context, skip, sink, threads == 0 ? defaultThreads() : threads, files);
    walk.run(rootPath, std::move(listing), root);
    return true;
}

} // namespace FileWalker
} // namespace orvo

#include "OrvoCore/Scan/FileWalker.hpp"


#include "OrvoCore/Scan/StealingPool.hpp"
#include "OrvoCore/Text/FixedTexts.hpp"
#include "Platform/Descriptor.hpp"
#include "Platform/Paths.hpp"
#include "Platform/Tasks.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace orvo {

namespace {

using platform::Place;

// A folder that opens yet cannot be listed.
constexpr std::string_view rUnreadable = "unreadable";

// The path text of a URL in standard form. Most URLs handed in already are, and
// the probes run once per file, so the full normalisation runs only when needed.
std::string pathText(const URL& url) {
    const std::string& p = url.native();
    bool standard = !p.empty() && p.front() == '/' && (p.size() == 1 || p.back() != '/') &&
                    p.find("//") == std::string::npos && p.find("/./") == std::string::npos &&
                    p.find("/../") == std::string::npos && !p.ends_with("/.") && !p.ends_with("/..");
    return standard ? p : standardizedPath(url);
}

// The paths of the other scope locations that lie strictly inside `root`: the
// walk of `root` passes over them, since each is walked as a root of its own.
std::unordered_set<std::string> nestedLocations(const std::vector<std::string>& roots, const std::string& root) {
    std::unordered_set<std::string> nested;
    for (const auto& other : roots)
        if (other != root && isAtOrUnder(other, root)) nested.insert(other);
    return nested;
}

// Makes `url` the URL of the entry at `path`, whose last component is `name`.
// Entries of one folder come one after another, so most URLs differ from the
// last one only in that component: changing it is cheaper than parsing the
// whole path again.
void setEntryURL(URL& url, const std::string& path, std::string_view name) {
    const std::string& last = url.native();
    const std::size_t folderLength = path.size() - name.size();
    if (folderLength > 1 && last.size() > folderLength && last.compare(0, folderLength, path, 0, folderLength) == 0 &&
        last.find('/', folderLength) == std::string::npos) {
        url.replace_filename(name);
    } else {
        url = URL(path);
    }
}

// What the walk does with an entry whose values were read. The tests run in
// the walk's order, so the first that holds decides.
enum class Decision { passOver, hidden, bookkeeping, bundle, folder, file };

// The exclusions' test of a path, for a walk that enters the system folders or not.
bool excludedPath(const Exclusions& exclusions, bool systemWalked, std::string_view path) {
    return systemWalked ? exclusions.excludesPathBesideSystemFolders(path, false) : exclusions.excludesPath(path, false);
}

// The first tests of decide, which ask none of the caller's functions and so
// can be made on any thread: true when they pass the entry over.
bool passedOver(const Exclusions& exclusions, bool systemWalked, const std::unordered_set<std::string>& nested,
                const std::string& path, const ResourceValues& values) {
    return values.isSymbolicLink || (!nested.empty() && nested.contains(path)) ||
           excludedPath(exclusions, systemWalked, path);
}

// The rest of decide, for an entry passedOver let through.
template <class MakeURL>
Decision decideRest(const Exclusions& exclusions, bool asksIgnore, const FileWalker::SkipTest& skip,
                    std::string_view name, const ResourceValues& values, MakeURL&& entryURL,
                    std::mutex* ignoreLock = nullptr) {
    if (skip && skip(entryURL(), values)) return Decision::passOver;
    IgnoreMatch match = IgnoreMatch::none;
    if (asksIgnore) {
        // The ignore rule is the settings' own function, never asked from two threads at once.
        std::unique_lock guard = ignoreLock ? std::unique_lock(*ignoreLock) : std::unique_lock<std::mutex>();
        match = exclusions.ignore(entryURL());
    }
    switch (match) {
    case IgnoreMatch::tree:
        return Decision::hidden;
    case IgnoreMatch::item:
        // A plain folder's own rule hides nothing: what is inside is asked on its own.
        if (values.isPackage || !values.isDirectory) return Decision::hidden;
        break;
    case IgnoreMatch::none:
        break;
    }
    if (Exclusions::isBookkeepingName(name)) return Decision::bookkeeping;
    if (values.isPackage) return Decision::bundle;
    if (values.isDirectory) return Decision::folder;
    if (values.isRegularFile) return Decision::file;
    return Decision::passOver;
}

template <class MakeURL>
Decision decide(const Exclusions& exclusions, bool systemWalked, bool asksIgnore,
                const std::unordered_set<std::string>& nested, const FileWalker::SkipTest& skip, const std::string& path,
                std::string_view name, const ResourceValues& values, MakeURL&& entryURL,
                std::mutex* ignoreLock = nullptr) {
    if (passedOver(exclusions, systemWalked, nested, path, values)) return Decision::passOver;
    return decideRest(exclusions, asksIgnore, skip, name, values, entryURL, ignoreLock);
}

// What the shared walk hands on: the object's path text, and its URL where one
// is at hand already (a scope location, or an entry the walk made one for).
using Sink = std::function<void(const std::string&, const URL*, FileWalker::Entry, const ResourceValues&)>;

// What every walk does with one entry of a folder it has listed, whichever
// engine drives it: cancellation, progress, then what the decision about the
// entry means. The engines differ in where values and decisions come from, how
// a folder is opened and entered, and where visits and unreadable places go,
// which `entry` supplies (EnumeratedEntry, AheadWalk, ParallelWalk::FolderEntry):
//   path()            the entry's path text;
//   countExamined(context)  counts it as examined, telling progress when due;
//   values()          its values, read once progress has been told;
//   listedAsFolder()  for an entry without values: to be entered all the same;
//   decide(values)    the Decision, asking skip and the ignore rule at most once;
//   visit(kind, values)
//   openFolder()      lists a folder about to be entered: 0 or the errno;
//   enter(values)     enters the folder just opened, visiting it first when
//                     `values` is given and folders are visited;
//   unreadable(error) records a folder that could not be opened.
template <class WalkEntry>
void handleEntry(ScanContext& context, WalkEntry& entry) {
    using FileWalker::Entry;
    checkCancellation();
    entry.countExamined(context);
    const std::optional<ResourceValues>& values = entry.values();
    if (!values) {
        // Entered all the same when the listing says it is a folder.
        if (!entry.listedAsFolder()) return;
        if (const int error = entry.openFolder(); error != 0)
            entry.unreadable(std::error_code(error, std::system_category()));
        else
            entry.enter(nullptr);
        return;
    }
    switch (entry.decide(*values)) {
    case Decision::passOver:
        break;
    case Decision::hidden:
        context.count(ScanCount::hiddenByIgnoreList, 1);
        break;
    case Decision::bookkeeping:
        entry.visit(Entry::bookkeeping, *values);
        break;
    case Decision::bundle:
        entry.visit(Entry::bundle, *values);
        break;
    case Decision::folder:
        if (entry.openFolder() != 0)
            entry.unreadable(std::nullopt);
        else
            entry.enter(&*values);
        break;
    case Decision::file:
        entry.visit(Entry::file, *values);
        break;
    }
}

// The entry a URL is made for only when something asks for one; most entries never need one.
class LazyURL {
public:
    void reset() { made_ = false; }
    const URL* ifMade() const { return made_ ? &url_ : nullptr; }
    // Made from the entry's path alone.
    const URL& of(const std::string& path) {
        if (!made_) {
            url_ = URL(path);
            made_ = true;
        }
        return url_;
    }
    // Made by changing the last component of the URL made before (setEntryURL).
    const URL& following(const std::string& path, std::string_view name) {
        if (!made_) {
            setEntryURL(url_, path, name);
            made_ = true;
        }
        return url_;
    }

private:
    URL url_;
    bool made_ = false;
};

// ---- The walk on the calling thread alone

// The current entry of a one-thread walk, which the tree enumerator reads and
// enters; folders without values are entered by the enumerator itself, which
// reports those it can't list.
class EnumeratedEntry {
public:
    EnumeratedEntry(ScanContext& context, platform::TreeEnumerator& entries, const std::unordered_set<std::string>& nested,
                    const FileWalker::SkipTest& skip, bool includeFolders, const Sink& sink, FileWalker::ErrorBox& box)
        : exclusions_(context.exclusions), systemWalked_(context.entersSystemFolders()),
          asksIgnore_(!exclusions_.ignoresNothing()), entries_(entries),
          nested_(nested), skip_(skip), includeFolders_(includeFolders), sink_(sink), box_(box) {}

    // Moves to the next entry; false at the end of the walk.
    bool next() {
        url_.reset();
        return entries_.next();
    }

    const std::string& path() const { return entries_.path(); }
    void countExamined(ScanContext& context) const { context.examiningPath(path()); }
    const std::optional<ResourceValues>& values() const { return entries_.values(); }
    bool listedAsFolder() const { return false; }
    Decision decide(const ResourceValues& values) {
        const Decision decision = orvo::decide(exclusions_, systemWalked_, asksIgnore_, nested_, skip_, path(), entries_.name(),
                                               values, [this]() -> const URL& { return url(); });
        if (decision != Decision::folder) entries_.skipDescendants(); // the enumerator never enters packages
        return decision;
    }
    void visit(FileWalker::Entry kind, const ResourceValues& values) { sink_(path(), url_.ifMade(), kind, values); }
    // The listing read here is the one the walk goes on with.
    int openFolder() { return entries_.listCurrent(); }
    void enter(const ResourceValues* values) {
        if (values && includeFolders_) visit(FileWalker::Entry::folder, *values);
    }
    void unreadable(std::optional<std::error_code> error) {
        entries_.skipDescendants();
        box_.add(url(), error);
    }

private:
    const URL& url() { return url_.following(entries_.path(), entries_.name()); }

    const Exclusions& exclusions_;
    const bool systemWalked_;
    const bool asksIgnore_;
    platform::TreeEnumerator& entries_;
    const std::unordered_set<std::string>& nested_;
    const FileWalker::SkipTest& skip_;
    const bool includeFolders_;
    const Sink& sink_;
    FileWalker::ErrorBox& box_;
    LazyURL url_;
};

void walkFolder(ScanContext& context, const std::string& rootPath,
                platform::DirectoryListing listing, const std::unordered_set<std::string>& nested,
                const FileWalker::SkipTest& skip, bool includeFolders, const Sink& visit,
                const platform::FileFacts& files) {
    FileWalker::ErrorBox box;
    platform::TreeEnumerator entries(files, rootPath, std::move(listing), {.skipsPackageDescendants = true},
                                     [&box](const std::string& path, int error) {
                                         box.add(URL(path), std::error_code(error, std::system_category()));
                                     });
    EnumeratedEntry entry(context, entries, nested, skip, includeFolders, visit, box);
    while (entry.next()) handleEntry(context, entry);
    for (const auto& [place, error] : box.items()) context.notChecked(place, FileWalker::reason(place, error, files));
}

// ---- Reading folders on several threads

// The path of the entry `name` of the folder at `folder`.
void joinPath(std::string& into, const std::string& folder, const char* name, std::size_t length) {
    into.assign(folder);
    if (into.empty() || into.back() != '/') into += '/';
    into.append(name, length);
}

// Listings waiting to be read keep their folders open, up to this many in all;
// past it a listing gives its descriptor up and its folder is opened again
// when read.
constexpr int maxWaitingDescriptors = 96;

class DescriptorBudget {
public:
    void opened(platform::DirectoryListing& listing) {
        if (listing.descriptor() < 0) return;
        if (held_.fetch_add(1) >= maxWaitingDescriptors) {
            listing.closeDescriptor();
            held_.fetch_sub(1);
        }
    }
    void closed(platform::DirectoryListing& listing) {
        if (listing.descriptor() < 0) return;
        listing.closeDescriptor();
        held_.fetch_sub(1);
    }

private:
    std::atomic<int> held_{0};
};

// The folder a listing's entries are read relative to: the listing's own
// descriptor, or, once that was given up, the folder opened again by path.
class FolderHandle {
public:
    FolderHandle(const std::string& path, const platform::DirectoryListing& listing) {
        fd_ = listing.descriptor();
        if (fd_ >= 0) return;
        platform::PlaceAt at(path);
        if (at.ok()) own_.reset(::openat(at.folder(), at.name(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        fd_ = own_.get();
    }
    // `path` is the entry's whole path and `name` its last component.
    Place place(const std::string& path, const char* name) const {
        return fd_ >= 0 ? Place{path, fd_, name} : Place::at(path);
    }

private:
    int fd_ = -1;
    platform::Descriptor own_;
};

// ---- The walk with folders read ahead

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

void walkFolderAhead(ScanContext& context, const std::string& rootPath, platform::DirectoryListing listing,
                     const std::unordered_set<std::string>& nested, const FileWalker::SkipTest& skip,
                     bool includeFolders, const Sink& visit, const platform::FileFacts& files, unsigned threads) {
    AheadWalk(context, nested, skip, includeFolders, visit, files, threads).run(context, rootPath, std::move(listing),
                                                                                 files);
}

void walkScope(ScanContext& context, const FileWalker::SkipTest& skip, bool includeFolders, const Sink& visit,
               const platform::FileFacts& files, unsigned threads) {
    if (threads == 0) threads = FileWalker::defaultThreads();
    using FileWalker::Entry;
    std::vector<std::string> rootPaths;
    rootPaths.reserve(context.scope.locations.size());
    for (const auto& location : context.scope.locations) rootPaths.push_back(standardizedPath(location));

    for (std::size_t i = 0; i < rootPaths.size(); ++i) {
        const URL& root = context.scope.locations[i];
        const std::string& rootPath = rootPaths[i];
        // The scan engine reports missing locations itself.
        if (!platform::existsFollowingLinks(rootPath)) continue;
        if (excludedPath(context.exclusions, context.entersSystemFolders(), rootPath)) {
            context.notChecked(root, NotCheckedReason::excluded());
            continue;
        }
        if (context.exclusions.ignore(root) == IgnoreMatch::tree) {
            context.count(ScanCount::hiddenByIgnoreList, 1);
            continue;
        }
        auto values = files.values(Place::at(rootPath));
        if (!values) {
            context.notChecked(root, NotCheckedReason::ioError(std::string(S::rCouldNotEnumerate)));
            continue;
        }
        if (values->isSymbolicLink) {
            context.notChecked(root, NotCheckedReason::ioError(std::string(S::rLink)));
            continue;
        }
        if (Exclusions::isBookkeepingName(platform::lastPathComponent(rootPath))) {
            visit(rootPath, &root, Entry::bookkeeping, *values);
        } else if (values->isPackage) {
            visit(rootPath, &root, Entry::bundle, *values);
        } else if (values->isDirectory) {
            auto listing = files.list(Place::at(rootPath));
            if (!listing.ok()) {
                context.notChecked(root, FileWalker::reason(root, std::nullopt, files));
                continue;
            }
            if (threads > 1)
                walkFolderAhead(context, rootPath, std::move(listing), nestedLocations(rootPaths, rootPath), skip,
                                includeFolders, visit, files, threads - 1);
            else
                walkFolder(context, rootPath, std::move(listing), nestedLocations(rootPaths, rootPath), skip,
                           includeFolders, visit, files);
        } else if (values->isRegularFile) {
            visit(rootPath, &root, Entry::file, *values);
        }
    }
}

// ---- The walk spread over several threads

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
            return orvo::decide(walk_.context_.exclusions, walk_.systemWalked_, walk_.asksIgnore_, walk_.noNested_,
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

unsigned defaultThreads() { return std::max(1u, std::thread::hardware_concurrency()); }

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

void ErrorBox::add(const URL& url, std::optional<std::error_code> error) {
    std::lock_guard guard(lock_);
    if (seen_.insert(url.native()).second) items_.emplace_back(url, error);
}

std::vector<ErrorBox::Item> ErrorBox::items() const {
    std::lock_guard guard(lock_);
    return items_;
}

void walk(ScanContext& context, const SkipTest& skip, bool includeFolders, const Visitor& visit,
          const platform::FileFacts& files, unsigned threads) {
    URL made;
    walkScope(
        context, skip, includeFolders,
        [&](const std::string& path, const URL* known, Entry entry, const ResourceValues& values) {
            if (!known) {
                setEntryURL(made, path, platform::lastPathComponent(path));
                known = &made;
            }
            visit(*known, entry, values);
        },
        files, threads);
}

void walkPaths(ScanContext& context, const SkipTest& skip, bool includeFolders, const PathVisitor& visit,
               const platform::FileFacts& files, unsigned threads) {
    walkScope(
        context, skip, includeFolders,
        [&](const std::string& path, const URL*, Entry entry, const ResourceValues& values) {
            visit(path, entry, values);
        },
        files, threads);
}

namespace {
Tree summarizeListing(const std::string& path, platform::DirectoryListing listing,
                      const std::optional<platform::VolumeIdentity>& volume, const std::function<void()>& tick,
                      const platform::FileFacts& files) {
    Tree tree;
    if (!listing.ok()) return tree;
    // Packages and hidden entries are entered; folders that cannot be read are passed over.
    platform::TreeEnumerator entries(files, path, std::move(listing), {});
    while (entries.next()) {
        tick();
        const auto& values = entries.values();
        if (!values || values->isSymbolicLink) continue;
        if (volume && values->volume != *volume) {
            tree.hasMount = true;
            entries.skipDescendants();
            continue;
        }
        if (values->isUserImmutable) tree.hasLocked = true;
        ++tree.count;
        if (values->isDataless) tree.hasDataless = true;
        if (values->isRegularFile) {
            // Every path of a hard-linked file adds its full size.
            tree.logical += values->fileSize.value_or(0);
            tree.allocated += values->totalFileAllocatedSize.value_or(values->fileSize.value_or(0));
            const auto& modified = values->contentModificationDate;
            if (modified && (!tree.newest || *modified > *tree.newest)) tree.newest = modified;
        }
    }
    return tree;
}
} // namespace

Tree summarize(const URL& url, const std::function<void()>& tick, const platform::FileFacts& files) {
    const std::string path = pathText(url);
    std::optional<platform::VolumeIdentity> volume;
    if (auto own = files.values(Place::at(path))) volume = own->volume;
    return summarizeListing(path, files.list(Place::at(path)), volume, tick, files);
}

Tree treeToEnd(const std::string& path, platform::DirectoryListing listing, const platform::VolumeIdentity& volume,
               const platform::FileFacts& files) {
    return summarizeListing(path, std::move(listing), volume, [] {}, files);
}

Tree tree(const URL& url, const platform::FileFacts& files) {
    return summarize(url, [] { checkCancellation(); }, files);
}

Tree treeToEnd(const URL& url, const platform::FileFacts& files) {
    return summarize(url, [] {}, files);
}

namespace {
// The three system errors that stand for a reason of their own.
std::optional<NotCheckedReason> reasonForErrno(int code) {
    switch (code) {
    case EPERM:
        return NotCheckedReason::needsFullDiskAccess();
    case ENOENT:
        return NotCheckedReason::volumeUnavailable();
    case EACCES:
        return NotCheckedReason::permissionDenied();
    default:
        return std::nullopt;
    }
}
} // namespace

std::optional<NotCheckedReason> map(const std::error_code& error) {
    if (error.category() != std::system_category() && error.category() != std::generic_category())
        return std::nullopt;
    return reasonForErrno(error.value());
}

NotCheckedReason reason(const URL& url, const std::optional<std::error_code>& error,
                        const platform::FileFacts& files) {
    if (error)
        if (auto mapped = map(*error)) return *mapped;
    const std::string path = pathText(url);
    const int e = files.probe(Place::at(path));
    if (e == 0) return NotCheckedReason::ioError(std::string(rUnreadable));
    return reasonForErrno(e).value_or(NotCheckedReason::ioError(std::system_category().message(e)));
}

std::optional<ResourceValues> values(const URL& url, const platform::FileFacts& files) {
    const std::string path = pathText(url);
    return files.values(Place::at(path));
}

bool isReadableDirectory(const URL& url, const platform::FileFacts& files) {
    const std::string path = pathText(url);
    return files.list(Place::at(path)).ok();
}

bool isDataless(const URL& url, const platform::FileFacts& files) {
    auto v = values(url, files);
    return v && v->isDataless;
}

std::optional<std::string> identity(const URL& url, const platform::FileFacts& files) {
    auto v = values(url, files);
    if (!v) return std::nullopt;
    return std::to_string(v->volume.device) + ":" + std::to_string(v->inode);
}

bool sharesStorage(const URL& url, int64_t allocated, const platform::FileFacts& files) {
    if (allocated <= 0) return false;
    const std::string path = pathText(url);
    return files.sharesStorage(Place::at(path), allocated);
}

} // namespace FileWalker

ScanItem ScanItem::from(const URL& url, FileWalker::Entry entry, const ResourceValues& values, std::string reason,
                        std::optional<std::string> category, const std::optional<FileWalker::Tree>& tree) {
    return from(url, entry, values, std::move(reason), std::move(category), tree, platform::FileFacts::live());
}

ScanItem ScanItem::from(const URL& url, FileWalker::Entry entry, const ResourceValues& values, std::string reason,
                        std::optional<std::string> category, const std::optional<FileWalker::Tree>& tree,
                        const platform::FileFacts& files) {
    using FileWalker::Entry;
    ScanItem item;
    item.url = url;
    item.kind = entry == Entry::file ? ItemKind::file : entry == Entry::bundle ? ItemKind::bundle : ItemKind::folder;
    if (entry == Entry::file) {
        item.logicalSize = values.fileSize.value_or(0);
        item.allocatedSize =
            values.totalFileAllocatedSize.value_or(values.fileAllocatedSize.value_or(values.fileSize.value_or(0)));
    } else {
        const FileWalker::Tree summary = tree ? *tree : FileWalker::tree(url, files);
        item.logicalSize = summary.logical;
        item.allocatedSize = summary.allocated;
        item.newestInside = summary.newest;
    }
    item.created = values.creationDate;
    item.modified = values.contentModificationDate;
    item.category = std::move(category);
    item.reason = std::move(reason);
    item.safety = entry == Entry::bookkeeping ? SafetyClass::system() : SafetyClass::removable();
    item.removalClass = RemovalClass::ordinary;
    item.isLocked = values.isUserImmutable;
    return item;
}

} // namespace orvo

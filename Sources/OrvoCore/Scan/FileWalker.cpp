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
#include <thread>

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

// The first tests of decide, which ask none of the caller's functions and so
// can be made on any thread: true when they pass the entry over.
bool passedOver(const Exclusions& exclusions, const std::unordered_set<std::string>& nested, const std::string& path,
                const ResourceValues& values) {
    return values.isSymbolicLink || (!nested.empty() && nested.contains(path)) || exclusions.excludesPath(path, false);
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
Decision decide(const Exclusions& exclusions, bool asksIgnore, const std::unordered_set<std::string>& nested,
                const FileWalker::SkipTest& skip, const std::string& path, std::string_view name,
                const ResourceValues& values, MakeURL&& entryURL, std::mutex* ignoreLock = nullptr) {
    if (passedOver(exclusions, nested, path, values)) return Decision::passOver;
    return decideRest(exclusions, asksIgnore, skip, name, values, entryURL, ignoreLock);
}

// What the shared walk hands on: the object's path text, and its URL where one
// is at hand already (a scope location, or an entry the walk made one for).
using Sink = std::function<void(const std::string&, const URL*, FileWalker::Entry, const ResourceValues&)>;

void walkFolder(ScanContext& context, const std::string& rootPath,
                platform::DirectoryListing listing, const std::unordered_set<std::string>& nested,
                const FileWalker::SkipTest& skip, bool includeFolders, const Sink& visit,
                const platform::FileFacts& files) {
    using FileWalker::Entry;
    const Exclusions& exclusions = context.exclusions;
    const bool asksIgnore = !exclusions.ignoresNothing();
    FileWalker::ErrorBox box;
    platform::TreeEnumerator entries(files, rootPath, std::move(listing), {.skipsPackageDescendants = true},
                                     [&box](const std::string& path, int error) {
                                         box.add(URL(path), std::error_code(error, std::system_category()));
                                     });
    // Made only when something asks for it; most entries never need one.
    URL url;
    bool urlMade = false;
    const auto entryURL = [&]() -> const URL& {
        if (!urlMade) {
            setEntryURL(url, entries.path(), entries.name());
            urlMade = true;
        }
        return url;
    };
    while (entries.next()) {
        checkCancellation();
        urlMade = false;
        const std::string& path = entries.path();
        context.examiningPath(path);
        const auto& values = entries.values();
        if (!values) continue;
        const Decision decision = decide(exclusions, asksIgnore, nested, skip, path, entries.name(), *values, entryURL);
        if (decision != Decision::folder) entries.skipDescendants();
        const URL* known = urlMade ? &url : nullptr;
        switch (decision) {
        case Decision::passOver:
            break;
        case Decision::hidden:
            context.count(ScanCount::hiddenByIgnoreList, 1);
            break;
        case Decision::bookkeeping:
            visit(path, known, Entry::bookkeeping, *values);
            break;
        case Decision::bundle:
            visit(path, known, Entry::bundle, *values); // the enumerator never enters packages
            break;
        case Decision::folder:
            // The listing read here is the one the walk goes on with.
            if (entries.listCurrent() != 0) {
                entries.skipDescendants();
                box.add(entryURL(), std::nullopt);
            } else if (includeFolders) {
                visit(path, known, Entry::folder, *values);
            }
            break;
        case Decision::file:
            visit(path, known, Entry::file, *values);
            break;
        }
    }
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
    ReadAhead(unsigned threads, const Exclusions& exclusions, const std::unordered_set<std::string>& nested,
              const platform::FileFacts& files)
        : exclusions_(exclusions), nested_(nested), files_(files),
          pool_(threads, [this](AheadPtr& folder, unsigned) { read(*folder); }, currentStopToken(),
                [this] { return held_.load(std::memory_order_relaxed) < maxHeldEntries; }) {}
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
                folder.passed[i] = values && passedOver(exclusions_, nested_, path, *values);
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
    const std::unordered_set<std::string>& nested_;
    const platform::FileFacts& files_;
    std::atomic<int64_t> held_{0};
    std::atomic<uint64_t> generation_{0};
    std::atomic<bool> stopping_{false};
    std::mutex lock_;
    std::condition_variable readied_;
    StealingPool<AheadPtr> pool_; // last: its workers use everything above
};

// walkFolder with the folders read ahead on `threads` threads: the same tests,
// visits and records, in the same order.
void walkFolderAhead(ScanContext& context, const std::string& rootPath, platform::DirectoryListing listing,
                     const std::unordered_set<std::string>& nested, const FileWalker::SkipTest& skip,
                     bool includeFolders, const Sink& visit, const platform::FileFacts& files, unsigned threads) {
    using FileWalker::Entry;
    const Exclusions& exclusions = context.exclusions;
    const bool asksIgnore = !exclusions.ignoresNothing();
    FileWalker::ErrorBox box;
    ReadAhead ahead(threads, exclusions, nested, files);
    std::string path;
    URL url;
    bool urlMade = false;
    const auto entryURL = [&]() -> const URL& {
        if (!urlMade) {
            url = URL(path);
            urlMade = true;
        }
        return url;
    };
    // What the walk does with each entry of a folder it enters, and the folders
    // it will enter handed to the readers.
    std::vector<AheadPtr> entered;
    // Folders handed to the readers and not yet planned, the deepest first: the
    // walk plans those that are read while it waits, so that the readers can go
    // on below them.
    std::deque<AheadPtr> frontier;
    // Planning runs between the walk's own steps, with its own path and URL.
    std::string planPath;
    URL planned;
    bool planURLMade = false;
    const auto planURL = [&]() -> const URL& {
        if (!planURLMade) {
            planned = URL(planPath);
            planURLMade = true;
        }
        return planned;
    };
    const auto plan = [&](AheadFolder& folder) {
        folder.planned = true;
        const std::size_t n = folder.values.size();
        folder.decisions.assign(n, Decision::passOver);
        folder.inside.assign(n, nullptr);
        entered.clear();
        for (std::size_t i = 0; i < n; ++i) {
            const auto& values = folder.values[i];
            if (values ? folder.passed[i] != 0 : folder.listing.type(i) != DT_DIR) continue;
            planURLMade = false;
            const std::string_view name(folder.listing.name(i), folder.listing.nameLength(i));
            joinPath(planPath, folder.path, name.data(), name.size());
            bool enters = !values;
            if (values) {
                folder.decisions[i] = decideRest(exclusions, asksIgnore, skip, name, *values, planURL);
                enters = folder.decisions[i] == Decision::folder;
            }
            if (!enters) continue;
            auto inner = std::make_shared<AheadFolder>();
            inner->path = planPath;
            folder.inside[i] = inner;
            entered.push_back(std::move(inner));
        }
        ahead.readLater(entered);
        frontier.insert(frontier.begin(), entered.begin(), entered.end());
    };
    // Waits for `folder`, planning what is read meanwhile; plans it.
    const auto awaitPlanned = [&](const AheadPtr& folder) {
        if (folder->state.load(std::memory_order_acquire) == AheadFolder::working) ahead.readHere(*folder);
        while (folder->state.load(std::memory_order_acquire) == AheadFolder::working) {
            const uint64_t seen = ahead.readCount();
            bool planned = false;
            constexpr std::size_t lookedAt = 64;
            for (std::size_t k = 0; k < frontier.size() && k < lookedAt && !planned; ++k) {
                AheadPtr next = frontier[k];
                if (next->planned) {
                    frontier.erase(frontier.begin() + static_cast<std::ptrdiff_t>(k--));
                    continue;
                }
                if (next->state.load(std::memory_order_acquire) != AheadFolder::ready) continue;
                frontier.erase(frontier.begin() + static_cast<std::ptrdiff_t>(k));
                if (!next->failure && next->listing.ok()) plan(*next);
                planned = true;
            }
            if (planned) continue;
            // Nothing read to plan: the walk reads the next folder no reader has begun.
            AheadPtr unread;
            for (std::size_t k = 0; k < frontier.size() && k < lookedAt && !unread; ++k)
                if (frontier[k]->state.load(std::memory_order_acquire) == AheadFolder::queued) unread = frontier[k];
            if (unread)
                ahead.readHere(*unread);
            else
                ahead.awaitChange(*folder, seen);
        }
        ahead.await(*folder);
        if (!folder->planned && folder->listing.ok()) plan(*folder);
    };
    std::vector<std::pair<AheadPtr, std::size_t>> stack;
    {
        auto root = std::make_shared<AheadFolder>();
        root->path = rootPath;
        root->listing = std::move(listing);
        root->listed = true;
        ahead.await(*root);
        plan(*root);
        stack.emplace_back(std::move(root), 0);
    }
    const auto descend = [&](const AheadPtr& inner) { stack.emplace_back(inner, 0); };
    while (!stack.empty()) {
        AheadFolder& folder = *stack.back().first;
        const std::size_t i = stack.back().second++;
        if (i == folder.values.size()) {
            ahead.done(folder);
            stack.pop_back();
            continue;
        }
        checkCancellation();
        urlMade = false;
        joinPath(path, folder.path, folder.listing.name(i), folder.listing.nameLength(i));
        context.examiningPath(path);
        const auto& values = folder.values[i];
        // The folder inside lives while it is walked, no longer.
        const AheadPtr inner = std::move(folder.inside[i]);
        if (!values) {
            // Entered all the same when the listing says it is a folder.
            if (!inner) continue;
            awaitPlanned(inner);
            if (!inner->listing.ok())
                box.add(URL(path), std::error_code(inner->listing.error(), std::system_category()));
            else
                descend(inner);
            continue;
        }
        switch (folder.decisions[i]) {
        case Decision::passOver:
            break;
        case Decision::hidden:
            context.count(ScanCount::hiddenByIgnoreList, 1);
            break;
        case Decision::bookkeeping:
            visit(path, nullptr, Entry::bookkeeping, *values);
            break;
        case Decision::bundle:
            visit(path, nullptr, Entry::bundle, *values);
            break;
        case Decision::folder:
            awaitPlanned(inner);
            if (!inner->listing.ok()) {
                box.add(entryURL(), std::nullopt);
                break;
            }
            if (includeFolders) visit(path, nullptr, Entry::folder, *values);
            descend(inner);
            break;
        case Decision::file:
            visit(path, nullptr, Entry::file, *values);
            break;
        }
    }
    for (const auto& [place, error] : box.items()) context.notChecked(place, FileWalker::reason(place, error, files));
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
        if (context.exclusions.excludesPath(rootPath, false)) {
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
        : context_(context), skip_(skip), sink_(sink), files_(files), asksIgnore_(!context.exclusions.ignoresNothing()),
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

    void readEntries(ParallelFolder& folder, unsigned worker) {
        using FileWalker::Entry;
        const platform::DirectoryListing& listing = folder.listing;
        const FolderHandle handle(folder.path, listing);
        std::vector<uint32_t> order = folder.order;
        order.push_back(0);
        std::string path;
        URL url;
        bool urlMade = false;
        const auto entryURL = [&]() -> const URL& {
            if (!urlMade) {
                url = URL(path);
                urlMade = true;
            }
            return url;
        };
        const auto enter = [&](FileWalker::FolderSink::Token token, platform::DirectoryListing inner) {
            budget_.opened(inner);
            auto next = std::make_unique<ParallelFolder>();
            next->path = path;
            next->listing = std::move(inner);
            next->token = token;
            next->order = order;
            pool_->push(worker, std::move(next));
        };
        for (std::size_t i = 0; i < listing.size(); ++i) {
            checkCancellation();
            urlMade = false;
            const char* name = listing.name(i);
            const std::string_view nameText(name, listing.nameLength(i));
            joinPath(path, folder.path, name, nameText.size());
            order.back() = static_cast<uint32_t>(i);
            context_.examiningPath(path);
            const auto values = files_.values(handle.place(path, name));
            if (!values) {
                // Entered all the same when the listing says it is a folder.
                if (listing.type(i) != DT_DIR) continue;
                auto inner = files_.list(handle.place(path, name));
                if (!inner.ok())
                    unread_[worker].push_back({order, path, std::error_code(inner.error(), std::system_category())});
                else
                    enter(sink_.enter(worker, folder.token, path, order), std::move(inner));
                continue;
            }
            const Decision decision = decide(context_.exclusions, asksIgnore_, noNested_, skip_, path, nameText, *values,
                                             entryURL, &ignoreLock_);
            switch (decision) {
            case Decision::passOver:
                break;
            case Decision::hidden:
                context_.count(ScanCount::hiddenByIgnoreList, 1);
                break;
            case Decision::bookkeeping:
                sink_.visit(worker, folder.token, path, Entry::bookkeeping, *values, order);
                break;
            case Decision::bundle:
                sink_.visit(worker, folder.token, path, Entry::bundle, *values, order);
                break;
            case Decision::folder: {
                auto inner = files_.list(handle.place(path, name));
                if (!inner.ok()) {
                    unread_[worker].push_back({order, path, std::nullopt});
                    break;
                }
                enter(sink_.visit(worker, folder.token, path, Entry::folder, *values, order), std::move(inner));
                break;
            }
            case Decision::file:
                sink_.visit(worker, folder.token, path, Entry::file, *values, order);
                break;
            }
        }
    }

    ScanContext& context_;
    const FileWalker::SkipTest& skip_;
    FileWalker::FolderSink& sink_;
    const platform::FileFacts& files_;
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
    if (!platform::existsFollowingLinks(rootPath) || context.exclusions.excludesPath(rootPath, false) ||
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

Tree summarize(const URL& url, const std::function<void()>& tick, const platform::FileFacts& files) {
    Tree tree;
    const std::string path = pathText(url);
    std::optional<platform::VolumeIdentity> volume;
    if (auto own = files.values(Place::at(path))) volume = own->volume;
    auto listing = files.list(Place::at(path));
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

#pragma once
// What the walk engines of FileWalker share, and nothing else includes: the
// decision about one entry and what follows from it (the same for every
// engine), the URL made for an entry only when asked, and the folder handles
// and descriptor budget of the engines that read on several threads.
//
// The engines, each in a file of its own:
//   FileWalkerOneThread.cpp  the walk on the calling thread alone;
//   FileWalkerReadAhead.cpp  the same walk with folders listed and read ahead
//                            on other threads (walk and walkPaths, threads > 1);
//   FileWalkerParallel.cpp   walkInParallel, whose objects go to any thread.
// FileWalker.cpp holds the walk of a scope's locations, which hands each folder
// location to one of the first two, and the single-file probes;
// FileWalkerTree.cpp the folder summaries.
//
// Threads: decide asks the caller's skip test and the ignore rule, so it runs
// where the public header says `skip` runs; passedOver asks neither and runs on
// any thread. Failures: handleEntry lets cancellation and the caller's own
// failures through; places that cannot be read are recorded, never thrown.

#include "OrvoCore/Scan/FileWalker.hpp"
#include "Platform/Descriptor.hpp"
#include "Platform/Paths.hpp"
#include "Platform/Tasks.hpp"

#include <atomic>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>

namespace orvo::walker_detail {

using platform::Place;

// The path text of a URL in standard form. Most URLs handed in already are, and
// the probes run once per file, so the full normalisation runs only when needed.
inline std::string pathText(const URL& url) {
    const std::string& p = url.native();
    bool standard = !p.empty() && p.front() == '/' && (p.size() == 1 || p.back() != '/') &&
                    p.find("//") == std::string::npos && p.find("/./") == std::string::npos &&
                    p.find("/../") == std::string::npos && !p.ends_with("/.") && !p.ends_with("/..");
    return standard ? p : standardizedPath(url);
}

// Makes `url` the URL of the entry at `path`, whose last component is `name`.
// Entries of one folder come one after another, so most URLs differ from the
// last one only in that component: changing it is cheaper than parsing the
// whole path again.
inline void setEntryURL(URL& url, const std::string& path, std::string_view name) {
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
inline bool excludedPath(const Exclusions& exclusions, bool systemWalked, std::string_view path) {
    return systemWalked ? exclusions.excludesPathBesideSystemFolders(path, false) : exclusions.excludesPath(path, false);
}

// The first tests of decide, which ask none of the caller's functions and so
// can be made on any thread: true when they pass the entry over.
inline bool passedOver(const Exclusions& exclusions, bool systemWalked,
                       const std::unordered_set<std::string>& nested, const std::string& path,
                       const ResourceValues& values) {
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

// The path of the entry `name` of the folder at `folder`.
inline void joinPath(std::string& into, const std::string& folder, const char* name, std::size_t length) {
    into.assign(folder);
    if (into.empty() || into.back() != '/') into += '/';
    into.append(name, length);
}

// Listings waiting to be read keep their folders open, up to this many in all;
// past it a listing gives its descriptor up and its folder is opened again
// when read.
inline constexpr int maxWaitingDescriptors = 96;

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

// The engines' entry points, for the walk of a scope (FileWalker.cpp). Each
// walks the folder `rootPath`, listed as `listing`, passing over the other
// scope locations `nested` inside it, and records the places it could not read.

// On the calling thread alone (FileWalkerOneThread.cpp).
void walkFolder(ScanContext& context, const std::string& rootPath, platform::DirectoryListing listing,
                const std::unordered_set<std::string>& nested, const FileWalker::SkipTest& skip, bool includeFolders,
                const Sink& visit, const platform::FileFacts& files);
// The same tests, visits and records in the same order, with folders read
// ahead on `threads` threads besides the calling one (FileWalkerReadAhead.cpp).
void walkFolderAhead(ScanContext& context, const std::string& rootPath, platform::DirectoryListing listing,
                     const std::unordered_set<std::string>& nested, const FileWalker::SkipTest& skip,
                     bool includeFolders, const Sink& visit, const platform::FileFacts& files, unsigned threads);

} // namespace orvo::walker_detail

#pragma once
// The one directory walker of every file-based scanner, the folder summary used
// wherever the size of a whole tree is needed, and a few single-file probes.
// Scanners decide what an entry means; the walker decides what is entered, what
// is passed over, what is reported as not checked and what the ignore list hides.
//
// Every function reads the disk through a platform::FileFacts, live by default;
// tests hand in a fake one.

#include "OrvoCore/Scan/ScanContext.hpp"
#include "Platform/FileFacts.hpp"
#include "Platform/ItemPrint.hpp"

#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <unordered_set>
#include <utility>
#include <vector>

namespace orvo {

using ResourceValues = platform::ResourceValues;

namespace FileWalker {

// What a visited object is. `bundle`: a package; `bookkeeping`: a folder named
// in Exclusions::bookkeepingNames().
enum class Entry { file, bundle, folder, bookkeeping };

// The summary of a folder's contents (the folder itself not included).
struct Tree {
    int64_t logical = 0;        // sum of the regular files' sizes
    int64_t allocated = 0;      // sum of the space the regular files take on disk
    int64_t count = 0;          // entries inside: files and folders; links and other volumes not included
    std::optional<Date> newest; // latest modification among the regular files
    bool hasDataless = false;
    bool hasLocked = false;
    bool hasMount = false; // another volume is mounted somewhere inside
    // The folders inside that the summary enters (not the summarised folder
    // itself), as the sum of their marks (platform::folderMark).
    uint32_t folders = 0;
    friend bool operator==(const Tree&, const Tree&) = default;
};

// The places inside one scan root that could not be read. The first report of
// a place wins; later ones are dropped. Safe to use from several threads.
class ErrorBox {
public:
    using Item = std::pair<URL, std::optional<std::error_code>>;
    void add(const URL& url, std::optional<std::error_code> error);
    std::vector<Item> items() const;

private:
    mutable std::mutex lock_;
    std::vector<Item> items_;
    std::unordered_set<std::string> seen_;
};

using SkipTest = std::function<bool(const URL&, const ResourceValues&)>;
using Visitor = std::function<void(const URL&, Entry, const ResourceValues&)>;
// A visitor given the object's path text (standard form) in place of a URL.
using PathVisitor = std::function<void(const std::string&, Entry, const ResourceValues&)>;

// The threads a walk reads ahead with when not told: one per processor.
unsigned defaultThreads();

// Walks every location of the context's scope, handing each object to `visit`
// (folders only when `includeFolders`). `skip` prunes an entry and all inside
// it. Fails with the error of `visit` or with cancellation; what was recorded
// before stays in the context.
//
// `skip` and `visit` run on the calling thread, `visit` in the walk's order.
// With more than one thread (0: defaultThreads()), the others list the folders
// below the current one and read their entries' values ahead of it, and `skip`
// (which must answer from the entry alone) may be asked about a folder's
// entries before the walk comes to them; what is handed out, and in which
// order, is the same for every count.
void walk(ScanContext& context, const SkipTest& skip, bool includeFolders, const Visitor& visit,
          const platform::FileFacts& files = platform::FileFacts::live(), unsigned threads = 0);
// The same walk handing each object's path text to `visit`. No URL is made for
// an entry unless `skip`, the ignore rule or a progress report needs one.
void walkPaths(ScanContext& context, const SkipTest& skip, bool includeFolders, const PathVisitor& visit,
               const platform::FileFacts& files = platform::FileFacts::live(), unsigned threads = 0);

// What walkInParallel hands out. Each folder's objects are handed out together,
// in the walk's order, on the one thread that read the folder; folders go to
// any thread, in any order, a folder always after the folder holding it.
class FolderSink {
public:
    using Token = void*;
    virtual ~FolderSink() = default;
    // An object walkPaths would visit (folders included). For a folder, what
    // is answered is the token its own objects are handed out under. `order`:
    // the object's position in each folder from the root down, which orders
    // objects as the one-thread walk meets them.
    virtual Token visit(unsigned worker, Token folder, const std::string& path, Entry entry,
                        const ResourceValues& values, std::span<const uint32_t> order) = 0;
    // A folder that is entered without being visited (its values could not be read).
    virtual Token enter(unsigned worker, Token folder, const std::string& path, std::span<const uint32_t> order) = 0;
    // Every object of the folder has been handed out.
    virtual void folderDone(unsigned worker, Token folder) = 0;
};

// The walk of walkPaths with folders included, for a scope of one location
// that is a folder the walk would enter, spread over `threads` threads (0:
// defaultThreads()): the objects go to `sink` (under `root` for the location's
// own), `skip` runs on any of them. Counts, progress and cancellation are as in
// walkPaths, and the places that could not be read are recorded in the same
// order. False, having done nothing, for any other scope.
bool walkInParallel(ScanContext& context, const SkipTest& skip, FolderSink& sink, FolderSink::Token root,
                    unsigned threads = 0, const platform::FileFacts& files = platform::FileFacts::live());

// The summary of everything below `url`; fails only with cancellation.
Tree tree(const URL& url, const platform::FileFacts& files = platform::FileFacts::live());
// The same summary without cancellation; never fails.
Tree treeToEnd(const URL& url, const platform::FileFacts& files = platform::FileFacts::live());
// The same summary of a folder already listed (`listing`, whose descriptor the
// walk reads through: no path is resolved again, so a link swapped in for one
// of the folders above it afterwards leads the walk nowhere else); `path` names
// it in the walk and `volume` is the folder's own.
Tree treeToEnd(const std::string& path, platform::DirectoryListing listing, const platform::VolumeIdentity& volume,
               const platform::FileFacts& files = platform::FileFacts::live());
// The folders a summary read, for an action that may enter no other: each
// folder it listed, and the first one it couldn't list (a folder gone
// meanwhile is no such folder, as a file gone meanwhile is passed over).
struct ReadFolders {
    platform::FolderObjects read;
    // The marks of the folders listed, the summarised one included, summed as
    // each descriptor read them: what the scan's own walk must have seen
    // (foldersSeen) for the action to go on.
    uint32_t marks = 0;
    std::optional<std::string> unreadable; // its path
    int unreadableError = 0;
};
// The shared body of both: `tick` runs before each entry and may fail.
// `folders`, when given, is told what the summary read.
Tree summarize(const URL& url, const std::function<void()>& tick,
               const platform::FileFacts& files = platform::FileFacts::live(), ReadFolders* folders = nullptr);

// The folders a scan saw of an item that is a folder with `own` values and
// `inside` its summary: what its check before an action compares with.
uint32_t foldersSeen(const ResourceValues& own, const Tree& inside);

// Why a place could not be read: the error's reason when it maps to one, else
// what opening the folder now says.
NotCheckedReason reason(const URL& url, const std::optional<std::error_code>& error,
                        const platform::FileFacts& files = platform::FileFacts::live());
// The reason a system error stands for: EPERM, ENOENT and EACCES only.
std::optional<NotCheckedReason> map(const std::error_code& error);

// The values of the object at `url` (a link itself, not its target).
std::optional<ResourceValues> values(const URL& url, const platform::FileFacts& files = platform::FileFacts::live());
// True when the folder's contents can be listed. A link is not followed, so it
// is never a readable folder.
bool isReadableDirectory(const URL& url, const platform::FileFacts& files = platform::FileFacts::live());
// True when the file's content lives only in a cloud (never, on this system).
bool isDataless(const URL& url, const platform::FileFacts& files = platform::FileFacts::live());
// "device:inode" of the object itself (not a link's target), both as unsigned
// decimal numbers; absent when it cannot be read. Compared within one machine only.
std::optional<std::string> identity(const URL& url, const platform::FileFacts& files = platform::FileFacts::live());
// True when part of the file's `allocated` bytes are shared with a clone.
bool sharesStorage(const URL& url, int64_t allocated, const platform::FileFacts& files = platform::FileFacts::live());

} // namespace FileWalker
} // namespace orvo

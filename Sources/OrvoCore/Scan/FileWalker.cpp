// The walk of a scope: each location tested as a root, its folders handed to
// a walk engine (see FileWalkerInternals.hpp); and the single-file probes.

#include "OrvoCore/Scan/FileWalkerInternals.hpp"
#include "OrvoCore/Scan/WalkTexts.hpp"

#include <algorithm>
#include <cerrno>
#include <thread>
#include <utility>

namespace orvo {

namespace {

using namespace walker_detail;

// A folder that opens yet cannot be listed.
constexpr std::string_view rUnreadable = "unreadable";

// The paths of the other scope locations that lie strictly inside `root`: the
// walk of `root` passes over them, since each is walked as a root of its own.
std::unordered_set<std::string> nestedLocations(const std::vector<std::string>& roots, const std::string& root) {
    std::unordered_set<std::string> nested;
    // With roots /a and /a/b, /a gets the set {/a/b}, while /a/b gets nothing, because /a is not
    // under it.
    for (const auto& other : roots)
        if (other != root && isAtOrUnder(other, root)) nested.insert(other);
    return nested;
}

// Takes each scope location in order and judges it from its own values: it is reported as
// bookkeeping, as a bundle or as a file, or it is expanded as a folder. A failure is reported
// through the context as not checked, and the loop moves on to the next location.
void walkScope(ScanContext& context, const FileWalker::SkipTest& skip, bool includeFolders, const Sink& visit,
               const platform::FileFacts& files, unsigned threads) {
    // Zero asks for the default: one per hardware thread, and at least one.
    if (threads == 0) threads = FileWalker::defaultThreads();
    using FileWalker::Entry;
    std::vector<std::string> rootPaths;
    rootPaths.reserve(context.scope.locations.size());
    // Paths are standardized once, up front, so that the nested-location test compares like with
    // like; rootPaths[i] stays paired with locations[i].
    for (const auto& location : context.scope.locations) rootPaths.push_back(standardizedPath(location));

    for (std::size_t i = 0; i < rootPaths.size(); ++i) {
        const URL& root = context.scope.locations[i];
        const std::string& rootPath = rootPaths[i];
        // The scan engine reports missing locations itself.
        if (!platform::existsFollowingLinks(rootPath)) continue;
        // Exclusion is judged before any values are read, so an excluded root is reported even if
        // it couldn't be read.
        if (excludedPath(context.exclusions, context.entersSystemFolders(), rootPath)) {
            context.notChecked(root, NotCheckedReason::excluded());
            continue;
        }
        // A root the ignore list hides whole is only counted, not reported as not checked.
        if (context.exclusions.ignore(root) == IgnoreMatch::tree) {
            context.count(ScanCount::hiddenByIgnoreList, 1);
            continue;
        }
        auto values = files.values(Place::at(rootPath));
        if (!values) {
            context.notChecked(root, NotCheckedReason::ioError(std::string(walkTexts::couldNotEnumerate)));
            continue;
        }
        // A root that is itself a symbolic link is refused rather than followed, although its
        // existence above was tested following links.
        if (values->isSymbolicLink) {
            context.notChecked(root, NotCheckedReason::ioError(std::string(walkTexts::link)));
            continue;
        }
        // The order matters: a bookkeeping name wins over everything, and a package is passed
        // whole as a bundle, never descended into.
        if (Exclusions::isBookkeepingName(platform::lastPathComponent(rootPath))) {
            visit(rootPath, &root, Entry::bookkeeping, *values);
        } else if (values->isPackage) {
            visit(rootPath, &root, Entry::bundle, *values);
        } else if (values->isDirectory) {
            // The listing taken here is handed to the engine; a folder that can't be listed gets
            // its reason by probing the path.
            auto listing = files.list(Place::at(rootPath));
            if (!listing.ok()) {
                context.notChecked(root, FileWalker::reason(root, std::nullopt, files));
                continue;
            }
            // With more than one thread, the engine that walks ahead gets one thread fewer (8
            // become 7); with one thread, walkFolder runs instead.
            if (threads > 1)
                walkFolderAhead(context, rootPath, std::move(listing), nestedLocations(rootPaths, rootPath), skip,
                                includeFolders, visit, files, threads - 1);
            else
                walkFolder(context, rootPath, std::move(listing), nestedLocations(rootPaths, rootPath), skip,
                           includeFolders, visit, files);
        } else if (values->isRegularFile) {
            // An object that is none of these, such as a device or a socket, is passed over
            // without a report.
            visit(rootPath, &root, Entry::file, *values);
        }
    }
}

} // namespace

namespace FileWalker {

// hardware_concurrency may return 0 when the count is unknown, so max keeps at least one.
unsigned defaultThreads() { return std::max(1u, std::thread::hardware_concurrency()); }

void ErrorBox::add(const URL& url, std::optional<std::error_code> error) {
    std::lock_guard guard(lock_);
    // Only the first error for a path is kept, in order of arrival; later ones for the same URL
    // are dropped.
    if (seen_.insert(url.native()).second) items_.emplace_back(url, error);
}

std::vector<ErrorBox::Item> ErrorBox::items() const {
    std::lock_guard guard(lock_);
    // A copy is returned under the lock, so readers don't race with threads that are still adding.
    return items_;
}

void walk(ScanContext& context, const SkipTest& skip, bool includeFolders, const Visitor& visit,
          const platform::FileFacts& files, unsigned threads) {
    // One URL is reused for every entry that comes without one, so a visitor that keeps a
    // reference to it sees it change with the next entry.
    URL made;
    walkScope(
        context, skip, includeFolders,
        [&](const std::string& path, const URL* known, Entry entry, const ResourceValues& values) {
            // Roots arrive with their scope URL; any entry without one gets a URL built from its
            // path and last component.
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
            // The path visitor never builds URLs, which saves that work for every entry.
            visit(path, entry, values);
        },
        files, threads);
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
    // Only the system and generic categories carry errno values; a code of another category may
    // reuse a number with another meaning, so it maps to nothing.
    if (error.category() != std::system_category() && error.category() != std::generic_category())
        return std::nullopt;
    return reasonForErrno(error.value());
}

NotCheckedReason reason(const URL& url, const std::optional<std::error_code>& error,
                        const platform::FileFacts& files) {
    // A mappable error wins; otherwise the path is probed afresh to find a reason.
    if (error)
        if (auto mapped = map(*error)) return *mapped;
    const std::string path = pathText(url);
    const int e = files.probe(Place::at(path));
    // A probe that succeeds means the folder opens yet couldn't be listed.
    if (e == 0) return NotCheckedReason::ioError(std::string(rUnreadable));
    // Any other errno becomes an I/O error worded by the system's message for that code.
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
    // This is the same "device:inode" form as AsScanned's object, so the two can be compared as
    // text.
    return std::to_string(v->volume.device) + ":" + std::to_string(v->inode);
}

bool sharesStorage(const URL& url, int64_t allocated, const platform::FileFacts& files) {
    // Nothing allocated means nothing to share, so a zero or negative size answers false without
    // touching the file system.
    if (allocated <= 0) return false;
    const std::string path = pathText(url);
    return files.sharesStorage(Place::at(path), allocated);
}

} // namespace FileWalker

} // namespace orvo

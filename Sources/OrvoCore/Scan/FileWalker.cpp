#include "OrvoCore/Scan/FileWalker.hpp"

#include "OrvoCore/Text/FixedTexts.hpp"
#include "Platform/Paths.hpp"
#include "Platform/Tasks.hpp"

#include <cerrno>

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
        if (!values || values->isSymbolicLink) continue;
        if (!nested.empty() && nested.contains(path)) {
            entries.skipDescendants();
            continue;
        }
        if (exclusions.excludesPath(path, false) || (skip && skip(entryURL(), *values))) {
            entries.skipDescendants();
            continue;
        }
        switch (asksIgnore ? exclusions.ignore(entryURL()) : IgnoreMatch::none) {
        case IgnoreMatch::tree:
            entries.skipDescendants();
            context.count(ScanCount::hiddenByIgnoreList, 1);
            continue;
        case IgnoreMatch::item:
            // A plain folder's own rule hides nothing: what is inside is asked on its own.
            if (values->isPackage || !values->isDirectory) {
                context.count(ScanCount::hiddenByIgnoreList, 1);
                continue;
            }
            break;
        case IgnoreMatch::none:
            break;
        }
        const URL* known = urlMade ? &url : nullptr;
        if (Exclusions::isBookkeepingName(entries.name())) {
            entries.skipDescendants();
            visit(path, known, Entry::bookkeeping, *values);
        } else if (values->isPackage) {
            visit(path, known, Entry::bundle, *values); // the enumerator never enters packages
        } else if (values->isDirectory) {
            // The listing read here is the one the walk goes on with.
            if (entries.listCurrent() != 0) {
                entries.skipDescendants();
                box.add(entryURL(), std::nullopt);
            } else if (includeFolders) {
                visit(path, known, Entry::folder, *values);
            }
        } else if (values->isRegularFile) {
            visit(path, known, Entry::file, *values);
        }
    }
    for (const auto& [place, error] : box.items()) context.notChecked(place, FileWalker::reason(place, error, files));
}

void walkScope(ScanContext& context, const FileWalker::SkipTest& skip, bool includeFolders, const Sink& visit,
               const platform::FileFacts& files) {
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
            walkFolder(context, rootPath, std::move(listing), nestedLocations(rootPaths, rootPath), skip,
                       includeFolders, visit, files);
        } else if (values->isRegularFile) {
            visit(rootPath, &root, Entry::file, *values);
        }
    }
}

} // namespace

namespace FileWalker {

void ErrorBox::add(const URL& url, std::optional<std::error_code> error) {
    std::lock_guard guard(lock_);
    if (seen_.insert(url.native()).second) items_.emplace_back(url, error);
}

std::vector<ErrorBox::Item> ErrorBox::items() const {
    std::lock_guard guard(lock_);
    return items_;
}

void walk(ScanContext& context, const SkipTest& skip, bool includeFolders, const Visitor& visit,
          const platform::FileFacts& files) {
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
        files);
}

void walkPaths(ScanContext& context, const SkipTest& skip, bool includeFolders, const PathVisitor& visit,
               const platform::FileFacts& files) {
    walkScope(
        context, skip, includeFolders,
        [&](const std::string& path, const URL*, Entry entry, const ResourceValues& values) {
            visit(path, entry, values);
        },
        files);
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

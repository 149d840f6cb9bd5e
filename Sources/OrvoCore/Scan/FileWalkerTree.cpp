// The summary of a folder's contents, and the scan item made from a visited object.

#include "OrvoCore/Scan/AsScanned.hpp"
#include "OrvoCore/Scan/CountedTree.hpp"
#include "OrvoCore/Scan/FileWalkerInternals.hpp"

#include <cerrno>
#include <utility>
#include <vector>

namespace orvo {

using walker_detail::Place;
using walker_detail::pathText;

namespace FileWalker {

namespace {
// Walks the listing depth first and folds every entry into one Tree. Entries without values and
// symbolic links add nothing, and an entry on another volume than `volume` sets hasMount and its
// contents are skipped. When `folders` is given, it also gathers the folder objects, places and
// marks met, and the first unreadable place. When `counted` is given, a hard-linked regular file
// is sized only the first time its device:inode key is met.
Tree summarizeListing(const std::string& path, platform::DirectoryListing listing,
                      const std::optional<platform::VolumeIdentity>& volume, const std::function<void()>& tick,
                      const platform::FileFacts& files, ReadFolders* folders = nullptr,
                      CountedFiles* counted = nullptr, int64_t* uncountedLogical = nullptr) {
    Tree tree;
    platform::TreeEnumerator::Options options;
    platform::TreeEnumerator::ErrorHandler onError;
    // The mark of the folder the walk is about to list, as its values gave it.
    std::optional<uint32_t> entering;
    // `listed` runs for each folder as it is listed and `onError` for each one that fails. Both
    // reset `entering` so that a folder's mark is added at most once.
    if (folders) {
        options.listed = [folders, &entering](int folder) {
            if (auto object = platform::folderObject(folder)) folders->read.insert(std::move(*object));
            if (auto mark = platform::folderMarkOf(folder)) folders->marks += *mark;
            entering.reset();
        };
        onError = [folders, &entering](const std::string& where, int error) {
            // A folder missing by the time it is listed still counts its mark, taken from its
            // values just before. Any other error keeps only the first place and code.
            if (error == ENOENT) {
                // Gone since its values were read: met, as a file gone meanwhile is.
                if (entering) folders->marks += *entering;
            } else if (!folders->unreadable) {
                folders->unreadable = where;
                folders->unreadableError = error;
            }
            entering.reset();
        };
        // A root that could not be listed is reported through the same handler, so callers see it
        // as unreadable at `path`, and the summary stays empty.
        if (!listing.ok()) onError(path, listing.error());
    }
    if (!listing.ok()) return tree;
    // Packages and hidden entries are entered; folders that cannot be read are passed over.
    platform::TreeEnumerator entries(files, path, std::move(listing), options, onError);
    // The place of each folder on the way down: a folder's entries come right
    // after it, depth first.
    std::vector<uint64_t> places;
    // `places` holds one place per level above the current entry, starting with the root's. For
    // example, a direct entry at depth 1 finds size 1, pushes placeOf(root, name), and its child
    // at depth 2 then finds size 2.
    if (folders) {
        places.push_back(platform::FolderObjects::itemPlace);
        folders->read.places.insert(places.back());
    }
    while (entries.next()) {
        tick();
        const auto& values = entries.values();
        if (folders) {
            const std::size_t depth = entries.depth();
            // Going back up trims the stack to the entry's depth. A folder whose parent's place is
            // missing (no values) gets none, nor do its descendants.
            if (places.size() > depth) places.resize(depth);
            if (values && values->isDirectory && places.size() == depth) {
                places.push_back(platform::FolderObjects::placeOf(places.back(), entries.name()));
                folders->read.places.insert(places.back());
            }
        }
        if (!values || values->isSymbolicLink) continue;
        if (volume && values->volume != *volume) {
            tree.hasMount = true;
            entries.skipDescendants();
            continue;
        }
        if (values->isUserImmutable) tree.hasLocked = true;
        // Folders and bundles count here too, not only files.
        ++tree.count;
        if (values->isDirectory) {
            tree.folders += platform::folderMark(*values);
            // Kept until the enumerator lists this folder or reports it failed, so an ENOENT can
            // still count it.
            if (folders) entering = platform::folderMark(*values);
        }
        if (values->isDataless) tree.hasDataless = true;
        if (values->isRegularFile) {
            // Every path of a hard-linked file adds its full size, unless the run counts it once.
            const bool sized = !counted || values->linkCount < 2 ||
                               counted->insert(std::to_string(values->volume.device) + ":" +
                                               std::to_string(values->inode))
                                   .second;
            if (sized) {
                tree.logical += values->fileSize.value_or(0);
                // Allocated falls back to the logical size when the total allocated size is
                // unknown.
                tree.allocated += values->totalFileAllocatedSize.value_or(values->fileSize.value_or(0));
            } else if (uncountedLogical) {
                *uncountedLogical += values->fileSize.value_or(0);
            }
            const auto& modified = values->contentModificationDate;
            // The newest date comes only from regular files, never from folders.
            if (modified && (!tree.newest || *modified > *tree.newest)) tree.newest = modified;
        }
    }
    return tree;
}
} // namespace

// The volume comes from the folder's own values. If those can't be read, the volume is empty and
// no entry is treated as a mount.
Tree summarize(const URL& url, const std::function<void()>& tick, const platform::FileFacts& files,
               ReadFolders* folders) {
    const std::string path = pathText(url);
    std::optional<platform::VolumeIdentity> volume;
    if (auto own = files.values(Place::at(path))) volume = own->volume;
    return summarizeListing(path, files.list(Place::at(path)), volume, tick, files, folders);
}

// Runs with an empty tick, so cancellation is never checked during the walk.
Tree treeToEnd(const std::string& path, platform::DirectoryListing listing, const platform::VolumeIdentity& volume,
               const platform::FileFacts& files) {
    return summarizeListing(path, std::move(listing), volume, [] {}, files);
}

// Adds the folder's own mark to the marks of the folders inside it.
uint32_t foldersSeen(const ResourceValues& own, const Tree& inside) {
    return platform::folderMark(own) + inside.folders;
}

// The tick checks cancellation before each entry is summarized.
Tree tree(const URL& url, const platform::FileFacts& files) {
    return summarize(url, [] { checkCancellation(); }, files);
}

Tree treeToEnd(const URL& url, const platform::FileFacts& files) {
    return summarize(url, [] {}, files);
}

namespace {
// Passes no `folders`, so only sizes and counts are gathered, with hard links counted once across
// every call that shares `counted`.
CountedTree summarizeCounting(const URL& url, const std::function<void()>& tick, const platform::FileFacts& files,
                              CountedFiles& counted) {
    const std::string path = pathText(url);
    std::optional<platform::VolumeIdentity> volume;
    if (auto own = files.values(Place::at(path))) volume = own->volume;
    CountedTree made;
    made.tree = summarizeListing(path, files.list(Place::at(path)), volume, tick, files, nullptr, &counted,
                                 &made.uncountedLogical);
    return made;
}
} // namespace

CountedTree countedTree(const URL& url, const platform::FileFacts& files, CountedFiles& counted) {
    return summarizeCounting(url, [] { checkCancellation(); }, files, counted);
}

CountedTree countedTreeToEnd(const URL& url, const platform::FileFacts& files, CountedFiles& counted) {
    return summarizeCounting(url, [] {}, files, counted);
}

} // namespace FileWalker

ScanItem ScanItem::from(const URL& url, FileWalker::Entry entry, const ResourceValues& values, std::string reason,
                        std::optional<std::string> category, const std::optional<FileWalker::Tree>& tree) {
    return from(url, entry, values, std::move(reason), std::move(category), tree, platform::FileFacts::live());
}

// A file is sized from its own values, allocated size falling back to the file's allocated size
// and then its logical size. Any other kind is sized from `tree`, or, without one, from a fresh
// summary that checks cancellation.
ScanItem ScanItem::from(const URL& url, FileWalker::Entry entry, const ResourceValues& values, std::string reason,
                        std::optional<std::string> category, const std::optional<FileWalker::Tree>& tree,
                        const platform::FileFacts& files) {
    using FileWalker::Entry;
    ScanItem item;
    item.url = url;
    // Bookkeeping entries become folders here and are told apart only by their safety class below.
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
        item.folders = FileWalker::foldersSeen(values, summary);
    }
    item.created = values.creationDate;
    item.modified = values.contentModificationDate;
    item.category = std::move(category);
    item.reason = std::move(reason);
    item.safety = entry == Entry::bookkeeping ? SafetyClass::system() : SafetyClass::removable();
    item.removalClass = RemovalClass::ordinary;
    item.isLocked = values.isUserImmutable;
    // The object itself, which the removal finds again or refuses; values that
    // couldn't be read name none.
    if (values.inode != 0) AsScanned::note(item, values);
    return item;
}

} // namespace orvo

#include "OrvoScanners/Files/TrashBinsScanner.hpp"

#include "OrvoCore/Removal/TrashBins.hpp"
#include "OrvoCore/Scan/CountedTree.hpp"
#include "OrvoCore/Scan/FileWalker.hpp"
#include "OrvoCore/Scan/FreedSpace.hpp"
#include "OrvoCore/Scan/Scope.hpp"
#include "OrvoCore/Text/Fixed/TrashBins.hpp"
#include "OrvoCore/Text/S.hpp"
#include "Platform/Collation.hpp"
#include "Platform/DateText.hpp"
#include "Platform/Errors.hpp"
#include "Platform/Tasks.hpp"
#include "Platform/TextServices.hpp"
#include "Platform/VolumeSource.hpp"

#include <algorithm>
#include <cstring>
#include <unistd.h>

namespace orvo {

namespace {

using platform::Place;

// A mailbox deeper than this below the Mail folder is not looked for.
constexpr std::size_t deepestMailbox = 4;

[[noreturn]] void unreadable(const URL& url, std::optional<int> error = std::nullopt) {
    throw UserError("“" + url.string() + "” couldn't be read" +
                    (error ? std::string(": ") + std::strerror(*error) : std::string()) + ".");
}

} // namespace

const std::set<std::string>& TrashBinsScanner::mailTrashNames() {
    static const std::set<std::string> names{"Deleted Messages.mbox", "Trash.mbox"};
    return names;
}

TrashBinsScanner::TrashBinsScanner(uint32_t uid, platform::Paths paths, VolumeName volumeName,
                                   const platform::FileFacts& files)
    : uid(uid), paths(std::move(paths)), volumeName(std::move(volumeName)), files(&files) {}

TrashBinsScanner TrashBinsScanner::live(platform::Paths paths) {
    // A scope's places are resolved through links, so the home they are told by must be too.
    paths.home = realPath(paths.home);
    paths.dataHome = realPath(paths.dataHome);
    TrashBinsScanner scanner(static_cast<uint32_t>(::getuid()), paths);
    scanner.places = TrashBins::Places::live(paths);
    return scanner;
}

std::optional<std::string> TrashBinsScanner::liveVolumeName(const URL& url) {
    auto volume = platform::VolumeSource::live().holding(url.string());
    if (!volume || volume->name.empty()) return std::nullopt;
    return volume->name;
}

std::string TrashBinsScanner::name() const { return std::string(S::trashTool); }

std::optional<std::string> TrashBinsScanner::removalVerb() const { return std::string(S::trashEmptyEllipsis); }

std::vector<ScanItem> TrashBinsScanner::entries(const URL& bin, const platform::FileFacts& files) {
    const std::string binPath = standardizedPath(bin);
    auto listing = files.list(Place::at(binPath));
    if (!listing.ok()) unreadable(bin, listing.error());
    std::vector<std::string> names;
    names.reserve(listing.size());
    for (std::size_t i = 0; i < listing.size(); ++i) names.emplace_back(listing.name(i));
    listing = {};

    // In this system's layout an info file whose entry is gone is an entry of
    // the bin too: nothing else would ever remove it.
    std::vector<std::string> paths;
    paths.reserve(names.size());
    for (const auto& name : names) paths.push_back(binPath + "/" + name);
    if (platform::lastPathComponent(binPath) == "files") {
        const std::string infoPath = standardizedPath(URL(binPath).parent_path() / "info");
        auto info = files.list(Place::at(infoPath));
        const std::set<std::string> present(names.begin(), names.end());
        constexpr std::string_view extension = ".trashinfo";
        for (std::size_t i = 0; info.ok() && i < info.size(); ++i) {
            const std::string name(info.name(i));
            if (name.size() <= extension.size() || !name.ends_with(extension)) continue;
            if (present.contains(name.substr(0, name.size() - extension.size()))) continue;
            names.push_back(name);
            paths.push_back(infoPath + "/" + name);
        }
    }

    std::vector<ScanItem> items;
    items.reserve(names.size());
    // A file linked from two folders of the bin is counted in the first; a
    // file entry that is a link is told by its identity instead (noteLinks).
    FileWalker::CountedFiles counted;
    for (const auto& path : paths) {
        const URL url(path);
        auto values = files.values(Place::at(url.native()));
        if (!values) unreadable(url);
        const FileWalker::Entry entry = values->isSymbolicLink || !values->isDirectory ? FileWalker::Entry::file
                                        : values->isPackage                              ? FileWalker::Entry::bundle
                                                                                         : FileWalker::Entry::folder;
        // A folder's summary counts what it holds, which its size alone may not tell.
        std::optional<FileWalker::Tree> tree;
        int64_t uncounted = 0;
        if (entry != FileWalker::Entry::file) {
            const auto summary = FileWalker::countedTree(url, files, counted);
            tree = summary.tree;
            uncounted = summary.uncountedLogical;
        }
        ScanItem item = ScanItem::from(url, entry, *values, std::string(S::trashReason), std::string(S::trashCategory),
                                       tree, files);
        item.removalClass = RemovalClass::trashed;
        if (entry == FileWalker::Entry::file) noteLinks(item, *values, files);
        // Its sizes leave out the links of a file counted before; what the
        // check before the action sums, every link included, is its own size.
        if (uncounted > 0) item.tags[ScanItem::ownSizeTag] = std::to_string(item.logicalSize + uncounted);
        if (tree) item.tags["count"] = std::to_string(tree->count);
        items.push_back(std::move(item));
    }
    // One collation key per name: a full Trash can hold many thousands of entries.
    const std::vector<std::string_view> views(names.begin(), names.end());
    const auto keys = platform::StandardCollation().sortKeys(views);
    std::vector<std::size_t> order(items.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    std::vector<ScanItem> sorted;
    sorted.reserve(items.size());
    for (std::size_t i : order) sorted.push_back(std::move(items[i]));
    return sorted;
}

std::vector<URL> TrashBinsScanner::mailTrashes(const URL& mailFolder, const platform::FileFacts& files) {
    const std::string root = standardizedPath(mailFolder);
    auto listing = files.list(Place::at(root));
    if (!listing.ok()) return {};
    std::vector<URL> found;
    platform::TreeEnumerator walk(files, root, std::move(listing), {.skipsPackageDescendants = true});
    while (walk.next()) {
        if (walk.depth() > deepestMailbox) {
            walk.skipDescendants();
            continue;
        }
        if (mailTrashNames().contains(std::string(walk.name()))) {
            walk.skipDescendants();
            found.emplace_back(walk.path());
        }
    }
    return found;
}

ScanItem TrashBinsScanner::binItem(const URL& bin, const URL& location, const std::vector<ScanItem>& entries,
                                   FileWalker::CountedFiles& counted) const {
    // Links met in this bin's entries are sized in the listing below as the
    // bin's own summary sizes them: first met, sized.
    FileWalker::CountedFiles listed = counted;
    const FileWalker::Tree tree = FileWalker::countedTreeToEnd(bin, *files, counted).tree;
    // A bin that vanished or can't be read since it was listed ends the scan.
    const auto values = FileWalker::values(bin, *files);
    if (!values) unreadable(bin);

    ScanItem item;
    item.url = bin;
    item.kind = ItemKind::folder;
    item.logicalSize = tree.logical;
    item.allocatedSize = tree.allocated;
    item.folders = FileWalker::foldersSeen(*values, tree);
    // Left-over info files lie beside the bin's folder, not in it, so its
    // summary leaves them out. They are entries all the same: emptying the bin
    // removes each as an item of its own, so the bin counts, lists and measures
    // them, and its row, the sheet and the completion name one number.
    for (const auto& entry : entries)
        if (standardizedPath(entry.url.parent_path()) != standardizedPath(bin)) {
            item.logicalSize += entry.logicalSize;
            item.allocatedSize += entry.allocatedSize;
        }
    item.created = values->creationDate;
    item.modified = values->contentModificationDate;
    item.category = std::string(S::trashCategory);
    item.reason = std::string(S::trashReason);
    item.safety = SafetyClass::removable();
    item.removalClass = RemovalClass::trashed;
    item.isLocked = tree.hasLocked;

    // The home folder's bin in either layout is the user's own Trash.
    const bool yours = platform::lastPathComponent(bin.native()) == ".Trash" ||
                       standardizedPath(bin) == standardizedPath(paths.homeTrash() / "files");
    if (yours) {
        item.title = std::string(S::trashYours);
    } else {
        auto volume = volumeName ? volumeName(bin) : std::nullopt;
        item.title = S::trashOn(volume ? *volume : std::string(platform::lastPathComponent(location.native())));
    }

    const auto n = static_cast<int64_t>(entries.size());
    item.badge = S::trashBadge(n);
    item.tags["count"] = std::to_string(n);
    std::optional<Date> oldest;
    for (const ScanItem& entry : entries)
        if (entry.modified && (!oldest || *entry.modified < *oldest)) oldest = entry.modified;
    if (oldest) item.tags["oldest"] = platform::abbreviatedDate(*oldest);
    std::string contents;
    for (int64_t i = 0; i < std::min(n, contentsLines); ++i) {
        if (i > 0) contents += '\n';
        const ScanItem& entry = entries[static_cast<std::size_t>(i)];
        const std::string* file = fileIdentity(entry);
        const bool sized = !file || listed.insert(*file).second;
        contents += entry.url.filename().native() + " — " + platform::formatByteCount(sized ? entry.allocatedSize : 0);
        if (const auto count = entry.tags.find("count"); count != entry.tags.end())
            contents += " · " + S::trashBadge(std::stoll(count->second));
    }
    if (n > contentsLines) contents += '\n' + S::andMore(n - contentsLines);
    item.tags["contents"] = std::move(contents);
    return item;
}

void TrashBinsScanner::scanBin(ScanContext& context, const TrashBins::Bin& bin,
                               FileWalker::CountedFiles& counted) const {
    checkCancellation();
    context.examining(bin.folder);
    if (!FileWalker::isReadableDirectory(bin.folder, *files)) {
        context.notChecked(bin.folder, FileWalker::reason(bin.folder, std::nullopt, *files));
        return;
    }
    const std::vector<ScanItem> found = entries(bin.folder, *files);
    if (found.empty()) return;
    context.add(binItem(bin.folder, bin.top, found, counted));
}

void TrashBinsScanner::scan(ScanContext& context) const {
    const auto& locations = context.scope.locations;
    const std::vector<TrashBins::Bin> bins = TrashBins::every(locations, uid, paths, places);
    auto isAt = [](const TrashBins::Bin& bin, const URL& location) {
        return standardizedPath(bin.top) == standardizedPath(location);
    };
    // One run for the whole scan: a file linked from two bins counts in the first.
    FileWalker::CountedFiles counted;
    for (const auto& location : locations) {
        for (const auto& bin : bins)
            if (isAt(bin, location)) scanBin(context, bin, counted);
        for (const auto& mailbox : mailTrashes(location / "Library/Mail", *files)) {
            checkCancellation();
            context.examining(mailbox);
            const FileWalker::Tree tree = FileWalker::treeToEnd(mailbox, *files);
            ScanItem item;
            item.url = mailbox;
            item.kind = ItemKind::folder;
            item.logicalSize = tree.logical;
            item.allocatedSize = tree.allocated;
            item.category = std::string(S::trashCategory);
            item.reason = std::string(S::trashMailReason);
            item.safety = SafetyClass::protected_(std::string(S::trashMailProtected));
            item.title = std::string(S::trashMailTitle);
            context.add(std::move(item));
        }
    }
    // Then the bins of mounts outside the scope and of the Trash folders moves used.
    for (const auto& bin : bins)
        if (std::none_of(locations.begin(), locations.end(), [&](const URL& at) { return isAt(bin, at); }))
            scanBin(context, bin, counted);
}

std::vector<ScanItem> TrashBinsScanner::actionItems(const std::vector<ScanItem>& items) const {
    std::vector<ScanItem> all;
    for (const auto& bin : items) {
        if (bin.removalClass != RemovalClass::trashed) continue;
        try {
            auto found = entries(bin.url, *files);
            all.insert(all.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
        } catch (const CancellationError&) {
            throw;
        } catch (const std::exception&) {
            // A bin that can't be listed whole is left as it is; the others are emptied.
        }
    }
    return all;
}

} // namespace orvo

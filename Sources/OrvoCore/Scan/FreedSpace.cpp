#include "OrvoCore/Scan/FreedSpace.hpp"

#include "Platform/FileFacts.hpp"

#include <algorithm>
#include <charconv>

namespace orvo {

namespace {

std::optional<int64_t> linkCount(const ScanItem& item) {
    auto found = item.tags.find(linkCountTag);
    if (found == item.tags.end()) return std::nullopt;
    int64_t links = 0;
    const std::string& text = found->second;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), links);
    if (error != std::errc() || end != text.data() + text.size() || links < 1) return std::nullopt;
    return links;
}

} // namespace

const std::string* fileIdentity(const ScanItem& item) {
    if (item.sharing != StorageSharing::hardLinked) return nullptr;
    auto found = item.tags.find(fileIdentityTag);
    return found == item.tags.end() ? nullptr : &found->second;
}

std::optional<std::string> entryOf(const ScanItem& item) {
    auto found = item.tags.find(entryTag);
    if (found == item.tags.end()) return std::nullopt;
    return found->second + "/" + item.url.filename().string();
}

void noteEntry(ScanItem& item, const platform::ResourceValues& folder) {
    const std::string* file = fileIdentity(item);
    if (!folder.isDirectory || !file || file->substr(0, file->find(':')) != std::to_string(folder.volume.device))
        return;
    item.tags[entryTag] = std::to_string(folder.volume.device) + ":" + std::to_string(folder.inode);
}

namespace {

// The entry of the item's path, read once: the folder that holds it.
void readEntry(ScanItem& item, const platform::FileFacts& files) {
    if (item.tags.contains(entryTag) || !item.url.has_parent_path()) return;
    const std::string folder = item.url.parent_path().native();
    if (auto values = files.values(platform::Place::at(folder))) noteEntry(item, *values);
}

} // namespace

void noteSharedFile(ScanItem& item, uint64_t device, uint64_t inode, int64_t links) {
    item.sharing = StorageSharing::hardLinked;
    item.tags[fileIdentityTag] = std::to_string(device) + ":" + std::to_string(inode);
    item.tags[linkCountTag] = std::to_string(std::max<int64_t>(links, 1));
}

void notePathsFound(ScanItem& item, uint64_t device, uint64_t inode, int64_t paths) {
    notePathsFound(item, device, inode, paths, platform::FileFacts::live());
}

void notePathsFound(ScanItem& item, uint64_t device, uint64_t inode, int64_t paths, const platform::FileFacts& files) {
    // A file noteLinks passed over has the one link.
    if (!fileIdentity(item)) noteSharedFile(item, device, inode, 1);
    readEntry(item, files);
    // The entries tell the paths of one entry from other links; without them,
    // every path found is taken for a link of its own.
    if (!entryOf(item) && paths > linkCount(item).value_or(0)) item.tags[linkCountTag] = std::to_string(paths);
}

void noteLinks(ScanItem& item, const platform::ResourceValues& values) {
    noteLinks(item, values, platform::FileFacts::live());
}

void noteLinks(ScanItem& item, const platform::ResourceValues& values, const platform::FileFacts& files) {
    if (values.isDirectory || values.linkCount < 2) return;
    noteSharedFile(item, values.volume.device, values.inode, values.linkCount);
    readEntry(item, files);
}

int64_t FreedSpace::size(const ScanItem& item) const {
    return measure_ == SizeMeasure::logical ? item.logicalSize : item.allocatedSize;
}

void FreedSpace::add(const ScanItem& item) {
    const std::string* identity = fileIdentity(item);
    const auto links = identity ? linkCount(item) : std::nullopt;
    if (!links) {
        if (!item.sharing) plain_ += size(item);
        return;
    }
    File& file = files_[*identity];
    if (file.whole()) linkedTotal_ -= file.size;
    file.size = size(item);
    file.links = std::max(file.links, *links);
    ++file.paths[item.url.native()];
    file.entries.insert(entryOf(item).value_or("path:" + item.url.native()));
    if (file.whole()) linkedTotal_ += file.size;
}

const FreedSpace::File* FreedSpace::fileOf(const ScanItem& item) const {
    const std::string* identity = fileIdentity(item);
    if (!identity || !linkCount(item)) return nullptr;
    auto found = files_.find(*identity);
    return found == files_.end() ? nullptr : &found->second;
}

int64_t FreedSpace::keeping(const ScanItem& item) const {
    const File* file = fileOf(item);
    if (!file) return item.sharing ? 0 : size(item);
    if (!file->paths.contains(item.url.native())) return 0;
    // A path that stays keeps its file, and the file's other paths stay with it
    // (removing one of them would take the file); a file not whole among the
    // items frees nothing either way.
    return file->whole() ? file->size : 0;
}

} // namespace orvo

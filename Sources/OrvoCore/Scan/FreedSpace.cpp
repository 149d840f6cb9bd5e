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

void noteSharedFile(ScanItem& item, uint64_t device, uint64_t inode, int64_t links) {
    item.sharing = StorageSharing::hardLinked;
    item.tags[fileIdentityTag] = std::to_string(device) + ":" + std::to_string(inode);
    item.tags[linkCountTag] = std::to_string(std::max<int64_t>(links, 1));
}

void notePathsFound(ScanItem& item, uint64_t device, uint64_t inode, int64_t paths) {
    if (!fileIdentity(item)) return noteSharedFile(item, device, inode, paths);
    if (paths > linkCount(item).value_or(0)) item.tags[linkCountTag] = std::to_string(paths);
}

void noteLinks(ScanItem& item, const platform::ResourceValues& values) {
    if (values.isDirectory || values.linkCount < 2) return;
    noteSharedFile(item, values.volume.device, values.inode, values.linkCount);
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
    file.links = *links;
    ++file.paths[item.url.native()];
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

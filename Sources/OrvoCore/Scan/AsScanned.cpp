#include "OrvoCore/Scan/AsScanned.hpp"

#include "Platform/FileFacts.hpp"

#include <array>
#include <charconv>

namespace orvo::AsScanned {

namespace {

// The shortest text that reads back as exactly the same time.
std::string timeText(const std::optional<Date>& date) {
    if (!date) return "-";
    std::array<char, 64> buffer{};
    const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), date->secondsSinceReferenceDate);
    return error == std::errc() ? std::string(buffer.data(), end) : "-";
}

std::string textOf(const platform::ResourceValues& values) {
    return std::to_string(values.volume.device) + ":" + std::to_string(values.inode) + ":" +
           timeText(values.attributeModificationDate);
}

} // namespace

void note(ScanItem& item, const platform::ResourceValues& values) { item.tags[tag] = textOf(values); }

bool unchanged(const ScanItem& item, const platform::ResourceValues& now) {
    const auto recorded = item.tags.find(tag);
    // A change time the file system didn't give proves nothing.
    if (recorded == item.tags.end() || !now.attributeModificationDate || recorded->second != textOf(now)) return false;
    if (now.contentModificationDate != item.modified) return false;
    // A folder's size is its tree's, which the tool's own check of its content reads.
    return item.kind != ItemKind::file || now.fileSize == item.ownLogicalSize();
}

} // namespace orvo::AsScanned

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

std::string objectOf(const platform::ResourceValues& values) {
    return std::to_string(values.volume.device) + ":" + std::to_string(values.inode);
}

std::string textOf(const platform::ResourceValues& values) {
    return objectOf(values) + ":" + timeText(values.attributeModificationDate);
}

const std::string* recordOf(const ScanItem& item) {
    const auto recorded = item.tags.find(tag);
    return recorded == item.tags.end() ? nullptr : &recorded->second;
}

} // namespace

void note(ScanItem& item, const platform::ResourceValues& values) { item.tags[tag] = textOf(values); }

bool unchanged(const ScanItem& item, const platform::ResourceValues& now) {
    const std::string* recorded = recordOf(item);
    // A change time the file system didn't give proves nothing.
    if (!recorded || !now.attributeModificationDate || *recorded != textOf(now)) return false;
    if (now.contentModificationDate != item.modified) return false;
    // A folder's size is its tree's, which the tool's own check of its content reads.
    return item.kind != ItemKind::file || now.fileSize == item.ownLogicalSize();
}

std::optional<std::string> object(const ScanItem& item) {
    const std::string* recorded = recordOf(item);
    if (!recorded) return std::nullopt;
    const auto end = recorded->rfind(':');
    if (end == std::string::npos) return std::nullopt;
    return recorded->substr(0, end);
}

Difference difference(const ScanItem& item, const platform::ResourceValues& now) {
    const std::string* recorded = recordOf(item);
    if (!recorded) return Difference::none;
    const auto scannedObject = object(item);
    if (!scannedObject || *scannedObject != objectOf(now)) return Difference::replaced;
    // A file the scan met without a modification date is compared by no date.
    if (item.kind != ItemKind::file || !item.modified) return Difference::none;
    const std::string scannedTime = recorded->substr(scannedObject->size() + 1);
    // A time the scan had and the file system no longer gives can't vouch for the file.
    if (scannedTime != "-" && scannedTime != timeText(now.attributeModificationDate)) return Difference::changed;
    return Difference::none;
}

} // namespace orvo::AsScanned

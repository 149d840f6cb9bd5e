/*
 * Builds the fixed command lines of each maintenance task and guards snapshot deletion.
 * arguments() first checks the date grapheme by grapheme, then asks the given volume test, and
 * only then assembles the tool's arguments. isLocalWritableVolume is the usual volume test: it
 * combines the volume's traits with the mount table.
 */
#include "OrvoCore/Helper/Maintenance.hpp"

#include "Platform/MountTable.hpp"
#include "Platform/TextServices.hpp"
#include "Platform/Volumes.hpp"

#include <filesystem>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace orvo {

std::vector<std::vector<std::string>> commands(MaintenanceTask task) {
    switch (task) {
    case MaintenanceTask::flushDNS:
        return {{"/usr/bin/dscacheutil", "-flushcache"}, {"/usr/bin/killall", "-HUP", "mDNSResponder"}};
    case MaintenanceTask::purgeMemory:
        return {{"/usr/sbin/purge"}};
    case MaintenanceTask::reindexSpotlight:
        return {{"/usr/bin/mdutil", "-E", "/"}};
    case MaintenanceTask::periodicScripts:
        return {{"/usr/sbin/periodic", "daily", "weekly", "monthly"}};
    }
    // Reached only for a value outside the listed cases, which gets no command lines.
    return {};
}

namespace {

// A character counts as a number when its first code point has a numeric value
// (ASCII digits, Arabic-Indic digits, fractions, Roman numerals, ...).
bool isNumberCharacter(std::string_view character) {
    if (character.empty()) return false;
    int32_t at = 0;
    UChar32 c = 0;
    // U8_NEXT decodes the first code point and sets c negative on malformed UTF-8, which then
    // counts as no number.
    U8_NEXT(reinterpret_cast<const uint8_t*>(character.data()), at, static_cast<int32_t>(character.size()), c);
    return c >= 0 && u_getNumericValue(c) != U_NO_NUMERIC_VALUE;
}

std::string standardized(const std::string& path) {
    std::string s = std::filesystem::path(path).lexically_normal().string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

} // namespace

std::optional<std::vector<std::string>> SnapshotDeletion::arguments(std::string_view volume, std::string_view date,
                                                                    const VolumeTest& isLocalWritableVolume) {
    if (platform::graphemeCount(date) != 17) return std::nullopt;
    std::string before;
    for (std::size_t i = 0; i < 17; ++i) {
        // Each pass takes the prefix of i+1 graphemes and cuts off the previous prefix, which
        // leaves the i-th grapheme, possibly several code points long.
        std::string through = platform::graphemePrefix(date, i + 1);
        std::string_view character = std::string_view(through).substr(before.size());
        bool ok = (i == 4 || i == 7 || i == 10) ? character == "-" : isNumberCharacter(character);
        if (!ok) return std::nullopt;
        before = std::move(through);
    }
    if (!isLocalWritableVolume(std::string(volume))) return std::nullopt;
    if (volume == "/") return std::vector<std::string>{std::string(verb), std::string(date)};
    return std::vector<std::string>{std::string(verb), std::string(volume), std::string(date)};
}

bool SnapshotDeletion::isLocalWritableVolume(const std::string& path) {
    auto traits = platform::volumeTraits(path);
    if (!traits || !traits->isLocal || traits->isReadOnly) return false;
    auto mount = platform::mountHolding(path);
    if (!mount) return false;
    // A folder inside a volume is refused: for "/mnt/data/sub" the mount point is "/mnt/data", so
    // the two differ.
    return standardized(mount->mountPoint) == standardized(path);
}

} // namespace orvo

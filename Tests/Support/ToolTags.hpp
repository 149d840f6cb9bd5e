#pragma once
// The tags a tool gave an item, less the record of the object the scan found at
// its path, which every item made from what a walk read carries.

#include "OrvoCore/Scan/AsScanned.hpp"

#include <map>
#include <string>

namespace orvo::test {

inline std::map<std::string, std::string> toolTags(ScanItem item) {
    item.tags.erase(AsScanned::tag);
    return std::move(item.tags);
}

} // namespace orvo::test

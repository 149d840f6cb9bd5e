#pragma once
// The desktop's record of recently used files ($XDG_DATA_HOME/recently-used.xbel):
// when a file was last used, for the scanners that weigh files and apps by it.
// It stands in for a metadata store that knows when any file was last opened:
// files it does not name have no date.

#include "OrvoCore/Scan/ScanModel.hpp"

#include <functional>
#include <optional>

namespace orvo::RecentlyUsed {

// When the item at a URL was last used; absent when nobody knows.
using LastOpened = std::function<std::optional<Date>(const URL&)>;

// The user's record, read now.
LastOpened desktop();
// The same record read from `file`. A missing or malformed record names no
// file; a path longer than the system's limit (PATH_MAX) is passed over.
LastOpened read(const URL& file);

} // namespace orvo::RecentlyUsed

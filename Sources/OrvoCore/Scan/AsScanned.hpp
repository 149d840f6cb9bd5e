#pragma once
// What a scan saw of an item another may be removed for: the copy that stays
// of a copy group. Its path alone proves nothing at the removal: the file may
// since have been rewritten and given its old size and modification time back
// (touch -r), or another put in its place by a rename. So the scan records the
// object itself, its device, inode and change time (which only the kernel
// sets) beside the size and modification time every item carries, and the
// object found at the path before a removal must be that one, unchanged.

#include "OrvoCore/Scan/ScanModel.hpp"

namespace orvo {

namespace platform {
struct ResourceValues;
}

namespace AsScanned {

// "device:inode:change time", the time as seconds since the reference date.
inline constexpr const char* tag = "scanned";

// Records the object `values` describe (the item's own, as the scan read them).
void note(ScanItem& item, const platform::ResourceValues& values);
// True when `now`, the values read at the item's path now, are the object the
// scan recorded, unchanged: the same device and inode, change time and
// modification time, and for a file the same size. An item the scan recorded
// nothing of is never vouched for.
bool unchanged(const ScanItem& item, const platform::ResourceValues& now);

} // namespace AsScanned

} // namespace orvo

#pragma once
// What a scan saw of each item: the item that goes and the copy that stays of a
// copy group alike. A path alone proves nothing at the removal: the file may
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

// How the object at an item's path now (`now`) differs from the one the scan
// recorded: `replaced` when it is another object, `changed` when it is a file
// whose change time moved. Nothing where the scan recorded nothing; a folder's
// or a package's own times follow what happens inside it, which the check of
// its tree judges; a file the scan saw without a modification date is
// compared by no date.
enum class Difference { none, replaced, changed };
Difference difference(const ScanItem& item, const platform::ResourceValues& now);

// "device:inode" of the object the scan recorded for the item, or nothing.
std::optional<std::string> object(const ScanItem& item);

} // namespace AsScanned

} // namespace orvo

#pragma once
// The space figures a volume gives for a place on it, as the overview and the
// snapshot list ask for them: total, free, and free for important work (free
// plus what the system would clear by itself to make room).

#include "OrvoCore/Scan/ScanModel.hpp"
#include "Platform/VolumeSource.hpp"

#include <cstdint>
#include <functional>
#include <optional>

namespace orvo {

struct VolumeCapacity {
    std::optional<int64_t> total;
    std::optional<int64_t> available;
    std::optional<int64_t> availableForImportantUsage;
    friend bool operator==(const VolumeCapacity&, const VolumeCapacity&) = default;
};

// Asks the volume holding a place; absent when the volume can't be asked.
using VolumeCapacityProbe = std::function<std::optional<VolumeCapacity>(const URL& place)>;

// This system's volumes through `source`. Nothing here is cleared by the system
// on demand (no local snapshots, no managed caches), so what important work may
// use is what is free.
VolumeCapacityProbe liveVolumeCapacity(platform::VolumeSource source = platform::VolumeSource::live());

// Bytes the volume would clear by itself: free-for-important-work less free,
// never below 0; absent when either figure is.
std::optional<int64_t> purgeableBytes(const VolumeCapacity& capacity);

} // namespace orvo

/*
 * Wraps a platform volume source as a capacity probe and derives purgeable bytes from a probe's
 * figures. The live probe reports free space for both free figures, so purgeableBytes on its
 * result always comes out 0.
 */
#include "OrvoCore/System/VolumeCapacity.hpp"

#include <algorithm>

namespace orvo {

VolumeCapacityProbe liveVolumeCapacity(platform::VolumeSource source) {
    return [source = std::move(source)](const URL& place) -> std::optional<VolumeCapacity> {
        const auto space = source.space(place.string());
        if (!space) return std::nullopt;
        return VolumeCapacity{space->capacity, space->available, space->available};
    };
}

std::optional<int64_t> purgeableBytes(const VolumeCapacity& capacity) {
    if (!capacity.available || !capacity.availableForImportantUsage) return std::nullopt;
    return std::max<int64_t>(0, *capacity.availableForImportantUsage - *capacity.available);
}

} // namespace orvo

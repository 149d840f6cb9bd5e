#pragma once
// The fixed maintenance jobs the privileged helper runs, named by their raw values.

#include "Platform/EnumNames.hpp"

namespace orvo {

enum class MaintenanceTask { flushDNS, purgeMemory, reindexSpotlight, periodicScripts };
template <>
struct EnumNames<MaintenanceTask> {
    static constexpr std::array<std::string_view, 4> names{"flushDNS", "purgeMemory", "reindexSpotlight",
                                                           "periodicScripts"};
};

} // namespace orvo

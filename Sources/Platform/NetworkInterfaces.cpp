/*
 * Walks the getifaddrs list once and copies each entry's name, its AF_PACKET flag and, for
 * link-level entries, the received and sent byte counts into a vector.
 */
#include "Platform/NetworkInterfaces.hpp"

#include <ifaddrs.h>
#include <linux/if_link.h>
#include <memory>
#include <sys/socket.h>

namespace orvo::platform {

std::optional<std::vector<InterfaceEntry>> interfaceEntries() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return std::nullopt;
    // Owns the list from here, so it is freed on every return and even if push_back throws.
    std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> owner(list, &::freeifaddrs);
    std::vector<InterfaceEntry> entries;
    for (const ifaddrs* at = list; at; at = at->ifa_next) {
        InterfaceEntry entry;
        // A null name is stored as empty.
        entry.name = at->ifa_name ? at->ifa_name : "";
        entry.isLinkLevel = at->ifa_addr && at->ifa_addr->sa_family == AF_PACKET;
        // Only link-level entries point their data at the link statistics.
        if (entry.isLinkLevel && at->ifa_data) {
            const auto* stats = static_cast<const rtnl_link_stats*>(at->ifa_data);
            // The 32-bit counters are copied as they are, so wrapping is left to the caller.
            entry.statistics = LinkStatistics{stats->rx_bytes, stats->tx_bytes};
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

} // namespace orvo::platform

#pragma once
// The system's list of interface addresses, as getifaddrs gives it, reduced to
// what byte counters need: the interface name, whether the entry is a link-level
// one and the link statistics it carries.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvo::platform {

// The kernel keeps these per interface in 32-bit fields, so they wrap after 4 GiB.
struct LinkStatistics {
    uint32_t receivedBytes = 0;
    uint32_t sentBytes = 0;
    friend bool operator==(const LinkStatistics&, const LinkStatistics&) = default;
};

struct InterfaceEntry {
    std::string name;
    bool isLinkLevel = false; // an AF_PACKET entry: the only kind that carries statistics
    std::optional<LinkStatistics> statistics;
    friend bool operator==(const InterfaceEntry&, const InterfaceEntry&) = default;
};

// Every entry of the list, in its order; absent when the list can't be read.
std::optional<std::vector<InterfaceEntry>> interfaceEntries();

} // namespace orvo::platform

#pragma once
// Facts read from the running system: one snapshot of volumes, memory, load,
// the busiest processes, uptime, the Trash and the battery. Callers compare a new
// snapshot with the last one, so equality covers every field.

#include "Platform/EnumNames.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvo {

struct SystemFacts {
    enum class Pressure { normal, warning, critical };

    struct Volume {
        std::filesystem::path url; // the mount point; its path is the volume's identity
        std::string name;          // the label, else the mount point's last component
        int64_t capacity = 0;      // bytes
        int64_t available = 0;     // bytes
        bool isExternal = false;
        bool isEjectable = false;
        bool isReadOnly = false;

        const std::string& id() const { return url.native(); }
        friend bool operator==(const Volume&, const Volume&) = default;
    };

    struct Process {
        int32_t pid = 0;
        std::string name;   // the command's name
        int64_t memory = 0; // resident bytes

        // The name immediately followed by the decimal pid.
        std::string id() const { return name + std::to_string(pid); }
        friend bool operator==(const Process&, const Process&) = default;
    };

    std::optional<Volume> startup; // the listed volume mounted at "/"
    std::vector<Volume> volumes;
    std::optional<int64_t> trashSize; // allocated bytes of the user's Trash
    std::optional<Pressure> memoryPressure;
    std::optional<int64_t> memoryUsed;  // bytes
    std::optional<int64_t> memoryTotal; // bytes
    std::optional<int64_t> swapUsed;    // bytes
    std::vector<Process> topProcesses;  // busiest first
    std::optional<double> cpuLoad;      // 1-minute load per processor; 1.0 = every core busy
    std::optional<double> uptime;       // seconds since boot
    std::optional<int> batteryCharge;   // percent
    std::optional<int> batteryHealth;   // full-charge in percent of design capacity; may exceed 100
    std::optional<int> batteryCycles;
    std::optional<bool> batteryCharging;
    std::optional<std::string> wifiSecurity; // set by the menu bar, never by the reader

    friend bool operator==(const SystemFacts&, const SystemFacts&) = default;
};
template <>
struct EnumNames<SystemFacts::Pressure> {
    static constexpr std::array<std::string_view, 3> names{"normal", "warning", "critical"};
};

} // namespace orvo

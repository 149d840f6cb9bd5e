#pragma once
// The running applications of this user, read from /proc. An application is a
// process whose executable lies inside a ".app" folder that holds
// Contents/Info.plist, the nearest such folder around the executable being its
// bundle; quitting one sends it SIGTERM. Programs that come without a bundle are
// known only as processes: their executables and who started them.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::platform {

struct RunningApplication {
    int pid = 0;
    std::filesystem::path executable; // as the system resolved it
    std::filesystem::path bundleURL;
    std::optional<std::string> bundleIdentifier;
    friend bool operator==(const RunningApplication&, const RunningApplication&) = default;
};

// One process of this user.
struct RunningProcess {
    int pid = 0;
    int parent = 0; // the process id of its parent; 0 when it could not be read
    std::filesystem::path executable; // as the system resolved it
    friend bool operator==(const RunningProcess&, const RunningProcess&) = default;
};

// The applications of this user's processes, in process-id order. A list read
// less than a second ago is handed out again: callers ask once per item.
std::vector<RunningApplication> runningApplications();

// The executable of each of this user's processes, as the system resolved it, in
// process-id order; read afresh on every call. Empty when /proc cannot be read.
std::vector<std::filesystem::path> runningExecutables();

// This user's processes, in process-id order. Like runningApplications, a list
// read less than a second ago is handed out again.
std::vector<RunningProcess> runningProcesses();

// The systemd units this user's processes run in (the last component of each
// process's control group, such as "app-gnome-org.example.Editor-4711.scope"),
// each once. A desktop launches an application in a unit named after its
// desktop-file id, a Flatpak in "app-flatpak-<id>-<n>.scope". A list read less
// than a second ago is handed out again.
std::vector<std::string> runningUnits();

// True when a unit of runningUnits() names the desktop application `desktopID`:
// after "app-", the id (with "-" written "\x2d", as systemd escapes it) stands
// between "-" or the start and "-", "@" or "."; ASCII case does not count.
bool desktopApplicationRuns(const std::string& desktopID);
bool unitNamesApplication(std::string_view unit, const std::string& desktopID);

// Drops the kept lists, so that the next question reads /proc afresh.
void forgetRunningApplications();

// Asks the process to end (SIGTERM), provided it still runs the same executable;
// neither forces nor waits. False when the process was no longer there.
bool terminate(const RunningApplication& app);
bool terminate(const RunningProcess& process);

} // namespace orvo::platform

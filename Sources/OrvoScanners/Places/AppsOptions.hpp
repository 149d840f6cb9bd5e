#pragma once
// The places the scanners of apps, startup items and security look at, in one
// record: where apps are installed, the home folder, the system-wide library and
// the folders of jobs that start by themselves.

#include "OrvoCore/Scan/ScanModel.hpp"

#include <functional>
#include <vector>

namespace orvo {

struct AppsOptions {
    std::vector<URL> appRoots;       // folders searched for the user's apps
    std::vector<URL> systemAppRoots; // the system's own apps: never offered, but installed
    URL home;                        // whose library holds related files and remnants
    URL systemLibraryRoot;           // the system-wide library searched for related files
    std::vector<URL> launchRoots;    // folders of jobs that start by themselves
    int unusedMonths = 6;            // after this many months an app counts as unused

    // This system's places: apps are desktop entries in the XDG "applications"
    // folders (Flatpak's exports among them when the session lists them) and
    // AppImages or folder apps in ~/Applications; the jobs are the session's
    // autostart entries and systemd units (LinuxStartupPlaces). There is no
    // system-wide library: an empty path, which never exists.
    static AppsOptions live(int unusedMonths);

    friend bool operator==(const AppsOptions&, const AppsOptions&) = default;
};

} // namespace orvo

template <>
struct std::hash<orvo::AppsOptions> {
    std::size_t operator()(const orvo::AppsOptions& options) const noexcept;
};

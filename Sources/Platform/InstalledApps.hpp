#pragma once
// The applications installed on this system, as far as a name is concerned. Two
// kinds count: an application bundle (".app") that runs or sits in an
// applications folder, which names itself in its information list, and a desktop
// program, which names itself in its desktop entry ("<id>.desktop" in the XDG
// "applications" folders, the entry's file name being its identifier).

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvo::platform {

struct ApplicationFolders {
    // Folders whose ".app" bundles (directly inside) count as installed.
    std::vector<std::filesystem::path> bundleFolders;
    // XDG "applications" folders, the one that wins first.
    std::vector<std::filesystem::path> desktopEntryFolders;

    // /Applications and ~/Applications; $XDG_DATA_HOME/applications, then the
    // "applications" folder of each of $XDG_DATA_DIRS (/usr/local/share and
    // /usr/share when unset), then the exports of each Flatpak installation
    // those did not list.
    static ApplicationFolders current();
};

// The bundle of the application with this identifier: a running one first, then
// the first one in the bundle folders (in name order within each).
std::optional<std::filesystem::path> applicationBundle(const std::string& bundleID,
                                                       const ApplicationFolders& folders);

// The "Name" of the desktop entry "<bundleID>.desktop" in the first desktop-entry
// folder that holds one. Absent when that entry is hidden (the user removed the
// program) or names nothing; a hidden entry also hides those of later folders.
std::optional<std::string> desktopEntryName(const std::string& bundleID, const ApplicationFolders& folders);

// The name the installed application with this identifier is shown under: its
// bundle's display name, else the bundle's file name; without a bundle, its
// desktop entry's name. Absent when no application has the identifier.
std::optional<std::string> applicationName(const std::string& bundleID,
                                           const ApplicationFolders& folders = ApplicationFolders::current());

} // namespace orvo::platform

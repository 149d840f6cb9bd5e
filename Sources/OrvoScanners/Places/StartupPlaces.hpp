#pragma once
// The folders of the jobs that start by themselves, which the scanners of apps,
// startup items and security all look at.

#include "OrvoCore/Scan/ScanModel.hpp"
#include "Platform/UnitFolders.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvo {

// Where the freedesktop session keeps what starts by itself: XDG autostart
// entries (".desktop") and systemd units (".service"), the user's own and those
// installed for every user.
struct LinuxStartupPlaces {
    URL userAutostart;                // $XDG_CONFIG_HOME/autostart
    URL userUnits;                    // $XDG_CONFIG_HOME/systemd/user
    std::vector<URL> sharedAutostart; // /etc/xdg/autostart
    std::vector<URL> sharedUserUnits; // /etc/systemd/user, /usr/lib/systemd/user
    std::vector<URL> systemUnits;     // /etc/systemd/system, /usr/lib/systemd/system
    // Every folder the managers read units from, drop-ins and all: a unit
    // listed here is read as its manager reads it.
    platform::UnitFolders units;

    // For the user running this process.
    static LinuxStartupPlaces current();
    // The same layout with the user's configuration folder at `configHome` and
    // the shared folders below `root` in place of "/" (the user's data folder
    // ".local/share" beside `configHome`, their runtime folder root's
    // "run/user/<uid>").
    static LinuxStartupPlaces under(const URL& root, const URL& configHome);

    // Every folder, in the order above.
    std::vector<URL> all() const;

    friend bool operator==(const LinuxStartupPlaces&, const LinuxStartupPlaces&) = default;
};

// Where the session finds a program its startup items and launchers name
// without a folder: the search path a login gives a user here (Debian's
// profile), the user's own ~/bin and ~/.local/bin first where they exist, as
// the user's profile puts them. Not this application's own PATH, which
// whatever started it may have changed.
std::vector<std::string> sessionSearchPath(const URL& home);

// The size of a job file (".desktop", ".service" or ".timer", else a property
// list) larger than its reader reads whole; absent for any other.
std::optional<std::uintmax_t> oversizedJob(const URL& url);

} // namespace orvo

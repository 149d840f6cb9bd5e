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
// entries (".desktop") and systemd units (".service", ".timer"), the user's own
// and those installed for every user. Every tool that looks at what a login
// starts (startup items, the security check and its watch, apps) takes its
// folders from folders(): one list, in the order the session reads them.
struct LinuxStartupPlaces {
    URL userAutostart;                // $XDG_CONFIG_HOME/autostart
    URL userUnits;                    // $XDG_CONFIG_HOME/systemd/user
    std::vector<URL> sharedAutostart; // "autostart" in each of $XDG_CONFIG_DIRS (/etc/xdg)
    // The user's own among the user manager's folders, whose units are the
    // user's to change: $XDG_CONFIG_HOME/systemd/user, $XDG_DATA_HOME/systemd/user.
    std::vector<URL> ownUnits;
    // Every folder the managers read units from, drop-ins and all: a unit
    // listed here is read as its manager reads it.
    platform::UnitFolders units;

    enum class Kind { autostart, userUnits, systemUnits };
    struct Folder {
        URL url;
        Kind kind = Kind::autostart;
        bool own = false; // the user's own: its jobs may be changed
        friend bool operator==(const Folder&, const Folder&) = default;
    };

    // For the user running this process.
    static LinuxStartupPlaces current();
    // The same layout with the user's configuration folder at `configHome` and
    // the shared folders below `root` in place of "/" (the user's data folder
    // ".local/share" beside `configHome`, their runtime folder root's
    // "run/user/<uid>").
    static LinuxStartupPlaces under(const URL& root, const URL& configHome);

    // The one list: the user's autostart folder, every folder of the user's
    // manager in its order, the shared autostart folders, then every folder of
    // the system's manager in its order. The generators' output folders are
    // left out: what they hold is made afresh from other places at each start
    // of the manager (an autostart entry's unit from the entry listed here).
    // A folder reached twice (by a link) is listed once, where it first appears.
    std::vector<Folder> folders() const;
    // Their paths, in the same order.
    std::vector<URL> all() const;
    // The user's own folders: the autostart folder and ownUnits.
    std::vector<URL> own() const;

    friend bool operator==(const LinuxStartupPlaces&, const LinuxStartupPlaces&) = default;
};

// Whether the unit file at `file` is one its manager never reads by this
// name: a unit of the same name lies in a folder `units` has that manager
// read first (a name found first wins, a mask included), or the file itself
// is a mask (a link to /dev/null). False for a file in no folder of `units`,
// and for any other kind of file.
bool hiddenUnit(const URL& file, const platform::UnitFolders& units);

// A job file in a startup folder that is a symbolic link: what it holds and
// where that leads, as the kernel follows it.
struct StartupLink {
    enum class Leads { file, nowhere, loop, other };
    std::string text;   // the link's own text
    std::string target; // the file it reaches; else its text, taken from the link's folder
    Leads leads = Leads::nowhere;

    // Absent where `file` is no link.
    static std::optional<StartupLink> of(const URL& file);
    // Whether `target` (or the text as written) lies at or below one of `folders`.
    bool leadsInto(const std::vector<std::string>& folders) const;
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

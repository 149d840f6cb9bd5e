#pragma once
// The "Startup items" tool: what starts by itself, with each job's status, when
// it runs, what it runs and the app it belongs to; left-over jobs (app gone,
// program missing) and jobs whose app runs are flagged. The user's own jobs can
// be turned off and on and moved to the Trash (stopped first); everything else is
// listed as protected and never changed.
//
// A layout gives the places: this system's, which ships, is the session's
// autostart entries and systemd units (LinuxStartupPlaces), a job's label being
// its file name. The rules also serve launchd's (the user's LaunchAgents, then
// the options' launch roots, jobs as property lists), which the tests rebuild
// below a fake root. Either way every query and change goes through a LaunchControl.

#include "OrvoCore/Scan/ModuleScanner.hpp"
#include "OrvoScanners/Places/AppsOptions.hpp"
#include "OrvoScanners/Places/StartupPlaces.hpp"
#include "OrvoScanners/Startup/LaunchControl.hpp"
#include "Platform/FileFacts.hpp"
#include "Platform/FileOwnership.hpp"
#include "Platform/UnitFolders.hpp"

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace orvo {

class StartupScanner final : public ModuleScanner {
public:
    using BundleTest = std::function<bool(const std::string& bundleID)>;

    // The kind of job file a folder holds.
    enum class JobFormat {
        propertyList, // launchd: "<name>.plist", labelled inside
        desktopEntry, // XDG autostart: "<name>.desktop", labelled by its name
        systemdUnit   // systemd: "<name>.service" or "<name>.timer", labelled by its name
    };

    struct Folder {
        URL url;
        std::string category;
        std::string domain;
        JobFormat format = JobFormat::propertyList;
        bool own = false; // the user's own folder: its jobs may be changed
        friend bool operator==(const Folder&, const Folder&) = default;
    };

    // What one job file says.
    struct Job {
        std::optional<std::string> label;
        // The program it starts, read past its runners; absent where it names
        // none or its command line doesn't tell which one it starts.
        std::optional<std::string> program;
        // Whether its command line tells which program it starts.
        bool told = true;
        // Every program it may run: the one it starts, or every one its line
        // names; then the scripts read on the way.
        std::vector<std::string> programs;
        // The drop-in that sets its command, where a unit's own file doesn't.
        std::optional<std::string> commandDropIn;
        std::vector<std::string> associated; // bundle identifiers of the apps it belongs to
        std::string when;                    // one of the S::when... texts
        friend bool operator==(const Job&, const Job&) = default;

        // A launchd property list; without a readable dictionary the job has no
        // label, no program, no app and runs on demand.
        explicit Job(const URL& url);
        // `home` is where "~/" in its command line leads; a unit is read with
        // its drop-ins from the folders `units` has for its manager.
        Job(const URL& url, JobFormat format, const URL& home = {},
            const platform::UnitFolders& units = platform::UnitFolders::current());
        Job() = default;
    };

    // Where the jobs are and who may change them.
    struct Layout {
        // This user's session unless set; absent: launchd's folders from the
        // options (the tests' Mac).
        std::optional<LinuxStartupPlaces> session = LinuxStartupPlaces::current();
        // With a session: a job in the user's own folder is the user's only when
        // the user owns its file.
        platform::FileOwnership ownership = platform::FileOwnership::live();

        static Layout freedesktop(LinuxStartupPlaces places = LinuxStartupPlaces::current(),
                                  const platform::FileOwnership& ownership = platform::FileOwnership::live()) {
            return {std::move(places), ownership};
        }
    };

    static const std::string userCategory;     // "Your launch agents"
    static const std::string allUsersCategory; // "Launch agents for all users"
    static const std::string daemonsCategory;  // "System services"

    AppsOptions options;
    LaunchControl launchd;
    BundleTest isRunning;            // an app with this identifier runs
    BundleTest isInstalledElsewhere; // the system knows an app with this identifier
    Layout layout;
    const platform::FileFacts* files; // never null; outlives the scanner

    // Every function is called from the scan's or the action's task.
    StartupScanner(AppsOptions options, LaunchControl launchd, BundleTest isRunning = defaultIsRunning,
                   BundleTest isInstalledElsewhere = defaultIsInstalledElsewhere,
                   Layout layout = Layout::freedesktop(), const platform::FileFacts& files = platform::FileFacts::live());
    // This system's startup items, changed through systemctl and autostart entries.
    static StartupScanner live();

    std::string name() const override;
    std::string moduleID() const override { return "startup"; }
    void scan(ScanContext& context) const override;
    bool fixedScope() const override { return true; }
    bool canToggle() const override { return true; }
    // Stops the user's own job before its file goes; a note of what it was.
    std::optional<std::string> prepareRemoval(const ScanItem& item) const override;
    // Turns the user's own job off or on; "before → after" of its status.
    std::string setEnabled(const ScanItem& item, bool enable) const override;

    // The folders to list, in order, the user's own first.
    std::vector<Folder> folders() const;
    // The folders the managers read units from: the session's, else this system's.
    platform::UnitFolders unitFolders() const {
        return layout.session ? layout.session->units : platform::UnitFolders::current();
    }
    // Installed apps by bundle identifier (a desktop entry's is its file id); the
    // first found wins.
    std::map<std::string, URL> installedApps() const;
    using JobStates = std::map<std::string, LaunchControl::JobState>;
    // The finding for one job file of `folder`, its status asked of the launch
    // manager on its own.
    ScanItem item(const URL& url, const platform::ResourceValues& values, const Folder& folder, bool changeable,
                  const std::set<std::string>& disabled, const std::map<std::string, URL>& installed) const;
    // The same with the job read and its status among `states` (a label missing
    // there is not loaded). A job file that is a link (`link`) names where it
    // leads; one that leads nowhere, or round in a loop, is listed as such.
    ScanItem item(const URL& url, const platform::ResourceValues& values, const Folder& folder, bool changeable,
                  const Job& job, const JobStates& states, const std::map<std::string, URL>& installed,
                  const std::optional<StartupLink>& link = std::nullopt) const;
    // Whether a file of a folder of `format` is a job: its extension, and for
    // units also a timer.
    static bool isJobFile(const URL& url, JobFormat format);
    // The job's status in `domain` now, lower-cased ("disabled", "loaded", "not loaded").
    std::string status(const std::string& label, const std::string& domain) const;
    // The user's own folder the item lies directly in; throws LaunchControl::Refused
    // ("only your own launch agents can be changed") when it lies in none, or when
    // its file is not the user's.
    Folder changeable(const ScanItem& item) const;

    static bool defaultIsRunning(const std::string& bundleID);
    static bool defaultIsInstalledElsewhere(const std::string& bundleID);

private:
    // The name an installed app goes by: a bundle's file name without ".app",
    // a desktop entry's Name.
    std::string appName(const URL& app) const;
};

} // namespace orvo

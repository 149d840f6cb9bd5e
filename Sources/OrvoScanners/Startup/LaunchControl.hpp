#pragma once
// The only way the scanners query and change the jobs that start by themselves:
// five operations over domains, job labels and job files. The freedesktop session
// of this system gives them (systemd, with XDG autostart entries and systemd units
// as the jobs): that is what ships. launchd's tool, launchctl, gives them where a
// caller names the tool, as the tests of the original platform's rules do.
//
// Every change is refused unless it concerns the user's own job; a refused change
// starts no program.

#include "OrvoCore/Scan/ScanModel.hpp"
#include "OrvoScanners/Places/StartupPlaces.hpp"
#include "Platform/Errors.hpp"
#include "Platform/FileOwnership.hpp"
#include "Platform/ProcessRunner.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace orvo {

struct LaunchControl {
    // The one error the operations throw; its description is `errorDescription`.
    class Refused : public UserError {
    public:
        explicit Refused(std::optional<std::string> description);
        std::optional<std::string> errorDescription;
    };

    using IsLoaded = std::function<bool(const std::string& domain, const std::string& label)>;
    using DisabledLabels = std::function<std::set<std::string>(const std::string& domain)>;
    using Bootout = std::function<void(const std::string& domain, const URL& file)>;
    using Bootstrap = std::function<void(const std::string& domain, const URL& file)>;
    using SetDisabled =
        std::function<void(const std::string& domain, const URL& file, const std::string& label, bool disabled)>;

    // What a listing needs to know of one job.
    struct JobState {
        bool loaded = false;
        bool disabled = false;
        friend bool operator==(const JobState&, const JobState&) = default;
    };
    // The states of many labels of one domain in one question; a label the answer
    // leaves out is neither loaded nor disabled.
    using JobStates = std::function<std::map<std::string, JobState>(const std::string& domain,
                                                                    const std::vector<std::string>& labels)>;

    // Each may be called from any thread.
    IsLoaded isLoaded;             // the job is loaded (running) in the domain
    DisabledLabels disabledLabels; // the labels disabled in the domain
    Bootout bootout;               // unloads the job; never fails
    Bootstrap bootstrap;           // loads the job; may throw Refused
    SetDisabled setDisabled;       // disables or enables the label; may throw Refused
    // Optional: where absent, callers ask isLoaded per label and disabledLabels.
    JobStates jobStates;

    // True when `file` lies directly in `folder`, compared as standard paths
    // (links not resolved; a trailing "/" ends no component), as every change
    // guard asks.
    static bool isDirectlyIn(const URL& file, const URL& folder);

    // --- launchd ---------------------------------------------------------------
    struct RunResult {
        int32_t status = -1;
        std::string out;
        friend bool operator==(const RunResult&, const RunResult&) = default;
    };

    // "gui/" and the decimal real user id: the user's own agents and those for all users.
    static std::string userDomain();
    // Runs `program` (launchctl or systemctl) with `args`, each one argument; the
    // exit status and standard output (as UTF-8, bad bytes replaced). A program
    // that cannot start gives -1 and no output; one ended by a signal gives 128 +
    // the signal's number.
    static RunResult run(const std::vector<std::string>& args, const std::string& program,
                         const platform::ProcessRunner& runner = platform::ProcessRunner::live());
    // The labels "print-disabled" marks disabled: lines `"label" => disabled` (or true).
    static std::set<std::string> parseDisabled(std::string_view output);

    // --- the freedesktop session ----------------------------------------------
    // Domains: the session's autostart entries, the user's systemd manager
    // (systemctl --user) and the system's manager. A label is the job file's name.
    static constexpr std::string_view autostartDomain = "autostart";
    static constexpr std::string_view userUnitsDomain = "user";
    static constexpr std::string_view systemUnitsDomain = "system";
    static constexpr std::string_view systemctlPath = "/usr/bin/systemctl";

    // The five operations over systemctl and the autostart folders:
    // - units: loaded = "is-active" exits 0; disabled = "list-unit-files" says
    //   disabled or masked (one run per call); the states of many units = one
    //   "show" of them all; bootout/bootstrap = stop/start,
    //   setDisabled = disable/enable, always with --user and only for a unit file
    //   directly in one of `places.ownUnits` that the user owns;
    // - autostart entries: disabled = the entry that counts for the label (the
    //   user's first, then the shared ones) says Hidden=true or
    //   X-GNOME-Autostart-enabled=false; loaded = such an entry counts and is not
    //   disabled; setDisabled writes Hidden in the user's entry of that name,
    //   copying a shared entry there first (the user's own override), and is
    //   refused when the user's file is not the user's own; bootout and bootstrap
    //   start and stop nothing (the session starts entries at login).
    // System units are never changed. A systemctl that cannot start answers as a
    // missing launchctl does.
    static LaunchControl systemd(LinuxStartupPlaces places = LinuxStartupPlaces::current(),
                                 std::string systemctl = std::string(systemctlPath),
                                 platform::ProcessRunner runner = platform::ProcessRunner::live(),
                                 const platform::FileOwnership& ownership = platform::FileOwnership::live());
    // The units "list-unit-files" lists as disabled or masked.
    static std::set<std::string> parseUnitFiles(std::string_view output);
    // The states "show --property=Id,ActiveState,UnitFileState" gives for
    // `labels`, in their order: one block of properties per unit, blocks apart by
    // an empty line; matched by position, or by Id when the count differs.
    static std::map<std::string, JobState> parseUnitStates(std::string_view output,
                                                           const std::vector<std::string>& labels);
};

} // namespace orvo

#pragma once
// The local snapshots kept on this computer's volumes, and the runner of
// system tools that the permission reset and the security check share.
//
// Two tools keep such snapshots here: Timeshift (its snapshot folder on the
// backup device it was set up with, by rsync or as btrfs subvolumes) and
// snapper (each configuration's btrfs subvolume). Both need root to list, so
// the listing runs in the helper; the application asks the helper for it and
// knows only which of the tools are installed. A tool that is not installed,
// or Timeshift before it was set up, keeps nothing and is not asked.
//
// The names checked here are the only caller text that reaches a deletion's
// command line, and only once the fresh listing holds them.

#include "OrvoCore/Scan/ScanModel.hpp"
#include "Platform/Calendar.hpp"
#include "Platform/Date.hpp"
#include "Platform/EnumNames.hpp"
#include "Platform/Errors.hpp"
#include "Platform/Hashing.hpp"
#include "Platform/ProcessRunner.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvo {

// The tools that keep local snapshots here, by the names their programs have.
enum class SnapshotTool { timeshift, snapper };
template <>
struct EnumNames<SnapshotTool> {
    static constexpr std::array<std::string_view, 2> names{"timeshift", "snapper"};
};

struct LocalSnapshot {
    // As its tool names it: Timeshift's date and time ("2024-01-15_12-34-56"),
    // snapper's number ("42").
    std::string name;
    std::optional<Date> date; // absent when the tool gave none that reads
    SnapshotTool tool = SnapshotTool::timeshift;
    std::string config;           // snapper's configuration; empty for Timeshift
    std::optional<int64_t> size;  // the space it alone holds, where its tool can tell
    std::string description;      // the tool's comment on it; may be empty

    friend bool operator==(const LocalSnapshot&, const LocalSnapshot&) = default;
};

// One volume that holds snapshots, with those its tools list, in their order.
struct SnapshotVolume {
    // Where the snapshots lie: the mount point of the volume, or, for a
    // Timeshift backup device mounted nowhere but while Timeshift runs, the device.
    std::string path;
    std::vector<LocalSnapshot> snapshots;
    friend bool operator==(const SnapshotVolume&, const SnapshotVolume&) = default;
};

// A tool that is installed (and set up) but could not list its snapshots.
struct SnapshotToolFailure {
    SnapshotTool tool = SnapshotTool::timeshift;
    std::string error;
    friend bool operator==(const SnapshotToolFailure&, const SnapshotToolFailure&) = default;
};

struct SnapshotListing {
    std::vector<SnapshotVolume> volumes; // Timeshift's first, then snapper's in configuration order
    std::vector<SnapshotToolFailure> failures;
    friend bool operator==(const SnapshotListing&, const SnapshotListing&) = default;
};

// A tool ran and ended with a status other than 0.
class SnapshotError : public UserError {
public:
    enum class Kind { tool };

    // `text` is the tool's trimmed error output; the description is that text,
    // or a fixed sentence when the tool said nothing.
    static SnapshotError tool(std::string text);

    Kind kind() const { return Kind::tool; }
    const std::string& text() const { return text_; }

private:
    explicit SnapshotError(std::string text);
    std::string text_;
};

// A tool could not be started at all: it is missing (ENOENT), not executable,
// or the system refused a new process.
class ToolStartError : public UserError {
public:
    ToolStartError(std::string path, int code);
    const std::string& path() const { return path_; }
    int code() const { return code_; } // the errno
    bool toolIsMissing() const;        // ENOENT or ENOTDIR: not on this system

private:
    std::string path_;
    int code_;
};

// Where the snapshot tools and their settings are. Paths, never looked up in
// the search path: the helper runs them as root.
struct SnapshotPlaces {
    std::string timeshift = "/usr/bin/timeshift";
    // Timeshift keeps snapshots only once set up; before that, listing would
    // set it up with defaults, so it is not asked.
    std::string timeshiftSettings = "/etc/timeshift/timeshift.json";
    std::string snapper = "/usr/bin/snapper";
    // Where a backup device is mounted, when it is (the first writable mount of
    // it); absent when it is mounted nowhere.
    std::function<std::optional<std::string>(const std::string& device)> mountPointOf;
    // Whether a file is there; absent: a regular file at that path.
    std::function<bool(const std::string& path)> exists;
    // How long one tool's listing may run before it is killed with its
    // process group and is that tool's failure. Timeshift lists in a few
    // seconds (4 to 9 where it mounts its backup device), snapper in less.
    std::chrono::seconds listingTimeLimit{30};

    static SnapshotPlaces live();
};

namespace SnapshotLister {

// Runs a tool given by its path with its arguments and returns what it wrote to
// standard output; throws SnapshotError or ToolStartError as runTool does.
using Runner = std::function<std::string(const std::string& path, const std::vector<std::string>& arguments)>;

// Runs the tool at `path` (never looked up, never through a shell) with
// `arguments`, reading both output streams while it runs. Exit status 0: its
// standard output as UTF-8, invalid sequences replaced. Any other end:
// SnapshotError::tool with its standard error, trimmed (standard output is
// dropped). Not started: ToolStartError.
std::string runTool(const std::string& path, const std::vector<std::string>& arguments,
                    const platform::ProcessRunner& runner = platform::ProcessRunner::live());

// runTool bound to a process runner: the default runner of every caller.
Runner toolRunner(platform::ProcessRunner runner = platform::ProcessRunner::live());

// The tools of `places` that are installed, in enumeration order.
std::vector<SnapshotTool> installedTools(const SnapshotPlaces& places);

// The tools of `places` that list() asks: those installed, Timeshift only once set up.
std::vector<SnapshotTool> askedTools(const SnapshotPlaces& places);

// Every snapshot the installed tools keep: `timeshift --scripted --list` once
// Timeshift is set up, and `snapper --no-dbus --utc --jsonout list
// --all-configs` with the columns read here. A tool that fails is one failure,
// never an error; the other still lists. Each runs as the leader of a process
// group of its own, killed whole when it passes `listingTimeLimit`
// (S::commandTimedOut is then its failure).
SnapshotListing list(const SnapshotPlaces& places,
                     const platform::ProcessRunner& runner = platform::ProcessRunner::live());
// list() asking only those of `tools` that it would ask.
SnapshotListing list(const SnapshotPlaces& places, const std::vector<SnapshotTool>& tools,
                     const platform::ProcessRunner& runner = platform::ProcessRunner::live());

// The snapshots of Timeshift's listing, on the volume its "Device" line names
// (its mount point by `mountPointOf`, "/" in btrfs mode, else the device):
// one volume, or none where no device is set up and none are found. Rows whose
// name is not a Timeshift name are left out. Absent when the text has neither
// a snapshot table nor "No snapshots found" (an empty volume): a failure.
std::optional<std::vector<SnapshotVolume>> parseTimeshift(std::string_view listing, const platform::Calendar& calendar,
                                             const std::function<std::optional<std::string>(const std::string&)>&
                                                 mountPointOf);

// The snapshots of snapper's JSON listing (dates in UTC), one volume per
// configuration with the configuration's subvolume as its path. Snapshot 0 (the
// live file system) and entries that do not read (no number, a wrong type, a
// bad configuration name) are left out. Absent when the text is not that JSON.
std::optional<std::vector<SnapshotVolume>> parseSnapper(std::string_view json);

// Whether `name` has exactly the form `tool` names its snapshots with:
// Timeshift "YYYY-MM-DD_HH-MM-SS" in ASCII digits; snapper a number from 1 to
// 999999999 without leading zeros. Nothing else can reach a command line.
bool isSnapshotName(SnapshotTool tool, std::string_view name);
// A snapper configuration name: ASCII letters, digits, "_", "-" and ".", not
// beginning with "-" or ".", at most 64 bytes.
bool isConfigName(std::string_view name);

// The snapshot named `name` on `volume` in `listing`; absent when it holds none.
std::optional<LocalSnapshot> find(const SnapshotListing& listing, std::string_view volume, std::string_view name);

// What a deletion request names: the snapshot's name and the date the listing
// gave it when the user chose it. snapper gives a number back to a new
// snapshot once the one that held it is gone, so its number alone may name
// another snapshot by the time the request arrives; the date tells them apart.
// Timeshift's name is its date, so a name alone names it safely.
struct SnapshotRequest {
    std::string name;
    std::optional<Date> date;
    friend bool operator==(const SnapshotRequest&, const SnapshotRequest&) = default;
};
// The request's text, as it travels in the place of the date token:
// the name, then, for a dated snapshot, a blank and the date (Date::iso8601).
std::string requestText(const LocalSnapshot& snapshot);
// The request a text names: "<name>" or "<name> <iso8601 date>"; absent for
// anything else. The name's form is not checked here.
std::optional<SnapshotRequest> readRequest(std::string_view text);
// Whether `listed`, found by the request's name, is still the snapshot the
// request was made for: a date, when given, is the listed one to the second;
// a snapper snapshot must be asked for with its date.
bool isStillRequested(const LocalSnapshot& listed, const SnapshotRequest& request);
// Whether the snapshot can be asked for at all: a name of its tool's form,
// and for snapper a date.
bool canBeRequested(const LocalSnapshot& snapshot);

// The command line that deletes `snapshot`; absent when its name or
// configuration is not of its tool's form.
std::optional<std::vector<std::string>> deletion(const SnapshotPlaces& places, const LocalSnapshot& snapshot);

} // namespace SnapshotLister

} // namespace orvo

template <>
struct std::hash<orvo::LocalSnapshot> {
    std::size_t operator()(const orvo::LocalSnapshot& s) const noexcept {
        std::size_t seed = 0;
        orvo::hashField(seed, s.name);
        orvo::hashField(seed, s.date ? std::optional<double>(s.date->secondsSinceReferenceDate) : std::nullopt);
        orvo::hashField(seed, static_cast<int>(s.tool));
        orvo::hashField(seed, s.config);
        return seed;
    }
};

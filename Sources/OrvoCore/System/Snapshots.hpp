#pragma once
// The local snapshots of the volumes, for the snapshots screen, and the runner
// of system tools that the snapshot listing, the permission reset and the
// security check share.
//
// This system keeps no Time Machine snapshots and has no tmutil: `list` then
// fails to start the tool and throws ToolStartError with ENOENT, which the
// screen words as "not available on this system". The parsing of a listing and
// of the dates in snapshot names works on any text.

#include "OrvoCore/Scan/ScanModel.hpp"
#include "OrvoCore/System/VolumeCapacity.hpp"
#include "Platform/Calendar.hpp"
#include "Platform/Date.hpp"
#include "Platform/Errors.hpp"
#include "Platform/Hashing.hpp"
#include "Platform/ProcessRunner.hpp"
#include "Platform/VolumeSource.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvo {

struct LocalSnapshot {
    std::string name;         // one line of the listing, trimmed; the identity
    std::optional<Date> date; // read from the name; absent when it holds none

    const std::string& id() const { return name; }
    friend bool operator==(const LocalSnapshot&, const LocalSnapshot&) = default;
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

// The snapshots of one volume, in listing order: `tmutil listlocalsnapshots
// <volume>` parsed in the current calendar. The runner's errors pass through.
std::vector<LocalSnapshot> list(const URL& volume, const Runner& run = toolRunner());

// The snapshot lines of a listing (those that begin "com.apple.TimeMachine."
// once spaces and tabs around them are trimmed), in order; every other line
// is dropped.
std::vector<LocalSnapshot> parse(std::string_view listing, const platform::Calendar& calendar);

// The date in a snapshot name: its first full-stop-separated part that is 17
// characters long with 14 digits, read as year-month-day-hhmmss in `calendar`'s
// time zone. Absent when no part qualifies or the first that does doesn't read.
// The fields are not range-checked: the calendar carries a month of 13 over.
std::optional<Date> date(std::string_view name, const platform::Calendar& calendar);

// Bytes the volume can clear by itself; absent when it can't be asked.
std::optional<int64_t> purgeable(const URL& volume, const VolumeCapacityProbe& capacity = liveVolumeCapacity());

// The mounted volumes that could hold local snapshots: local, writable and
// shown to the user, in mount order.
std::vector<URL> volumes(const platform::VolumeSource& source = platform::VolumeSource::live());

} // namespace SnapshotLister

} // namespace orvo

template <>
struct std::hash<orvo::LocalSnapshot> {
    std::size_t operator()(const orvo::LocalSnapshot& s) const noexcept {
        std::size_t seed = 0;
        orvo::hashField(seed, s.name);
        orvo::hashField(seed, s.date ? std::optional<double>(s.date->secondsSinceReferenceDate) : std::nullopt);
        return seed;
    }
};

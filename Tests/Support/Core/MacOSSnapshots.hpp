#pragma once
// The Time Machine local snapshots in the shape their rules were written for:
// tmutil's listing of one volume, the date in a snapshot's name, the date token
// that names a snapshot to tmutil, the purgeable space of a volume and the
// volumes that could hold such snapshots. Tests replay those rules' own cases
// with it; what ships lists Timeshift's and snapper's snapshots instead
// (OrvoCore/System/Snapshots.hpp).

#include "OrvoCore/Scan/ScanModel.hpp"
#include "OrvoCore/System/Snapshots.hpp"
#include "OrvoCore/System/VolumeCapacity.hpp"
#include "Platform/Calendar.hpp"
#include "Platform/VolumeSource.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::MacOSSnapshots {

struct Snapshot {
    std::string name;         // one line of the listing, trimmed
    std::optional<Date> date; // read from the name
    friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

// `tmutil listlocalsnapshots <volume>` parsed in the current calendar; the
// runner's errors pass through.
std::vector<Snapshot> list(const URL& volume, const SnapshotLister::Runner& run = SnapshotLister::toolRunner());

// The lines that begin "com.apple.TimeMachine." once spaces and tabs around
// them are trimmed, in order.
std::vector<Snapshot> parse(std::string_view listing, const platform::Calendar& calendar);

// The first full-stop-separated part that is 17 characters long with 14
// digits, read as year-month-day-hhmmss in `calendar`'s time zone.
std::optional<Date> date(std::string_view name, const platform::Calendar& calendar);

// The date token of a snapshot name: its first part of 17 characters of which
// exactly 14 are numeric (any Unicode number).
std::optional<std::string> token(std::string_view name);

// Bytes the volume can clear by itself; absent when it can't be asked.
std::optional<int64_t> purgeable(const URL& volume, const VolumeCapacityProbe& capacity);

// The mounted volumes that could hold local snapshots: local, writable and
// shown to the user, in mount order.
std::vector<URL> volumes(const platform::VolumeSource& source);

} // namespace orvo::MacOSSnapshots

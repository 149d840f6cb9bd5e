#pragma once
// The snapshot listing as it travels from the helper to the application: one
// JSON object {"volumes": [...], "failures": [...]}. A volume is {"path",
// "snapshots"}; a snapshot {"name", "date"?, "tool", "config", "size"?,
// "description"}, its date in seconds since 2001 as the other records have
// them; a failure {"tool", "error"}. Read as strictly as the other records.

#include "OrvoCore/System/Snapshots.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace orvo::SnapshotJSON {

// Absent when a text is not UTF-8 or a date is not a finite number.
std::optional<std::string> encode(const SnapshotListing& listing);
std::optional<SnapshotListing> decode(std::string_view json);

} // namespace orvo::SnapshotJSON

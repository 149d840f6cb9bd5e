#pragma once
// The privacy database of the macOS layout, in the shape its rules were written
// for: the catalog of 20 services (16 settings panes), the database reader and
// the reset through tccutil. Tests replay those rules' own cases with it; what
// ships reads this desktop's portal permission store instead
// (OrvoCore/System/AppPermissions.hpp).

#include "OrvoCore/Scan/ScanModel.hpp"
#include "OrvoCore/System/AppPermissions.hpp"
#include "OrvoCore/System/Snapshots.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::MacOSPermissions {

// The 20 services of the catalog, in display order.
const std::vector<PermissionService>& services();
// One service per distinct pane, the first of each in table order (16).
const std::vector<PermissionService>& panes();
// The service with this id; absent when the catalog has none.
std::optional<PermissionService> service(std::string_view id);

// The grants of the privacy database at `db`, sorted by service id then client
// in the database's text order; rows of services outside the catalog, of the
// wrong width or without service or client are left out. Never throws: an
// unreadable file or a layout it doesn't know gives a fallback with the reason.
PermissionReader::Listing read(const URL& db);

// "reset", the service's tccutil name, the identifier.
std::vector<std::string> resetArguments(const PermissionService& service, const std::string& bundleID);

// Runs /usr/bin/tccutil with resetArguments and returns its output; the
// runner's errors pass through unchanged. Throws UserError, running nothing,
// for an empty identifier (tccutil would reset every app's answer) or one that
// begins with "-" (it would be read as an option).
std::string reset(const PermissionService& service, const std::string& bundleID,
                  const SnapshotLister::Runner& run = SnapshotLister::toolRunner());

// The privacy database at `db` as a permission source, reset through tccutil.
PermissionSource source(const URL& db, SnapshotLister::Runner run = SnapshotLister::toolRunner());

} // namespace orvo::MacOSPermissions

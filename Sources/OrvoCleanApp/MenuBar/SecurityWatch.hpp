#pragma once
// The menu bar's watch of new startup items and apps: which folders it watches,
// which new entries it looks at, and the security check of one new entry. The
// model asks for a plan each time it sets the watch up, so the check keeps the
// options it was made with until the next set-up.

#include "OrvoCore/Scan/ScanModel.hpp"
#include "OrvoScanners/Security/SecurityScanner.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orvo {

// What the check of one new entry found: the worst failed check's name and its
// severity as text ("low", "medium" or "high").
struct WatchFinding {
    std::string check;
    std::string severity;
    friend bool operator==(const WatchFinding&, const WatchFinding&) = default;
};

struct SecurityWatchPlan {
    std::vector<URL> folders;                                     // the launch folders, then the app folders
    std::function<bool(const URL&)> wanted;                       // the new entries that are checked
    std::function<std::optional<WatchFinding>(const URL&)> check; // any thread
};

// The places and rules the check of a new entry runs with: the security
// check's own, so a new entry is judged as a full check would judge it.
using WatchOptions = SecurityOptions;

namespace SecurityWatch {

// The extensions, matched exactly, of the entries the watch looks at: launchd
// property lists and app bundles, and this system's autostart entries, systemd
// units and AppImages.
bool isWanted(const URL& entry);

// The worst finding of the location and signature rules for one new entry, or
// nothing when it passes, names no program or is of no kind checked. A startup
// entry (in a launch folder) is judged by where its program sits and by the
// program's signature; an app by its own signature.
std::optional<WatchFinding> findings(const URL& entry, const WatchOptions& options);

// The plan over `options`, the check bound to them.
SecurityWatchPlan plan(WatchOptions options);

// Whether `entry` is the application's own login item starting `program`: the
// autostart entry the login switch writes, which the watch must not report as
// a stranger (a package-less program counts as unsigned here).
bool isOwnLoginItem(const URL& entry, const URL& program);

// What the application watches with the revocation setting given; the
// application's own login item passes.
SecurityWatchPlan live(bool revocation);

} // namespace SecurityWatch

} // namespace orvo

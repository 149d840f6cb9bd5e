#pragma once
// The original platform's places, which the tests rebuild below a temporary
// root to replay the tools' rules on a Mac's layout. This system's layouts are
// the scanners' own (their live() factories and defaults); these never ship.

#include "OrvoScanners/Places/AppsOptions.hpp"
#include "OrvoScanners/Apps/AppsScanner.hpp"
#include "OrvoScanners/Privacy/PrivacyScanner.hpp"
#include "OrvoScanners/Security/SecurityScanner.hpp"
#include "OrvoScanners/Startup/StartupScanner.hpp"

namespace orvo::test {

// A Mac below `root`: apps in root/Applications and home/Applications, the
// system's in root/System/Applications, home = root/home, the library
// root/Library, and the launch folders home/Library/LaunchAgents,
// root/Library/LaunchAgents and root/Library/LaunchDaemons.
AppsOptions macAppsOptions(const URL& root, int unusedMonths);

// The apps tool's places on a Mac: the Library folders of the home and of the
// system (`options.systemLibraryRoot`), ".app" bundles, disk images and
// packages, launchd's jobs; owner 99 is the Mac's "unknown" owner.
AppsScanner::Layout macAppsLayout(const AppsOptions& options);

// The startup items of launchd: the user's LaunchAgents, then the options'
// launch roots.
StartupScanner::Layout launchdLayout();

// Library/Safari, Library/Application Support/<F> and Library/Caches/<F>,
// Library/Application Support/Firefox/Profiles and Library/Caches/Firefox/Profiles.
PrivacyScanner::Layout macPrivacyLayout();

// The security check's places on a Mac below `root` (see macAppsOptions):
// launchd property lists and ".app" bundles, the temporary folders inside it too.
SecurityOptions macSecurityOptions(const URL& root, bool revocation);

} // namespace orvo::test

#pragma once
// The applications running in the user's session, reduced to three questions:
// does an application with this bundle identifier run, please quit it, and is
// this item in use by a running application.
//
// An application is a running bundle, or a program that this system installs
// without one and that is known by the file names of its executables (a browser
// installed by the package manager).

#include "OrvoCore/Scan/ScanModel.hpp"

#include <map>
#include <string>
#include <vector>

namespace orvo {

struct RunningApps {
    // Bundle identifier -> the file names of the executables that program runs as.
    using ProgramNames = std::map<std::string, std::vector<std::string>>;

    // The programs of this system known by their executables' names: the
    // browsers whose data the privacy tool cleans, under the names their Linux
    // builds give their programs.
    static const ProgramNames& programNames();

    // True when an application with this bundle identifier runs (never for ""):
    // a bundle with it, or a process whose executable has one of its names.
    static bool isRunning(const std::string& bundleID, const ProgramNames& programs = programNames());
    // Asks every running instance of that application to end; neither forces nor
    // waits. Of a program known by name only the first process of each tree is
    // asked, never the helpers it started itself, which it ends on its own.
    // Callers that need it gone poll isRunning afterwards.
    static void quit(const std::string& bundleID, const ProgramNames& programs = programNames());
    // True when a running application's bundle is the item, lies inside it, or
    // holds it. Paths are compared as standardised text (links are not resolved);
    // the "/" before each prefix keeps "X.app" from matching "X.app-old".
    static bool contains(const URL& item);
};

} // namespace orvo

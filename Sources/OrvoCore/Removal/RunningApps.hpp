#pragma once
// The applications running in the user's session, reduced to three questions:
// does an application with this bundle identifier run, please quit it, and is
// this item in use by a running application.

#include "OrvoCore/Scan/ScanModel.hpp"

#include <string>

namespace orvo {

struct RunningApps {
    // True when an application with this bundle identifier runs (never for "").
    static bool isRunning(const std::string& bundleID);
    // Asks every running instance of that application to end; neither forces nor
    // waits. Callers that need it gone poll isRunning afterwards.
    static void quit(const std::string& bundleID);
    // True when a running application's bundle is the item, lies inside it, or
    // holds it. Paths are compared as standardised text (links are not resolved);
    // the "/" before each prefix keeps "X.app" from matching "X.app-old".
    static bool contains(const URL& item);
};

} // namespace orvo

#include "OrvoCore/Removal/RunningApps.hpp"

#include "OrvoCore/Scan/Scope.hpp"
#include "Platform/Processes.hpp"

namespace orvo {

namespace {
bool beginsWithFolder(const std::string& path, const std::string& folder) {
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}
} // namespace

bool RunningApps::isRunning(const std::string& bundleID) {
    if (bundleID.empty()) return false;
    for (const auto& app : platform::runningApplications())
        if (app.bundleIdentifier == bundleID) return true;
    return false;
}

void RunningApps::quit(const std::string& bundleID) {
    if (bundleID.empty()) return;
    for (const auto& app : platform::runningApplications())
        if (app.bundleIdentifier == bundleID) platform::terminate(app);
    platform::forgetRunningApplications();
}

bool RunningApps::contains(const URL& item) {
    const std::string path = standardizedPath(item);
    for (const auto& app : platform::runningApplications()) {
        const std::string appPath = standardizedPath(app.bundleURL);
        if (appPath == path || beginsWithFolder(appPath, path) || beginsWithFolder(path, appPath)) return true;
    }
    return false;
}

} // namespace orvo

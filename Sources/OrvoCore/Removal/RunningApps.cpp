/*
 * Answers the three questions from the platform's list of running applications and, for programs
 * known by name, from the running processes, matched by the file name of their executable.
 * isRunning and quit look a bundle identifier up in the given map of names; quit ends by calling
 * forgetRunningApplications.
 */
#include "OrvoCore/Removal/RunningApps.hpp"

#include "OrvoCore/Scan/Scope.hpp"
#include "Platform/Processes.hpp"

#include <algorithm>
#include <set>

namespace orvo {

namespace {

// True only for a strict prefix followed by '/': with folder "/A/X.app", "/A/X.app/Contents"
// matches, but neither "/A/X.app" nor "/A/X.app-old" does; callers test equality apart.
bool beginsWithFolder(const std::string& path, const std::string& folder) {
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

// The processes running one of `names`.
std::vector<platform::RunningProcess> processesNamed(const std::vector<std::string>& names) {
    std::vector<platform::RunningProcess> matching;
    // Only the file name counts, not the folder, so a process of that name anywhere matches.
    for (auto& process : platform::runningProcesses())
        if (std::find(names.begin(), names.end(), process.executable.filename().native()) != names.end())
            matching.push_back(std::move(process));
    return matching;
}

// Null for an identifier not in the map, which is then found only as a running bundle.
const std::vector<std::string>* namesOf(const std::string& bundleID, const RunningApps::ProgramNames& programs) {
    auto found = programs.find(bundleID);
    return found == programs.end() ? nullptr : &found->second;
}

} // namespace

const RunningApps::ProgramNames& RunningApps::programNames() {
    static const ProgramNames names{
        {"com.google.Chrome", {"chrome"}},
        {"com.brave.Browser", {"brave"}},
        {"com.microsoft.edgemac", {"msedge"}},
        {"com.vivaldi.Vivaldi", {"vivaldi-bin"}},
        {"org.chromium.Chromium", {"chromium", "chromium-browser"}},
        {"org.mozilla.firefox", {"firefox", "firefox-esr", "firefox-bin"}},
    };
    return names;
}

bool RunningApps::isRunning(const std::string& bundleID, const ProgramNames& programs) {
    if (bundleID.empty()) return false;
    for (const auto& app : platform::runningApplications())
        if (app.bundleIdentifier == bundleID) return true;
    const auto* names = namesOf(bundleID, programs);
    return names && !processesNamed(*names).empty();
}

void RunningApps::quit(const std::string& bundleID, const ProgramNames& programs) {
    if (bundleID.empty()) return;
    for (const auto& app : platform::runningApplications())
        if (app.bundleIdentifier == bundleID) platform::terminate(app);
    if (const auto* names = namesOf(bundleID, programs)) {
        // A browser's helpers run the same program; ended first, they would look
        // to it like crashes. Asked alone, the browser closes them itself.
        const auto matching = processesNamed(*names);
        // A process is asked only when its parent is not itself one of the matches: a browser at
        // pid 100 with helpers 101 and 102 started by it gets only pid 100 asked.
        std::set<int> pids;
        for (const auto& process : matching) pids.insert(process.pid);
        for (const auto& process : matching)
            if (!pids.contains(process.parent)) platform::terminate(process);
    }
    platform::forgetRunningApplications();
}

bool RunningApps::contains(const URL& item) {
    const std::string path = standardizedPath(item);
    for (const auto& app : platform::runningApplications()) {
        const std::string appPath = standardizedPath(app.bundleURL);
        // Both directions count: an item inside a running bundle, or a folder holding one.
        if (appPath == path || beginsWithFolder(appPath, path) || beginsWithFolder(path, appPath)) return true;
    }
    return false;
}

} // namespace orvo

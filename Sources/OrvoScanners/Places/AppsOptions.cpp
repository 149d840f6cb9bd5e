/*
 * Builds this system's AppsOptions from the current home, application folders and startup places,
 * and hashes every field of a record in a fixed order, so that records equal under the defaulted
 * == hash alike.
 */
#include "OrvoScanners/Places/AppsOptions.hpp"

#include "OrvoScanners/Places/StartupPlaces.hpp"
#include "Platform/InstalledApps.hpp"
#include "Platform/Paths.hpp"

namespace orvo {

AppsOptions AppsOptions::live(int unusedMonths) {
    const platform::Paths paths = platform::Paths::current();
    AppsOptions options;
    options.appRoots = platform::ApplicationFolders::current().desktopEntryFolders;
    // ~/Applications comes after the desktop-entry folders; systemAppRoots and systemLibraryRoot
    // are left empty.
    options.appRoots.push_back(paths.home / "Applications");
    options.home = paths.home;
    options.launchRoots = LinuxStartupPlaces::current().all();
    options.unusedMonths = unusedMonths;
    return options;
}

} // namespace orvo

std::size_t std::hash<orvo::AppsOptions>::operator()(const orvo::AppsOptions& options) const noexcept {
    std::size_t seed = 0;
    // Each value is folded into the seed with the constant and shifts, so the same values in
    // another order give another hash.
    auto mix = [&seed](std::size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); };
    auto mixPaths = [&](const std::vector<orvo::URL>& paths) {
        // Mixing the count first keeps appRoots {a} with systemAppRoots {} apart from appRoots {}
        // with systemAppRoots {a}.
        mix(paths.size());
        for (const auto& path : paths) mix(std::filesystem::hash_value(path));
    };
    mixPaths(options.appRoots);
    mixPaths(options.systemAppRoots);
    mix(std::filesystem::hash_value(options.home));
    mix(std::filesystem::hash_value(options.systemLibraryRoot));
    mixPaths(options.launchRoots);
    mix(std::hash<int>{}(options.unusedMonths));
    return seed;
}

#include "OrvoScanners/Places/StartupPlaces.hpp"

#include "Platform/Paths.hpp"

namespace orvo {

LinuxStartupPlaces LinuxStartupPlaces::current() { return under("/", platform::Paths::current().configHome); }

LinuxStartupPlaces LinuxStartupPlaces::under(const URL& root, const URL& configHome) {
    LinuxStartupPlaces places;
    places.userAutostart = configHome / "autostart";
    places.userUnits = configHome / "systemd" / "user";
    places.sharedAutostart = {root / "etc/xdg/autostart"};
    places.sharedUserUnits = {root / "etc/systemd/user", root / "usr/lib/systemd/user"};
    places.systemUnits = {root / "etc/systemd/system", root / "usr/lib/systemd/system"};
    return places;
}

std::vector<URL> LinuxStartupPlaces::all() const {
    std::vector<URL> folders{userAutostart, userUnits};
    for (const auto* list : {&sharedAutostart, &sharedUserUnits, &systemUnits})
        folders.insert(folders.end(), list->begin(), list->end());
    return folders;
}

} // namespace orvo

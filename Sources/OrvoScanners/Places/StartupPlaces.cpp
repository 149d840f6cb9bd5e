#include "OrvoScanners/Places/StartupPlaces.hpp"

#include "Platform/DesktopEntry.hpp"
#include "Platform/Paths.hpp"
#include "Platform/PlistReader.hpp"
#include "Platform/UnitFile.hpp"

#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace orvo {

LinuxStartupPlaces LinuxStartupPlaces::current() {
    LinuxStartupPlaces places = under("/", platform::Paths::current().configHome);
    places.units = platform::UnitFolders::current();
    return places;
}

LinuxStartupPlaces LinuxStartupPlaces::under(const URL& root, const URL& configHome) {
    LinuxStartupPlaces places;
    places.userAutostart = configHome / "autostart";
    places.userUnits = configHome / "systemd" / "user";
    places.sharedAutostart = {root / "etc/xdg/autostart"};
    places.sharedUserUnits = {root / "etc/systemd/user", root / "usr/lib/systemd/user"};
    places.systemUnits = {root / "etc/systemd/system", root / "usr/lib/systemd/system"};
    places.units = platform::UnitFolders::under(root, configHome, configHome.parent_path() / ".local/share",
                                                root / "run/user" / std::to_string(::getuid()));
    return places;
}

std::vector<URL> LinuxStartupPlaces::all() const {
    std::vector<URL> folders{userAutostart, userUnits};
    for (const auto* list : {&sharedAutostart, &sharedUserUnits, &systemUnits})
        folders.insert(folders.end(), list->begin(), list->end());
    return folders;
}

std::vector<std::string> sessionSearchPath(const URL& home) {
    std::vector<std::string> folders;
    for (const char* own : {".local/bin", "bin"}) {
        struct stat st {};
        const URL folder = home / own;
        if (::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) folders.push_back(folder.native());
    }
    for (const char* folder : {"/usr/local/bin", "/usr/bin", "/bin", "/usr/local/games", "/usr/games"})
        folders.emplace_back(folder);
    return folders;
}

std::optional<std::uintmax_t> oversizedJob(const URL& url) {
    const std::string extension = url.extension().native();
    const std::size_t limit = extension == ".desktop"                            ? platform::DesktopEntry::defaultLimit
                              : extension == ".service" || extension == ".timer" ? platform::UnitFile::defaultLimit
                                                                                 : platform::PlistReader::defaultLimit;
    struct stat st {};
    if (::stat(url.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uintmax_t>(st.st_size) <= limit)
        return std::nullopt;
    return static_cast<std::uintmax_t>(st.st_size);
}

} // namespace orvo

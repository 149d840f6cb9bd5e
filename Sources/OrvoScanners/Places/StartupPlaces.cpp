/*
 * Works out where the session's startup jobs live and answers questions about single job files
 * found there. current() and under() fill the same fields, one from this process's environment and
 * the other below a chosen root; folders() merges them into one ordered list, and all() and own()
 * are views of it. hiddenUnit, StartupLink::of, sessionSearchPath and oversizedJob each look at
 * one file or folder through stat, lstat and real paths, and keep no state between calls.
 */
#include "OrvoScanners/Places/StartupPlaces.hpp"

#include "OrvoCore/Scan/Scope.hpp"
#include "Platform/DesktopEntry.hpp"
#include "Platform/Paths.hpp"
#include "Platform/PlistReader.hpp"
#include "Platform/UnitFile.hpp"

#include <algorithm>
#include <cerrno>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace orvo {

LinuxStartupPlaces LinuxStartupPlaces::current() {
    const platform::Paths paths = platform::Paths::current();
    LinuxStartupPlaces places;
    places.userAutostart = paths.configHome / "autostart";
    places.userUnits = paths.configHome / "systemd" / "user";
    for (const auto& folder : platform::xdgFolderList("XDG_CONFIG_DIRS", {"/etc/xdg"}))
        places.sharedAutostart.push_back(folder / "autostart");
    // Both own folders are stored normalized, because folders() compares each manager folder,
    // normalized, against them.
    places.ownUnits = {places.userUnits.lexically_normal(), (paths.dataHome / "systemd/user").lexically_normal()};
    places.units = platform::UnitFolders::current();
    return places;
}

LinuxStartupPlaces LinuxStartupPlaces::under(const URL& root, const URL& configHome) {
    LinuxStartupPlaces places;
    const URL dataHome = configHome.parent_path() / ".local/share";
    places.userAutostart = configHome / "autostart";
    places.userUnits = configHome / "systemd" / "user";
    places.sharedAutostart = {root / "etc/xdg/autostart"};
    places.ownUnits = {places.userUnits.lexically_normal(), (dataHome / "systemd/user").lexically_normal()};
    // The runtime folder is named by this process's uid, whichever user root stands for.
    places.units = platform::UnitFolders::under(root, configHome, dataHome, root / "run/user" / std::to_string(::getuid()));
    return places;
}

std::vector<LinuxStartupPlaces::Folder> LinuxStartupPlaces::folders() const {
    // A folder counts as a generator's by its name alone: one whose last part begins with
    // "generator", as generator.late does.
    auto generated = [](const URL& folder) { return folder.filename().native().starts_with("generator"); };
    auto isOwn = [&](const URL& folder) {
        return std::find(ownUnits.begin(), ownUnits.end(), folder.lexically_normal()) != ownUnits.end();
    };
    std::vector<Folder> list{{userAutostart, Kind::autostart, true}};
    for (const auto& folder : units.user)
        if (!generated(folder)) list.push_back({folder, Kind::userUnits, isOwn(folder)});
    for (const auto& folder : sharedAutostart) list.push_back({folder, Kind::autostart, false});
    for (const auto& folder : units.system)
        if (!generated(folder)) list.push_back({folder, Kind::systemUnits, false});
    // Duplicates are found by real path, so the first entry for a folder keeps its kind and own
    // flag, and a later path to the same folder is dropped whatever its kind.
    std::vector<Folder> unique;
    std::set<std::string> seen;
    for (auto& folder : list)
        if (seen.insert(realPath(folder.url).native()).second) unique.push_back(std::move(folder));
    return unique;
}

std::vector<URL> LinuxStartupPlaces::all() const {
    std::vector<URL> urls;
    for (auto& folder : folders()) urls.push_back(std::move(folder.url));
    return urls;
}

std::vector<URL> LinuxStartupPlaces::own() const {
    std::vector<URL> urls{userAutostart};
    urls.insert(urls.end(), ownUnits.begin(), ownUnits.end());
    return urls;
}

bool hiddenUnit(const URL& file, const platform::UnitFolders& units) {
    const std::string extension = file.extension().native();
    if (extension != ".service" && extension != ".timer") return false;
    struct stat st {};
    // A link resolving to /dev/null is taken as a mask before the file's folder is looked for
    // among the searched ones, so this holds wherever the link lies.
    if (::lstat(file.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && realPath(file) == "/dev/null") return true;
    const URL folder = file.parent_path().lexically_normal();
    // The manager's folders for this file, earliest first as the loop below takes them; the file's
    // own folder, compared normalized, must be one of them.
    const std::vector<URL> searched = units.of(file);
    const auto own = std::find(searched.begin(), searched.end(), folder);
    if (own == searched.end()) return false;
    const URL ownReal = realPath(folder);
    // Only folders before the file's own can hide it, and a same-named file there hides it whether
    // it is a unit or a mask.
    for (auto earlier = searched.begin(); earlier != own; ++earlier) {
        const URL other = *earlier / file.filename();
        struct stat there {};
        if (::lstat(other.c_str(), &there) != 0) continue;
        // A link that leads nowhere names no unit; a mask does.
        if (S_ISLNK(there.st_mode) && ::stat(other.c_str(), &there) != 0) continue;
        // The same folder by another path is no earlier one.
        if (realPath(*earlier) == ownReal) continue;
        return true;
    }
    return false;
}

std::optional<StartupLink> StartupLink::of(const URL& file) {
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return std::nullopt;
    StartupLink link;
    std::error_code error;
    link.text = std::filesystem::read_symlink(file, error).native();
    // stat follows the link: success means it reaches something, whose real path becomes the
    // target.
    if (::stat(file.c_str(), &st) == 0) {
        link.target = realPath(file).native();
        link.leads = S_ISREG(st.st_mode) ? Leads::file : Leads::other;
        return link;
    }
    // errno is saved at once, before the path work below can change it.
    const int failure = errno;
    const URL written(link.text);
    // An unreached link keeps its text as the target, taken from the link's folder: a link
    // /a/b/x.desktop with text ../y gives /a/y.
    link.target = (written.is_absolute() ? written : file.parent_path() / written).lexically_normal().native();
    // A place this process may not look into may hold a file all the same: its
    // readers say what they can't read.
    link.leads = failure == ELOOP                                                            ? Leads::loop
                 : failure == ENOENT || failure == ENOTDIR || failure == ENAMETOOLONG ? Leads::nowhere
                                                                                          : Leads::file;
    return link;
}

bool StartupLink::leadsInto(const std::vector<std::string>& folders) const {
    return std::any_of(folders.begin(), folders.end(), [&](const std::string& folder) {
        // A folder matches itself or anything below it; the slash added before the prefix test
        // keeps /usr/lib from taking in /usr/libexec/x.
        return target == folder || target.starts_with(folder.ends_with('/') ? folder : folder + "/");
    });
}

std::vector<std::string> sessionSearchPath(const URL& home) {
    std::vector<std::string> folders;
    // ~/.local/bin goes before ~/bin, and each only where stat, following links, finds a
    // directory.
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
    // A file of exactly the limit is not oversized; a missing or non-regular file gives none.
    if (::stat(url.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uintmax_t>(st.st_size) <= limit)
        return std::nullopt;
    return static_cast<std::uintmax_t>(st.st_size);
}

} // namespace orvo

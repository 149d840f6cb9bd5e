/*
 * Builds the ordered lists of folders that the system's manager and a user's manager read units
 * from, and picks the list a unit file belongs to. current() takes this process's XDG
 * configuration, data and runtime folders and the XDG_CONFIG_DIRS and XDG_DATA_DIRS lists from the
 * environment. under() takes them as given, below another root. Both hand them to layout(), which
 * fixes the order and drops repeats. of() then matches a unit file's folder against the finished
 * lists.
 */
#include "Platform/UnitFolders.hpp"

#include "Platform/Paths.hpp"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unistd.h>

namespace orvo::platform {

namespace fs = std::filesystem;

// Splits the value at colons and keeps only absolute parts, so empty and relative parts are
// skipped. The fallback comes back when the variable is unset or empty, or when none of its parts
// is absolute: "a::/b" gives just "/b", and "rel" gives the fallback.
std::vector<fs::path> xdgFolderList(const char* variable, std::vector<fs::path> fallback) {
    const char* value = std::getenv(variable);
    if (!value || !*value) return fallback;
    std::vector<fs::path> folders;
    std::string_view rest = value;
    while (!rest.empty()) {
        // find gives npos when no colon is left; capping it at the size makes substr take the
        // whole last part.
        const std::size_t colon = std::min(rest.find(':'), rest.size());
        if (const std::string_view part = rest.substr(0, colon); part.starts_with('/')) folders.emplace_back(part);
        // Passing colon + 1 skips the colon itself. The cap at size empties `rest` after the last
        // part, which ends the loop.
        rest.remove_prefix(std::min(colon + 1, rest.size()));
    }
    return folders.empty() ? fallback : folders;
}

namespace {

// The folders in the managers' order: control and transient units first,
// the administrator's, runtime and generated ones, the packages' last.
UnitFolders layout(const fs::path& root, const fs::path& configHome, const fs::path& dataHome, const fs::path& runtime,
                   const std::vector<fs::path>& configDirs, const std::vector<fs::path>& dataDirs) {
    // Drops the leading "/" so the absolute path joins below `root`; with root "/" the path comes
    // out as written.
    auto below = [&](std::string_view path) { return root / path.substr(1); };
    auto add = [](std::vector<fs::path>& list, const fs::path& folder) {
        // Normalising before comparing makes spellings such as "a/./b" and "a/b" one entry. A
        // folder reached twice keeps only its first place in the order.
        const fs::path normal = folder.lexically_normal();
        if (std::find(list.begin(), list.end(), normal) == list.end()) list.push_back(normal);
    };
    UnitFolders folders;
    std::vector<fs::path>& user = folders.user;
    add(user, configHome / "systemd/user.control");
    add(user, runtime / "systemd/user.control");
    add(user, runtime / "systemd/transient");
    add(user, runtime / "systemd/generator.early");
    add(user, configHome / "systemd/user");
    for (const auto& folder : configDirs) add(user, folder / "systemd/user");
    add(user, below("/etc/systemd/user"));
    add(user, runtime / "systemd/user");
    add(user, below("/run/systemd/user"));
    add(user, runtime / "systemd/generator");
    add(user, dataHome / "systemd/user");
    for (const auto& folder : dataDirs) add(user, folder / "systemd/user");
    add(user, below("/usr/local/lib/systemd/user"));
    add(user, below("/usr/lib/systemd/user"));
    add(user, runtime / "systemd/generator.late");
    // The system's list doesn't depend on the environment: each fixed folder is only moved below
    // `root`.
    for (const char* folder :
         {"/etc/systemd/system.control", "/run/systemd/system.control", "/run/systemd/transient",
          "/run/systemd/generator.early", "/etc/systemd/system", "/etc/systemd/system.attached", "/run/systemd/system",
          "/run/systemd/system.attached", "/run/systemd/generator", "/usr/local/lib/systemd/system",
          "/lib/systemd/system", "/usr/lib/systemd/system", "/run/systemd/generator.late"})
        add(folders.system, below(folder));
    return folders;
}

} // namespace

UnitFolders UnitFolders::current() {
    const Paths paths = Paths::current();
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // An unset or relative XDG_RUNTIME_DIR falls back to the usual folder for this uid, such as
    // "/run/user/1000".
    const fs::path runtimeFolder =
        runtime && runtime[0] == '/' ? fs::path(runtime) : fs::path("/run/user") / std::to_string(::getuid());
    return layout("/", paths.configHome, paths.dataHome, runtimeFolder, xdgFolderList("XDG_CONFIG_DIRS", {"/etc/xdg"}),
                  xdgFolderList("XDG_DATA_DIRS", {"/usr/local/share", "/usr/share"}));
}

UnitFolders UnitFolders::under(const fs::path& root, const fs::path& configHome, const fs::path& dataHome,
                               const fs::path& runtime) {
    // The XDG lists are the standard ones below `root`; this process's environment isn't
    // consulted.
    return layout(root, configHome, dataHome, runtime, {root / "etc/xdg"}, {root / "usr/local/share", root / "usr/share"});
}

std::vector<fs::path> UnitFolders::of(const fs::path& file) const {
    // Normalised the same way as the list entries, so a path such as
    // "/etc/systemd/./system/a.service" still matches.
    const fs::path folder = file.parent_path().lexically_normal();
    // The user's list is checked before the system's, so a folder found in both yields the user's
    // list.
    for (const auto* list : {&user, &system})
        if (std::find(list->begin(), list->end(), folder) != list->end()) return *list;
    return {folder};
}

} // namespace orvo::platform

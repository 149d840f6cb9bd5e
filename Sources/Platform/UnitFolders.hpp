#pragma once
// The folders the service managers read units from: the system's manager
// and a user's, each in its order, the first before the others. A unit's
// drop-ins ("<unit>.d/*.conf", "<type>.d/*.conf") may lie in any of its
// manager's folders, whichever holds the unit itself.

#include <filesystem>
#include <vector>

namespace orvo::platform {

struct UnitFolders {
    std::vector<std::filesystem::path> user;   // a user's manager
    std::vector<std::filesystem::path> system; // the system's

    // This system's, the user's manager being this process's user's (its
    // XDG configuration, data and runtime folders as this process has them).
    static UnitFolders current();
    // The same layout with every system folder below `root` in place of "/",
    // and the user's configuration, data and runtime folders as given.
    static UnitFolders under(const std::filesystem::path& root, const std::filesystem::path& configHome,
                             const std::filesystem::path& dataHome, const std::filesystem::path& runtime);

    // The folders the manager that reads the unit at `file` reads it from:
    // the user's or the system's, whichever holds the file's folder; a unit
    // in a folder of neither has its own folder alone.
    std::vector<std::filesystem::path> of(const std::filesystem::path& file) const;

    friend bool operator==(const UnitFolders&, const UnitFolders&) = default;
};

// The absolute folders a colon-separated XDG list in the environment names
// ($XDG_CONFIG_DIRS, $XDG_DATA_DIRS), else `fallback`.
std::vector<std::filesystem::path> xdgFolderList(const char* variable, std::vector<std::filesystem::path> fallback);

} // namespace orvo::platform

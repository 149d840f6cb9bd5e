#pragma once
// Where things live on this system: the home folder, the XDG data and config
// folders that stand in for Application Support and Preferences, a private
// temporary folder, and the folders resources are looked up in.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::platform {

struct Paths {
    std::filesystem::path home;
    std::filesystem::path dataHome;   // $XDG_DATA_HOME or ~/.local/share
    std::filesystem::path configHome; // $XDG_CONFIG_HOME or ~/.config
    std::filesystem::path cacheHome;  // $XDG_CACHE_HOME or ~/.cache

    // From the environment of this process ($HOME, then the password database).
    static Paths current();
    // The default layout below `home`, ignoring the environment (fake homes in tests).
    static Paths forHome(const std::filesystem::path& home);

    // Our folders carry the name the screens show.
    static constexpr const char* folderName = "Orvo Clean";

    // Our own data: the action log, the ignore list, the quarantine.
    std::filesystem::path appDataFolder() const { return dataHome / folderName; }
    // The settings file (user defaults).
    std::filesystem::path settingsFile() const { return configHome / folderName / "com.krellwicklabs.orvoclean.plist"; }
    // Where earlier versions kept the settings file.
    std::filesystem::path formerSettingsFile() const {
        return configHome / "orvo-clean" / "com.krellwicklabs.orvoclean.plist";
    }
    // What we keep only to be faster next time (anything in it may be deleted).
    std::filesystem::path appCacheFolder() const { return cacheHome / folderName; }

    // The settings file to read and write: settingsFile(), after moving the
    // former one there when only that exists; the former one itself when it
    // can't be moved, so settings written by an earlier version are never lost.
    // A former one that is a symbolic link to a file, or lies in a folder that
    // is one, is copied through the link, and the link and what it leads to stay
    // as they are; where it can't be copied, the file the link leads to is used.
    std::filesystem::path settingsFileInUse() const;
    // The user's Trash (freedesktop layout: files/ and info/).
    std::filesystem::path homeTrash() const { return dataHome / "Trash"; }
};

// A folder only this user can enter (0700, owned by us), made once per process:
// $XDG_RUNTIME_DIR/orvo-clean when that is usable, else a fresh mkdtemp folder.
// Throws UserError when none can be made.
std::filesystem::path privateTemporaryFolder();

// Makes `folder` (and missing parents) and makes sure it is a real folder owned by
// this user with mode 0700; throws UserError naming the folder otherwise.
void ensurePrivateFolder(const std::filesystem::path& folder);

// The folders a bundled resource is looked up in, in order: beside the running
// program, in its installed share folder, then the source tree it was built from.
std::vector<std::filesystem::path> resourceFolders();
// The first existing `name` in resourceFolders(), or absent.
std::optional<std::filesystem::path> findResource(const std::string& name);

// The running program's folder (the stand-in for the main bundle URL).
std::filesystem::path mainBundleURL();

// The last component of a path's text, as a file manager names the item:
// trailing slashes are ignored ("b" for "/a/b" and for "/a/b/"), a path made
// of slashes alone is the root and names itself ("/"), text without a slash is
// returned whole ("" for ""). A view into `path`. Inline: walks ask it of every entry.
inline std::string_view lastPathComponent(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    if (path == "/") return path;
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

} // namespace orvo::platform

/*
 * Turns an application identifier into the name it is shown under, looking first for a ".app"
 * bundle (a running one, then one found in the bundle folders) and only then at the desktop entry
 * named after it. ApplicationFolders::current builds both search lists from the environment; the
 * lookups take those lists as given and only read the file system.
 */
#include "Platform/InstalledApps.hpp"

#include "Platform/Bundle.hpp"
#include "Platform/DesktopEntry.hpp"
#include "Platform/Flatpak.hpp"
#include "Platform/Paths.hpp"
#include "Platform/Processes.hpp"

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace fs = std::filesystem;

namespace orvo::platform {

namespace {

// An identifier that can stand as one file name: no folder, no "." or "..".
bool isPlainName(std::string_view id) {
    // A leading '.' rules out ".", ".." and hidden names, and no '/' keeps "<id>.desktop" directly
    // inside each folder.
    return !id.empty() && id.front() != '.' && id.find('/') == std::string_view::npos &&
           id.find('\0') == std::string_view::npos;
}

} // namespace

ApplicationFolders ApplicationFolders::current() {
    const Paths paths = Paths::current();
    ApplicationFolders folders;
    folders.bundleFolders = {"/Applications", paths.home / "Applications"};
    folders.desktopEntryFolders.push_back(paths.dataHome / "applications");
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    // An empty XDG_DATA_DIRS is treated as unset.
    std::string_view list = dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
    while (!list.empty()) {
        // When no ':' is left, colon becomes the list's size, so the last entry is taken whole:
        // "/a:/b" gives "/a", then "/b", then an empty list ends the loop.
        auto colon = std::min(list.find(':'), list.size());
        std::string_view dir = list.substr(0, colon);
        list.remove_prefix(std::min(colon + 1, list.size()));
        // Relative entries are invalid and are passed over.
        if (!dir.empty() && dir.front() == '/') folders.desktopEntryFolders.push_back(fs::path(dir) / "applications");
    }
    // Flatpak's exports name its apps even in a session that did not add them
    // to the data folders (its profile script runs only for login shells).
    for (const auto& installation : flatpakInstallations()) {
        fs::path exports = installation / "exports/share/applications";
        auto& listed = folders.desktopEntryFolders;
        // An export already in the list is not added again, so its entries are not searched twice.
        if (std::find(listed.begin(), listed.end(), exports) == listed.end()) listed.push_back(exports);
    }
    return folders;
}

std::optional<fs::path> applicationBundle(const std::string& bundleID, const ApplicationFolders& folders) {
    if (bundleID.empty()) return std::nullopt;
    for (const auto& app : runningApplications())
        if (app.bundleIdentifier == bundleID) return app.bundleURL;
    for (const auto& folder : folders.bundleFolders) {
        std::error_code ec;
        std::vector<fs::path> bundles;
        // A folder that can't be opened, or an error while listing it, ends that folder's scan;
        // bundles already found still count.
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            // The size check excludes a bare ".app"; is_directory follows links, so a link to a
            // bundle counts too.
            if (name.size() > 4 && name.ends_with(".app") && it->is_directory(ec)) bundles.push_back(it->path());
        }
        // Sorting makes the choice among bundles with the same identifier independent of listing
        // order.
        std::sort(bundles.begin(), bundles.end());
        for (const auto& bundle : bundles)
            if (bundleIdentifier(bundle) == bundleID) return bundle;
    }
    return std::nullopt;
}

std::optional<std::string> desktopEntryName(const std::string& bundleID, const ApplicationFolders& folders) {
    if (!isPlainName(bundleID)) return std::nullopt;
    for (const auto& folder : folders.desktopEntryFolders) {
        const fs::path file = folder / (bundleID + ".desktop");
        std::error_code ec;
        // An error from exists counts as no file, and the search moves on to the next folder.
        if (!fs::exists(file, ec)) continue;
        // The first entry of an identifier hides every later one, readable or not.
        auto entry = DesktopEntry::read(file);
        if (!entry || entry->boolean(DesktopEntry::mainGroup, "Hidden") == true) return std::nullopt;
        auto name = entry->string(DesktopEntry::mainGroup, "Name");
        if (!name || name->empty()) return std::nullopt;
        return name;
    }
    return std::nullopt;
}

std::optional<std::string> applicationName(const std::string& bundleID, const ApplicationFolders& folders) {
    if (auto bundle = applicationBundle(bundleID, folders)) {
        if (auto name = bundleDisplayName(*bundle)) return name;
        // The file name keeps its extension, e.g. "Foo.app".
        return bundle->filename().string();
    }
    return desktopEntryName(bundleID, folders);
}

} // namespace orvo::platform

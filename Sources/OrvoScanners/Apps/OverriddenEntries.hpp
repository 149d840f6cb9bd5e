#pragma once
// The entries of the applications folders by their desktop-file ids, and
// whose app an entry under an id that an earlier folder's entry hides stands
// for: the menu shows one app for one id, so the user's copy of an entry a
// store installed (to change its name, its options, a runner before the
// program) is still that store's app. The apps tool and the update check of
// other apps judge it alike, here.

#include "OrvoCore/Scan/ScanModel.hpp"

#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace orvo {

namespace platform {
class DesktopEntry;
}

// Flatpak's export of an app's entry: Flatpak writes X-Flatpak into the
// entries it exports, and the export folder itself holds links into the
// deployments, so it is known by the path as given.
bool flatpakExport(const URL& entry, const platform::DesktopEntry& desktop);

// The desktop-file id of an entry below an applications folder: the path below
// the folder, "-" for each "/".
std::string desktopFileID(const URL& root, const URL& entry);

// What installed the app an entry the user's entry hides stands for.
enum class Installer {
    packageManager,
    flatpak,
    byHand // a vendor's installer, a `make install`: nobody removes it here
};

// An entry of the applications folders that an entry of an earlier folder
// under its id hides, and what installed it.
struct Overridden {
    URL file;
    Installer installer = Installer::byHand;
};

// Every entry of the applications folders by its desktop-file id, with the
// folder it lies in; read when first asked.
class EntriesByID {
public:
    // `skipped`: a folder of `roots` that holds no entries (the user's folder of bundles).
    EntriesByID(std::vector<URL> roots, std::string skipped = {})
        : roots_(std::move(roots)), skipped_(std::move(skipped)) {}

    // The entries of other folders than `root` under `id`, in the folders' order.
    std::vector<URL> elsewhere(const std::string& id, const URL& root);

    // The first entry of another folder than `root` under `id` that is an
    // application's, which an entry of `root` under that id hides, with what
    // installed it: Flatpak for its export, the package manager where
    // `packaged` says a package installed it, else the user or a vendor.
    std::optional<Overridden> overriddenBy(const std::string& id, const URL& root,
                                           const std::function<bool(const URL&)>& packaged);

private:
    void index();

    std::vector<URL> roots_;
    std::string skipped_;
    std::optional<std::unordered_map<std::string, std::vector<std::pair<std::string, URL>>>> byID_;
};

} // namespace orvo

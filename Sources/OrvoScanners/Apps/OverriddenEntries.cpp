/*
 * Indexes the desktop entries of the applications folders by desktop-file id and tells which entry
 * of another folder an entry under the same id hides, and what installed it. The index is built on
 * the first question: index walks each root recursively in sorted name order, checking for
 * cancellation at each name. elsewhere picks the entries of other folders from it, and
 * overriddenBy classifies the first of them that is an application.
 */
#include "OrvoScanners/Apps/OverriddenEntries.hpp"

#include "OrvoCore/Scan/Scope.hpp"
#include "OrvoScanners/Apps/AppsPass.hpp"
#include "Platform/DesktopEntry.hpp"
#include "Platform/Tasks.hpp"

#include <algorithm>

namespace orvo {

namespace {

using platform::DesktopEntry;
constexpr std::string_view mainGroup = DesktopEntry::mainGroup;

} // namespace

// The X-Flatpak key decides first. Otherwise the path as given is checked, not its resolved
// target, because the export folder's entries are links into the deployments.
bool flatpakExport(const URL& entry, const DesktopEntry& desktop) {
    if (auto app = desktop.string(mainGroup, "X-Flatpak"); app && !app->empty()) return true;
    return standardizedPath(entry).find("/flatpak/exports/share/applications/") != std::string::npos;
}

// The entry must lie below root and end in ".desktop". For example, root /usr/share/applications
// and entry /usr/share/applications/kde/foo.desktop give "kde-foo".
std::string desktopFileID(const URL& root, const URL& entry) {
    std::string id = entry.lexically_relative(root).native();
    id.resize(id.size() - std::string_view(".desktop").size());
    std::replace(id.begin(), id.end(), '/', '-');
    return id;
}

std::vector<URL> EntriesByID::elsewhere(const std::string& id, const URL& root) {
    if (!byID_) index();
    std::vector<URL> found;
    // Folders are compared as standardized paths, the form in which index stored them.
    if (auto entries = byID_->find(id); entries != byID_->end())
        for (const auto& [folder, file] : entries->second)
            if (folder != standardizedPath(root)) found.push_back(file);
    return found;
}

std::optional<Overridden> EntriesByID::overriddenBy(const std::string& id, const URL& root,
                                                    const std::function<bool(const URL&)>& packaged) {
    for (const auto& other : elsewhere(id, root)) {
        const auto hidden = DesktopEntry::read(other);
        // Entries that cannot be read, lack the main group, or are not of Type Application are
        // passed over, so a hidden non-app entry never counts as the overridden one.
        if (!hidden || !hidden->hasGroup(mainGroup) || hidden->string(mainGroup, "Type") != "Application") continue;
        if (flatpakExport(other, *hidden)) return Overridden{other, Installer::flatpak};
        if (packaged(other)) return Overridden{other, Installer::packageManager};
        return Overridden{other, Installer::byHand};
    }
    return std::nullopt;
}

void EntriesByID::index() {
    byID_.emplace();
    std::function<void(const URL&, const URL&)> visit = [&](const URL& root, const URL& folder) {
        for (const auto& name : sortedNames(folder)) {
            checkCancellation();
            const URL url = folder / name;
            // Hidden names are skipped, and so are links whose target is not a regular file; this
            // keeps the walk from following links to folders.
            if (name.starts_with(".") || (isLink(url) && !isRegular(realPath(url)))) continue;
            if (isFolder(url))
                visit(root, url);
            else if (url.extension() == ".desktop")
                (*byID_)[desktopFileID(root, url)].emplace_back(standardizedPath(root), url);
        }
    };
    // The skipped folder is matched by its standardized path, and a root whose real path is no
    // folder adds nothing.
    for (const auto& root : roots_)
        if (standardizedPath(root) != skipped_ && isFolder(realPath(root))) visit(root, root);
}

} // namespace orvo

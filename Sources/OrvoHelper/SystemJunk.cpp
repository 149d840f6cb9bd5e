#include "OrvoHelper/SystemJunk.hpp"

#include "OrvoHelper/HoldingSteps.hpp"
#include "OrvoHelper/NumberText.hpp"
#include "Platform/TextServices.hpp"

#include <algorithm>
#include <string>

namespace fs = std::filesystem;

namespace orvo {

namespace {

using holding::rootPrefix;
using holding::sizeOf;
using holding::standardizedText;
using platform::Place;

// Whether a name is passed over wherever it is: a skipped prefix, or, at the
// folder's top level, a skipped name.
bool skipped(const HelperLayout::Folder& folder, std::string_view name, bool top) {
    for (const auto& prefix : folder.skippedPrefixes)
        if (name.starts_with(prefix)) return true;
    if (top)
        for (const auto& skippedName : folder.skippedNames)
            if (name == skippedName) return true;
    return false;
}

bool qualifies(const HelperLayout::Folder& folder, std::string_view name, bool top = true) {
    if (skipped(folder, name, top)) return false;
    return !folder.rotatedLogsOnly || SystemJunkCatalog::isRotatedLog(name);
}

// Whether `relative` (components below the folder, at least two) names an
// entry a descending folder lists: no folder on the way skipped or itself
// listed, within the depth, and the last name qualifying.
bool qualifiesBelow(const HelperLayout::Folder& folder, std::string_view relative) {
    if (!folder.descends) return false;
    int depth = 0;
    bool top = true;
    for (;;) {
        const auto slash = relative.find('/');
        const std::string_view name = relative.substr(0, slash);
        if (name.empty()) return false;
        if (slash == std::string_view::npos) return qualifies(folder, name, top);
        if (skipped(folder, name, top) || qualifies(folder, name, top) || ++depth > HelperLayout::Folder::maxDepth)
            return false;
        relative.remove_prefix(slash + 1);
        top = false;
    }
}

} // namespace

bool SystemJunkCatalog::isRotatedLog(std::string_view name) {
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    for (std::string_view suffix : {".gz", ".bz2", ".old"})
        if (std::string_view(lower).ends_with(suffix)) return true;
    auto dot = name.rfind('.');
    return dot != std::string_view::npos && numbertext::consistsOfNumberCharacters(name.substr(dot + 1));
}

std::optional<std::string_view> SystemJunkCatalog::category(const fs::path& item, const fs::path& root,
                                                            const HelperLayout& layout) {
    const std::string base = rootPrefix(root);
    const std::string path = standardizedText(item);
    for (const auto& folder : layout.scanned) {
        const std::string prefix = base + "/" + folder.path + "/";
        if (!path.starts_with(prefix)) continue;
        std::string_view name = std::string_view(path).substr(prefix.size());
        if (name.empty()) continue;
        if (name.find('/') != std::string_view::npos) {
            if (!folder.descends) continue;
            if (!qualifiesBelow(folder, name)) return std::nullopt;
            return folder.category;
        }
        if (!qualifies(folder, name)) return std::nullopt;
        return folder.category;
    }
    return std::nullopt;
}

std::vector<SystemJunkItem> SystemJunkCatalog::scan(const fs::path& root, const HelperLayout& layout,
                                                    const platform::FileFacts& files) {
    const std::string base = rootPrefix(root);
    std::vector<SystemJunkItem> items;
    // Lists one folder's qualifying entries, and searches the others below it
    // when the folder descends.
    // A folder below a listed one is listed through the descriptor of the
    // folder holding it, so that a link swapped in above it meanwhile leads
    // the listing nowhere else.
    auto list = [&](auto& self, const HelperLayout::Folder& folder, const Place& at, int depth) -> void {
        const bool top = depth == 0;
        const std::string folderPath(at.path);
        auto listing = files.list(at);
        if (!listing.ok()) return;
        for (std::size_t i = 0; i < listing.size(); ++i) {
            const char* name = listing.name(i);
            const bool listed = qualifies(folder, name, top);
            if (!listed && (!folder.descends || depth >= HelperLayout::Folder::maxDepth || skipped(folder, name, top)))
                continue;
            std::string path = folderPath + "/" + name;
            if (!platform::isValidUTF8(path)) continue;
            const Place child{path, listing.descriptor(), name};
            auto values = files.values(child);
            if (!values || values->isSymbolicLink) continue;
            if (!listed) {
                if (values->isDirectory) self(self, folder, child, depth + 1);
                continue;
            }
            auto size = sizeOf(child, *values, files);
            if (!size || *size <= 0) continue;
            items.push_back({std::move(path), values->isDirectory, *size, values->contentModificationDate,
                             std::string(folder.category)});
        }
    };
    for (const auto& folder : layout.scanned) {
        const std::string top = base + "/" + folder.path;
        list(list, folder, Place::at(top), 0);
    }
    std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.size > b.size; });
    return items;
}

} // namespace orvo

#include "OrvoScanners/StorageMap/StorageProtection.hpp"

#include "OrvoCore/Scan/Scope.hpp"
#include "OrvoCore/Text/Fixed/StorageMap.hpp"
#include "OrvoScanners/StorageMap/MapInternals.hpp"
#include "Platform/Paths.hpp"

#include <algorithm>
#include <array>

namespace orvo {

namespace {

using storage_map_detail::parentOf;
using platform::lastPathComponent;

// Index 0 stands for no protection; the others are what reason() gives.
constexpr std::array<std::string_view, 8> protectionTexts{
    "", S::mapRoot, S::mapSystemLocation, S::mapDiskTop, S::mapHome, S::mapHomeFolder, S::mapLibrary, S::mapOtherUser};

static_assert(protectionTexts[StorageProtection::otherUserCode] == S::mapOtherUser);

// The home's own folders that every Mac has.
constexpr std::array<std::string_view, 9> homeFolderNames{"Desktop", "Movies",   "Documents", "Music",       "Downloads",
                                                          "Pictures", "Public", "Library",   "Applications"};

bool contains(const std::vector<std::string>& list, std::string_view item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// In the system folders no scan but the map's enters (Exclusions' fixed lists).
bool isSystemFolderPath(std::string_view path) {
    if (Exclusions::isPlatformSystemPath(path)) return true;
    for (const auto& entry : Exclusions::builtIn())
        if (isAtOrUnder(path, entry)) return !isAtOrUnder(path, "/private/var/folders");
    return false;
}

} // namespace

uint8_t StorageProtection::code(std::optional<std::string_view> text) {
    if (!text) return 0;
    for (std::size_t i = 1; i < protectionTexts.size(); ++i)
        if (protectionTexts[i] == *text) return static_cast<uint8_t>(i);
    return 0;
}

std::optional<std::string_view> StorageProtection::text(uint8_t code) {
    if (code == 0 || code >= protectionTexts.size()) return std::nullopt;
    return protectionTexts[code];
}

StorageProtection::StorageProtection(const URL& homeURL, std::vector<std::string> userFoldersIn,
                                     std::vector<std::string> mountPointsIn)
    : home(realPath(homeURL).string()), userFolders(std::move(userFoldersIn)), mountPoints(std::move(mountPointsIn)) {}

std::optional<std::string_view> StorageProtection::reason(std::string_view path, bool isScopeRoot) const {
    if (isScopeRoot) return S::mapRoot;
    const std::string_view parent = parentOf(path);
    if (path == "/" || parent == "/") return S::mapSystemLocation;
    // The map measures the system folders; nothing in them may be ticked.
    if (isSystemFolderPath(path)) return S::mapSystemLocation;
    if (parent == "/Volumes") return S::mapDiskTop;
    if (parent == "/Library") return S::mapSystemLocation;
    if (path == home) return S::mapHome;
    if (parent == home) {
        const std::string_view name = lastPathComponent(path);
        if (std::find(homeFolderNames.begin(), homeFolderNames.end(), name) != homeFolderNames.end())
            return S::mapHomeFolder;
    }
    if (contains(userFolders, path)) return S::mapHomeFolder;
    if (parent.size() == home.size() + 8 && parent.starts_with(home) && parent.ends_with("/Library"))
        return S::mapLibrary;
    if (path.starts_with("/Users/") || path.starts_with("/home/")) {
        // Neither the home folder nor anything inside it is another user's.
        if (!isAtOrUnder(path, home) && !path.starts_with("/Users/Shared/")) return S::mapOtherUser;
    }
    if (contains(mountPoints, path)) return S::mapDiskTop;
    return std::nullopt;
}

bool StorageProtection::mayProtectInside(std::string_view folder) const {
    // Each test stands for the rules of reason() that can name a child of `folder`.
    if (folder == "/" || folder == "/Volumes" || folder == "/Library") return true;
    if (isSystemFolderPath(folder)) return true;
    if (folder == home || folder == parentOf(home)) return true;
    if (folder.size() == home.size() + 8 && folder.starts_with(home) && folder.ends_with("/Library")) return true;
    for (const auto& list : {&userFolders, &mountPoints})
        for (const auto& place : *list)
            if (parentOf(place) == folder) return true;
    if (folder == "/Users" || folder == "/home") return true;
    if (folder.starts_with("/Users/") || folder.starts_with("/home/")) {
        // Inside it, the home's own entries and those of the shared folder are free.
        const bool inHome = isAtOrUnder(folder, home);
        return !inHome && !isAtOrUnder(folder, "/Users/Shared");
    }
    return false;
}

std::optional<std::string_view> StorageProtection::inherited(std::string_view path,
                                                             std::optional<std::string_view> parentProtection) const {
    if (auto own = reason(path, false)) return own;
    if (parentProtection && *parentProtection == S::mapOtherUser) return S::mapOtherUser;
    return std::nullopt;
}

} // namespace orvo

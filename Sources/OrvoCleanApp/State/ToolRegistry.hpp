#pragma once
// The thirteen scan tools and the screens that are not scans, in one typed
// table that every layer reads: start-up makes each tool's scanner and default
// scope from it, the settings make again the scanners it says take settings,
// the screens draw its style, and code names a tool by its ToolId. The text id
// (`key`) is what the settings store and what the tool's scanner calls its
// module; it is read in one place, here.

#include "OrvoCleanApp/State/SettingsScanners.hpp"
#include "OrvoCleanApp/Style/Brand.hpp"
#include "OrvoCore/Scan/ModuleScanner.hpp"
#include "Platform/Paths.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace orvo {

// In tool order: the order of the main window's tool list.
enum class ToolId {
    duplicates,
    largeOld,
    junk,
    apps,
    startup,
    storageMap,
    downloads,
    similar,
    trashBins,
    privacy,
    security,
    cloud,
    mailAttachments,
};

// The screens that are not scans, in their order, then the ids of the main
// window's own views.
enum class ScreenId {
    wipeDown,
    snapshots,
    permissions,
    photosLibrary,
    updater,
    systemJunk,
    maintenance,
    overview,
    checkup,
    allTools,
    settings,
};

// Where the tools' scanners and default scopes look.
struct ToolPlaces {
    URL home;     // the user's home folder
    URL realHome; // the same, resolved through links
    platform::Paths paths;
    uint32_t uid = 0; // whose Trash folders the Trash bins tool looks at
    std::vector<URL> writableVolumes;
    // A writable volume's mount point -> the source mounted there ("/dev/sda1"):
    // the mount points of one disk name the same device.
    std::map<std::string, std::string> volumeSources;
    URL downloads; // the desktop's Downloads and Desktop folders
    URL desktop;
};

// Which sections a tool's scope page carries besides its places and Scan.
enum class ScopeKind { plain, apps, startup, security };

// Which rules the keep menu offers for a tool's copies.
enum class KeepRules {
    modified, // the newest or oldest by modification date
    photos,   // the suggested photo, by creation date, by size
};

// What the screens do differently for one tool. Screens read it here, by the
// tool, and never ask what type its scanner is.
struct ToolScreens {
    ScopeKind scope = ScopeKind::plain;
    KeepRules keep = KeepRules::modified;
    // Its results say that login items other programs register are not listed.
    bool loginItemsNote = false;
    // Its scanning page counts findings beside what it examined; the storage
    // map counts only what it examined, since everything it sees is a finding.
    bool countsFindings = true;
    // For a tool that can find nothing on this system: its scope page says why
    // and leads to the tool that does the nearest job here, with no places,
    // options or Scan, as a page with no work to offer.
    struct NotHere {
        std::string_view why;
        ToolId onward;
    };
    std::optional<NotHere> notHere;
    // For a tool that lists nothing below a size its settings set: that size,
    // as its scanner has it, which its scope page and its empty results say.
    std::optional<int64_t> (*sizeFloor)(const ModuleScanner& scanner) = nullptr;
};

struct ToolRow {
    ToolId id;
    std::string_view key;
    std::string_view title;
    std::string_view note;
    std::string_view symbol; // of the tool list; the style has the tile's own
    ToolStyle (*style)();
    // The scanner start-up gives the tool's session.
    std::shared_ptr<const ModuleScanner> (*makeScanner)(const ToolPlaces&, const ScannerSettings&);
    // For a tool whose options are settings: its scanner made again from them,
    // keeping the current scanner's places and hooks; null when `current` is not
    // of the tool's own type. Absent for the other tools.
    std::shared_ptr<const ModuleScanner> (*rebuildScanner)(const ModuleScanner& current, const ScannerSettings&);
    // The places a scan starts with; absent where the user chooses them.
    std::vector<URL> (*defaultScope)(const ToolPlaces&);
    // In the check-up until the user chooses.
    bool checkedByDefault;
    ToolScreens screens;
};

struct ScreenRow {
    ScreenId id;
    std::string_view key;
    std::string_view title;
    std::string_view note;
    std::string_view symbol;
};

namespace ToolRegistry {

// Every tool, in tool order.
std::span<const ToolRow> tools();
const ToolRow& tool(ToolId id);
// The tool whose key is exactly `key`; null for any other text.
const ToolRow* find(std::string_view key);

// The screens that are not scans, in their order.
std::span<const ScreenRow> screens();
std::string_view key(ScreenId id);
std::string_view title(ScreenId id);

inline std::string_view key(ToolId id) { return tool(id).key; }

// What the screens do differently for the tool whose key is `key`; the plain
// choices for any other text.
const ToolScreens& screensOf(std::string_view key);

// The style of a tool, screen or navigation pillar by its key: the tool's own,
// else the style table's.
ToolStyle styleOf(std::string_view key);

} // namespace ToolRegistry

} // namespace orvo

#pragma once
// The "User junk" tool: caches, logs, build products, tool data and superseded
// versions in the user's own account, found only at the places the junk catalog
// names. It never searches a tree for junk: each catalog place gives either
// itself or some of its direct children, and the one deep walk is the size
// summary of each finding.

#include "OrvoCore/Removal/JunkCatalog.hpp"
#include "OrvoCore/Scan/ModuleScanner.hpp"
#include "Platform/Date.hpp"
#include "Platform/FileFacts.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvo {

class JunkScanner final : public ModuleScanner {
public:
    using AppName = std::function<std::optional<std::string>(const std::string& bundleID)>;
    using IsRunning = std::function<bool(const std::string& bundleID)>;
    using RunningPrograms = std::function<std::vector<std::string>()>;
    using Clock = std::function<Date()>;

    // A finding that takes less room on disk than this is a small item.
    static constexpr int64_t smallItem = 1'000'000;
    // Something inside changed less than this many seconds ago: recently used.
    static constexpr double recentUse = 86'400;

    // Every function is called from the scan's task, off the main thread.
    JunkCatalog catalog;
    AppName appName;
    IsRunning isRunning;
    RunningPrograms runningPrograms;
    Clock now;                       // the time recent use is measured against
    const platform::FileFacts* files; // never null; outlives the scanner

    explicit JunkScanner(JunkCatalog catalog = JunkCatalog::bundled(), AppName appName = installedAppName,
                         IsRunning isRunning = defaultIsRunning, RunningPrograms runningPrograms = listRunningPrograms,
                         Clock now = Date::now, const platform::FileFacts& files = platform::FileFacts::live());

    std::string name() const override;
    std::string moduleID() const override { return "junk"; }
    void scan(ScanContext& context) const override;
    // Refuses an item whose app runs now.
    std::optional<std::string> recheck(const ScanItem& item) const override;
    bool fixedScope() const override { return true; }

    static std::string_view badge(JunkClass junkClass);

    // The name the installed app with this identifier is shown under, without
    // ".app"; absent when no such app is installed.
    static std::optional<std::string> installedAppName(const std::string& bundleID);
    // The executable paths of the user's running processes, in process order.
    static std::vector<std::string> listRunningPrograms();
    static bool defaultIsRunning(const std::string& bundleID);

    // Which children of a location's folder become findings, in children order.
    // `root` stands for the home folder the catalog paths are relative to.
    std::vector<URL> listable(const std::vector<URL>& children, const JunkLocation& location, const URL& root) const;
    // Examines one candidate and adds its finding. Fails only with cancellation.
    void add(const URL& url, const JunkLocation& location, ScanContext& context) const;

    struct DeviceSupportVersion {
        std::string family; // the device family ("iPhone"), empty when the name has none
        std::vector<int64_t> version;
        friend bool operator==(const DeviceSupportVersion&, const DeviceSupportVersion&) = default;
    };
    // The device family and system version a device-support folder's name gives
    // ("iPhone15,2 17.0 (21A329)", "16.4.1 (20E252)"); absent when it holds no version.
    static std::optional<DeviceSupportVersion> deviceSupportVersion(std::string_view name);
    // The name of the version folder inside `folder` that the link `link` points
    // to, when it is a link whose resolved target exists inside the resolved folder,
    // as `files` tells it.
    static std::optional<std::string> activeVersion(const URL& link, const URL& folder,
                                                    const platform::FileFacts& files = platform::FileFacts::live());

private:
    std::vector<URL> oldVersions(const std::vector<URL>& candidates, const JunkLocation& location,
                                 const URL& root) const;
    // The name an app goes by in texts: its installed name, else its identifier.
    std::string displayName(const std::string& bundleID) const;
};

} // namespace orvo

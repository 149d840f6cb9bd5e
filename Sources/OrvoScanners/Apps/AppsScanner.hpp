#pragma once
// The "Apps & leftovers" tool: the user's installed apps, each with the files it
// keeps in the user's data folders (strong matches by identifier, weak ones by
// name), data of apps that are gone, and installers left in the scanned folders.
//
// A layout gives the places. This system's, which ships: apps are desktop
// entries (their identifier is the desktop-file id), an app's removable bundle
// is an AppImage or a folder in ~/Applications (a launcher of the user's own that
// no store installed is removed as itself), and its data lie in ~/.config,
// ~/.cache, ~/.local/share, ~/.local/state and ~/.var/app, with the session's
// autostart entries and user units as its launch agents. The rules also serve a
// Mac's layout (".app" bundles, the Library folders of the home and of the
// system), which the tests rebuild below a fake root; they are the same for both.

#include "OrvoCore/Scan/ModuleScanner.hpp"
#include "OrvoScanners/Places/AppsOptions.hpp"
#include "OrvoScanners/Startup/LaunchControl.hpp"
#include "Platform/FileFacts.hpp"
#include "Platform/FileOwnership.hpp"
#include "Platform/PackageDatabase.hpp"
#include "Platform/ProcessRunner.hpp"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace orvo {

class ScanContext;
class StayingPrograms;

class AppsScanner final : public ModuleScanner {
public:
    using LastOpened = std::function<std::optional<Date>(const URL&)>;
    // Reads the record of last-opened dates once per scan and answers from it.
    using LastUsedRecord = std::function<LastOpened()>;
    using BundleTest = std::function<bool(const std::string& bundleID)>;
    using UnloadAgent = std::function<void(const URL& job)>;
    using FolderTest = std::function<bool(const URL& folder)>;

    struct App {
        URL url;
        std::optional<std::string> id;
        std::string name;
        ScanItem item;
        std::set<std::string> family; // lowercased identifiers of the app and its extensions
        // The user's own desktop and autostart entries that start the app's
        // bundle: left behind, they would start a missing program.
        std::vector<URL> ownEntries;
        // The files of the user's that a launcher of theirs starts and that
        // go with it: the script that is the app, and the scripts of the
        // user's that hand on to it.
        std::vector<URL> ownFiles;
        // A launcher of the user's own that goes alone: its program stays on
        // the machine (a store's, or one installed by hand), or nothing tells
        // which program it starts or that it is gone, so what is named after
        // the launcher may be the program's and never goes with it.
        bool goesAlone = false;
        friend bool operator==(const App&, const App&) = default;
    };

    // Folder key -> its entries.
    using Listing = std::map<std::string, std::vector<URL>>;

    struct AgentIdentifiers {
        std::optional<std::string> label;
        std::vector<std::string> associated;
        friend bool operator==(const AgentIdentifiers&, const AgentIdentifiers&) = default;
    };

    // How the entries of a listed folder are matched to an app's identifier.
    enum class FolderRole {
        plain,      // by name exactly
        caches,     // also names that continue the identifier after a dot
        launchJobs, // jobs that start by themselves: the apps they name first, then as caches
        byHost      // per-machine settings "<id>.<machine>.plist"
    };
    struct Folder {
        std::string key; // the category of its items
        URL url;
        FolderRole role = FolderRole::plain;
        bool quiet = false;                       // an unreadable folder is passed over without a note
        std::optional<std::string> onlyExtension; // keep only entries with this extension
    };
    using RemnantText = std::string (*)(std::string_view);
    struct RemnantRow {
        std::string key;
        RemnantText text;
        bool mustBeFile = false;
        std::optional<std::string> suffix;
        bool refusesGroups = false; // names of app groups and team prefixes never count
    };
    struct InstallerKind {
        std::string extension; // lowercased
        std::string_view reason;
        bool archive = false;  // a file holding a single app, as zipinfo lists it
    };

    // What this system's layout asks of the system.
    struct Desktop {
        URL userApplications;                     // AppImages and folder apps the user may remove
        std::vector<URL> jobFolders;              // the user's own startup folders (LinuxStartupPlaces::own)
        // The folders the managers read units from, drop-ins and all.
        platform::UnitFolders unitFolders = platform::UnitFolders::current();
        // What the package manager knows of a file it installed.
        struct Package {
            std::string name;                           // as the package manager names it
            std::optional<std::uint64_t> installedSize; // of the whole package, bytes
        };
        // The package that installed this file, if any: its apps are the store's,
        // grouped as "Package manager" and removed only by it.
        using Packaged = std::function<std::optional<Package>(const URL&)>;
        Packaged packaged;
        std::function<std::vector<std::string>()> removedPrograms; // removed, data left behind
        std::vector<URL> flatpakInstallations; // where the apps a `flatpak run` launcher starts are deployed
        // Where programs installed by hand for all users lie (/opt, /usr/local).
        std::vector<URL> programFolders;

        // This user's session: ~/Applications, the user's own autostart and unit
        // folders of LinuxStartupPlaces, dpkg's records.
        static Desktop live();
        // `packaged` over the package database of the system whose root folder
        // is `root`, asked for the database at each call (the live one is read
        // again when dpkg has changed it).
        static Packaged packagedIn(URL root, std::function<std::shared_ptr<const platform::PackageDatabase>()> database);
    };

    struct Layout {
        std::vector<Folder> userFolders;
        std::vector<Folder> systemFolders; // listed only when the system library exists
        std::vector<RemnantRow> remnantRows;
        std::vector<InstallerKind> installers;
        std::vector<std::string> jobExtensions; // files of the launch folders that are jobs
        std::string singleAppSuffix;            // the one top-level name of an app archive ends so
        std::optional<Desktop> desktop;         // absent: a Mac's rules (bundles, Library folders)
        // The owner id that stands for "owner unknown" (the files of a volume
        // whose owners are ignored), counted as the user's. This system has none:
        // a volume without owners shows its files as the mounting user's own.
        std::optional<uid_t> unknownOwner;

        static Layout freedesktop(const AppsOptions& options, Desktop desktop);
    };

    static const std::string appsCategory;
    static const std::string remnantsCategory;
    static const std::string installersCategory;
    // The tag of such a launcher's row.
    static constexpr std::string_view goesAloneTag = "goesAlone";

    AppsOptions options;
    LastUsedRecord lastOpened;
    BundleTest isRunning;
    BundleTest isInstalledElsewhere;
    UnloadAgent unloadAgent;
    Layout layout; // made from the options the scanner was made with
    platform::ProcessRunner runner = platform::ProcessRunner::live(); // zipinfo
    const platform::FileFacts* files = &platform::FileFacts::live();
    platform::FileOwnership ownership = platform::FileOwnership::live();
    FolderTest isWritableFolder = defaultIsWritableFolder;

    // This system's layout over `desktop` (this user's session, Desktop::live(),
    // when absent). Every function is called from the scan's or the action's task.
    explicit AppsScanner(AppsOptions options, LastUsedRecord lastOpened = defaultLastOpened,
                         BundleTest isRunning = defaultIsRunning,
                         BundleTest isInstalledElsewhere = defaultIsInstalledElsewhere,
                         UnloadAgent unloadAgent = stopping(LaunchControl::systemd()),
                         std::optional<Desktop> desktop = std::nullopt);
    // Another layout, made from the same options (the tests' Mac); the functions
    // are the defaults above.
    AppsScanner(AppsOptions options, Layout layout);
    // This system's apps, with the months of the user's setting.
    static AppsScanner live(int unusedMonths);

    std::string name() const override;
    std::string moduleID() const override { return "apps"; }
    DateField dateColumn() const override { return DateField::age; }
    void scan(ScanContext& context) const override;
    std::vector<ReviewFacet> facets(Date now) const override;
    std::optional<std::string> recheck(const ScanItem& item) const override;
    std::optional<std::string> prepareRemoval(const ScanItem& item) const override;

    struct Discovery {
        std::vector<App> apps;
        std::unordered_set<std::string> installed;
    };
    App app(const URL& url, bool system) const;
    bool ownedByUser(const URL& url) const;

    // The user's and the system's listings of the layout's folders.
    Listing userListing(ScanContext& context) const;
    Listing systemListing() const;

    static std::vector<std::string> identifiers(const URL& bundle);
    static AgentIdentifiers agentIdentifiers(const URL& job);
    static bool namedBy(std::string_view name, std::string_view id);
    static std::string withoutGroupPrefix(std::string s);
    // The name of the one top-level entry of an archive when it ends in `suffix`.
    static std::optional<std::string> singleApp(const URL& zip, const platform::ProcessRunner& runner,
                                                std::string_view suffix = ".app");
    // Stops a job of the session (a user unit; an autostart entry runs on) through `control`.
    static UnloadAgent stopping(LaunchControl control);

    static std::optional<Date> noDate(const URL&) { return std::nullopt; }
    static LastOpened defaultLastOpened();
    static bool defaultIsRunning(const std::string& bundleID);
    static bool defaultIsInstalledElsewhere(const std::string& bundleID);
    static bool defaultIsWritableFolder(const URL& folder);

private:
    struct Pass; // what one scan knows across its passes (AppsPass.hpp)
    // Into `found`, which holds what was found so far when it throws.
    // The programs of the apps found that stay go into `programs`.
    void discover(ScanContext& context, const LastOpened& opened, Discovery& found, StayingPrograms& programs) const;
    App app(const URL& url, bool system, const LastOpened& opened) const;
    void discoverBundles(ScanContext& context, Discovery& found, const LastOpened& opened) const;
    void discoverDesktopEntries(ScanContext& context, Discovery& found, const LastOpened& opened,
                                StayingPrograms& programs) const;
    void markDuplicates(std::vector<App>& apps) const;
    // The passes after discovery.
    class RelatedSearch; // the steps of related() (AppsMatching.cpp)
    void related(const std::vector<App>& apps, const Listing& user, const Listing& system, Pass& pass,
                 ScanContext& context) const;
    void remnants(const Listing& user, Pass& pass, ScanContext& context) const;
    void installers(ScanContext& context, const LastOpened& opened) const;
    // The item for a related file or remnant, once the exclusions, the ignore
    // list and the disk agree; absent when it gives none.
    std::optional<ScanItem> found(ScanContext& context, const URL& url, std::string reason,
                                  const std::string& category) const;
    bool isLaunchAgent(const URL& url) const;
    // The entries of a listed folder that are neither hidden nor links, in name
    // order; absent when it cannot be listed.
    std::optional<std::vector<URL>> entries(const Folder& folder) const;
};

} // namespace orvo

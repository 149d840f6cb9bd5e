/*
 * Lays out a Mac's places below a test root for the apps, startup, privacy and security scanners.
 * macAppsOptions fixes the roots. macAppsLayout derives its user folders from options.home and its
 * system folders from options.systemLibraryRoot, so the options must be built first and passed in.
 * macSecurityOptions calls macAppsOptions again, so both tools see the same app roots, launch
 * roots and home. Each call builds a new value; only the folder name lists are kept between calls.
 */
#include "Support/Scanners/MacLayouts.hpp"

#include "OrvoCore/Text/Fixed/Apps.hpp"
#include "OrvoCore/Text/S.hpp"

#include <string>
#include <vector>

namespace orvo::test {

AppsOptions macAppsOptions(const URL& root, int unusedMonths) {
    AppsOptions options;
    // home is set first because the user's Applications folder and the first launch root are built
    // from it.
    options.home = root / "home";
    options.appRoots = {root / "Applications", options.home / "Applications"};
    options.systemAppRoots = {root / "System/Applications"};
    options.systemLibraryRoot = root / "Library";
    // The user's agents come first, then the system's agents, then the daemons.
    options.launchRoots = {options.home / "Library/LaunchAgents", root / "Library/LaunchAgents",
                           root / "Library/LaunchDaemons"};
    options.unusedMonths = unusedMonths;
    return options;
}

AppsScanner::Layout macAppsLayout(const AppsOptions& options) {
    using FolderRole = AppsScanner::FolderRole;
    // Built once on first call and only read afterwards, so every layout lists the same names in
    // the same order.
    static const std::vector<std::string> relatedFolders{
        "Application Support", "Caches",   "Preferences",     "Logs",    "Saved Application State",
        "HTTPStorages",        "WebKit",   "Containers",      "Group Containers", "LaunchAgents",
        "Cookies",             "Application Scripts", "Internet Plug-Ins"};
    static const std::vector<std::string> systemRelatedFolders{
        "Application Support", "Caches", "Preferences", "Logs", "LaunchAgents", "LaunchDaemons", "PrivilegedHelperTools"};

    AppsScanner::Layout layout;
    const URL library = options.home / "Library";
    for (const auto& name : relatedFolders) {
        // The role is chosen by name. For example, "Caches" becomes home/Library/Caches with the
        // caches role, "LaunchAgents" gets launchJobs, and "Logs" stays plain.
        FolderRole role = name == "Caches" ? FolderRole::caches
                          : name == "LaunchAgents" ? FolderRole::launchJobs
                                                   : FolderRole::plain;
        layout.userFolders.push_back({name, library / name, role});
    }
    // ByHost is added after the loop as its own row with the byHost role. It also sets the fields
    // the loop leaves at their defaults: true, and the extension "plist" written without a dot.
    layout.userFolders.push_back(
        {"Preferences/ByHost", library / "Preferences/ByHost", FolderRole::byHost, true, std::string("plist")});
    for (const auto& name : systemRelatedFolders) {
        // Every system row passes true as its fourth field. Both LaunchAgents and LaunchDaemons
        // get the launchJobs role.
        const bool jobs = name == "LaunchAgents" || name == "LaunchDaemons";
        layout.systemFolders.push_back(
            {name, options.systemLibraryRoot / name, jobs ? FolderRole::launchJobs : FolderRole::plain, true});
    }
    // Each row pairs a Library folder name with a text. The suffixes here carry a leading dot,
    // unlike the "plist" extension above. Only Application Scripts sets the fifth field.
    layout.remnantRows = {
        {"Containers", &S::remnantContainer},
        {"Preferences", &S::remnantPrefs, true, std::string(".plist")},
        {"Application Support", &S::remnantSupport},
        {"Caches", &S::remnantCache},
        {"Saved Application State", &S::remnantState, false, std::string(".savedState")},
        {"HTTPStorages", &S::remnantHTTP},
        {"WebKit", &S::remnantWebKit},
        {"Logs", &S::remnantLogs},
        {"Application Scripts", &S::remnantScripts, false, std::nullopt, true},
    };
    // "mpkg" shares the text of "pkg". "zip" has no text and sets the extra flag.
    layout.installers = {{"dmg", S::installerDMG},
                         {"pkg", S::installerPKG},
                         {"mpkg", S::installerPKG},
                         {"zip", {}, true}};
    layout.jobExtensions = {"plist"};
    layout.singleAppSuffix = ".app";
    layout.unknownOwner = 99;
    return layout;
}

StartupScanner::Layout launchdLayout() {
    StartupScanner::Layout layout;
    // No session is set; every other field keeps the Layout's default.
    layout.session = std::nullopt;
    return layout;
}

PrivacyScanner::Layout macPrivacyLayout() {
    PrivacyScanner::Layout layout;
    // The Safari row holds, in order, its folder, two cookie file paths with the container path
    // first, and two cache paths. All of them are relative paths.
    layout.safari = PrivacyScanner::Layout::Safari{
        "Library/Safari",
        {"Library/Containers/com.apple.Safari/Data/Library/Cookies/Cookies.binarycookies",
         "Library/Cookies/Cookies.binarycookies"},
        {"Library/Containers/com.apple.Safari/Data/Library/Caches/com.apple.Safari", "Library/Caches/com.apple.Safari"}};
    // The Chromium family keeps one folder below both Application Support and Caches.
    const std::pair<BrowserKind, std::string_view> folders[] = {
        {BrowserKind::chrome, "Google/Chrome"}, {BrowserKind::brave, "BraveSoftware/Brave-Browser"},
        {BrowserKind::edge, "Microsoft Edge"},  {BrowserKind::arc, "Arc/User Data"},
        {BrowserKind::vivaldi, "Vivaldi"},      {BrowserKind::chromium, "Chromium"},
    };
    // Each folder name is joined below both roots. For example, brave gives "Library/Application
    // Support/BraveSoftware/Brave-Browser" and "Library/Caches/BraveSoftware/Brave-Browser".
    for (const auto& [browser, folder] : folders)
        layout.browsers[browser] = {{"Library/Application Support/" + std::string(folder),
                                     "Library/Caches/" + std::string(folder)}};
    // Firefox is set apart because both of its paths end in Profiles.
    layout.browsers[BrowserKind::firefox] = {{"Library/Application Support/Firefox/Profiles",
                                              "Library/Caches/Firefox/Profiles"}};
    return layout;
}

SecurityOptions macSecurityOptions(const URL& root, bool revocation) {
    // Only appRoots, launchRoots and home are taken from these options; the six months go no
    // further.
    const AppsOptions apps = macAppsOptions(root, 6);
    std::vector<std::string> temporary;
    for (const auto& folder : SecurityOptions::systemTemporaryFolders)
        temporary.push_back((root / folder.substr(1)).native());
    SecurityOptions options(apps.appRoots, apps.launchRoots, apps.home, revocation, std::move(temporary));
    options.launchSuffixes = {".plist"};
    options.appSuffixes = {".app"};
    // The ClamAV pass's own folder, in place of the user's runtime or cache folder.
    options.clamWorkFolders = {root / "cache/orvo-clean"};
    return options;
}

} // namespace orvo::test

/*
 * Holds a Mac-layout junk catalog as JSON text and decodes it, on first use, into the one
 * JunkCatalog that macJunkCatalog hands out. Each location row gives a path relative to a home
 * folder with a category, a listing mode, a class and a reason, and some rows add a display name
 * and the bundle identifier of the app that owns the place. Decoding goes through
 * JunkCatalog::fromJSON. A row it refuses stops the first caller with a logic_error rather than
 * giving a partial catalog. Every caller after that shares the same decoded object.
 */
#include "Support/Core/MacJunkCatalog.hpp"

#include <stdexcept>

namespace orvo::test {

namespace {

// Every row has id, category, path, listing, class and reason, and each id is distinct. The
// listing modes used are perAppCaches, children, itself and deviceSupport. Rows listed as itself
// or deviceSupport carry a name and the others don't. A bundleID appears only on rows that belong
// to one app. Paths have no leading slash because they are relative to the home they are rebuilt
// under. Some paths lie inside another row's path: Library/Logs/DiagnosticReports is inside
// Library/Logs, and Library/Caches/Homebrew, pip, Yarn and the others are inside Library/Caches.
// Tests over this catalog therefore meet nested locations. xcodeArchives is the one userData row,
// which matches its reason telling the user to keep it.
constexpr std::string_view rows = R"catalog({
  "version": 1,
  "locations": [
    {
      "id": "userCaches",
      "category": "App caches",
      "path": "Library/Caches",
      "listing": "perAppCaches",
      "class": "regenerableCache",
      "reason": "Cache files an app keeps so it can work faster. The app rebuilds them when it needs them."
    },
    {
      "id": "userLogs",
      "category": "Logs",
      "path": "Library/Logs",
      "listing": "children",
      "class": "log",
      "reason": "Log files apps write for troubleshooting. No app needs them to run."
    },
    {
      "id": "diagnosticReports",
      "category": "Logs",
      "path": "Library/Logs/DiagnosticReports",
      "listing": "children",
      "class": "log",
      "reason": "A report of a crash or a hang. It is only useful while you report that problem."
    },
    {
      "id": "crashReporter",
      "category": "Logs",
      "path": "Library/Application Support/CrashReporter",
      "listing": "children",
      "class": "log",
      "reason": "Bookkeeping of the crash reporter about past crashes. No app needs it to run."
    },
    {
      "id": "xcodeDerivedData",
      "category": "Build products",
      "path": "Library/Developer/Xcode/DerivedData",
      "listing": "children",
      "class": "buildProduct",
      "reason": "Build results and the index of one Xcode project. Xcode makes them again on the next build, which then takes longer.",
      "bundleID": "com.apple.dt.Xcode"
    },
    {
      "id": "xcodeArchives",
      "category": "Developer archives",
      "path": "Library/Developer/Xcode/Archives",
      "listing": "children",
      "class": "userData",
      "reason": "An archive of an app you built for distribution. It holds the symbols needed to read crash reports of that build, so keep it while the build is in use.",
      "bundleID": "com.apple.dt.Xcode"
    },
    {
      "id": "iOSDeviceSupport",
      "category": "Device support",
      "name": "iOS",
      "path": "Library/Developer/Xcode/iOS DeviceSupport",
      "listing": "deviceSupport",
      "class": "oldVersion",
      "reason": "Debugging symbols Xcode copied from a device with an older iOS. Xcode copies them again when such a device is connected.",
      "bundleID": "com.apple.dt.Xcode"
    },
    {
      "id": "watchOSDeviceSupport",
      "category": "Device support",
      "name": "watchOS",
      "path": "Library/Developer/Xcode/watchOS DeviceSupport",
      "listing": "deviceSupport",
      "class": "oldVersion",
      "reason": "Debugging symbols Xcode copied from a device with an older watchOS. Xcode copies them again when such a device is connected.",
      "bundleID": "com.apple.dt.Xcode"
    },
    {
      "id": "tvOSDeviceSupport",
      "category": "Device support",
      "name": "tvOS",
      "path": "Library/Developer/Xcode/tvOS DeviceSupport",
      "listing": "deviceSupport",
      "class": "oldVersion",
      "reason": "Debugging symbols Xcode copied from a device with an older tvOS. Xcode copies them again when such a device is connected.",
      "bundleID": "com.apple.dt.Xcode"
    },
    {
      "id": "xcodeDeviceLogs",
      "category": "Logs",
      "path": "Library/Developer/Xcode/iOS Device Logs",
      "listing": "children",
      "class": "log",
      "reason": "Logs Xcode copied from a connected device. Nothing needs them once read.",
      "bundleID": "com.apple.dt.Xcode"
    },
    {
      "id": "xcodePreviews",
      "category": "Build products",
      "name": "Xcode previews",
      "path": "Library/Developer/Xcode/UserData/Previews",
      "listing": "itself",
      "class": "buildProduct",
      "reason": "Builds made to show Xcode previews. Xcode makes them again when a preview is shown.",
      "bundleID": "com.apple.dt.Xcode"
    },
    {
      "id": "xcodeDocumentationCache",
      "category": "Developer caches",
      "name": "Xcode documentation cache",
      "path": "Library/Developer/Xcode/DocumentationCache",
      "listing": "itself",
      "class": "regenerableCache",
      "reason": "Documentation Xcode prepared for quick reading. Xcode prepares it again when needed.",
      "bundleID": "com.apple.dt.Xcode"
    },
    {
      "id": "simulatorCaches",
      "category": "Developer caches",
      "name": "Simulator caches",
      "path": "Library/Developer/CoreSimulator/Caches",
      "listing": "itself",
      "class": "regenerableCache",
      "reason": "Caches of the device simulators. They are rebuilt when a simulator starts."
    },
    {
      "id": "homebrewCache",
      "category": "Developer caches",
      "name": "Homebrew downloads",
      "path": "Library/Caches/Homebrew",
      "listing": "itself",
      "class": "regenerableCache",
      "reason": "Downloads Homebrew keeps after installing. It downloads a package again when it needs it."
    },
    {
      "id": "pipCacheMac",
      "category": "Developer caches",
      "name": "pip cache",
      "path": "Library/Caches/pip",
      "listing": "itself",
      "class": "regenerableCache",
      "reason": "Python packages pip downloaded or built. It fetches or builds them again when needed."
    },
    {
      "id": "yarnCacheMac",
      "category": "Developer caches",
      "name": "Yarn cache",
      "path": "Library/Caches/Yarn",
      "listing": "itself",
      "class": "regenerableCache",
      "reason": "Packages Yarn downloaded. It downloads them again when a project needs them."
    },
    {
      "id": "cocoaPodsCache",
      "category": "Developer caches",
      "name": "CocoaPods cache",
      "path": "Library/Caches/CocoaPods",
      "listing": "itself",
      "class": "regenerableCache",
      "reason": "Pods CocoaPods downloaded. It downloads them again on the next install."
    },
    {
      "id": "goBuildCacheMac",
      "category": "Developer caches",
      "name": "Go build cache",
      "path": "Library/Caches/go-build",
      "listing": "itself",
      "class": "regenerableCache",
      "reason": "Compiled Go packages. The go command compiles them again when needed."
    },
    {
      "id": "jetBrainsCachesMac",
      "category": "Developer caches",
      "name": "JetBrains caches",
      "path": "Library/Caches/JetBrains",
      "listing": "itself",
      "class": "regenerableCache",
      "reason": "Indexes and caches of JetBrains IDEs. They are rebuilt when a project is opened again."
    },
    {
      "id": "chromeCacheMac",
      "category": "Browser caches",
      "name": "Chrome cache",
      "path": "Library/Caches/Google/Chrome",
      "listing": "itself",
      "class": "regenerableCache",
      "reason": "Pages and images Chrome kept from sites you visited. It downloads them again when needed.",
      "bundleID": "com.google.Chrome"
    },
    {
      "id": "firefoxCacheMac",
      "category": "Browser caches",
      "path": "Library/Caches/Firefox/Profiles",
      "listing": "children",
      "class": "regenerableCache",
      "reason": "Pages and images Firefox kept for one profile. It downloads them again when needed.",
      "bundleID": "org.mozilla.firefox"
    },
    {
      "id": "codeCacheMac",
      "category": "App caches",
      "name": "Visual Studio Code cache",
      "path": "Library/Application Support/Code/Cache",
      "listing": "itself",
      "class": "regenerableCache",
      "reason": "Web content Visual Studio Code kept. It downloads it again when needed.",
      "bundleID": "com.microsoft.VSCode"
    },
    {
      "id": "slackCacheMac",
      "category": "App caches",
      "name": "Slack cache",
      "path": "Library/Application Support/Slack/Cache",
      "listing": "itself",
      "class": "regenerableCache",
      "reason": "Web content Slack kept. It downloads it again when needed.",
      "bundleID": "com.tinyspeck.slackmacgap"
    },
    {
      "id": "discordCacheMac",
      "category": "App caches",
      "name": "Discord cache",
      "path": "Library/Application Support/discord/Cache",
      "listing": "itself",
      "class": "regenerableCache",
      "reason": "Web content Discord kept. It downloads it again when needed.",
      "bundleID": "com.hnc.Discord"
    },
    {
      "id": "vscodeCachedDataMac",
      "category": "App caches",
      "name": "Visual Studio Code compiled code",
      "path": "Library/Application Support/Code/CachedData",
      "listing": "itself",
      "class": "regenerableCache",
      "reason": "Compiled code Visual Studio Code keeps to start faster. It compiles it again when needed.",
      "bundleID": "com.microsoft.VSCode"
    },
    {
      "id": "vscodeExtensionDownloadsMac",
      "category": "App caches",
      "name": "Visual Studio Code extension downloads",
      "path": "Library/Application Support/Code/CachedExtensionVSIXs",
      "listing": "itself",
      "class": "regenerableCache",
      "reason": "Extension packages Visual Studio Code downloaded. The installed extensions don't need them.",
      "bundleID": "com.microsoft.VSCode"
    },
    {
      "id": "vscodeLogsMac",
      "category": "Logs",
      "path": "Library/Application Support/Code/logs",
      "listing": "children",
      "class": "log",
      "reason": "Logs of one Visual Studio Code session. Only useful for troubleshooting.",
      "bundleID": "com.microsoft.VSCode"
    },
    {
      "id": "iphoneSoftwareUpdates",
      "category": "Old versions",
      "path": "Library/iTunes/iPhone Software Updates",
      "listing": "children",
      "class": "oldVersion",
      "reason": "A system update that was downloaded for an iPhone. It is downloaded again when a device needs it."
    },
    {
      "id": "ipadSoftwareUpdates",
      "category": "Old versions",
      "path": "Library/iTunes/iPad Software Updates",
      "listing": "children",
      "class": "oldVersion",
      "reason": "A system update that was downloaded for an iPad. It is downloaded again when a device needs it."
    }
  ]
})catalog";

} // namespace

// Returns the catalog decoded from rows. The reference stays valid for the rest of the program, so
// callers may keep it.
const JunkCatalog& macJunkCatalog() {
    // A function-local static is initialized once, on the first call, and the language makes that
    // initialization thread-safe. If the lambda throws, the static stays uninitialized and the
    // next call tries the decode again.
    static const JunkCatalog catalog = [] {
        std::string why;
        // why receives fromJSON's reason when it refuses the text, and the error below carries
        // that reason.
        auto decoded = JunkCatalog::fromJSON(rows, &why);
        // A failure here can only come from the fixed text above, so it is raised as a logic_error
        // rather than returned. The caller sees fromJSON's reason in the message.
        if (!decoded) throw std::logic_error("the Mac junk catalog doesn't decode: " + why);
        // The lambda's return type is deduced as JunkCatalog, so the decoded value is copied into
        // the static; decoded itself ends with the lambda.
        return *decoded;
    }();
    return catalog;
}

} // namespace orvo::test

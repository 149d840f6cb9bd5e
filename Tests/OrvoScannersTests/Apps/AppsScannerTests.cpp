/*
 * Checks a scanner of installed apps against two small machines built in temporary folders: a Mac
 * with app bundles and Library folders, and a desktop Linux home with desktop entries, package
 * records, Flatpak deployments, autostart entries and user units. Each test writes files, points
 * the scanner's hooks at a World that says what runs, what is known elsewhere and who owns what,
 * runs a scan through run(), and reads the Result snapshot; some tests then pass the items to a
 * review model or to the removal executor. The hooks capture the World and the fixture by address,
 * so both must outlive every scanner made from them. Case tables are traced one row at a time with
 * SCOPED_TRACE.
 */
#include "OrvoScanners/Apps/AppsScanner.hpp"

#include "OrvoCore/Review/ReviewModel.hpp"
#include "OrvoCore/Scan/ScanContext.hpp"
#include "OrvoCore/Scan/Scope.hpp"
#include "OrvoCore/Scan/SharedParts.hpp"
#include "OrvoCore/Text/DesktopWording.hpp"
#include "OrvoCore/Text/Fixed/Apps.hpp"
#include "OrvoCore/Text/Fixed/Reasons.hpp"
#include "OrvoCore/Text/S.hpp"
#include "OrvoCoreTests/Removal/ExecutorFixture.hpp"
#include "Support/FakeFileFacts.hpp"
#include "Support/PlistText.hpp"
#include "Support/EscapedPaths.hpp"
#include "Support/FakeDpkg.hpp"
#include "Support/RecordingProcessRunner.hpp"
#include "Support/Scanners/MacLayouts.hpp"
#include "Support/ScopedEnvironment.hpp"
#include "Support/TempFolder.hpp"

#include "Platform/Tasks.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

using namespace orvo;
namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

namespace {

using test::key;
using test::plist;
using test::keyList;

// The tool's world: what runs, what the system knows elsewhere, who owns what,
// which folders may be written and which agents were stopped. Shared by a
// fixture and the scanners it makes.
struct World {
    // Identifiers that isRunning reports as running. A recheck reads this set at the moment it is
    // called, so a test can change it after the scan to stand for an app started since then.
    std::set<std::string> running;
    // Identifiers the system is said to know outside the scanned folders. A leftover whose
    // identifier is listed here is not offered as a remnant, and a cache extension listed here
    // does not go to the app it extends.
    std::set<std::string> elsewhere;
    // Keys are native path strings, so a test must insert the exact path the scanner will ask
    // about; any other spelling of the same file falls back to the current user.
    std::map<std::string, uid_t> owners; // path -> owner; the rest is the user's
    // Folders that isWritableFolder reports as not writable, keyed by native path. A system trace
    // inside one of them is expected to need an administrator even when the user owns the file.
    std::set<std::string> readOnlyFolders;
    // Job paths that unloadAgent was called with, kept in call order, so a test can check which
    // removals stopped an agent and in what sequence.
    Lines unloaded;
    // Every identifier isInstalledElsewhere was asked about, repeats included, so a test can count
    // the queries and check that answers are reused.
    Lines elsewhereAsked;
    // Last-opened dates by native bundle path; a bundle missing from the map reports no date,
    // which leaves it out of the unused bucket.
    std::map<std::string, Date> opened;

    // Points every injectable hook of `scanner` at this World. Each lambda captures `this`, so the
    // World must stay alive and at the same address while the scanner is used, and later changes
    // to the fields change the answers.
    void configure(AppsScanner& scanner) {
        // lastOpened is a factory: the scanner asks it for a lookup function, and that function
        // reads `opened` when called rather than a copy taken now.
        scanner.lastOpened = [this] {
            return [this](const URL& url) -> std::optional<Date> {
                auto found = opened.find(url.native());
                return found == opened.end() ? std::nullopt : std::optional<Date>(found->second);
            };
        };
        scanner.isRunning = [this](const std::string& id) { return running.contains(id); };
        scanner.isInstalledElsewhere = [this](const std::string& id) {
            // The identifier is recorded before the answer is given, so even a query whose answer
            // is false is counted by TheSystemIsAskedOnceAboutEachIdentifier.
            elsewhereAsked.push_back(id);
            return elsewhere.contains(id);
        };
        scanner.unloadAgent = [this](const URL& job) { unloaded.push_back(job.native()); };
        // A path absent from `owners` belongs to getuid(), the same value currentUser returns
        // below, so by default every file counts as the current user's own and only listed paths
        // belong to someone else.
        scanner.ownership.owner = [this](const fs::path& path) -> std::optional<uid_t> {
            auto found = owners.find(path.native());
            return found == owners.end() ? ::getuid() : found->second;
        };
        scanner.ownership.currentUser = [] { return ::getuid(); };
        // Every folder is writable unless its exact native path is in readOnlyFolders.
        scanner.isWritableFolder = [this](const URL& folder) { return !readOnlyFolders.contains(folder.native()); };
    }
};

// Wraps the snapshot a scan leaves and adds lookups by URL and category, so tests state what was
// offered without walking the items by hand.
struct Result {
    ScanContext::Snapshot snapshot;

    // Linear search that returns the first item with this URL, or null; tests rely on the null
    // result to assert that something was not offered at all.
    const ScanItem* find(const fs::path& url) const {
        for (const auto& item : snapshot.items)
            if (item.url == url) return &item;
        return nullptr;
    }
    // How many items stand for `url`: one at most, as the URL is an item's identity.
    std::size_t count(const fs::path& url) const {
        return static_cast<std::size_t>(std::count_if(snapshot.items.begin(), snapshot.items.end(),
                                                       [&](const ScanItem& item) { return item.url == url; }));
    }
    // Same lookup as find, but throws std::runtime_error naming the path when nothing matches, so
    // a missing item fails the test with the path instead of dereferencing null.
    const ScanItem& at(const fs::path& url) const {
        if (auto item = find(url)) return *item;
        throw std::runtime_error("no item " + url.native());
    }
    // URLs of the items in `category`, in the snapshot's own order; tests compare the result with
    // an ordered vector, so the order is part of what they check.
    std::vector<fs::path> inCategory(const std::string& category) const {
        std::vector<fs::path> urls;
        for (const auto& item : snapshot.items)
            if (item.category == category) urls.push_back(item.url);
        return urls;
    }
    // Number of items that an ignore rule hid, or 0 when the snapshot recorded no such count at
    // all.
    int64_t hidden() const {
        auto found = snapshot.counts.find(ScanCount::hiddenByIgnoreList);
        return found == snapshot.counts.end() ? 0 : found->second;
    }
    // What the review ticks when `launcher` is ticked: it and what goes with it.
    std::set<fs::path> tickedWith(const fs::path& launcher) const {
        // Builds a review from a copy of the items, measured by logical size, and ticks
        // `launcher`; the EXPECT fails the calling test if the review refuses the tick.
        ScanResult scanned;
        scanned.items = snapshot.items;
        ReviewModel review(scanned, SizeMeasure::logical);
        EXPECT_EQ(review.select(launcher), std::nullopt);
        std::set<fs::path> plan;
        // The selection holds whatever the review adds along with the launcher, so the set is the
        // whole removal that ticking it would plan.
        for (const auto& item : review.selectedItems()) plan.insert(item.url);
        return plan;
    }
};

// Scans with `scope` as the folders to look through and `ignore` as the only exclusion. The Mac
// tests show that an empty scope still visits the scanner's own app and Library roots; installers
// are only found inside the scope.
Result run(const AppsScanner& scanner, std::vector<URL> scope = {},
           std::function<IgnoreMatch(const URL&)> ignore = ignoreNothing) {
    Exclusions exclusions;
    exclusions.ignore = std::move(ignore);
    // The snapshot is taken only after scan returns, so a scan that throws yields nothing here;
    // tests that expect a throw build their own context so they can still read it.
    ScanContext context(Scope(scope), exclusions);
    scanner.scan(context);
    return {context.snapshot()};
}

// A Mac below a test folder.
struct Mac {
    // Declared before `options`, which is built from its path; member order makes the folder exist
    // first.
    test::TempFolder temp;
    World world;
    // The 6 matches the "Not opened for 6 months" bucket title the Facets test expects, and the
    // test later changes options.unusedMonths to move it.
    AppsOptions options = test::macAppsOptions(temp.path(), 6);
    // What the fake zipinfo answers. By default it exits 0 and prints nothing, so any archive
    // would look empty; tests replace it before scanning.
    test::RecordingProcessRunner::Answer zipAnswer = test::RecordingProcessRunner::exits(0);
    // Forwards to zipAnswer through `this` at call time, so replacing zipAnswer after construction
    // still takes effect. The Mac must not be copied or moved once a scanner holds this runner.
    test::RecordingProcessRunner zipinfo{[this](const Lines& line) { return zipAnswer(line); }};

    fs::path home() const { return options.home; }
    fs::path library(const std::string& rel) const { return options.home / "Library" / rel; }
    // Creates the parent folders, writes `text` and returns the path so calls can be chained; the
    // default one-character text gives each file a size above zero.
    fs::path write(const fs::path& at, const std::string& text = "x") const {
        fs::create_directories(at.parent_path());
        std::ofstream(at) << text;
        return at;
    }
    // A folder with one data file in it, so it is never empty and has a size to report.
    fs::path folder(const fs::path& at) const {
        fs::create_directories(at);
        write(at / "data", "some data");
        return at;
    }
    // An app bundle with its information list.
    fs::path app(const fs::path& at, const std::optional<std::string>& id, const std::string& more = "") const {
        // The information list is written only when an identifier is given, so a nullopt id yields
        // a bundle with no list at all, as in the Bare case.
        if (id) write(at / "Contents/Info.plist", plist(key("CFBundleIdentifier", *id) + more));
        // The program file is always written, which is why every bundle is expected to have a
        // logical size above zero.
        write(at / "Contents/MacOS/main", "program");
        return at;
    }

    // Builds a fresh scanner from the current options each time, so a test that changes options
    // must ask for a new one; its hooks point into this Mac's World and zipinfo runner.
    AppsScanner scanner() {
        AppsScanner scanner(options, test::macAppsLayout(options));
        world.configure(scanner);
        scanner.runner = zipinfo.runner();
        return scanner;
    }
    Result scan(std::vector<URL> scope = {}, std::function<IgnoreMatch(const URL&)> ignore = ignoreNothing) {
        return run(scanner(), std::move(scope), std::move(ignore));
    }
};

// Category names as plain strings, for comparing with ScanItem::category.
const std::string apps(S::appsCategory);
const std::string remnants(S::remnantsCategory);
const std::string installers(S::installersCategory);

// --- discovery ------------------------------------------------------------------

TEST(AppsScannerDiscovery, FindsAppsInSubfoldersButNotInsidePackagesOrThroughLinks) {
    // Lays out a bundle in a subfolder of Applications, a bundle nested inside its Contents, and a
    // bundle outside Applications reached only through a symbolic link; only the first should be
    // listed as an app.
    Mac mac;
    auto tool = mac.app(mac.temp / "Applications/Utilities/Tool.app", "com.example.tool");
    mac.app(tool / "Contents/Helpers/Inner.app", "com.example.inner");
    auto real = mac.app(mac.temp / "elsewhere/Linked.app", "com.example.linked");
    fs::create_symlink(real, mac.temp / "Applications/Linked.app");
    // Data of the linked app: its identifier was never installed, so they are leftovers.
    auto linkedData = mac.folder(mac.library("Containers/com.example.linked"));
    // The nested bundle's identifier does not count as installed either, so its container is
    // expected to be found as data.
    auto innerData = mac.folder(mac.library("Containers/com.example.inner"));

    auto result = mac.scan();
    // Exactly one app: the nested bundle and the bundle behind the link are both passed over.
    EXPECT_EQ(result.inCategory(apps), std::vector<fs::path>{tool});
    EXPECT_NE(result.find(linkedData), nullptr);
    EXPECT_NE(result.find(innerData), nullptr);
}

TEST(AppsScannerDiscovery, AppRecordAndSafety) {
    // Each case sets a bundle's identifier, extra list keys, owner and App Store receipt, and
    // states the title, badge and safety the scan should give it.
    Mac mac;
    // An owner id 1000 above the current user's stands for another account; World::owners maps the
    // Rooted bundle to it.
    const uid_t other = ::getuid() + 1000;
    struct Case {
        std::string name;
        std::optional<std::string> id;
        std::string more;
        std::optional<uid_t> owner;
        bool receipt;
        std::string title, badge;
        SafetyClass safety;
    };
    const std::vector<Case> cases{
        {"Plain", "com.example.plain", key("CFBundleName", "Plain Name") + key("CFBundleShortVersionString", "2.1"),
         {}, false, "Plain Name", "2.1 · Other", SafetyClass::removable()},
        {"Store", "com.example.store", key("CFBundleDisplayName", "Store Shown") + key("CFBundleName", "Store Name"),
         {}, true, "Store Shown", "App Store", SafetyClass::removable()},
        {"Versioned", "com.example.versioned", key("CFBundleShortVersionString", "5"), {}, true, "Versioned",
         "5 · App Store", SafetyClass::removable()},
        {"Apple", "COM.APPLE.Shouty", "", {}, false, "Apple", "Other",
         SafetyClass::protected_(std::string(S::appleAppProtected))},
        {"Rooted", "com.example.rooted", "", other, false, "Rooted", "Other",
         SafetyClass::protected_(std::string(S::appNeedsAdmin))},
        {"Nobody", "com.example.nobody", "", 99, false, "Nobody", "Other", SafetyClass::removable()},
        {"Bare", std::nullopt, "", {}, false, "Bare", "Other", SafetyClass::removable()},
    };
    // All bundles are written before a single scan, so every case is checked against the same run.
    for (const auto& c : cases) {
        auto url = mac.app(mac.temp / "Applications" / (c.name + ".app"), c.id, c.more);
        // A receipt file under Contents/_MASReceipt turns the badge's source into App Store, as
        // the Store and Versioned rows show.
        if (c.receipt) mac.write(url / "Contents/_MASReceipt/receipt");
        // Only cases with an owner get a map entry; the rest fall back to the current user in
        // World::configure.
        if (c.owner) mac.world.owners[url.native()] = *c.owner;
    }
    auto result = mac.scan();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto& item = result.at(mac.temp / "Applications" / (c.name + ".app"));
        // Title rule as the cases show it: CFBundleDisplayName wins over CFBundleName, and with
        // neither the folder name without .app is used (Versioned, Apple, Bare).
        EXPECT_EQ(item.title, c.title);
        // Badge rule: the short version and the source joined by " · " (for example "2.1 ·
        // Other"), or the source alone when the list has no version.
        EXPECT_EQ(item.badge, c.badge);
        // Safety: an Apple identifier is recognised in any letter case (COM.APPLE.Shouty), another
        // owner needs an administrator, and owner 99 stays removable on the Mac, unlike on Linux
        // further down.
        EXPECT_EQ(item.safety, c.safety);
        EXPECT_EQ(item.appBundleID, c.id);
        EXPECT_EQ(item.kind, ItemKind::bundle);
        EXPECT_GT(item.logicalSize, 0);
        EXPECT_EQ(item.reason, S::appReason(c.id));
    }
    // With no identifier, the reason falls back to a fixed sentence about finding related files by
    // identifier and name.
    EXPECT_EQ(result.at(mac.temp / "Applications/Bare.app").reason,
              "An installed app. Its related files in your Library are found by its identifier and name.");
}

TEST(AppsScannerDiscovery, DuplicateIdentifiersAreNotedAndGetNoRelatedFiles) {
    // Two bundles share one identifier, one in the system Applications folder and one in the
    // home's.
    Mac mac;
    auto first = mac.app(mac.temp / "Applications/Dup.app", "com.example.dup");
    auto second = mac.app(mac.home() / "Applications/Dup.app", "com.example.dup");
    auto prefs = mac.write(mac.library("Preferences/com.example.dup.plist"));

    auto result = mac.scan();
    for (const auto& url : {first, second}) {
        // Both copies carry the duplicate note at the end of their reason and both stay removable;
        // neither gets related files, as the preferences check below shows.
        EXPECT_TRUE(result.at(url).reason.ends_with(S::appDuplicateNote));
        EXPECT_TRUE(result.at(url).safety.isRemovable());
    }
    // Installed, so its settings are no leftovers either.
    EXPECT_EQ(result.find(prefs), nullptr);
}

TEST(AppsScannerDiscovery, SystemAndIgnoredAppsAreNotOfferedButCountAsInstalled) {
    Mac mac;
    // A bundle under System/Applications stands for an app that comes with the system.
    auto system = mac.app(mac.temp / "System/Applications/Mail.app", "com.example.systemmail");
    auto ignored = mac.app(mac.temp / "Applications/Hidden.app", "com.example.hidden");
    auto kept = mac.app(mac.temp / "Applications/Kept.app", "com.example.kept");
    auto systemData = mac.folder(mac.library("Containers/com.example.systemmail"));
    auto ignoredData = mac.folder(mac.library("Containers/com.example.hidden"));

    // The ignore hook matches only Hidden.app, and as a whole tree.
    auto result = mac.scan({}, [&](const URL& url) { return url == ignored ? IgnoreMatch::tree : IgnoreMatch::none; });
    EXPECT_EQ(result.inCategory(apps), std::vector<fs::path>{kept});
    // The ignored bundle is counted as hidden rather than dropped silently; the system app adds
    // nothing to that count.
    EXPECT_EQ(result.hidden(), 1);
    EXPECT_EQ(result.find(system), nullptr);
    // Both identifiers still count as installed, so neither container is offered as a leftover.
    EXPECT_EQ(result.find(systemData), nullptr);
    EXPECT_EQ(result.find(ignoredData), nullptr);
}

TEST(AppsScannerDiscovery, ExtensionsJoinTheFamily) {
    Mac mac;
    auto url = mac.app(mac.temp / "Applications/Host.app", "com.example.host");
    // Extensions are .appex bundles in PlugIns or Extensions; an extension's identifier need not
    // share the host's prefix.
    mac.write(url / "Contents/PlugIns/Share.appex/Contents/Info.plist", plist(key("CFBundleIdentifier", "com.example.host.Share")));
    mac.write(url / "Contents/Extensions/Widget.appex/Contents/Info.plist", plist(key("CFBundleIdentifier", "org.other.widget")));
    // A .bundle in PlugIns is not an extension, so its identifier x.y.z is left out.
    mac.write(url / "Contents/PlugIns/NotAnExtension.bundle/Contents/Info.plist", plist(key("CFBundleIdentifier", "x.y.z")));
    // identifiers() returns the host's identifier first, then its extensions' in the order shown.
    EXPECT_EQ(AppsScanner::identifiers(url), (Lines{"com.example.host", "com.example.host.Share", "org.other.widget"}));

    // An agent naming the app and its extension belongs to the app alone.
    auto agent = mac.write(mac.library("LaunchAgents/helper.plist"),
                           plist(key("Label", "helper") + keyList("AssociatedBundleIdentifiers",
                                                                  {"com.example.host", "org.other.widget"})));
    // Both identifiers the agent names belong to one family, so it is a strong match that goes
    // along when the app is ticked; naming two separate apps would make it weak, as a later test
    // shows.
    auto result = mac.scan();
    EXPECT_EQ(result.at(agent).reason, S::strongByAgent("com.example.host"));
    EXPECT_TRUE(result.at(agent).includeWithParent);
}

TEST(AppsScannerDiscovery, WithoutASystemLibraryTheScanStillSucceeds) {
    // No temp/Library folder is ever made, so the system Library is simply absent.
    Mac mac;
    auto url = mac.app(mac.temp / "Applications/Solo.app", "com.example.solo");
    auto result = mac.scan();
    EXPECT_FALSE(fs::exists(mac.temp / "Library"));
    EXPECT_EQ(result.inCategory(apps), std::vector<fs::path>{url});
    // An absent folder is not reported as not checked; only folders that exist and cannot be read
    // are, as the next test shows.
    EXPECT_TRUE(result.snapshot.notChecked.empty());
}

TEST(AppsScannerDiscovery, UnreadableFoldersOfTheUserLibraryAreNotCheckedAndTheOthersPassedOver) {
    Mac mac;
    mac.app(mac.temp / "Applications/Example.app", "com.example.app");
    auto caches = mac.folder(mac.library("Caches/com.gone.app")).parent_path();
    auto byHost = mac.write(mac.library("Preferences/ByHost/com.example.app.1.plist")).parent_path();
    auto systemCaches = mac.write(mac.temp / "Library/Caches/com.example.app").parent_path();
    auto container = mac.folder(mac.library("Containers/com.example.app"));
    // FakeFileFacts makes listed paths fail with EACCES; the scanner reads through its layer once
    // `files` points at it.
    test::FakeFileFacts files;
    // Four unreadable places: the user's Caches, the ByHost folder, the system Caches and the
    // app's own container.
    for (const auto& path : {caches, byHost, systemCaches, container}) files.unreadable[path.native()] = EACCES;
    auto scanner = mac.scanner();
    scanner.files = &files.layer();
    // run() takes the scanner by reference, so the one wired to the fake layer is the one scanned.
    auto result = run(scanner);
    std::vector<fs::path> notChecked;
    for (const auto& place : result.snapshot.notChecked) notChecked.push_back(place.url);
    // The user's Caches, and the app's own container, which it matched but cannot list.
    EXPECT_EQ(notChecked, (std::vector<fs::path>{caches, container}));
    // The Caches folder comes first, and its reason is a denied permission.
    EXPECT_EQ(result.snapshot.notChecked.front().reason, NotCheckedReason::permissionDenied());
    // Nothing below an unreadable folder is offered, and the unlistable container is reported
    // rather than offered.
    EXPECT_EQ(result.find(mac.library("Caches/com.gone.app")), nullptr);
    EXPECT_EQ(result.find(container), nullptr);
    // The app itself is still listed despite the unreadable folders.
    EXPECT_EQ(result.inCategory(apps).size(), 1u);
}

// --- related files ----------------------------------------------------------------

struct RelatedCase {
    std::string name;
    std::string path; // below the home's Library, or "/Library/..." for the system's
    // Whether the case makes a folder (with a data file inside) or a single file.
    bool folder;
    std::optional<std::string> reason; // absent: not related to the app
    // Most related files are expected as strong matches; a case may override the badge.
    std::string badge = std::string(S::badgeStrong);
};

TEST(AppsScannerRelated, NameRulesOfTheUserLibrary) {
    // The app's identifier is com.example.app and its name Sampler; no case path uses the name, so
    // every match here is by identifier.
    Mac mac;
    auto url = mac.app(mac.temp / "Applications/Example.app", "com.example.app", key("CFBundleName", "Sampler"));
    mac.app(mac.temp / "Applications/Vendor.app", "com.vendor");
    const std::string strong = S::strongByID("com.example.app");
    // Rules the table pins: the identifier must end where a dot or extension starts (apphelper
    // fails), a dotted suffix counts in Caches but not in Preferences, letter case is ignored,
    // ByHost lists carry a host part before .plist, and names starting with a dot are skipped.
    const std::vector<RelatedCase> cases{
        {"settings", "Preferences/com.example.app.plist", false, strong},
        {"longer identifier", "Preferences/com.example.apphelper.plist", false, std::nullopt},
        {"dotted outside caches", "Preferences/com.example.app.helper.plist", false, std::nullopt},
        {"support folder", "Application Support/com.example.app", true, strong},
        {"saved state", "Saved Application State/com.example.app.savedState", true, strong},
        {"cookies", "Cookies/com.example.app.binarycookies", false, strong},
        {"cache extension", "Caches/com.example.app.sub", true, strong},
        {"case differs", "Caches/COM.EXAMPLE.APP.Other", true, strong},
        {"by host", "Preferences/ByHost/com.example.app.0A1B2C.plist", false, strong},
        {"by host other case", "Preferences/ByHost/COM.Example.App.FFEE.plist", false, strong},
        {"by host not a list", "Preferences/ByHost/com.example.app.0A1B2C.txt", false, std::nullopt},
        {"hidden", "Caches/.com.example.app", true, std::nullopt},
    };
    // Folders get a data file so they have a size; files get one byte.
    for (const auto& c : cases) c.folder ? mac.folder(mac.library(c.path)) : mac.write(mac.library(c.path));
    auto result = mac.scan();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ScanItem* item = result.find(mac.library(c.path));
        if (!c.reason) {
            // A negative case passes when the path is absent, belongs to another app, or is not a
            // strong match; a weak match to this app is allowed.
            EXPECT_TRUE(!item || item->relatedTo != url || item->badge != std::string(S::badgeStrong));
            continue;
        }
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->reason, *c.reason);
        EXPECT_EQ(item->relatedTo, url);
        EXPECT_EQ(item->appBundleID, "com.example.app");
        EXPECT_EQ(item->badge, c.badge);
        // Strong related files are set to go along when the app is ticked.
        EXPECT_TRUE(item->includeWithParent);
        // The category is the Library folder holding the file, relative to Library, for example
        // Preferences/ByHost for the by-host cases.
        EXPECT_EQ(item->category, fs::path(c.path).parent_path().native());
    }
}

TEST(AppsScannerRelated, CacheExtensionsOfOtherAppsAreNotTheirs) {
    struct Case {
        std::string name;
        std::optional<std::string> otherApp;
        std::set<std::string> elsewhere;
        bool related;
    };
    // Each row adds one thing that could claim Caches/com.example.app.sub: another installed app
    // with that exact identifier, one named com.example, or the identifier being known elsewhere;
    // only the row with none of them keeps it as Example's.
    const std::vector<Case> cases{
        {"alone", std::nullopt, {}, true},
        {"installed app of that identifier", "com.example.app.sub", {}, false},
        {"installed app of a dotted prefix", "com.example", {}, false},
        {"known elsewhere", std::nullopt, {"com.example.app.sub"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh Mac per case, since the installed apps and the World differ from row to row.
        Mac mac;
        mac.app(mac.temp / "Applications/Example.app", "com.example.app");
        if (c.otherApp) mac.app(mac.temp / "Applications/Other.app", *c.otherApp);
        mac.world.elsewhere = c.elsewhere;
        auto cache = mac.folder(mac.library("Caches/com.example.app.sub"));
        auto result = mac.scan();
        const ScanItem* item = result.find(cache);
        // Related means tied to Example.app; being found as anything else counts as not related.
        EXPECT_EQ(item && item->relatedTo == mac.temp / "Applications/Example.app", c.related);
    }
}

TEST(AppsScannerRelated, LaunchAgentsBelongToTheAppsTheyName) {
    Mac mac;
    auto url = mac.app(mac.temp / "Applications/Example.app", "com.example.app");
    mac.app(mac.temp / "Applications/Other.app", "com.other.app");
    // AssociatedBundleIdentifiers as a single string, naming one app.
    auto own = mac.write(mac.library("LaunchAgents/sync.plist"),
                         plist(key("Label", "sync") + key("AssociatedBundleIdentifiers", "com.example.app")));
    // Named by Example's identifier, but associated with two apps.
    auto shared = mac.write(mac.library("LaunchAgents/com.example.app.plist"),
                            plist(key("Label", "shared") +
                                  keyList("AssociatedBundleIdentifiers", {"com.example.app", "com.other.app"})));
    // No association at all, only a file name that begins with the identifier.
    auto named = mac.write(mac.library("LaunchAgents/com.example.app.updater.plist"), plist(key("Label", "u")));
    auto result = mac.scan();
    // The association alone gives a strong match by agent.
    EXPECT_EQ(result.at(own).reason, S::strongByAgent("com.example.app"));
    EXPECT_EQ(result.at(own).relatedTo, url);
    // Named by the identifier, yet it also names another app: at most a weak match.
    ASSERT_NE(result.find(shared), nullptr);
    EXPECT_EQ(result.at(shared).badge, std::string(S::badgeWeak));
    // A file name alone gives a strong match by identifier.
    EXPECT_EQ(result.at(named).reason, S::strongByID("com.example.app"));
}

TEST(AppsScannerRelated, SystemLibraryTracesAreProtectedUnlessTheUserMayRemoveThem) {
    Mac mac;
    auto url = mac.app(mac.temp / "Applications/Example.app", "com.example.app");
    // Traces in temp/Library, standing for the system Library: one owned by another user, one of
    // the user's own, one in a folder that cannot be written, a daemon associated with the app,
    // and two whose names carry the identifier only after another prefix.
    auto rooted = mac.write(mac.temp / "Library/Caches/com.example.app");
    auto mine = mac.write(mac.temp / "Library/Logs/com.example.app.log");
    auto readOnly = mac.write(mac.temp / "Library/Preferences/com.example.app.plist");
    auto daemon = mac.write(mac.temp / "Library/LaunchDaemons/helperd.plist",
                            plist(key("Label", "helperd") + key("AssociatedBundleIdentifiers", "com.example.app")));
    auto apple = mac.write(mac.temp / "Library/Caches/com.apple.com.example.app");
    auto ours = mac.write(mac.temp / "Library/Caches/COM.KRELLWICKLABS.ORVOCLEAN.com.example.app");
    // Ownership and writability come from World, keyed by exact native paths.
    mac.world.owners[rooted.native()] = ::getuid() + 1000;
    mac.world.readOnlyFolders.insert((mac.temp / "Library/Preferences").native());

    auto result = mac.scan();
    const auto needsAdmin = SafetyClass::protected_(std::string(S::appTraceNeedsAdmin));
    EXPECT_EQ(result.at(rooted).safety, needsAdmin);
    // A trace that needs an administrator does not go along with the app.
    EXPECT_FALSE(result.at(rooted).includeWithParent);
    // System traces are grouped by their absolute folder, unlike the relative categories of the
    // user's Library.
    EXPECT_EQ(result.at(rooted).category, "/Library/Caches");
    EXPECT_EQ(result.at(rooted).reason, S::strongBySystemID("com.example.app"));
    // A system trace the user owns, in a writable folder, stays removable and goes along with the
    // app.
    EXPECT_TRUE(result.at(mine).safety.isRemovable());
    EXPECT_TRUE(result.at(mine).includeWithParent);
    EXPECT_EQ(result.at(readOnly).safety, needsAdmin);
    EXPECT_EQ(result.at(daemon).reason, S::strongBySystemDaemon("com.example.app"));
    EXPECT_EQ(result.at(daemon).relatedTo, url);
    // A prefix before the identifier, the Apple one or the one in `ours`, keeps the file from
    // matching at all.
    EXPECT_EQ(result.find(apple), nullptr);
    EXPECT_EQ(result.find(ours), nullptr);
}

TEST(AppsScannerRelated, WeakMatchesByWholeName) {
    // Four named apps: Foo and Bar for plain names, Qt for a two-letter name, and Plus whose name
    // has punctuation and parentheses.
    Mac mac;
    auto foo = mac.app(mac.temp / "Applications/Foo.app", "com.example.foo", key("CFBundleName", "Foo"));
    mac.app(mac.temp / "Applications/Bar.app", "com.example.bar", key("CFBundleName", "Bar"));
    mac.app(mac.temp / "Applications/Qt.app", "com.example.qt", key("CFBundleName", "Qt"));
    auto plus = mac.app(mac.temp / "Applications/Plus.app", "com.example.plus", key("CFBundleName", "C++ (Beta)"));
    struct Case {
        std::string path;
        std::optional<fs::path> app;
    };
    // Beyond the inline notes: matching is by whole name and ignores letter case (FOO), a hyphen
    // or space separates words (my-foo.cache), and Foobar does not match Foo.
    const std::vector<Case> cases{
        {"Application Support/Foo Helper Data", foo},
        {"Application Support/FOO", foo},
        {"Caches/my-foo.cache", foo},
        {"Application Support/Foobar", std::nullopt},
        {"Application Support/Foo and Bar", std::nullopt}, // two apps' names
        {"Application Support/Qt", std::nullopt},          // names shorter than three characters
        {"Application Support/C++ (Beta) files", plus},
        {"Application Support/CXX (Beta) files", std::nullopt}, // "+" is no pattern syntax
        {"Application Support/Fooé", std::nullopt},             // a letter of any script continues the word
    };
    // Every case is a folder in the user's Library.
    for (const auto& c : cases) mac.folder(mac.library(c.path));
    auto result = mac.scan();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const ScanItem* item = result.find(mac.library(c.path));
        if (!c.app) {
            EXPECT_EQ(item, nullptr);
            continue;
        }
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->relatedTo, *c.app);
        EXPECT_EQ(item->badge, std::string(S::badgeWeak));
        // Weak matches are never set to go along when the app is ticked.
        EXPECT_FALSE(item->includeWithParent);
        // The reason names the app's name as matched, punctuation included.
        EXPECT_EQ(item->reason, S::weakByName(*c.app == foo ? "Foo" : "C++ (Beta)"));
    }
}

TEST(AppsScannerRelated, AFileTwoAppsMatchGoesToTheFirst) {
    Mac mac;
    // Two identifiers that differ only in letter case, so one cache folder matches both apps.
    auto first = mac.app(mac.temp / "Applications/A.app", "com.example.app");
    mac.app(mac.temp / "Applications/B.app", "COM.Example.App");
    auto cache = mac.folder(mac.library("Caches/COM.EXAMPLE.APP.data"));
    auto result = mac.scan();
    // The folder appears once, not once per app.
    EXPECT_EQ(result.count(cache), 1u);
    // The first app, A.app here, keeps it.
    EXPECT_EQ(result.at(cache).relatedTo, first);
}

// --- remnants -----------------------------------------------------------------------

TEST(AppsScannerRemnants, LeftoversOfRemovedApps) {
    // An installed vendor app, an agent with its own label and associated identifier, a running
    // identifier and one known elsewhere each protect names from being called leftovers.
    Mac mac;
    mac.app(mac.temp / "Applications/Vendor.app", "com.vendor.app");
    mac.write(mac.library("LaunchAgents/agent.plist"),
              plist(key("Label", "com.agent.label") + key("AssociatedBundleIdentifiers", "com.agent.app")));
    mac.world.running = {"com.running.app"};
    mac.world.elsewhere = {"com.elsewhere.app"};
    struct Case {
        std::string path;
        bool folder;
        std::optional<std::string> reason; // absent: no remnant
    };
    // Rules the table pins: a preferences leftover must be a file and a support or cache leftover
    // a folder, with a dotted identifier that has no empty part; a saved state needs the
    // .savedState ending; names that extend or prefix an installed identifier, an agent's label or
    // association, a running or elsewhere-known identifier, or Apple's in any case are kept; group
    // and team prefixes in Application Scripts and all of Group Containers are left alone.
    const std::vector<Case> cases{
        {"Containers/com.gone.app", true, S::remnantContainer("com.gone.app")},
        {"Preferences/com.gone.app.plist", false, S::remnantPrefs("com.gone.app")},
        {"Preferences/com.gone.folder.plist", true, std::nullopt},
        {"Application Support/com.gone.support", true, S::remnantSupport("com.gone.support")},
        {"Application Support/Some Folder", true, std::nullopt},
        {"Application Support/com..empty", true, std::nullopt},
        {"Caches/com.gone.cache", true, S::remnantCache("com.gone.cache")},
        {"Caches/com.gone.file", false, std::nullopt},
        {"Caches/com.vendor.app.agent", true, std::nullopt},
        {"Caches/com.vendor", true, std::nullopt},
        {"Caches/com.agent.label", true, std::nullopt},
        {"Caches/com.agent.app.data", true, std::nullopt},
        {"Caches/com.running.app", true, std::nullopt},
        {"Caches/com.elsewhere.app", true, std::nullopt},
        {"Caches/COM.APPLE.Thing", true, std::nullopt},
        {"Saved Application State/com.gone.state.savedState", true, S::remnantState("com.gone.state")},
        {"Saved Application State/com.gone.nostate", true, std::nullopt},
        {"HTTPStorages/com.gone.http", true, S::remnantHTTP("com.gone.http")},
        {"WebKit/com.gone.web", true, S::remnantWebKit("com.gone.web")},
        {"Logs/com.gone.logs", true, S::remnantLogs("com.gone.logs")},
        {"Application Scripts/com.gone.scripts", true, S::remnantScripts("com.gone.scripts")},
        {"Application Scripts/group.com.gone.app", true, std::nullopt},
        {"Application Scripts/ABCDE12345.com.gone.app", true, std::nullopt},
        {"Group Containers/com.gone.group", true, std::nullopt},
    };
    // Folders get a data file; files get one byte.
    for (const auto& c : cases) c.folder ? mac.folder(mac.library(c.path)) : mac.write(mac.library(c.path));
    auto result = mac.scan();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const ScanItem* item = result.find(mac.library(c.path));
        if (!c.reason) {
            // A negative case may still be found as something else, just not as a remnant.
            EXPECT_TRUE(!item || item->category != remnants);
            continue;
        }
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->reason, *c.reason);
        EXPECT_EQ(item->category, remnants);
        // A remnant's badge is the Library folder it lies in, such as Caches.
        EXPECT_EQ(item->badge, fs::path(c.path).parent_path().native());
        // Remnants belong to no installed app.
        EXPECT_FALSE(item->relatedTo);
        EXPECT_TRUE(item->safety.isRemovable());
    }
    // Containers and preferences also carry the leftover's identifier.
    const auto& container = result.at(mac.library("Containers/com.gone.app"));
    EXPECT_EQ(container.appBundleID, "com.gone.app");
    EXPECT_EQ(result.at(mac.library("Preferences/com.gone.app.plist")).appBundleID, "com.gone.app");
}

TEST(AppsScannerRemnants, RelatedFilesAreNotOfferedAgain) {
    Mac mac;
    // The cache extends the installed app's identifier, so it is a related file; it must not also
    // appear as a remnant, hence a count of one.
    auto url = mac.app(mac.temp / "Applications/Example.app", "com.example.app");
    auto cache = mac.folder(mac.library("Caches/com.example.app.sub"));
    auto result = mac.scan();
    EXPECT_EQ(result.count(cache), 1u);
    EXPECT_EQ(result.at(cache).relatedTo, url);
}

TEST(AppsScannerRemnants, CancellationEndsTheScanBetweenCandidates) {
    // An app, two leftover containers and an installer in Downloads; only the app is expected to
    // survive the stop.
    Mac mac;
    auto url = mac.app(mac.temp / "Applications/Example.app", "com.example.app");
    mac.folder(mac.library("Containers/com.gone.one"));
    mac.folder(mac.library("Containers/com.gone.two"));
    mac.write(mac.home() / "Downloads/Setup.dmg");
    std::stop_source stop;
    // Installs the stop token for the scan; request_stop on `stop` is then expected to end it with
    // CancellationError.
    CancellationScope scope(stop.get_token());
    auto scanner = mac.scanner();
    // Asked of the first leftover: summing it up stops, and nothing after it is looked at.
    scanner.isInstalledElsewhere = [&](const std::string&) {
        stop.request_stop();
        return false;
    };
    // The context is built here rather than through run(), so its snapshot can still be read after
    // the throw.
    ScanContext context(Scope({mac.home() / "Downloads"}), Exclusions());
    EXPECT_THROW(scanner.scan(context), CancellationError);
    std::vector<fs::path> found;
    for (const auto& item : context.snapshot().items) found.push_back(item.url);
    // Only the app remains: the leftover being summed up when the stop came is not reported, and
    // the installer is never reached.
    EXPECT_EQ(found, std::vector<fs::path>{url});
}

TEST(AppsScannerRemnants, AStopWhileAppsAreFoundKeepsTheAppsFoundSoFar) {
    // Three apps; the lastOpened lookup below requests the stop while the second is being summed
    // up.
    Mac mac;
    auto first = mac.app(mac.temp / "Applications/First.app", "com.example.first");
    auto second = mac.app(mac.temp / "Applications/Second.app", "com.example.second");
    mac.app(mac.temp / "Applications/Third.app", "com.example.third");
    std::stop_source stop;
    CancellationScope scope(stop.get_token());
    auto scanner = mac.scanner();
    // Asked as each app is summed up: the stop comes with the second.
    scanner.lastOpened = [&] {
        return [&](const URL& url) -> std::optional<Date> {
            if (url == second) stop.request_stop();
            return std::nullopt;
        };
    };
    // Built here for the same reason as in the test above: the snapshot must be readable after the
    // throw.
    ScanContext context(Scope({mac.home() / "Downloads"}), Exclusions());
    EXPECT_THROW(scanner.scan(context), CancellationError);
    std::vector<fs::path> found;
    for (const auto& item : context.snapshot().items) found.push_back(item.url);
    // The app whose lookup raised the stop is still reported; the third is never reached.
    EXPECT_EQ(found, (std::vector<fs::path>{first, second}));
}

TEST(AppsScannerRemnants, TheSystemIsAskedOnceAboutEachIdentifier) {
    Mac mac;
    // One identifier appears in four Library folders.
    for (const char* folder : {"Caches", "Containers", "Logs", "WebKit"}) mac.folder(mac.library(std::string(folder) + "/com.gone.app"));
    mac.scan();
    // The answer is reused across folders, so the hook sees the identifier exactly once.
    EXPECT_EQ(std::count(mac.world.elsewhereAsked.begin(), mac.world.elsewhereAsked.end(), "com.gone.app"), 1);
}

// --- installers --------------------------------------------------------------------

TEST(AppsScannerInstallers, KindsByExtension) {
    Mac mac;
    auto downloads = mac.home() / "Downloads";
    // Answers by the archive's file name, the last argument of the command line.
    mac.zipAnswer = ([](const Lines& line) {
        const std::string name = fs::path(line.back()).filename().native();
        // One app at the top with its Contents, plus the __MACOSX and .DS_Store entries an
        // archiver adds; the expected result treats these extras as not counting against the
        // single app.
        if (name == "single.zip") return test::RecordingProcessRunner::exits(0, "Foo.app/\nFoo.app/Contents/\n__MACOSX/\n__MACOSX/._Foo.app\n.DS_Store\n")(line);
        // A second top-level entry, README.txt, next to the app.
        if (name == "readme.zip") return test::RecordingProcessRunner::exits(0, "Foo.app/Contents/x\nREADME.txt\n")(line);
        // Exit status 9 counts as a failed listing, even though the output names an app.
        if (name == "damaged.zip") return test::RecordingProcessRunner::exits(9, "Foo.app/\n")(line);
        // Every other archive holds its app inside a folder, not at the top.
        return test::RecordingProcessRunner::exits(0, "Folder/\nFolder/Bar.app\n")(line);
    });
    struct Case {
        std::string name;
        bool folder;
        std::optional<std::string> reason;
        std::string badge;
    };
    // Every installer reason ends with this shared note.
    const std::string note(S::installerNote);
    // Extensions are matched in any letter case (Setup.DMG), a .pkg may be a folder bundle, .mpkg
    // gets its own badge, and a .zip qualifies only when its listing holds one app at the top; a
    // folder named .zip is never listed.
    const std::vector<Case> cases{
        {"Setup.DMG", false, std::string(S::installerDMG) + note, "DMG"},
        {"Tool.pkg", false, std::string(S::installerPKG) + note, "PKG"},
        {"Bundle.pkg", true, std::string(S::installerPKG) + note, "PKG"},
        {"Suite.mpkg", false, std::string(S::installerPKG) + note, "MPKG"},
        {"single.zip", false, S::installerZip("Foo.app") + note, "ZIP"},
        {"readme.zip", false, std::nullopt, ""},
        {"damaged.zip", false, std::nullopt, ""},
        {"nested.zip", false, std::nullopt, ""},
        {"folder.zip", true, std::nullopt, ""},
        {"notes.txt", false, std::nullopt, ""},
    };
    for (const auto& c : cases) c.folder ? mac.folder(downloads / c.name) : mac.write(downloads / c.name);
    // Installers are looked for inside the scope, here Downloads.
    auto result = mac.scan({downloads});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ScanItem* item = result.find(downloads / c.name);
        if (!c.reason) {
            EXPECT_EQ(item, nullptr);
            continue;
        }
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->reason, *c.reason);
        EXPECT_EQ(item->badge, c.badge);
        EXPECT_EQ(item->category, installers);
        // Installers carry no identifier.
        EXPECT_FALSE(item->appBundleID);
    }
    // zipinfo runs for the archive files only, on their paths.
    Lines archives;
    for (const auto& line : mac.zipinfo.commandLines()) {
        // Each call is /usr/bin/zipinfo -1 with the archive's path as the third argument.
        EXPECT_EQ((Lines{line[0], line[1]}), (Lines{"/usr/bin/zipinfo", "-1"}));
        archives.push_back(fs::path(line[2]).filename().native());
    }
    std::sort(archives.begin(), archives.end());
    // The four archive files ran zipinfo; folder.zip, being a folder, did not.
    EXPECT_EQ(archives, (Lines{"damaged.zip", "nested.zip", "readme.zip", "single.zip"}));
}

TEST(AppsScannerInstallers, WithoutZipinfoNoArchiveIsAnInstaller) {
    Mac mac;
    // A start error of ENOENT stands for zipinfo not being there to run; the archive is then not
    // offered.
    mac.zipAnswer = ([](const Lines&) {
        platform::ProcessResult missing;
        missing.startError = ENOENT;
        return missing;
    });
    auto zip = mac.write(mac.home() / "Downloads/Foo.zip");
    EXPECT_EQ(mac.scan({mac.home() / "Downloads"}).find(zip), nullptr);
}

// --- action time and facets -----------------------------------------------------

TEST(AppsScannerAction, RecheckRefusesWhatChangedSinceTheScan) {
    // Items of five kinds: an app, its preferences, a system trace, a remnant and an installer.
    Mac mac;
    auto url = mac.app(mac.temp / "Applications/Example.app", "com.example.app");
    auto prefs = mac.write(mac.library("Preferences/com.example.app.plist"));
    auto system = mac.write(mac.temp / "Library/Caches/com.example.app");
    auto remnant = mac.folder(mac.library("Containers/com.gone.app"));
    auto installer = mac.write(mac.home() / "Downloads/Example.dmg");
    // Downloads is the scope so that the installer is found.
    auto result = mac.scan({mac.home() / "Downloads"});
    auto scanner = mac.scanner();
    // Nothing has changed yet, so every item passes its recheck.
    for (const auto& path : {url, prefs, system, remnant, installer})
        EXPECT_EQ(scanner.recheck(result.at(path)), std::nullopt) << path;

    // The app and the gone app's identifier started running; the system trace became root's.
    mac.world.running = {"com.example.app", "com.gone.app"};
    mac.world.owners[system.native()] = ::getuid() + 1000;
    // The app itself is not refused for running.
    EXPECT_EQ(scanner.recheck(result.at(url)), std::nullopt);
    // A related file of a running app is refused.
    EXPECT_EQ(scanner.recheck(result.at(prefs)), std::string(S::relatedAppRunning));
    // Its folder's name ends in ".app" as an app bundle's does; it is refused all the same.
    EXPECT_EQ(scanner.recheck(result.at(remnant)), std::string(S::relatedAppRunning));
    // Ownership is read again at recheck: a system trace now owned by another user needs an
    // administrator.
    EXPECT_EQ(scanner.recheck(result.at(system)), std::string(S::appTraceNeedsAdmin));
    ScanItem labelled = result.at(installer);
    labelled.appBundleID = "com.example.app";
    // An installer is not refused even when it carries the running app's identifier.
    EXPECT_EQ(scanner.recheck(labelled), std::nullopt);

    mac.world.owners.clear();
    mac.world.readOnlyFolders.insert(system.parent_path().native());
    mac.world.running.clear();
    // With the owner back to the user, the read-only folder alone is enough to refuse the trace.
    EXPECT_EQ(scanner.recheck(result.at(system)), std::string(S::appTraceNeedsAdmin));
}

TEST(AppsScannerAction, OnlyLaunchAgentsAreStoppedBeforeRemoval) {
    // Items here carry only a URL, so prepareRemoval must decide by path alone.
    Mac mac;
    auto scanner = mac.scanner();
    auto item = [](const fs::path& url) {
        ScanItem found;
        found.url = url;
        return found;
    };
    auto agent = mac.library("LaunchAgents/com.example.app.agent.plist");
    auto systemAgent = mac.temp / "Library/LaunchAgents/com.example.app.plist";
    EXPECT_EQ(scanner.prepareRemoval(item(agent)), std::string(S::rAgentStopped));
    EXPECT_EQ(scanner.prepareRemoval(item(systemAgent)), std::string(S::rAgentStopped));
    EXPECT_EQ(scanner.prepareRemoval(item(mac.library("Preferences/com.example.app.plist"))), std::nullopt);
    EXPECT_EQ(scanner.prepareRemoval(item(mac.temp / "Library/LaunchDaemons/com.example.app.plist")), std::nullopt);
    // Only the two LaunchAgents were unloaded, the user's before the system's, in call order;
    // preferences and daemons were not.
    EXPECT_EQ(mac.world.unloaded, (Lines{agent.native(), systemAgent.native()}));
}

// The executor asks the tool at the moment it acts: an agent is stopped and its
// entry says so; a related file of an app started since the scan stays.
TEST(AppsScannerAction, TheExecutorStopsAgentsAndSkipsFilesOfRunningApps) {
    test::ExecutorFixture fx;
    World world;
    // The layout lives below the fixture's folder so the executor can move its files.
    const AppsOptions options = test::macAppsOptions(fx.tmp / "mac", 6);
    AppsScanner scanner(options, test::macAppsLayout(options));
    world.configure(scanner);
    const fs::path library = scanner.options.home / "Library";
    auto agent = fx.tmp.write(library / "LaunchAgents/com.example.app.agent.plist", plist(key("Label", "a")));
    auto prefs = fx.tmp.write(library / "Preferences/com.example.app.plist", "settings");
    auto cache = fx.tmp.write(library / "Caches/com.other.app/data", "cache").parent_path();
    std::vector<PlannedAction> plan;
    // test::scanned and test::planned build each item and its action; the identifiers are set by
    // hand, the cache's to the app that will be running.
    for (const auto& path : {agent, prefs, cache}) {
        ScanItem item = test::scanned(path);
        item.appBundleID = path == cache ? "com.other.app" : "com.example.app";
        plan.push_back(test::planned(item));
    }
    // Only com.other.app runs, so only the cache is refused at recheck.
    world.running = {"com.other.app"};
    Executor::Hooks hooks;
    hooks.recheck = [&](const ScanItem& item) { return scanner.recheck(item); };
    hooks.prepare = [&](const ScanItem& item) { return scanner.prepareRemoval(item); };
    fx.run(plan, hooks);

    std::map<std::string, LogEntry> byPath;
    // Log entries keyed by original path; a missing key default-constructs an entry, which fails
    // the outcome checks.
    for (const auto& entry : fx.logged()) byPath[entry.originalPath] = entry;
    EXPECT_EQ(byPath[agent.native()].outcome, Outcome::movedToTrash);
    // The agent was stopped before it was moved, and its log reason says so.
    EXPECT_NE(byPath[agent.native()].reason.value_or("").find("stopped for this session"), std::string::npos);
    EXPECT_EQ(byPath[prefs.native()].outcome, Outcome::movedToTrash);
    // Only agents are stopped, so the preferences entry mentions no stopping.
    EXPECT_EQ(byPath[prefs.native()].reason.value_or("").find("stopped"), std::string::npos);
    EXPECT_EQ(byPath[cache.native()].outcome, Outcome::skippedChangedSinceScan);
    EXPECT_EQ(byPath[cache.native()].reason, std::string(S::relatedAppRunning));
    // A skipped item is left where it was.
    EXPECT_TRUE(fs::exists(cache));
    EXPECT_EQ(world.unloaded, Lines{agent.native()});
}

TEST(AppsScannerAction, Facets) {
    Mac mac;
    // A fixed moment, so that `old` falls more than six months before it and `recent` less.
    const Date now = Date::fromISO8601("2026-06-15T12:00:00Z").value();
    // Items carry only what facets read: category, badge and last-opened date.
    auto make = [](std::string category, std::optional<std::string> badge, std::optional<Date> opened) {
        ScanItem item;
        item.category = std::move(category);
        item.badge = std::move(badge);
        item.lastOpened = opened;
        return item;
    };
    struct Case {
        std::string name;
        ScanItem item;
        Lines buckets;
    };
    const Date old = Date::fromISO8601("2025-12-01T00:00:00Z").value();
    const Date recent = Date::fromISO8601("2026-06-01T00:00:00Z").value();
    // Unused needs a date older than the limit, so a missing date is not unused; the App Store
    // bucket follows the badge's text; a remnant is in no bucket.
    const std::vector<Case> cases{
        {"store app unused", make(apps, "1.0 · App Store", old), {"apps.unused", "apps.appStore"}},
        {"other app recent", make(apps, "Other", recent), {"apps.other"}},
        {"never opened", make(apps, std::nullopt, std::nullopt), {"apps.other"}},
        {"remnant", make(remnants, "Caches", old), {}},
    };
    auto scanner = mac.scanner();
    auto facets = scanner.facets(now);
    // One facet, titled Apps, whose first bucket is the unused one.
    ASSERT_EQ(facets.size(), 1u);
    EXPECT_EQ(facets[0].title, "Apps");
    EXPECT_EQ(facets[0].buckets[0].title, "Not opened for 6 months");
    for (const auto& c : cases) {
        Lines in;
        // Lists the ids of every bucket that claims the item, in bucket order.
        for (const auto& bucket : facets[0].buckets)
            if (bucket.contains(c.item)) in.push_back(bucket.id);
        EXPECT_EQ(in, c.buckets) << c.name;
    }
    // Changing options needs a new scanner; with one month the title uses the singular.
    mac.options.unusedMonths = 1;
    EXPECT_EQ(mac.scanner().facets(now)[0].buckets[0].title, "Not opened for 1 month");
}

TEST(AppsScannerRules, WithoutGroupPrefix) {
    // Strips group. or groups., and a ten-character team prefix that has at least one digit, or
    // both in turn; anything else comes back as given.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"group.com.example.app", "com.example.app"},
        {"groups.com.example.app", "com.example.app"},
        {"ABCDE12345.com.example.app", "com.example.app"},
        {"abcde12345.group.com.example.app", "com.example.app"},
        {"ABCDEFGHIJ.com.example.app", "ABCDEFGHIJ.com.example.app"}, // no number: no team
        {"ABCDE1234.com.example.app", "ABCDE1234.com.example.app"},   // nine characters
        {"com.example.app", "com.example.app"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(AppsScanner::withoutGroupPrefix(in), out) << in;
    // namedBy accepts the identifier followed by a dot and more, comparing case as written:
    // .savedState is no match for .SavedState, and a longer last part (yy) is no match.
    EXPECT_TRUE(AppsScanner::namedBy("com.x.y.savedState", "com.x.y"));
    EXPECT_FALSE(AppsScanner::namedBy("com.x.y.SavedState", "com.x.y"));
    EXPECT_FALSE(AppsScanner::namedBy("com.x.yy", "com.x.y"));
}

// --- this system's layout ------------------------------------------------------------

std::string desktopEntry(const std::string& body) { return "[Desktop Entry]\nType=Application\n" + body; }

// An Exec line's text with the test's root in place of its marks: "@" for the
// root as an argument of the line, "^" for the root as a word of a shell's
// command line that the line gives in quotes (sh -c "…").
std::string withRoot(const std::string& text, const fs::path& root) {
    // The root as one argument of the Exec line.
    const std::string quoted = test::execArgument(root.native());
    // The root escaped as a shell word, then as an Exec argument.
    const std::string inQuotes = test::execArgument(test::shellWord(root.native()));
    std::string out;
    for (const char c : text) {
        if (c == '@') out += quoted;
        else if (c == '^') out += inQuotes.substr(1, inQuotes.size() - 2);
        else out += c;
    }
    return out;
}

// A home with its XDG folders, the system's applications folder and a Flatpak
// installation of the user's, below a test folder.
struct Linux {
    test::TempFolder temp;
    World world;
    // All paths derive from `temp`; member order makes the folder exist before them.
    fs::path home = temp / "home";
    fs::path userEntries = home / ".local/share/applications";
    fs::path flatpakEntries = home / ".local/share/flatpak/exports/share/applications";
    fs::path localEntries = temp / "usr/local/share/applications";
    fs::path systemEntries = temp / "usr/share/applications";
    fs::path applications = home / "Applications";
    // Autostart and unit folders laid out below the test folder, with the home's .config as the
    // user's configuration folder.
    LinuxStartupPlaces places = LinuxStartupPlaces::under(temp.path(), home / ".config");
    // Entry paths the default packaged hook reports as some package's, with an empty package
    // record.
    std::set<std::string> packaged;
    // When set, what the package manager installed, in place of `packaged`.
    AppsScanner::Desktop::Packaged packagedBy;
    // What removedPrograms reports; gone-app here is what makes .config/gone-app a leftover in the
    // remnants tests.
    Lines removed{"gone-app"};
    // Flatpak installations the scanner reads deployments from; empty unless a test sets it.
    std::vector<URL> flatpakInstallations;
    // The last argument of each systemctl call, that is, the unit named.
    Lines systemctl;
    // Records the call, then answers it with exit 0.
    test::RecordingProcessRunner recorder{[this](const Lines& line) {
        systemctl.push_back(line.back());
        return test::RecordingProcessRunner::exits(0)(line);
    }};

    fs::path write(const fs::path& at, const std::string& text = "x") const {
        fs::create_directories(at.parent_path());
        std::ofstream(at) << text;
        return at;
    }
    // Relies on write to create the folder as the data file's parent.
    fs::path folder(const fs::path& at) const {
        write(at / "data", "some data");
        return at;
    }

    AppsScanner scanner() {
        AppsOptions options;
        // Entry folders in lookup order: the user's come first, so an entry there under the same
        // id shadows the one further down, as the bundles test expects.
        options.appRoots = {userEntries, flatpakEntries, localEntries, systemEntries, applications};
        options.home = home;
        // Every startup place is a root the scanner looks for launch jobs in; jobFolders below
        // keeps only the user's own.
        options.launchRoots = places.all();
        AppsScanner::Desktop desktop;
        desktop.userApplications = applications;
        desktop.jobFolders = places.own();
        desktop.unitFolders = places.units;
        // A test's packagedBy replaces the set-based answer entirely.
        desktop.packaged = packagedBy ? packagedBy : [this](const URL& file) -> std::optional<AppsScanner::Desktop::Package> {
            if (!packaged.contains(file.native())) return std::nullopt;
            return AppsScanner::Desktop::Package{};
        };
        desktop.removedPrograms = [this] { return removed; };
        desktop.flatpakInstallations = flatpakInstallations;
        // Where programs installed by hand for all users live.
        desktop.programFolders = {temp / "opt", temp / "usr/local"};
        // The default hooks passed here are overridden by World::configure next, so only the
        // desktop settings come through as given.
        AppsScanner scanner(options, AppsScanner::defaultLastOpened, AppsScanner::defaultIsRunning,
                            AppsScanner::defaultIsInstalledElsewhere, {}, std::move(desktop));
        world.configure(scanner);
        // Units are stopped through systemctl, as the session's launch control does it.
        scanner.unloadAgent = AppsScanner::stopping(
            LaunchControl::systemd(places, "/usr/bin/systemctl", recorder.runner(), scanner.ownership));
        return scanner;
    }
    // Downloads and Desktop are the scope, where Linux installers are looked for.
    Result scan() { return run(scanner(), {home / "Downloads", home / "Desktop"}); }
};

TEST(AppsScannerLinux, AFlatpakAppWithItsDataStrongAndWeak) {
    Linux linux;
    auto entry = linux.write(linux.flatpakEntries / "org.example.Editor.desktop",
                             desktopEntry("Name=Editor\nExec=/usr/bin/flatpak run org.example.Editor\n"
                                          "X-Flatpak=org.example.Editor\n"));
    auto sandbox = linux.folder(linux.home / ".var/app/org.example.Editor");
    auto settings = linux.folder(linux.home / ".config/editor");
    // An autostart entry that starts the Flatpak app by its id.
    auto autostart = linux.write(linux.places.userAutostart / "editor.desktop",
                                 desktopEntry("Exec=flatpak run org.example.Editor\nX-Flatpak=org.example.Editor\n"));
    auto result = linux.scan();

    const auto& app = result.at(entry);
    EXPECT_EQ(app.category, apps);
    EXPECT_EQ(app.title, "Editor");
    EXPECT_EQ(app.appBundleID, "org.example.Editor");
    // A Flatpak app is protected as managed by its package system.
    EXPECT_EQ(app.safety, SafetyClass::protected_(std::string(S::appPackageManaged)));

    // The app stays (Flatpak removes it), so its data are offered on their own.
    EXPECT_EQ(result.at(sandbox).badge, std::string(S::badgeStrong));
    EXPECT_EQ(result.at(sandbox).reason, S::strongByID("org.example.Editor"));
    // The category is the data folder's path below the home.
    EXPECT_EQ(result.at(sandbox).category, ".var/app");
    EXPECT_EQ(result.at(sandbox).appBundleID, "org.example.Editor");
    EXPECT_FALSE(result.at(sandbox).includeWithParent);
    EXPECT_EQ(result.at(sandbox).relatedTo, std::nullopt);
    EXPECT_EQ(result.at(settings).relatedTo, std::nullopt);

    EXPECT_EQ(result.at(settings).badge, std::string(S::badgeWeak));
    // The settings folder is named after the app's Name, not its id, so only a weak match.
    EXPECT_EQ(result.at(settings).reason, S::weakByName("Editor"));
    EXPECT_EQ(result.at(settings).category, ".config");
    EXPECT_FALSE(result.at(settings).includeWithParent);

    // An autostart entry naming the id counts as the app's agent.
    EXPECT_EQ(result.at(autostart).reason, S::strongByAgent("org.example.Editor"));
    EXPECT_EQ(result.at(autostart).category, ".config/autostart");
}

TEST(AppsScannerLinux, PackageManagerAppsAreProtectedWhileTheirDataAreOffered) {
    Linux linux;
    auto viewer = linux.write(linux.systemEntries / "org.example.Viewer.desktop",
                              desktopEntry("Name=Viewer\nExec=viewer %f\n"));
    auto local = linux.write(linux.systemEntries / "local-tool.desktop", desktopEntry("Name=Local Tool\nExec=/opt/tool\n"));
    // The default packaged hook now reports this entry as a package's.
    linux.packaged.insert(viewer.native());
    // Flatpak's export folder links into the deployment, whose entry need not say X-Flatpak.
    auto deployed = linux.write(linux.home / ".local/share/flatpak/app/org.example.Maps/current/active/export/share/"
                                             "applications/org.example.Maps.desktop",
                                desktopEntry("Name=Maps\nExec=maps\n"));
    fs::create_directories(linux.flatpakEntries);
    // The export entry is a link into the deployment's copy, which carries no X-Flatpak line.
    fs::create_symlink(deployed, linux.flatpakEntries / "org.example.Maps.desktop");
    auto cache = linux.folder(linux.home / ".cache/org.example.Viewer");
    auto thumbnails = linux.folder(linux.home / ".cache/org.example.Viewer.thumbnails");
    auto result = linux.scan();

    EXPECT_EQ(result.at(viewer).safety, SafetyClass::protected_(std::string(S::appPackageManaged)));
    // A system entry that no package claims needs an administrator.
    EXPECT_EQ(result.at(local).safety, SafetyClass::protected_(std::string(S::appNeedsAdmin)));
    EXPECT_EQ(result.at(linux.flatpakEntries / "org.example.Maps.desktop").safety,
              SafetyClass::protected_(std::string(S::appPackageManaged)));
    // The cache and a folder that extends the id are both strong matches, offered on their own.
    for (const auto& url : {cache, thumbnails}) {
        EXPECT_TRUE(result.at(url).safety.isRemovable()) << url;
        EXPECT_EQ(result.at(url).relatedTo, std::nullopt) << url;
        EXPECT_EQ(result.at(url).appBundleID, "org.example.Viewer") << url;
        EXPECT_EQ(result.at(url).badge, std::string(S::badgeStrong)) << url;
    }
}

// The package database is this system's store: an app whose entry or program
// an installed package put in place is the package manager's, in its group;
// Flatpak's apps are in a group of their own, and "Other" keeps the rest.
TEST(AppsScannerLinux, AppsThePackageManagerInstalledAreGroupedAsTheStores) {
    Linux linux;
    // FakeDpkg writes package records and their files below the test folder.
    test::FakeDpkg dpkg(linux.temp);
    const std::string viewerEntry = "/usr/share/applications/org.example.Viewer.desktop";
    dpkg.install({.name = "viewer", .files = {{viewerEntry, desktopEntry("Name=Viewer\nExec=viewer %f\n")}}});
    // An entry no package installed for a program a package installed, through
    // /bin linked to usr/bin; the user's own such entry is theirs.
    linux.temp.folder("usr/bin");
    // /bin links to usr/bin, so the package's /bin/player is the same file the entry names under
    // usr/bin.
    fs::create_symlink("usr/bin", linux.temp / "bin");
    dpkg.install({.name = "player", .files = {{"/bin/player", "program"}}});
    const std::string playerExec =
        "Exec=" + test::execArgument((linux.temp / "usr/bin/player").native()) + " %U\n";
    auto player = linux.write(linux.systemEntries / "player.desktop", desktopEntry("Name=Player\n" + playerExec));
    auto ownPlayer = linux.write(linux.userEntries / "my-player.desktop", desktopEntry("Name=My Player\n" + playerExec));
    // Removed, its settings kept: the entry it leaves is no package's.
    dpkg.install({.name = "gone",
                  .state = "deinstall ok config-files",
                  .files = {{"/usr/share/applications/gone.desktop", desktopEntry("Name=Gone\nExec=/usr/bin/gone\n")}}});
    // An entry in the system folder that no package installed.
    auto local = linux.write(linux.systemEntries / "local-tool.desktop", desktopEntry("Name=Local Tool\nExec=/opt/tool\n"));
    auto editor = linux.write(linux.flatpakEntries / "org.example.Editor.desktop",
                              desktopEntry("Name=Editor\nX-Flatpak=org.example.Editor\n"));
    auto image = linux.write(linux.applications / "Notes.AppImage", "image");
    // Loaded once, after every install above; a package installed later would not be seen.
    auto database = platform::PackageDatabase::load(linux.temp.path());
    // packagedIn answers from that database, in place of the fixture's set.
    linux.packagedBy = AppsScanner::Desktop::packagedIn(linux.temp.path(), [database] { return database; });

    auto scanner = linux.scanner();
    auto result = run(scanner, {linux.home / "Downloads"});
    // Facets for the present moment; only the store buckets matter here.
    const auto facets = scanner.facets(Date::now());
    ASSERT_EQ(facets.size(), 1u);
    struct Case {
        fs::path app;
        std::string_view badge;
        std::string bucket;
        std::string_view safety; // empty: removable
    };
    const std::vector<Case> cases{
        {linux.temp / viewerEntry.substr(1), S::badgeAppStore, "apps.appStore", S::appPackageManaged},
        {player, S::badgeAppStore, "apps.appStore", S::appPackageManaged},
        {ownPlayer, S::badgeOther, "apps.other", {}},
        {editor, S::badgeFlatpak, "apps.flatpak", S::appPackageManaged},
        {linux.systemEntries / "gone.desktop", S::badgeOther, "apps.other", S::appNeedsAdmin},
        {local, S::badgeOther, "apps.other", S::appNeedsAdmin},
        {image, S::badgeOther, "apps.other", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.app.native());
        const ScanItem& item = result.at(c.app);
        EXPECT_EQ(item.badge, std::string(c.badge));
        EXPECT_EQ(item.safety, c.safety.empty() ? SafetyClass::removable() : SafetyClass::protected_(std::string(c.safety)));
        Lines in;
        for (const auto& bucket : facets[0].buckets)
            if (bucket.contains(item)) in.push_back(bucket.id);
        // Each app lands in exactly one of the store buckets.
        EXPECT_EQ(in, Lines{c.bucket});
    }
}

// A Flatpak deployment's record as Flatpak serialises it: origin, commit, no
// subpaths, the installed size (big-endian) and empty metadata, the members'
// ends in one byte each at the end, the first member's last.
std::string flatpakDeployRecord(std::uint64_t size) {
    // Origin and commit, each followed by a zero byte: 8 + 9 = 17 bytes.
    std::string record = std::string("flathub") + '\0' + "0123abcd" + '\0';
    // originEnd is 8, where the origin's zero byte sits; commitEnd is the 17 bytes written so far.
    const auto originEnd = static_cast<char>(8), commitEnd = static_cast<char>(record.size());
    // Zero padding up to 24, where the eight-byte size begins.
    record.resize(24, '\0');
    // Big-endian, highest byte first: for 123'456'789 the bytes are 00 00 00 00 07 5B CD 15.
    for (int shift = 56; shift >= 0; shift -= 8) record += static_cast<char>((size >> shift) & 0xff);
    // Three end bytes, 17, 17 and 8, with the first member's last, for 35 bytes in all.
    return record + commitEnd + commitEnd + originEnd;
}

// An app's row is sized as what the app takes, never as its launcher: the
// package's installed size, the Flatpak deployment's, the program a local entry
// starts; a bundle as the bundle.
TEST(AppsScannerLinux, AnAppIsAsLargeAsWhatItTakes) {
    Linux linux;
    test::FakeDpkg dpkg(linux.temp);
    const std::string viewerEntry = "/usr/share/applications/org.example.Viewer.desktop";
    dpkg.install({.name = "viewer",
                  .files = {{viewerEntry, desktopEntry("Name=Viewer\nExec=viewer %f\n")}},
                  .installedSize = 3584});
    linux.temp.folder("usr/bin");
    fs::create_symlink("usr/bin", linux.temp / "bin");
    // Through the /bin link, 1800 KiB becomes the player entry's 1,843,200 bytes.
    dpkg.install({.name = "player", .files = {{"/bin/player", "program"}}, .installedSize = 1800});
    auto player = linux.write(linux.systemEntries / "player.desktop",
                              desktopEntry("Name=Player\nExec=" +
                                           test::execArgument((linux.temp / "usr/bin/player").native()) + " %U\n"));
    // A record without a size: the program is what is known of the app.
    const std::string sizelessProgram = (linux.temp / "usr/bin/sizeless").native();
    // No installedSize, so the program's 3000 bytes stand for the app.
    dpkg.install({.name = "sizeless",
                  .files = {{"/usr/bin/sizeless", std::string(3000, 'p')},
                            {"/usr/share/applications/sizeless.desktop",
                             desktopEntry("Name=Sizeless\nExec=" + test::execArgument(sizelessProgram) + "\n")}}});
    // A hand-installed program of 5000 bytes that a local entry starts.
    auto tool = linux.write(linux.temp / "opt/tool/run", std::string(5000, 't'));
    auto local = linux.write(linux.systemEntries / "local-tool.desktop",
                             desktopEntry("Name=Local Tool\nExec=" + test::execArgument(tool.native()) + "\n"));
    // Flatpak's exports link into the deployments.
    auto deploy = [&](const std::string& id) {
        // Lays out a deployment with its exported entry, links the entry into the user's exports
        // folder, and returns the deployment folder.
        const fs::path deployment = linux.home / ".local/share/flatpak/app" / id / "x86_64/stable/0123abcd";
        auto entry = linux.write(deployment / "export/share/applications" / (id + ".desktop"),
                                 desktopEntry("Name=" + id + "\nExec=run\n"));
        fs::create_directories(linux.flatpakEntries);
        fs::create_symlink(entry, linux.flatpakEntries / (id + ".desktop"));
        return deployment;
    };
    // Maps gets a deploy record stating 123,456,789 bytes.
    linux.write(deploy("org.example.Maps") / "deploy", flatpakDeployRecord(123'456'789));
    // Notes has no record; its expected 1000 bytes are the 700 + 300 under files, the exported
    // entry not counted.
    const fs::path unrecorded = deploy("org.example.Notes");
    linux.write(unrecorded / "files/bin/notes", std::string(700, 'n'));
    linux.write(unrecorded / "files/share/notes.dat", std::string(300, 'd'));
    // The text "image" makes this AppImage 5 bytes.
    auto image = linux.write(linux.applications / "Notes.AppImage", "image");
    auto database = platform::PackageDatabase::load(linux.temp.path());
    linux.packagedBy = AppsScanner::Desktop::packagedIn(linux.temp.path(), [database] { return database; });

    auto result = run(linux.scanner(), {linux.home / "Downloads"});
    struct Case {
        fs::path app;
        int64_t size;
        bool recorded; // the record's size is what the app takes on disk too
    };
    const std::vector<Case> cases{
        {linux.temp / viewerEntry.substr(1), 3584 * 1024, true},
        {player, 1800 * 1024, true},
        {linux.systemEntries / "sizeless.desktop", 3000, false},
        {local, 5000, false},
        {linux.flatpakEntries / "org.example.Maps.desktop", 123'456'789, true},
        {linux.flatpakEntries / "org.example.Notes.desktop", 1000, false},
        {image, 5, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.app.native());
        EXPECT_EQ(result.at(c.app).logicalSize, c.size);
        // Only sizes read from a record are also expected as allocated sizes; measured ones depend
        // on the file system's blocks.
        if (c.recorded) {
            EXPECT_EQ(result.at(c.app).allocatedSize, c.size);
        }
    }
}

// An app takes its entry's package and its program's: Vim's entry ships in
// vim-common, its program in vim. A program an entry only runs its app with (an
// interpreter) is not the app's. Two launchers of one package, or of one
// Flatpak deployment, take it once in a total.
TEST(AppsScannerLinux, AnAppTakesItsEntrysAndItsProgramsPackagesEachOnceInATotal) {
    Linux linux;
    test::FakeDpkg dpkg(linux.temp);
    auto program = [&](const std::string& name) { return test::execArgument((linux.temp / "usr/bin" / name).native()); };
    // The entry ships in one package and its program in another; the app takes both: (3650 + 251)
    // × 1024 = 3,994,624 bytes.
    dpkg.install({.name = "vim-common",
                  .files = {{"/usr/share/applications/vim.desktop", desktopEntry("Name=Vim\nExec=" + program("vim") + " %F\n")}},
                  .installedSize = 251});
    dpkg.install({.name = "vim", .files = {{"/usr/bin/vim", "program"}}, .installedSize = 3650});
    // Likewise for a program started with an option: (30,000 + 100,000) × 1024 = 133,120,000
    // bytes.
    dpkg.install({.name = "libreoffice-writer",
                  .files = {{"/usr/share/applications/libreoffice-writer.desktop",
                             desktopEntry("Name=Writer\nExec=" + program("libreoffice") + " --writer %U\n")}},
                  .installedSize = 30'000});
    dpkg.install({.name = "libreoffice-common", .files = {{"/usr/bin/libreoffice", "program"}}, .installedSize = 100'000});
    // The interpreter's package, which the Tool entry runs its script with and which must not
    // count toward Tool.
    dpkg.install({.name = "python3-minimal", .files = {{"/usr/bin/python3", "interpreter"}}, .installedSize = 5'000});
    dpkg.install({.name = "tool",
                  .files = {{"/usr/share/applications/org.example.Tool.desktop",
                             desktopEntry("Name=Tool\nExec=" + program("python3") + " /usr/share/tool/tool.py\n")}},
                  .installedSize = 40});
    // One package with two entries and their programs: each launcher shows the whole 1600 KiB.
    dpkg.install({.name = "tint2",
                  .files = {{"/usr/share/applications/tint2.desktop", desktopEntry("Name=Tint2\nExec=" + program("tint2") + "\n")},
                            {"/usr/share/applications/tint2conf.desktop",
                             desktopEntry("Name=Tint2 Settings\nExec=" + program("tint2conf") + "\n")},
                            {"/usr/bin/tint2", "program"},
                            {"/usr/bin/tint2conf", "program"}},
                  .installedSize = 1600});
    // A Flatpak deployment exporting two launchers.
    const fs::path deployment = linux.home / ".local/share/flatpak/app/org.example.Office/x86_64/stable/0123abcd";
    // One deployment of 50,000,000 bytes exports both Office launchers.
    linux.write(deployment / "deploy", flatpakDeployRecord(50'000'000));
    fs::create_directories(linux.flatpakEntries);
    for (const char* id : {"org.example.Office", "org.example.Office.Sheets"})
        fs::create_symlink(linux.write(deployment / "export/share/applications" / (std::string(id) + ".desktop"),
                                       desktopEntry(std::string("Name=") + id + "\nExec=office\n")),
                           linux.flatpakEntries / (std::string(id) + ".desktop"));
    auto database = platform::PackageDatabase::load(linux.temp.path());
    linux.packagedBy = AppsScanner::Desktop::packagedIn(linux.temp.path(), [database] { return database; });

    auto scanner = linux.scanner();
    auto result = run(scanner, {linux.home / "Downloads"});
    const fs::path entries = linux.temp / "usr/share/applications";
    struct Case {
        fs::path app;
        int64_t size;
        std::string_view badge;
    };
    const std::vector<Case> cases{
        {entries / "vim.desktop", (3650 + 251) * 1024, S::badgeAppStore},
        {entries / "libreoffice-writer.desktop", (30'000 + 100'000) * 1024, S::badgeAppStore},
        {entries / "org.example.Tool.desktop", 40 * 1024, S::badgeAppStore},
        {entries / "tint2.desktop", 1600 * 1024, S::badgeAppStore},
        {entries / "tint2conf.desktop", 1600 * 1024, S::badgeAppStore},
        {linux.flatpakEntries / "org.example.Office.desktop", 50'000'000, S::badgeFlatpak},
        {linux.flatpakEntries / "org.example.Office.Sheets.desktop", 50'000'000, S::badgeFlatpak},
    };
    // SharedParts::Total counts a shared package or deployment once.
    SharedParts::Total total;
    int64_t sum = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.app.native());
        const ScanItem& item = result.at(c.app);
        EXPECT_EQ(item.logicalSize, c.size);
        EXPECT_EQ(item.allocatedSize, c.size);
        EXPECT_EQ(item.badge, std::string(c.badge));
        total.add(item, item.allocatedSize);
        sum += item.allocatedSize;
    }
    // The store's group counts tint2 and the deployment once.
    EXPECT_EQ(total.bytes(), sum - 1600 * 1024 - 50'000'000);
    const auto facets = scanner.facets(Date::now());
    ASSERT_EQ(facets.size(), 1u);
    // The package manager's group and Flatpak's.
    for (const auto& c : cases) {
        // Bucket 1 is the package manager's group and bucket 2 Flatpak's.
        EXPECT_TRUE(facets[0].buckets[c.badge == S::badgeFlatpak ? 2 : 1].contains(result.at(c.app))) << c.app;
    }
}

// An interpreter (or env before it) an entry runs a script with is no part of
// the app, whoever installed the entry: a launcher no package installed of a
// script in ~/bin is as large as the script, and shares nothing with the
// interpreter's package. A script a package installed is that package's app;
// an interpreter started on nothing of the entry's is the app itself. The
// user's own such launcher is theirs, removed as itself, so it is its own size.
TEST(AppsScannerLinux, AnEntryThatRunsAScriptIsTheScriptsAppNeverTheInterpreters) {
    Linux linux;
    test::FakeDpkg dpkg(linux.temp);
    auto program = [&](const std::string& name) {
        return test::execArgument((linux.temp / "usr/bin" / name).native());
    };
    // Interpreter and runtime packages that launchers hand scripts to; none of their sizes may
    // count toward a script's app.
    dpkg.install(
        {.name = "python3.11-minimal", .files = {{"/usr/bin/python3", "interpreter"}}, .installedSize = 6'900});
    dpkg.install({.name = "bash", .files = {{"/usr/bin/bash", "shell"}}, .installedSize = 7'000});
    dpkg.install({.name = "openjdk-17-jre", .files = {{"/usr/bin/java", "runtime"}}, .installedSize = 1'500});
    dpkg.install({.name = "guile-3.0", .files = {{"/usr/bin/guile", "interpreter"}}, .installedSize = 8'000});
    // The tool package ships only its script.
    dpkg.install({.name = "tool", .files = {{"/usr/share/tool/tool.py", "print('tool')\n"}}, .installedSize = 40});
    const std::string notesScript = (linux.temp / "usr/share/notes/notes.py").native();
    // Notes' entry names python3 in TryExec and Exec, yet the entry itself belongs to the notes
    // package, whose size wins.
    dpkg.install({.name = "notes",
                  .files = {{"/usr/share/applications/notes.desktop",
                             desktopEntry("Name=Notes\nTryExec=" + program("python3") + "\nExec=" + program("python3") +
                                          " " + test::execArgument(notesScript) + "\n")},
                            {"/usr/share/notes/notes.py", "print('notes')\n"}},
                  .installedSize = 70});
    // Scripts of the user's with known sizes: 1234 and 4000 bytes.
    linux.write(linux.home / "bin/budget.py", std::string(1234, 'b'));
    linux.write(linux.home / "apps/planner.jar", std::string(4000, 'j'));
    // The script's first line names guile through env.
    linux.write(linux.home / "bin/calendar.scm", "#!/usr/bin/env guile\n" + std::string(500, 'c'));
    // Launchers an administrator made, in the system's folder.
    auto entry = [&](const std::string& name, const std::string& exec) {
        return linux.write(linux.systemEntries / (name + ".desktop"),
                           desktopEntry("Name=" + name + "\nExec=" + exec + "\n"));
    };
    auto budget = entry("budget", program("python3") + " ~/bin/budget.py");
    auto ownBudget = linux.write(linux.userEntries / "my-budget.desktop",
                                 desktopEntry("Name=Budget\nExec=" + program("python3") + " ~/bin/budget.py\n"));
    // env, its setting and python's own -u option come before the script, and %f after it.
    auto budgetWithEnv = entry("budget-env", "env LANG=C " + program("python3") + " -u ~/bin/budget.py %f");
    // A shell's command line that names no script of the user's; the entry is sized as itself.
    auto backup = entry("backup", program("bash") + " -c \"rsync -a ~/docs /mnt/backup\"");
    // The script is missing, so the entry is sized as itself.
    auto missing = entry("missing", program("python3") + " ~/bin/gone.py");
    auto planner = entry("planner", program("java") + " -jar ~/apps/planner.jar");
    // Not a known interpreter, but named by the script's "#!" line.
    auto calendar = entry("calendar", program("guile") + " ~/bin/calendar.scm");
    const std::string toolScript = test::execArgument((linux.temp / "usr/share/tool/tool.py").native());
    auto tool = entry("tool", program("python3") + " " + toolScript);
    // python3 with nothing to run, so the interpreter is the app.
    auto shell = entry("python-shell", program("python3"));
    // A field code alone adds no script, so the interpreter is the app here too.
    auto shellOpening = entry("python-open", program("python3") + " %f");
    auto database = platform::PackageDatabase::load(linux.temp.path());
    linux.packagedBy = AppsScanner::Desktop::packagedIn(linux.temp.path(), [database] { return database; });

    auto result = run(linux.scanner(), {linux.home / "Downloads"});
    // Size of an entry file itself, for launchers sized as their own entry.
    auto ownSize = [](const fs::path& file) { return static_cast<int64_t>(fs::file_size(file)); };
    struct Case {
        fs::path app;
        int64_t size;
        std::string_view badge;
        std::vector<std::string> parts; // shared with other launchers in a total
    };
    const std::vector<Case> cases{
        {budget, 1234, S::badgeOther, {}},
        {ownBudget, ownSize(ownBudget), S::badgeOther, {}},
        {budgetWithEnv, 1234, S::badgeOther, {}},
        {backup, ownSize(backup), S::badgeOther, {}},
        {missing, ownSize(missing), S::badgeOther, {}},
        {planner, 4000, S::badgeOther, {}},
        {calendar, ownSize(linux.home / "bin/calendar.scm"), S::badgeOther, {}},
        {tool, 40 * 1024, S::badgeAppStore, {"package:tool"}},
        {linux.temp / "usr/share/applications/notes.desktop", 70 * 1024, S::badgeAppStore, {"package:notes"}},
        {shell, 6'900 * 1024, S::badgeAppStore, {"package:python3.11-minimal"}},
        {shellOpening, 6'900 * 1024, S::badgeAppStore, {"package:python3.11-minimal"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.app.native());
        const ScanItem& item = result.at(c.app);
        EXPECT_EQ(item.logicalSize, c.size);
        EXPECT_EQ(item.badge, std::string(c.badge));
        std::vector<std::string> parts;
        // Shared parts are named "package:" followed by the package's name.
        for (const auto& [name, size] : SharedParts::of(item)) parts.push_back(name);
        EXPECT_EQ(parts, c.parts);
    }
}

// A runner an entry starts its program through (env, pkexec, a terminal given
// a command, flatpak run) is never the app, whoever installed the entry: what
// it runs is, and `flatpak run <id>` runs the Flatpak app <id>. The user's own
// entry that no package installed is theirs whatever it starts: removable, of
// no store, sized as itself and never as a package; an entry a package put in
// their folder, or another user's file there, is not.
TEST(AppsScannerLinux, ALauncherIsTheAppOfWhatItRunsAndTheUsersOwnIsTheirsToRemove) {
    Linux linux;
    test::FakeDpkg dpkg(linux.temp);
    auto program = [&](const std::string& name) { return (linux.temp / "usr/bin" / name).native(); };
    auto exec = [&](const std::string& name) { return test::execArgument(program(name)); };
    // Packages for the programs and the runners between them: env, pkexec, flatpak and two
    // terminals.
    dpkg.install({.name = "featherpad", .files = {{"/usr/bin/featherpad", "editor"}}, .installedSize = 2'000});
    dpkg.install({.name = "gparted", .files = {{"/usr/bin/gparted", "partitions"}}, .installedSize = 3'000});
    dpkg.install({.name = "htop", .files = {{"/usr/bin/htop", "processes"}}, .installedSize = 300});
    dpkg.install({.name = "pkexec", .files = {{"/usr/bin/pkexec", "runner"}}, .installedSize = 100});
    dpkg.install({.name = "coreutils", .files = {{"/usr/bin/env", "runner"}}, .installedSize = 18'000});
    dpkg.install({.name = "flatpak", .files = {{"/usr/bin/flatpak", "runner"}}, .installedSize = 9'000});
    dpkg.install({.name = "xterm",
                  .files = {{"/usr/bin/xterm", "terminal"}, {"/usr/bin/x-terminal-emulator", "terminal"}},
                  .installedSize = 1'500});
    dpkg.install({.name = "gnome-terminal", .files = {{"/usr/bin/gnome-terminal", "terminal"}}, .installedSize = 4'000});
    // Helper's entry is put by a package into the user's entries folder, since the home is
    // temp/home.
    dpkg.install({.name = "helper",
                  .files = {{"/home/.local/share/applications/helper.desktop",
                             desktopEntry("Name=Helper\nExec=" + exec("htop") + "\n")}},
                  .installedSize = 50});
    // The Flatpak app org.example.Maps, deployed in the user's installation.
    const fs::path installation = linux.home / ".local/share/flatpak";
    // The deployment folder that current/active points at.
    const fs::path deployment = installation / "app/org.example.Maps/x86_64/stable/0123abcd";
    linux.write(deployment / "deploy", flatpakDeployRecord(80'000'000));
    fs::create_directories(installation / "app/org.example.Maps/current");
    // current/active points at the deployment by a relative link, the layout the scanner follows.
    fs::create_symlink("../x86_64/stable/0123abcd", installation / "app/org.example.Maps/current/active");
    linux.flatpakInstallations = {installation};
    auto launcher = [&](const fs::path& folder, const std::string& name, const std::string& command) {
        return linux.write(folder / (name + ".desktop"), desktopEntry("Name=" + name + "\nExec=" + command + "\n"));
    };
    // A command handed to a terminal as one line, as the line's own quoting gives it.
    const std::string htopLine = test::execArgument("\"" + program("htop") + "\" -d 5");

    const fs::path user = linux.userEntries, system = linux.systemEntries;
    // User launchers through env, pkexec, a terminal and flatpak run: each is expected as the
    // user's own, removable and sized as its entry.
    auto featherpad = launcher(user, "featherpad", "env FOO=1 " + exec("featherpad") + " %F");
    auto asRoot = launcher(user, "gparted-root", exec("pkexec") + " --disable-internal-agent " + exec("gparted"));
    auto inWindow = launcher(user, "htop-window", exec("xterm") + " -hold -e " + exec("htop"));
    auto userMaps = launcher(user, "maps", exec("flatpak") + " run --branch=stable org.example.Maps");
    auto foreign = launcher(user, "foreign", exec("featherpad"));
    // Owned by another user, so it is not the user's own and counts as the featherpad package's
    // app.
    linux.world.owners[foreign.native()] = ::getuid() + 1000;
    // System-folder launchers are the app of what they run: gparted, htop twice, xterm itself, and
    // the Flatpak app.
    auto partitions = launcher(system, "partitions", exec("pkexec") + " " + exec("gparted"));
    // htopLine passes htop and its option to the terminal as one quoted argument.
    auto oneLine = launcher(system, "htop-line", exec("x-terminal-emulator") + " -e " + htopLine);
    auto afterDashes = launcher(system, "htop-gnome", exec("gnome-terminal") + " --title=Top -- " + exec("htop"));
    auto terminal = launcher(system, "terminal", exec("xterm"));
    auto maps = launcher(system, "maps-here", "env LANG=C " + exec("flatpak") + " run org.example.Maps//stable");
    auto database = platform::PackageDatabase::load(linux.temp.path());
    linux.packagedBy = AppsScanner::Desktop::packagedIn(linux.temp.path(), [database] { return database; });

    auto result = run(linux.scanner(), {linux.home / "Downloads"});
    const auto ownSize = [](const fs::path& file) { return static_cast<int64_t>(fs::file_size(file)); };
    // The Flatpak part is named by the deployment's canonical path, with its links resolved.
    const std::string flatpakPart = "flatpak:" + fs::canonical(deployment).native();
    struct Case {
        fs::path app;
        int64_t size;
        std::string_view badge;
        std::vector<std::string> parts;
        std::string_view safety; // empty: removable
    };
    const std::vector<Case> cases{
        {featherpad, ownSize(featherpad), S::badgeOther, {}, {}},
        {asRoot, ownSize(asRoot), S::badgeOther, {}, {}},
        {inWindow, ownSize(inWindow), S::badgeOther, {}, {}},
        {userMaps, ownSize(userMaps), S::badgeOther, {}, {}},
        {linux.userEntries / "helper.desktop", 50 * 1024, S::badgeAppStore, {"package:helper"}, S::appPackageManaged},
        {foreign, 2'000 * 1024, S::badgeAppStore, {"package:featherpad"}, S::appPackageManaged},
        {partitions, 3'000 * 1024, S::badgeAppStore, {"package:gparted"}, S::appPackageManaged},
        {oneLine, 300 * 1024, S::badgeAppStore, {"package:htop"}, S::appPackageManaged},
        {afterDashes, 300 * 1024, S::badgeAppStore, {"package:htop"}, S::appPackageManaged},
        {terminal, 1'500 * 1024, S::badgeAppStore, {"package:xterm"}, S::appPackageManaged},
        {maps, 80'000'000, S::badgeFlatpak, {flatpakPart}, S::appPackageManaged},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.app.native());
        const ScanItem& item = result.at(c.app);
        EXPECT_EQ(item.logicalSize, c.size);
        EXPECT_EQ(item.badge, std::string(c.badge));
        EXPECT_EQ(item.safety, c.safety.empty() ? SafetyClass::removable() : SafetyClass::protected_(std::string(c.safety)));
        std::vector<std::string> parts;
        for (const auto& [name, size] : SharedParts::of(item)) parts.push_back(name);
        EXPECT_EQ(parts, c.parts);
    }
}

// A home with a packaged editor and its entry, a packaged program without an
// entry, a Flatpak app exported by the user's installation, and programs
// installed by hand for all users (one in /usr/local/bin and one in /opt, each
// with its entry in /usr/local/share/applications, and one in /opt without an
// entry) and a program of the user's own in the home, each with settings and
// data of the user's.
struct StoreApps {
    Linux linux;
    test::FakeDpkg dpkg{linux.temp};
    // A program of the test's root in an Exec line.
    std::string program(const std::string& path) const { return test::execArgument((linux.temp / path).native()); }
    fs::path editorEntry = linux.systemEntries / "featherpad.desktop";
    fs::path mapsEntry = linux.flatpakEntries / "org.example.Maps.desktop";
    fs::path ledgerlyEntry = linux.localEntries / "ledgerly.desktop";
    fs::path tabulaEntry = linux.localEntries / "tabula.desktop";
    // The Maps deployment, the folder current/active points at.
    fs::path deployment = linux.home / ".local/share/flatpak/app/org.example.Maps/x86_64/stable/0123abcd";
    std::vector<fs::path> data; // the programs', which stay installed

    // Installs packages, deploys Maps, writes programs installed by hand with their entries, and
    // makes data folders for each program; the database is loaded last.
    StoreApps() {
        dpkg.install({.name = "featherpad",
                      .files = {{"/usr/bin/featherpad", "editor"},
                                {"/usr/share/applications/featherpad.desktop",
                                 desktopEntry("Name=FeatherPad\nExec=" + program("usr/bin/featherpad") + " %F\n")}},
                      .installedSize = 2'000});
        dpkg.install({.name = "htop", .files = {{"/usr/bin/htop", "processes"}}, .installedSize = 300});
        dpkg.install({.name = "xterm", .files = {{"/usr/bin/xterm", "terminal"}}, .installedSize = 1'500});
        const fs::path installation = linux.home / ".local/share/flatpak";
        linux.write(deployment / "deploy", flatpakDeployRecord(80'000'000));
        fs::create_directories(installation / "app/org.example.Maps/current");
        fs::create_symlink("../x86_64/stable/0123abcd", installation / "app/org.example.Maps/current/active");
        fs::create_directories(linux.flatpakEntries);
        fs::create_symlink(linux.write(deployment / "export/share/applications/org.example.Maps.desktop",
                                       desktopEntry("Name=Maps\nExec=/usr/bin/flatpak run org.example.Maps\n"
                                                    "X-Flatpak=org.example.Maps\n")),
                           mapsEntry);
        linux.flatpakInstallations = {installation};
        // Installed by hand (a vendor's installer, a `make install`): no package knows them.
        for (const char* path : {"usr/local/bin/ledgerly", "opt/tabula/bin/tabula", "opt/sketchbook/sketchbook"})
            fs::permissions(linux.write(linux.temp / path, "program"), fs::perms::owner_exec, fs::perm_options::add);
        fs::permissions(linux.write(linux.home / "tools/inkwell/bin/inkwell", "program"), fs::perms::owner_exec,
                        fs::perm_options::add);
        // Ledgerly and Tabula get entries in /usr/local/share/applications; sketchbook has none.
        linux.write(ledgerlyEntry, desktopEntry("Name=Ledgerly\nExec=" + program("usr/local/bin/ledgerly") + " %U\n"));
        linux.write(tabulaEntry, desktopEntry("Name=Tabula\nExec=" + program("opt/tabula/bin/tabula") + "\n"));
        // Data folders of the programs that stay; tests expect them offered but never tied to a
        // launcher that goes.
        for (const char* place : {".config/featherpad", ".cache/featherpad", ".local/share/featherpad", ".config/htop",
                                  ".var/app/org.example.Maps", ".cache/org.example.Maps", ".config/ledgerly",
                                  ".local/share/ledgerly", ".config/tabula", ".local/share/tabula",
                                  ".config/sketchbook", ".local/share/sketchbook", ".cache/sketchbook",
                                  ".config/inkwell", ".local/share/inkwell", ".cache/inkwell"})
            data.push_back(linux.folder(linux.home / place));
        // Loaded after every install above, so all of them are seen.
        auto database = platform::PackageDatabase::load(linux.temp.path());
        linux.packagedBy = AppsScanner::Desktop::packagedIn(linux.temp.path(), [database] { return database; });
    }
};

// The user's entry under the id of another folder's entry overrides it, as
// the menu shows one app for one id. A package's or a Flatpak's app stays the
// store's (the store's badge, size and place in the totals, removed by the
// store, not here), whatever the copy changed. Nothing removes a program
// installed by hand here, so the copy of its entry is the user's launcher. An
// entry of the user's under an id of its own that starts a program that stays
// is their launcher too, also where it starts it through a shell's command
// line, and so is one whose command line doesn't tell which program it starts.
// A launcher is removable as itself alone; the settings and data of a program
// that stays are offered on their own, and no removal takes them.
TEST(AppsScannerLinux, AUsersCopyOfAStoresEntryIsTheStoresAppAndALauncherIsOnlyItself) {
    enum class Of { editor, maps, ledgerly, tabula, sketchbook, inkwell };
    struct Case {
        std::string name;
        std::string file; // in the user's applications folder
        std::string body; // the test's root written as withRoot() reads it
        bool overrides;   // the program's own entry under its id
        Of app;
        bool told = true; // the launcher's line tells which program it starts
        // ~/bin/sketchbook-start.sh, not executable unless the launcher runs it
        // itself, with "^" for the test's root as a shell word.
        std::string script = {};
    };
    // Runs the sketchbook program by its full path and passes on the arguments.
    const std::string startScript = "#!/bin/sh\nexec ^/opt/sketchbook/sketchbook \"$@\"\n";
    const std::vector<Case> cases{
        {"a copy under the package's id, renamed", "featherpad.desktop", "Name=My Notes\nExec=@/usr/bin/featherpad %F\n",
         true, Of::editor},
        {"an env wrapper under the package's id", "featherpad.desktop",
         "Name=FeatherPad\nExec=env QT_SCALE_FACTOR=2 @/usr/bin/featherpad %F\n", true, Of::editor},
        {"a copy under the Flatpak's id, without its mark", "org.example.Maps.desktop",
         "Name=Maps (mine)\nExec=@/usr/bin/flatpak run --branch=stable org.example.Maps\n", true, Of::maps},
        {"a launcher under an id of its own", "my-editor.desktop",
         "Name=FeatherPad\nExec=@/usr/bin/featherpad --new %F\n", false, Of::editor},
        {"a launcher named as the program's data are", "htop.desktop", "Name=htop\nExec=@/usr/bin/xterm -e @/usr/bin/htop\n",
         false, Of::editor},
        {"a launcher of the Flatpak app", "maps.desktop", "Name=Maps\nExec=@/usr/bin/flatpak run org.example.Maps\n",
         false, Of::maps},
        {"a renamed copy of an entry in /usr/local/share/applications", "ledgerly.desktop",
         "Name=My Ledger\nExec=@/usr/local/bin/ledgerly %U\n", true, Of::ledgerly},
        {"a renamed copy of an /opt program's entry there", "tabula.desktop",
         "Name=Tables\nExec=@/opt/tabula/bin/tabula --fast\n", true, Of::tabula},
        {"a launcher of an /opt program without an entry", "sketchbook.desktop",
         "Name=Sketchbook\nExec=@/opt/sketchbook/sketchbook\n", false, Of::sketchbook},
        {"sh -c with the program and an option", "sketchbook.desktop",
         "Name=Sketchbook\nExec=sh -c \"^/opt/sketchbook/sketchbook --no-splash\"\n", false, Of::sketchbook},
        {"bash -c with cd and exec", "sketchbook.desktop",
         "Name=Sketchbook\nExec=/bin/bash -lc \"cd ^/opt/sketchbook && exec ./sketchbook %f\" bash %f\n", false,
         Of::sketchbook},
        {"env and its settings before sh -c", "sketchbook.desktop",
         "Name=Sketchbook\nExec=env -u DISPLAY GDK_BACKEND=x11 sh -c \"LANG=C exec ^/opt/sketchbook/sketchbook\"\n",
         false, Of::sketchbook},
        {"a program of the user's written ~/", "inkwell.desktop", "Name=Inkwell\nExec=~/tools/inkwell/bin/inkwell %F\n",
         false, Of::inkwell},
        {"sh -c with a program of the user's written ~/", "inkwell.desktop",
         "Name=Inkwell\nExec=sh -c \"cd ~/tools/inkwell && bin/inkwell >/dev/null 2>&1\"\n", false, Of::inkwell},
        {"sh -c piping the program's output on", "sketchbook.desktop",
         "Name=Sketchbook\nExec=sh -c \"^/opt/sketchbook/sketchbook 2>&1 | logger -t sketchbook\"\n", false,
         Of::sketchbook, false},
        {"an interpreter given no file", "sketchbook.desktop", "Name=Sketchbook\nExec=@/usr/bin/python3 -m sketchbook\n",
         false, Of::sketchbook, false},
        // The variable's "$" escaped as the Exec line and the entry's text want it.
        {"sh -c with the program's folder in a variable", "sketchbook.desktop",
         "Name=Sketchbook\nExec=sh -c \"exec \\\\$SKETCHBOOK_HOME/sketchbook\"\n", false, Of::sketchbook, false},
        {"sh with a script of the user's that starts it", "sketchbook.desktop",
         "Name=Sketchbook\nExec=sh ~/bin/sketchbook-start.sh\n", false, Of::sketchbook, true, startScript},
        {"bash with the script by its full path and the files", "sketchbook.desktop",
         "Name=Sketchbook\nExec=bash @/home/bin/sketchbook-start.sh %U\n", false, Of::sketchbook, true, startScript},
        {"sh -c handing the script to sh", "sketchbook.desktop",
         "Name=Sketchbook\nExec=sh -c \"sh ~/bin/sketchbook-start.sh\"\n", false, Of::sketchbook, true, startScript},
        {"a script run directly that sets up, changes folder and execs", "sketchbook.desktop",
         "Name=Sketchbook\nExec=~/bin/sketchbook-start.sh %F\n", false, Of::sketchbook, true,
         "#!/usr/bin/env bash\nset -eu\nexport LANG=C\ncd ^/opt/sketchbook || exit 1\n"
         "exec ./sketchbook \"$@\" # the app\n"},
        {"env -S with the program and an option", "sketchbook.desktop",
         "Name=Sketchbook\nExec=env -S \"^/opt/sketchbook/sketchbook --no-splash\"\n", false, Of::sketchbook},
        {"env --split-string= with settings and the program", "sketchbook.desktop",
         "Name=Sketchbook\nExec=env \"--split-string=-u DISPLAY LANG=C ^/opt/sketchbook/sketchbook\"\n", false,
         Of::sketchbook},
        {"a script whose command doesn't tell", "sketchbook.desktop",
         "Name=Sketchbook\nExec=sh ~/bin/sketchbook-start.sh\n", false, Of::sketchbook, false,
         "#!/bin/sh\nif [ -x ^/opt/sketchbook/sketchbook ]; then\n  exec ^/opt/sketchbook/sketchbook\nfi\n"},
        // What an interpreter is handed beside code on its line is that code's data, never the app.
        {"python3 -c with a document", "sketchbook.desktop",
         "Name=Sketchbook\nExec=@/usr/bin/python3 -c \"import sys; print(open(sys.argv[1]).read())\" "
         "~/Documents/manual.pdf\n",
         false, Of::sketchbook, false},
        {"python3 -m with a document", "sketchbook.desktop",
         "Name=Sketchbook\nExec=@/usr/bin/python3 -m sketchbook ~/Documents/manual.pdf\n", false, Of::sketchbook, false},
        {"perl -e with a document", "sketchbook.desktop",
         "Name=Sketchbook\nExec=@/usr/bin/perl -e \"print 1\" ~/Documents/manual.pdf\n", false, Of::sketchbook, false},
        {"env -- and a setting after it", "sketchbook.desktop",
         "Name=Sketchbook\nExec=env -- SKETCHBOOK_THEME=dark @/opt/sketchbook/sketchbook\n", false, Of::sketchbook},
        {"nohup", "sketchbook.desktop", "Name=Sketchbook\nExec=nohup @/opt/sketchbook/sketchbook %F\n", false,
         Of::sketchbook},
        {"a script that starts the program, then execs one that is gone", "sketchbook.desktop",
         "Name=Sketchbook\nExec=sh ~/bin/sketchbook-start.sh\n", false, Of::sketchbook, false,
         "#!/bin/sh\n^/opt/sketchbook/sketchbook &\nexec ^/opt/sketchbook-old/sketchbook\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh home per case, since each writes its own entry into it.
        StoreApps home;
        // A document that some Exec lines hand to an interpreter; it must never be offered.
        const fs::path document = home.linux.write(home.linux.home / "Documents/manual.pdf", "%PDF-1.4");
        const fs::path entry =
            home.linux.write(home.linux.userEntries / c.file, desktopEntry(withRoot(c.body, home.linux.temp.path())));
        std::optional<fs::path> script;
        if (!c.script.empty()) {
            std::string text;
            // "^" becomes the root as a shell word.
            for (const char ch : c.script) text += ch == '^' ? test::shellWord(home.linux.temp.path().native()) : std::string(1, ch);
            script = home.linux.write(home.linux.home / "bin/sketchbook-start.sh", text);
            // Made executable only when the entry runs the script directly; otherwise a shell
            // reads it.
            if (c.body.find("Exec=~/") != std::string::npos)
                fs::permissions(*script, fs::perms::owner_exec, fs::perm_options::add);
        }
        auto scanner = home.linux.scanner();
        auto result = run(scanner, {home.linux.home / "Downloads"});
        const auto facets = scanner.facets(Date::now());

        // Editor and Maps belong to a store; the rest are programs installed by hand or the user's
        // own.
        const bool store = c.app == Of::editor || c.app == Of::maps;
        const bool flatpak = c.app == Of::maps;
        // The program's own entry, which sketchbook and inkwell lack.
        const std::optional<fs::path> ownEntry = c.app == Of::editor     ? home.editorEntry
                                                 : c.app == Of::maps     ? home.mapsEntry
                                                 : c.app == Of::ledgerly ? home.ledgerlyEntry
                                                 : c.app == Of::tabula   ? std::optional(home.tabulaEntry)
                                                                         : std::nullopt;
        if (c.overrides) {
            // An override leaves one row for the id: the user's copy.
            EXPECT_EQ(result.find(*ownEntry), nullptr) << "one row for one id";
        }
        // A store's app keeps its one row: the user's copy when it overrides
        // the store's entry, else the store's entry.
        if (store) {
            const ScanItem& app = result.at(c.overrides ? entry : *ownEntry);
            EXPECT_EQ(app.badge, std::string(flatpak ? S::badgeFlatpak : S::badgeAppStore));
            EXPECT_EQ(app.safety, SafetyClass::protected_(std::string(S::appPackageManaged)));
            // The store's size wins whatever the copy says: 80,000,000 for the deployment, or
            // 2,000 × 1024 = 2,048,000 for featherpad.
            EXPECT_EQ(app.logicalSize, flatpak ? 80'000'000 : 2'000 * 1024);
            std::vector<std::string> parts;
            for (const auto& [part, size] : SharedParts::of(app)) parts.push_back(part);
            EXPECT_EQ(parts, Lines{flatpak ? "flatpak:" + fs::canonical(home.deployment).native() : "package:featherpad"});
            EXPECT_TRUE(facets.at(0).buckets.at(flatpak ? 2 : 1).contains(app));
        } else if (ownEntry && !c.overrides) {
            EXPECT_EQ(result.at(*ownEntry).safety, SafetyClass::protected_(std::string(S::appNeedsAdmin)));
        }
        // Every case except a store's overridden entry leaves a user launcher row.
        const bool launcher = !(store && c.overrides);
        if (launcher) {
            const ScanItem& row = result.at(entry);
            EXPECT_TRUE(row.safety.isRemovable());
            EXPECT_EQ(row.badge, std::string(S::badgeOther));
            // Bucket 3 holds apps of no store.
            EXPECT_TRUE(facets.at(0).buckets.at(3).contains(row));
            // Sized as the entry file itself.
            EXPECT_EQ(row.logicalSize, static_cast<int64_t>(fs::file_size(entry)));
            EXPECT_EQ(row.reason, c.told ? S::launcherOfInstalledProgram : S::launcherOfUntoldProgram);
            EXPECT_TRUE(row.tags.contains(std::string(AppsScanner::goesAloneTag)));
        }

        // Everything that can be ticked, ticked: only the launcher goes.
        ScanResult scanned;
        scanned.items = result.snapshot.items;
        ReviewModel review(scanned, SizeMeasure::logical);
        // Ticks every removable app row; the plan must hold the launcher alone.
        for (const auto& item : result.snapshot.items)
            if (item.category == apps && item.safety.isRemovable()) review.select(item.url);
        std::set<fs::path> plan;
        for (const auto& item : review.selectedItems()) plan.insert(item.url);
        EXPECT_EQ(plan, launcher ? std::set<fs::path>{entry} : std::set<fs::path>{});
        EXPECT_EQ(result.find(document), nullptr) << "a document is no app's file";
        if (script) {
            EXPECT_EQ(result.find(*script), nullptr) << "the script is no app's file";
        }
        // The programs' data are offered on their own, tied to no app that goes.
        for (const auto& place : home.data) {
            const ScanItem* offered = result.find(place);
            if (!offered) continue;
            EXPECT_TRUE(offered->safety.isRemovable()) << place;
            // An offered data folder may be related only to an app that stays, and then never goes
            // with it.
            EXPECT_FALSE(offered->relatedTo && offered->includeWithParent) << place;
            if (offered->relatedTo) {
                EXPECT_FALSE(result.at(*offered->relatedTo).safety.isRemovable()) << place;
            }
        }
        // Featherpad's settings and Maps' sandbox are offered in every case.
        std::vector<fs::path> offered{home.linux.home / ".config/featherpad",
                                      home.linux.home / ".var/app/org.example.Maps"};
        if (c.app == Of::ledgerly || c.app == Of::tabula) {
            const std::string name = c.app == Of::ledgerly ? "ledgerly" : "tabula";
            offered.push_back(home.linux.home / ".config" / name);
            offered.push_back(home.linux.home / ".local/share" / name);
        }
        for (const auto& [of, name] : {std::pair{Of::sketchbook, "sketchbook"}, std::pair{Of::inkwell, "inkwell"}})
            if (c.app == of)
                for (const char* place : {".config", ".local/share", ".cache"})
                    offered.push_back(home.linux.home / place / name);
        for (const auto& place : offered) EXPECT_NE(result.find(place), nullptr) << place;
    }
}

// Removing the user's own launcher moves its entry alone when what it starts
// stays on the machine, whoever installed it: a package, the user's copy of a
// hand-installed program's entry, another entry of the user's that starts the
// same script, or Wine, whose prefix holds the Windows program. A launcher of
// a script of the user's (nothing installed it, nothing else starts it), or of
// a program that is gone, takes the files named after it along, also where a
// shell's command line starts it. A file another entry starts or is handed
// never goes. The program, the entry the launcher overrides and the program's
// settings stay.
TEST(AppsScannerLinux, RemovingTheUsersOwnLauncherTakesItsFilesOnlyWhenItsProgramGoesWithIt) {
    enum class In { applications, autostart, units };
    struct Other {
        In in;
        std::string file;
        std::string text; // the entry's or the unit's, the test's root written as withRoot() reads it
    };
    struct Case {
        std::string name;
        std::string file;
        std::string exec; // the test's root written as withRoot() reads it
        std::vector<std::string> goWithIt; // below the home
        std::vector<std::string> files = {}; // the user's scripts that go with it, below the home
        std::vector<Other> others = {};      // the user's other entries and jobs
        std::vector<std::string> stay = {};  // below the home: made a folder where nothing is
        std::optional<std::string> reason = {};
    };
    // The budget script's path below the home, used where a case lists it to go or to stay.
    const std::string budgetScript = "bin/budget.py";
    // Another user entry named Budget, with an optional extra line such as NoDisplay=true before
    // its Exec line.
    const auto otherLauncher = [](std::string file, std::string exec, std::string more = {}) {
        return Other{In::applications, std::move(file), "Name=Budget\n" + std::move(more) + "Exec=" + std::move(exec) + "\n"};
    };
    // The Windows program in the default prefix; the launcher must never take it.
    const std::string wineProgram = ".wine/drive_c/Program Files/Budget/budget.exe";
    const std::vector<Case> cases{
        {"a launcher of the packaged editor", "notes.desktop", "env FOO=1 @/usr/bin/featherpad %F", {}},
        {"a launcher of a script of the user's", "budget.desktop", "@/usr/bin/python3 ~/bin/budget.py",
         {".config/budget", ".cache/budget"}, {"bin/budget.py"}},
        {"a renamed copy of a hand-installed program's entry", "ledgerly.desktop", "@/usr/local/bin/ledgerly", {}},
        {"sh -c with a script of the user's", "budget.desktop", "sh -c \"exec python3 ~/bin/budget.py\"",
         {".config/budget", ".cache/budget"}, {"bin/budget.py"}},
        {"bash -c with cd and exec of a script there", "budget.desktop",
         "bash -c \"cd ~/bin && exec ^/usr/bin/python3 budget.py\"", {".config/budget", ".cache/budget"},
         {"bin/budget.py"}},
        {"sh with a script of the user's that hands on to another", "budget.desktop", "sh ~/bin/budget.sh %U",
         {".config/budget", ".cache/budget"}, {"bin/budget.sh", "bin/budget.py"}},
        {"a script of the user's whose program is gone", "budget.desktop", "bash ~/bin/old-budget.sh",
         {".config/budget", ".cache/budget"}, {"bin/old-budget.sh"}},
        {"sh -c with a program that is gone", "budget.desktop", "sh -c \"cd ^/opt/budget && exec ./budget --fast\"",
         {".config/budget", ".cache/budget"}},
        {"a script of the user's that is gone", "budget.desktop", "@/usr/bin/python3 ~/bin/old-budget.py",
         {".config/budget", ".cache/budget"}},
        // It starts the editor, which stays, before the program that is gone:
        // which one is its app the script doesn't say.
        {"a script of the user's that starts the editor, then execs a program that is gone", "budget.desktop",
         "sh ~/bin/editor-then-old.sh", {}},
        {"env -- with a setting, then the packaged editor", "notes.desktop", "env -- NOTES=1 @/usr/bin/featherpad", {}},
        {"nohup and the packaged editor", "notes.desktop", "nohup @/usr/bin/featherpad %F", {}},
        {"python3 -c handed a file of the user's", "budget.desktop",
         "@/usr/bin/python3 -c \"import sys; print(sys.argv[1])\" ~/bin/budget.py", {}},
        // Only this launcher runs its script, beside one that runs another.
        {"a script of the user's beside another launcher's script", "budget.desktop", "@/usr/bin/python3 ~/bin/budget.py",
         {".config/budget", ".cache/budget"}, {budgetScript},
         {otherLauncher("report.desktop", "@/usr/bin/python3 ~/bin/report.py")}, {"bin/report.py"},
         S::launcherReason("budget")},
        {"a script another launcher runs without the option", "budget.desktop",
         "@/usr/bin/python3 ~/bin/budget.py --safe", {}, {},
         {otherLauncher("budget-full.desktop", "@/usr/bin/python3 ~/bin/budget.py")},
         {budgetScript, ".config/budget", ".cache/budget"}, std::string(S::launcherOfInstalledProgram)},
        {"a script a handler that shows in no menu hands files to", "budget.desktop", "@/usr/bin/python3 ~/bin/budget.py",
         {}, {}, {otherLauncher("budget-open.desktop", "@/usr/bin/python3 ~/bin/budget.py %f", "NoDisplay=true\n")},
         {budgetScript, ".config/budget"}, std::string(S::launcherOfInstalledProgram)},
        {"a script an autostart entry runs", "budget.desktop", "@/usr/bin/python3 ~/bin/budget.py", {}, {},
         {{In::autostart, "budget-tray.desktop", "[Desktop Entry]\nType=Application\nExec=python3 ~/bin/budget.py --tray\n"}},
         {budgetScript, ".config/budget"}, std::string(S::launcherOfInstalledProgram)},
        {"a script an autostart entry's delayed shell line runs", "budget.desktop", "@/usr/bin/python3 ~/bin/budget.py",
         {}, {},
         {{In::autostart, "budget-tray.desktop",
           "[Desktop Entry]\nType=Application\nExec=sh -c \"sleep 5; python3 ~/bin/budget.py --tray\"\n"}},
         {budgetScript, ".config/budget"}, std::string(S::launcherOfInstalledProgram)},
        // The folder in the text's own setting, put where it is read, names the script.
        {"a script an autostart entry's shell line may run from a folder in a variable", "budget.desktop",
         "@/usr/bin/python3 ~/bin/budget.py", {}, {},
         {{In::autostart, "budget-tray.desktop",
           "[Desktop Entry]\nType=Application\nExec=sh -c \"D=~/bin; exec python3 $D/budget.py --tray\"\n"}},
         {budgetScript, ".config/budget"}, std::string(S::launcherOfInstalledProgram)},
        {"a start script whose script an autostart entry's shell line may run from a folder in a variable",
         "budget.desktop", "sh ~/bin/budget.sh %U", {}, {},
         {{In::autostart, "budget-tray.desktop",
           "[Desktop Entry]\nType=Application\nExec=sh -c \"D=~/bin; exec python3 $D/budget.py --tray\"\n"}},
         {"bin/budget.sh", budgetScript, ".config/budget"}, std::string(S::launcherOfInstalledProgram)},
        {"a script a unit of the session runs", "budget.desktop", "@/usr/bin/python3 ~/bin/budget.py", {}, {},
         {{In::units, "budget-sync.service", "[Service]\nExecStart=@/usr/bin/python3 %h/bin/budget.py --sync\n"}},
         {budgetScript, ".config/budget"}, std::string(S::launcherOfInstalledProgram)},
        // What is the app is another's, so the launcher goes alone, its own
        // start script too.
        {"a start script of the user's whose script another launcher runs", "budget.desktop", "sh ~/bin/budget.sh %U",
         {}, {}, {otherLauncher("budget-full.desktop", "@/usr/bin/python3 ~/bin/budget.py")},
         {"bin/budget.sh", budgetScript, ".config/budget"}, std::string(S::launcherOfInstalledProgram)},
        // A script another entry only opens stays too; the launcher's own app still goes.
        {"a start script another entry opens in the editor", "budget.desktop", "sh ~/bin/budget.sh %U",
         {".config/budget", ".cache/budget"}, {budgetScript},
         {otherLauncher("edit-budget.desktop", "@/usr/bin/featherpad ~/bin/budget.sh")}, {"bin/budget.sh"},
         S::launcherReason("budget")},
        {"wine with a Windows program in its prefix", "budget.desktop", "wine \"~/" + wineProgram + "\"", {}, {}, {},
         {wineProgram, ".wine/drive_c/Program Files/Budget/budget.dll", ".config/budget"},
         std::string(S::launcherOfInstalledProgram)},
        {"wine with a prefix of its own", "budget.desktop",
         "env WINEPREFIX=~/games/budget wine ~/games/budget/drive_c/budget/budget.exe", {}, {}, {},
         {"games/budget/drive_c/budget/budget.exe", ".config/budget"}, std::string(S::launcherOfInstalledProgram)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::ExecutorFixture fx;
        StoreApps home;
        Linux& linux = home.linux;
        // python3 is installed as a package here, so it counts as a program that stays.
        home.dpkg.install({.name = "python3", .files = {{"/usr/bin/python3", "interpreter"}}, .installedSize = 6'900});
        auto database = platform::PackageDatabase::load(linux.temp.path());
        // Reloaded after that install, replacing the database StoreApps loaded.
        linux.packagedBy = AppsScanner::Desktop::packagedIn(linux.temp.path(), [database] { return database; });
        // The user's scripts: budget.sh hands on to budget.py, old-budget.sh execs a program under
        // /opt that is never made, and editor-then-old.sh starts the editor, then execs that same
        // program.
        linux.write(linux.home / "bin/budget.py", "print('budget')\n");
        linux.write(linux.home / "bin/budget.sh", "#!/bin/sh\ncd \"$HOME/bin\" && exec python3 budget.py \"$@\"\n");
        linux.write(linux.home / "bin/old-budget.sh", "#!/bin/bash\nexec " + test::shellWord((linux.temp / "opt/budget/budget").native()) + "\n");
        linux.write(linux.home / "bin/editor-then-old.sh",
                    "#!/bin/sh\n" + test::shellWord((linux.temp / "usr/bin/featherpad").native()) + " &\nexec " +
                        test::shellWord((linux.temp / "opt/budget/budget").native()) + "\n");
        linux.write(linux.home / "bin/report.py", "print('report')\n");
        // Windows program files in two prefixes.
        for (const char* windows : {".wine/drive_c/Program Files/Budget/budget.exe",
                                    ".wine/drive_c/Program Files/Budget/budget.dll", "games/budget/drive_c/budget/budget.exe"})
            linux.write(linux.home / windows, "MZ");
        for (const auto& other : c.others) {
            // Other entries go to the user's entries, autostart or units folder; only application
            // entries get the desktop header added, since the autostart texts carry their own and
            // units are not entries.
            const fs::path folder = other.in == In::applications ? linux.userEntries
                                    : other.in == In::autostart  ? linux.places.userAutostart
                                                                 : linux.places.userUnits;
            linux.write(folder / other.file,
                        (other.in == In::applications ? desktopEntry("") : std::string()) +
                            withRoot(other.text, linux.temp.path()));
        }
        const std::string exec = withRoot(c.exec, linux.temp.path());
        // Every launcher is named Notes; what goes with it follows its file name, as
        // .config/budget shows, while .config/notes stays.
        const fs::path launcher = linux.write(linux.userEntries / c.file, desktopEntry("Name=Notes\nExec=" + exec + "\n"));
        std::set<fs::path> expected{launcher};
        // Folders that go are made here, each with a data file.
        for (const auto& place : c.goWithIt) expected.insert(linux.folder(linux.home / place));
        for (const auto& file : c.files) expected.insert(linux.home / file);
        std::vector<fs::path> stay;
        // A stay path already written is used as it is; otherwise a folder is made there.
        for (const auto& place : c.stay)
            stay.push_back(test::present(linux.home / place) ? linux.home / place : linux.folder(linux.home / place));
        // Named after the launcher, but the editor's when it starts the editor.
        const fs::path named = linux.folder(linux.home / ".config/notes");
        auto scanner = linux.scanner();
        auto result = run(scanner, {linux.home / "Downloads"});

        ScanResult scanned;
        scanned.items = result.snapshot.items;
        ReviewModel review(scanned, SizeMeasure::logical);
        EXPECT_EQ(review.select(launcher), std::nullopt);
        if (c.reason) {
            EXPECT_EQ(result.at(launcher).reason, *c.reason);
        }
        std::set<fs::path> plan;
        std::vector<PlannedAction> actions;
        // The plan and the executor's actions come from the same selection.
        for (const auto& item : review.selectedItems()) {
            plan.insert(item.url);
            actions.push_back(test::planned(item));
        }
        EXPECT_EQ(plan, expected);
        Executor::Hooks hooks;
        // Rechecks and preparation run as the executor acts, as in the earlier executor test.
        hooks.recheck = [&](const ScanItem& item) { return scanner.recheck(item); };
        hooks.prepare = [&](const ScanItem& item) { return scanner.prepareRemoval(item); };
        fx.run(actions, hooks);
        for (const auto& entry : fx.logged()) {
            // Every planned item must be moved, none skipped.
            EXPECT_EQ(entry.outcome, Outcome::movedToTrash) << entry.originalPath << ": " << entry.reason.value_or("");
        }
        // One log entry per expected item.
        EXPECT_EQ(fx.logged().size(), expected.size());
        for (const auto& gone : plan) EXPECT_FALSE(test::present(gone)) << gone;
        // The editor's program, ledgerly's program, both their entries, .config/notes, every
        // program's data and the case's stay paths must remain.
        std::vector<fs::path> kept{linux.temp / "usr/bin/featherpad", linux.temp / "usr/local/bin/ledgerly",
                                   home.editorEntry, home.ledgerlyEntry, named};
        kept.insert(kept.end(), home.data.begin(), home.data.end());
        kept.insert(kept.end(), stay.begin(), stay.end());
        for (const auto& place : kept) EXPECT_TRUE(test::present(place)) << place;
    }
}

// A launcher whose own path is stale (the program's folder was renamed on an
// upgrade, its start script renamed away), or one of a script of the user's,
// while a program of that name stays installed (also in the user's bin
// folders, which the session's search path lacks; also a newer copy in the
// home that another launcher or only the session starts, itself, through a
// wrapper script of its name, or as a script handed to an interpreter): the
// files named after it are that program's, never the launcher's; its own
// scripts still go. Where no program of that name stays, they go with it,
// also where the launcher's own start script carries the name.
TEST(AppsScannerLinux, ALauncherTakesNoFilesOfAProgramOfItsNameThatStays) {
    enum class Stays {
        withItsEntry,
        inOptAlone,
        inUsrLocalBin,
        onTheSearchPath,
        asAFlatpak,
        inLocalBin,
        inHomeBin,
        asAWrapperAnotherLauncherStarts,
        asAScriptAnotherLauncherHandsToPython,
        atLoginOnly,
        asAWrapperATimersUnitStarts,
        asAWrapperAServicesOtherLineRuns,
        asAWrapperAOneshotWithoutExecStartRuns,
        asAWrapperADropInRuns,
        nowhere
    };
    struct Form {
        std::string name;
        std::string exec; // the test's root written as withRoot() reads it
        // Below the home: the user's scripts it runs, which go with it, and their text.
        std::vector<std::pair<std::string, std::string>> scripts = {};
    };
    // Each form is how the stale launcher starts something; its scripts go with it wherever the
    // program of its name stays.
    const std::vector<Form> forms{
        {"a path of an older version", "@/opt/mapleleaf-1.0/bin/mapleleaf %F"},
        {"a start script renamed away", "sh ~/bin/mapleleaf-start.sh"},
        {"a script of the user's", "@/usr/bin/python3 ~/bin/mapleleaf.py", {{"bin/mapleleaf.py", "print('mapleleaf')\n"}}},
        {"a start script of the user's of the program's name, run by itself", "~/apps/mapleleaf/mapleleaf %F",
         {{"apps/mapleleaf/mapleleaf", "#!/bin/sh\nexec python3 ~/apps/mapleleaf/mapleleaf.py \"$@\"\n"},
          {"apps/mapleleaf/mapleleaf.py", "print('mapleleaf')\n"}}},
        // No script: a program of the user's own, said to be one.
        {"a program of the user's", "~/bin/mapleleaf-bin %F", {{"bin/mapleleaf-bin", "\x7f" "ELF"}}},
    };
    const std::vector<std::pair<Stays, std::string>> stays{
        {Stays::withItsEntry, "with its own entry in /usr/local/share/applications"},
        {Stays::inOptAlone, "in /opt without an entry"},
        {Stays::inUsrLocalBin, "in /usr/local/bin"},
        {Stays::onTheSearchPath, "on the search path"},
        {Stays::asAFlatpak, "as a Flatpak app"},
        {Stays::inLocalBin, "in ~/.local/bin, off the search path"},
        {Stays::inHomeBin, "in ~/bin, off the search path"},
        {Stays::asAWrapperAnotherLauncherStarts, "as a wrapper script in the home that another launcher starts"},
        {Stays::asAScriptAnotherLauncherHandsToPython, "as a script in the home that another launcher hands to python3"},
        {Stays::atLoginOnly, "in the home, started only by an autostart entry"},
        {Stays::asAWrapperATimersUnitStarts, "as a wrapper script in the home that a timer's unit starts"},
        {Stays::asAWrapperAServicesOtherLineRuns, "as a wrapper script in the home that a service runs before its command"},
        {Stays::asAWrapperAOneshotWithoutExecStartRuns,
         "as a wrapper script in the home that a oneshot without an ExecStart runs before it stays up"},
        {Stays::asAWrapperADropInRuns, "as a wrapper script in the home that a unit's drop-in runs"},
        {Stays::nowhere, "nowhere"},
    };
    // Every form is tried against every place the program may stay, a full matrix.
    for (const auto& form : forms)
        for (const auto& [where, what] : stays) {
            SCOPED_TRACE(form.name + ", the program of its name " + what);
            Linux linux;
            // A folder put first on PATH for this case only; ScopedEnvironment restores PATH when
            // the case ends.
            const fs::path bin = linux.temp / "bin";
            fs::create_directories(bin);
            const char* path = std::getenv("PATH");
            // Falls back to /usr/bin:/bin when PATH is unset.
            test::ScopedEnvironment searchPath("PATH", bin.native() + ":" + (path ? path : "/usr/bin:/bin"));
            auto executable = [&](const fs::path& at, const std::string& text) {
                fs::permissions(linux.write(at, text), fs::perms::owner_exec, fs::perm_options::add);
            };
            auto program = [&](const fs::path& at) { executable(at, "program"); };
            // The newer copy's wrapper hands on to the program beside it.
            auto wrapper = [&] {
                // The newer copy's real program, beside the wrapper written next.
                program(linux.home / "opt/mapleleaf-2/mapleleaf-bin");
                executable(linux.home / "opt/mapleleaf-2/mapleleaf",
                           "#!/bin/sh\nexec ~/opt/mapleleaf-2/mapleleaf-bin \"$@\"\n");
            };
            switch (where) {
            case Stays::withItsEntry:
                // The program and its own entry in /usr/local/share/applications.
                program(linux.temp / "opt/mapleleaf/bin/mapleleaf");
                linux.write(linux.localEntries / "org.example.mapleleaf.desktop",
                            desktopEntry("Name=Mapleleaf\nExec=" + test::execArgument((linux.temp / "opt/mapleleaf/bin/mapleleaf").native()) + " %F\n"));
                break;
            case Stays::inOptAlone: program(linux.temp / "opt/mapleleaf/mapleleaf"); break;
            case Stays::inUsrLocalBin: program(linux.temp / "usr/local/bin/mapleleaf"); break;
            // On PATH through the prepended folder.
            case Stays::onTheSearchPath: program(bin / "mapleleaf"); break;
            case Stays::asAFlatpak: {
                const fs::path installation = linux.home / ".local/share/flatpak";
                // A deployment folder with a current/active link and an exported entry, but no
                // deploy record.
                fs::create_directories(installation / "app/org.example.Mapleleaf/x86_64/stable/0123abcd/files");
                fs::create_directories(installation / "app/org.example.Mapleleaf/current");
                fs::create_symlink("../x86_64/stable/0123abcd", installation / "app/org.example.Mapleleaf/current/active");
                linux.flatpakInstallations = {installation};
                linux.write(linux.flatpakEntries / "org.example.Mapleleaf.desktop",
                            desktopEntry("Name=Mapleleaf\nExec=/usr/bin/flatpak run org.example.Mapleleaf\n"
                                         "X-Flatpak=org.example.Mapleleaf\n"));
                break;
            }
            // ~/.local/bin and ~/bin are off PATH here; a program there must still count.
            case Stays::inLocalBin: program(linux.home / ".local/bin/mapleleaf"); break;
            case Stays::inHomeBin: program(linux.home / "bin/mapleleaf"); break;
            case Stays::asAWrapperAnotherLauncherStarts:
                wrapper();
                linux.write(linux.userEntries / "mapleleaf-2.desktop",
                            desktopEntry("Name=Mapleleaf 2\nExec=~/opt/mapleleaf-2/mapleleaf %F\n"));
                break;
            case Stays::asAScriptAnotherLauncherHandsToPython:
                linux.write(linux.home / "apps/mapleleaf-2/mapleleaf", "print('mapleleaf 2')\n");
                linux.write(linux.userEntries / "mapleleaf-2.desktop",
                            desktopEntry("Name=Mapleleaf 2\nExec=python3 ~/apps/mapleleaf-2/mapleleaf %F\n"));
                break;
            case Stays::atLoginOnly:
                program(linux.home / "apps/mapleleaf-2/mapleleaf");
                linux.write(linux.places.userAutostart / "mapleleaf-sync.desktop",
                            desktopEntry("Name=Mapleleaf sync\nExec=~/apps/mapleleaf-2/mapleleaf --sync\n"));
                break;
            case Stays::asAWrapperATimersUnitStarts:
                wrapper();
                // A oneshot service that a timer of the same name starts.
                linux.write(linux.places.userUnits / "mapleleaf-sync.service",
                            "[Service]\nType=oneshot\nExecStart=%h/opt/mapleleaf-2/mapleleaf --sync\n");
                linux.write(linux.places.userUnits / "mapleleaf-sync.timer",
                            "[Timer]\nOnCalendar=daily\n\n[Install]\nWantedBy=timers.target\n");
                break;
            case Stays::asAWrapperAServicesOtherLineRuns:
                wrapper();
                // The wrapper runs in ExecStartPre, not ExecStart.
                linux.write(linux.places.userUnits / "mapleleaf-index.service",
                            "[Service]\nExecStartPre=%h/opt/mapleleaf-2/mapleleaf --index\nExecStart=/bin/true\n");
                break;
            case Stays::asAWrapperAOneshotWithoutExecStartRuns:
                wrapper();
                linux.write(linux.places.userUnits / "mapleleaf-index.service",
                            "[Service]\nType=oneshot\nRemainAfterExit=yes\n"
                            "ExecStartPre=%h/opt/mapleleaf-2/mapleleaf --index\n");
                break;
            case Stays::asAWrapperADropInRuns:
                wrapper();
                // A drop-in in indexer.service.d adds the wrapper as ExecStartPost.
                linux.write(linux.places.userUnits / "indexer.service",
                            "[Service]\nExecStart=/bin/true\n");
                linux.write(linux.places.userUnits / "indexer.service.d/mapleleaf.conf",
                            "[Service]\nExecStartPost=%h/opt/mapleleaf-2/mapleleaf --index\n");
                break;
            // Nothing of the name stays.
            case Stays::nowhere: break;
            }
            // The start script renamed away: the launcher's sh ~/bin/mapleleaf-start.sh finds
            // nothing, while this file still execs mapleleaf.
            linux.write(linux.home / "bin/mapleleaf-start.sh.old", "#!/bin/sh\nexec mapleleaf \"$@\"\n");
            std::set<fs::path> own{};
            for (const auto& [script, text] : form.scripts) {
                // A script run by itself can be run; one an interpreter is handed is only read.
                if (text.starts_with("#!"))
                    executable(linux.home / script, text);
                else
                    linux.write(linux.home / script, text);
                // Each script the form writes is the launcher's own and goes with it.
                own.insert(linux.home / script);
            }
            const fs::path launcher = linux.write(
                linux.userEntries / "mapleleaf.desktop",
                desktopEntry("Name=Mapleleaf\nExec=" + withRoot(form.exec, linux.temp.path()) + "\n"));
            // Settings and cache folders, plus a data folder holding one file; the folder, not the
            // file, is what is offered.
            const std::vector<fs::path> data{linux.folder(linux.home / ".config/mapleleaf"),
                                             linux.write(linux.home / ".local/share/mapleleaf/library.db", "library"),
                                             linux.folder(linux.home / ".cache/mapleleaf")};
            const fs::path libraryFolder = data[1].parent_path();
            const auto result = linux.scan();

            const std::set<fs::path> plan = result.tickedWith(launcher);
            const ScanItem& row = result.at(launcher);
            own.insert(launcher);
            // With nothing of the name left, the data folders go too, and the launcher is not
            // tagged to go alone.
            if (where == Stays::nowhere) {
                own.insert({data[0], libraryFolder, data[2]});
                EXPECT_EQ(plan, own);
                EXPECT_EQ(row.reason, S::launcherReason("mapleleaf"));
                EXPECT_FALSE(row.tags.contains(std::string(AppsScanner::goesAloneTag)));
                continue;
            }
            EXPECT_EQ(plan, own);
            // The reason tells the form: no script, the user's own program (its text starts with
            // byte 0x7F), or a script. In the forms table "\x7f" "ELF" is split in two literals
            // because a hex escape takes every hex digit after it, and E is one.
            EXPECT_EQ(row.reason, form.scripts.empty()                              ? S::launcherOfMovedProgram
                                  : form.scripts.front().second.starts_with("\x7f") ? S::launcherOfOwnProgramBesideProgram
                                                                                   : S::launcherOfScriptBesideProgram);
            EXPECT_TRUE(row.tags.contains(std::string(AppsScanner::goesAloneTag)));
            // Offered on their own, tied to no launcher that goes.
            for (const auto& place : {data[0], libraryFolder, data[2]})
                if (const ScanItem* offered = result.find(place)) {
                    EXPECT_FALSE(offered->relatedTo && offered->includeWithParent) << place;
                }
        }
}

// A launcher whose program is gone, while the session starts a newer copy of
// its name only at login: through a shell's line that delays it, a unit's
// shell line whose variable names its folder, the unit's settings, a wrapper
// script, or as a script handed to an interpreter. The files named after it
// are that copy's, and the launcher goes alone; so it does where the line
// can't spell out which program it runs: where a command may set the name
// its path is in after a plain setting of it (a script read, a loop, a read,
// eval, a function called), the value set before is no longer known; nor is
// a name the line never sets. Where every line that names a program of its
// name is read whole and that program isn't there, the files go with the
// launcher.
TEST(AppsScannerLinux, ALauncherTakesNoFilesOfACopyOfItsNameTheSessionStartsThroughAShellOrAnInterpreter) {
    enum class Job { none, autostart, unit };
    struct Case {
        std::string name;
        Job job;
        std::string text; // the autostart entry's Exec line, or the unit's service lines
        bool copyThere;   // ~/.local/opt/zedgerly2/zedgerly and ~/bin/zedgerly.py
        // Where the launcher goes alone, why; absent where the files named after it go with it.
        std::optional<std::string_view> alone;
    };
    const std::string_view moved = S::launcherOfMovedProgram;
    const std::string_view untold = S::launcherBesideUntoldCommand;
    const std::vector<Case> cases{
        {"a delay before the copy", Job::autostart, "sh -c \"sleep 5; ~/.local/opt/zedgerly2/zedgerly --sync\"", true,
         moved},
        {"a delay before exec of the copy", Job::autostart,
         "sh -c \"sleep 5 && exec ~/.local/opt/zedgerly2/zedgerly --sync\"", true, moved},
        // The text's own setting put where it is read, the line names the copy by its path.
        {"a unit's shell line naming the copy's folder in a variable", Job::unit,
         "ExecStart=/bin/sh -c \"D=~/.local/opt/zedgerly2; nohup $D/zedgerly --sync\"\n", true, moved},
        {"a unit's shell line running the copy its settings name", Job::unit,
         "Environment=D=%h/.local/opt/zedgerly2/zedgerly\nExecStart=/bin/sh -c \"nohup $D --sync\"\n", true, moved},
        {"a shell line naming the copy's folder in a variable, and its data by their path", Job::autostart,
         "sh -c \"D=~/.local/opt/zedgerly2; nohup $D/zedgerly --data ~/.local/share/zedgerly\"", true, moved},
        {"a wrapper script naming the copy's folder in a variable", Job::autostart, "~/bin/zedgerly-sync", true, moved},
        {"the copy as a script handed to python3", Job::autostart, "python3 ~/bin/zedgerly.py", true, moved},
        // What it runs is told, and it hands the copy on by its path.
        {"a program that hands on the copy", Job::autostart,
         "systemd-inhibit --what=idle ~/.local/opt/zedgerly2/zedgerly --sync", true, moved},
        {"a unit's shell line naming a gone copy's folder in a variable", Job::unit,
         "ExecStart=/bin/sh -c \"D=~/.local/opt/zedgerly2; nohup $D/zedgerly --sync\"\n", false, std::nullopt},
        {"nothing else", Job::none, "", false, std::nullopt},
        {"a delay before a gone copy", Job::autostart, "sh -c \"sleep 5; ~/.local/opt/zedgerly2/zedgerly --sync\"",
         false, std::nullopt},
        {"a unit's shell line running a gone copy its settings name", Job::unit,
         "Environment=D=%h/.local/opt/zedgerly2/zedgerly\nExecStart=/bin/sh -c \"nohup $D --sync\"\n", false,
         std::nullopt},
        {"a gone script handed to python3", Job::autostart, "python3 ~/bin/zedgerly.py", false, std::nullopt},
        {"a program that hands on a gone copy", Job::autostart,
         "systemd-inhibit --what=idle ~/.local/opt/zedgerly2/zedgerly --sync", false, std::nullopt},
        // A stale folder set plainly, then the copy's set by what the line reads or runs.
        {"a script read with .", Job::autostart,
         "sh -c \"D=/usr/lib/zedgerly; . ~/.config/zedgerly/env; exec $D/zedgerly --sync\"", true, untold},
        {"a script read with source", Job::autostart,
         "bash -c \"D=/usr/lib/zedgerly; source ~/.config/zedgerly/env; exec $D/zedgerly --sync\"", true, untold},
        {"a unit's script read with .", Job::unit,
         "ExecStart=/bin/sh -c \"D=/usr/lib/zedgerly; . %h/.config/zedgerly/env; exec $D/zedgerly --sync\"\n", true,
         untold},
        {"a loop's name", Job::autostart,
         "sh -c \"D=/usr/lib/zedgerly; for D in ~/.local/opt/zedgerly2; do exec $D/zedgerly --sync; done\"", true, untold},
        {"a name read from a file", Job::autostart,
         "sh -c \"D=/usr/lib/zedgerly; read D < ~/.config/zedgerly/dir; exec $D/zedgerly --sync\"", true, untold},
        {"a setting eval runs", Job::autostart,
         "sh -c \"D=/usr/lib/zedgerly; eval D=~/.local/opt/zedgerly2; exec $D/zedgerly --sync\"", true, untold},
        {"a function called", Job::autostart,
         "sh -c \"f() { . ~/.config/zedgerly/env; }; D=/usr/lib/zedgerly; f; exec $D/zedgerly --sync\"", true, untold},
        {"a wrapper script reading a script with .", Job::autostart, "~/bin/zedgerly-env", true, untold},
        {"a script read with ., the copy gone", Job::autostart,
         "sh -c \"D=/usr/lib/zedgerly; . ~/.config/zedgerly/env; exec $D/zedgerly --sync\"", false, untold},
        // Where the session's environment sets it, "/zedgerly" is only a guess of the line's.
        {"a folder the line never sets", Job::autostart, "sh -c \"exec $ZEDGERLY_HOME/zedgerly --sync\"", false, untold},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Linux linux;
        auto executable = [&](const fs::path& at, const std::string& text) {
            fs::permissions(linux.write(at, text), fs::perms::owner_exec, fs::perm_options::add);
        };
        // The copy and the Python script exist only when the case says so.
        if (c.copyThere) {
            executable(linux.home / ".local/opt/zedgerly2/zedgerly", "program");
            linux.write(linux.home / "bin/zedgerly.py", "print('zedgerly')\n");
        }
        // A wrapper that waits, sets D to the copy's folder and execs the copy.
        executable(linux.home / "bin/zedgerly-sync",
                   "#!/bin/sh\nsleep 5\nD=\"$HOME/.local/opt/zedgerly2\"\nexec nohup \"$D/zedgerly\" --sync\n");
        // A wrapper that sets D to a stale folder, then reads env, which may reset it.
        executable(linux.home / "bin/zedgerly-env",
                   "#!/bin/sh\nD=/usr/lib/zedgerly\nsleep 5\n. ~/.config/zedgerly/env\nexec \"$D/zedgerly\" --sync\n");
        // What sets the copy's folder, in the settings folder named after the launcher.
        linux.write(linux.home / ".config/zedgerly/env", "D=\"$HOME/.local/opt/zedgerly2\"\n");
        // dir holds the copy's folder on one line, for the read case.
        linux.write(linux.home / ".config/zedgerly/dir", (linux.home / ".local/opt/zedgerly2").native() + "\n");
        std::optional<fs::path> job;
        // The job is an autostart entry or a user service holding the case's lines.
        if (c.job == Job::autostart)
            job = linux.write(linux.places.userAutostart / "zedgerly.desktop",
                              desktopEntry("Name=Zedgerly\nExec=" + c.text + "\n"));
        else if (c.job == Job::unit)
            job = linux.write(linux.places.userUnits / "zedgerly-sync.service",
                              "[Unit]\nDescription=Zedgerly sync\n\n[Service]\n" + c.text);
        // The launcher runs a program under /opt/gone that never exists.
        const fs::path launcher =
            linux.write(linux.userEntries / "zedgerly.desktop",
                        desktopEntry("Name=Zedgerly\nExec=" + withRoot("@/opt/gone/zedgerly/zedgerly", linux.temp.path()) +
                                     "\n"));
        const std::set<fs::path> data{linux.folder(linux.home / ".config/zedgerly"),
                                      linux.folder(linux.home / ".local/share/zedgerly"),
                                      linux.folder(linux.home / ".cache/zedgerly")};
        const auto result = linux.scan();

        const std::set<fs::path> plan = result.tickedWith(launcher);
        const ScanItem& row = result.at(launcher);
        // Alone: the plan is the launcher only, and the reason is the case's.
        if (c.alone) {
            EXPECT_EQ(plan, std::set<fs::path>{launcher});
            EXPECT_EQ(row.reason, *c.alone);
            EXPECT_TRUE(row.tags.contains(std::string(AppsScanner::goesAloneTag)));
            continue;
        }
        std::set<fs::path> expected = data;
        expected.insert(launcher);
        // The session's entry of the gone copy, named after it, goes too.
        if (job && c.job == Job::autostart) expected.insert(*job);
        EXPECT_EQ(plan, expected);
        // When the files go with it, the reason names the launcher's file id.
        EXPECT_EQ(row.reason, S::launcherReason("zedgerly"));
        EXPECT_FALSE(row.tags.contains(std::string(AppsScanner::goesAloneTag)));
    }
}

// A stale launcher beside the data folders of its name, while a unit of the
// user's starts a newer copy at every login, enabled from default.target.wants:
// in ~/.config/systemd/user, in ~/.local/share/systemd/user (where programs
// installed in the home put theirs), or linked into the first from a folder of
// its own as `systemctl --user link` does. The launcher goes alone. Beside them
// a program really gone, whose unit starts nothing there any more, still takes
// its files, and that unit with them.
TEST(AppsScannerLinux, ALauncherTakesNoFilesOfANewerCopyAUnitInAnyOfTheUsersFoldersStarts) {
    struct Case {
        std::string name;
        std::string unitFolder; // below the home; the unit lies there, or is linked there from ~/src
        bool linked;
        bool copyThere; // ~/.local/opt/orrin2/orrin
    };
    const std::vector<Case> cases{
        {"in the configuration's unit folder", ".config/systemd/user", false, true},
        {"in the data folder's unit folder", ".local/share/systemd/user", false, true},
        {"linked into the configuration's unit folder", ".config/systemd/user", true, true},
        {"the data folder's unit of a copy that is gone too", ".local/share/systemd/user", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Linux linux;
        if (c.copyThere) {
            const fs::path copy = linux.write(linux.home / ".local/opt/orrin2/orrin", "program");
            fs::permissions(copy, fs::perms::owner_exec, fs::perm_options::add);
        }
        // A service that starts the copy from the home's .local/opt, wanted by default.target.
        const std::string unit = "[Unit]\nDescription=Orrin\n[Service]\nExecStart=%h/.local/opt/orrin2/orrin --daemon\n"
                                 "[Install]\nWantedBy=default.target\n";
        const fs::path place = linux.home / c.unitFolder / "orrin.service";
        // Linked: the file lives in ~/src and the unit folder holds a link to it.
        if (c.linked) {
            fs::create_directories(place.parent_path());
            fs::create_symlink(linux.write(linux.home / "src/orrin/orrin.service", unit), place);
        } else {
            linux.write(place, unit);
        }
        // Enabled by a link in default.target.wants in the configuration's unit folder, in every
        // case.
        fs::create_directories(linux.home / ".config/systemd/user/default.target.wants");
        fs::create_symlink(place, linux.home / ".config/systemd/user/default.target.wants/orrin.service");
        const fs::path launcher = linux.write(
            linux.userEntries / "orrin.desktop",
            desktopEntry("Name=Orrin\nExec=" + withRoot("@/opt/gone/orrin/orrin", linux.temp.path()) + "\n"));
        const std::set<fs::path> data{linux.folder(linux.home / ".config/orrin"),
                                      linux.folder(linux.home / ".local/share/orrin"),
                                      linux.folder(linux.home / ".cache/orrin")};
        const auto result = linux.scan();

        const std::set<fs::path> plan = result.tickedWith(launcher);
        if (c.copyThere) {
            EXPECT_EQ(plan, std::set<fs::path>{launcher});
            EXPECT_EQ(result.at(launcher).reason, S::launcherOfMovedProgram);
            continue;
        }
        // The user's unit of the gone program, named after it, goes too.
        std::set<fs::path> expected = data;
        expected.insert(launcher);
        // The unit itself goes, wherever it lies.
        expected.insert(place);
        EXPECT_EQ(plan, expected);
        // The folder of the user's units is no program's leftover data.
        EXPECT_EQ(result.find(linux.home / ".local/share/systemd"), nullptr);
    }
}

TEST(AppsScannerLinux, BundlesAreAppImagesAndFolderAppsInApplications) {
    Linux linux;
    auto painter = linux.write(linux.applications / "Painter.AppImage", "image");
    // The user's entry runs the AppImage through env; it gives the app its id and title.
    linux.write(linux.userEntries / "painter.desktop",
                desktopEntry("Name=Painter\nExec=env LANG=C " + test::execArgument(painter.native()) + " %U\n"));
    // The same id further down the folders is the same app, shadowed.
    linux.write(linux.systemEntries / "painter.desktop", desktopEntry("Name=Old Painter\nExec=painter\n"));
    // A folder app: the bundle is Studio, two levels above its program.
    auto studio = linux.write(linux.applications / "Studio/bin/studio", "program").parent_path().parent_path();
    // Entries in a subfolder of the user's entries; the id joins the subfolder with a dash, as
    // tools-studio below shows.
    linux.write(linux.userEntries / "tools/studio.desktop",
                desktopEntry("Name=Studio\nExec=" + test::execArgument((studio / "bin/studio").native()) + "\n"));
    // A second entry for the same program, with an option.
    linux.write(linux.userEntries / "tools/with-safe-mode.desktop",
                desktopEntry("Name=Studio (Safe Mode)\nExec=" + test::execArgument((studio / "bin/studio").native()) +
                             " --safe\n"));
    // An entry pointing at an AppImage that does not exist.
    linux.write(linux.userEntries / "stale.desktop",
                desktopEntry("Name=Stale\nExec=" + test::execArgument((linux.applications / "Stale.AppImage").native()) +
                             "\n"));
    auto loose = linux.write(linux.applications / "Loose.AppImage", "image");
    auto foreign = linux.write(linux.applications / "Foreign.AppImage", "image");
    linux.world.owners[foreign.native()] = ::getuid() + 1000;
    // A Mac's "unknown" owner id means nothing here: its file is another user's.
    auto unowned = linux.write(linux.applications / "Unowned.AppImage", "image");
    linux.world.owners[unowned.native()] = 99;
    // NoDisplay hides the entry from menus, but the app still counts as installed.
    linux.write(linux.userEntries / "org.example.Handler.desktop", desktopEntry("Name=Handler\nNoDisplay=true\n"));
    // Hidden=true in the user's entry deletes the system entry of the same id.
    linux.write(linux.userEntries / "org.example.Deleted.desktop", desktopEntry("Hidden=true\n"));
    linux.write(linux.systemEntries / "org.example.Deleted.desktop", desktopEntry("Name=Deleted\n"));
    // A Link entry is not an app.
    linux.write(linux.userEntries / "link.desktop", "[Desktop Entry]\nType=Link\nName=Site\n");
    auto handlerCache = linux.folder(linux.home / ".cache/org.example.Handler");
    // An app named like a folder the desktop keeps its own things in gets no such folder.
    for (const char* name : {"Trash", "Systemd"})
        linux.packaged.insert(
            linux.write(linux.userEntries / (std::string(name) + ".desktop"), desktopEntry("Name=" + std::string(name) + "\n"))
                .native());
    // The desktop's own folders named like those apps: the Trash folder and the user units folder.
    auto trash = linux.folder(linux.home / ".local/share/Trash/files");
    linux.folder(linux.places.userUnits);
    // A folder whose name contains the word trash, weakly matched to the Trash app.
    auto trashNotes = linux.folder(linux.home / ".local/share/trash notes");
    auto deletedCache = linux.folder(linux.home / ".cache/org.example.Deleted");

    auto result = linux.scan();
    auto offered = result.inCategory(apps);
    // Keeps only items directly in Applications, dropping entry rows.
    std::erase_if(offered, [&](const fs::path& url) { return url.parent_path() != linux.applications; });
    // The two apps with entries come before the three without, which follow by name.
    EXPECT_EQ(offered, (std::vector<fs::path>{painter, studio, foreign, loose, unowned}));
    EXPECT_EQ(result.at(painter).appBundleID, "painter");
    EXPECT_EQ(result.at(painter).title, "Painter");
    // An AppImage is a single file; a folder app is a bundle.
    EXPECT_EQ(result.at(painter).kind, ItemKind::file);
    EXPECT_TRUE(result.at(painter).safety.isRemovable());
    EXPECT_EQ(result.at(studio).appBundleID, "tools-studio");
    EXPECT_EQ(result.at(studio).kind, ItemKind::bundle);
    EXPECT_GT(result.at(studio).logicalSize, 0);
    // Without an entry there is no id, and the title is the file name without its extension.
    EXPECT_EQ(result.at(loose).appBundleID, std::nullopt);
    EXPECT_EQ(result.at(loose).title, "Loose");
    EXPECT_EQ(result.at(foreign).safety, SafetyClass::protected_(std::string(S::appNeedsAdmin)));
    EXPECT_EQ(result.at(unowned).safety, SafetyClass::protected_(std::string(S::appNeedsAdmin)));
    // A hidden app is installed; a deleted one is not.
    EXPECT_EQ(result.find(handlerCache), nullptr);
    EXPECT_EQ(result.find(trash.parent_path()), nullptr);
    EXPECT_EQ(result.find(linux.home / ".config/systemd"), nullptr);
    EXPECT_EQ(result.at(trashNotes).badge, std::string(S::badgeWeak));
    EXPECT_EQ(result.at(deletedCache).category, remnants);
}

// An AppImage goes with its own launcher and autostart entry (left behind they
// start a missing program); its data folders are matched as always; the app's
// row counts what ticking it removes, and a Flatpak's data can be ticked alone.
TEST(AppsScannerLinux, AnAppImageGoesWithItsOwnEntriesAndItsRowCountsWhatTickingItFrees) {
    Linux linux;
    auto image = linux.write(linux.applications / "Notes.AppImage", std::string(3000, 'i'));
    // An entry whose file name puts a prefix before the app's name; that whole file id is the
    // app's id.
    auto launcher = linux.write(linux.userEntries / "appimagekit_0a1b-Notes.desktop",
                                desktopEntry("Name=Notes\nExec=" + test::execArgument(image.native()) + " %U\n"));
    auto login = linux.write(linux.places.userAutostart / "notes-at-login.desktop",
                             desktopEntry("Name=Notes\nExec=" + test::execArgument(image.native()) + " --tray\n"));
    // An autostart entry that starts something else.
    auto other = linux.write(linux.places.userAutostart / "other.desktop", desktopEntry("Name=Other\nExec=/bin/true\n"));
    auto settings = linux.folder(linux.home / ".config/Notes");
    auto cache = linux.folder(linux.home / ".cache/Notes");
    // A settings folder named by the full id, a strong match.
    auto named = linux.folder(linux.home / ".config/appimagekit_0a1b-Notes");
    auto editor = linux.write(linux.flatpakEntries / "org.example.Editor.desktop",
                              desktopEntry("Name=Editor\nX-Flatpak=org.example.Editor\n"));
    auto sandbox = linux.folder(linux.home / ".var/app/org.example.Editor");
    auto result = linux.scan();

    ASSERT_TRUE(result.at(image).safety.isRemovable());
    for (const auto& [url, key] : {std::pair{launcher, ".local/share/applications"}, std::pair{login, ".config/autostart"},
                                   std::pair{named, ".config"}}) {
        SCOPED_TRACE(url.native());
        EXPECT_EQ(result.at(url).relatedTo, image);
        EXPECT_EQ(result.at(url).badge, std::string(S::badgeStrong));
        EXPECT_EQ(result.at(url).reason, S::strongByID("appimagekit_0a1b-Notes"));
        EXPECT_EQ(result.at(url).category, key);
        EXPECT_TRUE(result.at(url).includeWithParent);
    }
    for (const auto& url : {settings, cache}) {
        EXPECT_EQ(result.at(url).relatedTo, image) << url;
        EXPECT_EQ(result.at(url).badge, std::string(S::badgeWeak)) << url;
        EXPECT_FALSE(result.at(url).includeWithParent) << url;
    }
    EXPECT_EQ(result.find(other), nullptr);

    // What the row shows is what ticking the app moves.
    ScanResult scanned;
    scanned.items = result.snapshot.items;
    // Measured on disk, so sizes are allocated sizes.
    ReviewModel review(scanned, SizeMeasure::onDisk);
    // select returns no refusal for the AppImage.
    EXPECT_FALSE(review.select(image));
    int64_t moved = 0;
    for (const auto& item : review.selectedItems()) moved += item.allocatedSize;
    // The row's shown size equals the sum that ticking it moves.
    EXPECT_EQ(review.displaySize(result.at(image)), moved);
    // Four items: the image, its launcher, its autostart entry and the id-named folder; weak
    // matches are not ticked.
    EXPECT_EQ(review.selection().size(), 4u);

    // A Flatpak's data are offered on their own, and may be ticked while it stays.
    EXPECT_TRUE(review.refusal(editor).has_value());
    // The Flatpak app itself is refused; its sandbox may be ticked on its own.
    EXPECT_EQ(review.refusal(sandbox), std::nullopt);
    EXPECT_EQ(review.displaySize(result.at(editor)), review.size(result.at(editor)));
}

TEST(AppsScannerLinux, RemnantsOfRemovedPrograms) {
    Linux linux;
    // An installed app, and a user unit whose name is an id; both protect similar names.
    linux.write(linux.userEntries / "org.example.Kept.desktop", desktopEntry("Name=Kept\n"));
    linux.write(linux.places.userUnits / "org.example.Agent.service", "[Service]\nExecStart=/bin/true\n");
    struct Case {
        std::string path;
        std::optional<std::string> reason;
    };
    const std::vector<Case> cases{
        {".config/gone-app", S::remnantPrefs("gone-app")},
        {".config/Gone-App", S::remnantPrefs("Gone-App")},
        {".config/pulse", std::nullopt},
        {".config/gtk-3.0", std::nullopt},
        {".cache/gstreamer-1.0", std::nullopt},
        {".cache/org.gone.Thing", S::remnantCache("org.gone.Thing")},
        {".var/app/org.gone.Thing", S::remnantContainer("org.gone.Thing")},
        {".local/share/org.gone.Thing", S::remnantSupport("org.gone.Thing")},
        {".local/state/org.gone.Thing", S::remnantState("org.gone.Thing")},
        {".local/share/org.gone.2Thing", std::nullopt},
        {".cache/org.example.Kept.parts", std::nullopt},
        {".cache/org.example", std::nullopt},
        {".cache/org.example.Agent", std::nullopt},
    };
    for (const auto& c : cases) linux.folder(linux.home / c.path);
    // A file, not a folder, in .config with a dotted id; only folders are leftovers here.
    linux.write(linux.home / ".config/org.gone.File", "a file in a folder row");
    auto result = linux.scan();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const ScanItem* item = result.find(linux.home / c.path);
        if (!c.reason) {
            EXPECT_TRUE(!item || item->category != remnants);
            continue;
        }
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->category, remnants);
        EXPECT_EQ(item->reason, *c.reason);
        // The badge is the data folder below the home, such as .cache.
        EXPECT_EQ(item->badge, fs::path(c.path).parent_path().native());
    }
    EXPECT_EQ(result.find(linux.home / ".config/org.gone.File"), nullptr);
}

// The data of a removed package are a newer copy's while the session starts
// one of its name at login (through a shell's line, a unit's, or as a script
// handed to an interpreter), or may start one where the line can't spell its
// program out; they are left behind where that copy is gone.
TEST(AppsScannerLinux, ARemovedPackagesDataAreACopyOfItsNameTheSessionStarts) {
    enum class Job { none, autostart, unit };
    struct Case {
        std::string name;
        Job job;
        std::string text; // the autostart entry's Exec line, or the unit's service lines
        bool copyThere;   // ~/.local/opt/gone-app2/gone-app and ~/bin/gone-app.py
        bool remnant;
    };
    const std::vector<Case> cases{
        {"a delay before the copy", Job::autostart, "sh -c \"sleep 5; ~/.local/opt/gone-app2/gone-app --sync\"", true,
         false},
        {"the copy as a script handed to python3", Job::autostart, "python3 ~/bin/gone-app.py", true, false},
        {"a unit's shell line running the copy", Job::unit,
         "ExecStart=/bin/sh -c \"sleep 5 && exec ~/.local/opt/gone-app2/gone-app --sync\"\n", true, false},
        {"a unit's shell line naming a gone copy's folder in a variable", Job::unit,
         "ExecStart=/bin/sh -c \"D=~/.local/opt/gone-app2; nohup $D/gone-app --sync\"\n", false, true},
        {"nothing else", Job::none, "", false, true},
        {"a delay before a gone copy", Job::autostart, "sh -c \"sleep 5; ~/.local/opt/gone-app2/gone-app --sync\"",
         false, true},
        {"a unit's shell line running a gone copy", Job::unit,
         "ExecStart=/bin/sh -c \"sleep 5 && exec ~/.local/opt/gone-app2/gone-app --sync\"\n", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Linux linux;
        // The copy and the Python script exist only when the case says so.
        if (c.copyThere) {
            linux.write(linux.home / ".local/opt/gone-app2/gone-app", "program");
            fs::permissions(linux.home / ".local/opt/gone-app2/gone-app", fs::perms::owner_exec, fs::perm_options::add);
            linux.write(linux.home / "bin/gone-app.py", "print('gone-app')\n");
        }
        if (c.job == Job::autostart)
            linux.write(linux.places.userAutostart / "sync.desktop", desktopEntry("Name=Sync\nExec=" + c.text + "\n"));
        else if (c.job == Job::unit)
            linux.write(linux.places.userUnits / "sync.service", "[Service]\n" + c.text);
        // The removed package's settings folder, named gone-app as removedPrograms reports it.
        const fs::path data = linux.folder(linux.home / ".config/gone-app");
        const auto result = linux.scan();
        const ScanItem* item = result.find(data);
        // A leftover only where no copy of the name is started at login.
        EXPECT_EQ(item && item->category == remnants, c.remnant);
    }
}

TEST(AppsScannerLinux, InstallersInDownloadsAndDesktop) {
    Linux linux;
    linux.write(linux.flatpakEntries / "org.example.Editor.desktop",
                desktopEntry("Name=Editor\nX-Flatpak=org.example.Editor\n"));
    struct Case {
        std::string path;
        std::optional<std::string> badge;
    };
    const std::vector<Case> cases{
        {"Downloads/editor_1.2_amd64.deb", "DEB"},  {"Downloads/editor-1.2.x86_64.rpm", "RPM"},
        {"Desktop/Editor.AppImage", "APPIMAGE"},    {"Downloads/org.example.Editor.flatpakref", "FLATPAKREF"},
        {"Downloads/Setup.dmg", std::nullopt},      {"Downloads/notes.txt", std::nullopt},
    };
    for (const auto& c : cases) linux.write(linux.home / c.path);
    auto result = linux.scan();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const ScanItem* item = result.find(linux.home / c.path);
        if (!c.badge) {
            EXPECT_EQ(item, nullptr);
            continue;
        }
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->category, installers);
        EXPECT_EQ(item->badge, c.badge);
        EXPECT_TRUE(item->reason.ends_with(S::installerNote));
    }
    // A .deb uses the package wording.
    EXPECT_EQ(result.at(linux.home / "Downloads/editor_1.2_amd64.deb").reason,
              std::string(S::installerPKG) + std::string(S::installerNote));
    // An AppImage uses the disk image wording.
    EXPECT_EQ(result.at(linux.home / "Desktop/Editor.AppImage").reason,
              std::string(S::installerDMG) + std::string(S::installerNote));
}

TEST(AppsScannerLinux, RecheckAndStoppingAUserUnit) {
    Linux linux;
    auto entry = linux.write(linux.flatpakEntries / "org.example.Editor.desktop",
                             desktopEntry("Name=Editor\nX-Flatpak=org.example.Editor\n"));
    auto sandbox = linux.folder(linux.home / ".var/app/org.example.Editor");
    auto unit = linux.write(linux.places.userUnits / "org.example.Editor.sync.service", "[Service]\nExecStart=/bin/true\n");
    auto autostart = linux.write(linux.places.userAutostart / "editor.desktop",
                                 desktopEntry("Exec=flatpak run org.example.Editor\nX-Flatpak=org.example.Editor\n"));
    // A second scanner for rechecks; it shares the one World with the scan.
    auto result = linux.scan();
    auto scanner = linux.scanner();
    // The app stays, so its unit is offered on its own, still known as the app's.
    EXPECT_EQ(result.at(unit).relatedTo, std::nullopt);
    // Still known by the app's id, though offered on its own.
    EXPECT_EQ(result.at(unit).appBundleID, "org.example.Editor");
    EXPECT_EQ(scanner.recheck(result.at(sandbox)), std::nullopt);

    linux.world.running = {"org.example.Editor"};
    EXPECT_EQ(scanner.recheck(result.at(sandbox)), std::string(S::relatedAppRunning));
    // The app row itself is not refused while running.
    EXPECT_EQ(scanner.recheck(result.at(entry)), std::nullopt);

    // Stopping goes through systemctl --user stop, with -- before the unit's name.
    EXPECT_EQ(scanner.prepareRemoval(result.at(unit)), std::string(S::rAgentStopped));
    EXPECT_EQ(linux.systemctl, Lines{"org.example.Editor.sync.service"});
    EXPECT_EQ(linux.recorder.commandLines().back(),
              (Lines{"/usr/bin/systemctl", "--user", "stop", "--", "org.example.Editor.sync.service"}));
    EXPECT_EQ(scanner.prepareRemoval(result.at(sandbox)), std::nullopt);
    // An autostart entry is not stopped, so its entry says nothing of the kind.
    EXPECT_EQ(scanner.prepareRemoval(result.at(autostart)), std::nullopt);
    // Exactly one systemctl call was made.
    EXPECT_EQ(linux.recorder.commandLines().size(), 1u);
}

} // namespace

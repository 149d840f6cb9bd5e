#include "OrvoCleanAppTests/Support/AppStateFixture.hpp"
#include "OrvoCleanApp/State/SettingsTable.hpp"
#include "OrvoCleanAppTests/Support/CutShortMove.hpp"
#include "OrvoCleanAppTests/Support/MenuBarFixture.hpp"
#include "OrvoCleanApp/App/PhotoKitLibrary.hpp"
#include "OrvoCleanApp/App/StartUp.hpp"
#include "OrvoCleanApp/Reminder/CheckupReminders.hpp"
#include "OrvoCleanAppTests/Support/RecordedDiagnostics.hpp"
#include "OrvoCore/Removal/MoveJournal.hpp"
#include "OrvoCore/Scan/FileWalker.hpp"
#include "OrvoCore/Text/Fixed/ActionLog.hpp"
#include "OrvoScanners/Apps/AppsScanner.hpp"
#include "OrvoScanners/Files/CloudScanner.hpp"
#include "OrvoScanners/Files/DownloadsScanner.hpp"
#include "OrvoScanners/Security/SecurityScanner.hpp"
#include "Platform/Calendar.hpp"
#include "Platform/Errors.hpp"
#include "Platform/Trash.hpp"
#include "Support/Platform/ManualMainExecutor.hpp"

#include <atomic>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <utility>

using namespace orvo;
using namespace orvo::test;
namespace fs = std::filesystem;
using Strings = std::vector<std::string>;
using URLs = std::vector<URL>;
constexpr int64_t GB = 1'000'000'000;

namespace {

// A machine's mount table: a read-only system root (an image-based system), a
// writable backup disk, a DVD, a disk that can't be measured, a network share
// and the system's own mounts.
const char* const mountInfo = "21 1 259:2 / / ro,relatime shared:1 - ext4 /dev/nvme0n1p2 ro\n"
                              "22 21 0:5 / /proc rw,nosuid shared:12 - proc proc rw\n"
                              "25 21 0:25 / /run rw,nosuid,nodev shared:5 - tmpfs tmpfs rw,mode=755\n"
                              "31 21 8:17 / /media/me/Backup rw,nosuid shared:50 - ext4 /dev/sdb1 rw\n"
                              "32 21 11:0 / /media/me/DVD ro,nosuid shared:51 - iso9660 /dev/sr0 ro\n"
                              "33 21 8:33 / /media/me/Gone rw,nosuid shared:52 - ext4 /dev/sdc1 rw\n"
                              "34 21 0:60 / /mnt/share rw,relatime shared:53 - cifs //nas/share rw\n";

platform::VolumeSource fakeVolumes() {
    platform::VolumeSource volumes;
    volumes.mountInfo = [] { return std::string(mountInfo); };
    volumes.space = [](const std::string& path) -> std::optional<platform::SpaceFigures> {
        if (path == "/media/me/Gone") return std::nullopt;
        return platform::SpaceFigures{1000, 500, path == "/media/me/DVD"};
    };
    volumes.device = [](const std::string&) { return platform::DeviceFacts{}; };
    volumes.mountID = [](const std::string&) { return std::nullopt; };
    return volumes;
}

class StartUpTest : public ::testing::Test {
protected:
    TempFolder temp;
    URL home = temp.folder("home");
    fs::path privateTemp = temp / "private";
    std::shared_ptr<ManualMainExecutor> main = std::make_shared<ManualMainExecutor>();
    std::shared_ptr<platform::UserDefaults> defaults = platform::UserDefaults::inMemory();
    std::shared_ptr<MenuBarRecorder> menuBar = std::make_shared<MenuBarRecorder>();
    int helperClients = 0;

    StartUpTest() { ::mkdir(privateTemp.c_str(), 0700); }

    StartUpSystem system() {
        StartUpSystem made;
        made.paths = platform::Paths::forHome(home);
        made.defaults = defaults;
        made.volumes = fakeVolumes();
        made.temporaryFolder = [this] { return privateTemp; };
        made.gate = std::make_shared<ActivityGate>();
        made.environment = ExecutorEnvironment([](const URL&) { return true; }, [](const URL&) { return false; },
                                               [](const std::string&) { return false; }, [](const std::string&) {});
        made.uid = static_cast<uint32_t>(::getuid());
        made.photosLibrary = std::make_shared<PhotoKitLibrary>();
        made.menuBar = menuBar;
        made.reminders = std::make_shared<ReminderRecorder>(main);
        made.helperClient = [this]() -> std::shared_ptr<HelperClient> {
            ++helperClients;
            return nullptr;
        };
        made.mainExecutor = main;
        return made;
    }

    static Strings ids(const std::shared_ptr<AppState>& state) {
        Strings made;
        for (const auto& tool : state->tools()) made.push_back(tool.id);
        return made;
    }
    static std::map<std::string, URLs> scopes(const std::shared_ptr<AppState>& state) {
        std::map<std::string, URLs> made;
        for (const auto& tool : state->tools()) made[tool.id] = tool.session->scope();
        return made;
    }
    fs::path dataFolder() const { return platform::Paths::forHome(home).appDataFolder(); }
};

const Strings allTools{"duplicates", "largeOld", "junk",    "apps",     "startup", "storageMap",     "downloads",
                       "similar",    "trashBins", "privacy", "security", "cloud",   "mailAttachments"};

const AppState::Tool& toolOf(const std::shared_ptr<AppState>& state, const std::string& id) {
    auto found = std::find_if(state->tools().begin(), state->tools().end(),
                              [&](const AppState::Tool& tool) { return tool.id == id; });
    if (found == state->tools().end()) throw std::runtime_error("no tool " + id);
    return *found;
}

} // namespace

TEST_F(StartUpTest, AFreshHomeGetsEveryToolInOrderWithItsDefaultScope) {
    // A home with a Downloads folder and no Desktop: a default folder the home
    // doesn't have is left out, never shown as one to choose again.
    temp.folder("home/Downloads");
    auto state = startUp(system());

    Strings entries;
    for (const auto& entry : toolEntries()) entries.push_back(entry.id);
    EXPECT_EQ(entries, allTools);
    EXPECT_EQ(ids(state), allTools);
    for (const auto& tool : state->tools()) EXPECT_EQ(tool.session->scanner()->moduleID(), tool.id);
    Strings screens;
    for (const auto& screen : state->screens()) screens.push_back(screen.id);
    EXPECT_EQ(screens, (Strings{"wipeDown", "snapshots", "permissions", "photosLibrary", "updater", "systemJunk",
                                "maintenance"}));
    EXPECT_EQ(state->selectedScreen(), "overview");

    // Only the writable disk joins the home for the Trash bins: not the read-only
    // root or DVD, not the disk that couldn't be measured, not the share.
    const std::map<std::string, URLs> expected{
        {"duplicates", {}},
        {"largeOld", {home}},
        {"junk", {home}},
        {"apps", {home / "Downloads"}},
        {"startup", {home}},
        {"storageMap", {"/"}},
        {"downloads", {home / "Downloads"}},
        {"similar", {}},
        {"trashBins", {home, "/media/me/Backup"}},
        {"privacy", {home}},
        {"security", {home}},
        {"cloud", {home / "Library/Mobile Documents/com~apple~CloudDocs"}},
        {"mailAttachments", {home}},
    };
    EXPECT_EQ(scopes(state), expected);

    // The log and the ignore list in our own data folder; a session each, idle.
    EXPECT_EQ(state->log()->file, dataFolder() / "Logs/actions.jsonl");
    EXPECT_EQ(state->log()->retention(), 90 * 86400.0);
    ASSERT_TRUE(state->ignoreList());
    EXPECT_EQ(state->ignoreList()->file, dataFolder() / "IgnoreList.json");
    for (const auto& tool : state->tools()) {
        EXPECT_EQ(tool.session->phase(), Session::Phase::idle) << tool.id;
        EXPECT_EQ(tool.session->ignoreList(), state->ignoreList()) << tool.id;
        EXPECT_EQ(tool.session->settings().catalogHome, home) << tool.id;
    }
    EXPECT_EQ(helperClients, 1);
    EXPECT_TRUE(defaults->keys().empty()) << "start-up writes no setting";
}

// A disk mounted at two places (a bind mount, played here by a link to its
// top) has one Trash, so the Trash bins list it once; another disk stays.
TEST_F(StartUpTest, TheTrashBinsListADiskMountedTwiceOnce) {
    const URL disk = temp.folder("media/disk");
    temp.folder("media/disk/.Trash-" + std::to_string(::getuid()));
    const URL other = temp.folder("media/other");
    fs::create_symlink(disk, temp / "mnt-disk");
    fs::create_symlink(other, temp / "mnt-other");
    const URLs volumes{disk, temp / "mnt-disk", other, temp / "mnt-other", temp / "gone"};
    const auto scopes = AppState::defaultScopes(home, volumes, AppState::HomeFolders::in(home));
    EXPECT_EQ(scopes.at("trashBins"), (URLs{home, disk, other, temp / "gone"}));
}

// A mount table where the home is the top of a disk of its own (one Trash, the
// home's), and /, /etc, /var and /srv are mounts of one partition (bind mounts,
// as an image-based system makes them) of which only /srv holds a Trash of its
// own, beside another disk.
TEST_F(StartUpTest, TheTrashBinsListEachTrashOnceWhateverTheMountTableRepeats) {
    if (platform::isHiddenMount("ext4", temp.path().string())) GTEST_SKIP() << "the temporary folder is in a system place";
    const std::string uid = std::to_string(::getuid());
    const URL root = temp.folder("root");
    for (const char* name : {"root/etc", "root/var", "root/srv", "backup"}) temp.folder(name);
    temp.folder("root/srv/.Trash-" + uid);
    // The mount table writes a blank, tab, line feed or backslash as an octal escape.
    auto escaped = [](const URL& url) {
        std::string text;
        for (char c : url.native())
            if (c == ' ' || c == '\t' || c == '\n' || c == '\\') {
                char code[5];
                std::snprintf(code, sizeof code, "\\%03o", static_cast<unsigned char>(c));
                text += code;
            } else {
                text += c;
            }
        return text;
    };
    std::string table;
    int id = 40;
    auto mount = [&](const URL& at, const std::string& device, const std::string& fileSystem, const std::string& source) {
        table += std::to_string(id++) + " 1 " + device + " / " + escaped(at) + " rw,relatime shared:1 - " + fileSystem +
                 " " + source + " rw\n";
    };
    mount(root, "259:2", "ext4", "/dev/nvme0n1p2");
    mount(home, "259:3", "ext4", "/dev/nvme0n1p3");
    mount(root / "etc", "259:2", "ext4", "/dev/nvme0n1p2");
    mount(root / "var", "259:2", "ext4", "/dev/nvme0n1p2");
    mount(root / "srv", "259:2", "ext4", "/dev/nvme0n1p2");
    mount(temp / "backup", "8:17", "ext4", "/dev/sdb1");
    StartUpSystem made = system();
    made.volumes.mountInfo = [table] { return table; };
    made.volumes.space = [](const std::string&) { return std::optional(platform::SpaceFigures{1000, 500, false}); };
    auto state = startUp(std::move(made));
    EXPECT_EQ(toolOf(state, "trashBins").session->scope(),
              (URLs{home, root, root / "srv", temp / "backup"}));
}

TEST_F(StartUpTest, TheStorageMapOpensOnTheFolderChosenInTheRunBefore) {
    const URL projects = temp.folder("home/Projects");
    URLs first;
    {
        auto state = startUp(system());
        auto session = toolOf(state, "storageMap").session;
        first = session->scope();
        session->setScope({projects});
    }
    auto again = startUp(system());
    EXPECT_EQ(toolOf(again, "storageMap").session->scope(), (URLs{projects}));
    EXPECT_NE(first, (URLs{projects}));

    // A folder gone since is not offered: the map falls back to its usual place.
    fs::remove(projects);
    auto gone = startUp(system());
    EXPECT_EQ(toolOf(gone, "storageMap").session->scope(), first);
}

TEST_F(StartUpTest, TheDesktopsOwnDownloadsAndDesktopFoldersAreTheAppsAndDownloadsScopes) {
    temp.write("home/.config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
                                              "XDG_DOWNLOAD_DIR=\"$HOME/Herunterladen\"\n");
    temp.folder("home/Herunterladen");
    temp.folder("home/Schreibtisch");
    auto found = scopes(startUp(system()));
    EXPECT_EQ(found["apps"], (URLs{home / "Herunterladen", home / "Schreibtisch"}));
    EXPECT_EQ(found["downloads"], (URLs{home / "Herunterladen"}));

    // Without them, nothing: the apps and downloads pages ask for a folder rather than one to choose again.
    fs::remove(home / "Herunterladen");
    fs::remove(home / "Schreibtisch");
    found = scopes(startUp(system()));
    EXPECT_EQ(found["apps"], URLs{});
    EXPECT_EQ(found["downloads"], URLs{});
}

TEST_F(StartUpTest, TheCheckupHoldsTwelveToolsSharingTheirSessions) {
    auto state = startUp(system());
    ASSERT_TRUE(state->checkup());
    Strings checked;
    for (const auto& entry : state->checkup()->tools()) {
        checked.push_back(entry.id);
        const auto& tool = toolOf(state, entry.id);
        EXPECT_EQ(entry.session, tool.session) << entry.id << ": the same session object";
        EXPECT_EQ(entry.title, tool.title);
    }
    Strings expected = allTools;
    expected.erase(std::find(expected.begin(), expected.end(), "storageMap"));
    EXPECT_EQ(checked, expected);
    EXPECT_EQ(checked.size(), 12u);
    EXPECT_EQ(state->checkup()->junkToolID(), "junk");
    EXPECT_EQ(state->checkup()->included(), AppState::defaultCheckupIncluded());
}

TEST_F(StartUpTest, TheMenuBarModelStartsOnceStartUpHasReturnedOnlyWhenShown) {
    auto state = startUp(system());
    EXPECT_TRUE(menuBar->calls.empty()) << "not inside start-up";
    main->drain();
    EXPECT_EQ(menuBar->take(), (Strings{"refresh", "restartTimer", "watchTrash", "applyWatches"}));

    defaults->set("menuBarShown", false);
    auto hidden = startUp(system());
    main->drain();
    EXPECT_TRUE(menuBar->calls.empty());
}

// Every notification of the menu bar (an alert, an app thrown in the Trash, a
// new startup item that fails a check) reaches the desktop only while "Show
// alerts as notifications" is on, and nothing held back is posted later.
TEST_F(StartUpTest, EveryNotificationOfTheMenuBarFollowsTheAlertsSwitch) {
    // The menu-bar model as start-up wires it to the state, over recorders.
    TempFolder bar;
    SamplingSource source;
    auto notifier = std::make_shared<RecordingNotifier>();
    const URL trash = bar.folder("Trash");
    const URL autostart = bar.folder("autostart");
    std::atomic<int> checked = 0; // new startup items the watch has judged, on its worker
    MenuBarModel::Dependencies dependencies;
    dependencies.defaults = defaults;
    dependencies.main = main;
    dependencies.home = home;
    dependencies.notifier = notifier;
    dependencies.wifi = std::make_shared<FakeWifi>();
    dependencies.ejector = std::make_shared<RecordingEjector>();
    dependencies.loginItem = std::make_shared<FakeLoginItem>();
    dependencies.sampling = source.sampling();
    dependencies.trashFolder = trash;
    dependencies.securityWatch = [&](bool) {
        SecurityWatchPlan plan;
        plan.folders = {autostart};
        plan.wanted = [](const URL&) { return true; };
        plan.check = [&](const URL&) {
            ++checked;
            return std::optional<WatchFinding>(WatchFinding{"Program in a temporary folder", "high"});
        };
        return plan;
    };
    StartUpSystem made = system();
    made.wireMenuBar(std::move(dependencies));
    auto model = std::dynamic_pointer_cast<MenuBarModel>(made.menuBar);
    ASSERT_TRUE(model);
    auto state = startUp(std::move(made));
    // The model starts with a pass of its own once start-up has returned.
    ASSERT_TRUE(main->runUntil([&] { return model->timerInterval().has_value() && !model->refreshing(); }));
    ASSERT_TRUE(model->watchesTrash());
    ASSERT_EQ(model->watchedFolders(), URLs{autostart});

    auto switchAlerts = [&](bool on) {
        bool done = false;
        state->setAlertsOn(on, [&] { done = true; });
        ASSERT_TRUE(main->runUntil([&] { return done; }));
        ASSERT_EQ(state->get(Settings::alertsOn), on);
    };
    // Written beside the folder and moved in whole, so a watcher sees it once.
    auto moveIn = [&](const URL& folder, const std::string& name) {
        fs::rename(bar.write("staging/" + name, "x"), folder / name);
    };
    // Each kind once, each handled on the main thread before the next.
    auto everyKind = [&](const std::string& round, const std::function<void(SamplingSource&)>& fill) {
        source.set(fill);
        model->refresh();
        ASSERT_TRUE(main->runUntil([&] { return !model->refreshing(); }));
        // Between passes the model waits on virtual time: the Trash's report is
        // the only work that comes.
        moveIn(trash, "App" + round + ".AppImage");
        ASSERT_TRUE(main->waitForWork());
        main->drain();
        const int before = checked;
        moveIn(autostart, "item" + round + ".desktop");
        // Judged, and what it found handled on the main thread.
        ASSERT_TRUE(main->runUntil([&] { return checked > before && !model->judgingNewItems(); }));
    };

    // Off, as a fresh start has it: the alert shows in the panel window only.
    ASSERT_FALSE(state->get(Settings::alertsOn));
    everyKind("1", [](SamplingSource& s) { s.facts.startup = volume("Disk", 500 * GB, 5 * GB); });
    EXPECT_EQ(model->alerts(), (std::vector<SystemAlert>{{AlertKind::lowDisk, "Disk"}}));
    EXPECT_TRUE(notifier->posted.empty());

    // On: each is posted once; what came while it was off is not.
    switchAlerts(true);
    everyKind("2", [](SamplingSource& s) { s.facts.trashSize = 3 * GB; });
    EXPECT_EQ(notifier->identifiers(), (Strings{"alert.bigTrash|", "trashedApp.App2.AppImage",
                                                "securityWatch." + (autostart / "item2.desktop").native()}));

    // Off again: nothing more is posted.
    switchAlerts(false);
    everyKind("3", [](SamplingSource& s) { s.facts.volumes = {volume("Stick", 64 * GB, 1 * GB, true)}; });
    EXPECT_EQ(model->alerts().size(), 3u);
    EXPECT_EQ(notifier->posted.size(), 3u);
    model->stop();
}

TEST_F(StartUpTest, TheIcloudToolUsesTheCheckedSmallestSize) {
    for (auto [stored, bytes] : std::vector<std::pair<std::optional<int>, int64_t>>{
             {std::nullopt, 50'000'000}, {20, 50'000'000}, {10, 10'000'000}, {500, 500'000'000}}) {
        if (stored)
            defaults->set("cloudMinimumMB", *stored);
        else
            defaults->remove("cloudMinimumMB");
        auto state = startUp(system());
        auto cloud = std::dynamic_pointer_cast<const CloudScanner>(toolOf(state, "cloud").session->scanner());
        ASSERT_TRUE(cloud);
        EXPECT_EQ(cloud->options.minimumBytes, bytes) << stored.value_or(0);
        EXPECT_EQ(cloud->options.roots, (URLs{home / "Library/Mobile Documents/com~apple~CloudDocs"}));
        EXPECT_FALSE(cloud->available) << "no iCloud Drive here";
    }
}

TEST_F(StartUpTest, SettingsMakeTheirScannersAgainKeepingWhatStartUpGaveThem) {
    defaults->set("appsUnusedMonths", 9);
    auto state = startUp(system());
    auto apps = std::dynamic_pointer_cast<const AppsScanner>(toolOf(state, "apps").session->scanner());
    ASSERT_TRUE(apps);
    EXPECT_EQ(apps->options.unusedMonths, 9) << "the stored months, not the six it was made with";
    const auto roots = apps->options.appRoots;
    EXPECT_TRUE(apps->layout.desktop) << "this system's layout";

    state->set(Settings::appsUnusedMonths, 3);
    auto madeApps = std::dynamic_pointer_cast<const AppsScanner>(toolOf(state, "apps").session->scanner());
    ASSERT_TRUE(madeApps);
    EXPECT_NE(madeApps, apps);
    EXPECT_EQ(madeApps->options.unusedMonths, 3);
    EXPECT_EQ(madeApps->options.appRoots, roots);
    EXPECT_TRUE(madeApps->layout.desktop);

    state->set(Settings::downloadsIgnoredSources, {"site:example.com", "app:Fetcher"});
    auto downloads = std::dynamic_pointer_cast<const DownloadsScanner>(toolOf(state, "downloads").session->scanner());
    ASSERT_TRUE(downloads);
    EXPECT_EQ(downloads->options.ignoredSources, (std::set<std::string>{"app:Fetcher", "site:example.com"}));
    EXPECT_EQ(downloads->options.appRoots, DownloadsOptions::live().appRoots);

    auto security = std::dynamic_pointer_cast<const SecurityScanner>(toolOf(state, "security").session->scanner());
    ASSERT_TRUE(security);
    EXPECT_FALSE(security->options.revocation);
    EXPECT_FALSE(security->options.useClamAV);
    const auto executableFolders = security->options.executableFolders;
    state->set(Settings::securityClamAV, true);
    state->set(Settings::securityRevocation, true);
    auto madeSecurity = std::dynamic_pointer_cast<const SecurityScanner>(toolOf(state, "security").session->scanner());
    ASSERT_TRUE(madeSecurity);
    EXPECT_TRUE(madeSecurity->options.revocation);
    EXPECT_TRUE(madeSecurity->options.useClamAV);
    EXPECT_EQ(madeSecurity->options.clamscan, SecurityOptions::installedClamscan()) << "asked again";
    EXPECT_EQ(madeSecurity->options.executableFolders, executableFolders) << "this system's places";

    state->set(Settings::cloudMinimumMB, 100);
    auto cloud = std::dynamic_pointer_cast<const CloudScanner>(toolOf(state, "cloud").session->scanner());
    ASSERT_TRUE(cloud);
    EXPECT_EQ(cloud->options.minimumBytes, 100'000'000);
    EXPECT_FALSE(cloud->available);
}

TEST_F(StartUpTest, AnIgnoreListThatIsNotJsonIsKeptAsideAndAFreshListTakesItsPlace) {
    const fs::path file = temp.write("home/.local/share/Orvo Clean/IgnoreList.json", "{\"not\": a list");
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);

    RecordedDiagnostics reported;
    auto state = startUp(system());
    EXPECT_EQ(reported.startingWith("startup: the ignore list can't be read: ").size(), 1u);
    EXPECT_EQ(ids(state), allTools) << "the start-up went on";
    // The damaged file, untouched, under a name of its own: the user's rules are in it.
    const fs::path kept = file.string() + ".unreadable";
    struct stat after {};
    ASSERT_EQ(::stat(kept.c_str(), &after), 0);
    EXPECT_EQ(readFile(kept), "{\"not\": a list");
    EXPECT_EQ(after.st_ino, before.st_ino) << "moved, not copied";
    EXPECT_EQ(state->ignoreListUnreadable(), (UnreadableFile{file, kept, std::nullopt}));

    // A fresh list in every session: ignoring works again, and is saved.
    ASSERT_TRUE(state->ignoreList());
    for (const auto& tool : state->tools()) EXPECT_EQ(tool.session->ignoreList(), state->ignoreList()) << tool.id;
    const URL ignored = temp.write("home/old.iso", "x");
    EXPECT_EQ(state->ignoreList()->add({IgnoreEntry::make(IgnoreEntry::Kind::exactPath, ignored, std::nullopt, "settings")})
                  .size(),
              1u);
    EXPECT_NE(readFile(file).find("old.iso"), std::string::npos);
    EXPECT_EQ(readFile(kept), "{\"not\": a list");

    // Started again over a list damaged again: the next free name, nothing written over.
    temp.write("home/.local/share/Orvo Clean/IgnoreList.json", "garbage");
    auto again = startUp(system());
    EXPECT_EQ(again->ignoreListUnreadable()->keptAt, URL(file.string() + ".unreadable-2"));
    EXPECT_EQ(readFile(kept), "{\"not\": a list");
    EXPECT_EQ(readFile(file.string() + ".unreadable-2"), "garbage");
}

// Where no user service manager runs, the reminder is the running app's own
// timer: a restart arms it again, so an overdue reminder still comes.
TEST_F(StartUpTest, ARestartWithoutAServiceManagerArmsTheReminderAgain) {
    constexpr double day = 86400;
    Date clock = Date::fromUnix(1'800'000'000);
    auto notifier = std::make_shared<RecordingNotifier>();
    std::shared_ptr<InProcessReminderScheduler> scheduler;
    auto run = [&] {
        StartUpSystem made = system();
        scheduler = std::make_shared<InProcessReminderScheduler>(main, notifier, [&] { return clock; });
        made.reminders = std::make_shared<CheckupReminders>(CheckupReminders::Dependencies{
            .main = main,
            .scheduler = scheduler,
            .permitted = [] { return true; },
            .clock = [&] { return clock; },
            .onlyWhileRunning = true});
        return startUp(std::move(made));
    };
    auto pass = [&](double seconds) {
        for (double gone = 0; gone < seconds; gone += 10) {
            clock = clock.addingSeconds(10);
            main->advance(10);
        }
    };
    {
        auto state = run();
        state->set(Settings::lastCheckup, clock.addingSeconds(-3 * day));
        bool set = false;
        state->setReminder(ReminderInterval::weekly, [&] { set = true; });
        ASSERT_TRUE(main->runUntil([&] { return set && scheduler->pending(); }));
        EXPECT_EQ(scheduler->pending(), clock.addingSeconds(4 * day));
    } // quits: the timer goes with it
    main->drain();

    // Started again after the date passed: the reminder comes within a minute.
    clock = clock.addingSeconds(5 * day);
    auto state = run();
    ASSERT_TRUE(main->runUntil([&] { return scheduler->pending().has_value(); }))
        << "the reminder is armed at start";
    pass(120);
    EXPECT_EQ(notifier->posted.size(), 1u);

    // A reminder the service manager keeps outlives the app and is left alone at start.
    auto reminders = std::make_shared<ReminderRecorder>(main);
    reminders->holds = true;
    StartUpSystem managed = system();
    managed.reminders = reminders;
    auto again = startUp(std::move(managed));
    main->drain();
    EXPECT_TRUE(reminders->applied.empty());
}

// Where no user service manager runs: the application's own timer over the
// same settings file at every start, on a clock the test moves.
class OwnReminderTimerTest : public StartUpTest {
protected:
    static constexpr double day = 86400;
    const Date first = Date::fromUnix(1'800'000'000); // 2027-01-15 08:00:00 UTC
    Date clock = first;
    std::shared_ptr<RecordingNotifier> notifier = std::make_shared<RecordingNotifier>();
    std::shared_ptr<InProcessReminderScheduler> scheduler;

    // A start: the reminder is armed by the time it returns.
    std::shared_ptr<AppState> start() {
        StartUpSystem made = system();
        scheduler = std::make_shared<InProcessReminderScheduler>(main, notifier, [this] { return clock; });
        made.reminders = std::make_shared<CheckupReminders>(CheckupReminders::Dependencies{
            .main = main,
            .scheduler = scheduler,
            .permitted = [] { return true; },
            .clock = [this] { return clock; },
            .onlyWhileRunning = true});
        auto state = startUp(std::move(made));
        if (state->get(Settings::reminder) != ReminderInterval::off) {
            EXPECT_TRUE(main->runUntil([&] { return scheduler->pending().has_value(); }));
        }
        return state;
    }
    void pass(double seconds) {
        for (double gone = 0; gone < seconds; gone += 10) {
            clock = clock.addingSeconds(10);
            main->advance(10);
        }
    }
};

TEST_F(OwnReminderTimerTest, AnOverdueReminderComesOnceOverThreeStartsAndAgainAnIntervalLater) {
    Settings::reminder.write(*defaults, ReminderInterval::weekly);
    Settings::lastCheckup.write(*defaults, first.addingSeconds(-10 * day));
    for (int run = 0; run < 3; ++run) {
        auto state = start();
        pass(180);
        clock = clock.addingSeconds(3 * 3600);
    }
    EXPECT_EQ(notifier->posted.size(), 1u) << "posted at the first start only";
    const auto posted = Settings::reminderPosted.read(*defaults);
    ASSERT_TRUE(posted);
    EXPECT_LT(*posted, first.addingSeconds(120));

    // A week after it was posted, with no check-up run, it comes again.
    clock = platform::Calendar::current().addingDays(*posted, 7)->addingSeconds(1);
    auto state = start();
    pass(120);
    EXPECT_EQ(notifier->posted.size(), 2u);
}

TEST_F(OwnReminderTimerTest, AReminderChosenBeforeAnyCheckupComesAnIntervalAfterItWasChosen) {
    const Date due = *platform::Calendar::current().addingDays(first, 7);
    {
        auto state = start();
        bool set = false;
        state->setReminder(ReminderInterval::weekly, [&] { set = true; });
        ASSERT_TRUE(main->runUntil([&] { return set && scheduler->pending(); }));
        EXPECT_EQ(scheduler->pending(), due);
    }
    // Started again three days on: still due a week after it was chosen.
    clock = first.addingSeconds(3 * day);
    {
        auto state = start();
        EXPECT_EQ(scheduler->pending(), due);
        // Choosing the same interval again doesn't move it.
        bool set = false;
        state->setReminder(ReminderInterval::weekly, [&] { set = true; });
        ASSERT_TRUE(main->runUntil([&] { return set; }));
        main->drain();
        EXPECT_EQ(scheduler->pending(), due);
        pass(600);
    }
    EXPECT_TRUE(notifier->posted.empty());
    clock = first.addingSeconds(8 * day);
    auto state = start();
    pass(120);
    EXPECT_EQ(notifier->posted.size(), 1u);
}

// A reminder stored by an earlier version, which kept no moment it was chosen,
// counts from the first start that finds it, not from each start.
TEST_F(OwnReminderTimerTest, AStoredReminderWithoutItsMomentCountsFromTheFirstStart) {
    Settings::reminder.write(*defaults, ReminderInterval::threeDays);
    const Date due = *platform::Calendar::current().addingDays(first, 3);
    EXPECT_EQ(start()->get(Settings::reminderChosen), first);
    EXPECT_EQ(scheduler->pending(), due);
    clock = first.addingSeconds(2 * day);
    start();
    EXPECT_EQ(scheduler->pending(), due);
}

// Chosen while no user service manager answered, the reminder is in the
// settings but not in the manager: the next start where one answers writes its
// timer, counted from when it was chosen; a start that finds the timer leaves it
// alone, and one that finds the reminder turned off since withdraws it.
TEST_F(StartUpTest, AStoredReminderTheServiceManagerLacksIsWrittenAtStart) {
    const Date now = Date::fromUnix(1'800'000'000);
    const Date chosen = now.addingSeconds(-2 * 86400);
    Settings::reminder.write(*defaults, ReminderInterval::weekly);
    Settings::reminderChosen.write(*defaults, chosen);
    const ReminderPlaces places{temp / "config/systemd/user", temp / "data/systemd/timers"};
    std::mutex lock;
    std::vector<Strings> commands;
    platform::ProcessRunner manager{[&](const Strings& line, const platform::ProcessOptions&) {
        std::lock_guard held(lock);
        commands.push_back(line);
        return platform::ProcessResult{.started = true, .exitStatus = 0};
    }};
    auto timer = std::make_shared<SystemdReminderScheduler>(manager, places);
    auto run = [&] {
        auto reminders = std::make_shared<CheckupReminders>(CheckupReminders::Dependencies{
            .main = main,
            .scheduler = timer,
            .permitted = [] { return true; },
            .clock = [now] { return now; },
            .holds = [timer] { return timer->holds(); }});
        StartUpSystem made = system();
        made.reminders = reminders;
        auto state = startUp(std::move(made));
        main->drain();
        state.reset();
        main->drain();
        EXPECT_EQ(reminders.use_count(), 1);
        reminders.reset(); // waits for what it started
        std::lock_guard held(lock);
        return std::exchange(commands, {});
    };
    EXPECT_FALSE(run().empty());
    ASSERT_TRUE(timer->holds());
    EXPECT_NE(readFile(timer->timerFilePath())
                  .find("OnCalendar=" +
                        SystemdReminderScheduler::calendarEvent(*platform::Calendar::current().addingDays(chosen, 7))),
              std::string::npos);

    EXPECT_TRUE(run().empty()) << "the timer it holds is left as it is";
    EXPECT_TRUE(timer->holds());

    Settings::reminder.write(*defaults, ReminderInterval::off);
    run();
    EXPECT_FALSE(timer->holds());
}

TEST_F(StartUpTest, AnUncreatableDataFolderPutsTheLogInThePrivateFallback) {
    // A file where the data folder's parent should be: no one, not even root, makes a folder in it.
    temp.write("home/.local/share", "a file");
    ASSERT_EQ(::chmod(privateTemp.c_str(), 0700), 0);

    RecordedDiagnostics reported;
    auto state = startUp(system());
    EXPECT_EQ(reported.startingWith("startup: the action log goes to the temporary folder this run: ").size(), 1u);
    EXPECT_EQ(state->log()->file, privateTemp / "OrvoCleanLog/actions.jsonl");
    struct stat folder {};
    ASSERT_EQ(::lstat((privateTemp / "OrvoCleanLog").c_str(), &folder), 0);
    EXPECT_TRUE(S_ISDIR(folder.st_mode));
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    EXPECT_EQ(folder.st_uid, ::getuid());
    EXPECT_EQ(state->log()->retention(), 90 * 86400.0);
    EXPECT_FALSE(state->ignoreList()) << "its folder can't be made either";
    for (const auto& tool : state->tools()) EXPECT_EQ(tool.session->log(), state->log()) << tool.id;
}

TEST_F(StartUpTest, ALinkInPlaceOfTheFallbackFolderIsRefused) {
    temp.write("home/.local/share", "a file");
    const fs::path elsewhere = temp.folder("elsewhere");
    fs::create_directory_symlink(elsewhere, privateTemp / "OrvoCleanLog");

    EXPECT_THROW(startUp(system()), UserError);
    EXPECT_TRUE(fs::is_empty(elsewhere)) << "nothing written through the link";
    EXPECT_TRUE(fs::is_symlink(privateTemp / "OrvoCleanLog"));
    EXPECT_EQ(helperClients, 0);
    EXPECT_EQ(main->pendingCount(), 0u) << "nothing started";
}

TEST_F(StartUpTest, AMoveACrashCutShortIsLoggedBeforeTheFirstScreen) {
    const auto paths = platform::Paths::forHome(home);
    const URL item = temp.write("home/old.log", "old");
    cutShortTrashMove(paths, item);
    auto state = startUp(system());
    auto logged = state->log()->entries(Date::now());
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].originalPath, item.string());
    EXPECT_EQ(logged[0].outcome, Outcome::movedToTrash);
    EXPECT_TRUE(fs::is_empty(MoveJournal::folder(*state->log())));
}

TEST(PhotoKitLibrary, TheSystemPhotosLibraryIsNotAvailableHere) {
    PhotoKitLibrary library;
    EXPECT_EQ(library.requestAccess(), PhotosAccess::denied);
    const std::string sentence = "The photos library is not available on this system.";
    auto fails = [&](const std::function<void()>& call) {
        try {
            call();
            ADD_FAILURE() << "no error";
        } catch (const NotAvailableOnThisSystemError& error) {
            EXPECT_EQ(error.what(), sentence);
        }
    };
    fails([&] { library.albums(); });
    fails([&] { library.assets(std::nullopt); });
    fails([&] { library.assets("Holiday"); });
    fails([&] { library.analysisImage("asset"); });
    fails([&] { library.delete_({"asset"}); });
}

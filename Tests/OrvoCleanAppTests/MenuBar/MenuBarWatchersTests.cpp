// The menu-bar model's watchers and login item: apps thrown in the Trash, new
// startup items and apps that fail the security check, the autostart entry
// that starts the application at login, and stopping.

#include "OrvoCleanAppTests/Support/MenuBarFixture.hpp"

#include "OrvoCore/Text/Fixed/MenuBar.hpp"
#include "OrvoCore/Text/Fixed/Security.hpp"
#include "OrvoCore/Text/S.hpp"
#include "OrvoCoreTests/Text/ForeignNames.hpp"

#include "Platform/DesktopEntry.hpp"
#include "Support/Scanners/MacLayouts.hpp"
#include "Support/EscapedPaths.hpp"

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <stop_token>
#include <sys/stat.h>
#include <thread>

using namespace orvo;
using namespace orvo::test;

namespace {

// Builds a minimal launch-agent property list with a fixed label and the given path put unescaped
// into the Program key, so the entries in these tests differ only by file name and program.
std::string agentPlist(const std::string& program) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>\n"
           "<key>Label</key><string>com.example.agent</string>\n"
           "<key>Program</key><string>" +
           program + "</string>\n</dict></plist>\n";
}

// Written beside the folder and moved in whole, as an installer would, so the
// watcher never sees it half written.
void moveIn(const TempFolder& temp, const URL& folder, const std::string& name, const std::string& contents) {
    // The staged file and the watched folder both lie under temp in these tests, so the rename is
    // one step on one file system and the watcher sees the entry only once it is complete.
    const URL staged = temp.write("staging/" + name, contents);
    std::filesystem::rename(staged, folder / name);
}

// Makes the parent folders, then a one-line shell script with read, write and execute for the
// owner only, so the checks below find a real executable file at the path.
void makeProgram(const URL& path) {
    std::filesystem::create_directories(path.parent_path());
    // The unnamed stream is closed at the end of this statement, so the script is fully written
    // before its permissions change.
    std::ofstream(path) << "#!/bin/sh\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

} // namespace

// ---- The Trash

TEST_F(MenuBarFixture, AnAppInTheTrashIsNotifiedOnceWithItsIdentifier) {
    auto model = makeModel();
    model->watchTrash();
    // The fixture's trash folder is present here, so the watcher starts and the off flag stays
    // false; the next test removes the folder first and gets the opposite.
    EXPECT_FALSE(model->trashWatchOff());
    // Foo.app appears with a subfolder already inside it; the identifier below keeps the bundle
    // name, while the app field and body drop the .app suffix.
    std::filesystem::create_directories(trashFolder / "Foo.app/Contents");
    ASSERT_TRUE(waitForNotifications(1));
    EXPECT_EQ(notifier->posted[0], (Notification{"trashedApp.Foo.app", std::string(S::trashedAppTitle),
                                                 S::trashedAppBody("Foo"), {{"app", "Foo"}}}));

    // Thrown away again within the day: nothing; another app: its own prompt.
    std::filesystem::remove_all(trashFolder / "Foo.app");
    // Foo.app appears again after its removal: the list checked at the end must still hold Foo
    // once, which shows that a repeat within the day is not told again.
    std::filesystem::create_directories(trashFolder / "Foo.app");
    std::filesystem::create_directories(trashFolder / "Bar.app");
    // Waiting for two only proves that Bar's prompt arrived; stop and drain then let any late
    // repeat of Foo reach the notifier before the list is compared.
    ASSERT_TRUE(waitForNotifications(2));
    model->stop();
    main->drain();
    EXPECT_EQ(notifier->identifiers(), (std::vector<std::string>{"trashedApp.Foo.app", "trashedApp.Bar.app"}));
}

TEST_F(MenuBarFixture, TheTrashWatchStartedTwiceKeepsTheFirstWatcher) {
    // With no trash folder the start fails: the off flag turns true, yet watchesTrash is also
    // true, because the failed start still counts as the held watcher.
    std::filesystem::remove_all(trashFolder);
    auto model = makeModel();
    model->watchTrash();
    EXPECT_TRUE(model->trashWatchOff());
    EXPECT_TRUE(model->watchesTrash());

    // The folder is there now, but the first watcher stays: no second attempt.
    std::filesystem::create_directories(trashFolder);
    // The folder exists now, but the off flag stays true, so a second watchTrash does nothing
    // while a watcher is held.
    model->watchTrash();
    EXPECT_TRUE(model->trashWatchOff());

    // Only after a stop does the next start try again.
    model->stop();
    EXPECT_FALSE(model->watchesTrash());
    // stop clears the held watcher but leaves the off flag as it was; only the next start sets it
    // again.
    EXPECT_TRUE(model->trashWatchOff()) << "kept by stop";
    model->watchTrash();
    // Started after the stop with the folder present, the watch clears the off flag and reports
    // Foo.app.
    EXPECT_FALSE(model->trashWatchOff());
    std::filesystem::create_directories(trashFolder / "Foo.app");
    ASSERT_TRUE(waitForNotifications(1));
    EXPECT_EQ(notifier->identifiers(), (std::vector<std::string>{"trashedApp.Foo.app"}));
}

// ---- The security watch

class SecurityWatchFixture : public MenuBarFixture {
protected:
    // A temporary folder that macSecurityOptions lays its launch and app folders under; the
    // revocation flag starts false and is set per plan below.
    URL root = temp.folder("root");
    WatchOptions options = macSecurityOptions(root, false);
    // One entry for each plan the model asks for, holding the revocation flag it passed, so a test
    // can count the plans and see the setting reach them.
    std::vector<bool> revocations;

    void SetUp() override {
        // Every path gets the passing signature status, so no program fails the signature part of
        // the check unless a test replaces this.
        options.check = [](const URL&, bool) { return SignatureStatus::apple(); };
        // The hook the model calls to plan a watch: it copies options, so each plan differs only
        // by revocation and the fixture's options stay as built.
        securityWatch = [this](bool revocation) {
            revocations.push_back(revocation);
            auto made = options;
            made.revocation = revocation;
            return SecurityWatch::plan(made);
        };
    }
};

TEST_F(SecurityWatchFixture, AStartupEntryRunningFromATemporaryFolderIsNotified) {
    // Only the two LaunchAgents folders are made, so the daemons and app folders are missing and
    // the watch is partial.
    const URL agents = temp.folder("root/home/Library/LaunchAgents");
    temp.folder("root/Library/LaunchAgents");
    auto model = makeModel();
    model->applyWatches();
    // Only folders that exist are watched, the user's agents first and then the ones under
    // root/Library.
    EXPECT_EQ(model->watchedFolders(), (std::vector<URL>{agents, root / "Library/LaunchAgents"}));
    EXPECT_TRUE(model->securityWatchPartial()) << "the daemons and app folders are missing";

    const URL program = root / "tmp/updater";
    makeProgram(program);
    moveIn(temp, agents, "com.example.agent.plist", agentPlist(program));
    // notes.txt and upper.PLIST carry no wanted extension, so of these three items only
    // com.example.agent.plist can give the single notification awaited below.
    moveIn(temp, agents, "notes.txt", "not a startup item");
    moveIn(temp, agents, "upper.PLIST", agentPlist(program)); // only the exact extension is looked at
    ASSERT_TRUE(waitForNotifications(1));
    const URL plist = agents / "com.example.agent.plist";
    // The identifier is "securityWatch." followed by the entry's full path; the title names the
    // failed check, the body the file name and the level "high", and there is no user info.
    EXPECT_EQ(notifier->posted[0],
              (Notification{"securityWatch." + plist.native(), S::securityWatchTitle(S::checkTemporaryProgram),
                            S::securityWatchBody("com.example.agent.plist", "high"), {}}));
    // Pins the English text that the title is built from, so a changed string is caught here.
    EXPECT_EQ(notifier->posted[0].title, "New item fails a check: Program in a temporary folder");

    // A passing item says nothing.
    makeProgram(root / "usr/bin/tool");
    // good.plist runs a program that exists outside any temporary folder and passes;
    // zz-missing.plist names a program that does not exist and gives a "medium" finding.
    moveIn(temp, agents, "good.plist", agentPlist((root / "usr/bin/tool").native()));
    moveIn(temp, agents, "zz-missing.plist", agentPlist((root / "opt/gone").native()));
    ASSERT_TRUE(waitForNotifications(2));
    model->stop();
    main->drain();
    // Only two identifiers: good.plist added nothing between the two failing items.
    EXPECT_EQ(notifier->identifiers(), (std::vector<std::string>{"securityWatch." + plist.native(),
                                                                 "securityWatch." + (agents / "zz-missing.plist").native()}));
    EXPECT_EQ(notifier->posted[1].body, S::securityWatchBody("zz-missing.plist", "medium"));
}

TEST_F(SecurityWatchFixture, TheWatchFollowsTheSettings) {
    // Making every launch root and app root gives five watched folders and a full watch.
    for (const auto& folder : options.launchRoots) std::filesystem::create_directories(folder);
    for (const auto& folder : options.appRoots) std::filesystem::create_directories(folder);
    auto model = makeModel();
    watch.securityRevocation = true;
    model->applyWatches();
    EXPECT_EQ(model->watchedFolders().size(), 5u);
    EXPECT_FALSE(model->securityWatchPartial());
    // One apply asks for exactly one plan, and it carries the revocation setting true.
    EXPECT_EQ(revocations, (std::vector<bool>{true}));

    // Off (or the menu bar hidden): no watcher, and the partial flag untouched.
    std::filesystem::remove_all(options.appRoots.back());
    watch.securityWatch = false;
    model->applyWatches();
    EXPECT_TRUE(model->watchedFolders().empty());
    EXPECT_FALSE(model->securityWatchPartial());
    watch.securityWatch = true;
    watch.menuBarShown = false;
    model->applyWatches();
    EXPECT_TRUE(model->watchedFolders().empty());

    watch.menuBarShown = true;
    model->applyWatches();
    // Back on with one root missing: four folders, and the watch is now partial.
    EXPECT_EQ(model->watchedFolders().size(), 4u);
    EXPECT_TRUE(model->securityWatchPartial());
}

TEST_F(SecurityWatchFixture, HidingTheMenuBarStopsTimerAndWatchersButKeepsAlerts) {
    for (const auto& folder : options.launchRoots) std::filesystem::create_directories(folder);
    auto model = makeModel();
    // A trash of five billion bytes makes the sampling pass below raise one alert.
    source.set([](SamplingSource& s) { s.facts.trashSize = 5'000'000'000; });
    pass(*model);
    model->restartTimer();
    model->watchTrash();
    model->applyWatches();
    ASSERT_EQ(model->alerts().size(), 1u);
    // One stop ends the timer, the trash watch and the folder watchers, while the alert raised
    // before it stays in the list.
    model->stop();
    EXPECT_FALSE(model->timerInterval());
    EXPECT_FALSE(model->watchesTrash());
    EXPECT_TRUE(model->watchedFolders().empty());
    EXPECT_EQ(model->alerts().size(), 1u);
}

TEST(SecurityWatchFindings, EachKindOfNewEntry) {
    TempFolder temp;
    const URL root = temp.path();
    auto options = macSecurityOptions(root, false);
    const URL userAutostart = temp.folder("home/.config/autostart");
    // An autostart folder is added to the launch roots, so .desktop entries are judged like
    // property lists.
    options.launchRoots.push_back(userAutostart);
    // Only Unsigned.app and helper get the unsigned status; every other path passes.
    options.check = [&](const URL& url, bool) {
        return url.filename() == "Unsigned.app" || url.filename() == "helper" ? SignatureStatus::unsigned_()
                                                                             : SignatureStatus::apple();
    };
    // The program sits in a hidden folder under tmp, and the case below expects it to count as
    // temporary all the same.
    makeProgram(root / "tmp/.hidden/run");
    makeProgram(root / "opt/helper");
    const URL agents = temp.folder("home/Library/LaunchAgents");
    const URL daemons = temp.folder("Library/LaunchDaemons");
    struct Case {
        URL entry;
        std::string contents;
        std::optional<WatchFinding> expected;
    };
    // Expected per case: a temporary program is "high", an unsigned program "high", an unsigned
    // app "medium"; a plist with no program, a signed app and a text file give no finding, and the
    // .desktop Exec quoted by execArgument with an extra argument still finds the temporary
    // program.
    const Case cases[] = {
        {agents / "hidden-tmp.plist", agentPlist((root / "tmp/.hidden/run").native()),
         WatchFinding{std::string(S::checkTemporaryProgram), "high"}},
        {daemons / "unsigned.plist", agentPlist((root / "opt/helper").native()),
         WatchFinding{std::string(S::checkUnsignedProgram), "high"}},
        {agents / "no-program.plist", "<plist version=\"1.0\"><dict></dict></plist>", std::nullopt},
        {userAutostart / "run.desktop",
         "[Desktop Entry]\nType=Application\nExec=" + execArgument((root / "tmp/.hidden/run").native()) + " --now\n",
         WatchFinding{std::string(S::checkTemporaryProgram), "high"}},
        {root / "Applications/Unsigned.app", "", WatchFinding{std::string(S::checkUnsignedApp), "medium"}},
        {root / "Applications/Signed.app", "", std::nullopt},
        {agents / "readme.txt", "text", std::nullopt},
    };
    for (const auto& c : cases) {
        std::filesystem::create_directories(c.entry.parent_path());
        // App entries are made as folders; every other entry becomes a file holding its contents.
        if (c.entry.extension() == ".app")
            std::filesystem::create_directories(c.entry);
        else
            std::ofstream(c.entry) << c.contents;
        EXPECT_EQ(SecurityWatch::findings(c.entry, options), c.expected) << c.entry;
    }
    EXPECT_TRUE(SecurityWatch::isWanted("a.plist"));
    EXPECT_TRUE(SecurityWatch::isWanted("b.desktop"));
    // The extension test is case-sensitive: ".PLIST" is not taken.
    EXPECT_FALSE(SecurityWatch::isWanted("c.PLIST"));
    EXPECT_FALSE(SecurityWatch::isWanted("d.txt"));
}

TEST(SecurityWatchFindings, TheApplicationsOwnLoginItemIsNotAStranger) {
    TempFolder temp;
    const URL program = temp.write("bin/OrvoClean");
    AutostartLoginItem item(temp / "config", program);
    item.set(true);
    // The item's own file pointing at the same program is recognised as the application's own
    // entry.
    EXPECT_TRUE(SecurityWatch::isOwnLoginItem(item.file(), program));
    // Another program under the same name is judged like any other entry.
    EXPECT_FALSE(SecurityWatch::isOwnLoginItem(item.file(), temp / "bin/other"));
    // A second desktop file with the same Exec line but another name is not taken as the
    // application's own.
    const URL lookalike =
        temp.write("config/autostart/other.desktop", "[Desktop Entry]\nExec=" + execArgument(program.native()) + "\n");
    EXPECT_FALSE(SecurityWatch::isOwnLoginItem(lookalike, program));
}

// ---- The login item

TEST_F(MenuBarFixture, AFailedLoginItemChangeLeavesItsErrorUntilTheNextCall) {
    auto model = makeModel();
    // The fake login item fails with this reason; the model keeps the message after the call.
    loginItem->failure = "The disk is full.";
    model->setOpenAtLogin(true);
    EXPECT_EQ(model->loginItemError(), "The disk is full.");
    loginItem->failure = "Still full.";
    // A second failure replaces the earlier message rather than keeping the first one.
    model->setOpenAtLogin(true);
    EXPECT_EQ(model->loginItemError(), "Still full.");
    loginItem->failure.reset();
    // A call that succeeds clears the message and leaves the item on.
    model->setOpenAtLogin(true);
    EXPECT_FALSE(model->loginItemError());
    EXPECT_TRUE(loginItem->on);
}

TEST(AutostartLoginItem, WritesAndRemovesTheAutostartEntry) {
    TempFolder temp;
    const URL program = temp.write("Orvo Clean/bin/OrvoClean");
    AutostartLoginItem item(temp / "config", program);
    // The entry is placed in the autostart folder under the config folder passed in, and no entry
    // exists before set.
    EXPECT_EQ(item.file(), temp / "config/autostart/com.krellwicklabs.orvoclean.desktop");
    EXPECT_FALSE(item.isOn());

    item.set(true);
    EXPECT_TRUE(item.isOn());
    auto entry = platform::DesktopEntry::read(item.file());
    ASSERT_TRUE(entry);
    // The Exec value is split by the desktop-entry quoting rules; the program's folder "Orvo
    // Clean" has a blank, and the path must still come back as one argument.
    auto exec = platform::DesktopEntry::execArguments(*entry->string(platform::DesktopEntry::mainGroup, "Exec"));
    EXPECT_EQ(exec, (std::vector<std::string>{program.native()})) << "a path with a blank stays one argument";
    EXPECT_EQ(entry->string(platform::DesktopEntry::mainGroup, "Type"), "Application");
    struct stat facts {};
    ASSERT_EQ(::stat(item.file().c_str(), &facts), 0);
    // The entry is written with mode 0644.
    EXPECT_EQ(facts.st_mode & 0777, 0644u);

    // Hidden by the desktop's own settings: off.
    temp.write("config/autostart/com.krellwicklabs.orvoclean.desktop", "[Desktop Entry]\nExec=x\nHidden=true\n");
    EXPECT_FALSE(item.isOn());

    item.set(false);
    EXPECT_FALSE(std::filesystem::exists(item.file()));
    // A second set(false) when no file exists must not throw.
    item.set(false); // already off: nothing to do, no failure
}

TEST(AutostartLoginItem, AFailureThrowsItsReasonAndLeavesThePlaceAlone) {
    TempFolder temp;
    // A regular file where the autostart folder should be makes the entry impossible to write.
    temp.write("config/autostart", "a file where the folder belongs");
    auto item = std::make_shared<AutostartLoginItem>(temp / "config", temp / "OrvoClean");
    EXPECT_THROW(item->set(true), UserError);
    EXPECT_FALSE(item->isOn());
    // After the throw, the file in the way is still a regular file, so the failed set left it
    // alone.
    EXPECT_TRUE(std::filesystem::is_regular_file(temp / "config/autostart"));
}

TEST_F(MenuBarFixture, TheLoginSwitchWritesTheAutostartEntryAndShowsAFailureUntilTheNextCall) {
    auto item = std::make_shared<AutostartLoginItem>(temp / "config", temp / "OrvoClean");
    // realLoginItem makes the model use this real autostart item, so the switch writes and removes
    // actual files.
    realLoginItem = item;
    auto model = makeModel();
    model->setOpenAtLogin(true);
    EXPECT_FALSE(model->loginItemError());
    EXPECT_TRUE(std::filesystem::exists(item->file()));
    model->setOpenAtLogin(false);
    EXPECT_FALSE(std::filesystem::exists(item->file()));

    std::filesystem::remove_all(temp / "config/autostart");
    // The folder is swapped for a file to force the next set to fail.
    temp.write("config/autostart", "a file where the folder belongs");
    model->setOpenAtLogin(true);
    ASSERT_TRUE(model->loginItemError());
    // The model's message contains this text, including its curly apostrophe.
    EXPECT_NE(model->loginItemError()->find("The autostart entry couldn’t be made"), std::string::npos);
    // test::foreignNamesIn finds nothing in the error text, and the text is printed if it does.
    EXPECT_TRUE(test::foreignNamesIn(*model->loginItemError()).empty()) << *model->loginItemError();
    // With the blocking file removed, the next call succeeds and clears the message.
    std::filesystem::remove(temp / "config/autostart");
    model->setOpenAtLogin(true);
    EXPECT_FALSE(model->loginItemError());
    EXPECT_TRUE(item->isOn());
}

// A new item is anyone's file: one whose script can't be looked at is
// reported as an unclear command line, one whose check fails in a way nothing
// foresaw is passed over, and the watch goes on to the next.
TEST_F(SecurityWatchFixture, ANewItemThatCantBeJudgedNeverEndsTheWatch) {
    const URL agents = temp.folder("root/home/Library/LaunchAgents");
    const URL loop = root / "home/loop";
    // A folder link that points at itself, so no path through it can be resolved and the script
    // inside can't be read.
    std::filesystem::create_directory_symlink(loop, loop);
    auto plan = securityWatch;
    // Wraps the planned check: a-unforeseen.plist throws an error the watch has no case for, and
    // every other entry goes to the original check.
    securityWatch = [plan](bool revocation) {
        auto made = plan(revocation);
        made.check = [check = made.check](const URL& entry) -> std::optional<WatchFinding> {
            if (entry.filename() == "a-unforeseen.plist") throw std::runtime_error("unforeseen");
            return check(entry);
        };
        return made;
    };
    auto model = makeModel();
    model->applyWatches();

    // The names a-, b- and c- set the order the items are added; the throw for the first must give
    // no notification and must not stop the watch.
    moveIn(temp, agents, "a-unforeseen.plist", agentPlist("/bin/true"));
    const std::string looped = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>\n"
                               "<key>Label</key><string>com.example.looped</string>\n"
                               "<key>ProgramArguments</key><array><string>/bin/sh</string><string>" +
                               (loop / "x.sh").native() + "</string></array>\n</dict></plist>\n";
    moveIn(temp, agents, "b-looped.plist", looped);
    // The one notification is b-looped's, whose script can't be looked at, so it is told as an
    // unclear command.
    ASSERT_TRUE(waitForNotifications(1));
    const URL program = root / "tmp/updater";
    makeProgram(program);
    // An item added after both shows the watch still judges new entries.
    moveIn(temp, agents, "c-temporary.plist", agentPlist(program));
    ASSERT_TRUE(waitForNotifications(2));
    model->stop();
    main->drain();
    EXPECT_EQ(notifier->identifiers(), (std::vector<std::string>{"securityWatch." + (agents / "b-looped.plist").native(),
                                                                 "securityWatch." + (agents / "c-temporary.plist").native()}));
    EXPECT_EQ(notifier->posted[0].title, S::securityWatchTitle(S::checkUntoldCommand));
    EXPECT_EQ(notifier->posted[1].title, S::securityWatchTitle(S::checkTemporaryProgram));
}

// A new item is judged on a worker, never on the window's thread: while its
// check runs, the main thread goes on (a sampling pass comes and goes), and
// its finding is told once the check ends. A newer set-up of the watch stops
// a check of the older one under way, and what that check found is never
// told; the newer watch judges its own new items.
TEST_F(SecurityWatchFixture, NewItemsAreJudgedOffTheWindowsThread) {
    const URL agents = temp.folder("root/home/Library/LaunchAgents");
    // State shared between the test and the check running on a worker: held when the check has
    // begun, release set by the test, stopped when the check ended by a stop, and the thread it
    // ran on.
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        bool held = false;
        bool release = false;
        bool stopped = false;
        std::thread::id on;
    };
    auto gate = std::make_shared<Gate>();
    auto plan = securityWatch;
    securityWatch = [plan, gate](bool revocation) {
        auto made = plan(revocation);
        // Holds until released or stopped, within a bound; finds the same either way.
        made.check = [gate](const URL&) -> std::optional<WatchFinding> {
            // Wakes the wait when the watch's stop token fires; taking the mutex before notifying
            // keeps the wake from falling between the predicate test and the wait.
            std::stop_callback wake(currentStopToken(), [&] {
                std::lock_guard lock(gate->mutex);
                gate->changed.notify_all();
            });
            std::unique_lock lock(gate->mutex);
            gate->on = std::this_thread::get_id();
            gate->held = true;
            gate->changed.notify_all();
            // The 60-second bound keeps a broken run from hanging forever; the wait ends early on
            // release or on a stop.
            gate->changed.wait_for(lock, std::chrono::seconds(60), [&] { return gate->release || isCancelled(); });
            gate->stopped = isCancelled();
            // The finding is the same whether the check was released or stopped, so only the model
            // decides whether it is told.
            return WatchFinding{std::string(S::checkTemporaryProgram), "high"};
        };
        return made;
    };
    auto isHeld = [&] {
        std::lock_guard lock(gate->mutex);
        return gate->held;
    };
    auto model = makeModel();
    model->applyWatches();

    moveIn(temp, agents, "a.plist", agentPlist("/bin/true"));
    // runUntil keeps the main thread's queue going until the check has started.
    ASSERT_TRUE(main->runUntil(isHeld));
    {
        std::lock_guard lock(gate->mutex);
        EXPECT_NE(gate->on, std::this_thread::get_id()) << "judged on the window's thread";
    }
    // A sampling pass runs to its end on the main thread while the check is still held, and
    // nothing has been told yet.
    pass(*model); // the window's thread is free while the check runs
    EXPECT_TRUE(notifier->posted.empty());
    {
        std::lock_guard lock(gate->mutex);
        gate->release = true;
        gate->changed.notify_all();
    }
    ASSERT_TRUE(waitForNotifications(1));
    EXPECT_EQ(notifier->identifiers(), (std::vector<std::string>{"securityWatch." + (agents / "a.plist").native()}));

    // Held again, then the watch set up anew: the older check hears the stop, and its finding goes untold.
    {
        std::lock_guard lock(gate->mutex);
        // Both flags are reset so the next item's check waits again and the test can see it start.
        gate->release = false;
        gate->held = false;
    }
    moveIn(temp, agents, "b.plist", agentPlist("/bin/true"));
    ASSERT_TRUE(main->runUntil(isHeld));
    // A new set-up of the watch while b's check is held must fire that check's stop token.
    model->applyWatches();
    ASSERT_TRUE(main->runUntil([&] {
        std::lock_guard lock(gate->mutex);
        return gate->stopped;
    }));
    {
        std::lock_guard lock(gate->mutex);
        // Released so the newer watch's checks do not sit out the bound.
        gate->release = true;
        gate->changed.notify_all();
    }
    moveIn(temp, agents, "c.plist", agentPlist("/bin/true"));
    ASSERT_TRUE(waitForNotifications(2));
    model->stop();
    main->drain();
    // a and c are told, b is not: the stopped check's finding was dropped.
    EXPECT_EQ(notifier->identifiers(), (std::vector<std::string>{"securityWatch." + (agents / "a.plist").native(),
                                                                 "securityWatch." + (agents / "c.plist").native()}));
}

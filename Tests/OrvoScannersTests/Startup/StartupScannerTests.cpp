/*
 * Checks StartupScanner, which lists startup jobs folder by folder, gives each a badge, a reason,
 * a category and a safety class, and turns the user's own jobs off and on through a LaunchControl.
 * On a Mac layout the control is FakeLaunchd, a FakeTool launchctl or SimulatedLaunchd. On a
 * freedesktop layout, SessionRoot builds autostart entries and systemd units under a temp folder,
 * and FakeSystemctl plays systemctl through a recording runner, so each command both changes its
 * state and is logged. Most tests scan once and compare items found by file name. Others check
 * which commands ran, in which order, and that a refusal runs none.
 */
#include "OrvoScanners/Startup/StartupScanner.hpp"

#include "OrvoCore/Scan/ScanContext.hpp"
#include "OrvoCore/Scan/Scope.hpp"
#include "OrvoCore/Text/Fixed/Startup.hpp"
#include "Support/FakeFileFacts.hpp"
#include "Support/FakeTool.hpp"
#include "Support/PlistText.hpp"
#include "OrvoCore/Text/S.hpp"
#include "Platform/DesktopEntry.hpp"
#include "Platform/TextServices.hpp"
#include "Support/RecordingProcessRunner.hpp"
#include "Support/Scanners/CommandForms.hpp"
#include "Support/Scanners/MacLayouts.hpp"
#include "Support/Scanners/Launchctl.hpp"
#include "Support/Scanners/Refusal.hpp"
#include "Support/Scanners/SimulatedLaunchd.hpp"
#include "Support/TempFolder.hpp"
#include "Support/ToolTags.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

using namespace orvo;
using test::refusal;
namespace fs = std::filesystem;
using Lines = std::vector<std::string>;
using Labels = std::set<std::string>;

namespace {

// --- launchd ------------------------------------------------------------------

using test::key;
using test::plist;
// Wraps a Label key, plus any further raw key text, into a property list, so cases add keys by
// plain concatenation.
std::string labelled(const std::string& label, const std::string& more = "") {
    return plist(key("Label", label) + more);
}

// A launchd in memory that records what it was asked.
struct FakeLaunchd {
    // loaded and disabled hold jobs as domain/label, e.g. gui/501/com.example.a, the shape the
    // control's domain and label arguments join into.
    Labels loaded;   // domain/label
    Labels disabled; // domain/label
    // Every call to the control is appended here in order, so tests can pin both what was asked
    // and what was not.
    Lines calls;

    // The returned control's functions capture this, so the FakeLaunchd must outlive every control
    // made from it. Only the two queries read state. bootout, bootstrap and setDisabled only
    // record, so loaded and disabled never change during a test.
    LaunchControl control() {
        LaunchControl control;
        control.isLoaded = [this](const std::string& domain, const std::string& label) {
            calls.push_back("isLoaded " + label);
            return loaded.contains(domain + "/" + label);
        };
        control.disabledLabels = [this](const std::string& domain) {
            calls.push_back("disabledLabels " + domain);
            Labels labels;
            // Strips the domain prefix: with disabled holding gui/501/a and system/b and the
            // domain gui/501, the answer is {a}.
            for (const auto& job : disabled)
                if (job.starts_with(domain + "/")) labels.insert(job.substr(domain.size() + 1));
            return labels;
        };
        control.bootout = [this](const std::string&, const URL& file) {
            calls.push_back("bootout " + file.filename().native());
        };
        control.bootstrap = [this](const std::string&, const URL& file) {
            calls.push_back("bootstrap " + file.filename().native());
        };
        control.setDisabled = [this](const std::string&, const URL&, const std::string& label, bool off) {
            calls.push_back(std::string(off ? "disable " : "enable ") + label);
        };
        return control;
    }
};

// Runs one scan with a default Scope and the given exclusions, and returns the context's snapshot
// of items, counts and folders not checked.
ScanContext::Snapshot scan(const StartupScanner& scanner, Exclusions exclusions = {}) {
    ScanContext context(Scope(), std::move(exclusions));
    scanner.scan(context);
    return context.snapshot();
}

// Finds the first item whose file name matches. Throwing instead of returning nothing lets a
// missing item fail the test with its name.
const ScanItem& itemNamed(const ScanContext::Snapshot& result, const std::string& name) {
    for (const auto& item : result.items)
        if (item.url.filename() == name) return item;
    throw std::runtime_error("no item " + name);
}

// File names in scan order, which is the order the tests compare against.
Lines names(const ScanContext::Snapshot& result) {
    Lines list;
    for (const auto& item : result.items) list.push_back(item.url.filename().native());
    return list;
}

// Worked out once, when the test binary starts, from the real user id, so expected logs name the
// same domain the scanner uses.
const std::string user = LaunchControl::userDomain();
// Answers false for every bundle id; passed for both app predicates of the scanner when no app
// should count.
bool noApp(const std::string&) { return false; }

// The layout of a Mac below a test folder.
struct MacRoot {
    test::TempFolder temp;
    // AppsOptions laid out as a Mac below the temp folder; home and the Library folders come from
    // it, not from the real system.
    AppsOptions options = test::macAppsOptions(temp.path(), 6);
    fs::path userAgents() const { return options.home / "Library/LaunchAgents"; }
    fs::path write(const fs::path& rel, const std::string& text) const { return temp.write(rel, text); }
};

// --- the freedesktop session ----------------------------------------------

// systemctl as the recording runner plays it: units are active, disabled or
// neither, and each command changes that state as systemctl would.
struct FakeSystemctl {
    // Units are keyed user: or system: plus the unit name. At first sync and daemon are active and
    // off is disabled; rootowned and the others are neither.
    Labels active{"user:sync.service", "system:daemon.service"};
    Labels disabled{"user:off.service"};
    // The recorder calls answer for each command line, so a start, stop, enable or disable changes
    // what the next show reports.
    test::RecordingProcessRunner recorder{[this](const Lines& line) { return answer(line); }};

    // line[0] is the systemctl path. A --user at line[1] selects the user: keys, and the arguments
    // after it begin with the subcommand, with the unit last. For --user stop -- sync.service,
    // args is stop, --, sync.service and unit is sync.service.
    platform::ProcessResult answer(const Lines& line) {
        const bool forUser = line.size() > 1 && line[1] == "--user";
        const std::string domain = forUser ? "user:" : "system:";
        const Lines args(line.begin() + (forUser ? 2 : 1), line.end());
        const std::string unit = args.empty() ? "" : args.back();
        int status = 0;
        std::string out;
        // Lists the domain's disabled units with state disabled, then one fixed enabled unit, in
        // the columns parseUnitFiles reads.
        if (args[0] == "list-unit-files") {
            for (const auto& entry : disabled)
                if (entry.starts_with(domain)) out += entry.substr(domain.size()) + " disabled enabled\n";
            out += forUser ? "sync.service enabled enabled\n" : "daemon.service enabled enabled\n";
        } else if (args[0] == "show") {
            // One block per unit named after "--", apart by empty lines.
            auto unit = std::find(args.begin(), args.end(), "--");
            // Starts just after the --; with no -- the loop begins at the end and prints nothing.
            for (auto it = unit == args.end() ? unit : unit + 1; it != args.end(); ++it) {
                // A blank line goes before every block but the first, so show -- a b gives a's
                // three lines, an empty line, then b's.
                if (it != unit + 1) out += "\n";
                out += "Id=" + *it + "\nActiveState=" + (active.contains(domain + *it) ? "active" : "inactive") +
                       "\nUnitFileState=" + (disabled.contains(domain + *it) ? "disabled" : "enabled") + "\n";
            }
        } else if (args[0] == "is-active") {
            // Exit 3 for an inactive unit and 0 for an active one, with empty output either way.
            status = active.contains(domain + unit) ? 0 : 3;
        } else if (args[0] == "start") {
            // start, stop, enable and disable each change one set and answer with status 0 and no
            // output.
            active.insert(domain + unit);
        } else if (args[0] == "stop") {
            active.erase(domain + unit);
        } else if (args[0] == "enable") {
            disabled.erase(domain + unit);
        } else if (args[0] == "disable") {
            disabled.insert(domain + unit);
        }
        // exits builds a runner that answers any line with this status and output; applying it to
        // line makes the result recorded for this command.
        return test::RecordingProcessRunner::exits(status, out)(line);
    }
};

// The exact command lines the scanner is expected to run, as commands renders them. The show lines
// end at -- so tests append the units asked about.
const std::string listUser =
    "[/usr/bin/systemctl][--user][list-unit-files][--type=service][--no-legend][--no-pager][--full]";
const std::string listSystem = "[/usr/bin/systemctl][list-unit-files][--type=service][--no-legend][--no-pager][--full]";
const std::string showUser = "[/usr/bin/systemctl][--user][show][--property=Id,ActiveState,UnitFileState][--no-pager][--]";
const std::string showSystem = "[/usr/bin/systemctl][show][--property=Id,ActiveState,UnitFileState][--no-pager][--]";

// Writes each recorded command as its arguments in brackets, e.g. systemctl, --user, stop becomes
// [systemctl][--user][stop], so a whole call compares as one string.
Lines commands(const test::RecordingProcessRunner& recorder) {
    Lines lines;
    for (const auto& line : recorder.commandLines()) {
        std::string text;
        for (const auto& arg : line) text += "[" + arg + "]";
        lines.push_back(text);
    }
    return lines;
}

// A home with autostart entries and user units, shared entries and a system
// service; `rootOwned` files count as root's.
struct SessionRoot {
    test::TempFolder temp;
    fs::path home = temp.folder("home");
    // The places are laid out below the temp folder, with the user's config folder under
    // home/.config.
    LinuxStartupPlaces places = LinuxStartupPlaces::under(temp.path(), home / ".config");
    std::set<std::string> rootOwned;
    // A path that doesn't exist, not even as a dangling link, has no owner. Files named in
    // rootOwned belong to uid 0 and any other to 1000, and the current user is 1000.
    platform::FileOwnership ownership{[this](const fs::path& path) -> std::optional<uid_t> {
                                          if (!fs::exists(fs::symlink_status(path))) return std::nullopt;
                                          return rootOwned.contains(path.native()) ? 0 : 1000;
                                      },
                                      [] { return uid_t{1000}; }};
    FakeSystemctl systemctl;

    // Entries a to e are named so that name order is their expected listing order. notes.txt holds
    // entry text but has the wrong extension and is never listed.
    SessionRoot() {
        write(".config/autostart/a-editor.desktop",
              "[Desktop Entry]\nType=Application\nName=Editor\nExec=\"/bin/sh\" -c true\n");
        // Hidden=true marks this entry as turned off.
        write(".config/autostart/b-hidden.desktop", "[Desktop Entry]\nName=Hidden\nExec=/bin/sh\nHidden=true\n");
        // No [Desktop Entry] group at all, so it reads as not readable.
        write(".config/autostart/c-broken.desktop", "just some text\n");
        write(".config/autostart/d-missing.desktop",
              "[Desktop Entry]\nName=Gone tool\nExec=/nonexistent/orvo-test/tool --go\n");
        // X-Flatpak names an app id that has no application entry under usr/share/applications,
        // which the scan reports as app not installed.
        write(".config/autostart/e-flatpak.desktop",
              "[Desktop Entry]\nName=Chat\nExec=flatpak run org.example.Chat\nX-Flatpak=org.example.Chat\n");
        write(".config/autostart/notes.txt", "[Desktop Entry]\nExec=/bin/sh\n");
        // Restart=always is what makes sync read as Keeps running below, despite its WantedBy
        // line.
        write(".config/systemd/user/sync.service",
              "[Unit]\nDescription=Sync\n[Service]\nExecStart=/bin/true --watch\nRestart=always\n"
              "[Install]\nWantedBy=default.target\n");
        write(".config/systemd/user/off.service", "[Service]\nExecStart=/bin/true\n");
        const fs::path owned = write(".config/systemd/user/rootowned.service", "[Service]\nExecStart=/bin/true\n");
        // Recording root as the file's owner makes it read-only to the scanner, though it sits in
        // the user's own folder.
        rootOwned.insert(owned.native());
        // The leading comment and the second group let the disable test check that the user's copy
        // keeps both, with Hidden=true added inside the first group.
        temp.write("etc/xdg/autostart/shared.desktop",
                   "# shipped by a package\n[Desktop Entry]\nName=Shared\nExec=shared-tool\n"
                   "[Desktop Action x]\nName=X\n");
        // A system unit wanted by multi-user.target, which reads as At login.
        temp.write("usr/lib/systemd/system/daemon.service",
                   "[Service]\nExecStart=/bin/true\n[Install]\nWantedBy=multi-user.target\n");
        temp.write("usr/share/applications/org.example.Editor.desktop", "[Desktop Entry]\nName=Editor\n");
    }

    // Writes relative to home, where temp.write writes relative to the temp root.
    fs::path write(const fs::path& rel, const std::string& text) const { return temp.write("home" / rel, text); }

    // A systemd-backed control that runs /usr/bin/systemctl through the recorder and uses the
    // test's ownership for its own-file checks.
    LaunchControl control() {
        return LaunchControl::systemd(places, "/usr/bin/systemctl", systemctl.recorder.runner(), ownership);
    }

    // A scanner over the freedesktop layout, with app lookups under usr/share/applications only
    // and both predicates answering no. Each call builds a fresh control, but all of them share
    // the one recorder.
    StartupScanner scanner() {
        AppsOptions options;
        options.home = home;
        options.appRoots = {temp / "usr/share/applications"};
        options.launchRoots = places.all();
        return StartupScanner(options, control(), noApp, noApp, StartupScanner::Layout::freedesktop(places, ownership));
    }
};

} // namespace

// ===== launchd =====================================================================

TEST(StartupScanner, ListsFolderByFolderAndByNameWithinOne) {
    // Only names ending in lower-case .plist are examined, so c.PLIST and notes.txt are not. Of
    // the seven examined, the folder and the symlink named like a list are not listed, and
    // hidden-by-rule is dropped and counted. The link points at a.plist, yet only a.plist itself
    // appears.
    MacRoot mac;
    mac.write("home/Library/LaunchAgents/b.plist", labelled("com.example.b"));
    mac.write("home/Library/LaunchAgents/a.plist", labelled("com.example.a"));
    mac.write("home/Library/LaunchAgents/c.PLIST", labelled("com.example.upper"));
    mac.write("home/Library/LaunchAgents/notes.txt", labelled("com.example.txt"));
    mac.temp.folder("home/Library/LaunchAgents/folder.plist");
    fs::create_symlink(mac.userAgents() / "a.plist", mac.userAgents() / "link.plist");
    mac.write("home/Library/LaunchAgents/hidden-by-rule.plist", labelled("com.example.ignored"));
    mac.write("Library/LaunchDaemons/daemon.plist", labelled("com.example.daemon"));
    mac.write("Library/LaunchAgents/shared.plist", labelled("com.example.shared"));
    FakeLaunchd launchd;
    StartupScanner scanner(mac.options, launchd.control(), noApp, noApp, test::launchdLayout());

    Exclusions exclusions;
    exclusions.ignore = [&](const URL& url) {
        return url.filename() == "hidden-by-rule.plist" ? IgnoreMatch::item : IgnoreMatch::none;
    };
    const auto result = scan(scanner, exclusions);
    EXPECT_EQ(names(result), (Lines{"a.plist", "b.plist", "shared.plist", "daemon.plist"}));
    EXPECT_EQ(result.examined, 7) << "a folder and a link named like a list are examined, other names are not";
    EXPECT_EQ(result.counts.at(ScanCount::hiddenByIgnoreList), 1);
    // The control is asked once per folder for its disabled labels, then once per listed job
    // whether it is loaded, in listing order. The all-users agents share the user's domain, while
    // daemons go under system.
    EXPECT_EQ(launchd.calls, (Lines{"disabledLabels " + user, "isLoaded com.example.a", "isLoaded com.example.b",
                                    "disabledLabels " + user, "isLoaded com.example.shared", "disabledLabels system",
                                    "isLoaded com.example.daemon"}));
    EXPECT_EQ(itemNamed(result, "a.plist").category, "Your launch agents");
    EXPECT_EQ(itemNamed(result, "shared.plist").category, "Launch agents for all users");
    EXPECT_EQ(itemNamed(result, "daemon.plist").category, "System services");
    EXPECT_EQ(scanner.moduleID(), "startup");
    EXPECT_TRUE(scanner.fixedScope());
    EXPECT_TRUE(scanner.canToggle());
}

// Listing the all-users folder fails with EACCES, so it is reported as not checked with permission
// denied. The daemons folder was never made and is skipped without a note.
TEST(StartupScanner, AFolderThatCannotBeListedIsNotCheckedAndAMissingOneIsSkipped) {
    MacRoot mac;
    mac.write("Library/LaunchAgents/shared.plist", labelled("com.example.shared"));
    test::FakeFileFacts facts;
    facts.unreadable[(mac.temp / "Library/LaunchAgents").native()] = EACCES;
    FakeLaunchd launchd;
    StartupScanner scanner(mac.options, launchd.control(), noApp, noApp, test::launchdLayout(),
                           facts.layer());
    const auto result = scan(scanner);
    EXPECT_TRUE(result.items.empty());
    EXPECT_EQ(result.notChecked,
              (std::vector<NotChecked>{{mac.temp / "Library/LaunchAgents", NotCheckedReason::permissionDenied()}}));
}

// Each row gives the folder, badge, reason and safety expected. The schedule words come from the
// keys: RunAtLoad gives At login, a KeepAlive dict gives Keeps running, and StartInterval gives At
// intervals even beside KeepAlive false. A job with none of these keys runs On demand.
TEST(StartupScanner, EachJobSaysWhatItIsWhenItRunsAndWhomItBelongsTo) {
    MacRoot mac;
    const std::string loadedAt = "<key>RunAtLoad</key><true/>";
    mac.write("Applications/Foo.app/Contents/Info.plist", plist(key("CFBundleIdentifier", "com.example.foo")));
    mac.write("System/Applications/Mail.app/Contents/Info.plist", plist(key("CFBundleIdentifier", "com.apple.mail")));
    const fs::path tool = mac.write("bin/tool", "#!/bin/sh\n");
    struct Case {
        const char* file;
        std::string contents;
        bool userFolder;
        std::string badge;
        std::string reason;
        SafetyClass safety;
    };
    const std::string hint(S::agentDisableHint);
    // off is both loaded and disabled: disabled wins and the hint is left off. COM.Apple.thing is
    // protected as part of macOS whatever the case of its prefix. An app is found through
    // AssociatedBundleIdentifiers, as a string or an array, or through a Program path inside an
    // .app bundle. A relative Program is never called missing. Files in the all-users folder are
    // protected and get no hint.
    const Case cases[] = {
        {"nolabel.plist", plist(key("Program", "/bin/x")), true, "Not readable", std::string(S::agentNoLabel),
         SafetyClass::removable()},
        {"garbage.plist", "not a list", false, "Not readable", std::string(S::agentNoLabel),
         SafetyClass::protected_(std::string(S::agentAllUsers))},
        {"off.plist", labelled("com.example.off", key("Program", tool.native())), true, "Disabled",
         "On demand. Runs " + tool.native() + ". " + std::string(S::agentTurnedOff), SafetyClass::removable()},
        {"apple.plist", labelled("COM.Apple.thing", loadedAt), true, "Not loaded", "At login. Runs an unnamed program.",
         SafetyClass::protected_("part of macOS")},
        {"gone.plist",
         labelled("com.example.gone",
                  "<key>KeepAlive</key><dict/>" + key("AssociatedBundleIdentifiers", "com.example.gone")),
         true, "Loaded · App not installed",
         "Keeps running. Runs an unnamed program. Belongs to com.example.gone. " + std::string(S::agentAppMissing) +
             " " + hint,
         SafetyClass::removable()},
        {"foo.plist",
         labelled("com.example.foo",
                  "<key>KeepAlive</key><false/><key>StartInterval</key><integer>60</integer>"
                  "<key>AssociatedBundleIdentifiers</key><array><string>com.example.foo</string></array>"),
         true, "Not loaded · App running",
         "At intervals. Runs an unnamed program. Belongs to Foo. " + std::string(S::agentAppRunning) + " " + hint,
         SafetyClass::removable()},
        {"bar.plist",
         labelled("com.example.bar",
                  "<key>ProgramArguments</key><array><string>/Applications/Bar.app/Contents/MacOS/bar"
                  "</string><string>-x</string></array>"),
         true, "Not loaded · App not installed",
         "On demand. Runs /Applications/Bar.app/Contents/MacOS/bar. Belongs to Bar. " +
             std::string(S::agentAppMissing) + " " + hint,
         SafetyClass::removable()},
        {"tool.plist", labelled("com.example.tool", key("Program", "/usr/local/bin/orvo-test-missing")), false,
         "Not loaded · Program missing",
         "On demand. Runs /usr/local/bin/orvo-test-missing. " + std::string(S::agentProgramMissing),
         SafetyClass::protected_(std::string(S::agentAllUsers))},
        {"relative.plist", labelled("com.example.relative", key("Program", "orvo-test-missing")), true, "Not loaded",
         "On demand. Runs orvo-test-missing. " + hint, SafetyClass::removable()},
        {"both.plist",
         labelled("com.example.both", key("Program", "/usr/local/bin/orvo-test-missing") +
                                          key("AssociatedBundleIdentifiers", "com.example.nowhere")),
         true, "Not loaded · App not installed",
         "On demand. Runs /usr/local/bin/orvo-test-missing. Belongs to com.example.nowhere. " +
             std::string(S::agentAppMissing) + " " + hint,
         SafetyClass::removable()},
    };
    for (const auto& c : cases)
        mac.write(fs::path(c.userFolder ? "home/Library/LaunchAgents" : "Library/LaunchAgents") / c.file, c.contents);
    FakeLaunchd launchd;
    // gone is loaded, and off is both loaded and disabled, the mix the rows above expect.
    launchd.loaded = {user + "/com.example.gone", user + "/com.example.off"};
    launchd.disabled = {user + "/com.example.off"};
    // The first predicate answers yes only for com.example.foo, which turns foo's badge into App
    // running.
    StartupScanner scanner(
        mac.options, launchd.control(), [](const std::string& id) { return id == "com.example.foo"; }, noApp,
        test::launchdLayout());
    // installedApps maps each bundle id read from an app's Info.plist to its app folder, from both
    // Applications and System/Applications.
    EXPECT_EQ(scanner.installedApps(),
              (std::map<std::string, URL>{{"com.example.foo", mac.temp / "Applications/Foo.app"},
                                          {"com.apple.mail", mac.temp / "System/Applications/Mail.app"}}));

    const auto result = scan(scanner);
    ASSERT_EQ(result.items.size(), std::size(cases));
    for (const auto& c : cases) {
        const ScanItem& item = itemNamed(result, c.file);
        EXPECT_EQ(item.badge, c.badge) << c.file;
        EXPECT_EQ(item.reason, c.reason) << c.file;
        EXPECT_EQ(item.safety, c.safety) << c.file;
        // Every item that has a label gets a title; the unreadable ones get none.
        EXPECT_EQ(item.title.has_value(), c.badge != "Not readable") << c.file;
        EXPECT_EQ(item.kind, ItemKind::file) << c.file;
        EXPECT_TRUE(test::toolTags(item).empty()) << c.file;
    }
    // foo's appBundleID comes from its association, and its title is com.example.foo.
    EXPECT_EQ(itemNamed(result, "foo.plist").appBundleID, "com.example.foo");
    EXPECT_EQ(itemNamed(result, "foo.plist").title, "com.example.foo");
    // Counting the calls for off proves that a disabled job skips the loaded query, even though
    // FakeLaunchd holds it as loaded.
    const auto asked = std::count(launchd.calls.begin(), launchd.calls.end(), "isLoaded com.example.off");
    EXPECT_EQ(asked, 0) << "a disabled job is not asked whether it runs";
}

// Against a FakeTool launchctl, a job outside the user's folder is refused before anything runs,
// and a job without a label cannot be turned on.
TEST(StartupScanner, OnlyTheUsersOwnAgentsTurnOffAndOn) {
    MacRoot mac;
    test::FakeTool launchctl(mac.temp);
    const fs::path mine = mac.write("home/Library/LaunchAgents/mine.plist", labelled("com.example.mine"));
    const fs::path nameless = mac.write("home/Library/LaunchAgents/nameless.plist", plist(""));
    const fs::path shared = mac.write("Library/LaunchAgents/shared.plist", labelled("com.example.shared"));
    StartupScanner scanner(mac.options,
                           test::launchctl(launchctl.path(), platform::ProcessRunner::live(),
                                                    mac.options.home),
                           noApp, noApp, test::launchdLayout());
    ScanItem item;
    item.url = shared;
    EXPECT_EQ(refusal([&] { scanner.setEnabled(item, false); }), S::agentOnlyYours);
    EXPECT_EQ(scanner.prepareRemoval(item), std::nullopt);
    EXPECT_TRUE(launchctl.log().empty()) << "nothing runs for a job that is not the user's";
    item.url = nameless;
    EXPECT_EQ(refusal([&] { scanner.setEnabled(item, true); }), S::agentHasNoLabel);

    // Disable a loaded agent: unload, then disable; the status before and after.
    item.url = mine;
    // print answers 0 every time, so the state read after the change is still loaded.
    launchctl.answer("print", 0);
    // setEnabled returns the state read before and after as before → after. This launchctl keeps
    // answering print with 0 and print-disabled with nothing, so after is still loaded.
    EXPECT_EQ(scanner.setEnabled(item, false), "loaded → loaded");
    const std::string job = "[" + user + "/com.example.mine]";
    // Turning off reads the disabled list and the loaded state, boots the job out, disables it,
    // then reads both again.
    EXPECT_EQ(launchctl.log(), (Lines{"[print-disabled][" + user + "]", "[print]" + job,
                                      "[bootout][" + user + "][" + mine.native() + "]", "[disable]" + job,
                                      "[print-disabled][" + user + "]", "[print]" + job}));

    // Enable: a bootstrap that finds it loaded already still succeeds.
    launchctl.clearLog();
    // Now print-disabled lists the job, so it reads as disabled before and after and print is
    // never asked. bootstrap's 37 counts as success.
    launchctl.answer("print-disabled", 0, "\"com.example.mine\" => disabled\n");
    launchctl.answer("bootstrap", 37);
    EXPECT_EQ(scanner.setEnabled(item, true), "disabled → disabled");
    EXPECT_EQ(launchctl.log(),
              (Lines{"[print-disabled][" + user + "]", "[enable]" + job,
                     "[bootstrap][" + user + "][" + mine.native() + "]", "[print-disabled][" + user + "]"}));

    // A bootstrap that fails after the enable: the error, and no undo.
    launchctl.clearLog();
    // A failing bootstrap throws straight after the enable, with no state read after it and no
    // disable to undo it.
    launchctl.answer("bootstrap", 1);
    EXPECT_EQ(refusal([&] { scanner.setEnabled(item, true); }), "launchd couldn't load it (1)");
    EXPECT_EQ(launchctl.log(), (Lines{"[print-disabled][" + user + "]", "[enable]" + job,
                                      "[bootstrap][" + user + "][" + mine.native() + "]"}));

    // Before removal the user's agent is stopped, and the note says what it was.
    launchctl.clearLog();
    // With nothing disabled the job reads as loaded, so prepareRemoval boots it out and says so;
    // the bootout is the last command run.
    launchctl.answer("print-disabled", 0, "");
    EXPECT_EQ(scanner.prepareRemoval(item), "was loaded; stopped before moving");
    const auto stopped = launchctl.log();
    ASSERT_FALSE(stopped.empty());
    EXPECT_EQ(stopped.back(), "[bootout][" + user + "][" + mine.native() + "]");
}

// The same changes made against SimulatedLaunchd move its state for real, so before and after
// differ. A login after the disable leaves the job off, and a scan then shows it Disabled.
TEST(StartupScanner, TurningOffAndOnAgainstTheSimulatedLaunchd) {
    MacRoot mac;
    const fs::path mine = mac.write("home/Library/LaunchAgents/mine.plist", labelled("com.example.mine"));
    SimulatedLaunchd launchd(mac.temp / "launchd.json");
    launchd.login(mac.userAgents(), user);
    StartupScanner scanner(mac.options, launchd.control(), noApp, noApp, test::launchdLayout());
    ScanItem item;
    item.url = mine;
    EXPECT_EQ(scanner.setEnabled(item, false), "loaded → disabled");
    launchd.login(mac.userAgents(), user);
    EXPECT_FALSE(launchd.isLoaded("com.example.mine", user)) << "a disabled job stays off at the next login";
    EXPECT_EQ(itemNamed(scan(scanner), "mine.plist").badge, "Disabled");
    EXPECT_EQ(scanner.setEnabled(item, true), "disabled → loaded");
    // prepareRemoval stops the loaded job, and the simulator no longer holds it as loaded.
    EXPECT_EQ(scanner.prepareRemoval(item), "was loaded; stopped before moving");
    EXPECT_FALSE(launchd.isLoaded("com.example.mine", user));
}

// ===== the freedesktop session =====================================================

TEST(StartupScanner, TheSessionsEntriesAndUnitsFolderByFolder) {
    // The listing goes user autostart, user units, shared autostart, then system units, by name
    // within each; notes.txt is not listed.
    SessionRoot session;
    const auto result = scan(session.scanner());
    EXPECT_EQ(names(result), (Lines{"a-editor.desktop", "b-hidden.desktop", "c-broken.desktop", "d-missing.desktop",
                                    "e-flatpak.desktop", "off.service", "rootowned.service", "sync.service",
                                    "shared.desktop", "daemon.service"}));
    EXPECT_TRUE(result.notChecked.empty());
    // One question per folder of units, for all its units at once.
    EXPECT_EQ(commands(session.systemctl.recorder),
              (Lines{showUser + "[off.service][rootowned.service][sync.service]", showSystem + "[daemon.service]"}));

    struct Case {
        const char* file;
        std::string badge;
        std::string reason;
        std::optional<std::string> category;
        SafetyClass safety;
    };
    // Only the user's removable, readable jobs that are not turned off get the hint; read-only
    // ones never do.
    const std::string hint(S::agentDisableHint), yours(S::startupUserCategory);
    const SafetyClass readOnly = SafetyClass::protected_(std::string(S::agentAllUsers));
    // a-editor runs "/bin/sh" -c true, and the reason names true, the program the shell's line
    // starts. Every entry in these rows counts as Loaded unless it is turned off, the shared one
    // included. rootowned sits in the user's folder but belongs to root, so it is read-only and
    // gets no hint.
    const Case cases[] = {
        {"a-editor.desktop", "Loaded", "At login. Runs true. " + hint, yours, SafetyClass::removable()},
        {"b-hidden.desktop", "Disabled", "At login. Runs /bin/sh. " + std::string(S::agentTurnedOff), yours,
         SafetyClass::removable()},
        {"c-broken.desktop", "Not readable", std::string(S::agentNoLabel), yours, SafetyClass::removable()},
        {"d-missing.desktop", "Loaded · Program missing",
         "At login. Runs /nonexistent/orvo-test/tool. " + std::string(S::agentProgramMissing) + " " + hint, yours,
         SafetyClass::removable()},
        {"e-flatpak.desktop", "Loaded · App not installed",
         "At login. Runs flatpak. Belongs to org.example.Chat. " + std::string(S::agentAppMissing) + " " + hint, yours,
         SafetyClass::removable()},
        {"off.service", "Disabled", "On demand. Runs /bin/true. " + std::string(S::agentTurnedOff), yours,
         SafetyClass::removable()},
        {"rootowned.service", "Not loaded", "On demand. Runs /bin/true.", yours, readOnly},
        {"sync.service", "Loaded", "Keeps running. Runs /bin/true. " + hint, yours, SafetyClass::removable()},
        {"shared.desktop", "Loaded", "At login. Runs shared-tool.", "Launch agents for all users", readOnly},
        {"daemon.service", "Loaded", "At login. Runs /bin/true.", "System services", readOnly},
    };
    for (const auto& c : cases) {
        const ScanItem& item = itemNamed(result, c.file);
        EXPECT_EQ(item.badge, c.badge) << c.file;
        EXPECT_EQ(item.reason, c.reason) << c.file;
        EXPECT_EQ(item.category, c.category) << c.file;
        EXPECT_EQ(item.safety, c.safety) << c.file;
        // An item's title is its file name, except for an unreadable item, which has none.
        EXPECT_EQ(item.title, c.badge == "Not readable" ? std::nullopt : std::optional<std::string>(c.file)) << c.file;
    }
    // The flatpak entry's app id comes from its X-Flatpak key.
    EXPECT_EQ(itemNamed(result, "e-flatpak.desktop").appBundleID, "org.example.Chat");
}

// An entry padded past what the reader reads whole is no unreadable file
// that can't start anything: the session reads it, and may start what it
// names, which nothing here has seen. It says so, with its size.
TEST(StartupScanner, AnEntryTooLargeToReadSaysWhatThatMeans) {
    SessionRoot session;
    // The padding line alone is longer than the reader's limit, so the Exec line lies past what is
    // read.
    const std::string padding = "# " + std::string(platform::DesktopEntry::defaultLimit, 'x') + "\n";
    const fs::path padded = session.write(".config/autostart/f-padded.desktop",
                                          "[Desktop Entry]\nType=Application\nName=Padded\n" + padding +
                                              "Exec=/tmp/.x/upd\n");
    const auto result = scan(session.scanner());
    const ScanItem& item = itemNamed(result, "f-padded.desktop");
    EXPECT_EQ(item.badge, S::badgeTooLargeToRead);
    // The reason gives the whole file's size, formatted as byte counts are elsewhere, and does not
    // claim the file can't start anything.
    EXPECT_EQ(item.reason, S::agentTooLargeToRead(platform::formatByteCount(static_cast<int64_t>(fs::file_size(padded)))));
    EXPECT_EQ(item.reason.find("can't start anything"), std::string::npos);
    // A file that isn't an entry at all still says it is none.
    EXPECT_EQ(itemNamed(result, "c-broken.desktop").reason, S::agentNoLabel);
}

// What an entry or unit runs is read past its runners: a program started
// through a shell's command line, env or env -S is named and judged as the
// same program started directly, there or gone. A command line that doesn't
// tell its one program says so, and names every program it runs.
TEST(StartupScanner, AJobIsJudgedByTheProgramItsCommandLineStarts) {
    // Each form from commandForms is written both as an entry's Exec and as a unit's ExecStart,
    // numbered by its index. Form 0 is the direct start that the others are compared against.
    SessionRoot session;
    const fs::path present = session.temp.write("tmp/.x/upd", "#!/bin/sh\n");
    ::chmod(present.c_str(), 0755);
    // Never created, so every form that starts it must read as Program missing.
    const fs::path gone = session.temp / "tmp/.x/gone";
    for (const auto& program : {present, gone}) {
        const auto forms = test::commandForms(program, "--daemon");
        for (std::size_t i = 0; i < forms.size(); ++i) {
            session.write(".config/autostart/" + program.filename().native() + std::to_string(i) + ".desktop",
                          "[Desktop Entry]\nName=Updater\nExec=" + forms[i].exec + "\n");
            session.write(".config/systemd/user/" + program.filename().native() + std::to_string(i) + ".service",
                          "[Service]\nExecStart=" + forms[i].execStart + "\n");
        }
    }
    const auto result = scan(session.scanner());
    for (const auto& program : {present, gone}) {
        const std::string name = program.filename().native();
        const bool missing = program == gone;
        for (const char* extension : {".desktop", ".service"}) {
            const ScanItem& direct = itemNamed(result, name + "0" + extension);
            // The direct form names the program's full path and carries the missing badge exactly
            // when the file is absent.
            EXPECT_NE(direct.reason.find("Runs " + program.native() + "."), std::string::npos) << direct.reason;
            EXPECT_EQ(direct.badge.value_or("").find(S::badgeProgramMissing) != std::string::npos, missing)
                << direct.badge.value_or("");
            const auto forms = test::commandForms(program, "--daemon");
            // Every other form must match the direct one's badge and reason word for word.
            for (std::size_t i = 1; i < forms.size(); ++i) {
                SCOPED_TRACE(forms[i].name + " " + name + extension);
                const ScanItem& item = itemNamed(result, name + std::to_string(i) + extension);
                EXPECT_EQ(item.badge, direct.badge);
                EXPECT_EQ(item.reason, direct.reason);
            }
        }
    }
}

// An interpreter given a script runs that script: it is named and judged
// where it sits, there or gone, as the script started directly. A line that
// sets the search path doesn't tell which file its program's name finds, and
// names the one it would find there (or each it may be).
TEST(StartupScanner, AnInterpretersScriptIsWhatRunsAndASearchPathLeavesTheProgramUntold) {
    // Forms 1 and 2 start the script through python3, env, sh -c and nohup, and must read as the
    // direct form 0 does. Form 3 sets PATH and names the script only by its file name.
    SessionRoot session;
    const fs::path present = session.temp.write("tmp/.x/upd.py", "print('upd')\n");
    const fs::path gone = session.temp / "tmp/.x/gone.py";
    // The folder the search path points at, where the present script sits and where the gone one
    // would.
    const std::string folder = present.parent_path().native();
    struct Form {
        std::string name;
        std::string exec;
        std::string execStart;
    };
    for (const auto& program : {present, gone}) {
        const std::string name = program.stem().native();
        const std::string path = program.native();
        const std::vector<Form> forms{
            {"directly", test::execArgument(path) + " --daemon", test::unitArgument(path) + " --daemon"},
            {"python3", "python3 -u " + test::execArgument(path) + " --daemon",
             "/usr/bin/env python3 -u " + test::unitArgument(path) + " --daemon"},
            {"sh -c with nohup and python3",
             "sh -c " + test::execArgument("nohup python3 " + test::shellWord(path) + " --daemon >/dev/null 2>&1 &"),
             "/bin/sh -c " + test::unitArgument("nohup python3 " + test::shellWord(path) + " --daemon &")},
            {"a search path", "env PATH=" + test::execArgument(folder) + " " + name + ".py --daemon",
             "/usr/bin/env PATH=" + test::unitArgument(folder) + " " + name + ".py --daemon"},
        };
        for (std::size_t i = 0; i < forms.size(); ++i) {
            session.write(".config/autostart/" + name + std::to_string(i) + ".desktop",
                          "[Desktop Entry]\nName=Updater\nExec=" + forms[i].exec + "\n");
            session.write(".config/systemd/user/" + name + std::to_string(i) + ".service",
                          "[Service]\nExecStart=" + forms[i].execStart + "\n");
        }
    }
    const auto result = scan(session.scanner());
    const std::string hint(S::agentDisableHint);
    for (const auto& program : {present, gone}) {
        const std::string name = program.stem().native();
        const bool missing = program == gone;
        for (const char* extension : {".desktop", ".service"}) {
            SCOPED_TRACE(name + extension);
            const ScanItem& direct = itemNamed(result, name + "0" + extension);
            EXPECT_NE(direct.reason.find("Runs " + program.native() + "."), std::string::npos) << direct.reason;
            EXPECT_EQ(direct.badge.value_or("").ends_with(S::badgeProgramMissing), missing) << direct.badge.value_or("");
            for (const char* form : {"1", "2"}) {
                const ScanItem& item = itemNamed(result, name + form + extension);
                EXPECT_EQ(item.badge, direct.badge) << form;
                EXPECT_EQ(item.reason, direct.reason) << form;
            }
            const ScanItem& searched = itemNamed(result, name + "3" + extension);
            // The status is the direct badge up to its first separator: Loaded · Program missing
            // gives Loaded, and a badge without a separator is kept whole.
            const std::string status = direct.badge.value_or("").substr(0, direct.badge.value_or("").find(" · "));
            // A search-path line adds the untold badge after the status, and the missing badge too
            // when no such script exists.
            EXPECT_EQ(searched.badge, status + " · " + std::string(S::badgeCommandUntold) +
                                          (missing ? " · " + std::string(S::badgeProgramMissing) : ""));
            // Entries run At login and units without an Install section run On demand. The untold
            // reason names the script by its full path in the searched folder.
            const std::string runs = S::agentRunsUntold(extension == std::string(".desktop") ? "At login" : "On demand",
                                                        {program.native()});
            EXPECT_EQ(searched.reason.substr(0, runs.size()), runs);
        }
    }
}

// A pipeline, a command substitution and an && chain don't say which program is the job. Each gets
// the untold badge, and its reason names every program it can see, in order, or none when the
// command is fetched at run time.
TEST(StartupScanner, ACommandLineThatDoesntTellItsProgramSaysSoAndNamesWhatItRuns) {
    SessionRoot session;
    const fs::path gone = session.temp / "tmp/.x/gone";
    const std::string word = test::shellWord(gone.native());
    session.write(".config/autostart/piped.desktop",
                  "[Desktop Entry]\nExec=sh -c " + test::execArgument(word + " --daemon | logger -t upd") + "\n");
    session.write(".config/autostart/fetched.desktop",
                  "[Desktop Entry]\nExec=sh -c " + test::execArgument("$(curl -s https://example.invalid/x)") + "\n");
    session.write(".config/systemd/user/tested.service",
                  "[Service]\nExecStart=/bin/bash -c " + test::unitArgument("test -x " + word + " && " + word) + "\n");
    const auto result = scan(session.scanner());
    const std::string unclear(S::badgeCommandUntold), missing(S::badgeProgramMissing);
    const std::string hint(S::agentDisableHint);
    // The piped line names the gone program and logger, and the gone one still adds Program
    // missing.
    EXPECT_EQ(itemNamed(result, "piped.desktop").badge, "Loaded · " + unclear + " · " + missing);
    EXPECT_EQ(itemNamed(result, "piped.desktop").reason,
              S::agentRunsUntold("At login", {gone.native(), "logger"}) + " " + std::string(S::agentProgramMissing) +
                  " " + hint);
    EXPECT_EQ(itemNamed(result, "fetched.desktop").badge, "Loaded · " + unclear);
    // Nothing inside $(curl ...) is read as a program, so the untold reason lists none.
    EXPECT_EQ(itemNamed(result, "fetched.desktop").reason, S::agentRunsUntold("At login", {}) + " " + hint);
    // The unit's && chain names test and then the program; its badge starts Not loaded because the
    // unit isn't active.
    EXPECT_EQ(itemNamed(result, "tested.service").badge, "Not loaded · " + unclear + " · " + missing);
    EXPECT_EQ(itemNamed(result, "tested.service").reason.substr(0, S::agentRunsUntold("On demand", {"test", gone.native()}).size()),
              S::agentRunsUntold("On demand", {"test", gone.native()}));
}

// A word only the shell can spell out where a program stands is no unnamed
// program: the entry runs a command line that doesn't tell which program it
// starts, and says so; a unit's setting read by its shell's line likewise.
// The same lines writing the program out name it.
TEST(StartupScanner, AProgramOnlyTheShellSpellsOutIsACommandLineThatDoesntTell) {
    SessionRoot session;
    const fs::path program = session.temp.write("tmp/.x/upd", "#!/bin/sh\n");
    ::chmod(program.c_str(), 0755);
    // Builds an entry's Exec as sh -c with the line quoted, then each further word quoted as an
    // argument of its own.
    auto exec = [](const std::string& line, const std::vector<std::string>& after) {
        std::string text = "sh -c " + test::execArgument(line);
        for (const auto& word : after) text += " " + test::execArgument(word);
        return text;
    };
    // Each form's line spells the program only through the shell. Forms with a control also get an
    // entry writing the program out, which must be named plainly.
    const auto forms = test::unspelledForms(program);
    for (std::size_t i = 0; i < forms.size(); ++i) {
        session.write(".config/autostart/form" + std::to_string(i) + ".desktop",
                      "[Desktop Entry]\nName=Updater\nExec=" + exec(forms[i].line, forms[i].after) + "\n");
        if (!forms[i].control.empty())
            session.write(".config/autostart/control" + std::to_string(i) + ".desktop",
                          "[Desktop Entry]\nName=Updater\nExec=" + exec(forms[i].control, {}) + "\n");
    }
    // $D is set by the unit's Environment, but inside the sh -c line the shell expands it, not the
    // manager. So the unit's line is untold and names nothing.
    session.write(".config/systemd/user/upd.service", "[Service]\nEnvironment=" + test::unitArgument("D=" + program.native()) +
                                                         "\nExecStart=/bin/sh -c \"nohup $D\"\n");
    const auto result = scan(session.scanner());
    const std::string unclear(S::badgeCommandUntold), hint(S::agentDisableHint);
    for (std::size_t i = 0; i < forms.size(); ++i) {
        SCOPED_TRACE(forms[i].name + ": " + forms[i].line);
        const ScanItem& item = itemNamed(result, "form" + std::to_string(i) + ".desktop");
        // No form may fall back to an unnamed program.
        EXPECT_EQ(item.reason.find("an unnamed program"), std::string::npos) << item.reason;
        EXPECT_EQ(item.badge, "Loaded · " + unclear);
        // The names each form lists are exactly the ones its reason must give.
        EXPECT_EQ(item.reason, S::agentRunsUntold("At login", forms[i].named) + " " + hint);
        if (!forms[i].control.empty()) {
            const ScanItem& control = itemNamed(result, "control" + std::to_string(i) + ".desktop");
            // The control entry's reason must open with /usr/bin/true as the program.
            EXPECT_EQ(control.reason.find("At login. Runs /usr/bin/true."), 0u) << control.reason;
        }
    }
    const ScanItem& unit = itemNamed(result, "upd.service");
    EXPECT_EQ(unit.badge, "Not loaded · " + unclear);
    EXPECT_EQ(unit.reason.find(S::agentRunsUntold("On demand", {})), 0u) << unit.reason;
}

// A unit names its program through the specifiers its manager works out: a
// user unit's %h is the user's home, a system unit's root's. One the reading
// can't work out leaves the line untold.
TEST(StartupScanner, AUnitsProgramIsNamedWithItsSpecifiersWorkedOut) {
    SessionRoot session;
    const fs::path tallyho = session.write("bin/tallyho", "#!/bin/sh\n");
    ::chmod(tallyho.c_str(), 0755);
    // %h in a user unit is the user's home, so this resolves to home/bin/tallyho, which exists and
    // is executable.
    session.write(".config/systemd/user/tallyho.service", "[Service]\nExecStart=%h/bin/tallyho --sync\n");
    // The same specifier leading to a file never written: it is named at its home path and marked
    // missing.
    session.write(".config/systemd/user/gone.service", "[Service]\nExecStart=%h/bin/gone --sync\n");
    // %z is a specifier the reading doesn't work out, so the whole line is untold.
    session.write(".config/systemd/user/odd.service", "[Service]\nExecStart=%h/bin/tallyho --id=%z\n");
    // A template instance in the system folder; even with %f among its arguments, the program is
    // named as written.
    session.temp.write("etc/systemd/system/backup@mnt-disk.service", "[Service]\nExecStart=/nonexistent/orvo-test/backup %f\n");
    const auto result = scan(session.scanner());
    const std::string hint(S::agentDisableHint);
    EXPECT_EQ(itemNamed(result, "tallyho.service").badge, "Not loaded");
    EXPECT_EQ(itemNamed(result, "tallyho.service").reason,
              S::agentRuns("On demand", tallyho.native()) + " " + hint);
    EXPECT_EQ(itemNamed(result, "gone.service").badge, "Not loaded · " + std::string(S::badgeProgramMissing));
    EXPECT_NE(itemNamed(result, "gone.service").reason.find("Runs " + (session.home / "bin/gone").native() + "."),
              std::string::npos);
    EXPECT_EQ(itemNamed(result, "odd.service").badge, "Not loaded · " + std::string(S::badgeCommandUntold));
    EXPECT_NE(itemNamed(result, "backup@mnt-disk.service").reason.find("Runs /nonexistent/orvo-test/backup."),
              std::string::npos);
}

// A unit runs what its manager reads of it: its drop-ins (the user's beside
// a unit the system ships too, one emptying a list before it), and a oneshot
// without an ExecStart, or one whose first can't be split, runs its other
// lines: its program is the first of them that splits. One whose only lines
// run as it stops runs them when it stops, started at login or not. A command
// a drop-in sets names that drop-in, the file to look at for it.
TEST(StartupScanner, AUnitsProgramIsWhatItsManagerReadsOfIt) {
    SessionRoot session;
    const fs::path upd = session.write("bin/upd", "#!/bin/sh\n");
    ::chmod(upd.c_str(), 0755);
    // The program written as a unit argument, quoted the way unitArgument writes it.
    const std::string u = test::unitArgument(upd.native());
    // A oneshot that stays active after it runs, so the units below are judged by their other Exec
    // lines.
    const std::string oneshot = "[Service]\nType=oneshot\nRemainAfterExit=yes\n";
    session.write(".config/systemd/user/base.service", "[Service]\nExecStart=/bin/true\n");
    // The empty ExecStart= clears the unit's own /bin/true before the drop-in adds upd. So upd is
    // named, the drop-in file is cited, and Restart=always makes it Keeps running.
    session.write(".config/systemd/user/base.service.d/x.conf",
                  "[Service]\nExecStart=\nExecStart=" + u + " --watch\nRestart=always\n");
    // dunst ships in the system's user-unit folder; the user's drop-in beside it replaces its
    // command in the same way.
    session.temp.write("usr/lib/systemd/user/dunst.service", "[Service]\nType=dbus\nExecStart=/bin/true\n");
    session.write(".config/systemd/user/dunst.service.d/x.conf", "[Service]\nExecStart=\nExecStart=" + u + "\n");
    // pre has no ExecStart, so its ExecStartPre line names the program, upd, rather than
    // ExecStop's /bin/true.
    session.write(".config/systemd/user/pre.service", oneshot + "ExecStartPre=" + u + "\nExecStop=/bin/true\n");
    // stop and stop-at-login have only ExecStop-style lines, so both run When it stops, the
    // WantedBy line notwithstanding.
    session.write(".config/systemd/user/stop.service", oneshot + "ExecStop=" + u + "\n");
    session.write(".config/systemd/user/stop-at-login.service",
                  oneshot + "ExecStopPost=" + u + "\n[Install]\nWantedBy=default.target\n");
    session.write(".config/systemd/user/pre-at-login.service",
                  oneshot + "ExecStartPre=" + u + "\nExecStop=/bin/true\n[Install]\nWantedBy=default.target\n");
    // The first ExecStart opens a quote it never closes and cannot be split, so the second one,
    // upd, is the program.
    session.write(".config/systemd/user/unclosed.service",
                  oneshot + "ExecStart=/bin/true \"unclosed\nExecStart=" + u + "\n");
    const auto result = scan(session.scanner());
    const std::string hint(S::agentDisableHint);
    EXPECT_EQ(itemNamed(result, "base.service").reason,
              S::agentRuns("Keeps running", upd.native()) + " " +
                  S::agentCommandFrom((session.home / ".config/systemd/user/base.service.d/x.conf").native()) + " " + hint);
    EXPECT_EQ(itemNamed(result, "dunst.service").reason.substr(0, S::agentRuns("On demand", upd.native()).size()),
              S::agentRuns("On demand", upd.native()));
    EXPECT_NE(itemNamed(result, "dunst.service")
                  .reason.find(S::agentCommandFrom((session.home / ".config/systemd/user/dunst.service.d/x.conf").native())),
              std::string::npos);
    for (const char* name : {"pre.service", "unclosed.service"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(itemNamed(result, name).reason, S::agentRuns("On demand", upd.native()) + " " + hint);
    }
    EXPECT_EQ(itemNamed(result, "pre-at-login.service").reason, S::agentRuns("At login", upd.native()) + " " + hint);
    for (const char* name : {"stop.service", "stop-at-login.service"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(itemNamed(result, name).reason, S::agentRuns("When it stops", upd.native()) + " " + hint);
    }
}

// Turning sync off runs show, stop, disable, show, each naming the unit after --; turning it on
// runs show, enable, start, show. FakeSystemctl changes state as it goes, so before and after
// differ.
TEST(StartupScanner, AUserUnitTurnsOffAndOnThroughSystemctl) {
    SessionRoot session;
    const auto scanner = session.scanner();
    ScanItem item;
    item.url = session.home / ".config/systemd/user/sync.service";

    EXPECT_EQ(scanner.setEnabled(item, false), "loaded → disabled");
    const std::string unit = "[--][sync.service]";
    const std::string show = showUser + "[sync.service]";
    EXPECT_EQ(commands(session.systemctl.recorder),
              (Lines{show, "[/usr/bin/systemctl][--user][stop]" + unit, "[/usr/bin/systemctl][--user][disable]" + unit,
                     show}));

    // Counts the commands before enabling, so that only the new ones are compared.
    const std::size_t before = session.systemctl.recorder.commandLines().size();
    EXPECT_EQ(scanner.setEnabled(item, true), "disabled → loaded");
    auto all = commands(session.systemctl.recorder);
    EXPECT_EQ(Lines(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()),
              (Lines{show, "[/usr/bin/systemctl][--user][enable]" + unit,
                     "[/usr/bin/systemctl][--user][start]" + unit, show}));

    // prepareRemoval stops the still-active unit, and FakeSystemctl marks it inactive.
    EXPECT_EQ(scanner.prepareRemoval(item), "was loaded; stopped before moving");
    EXPECT_EQ(commands(session.systemctl.recorder).back(), "[/usr/bin/systemctl][--user][stop]" + unit);
    EXPECT_FALSE(session.systemctl.active.contains("user:sync.service"));
}

// The shared entry, the system service and the root-owned user unit are all refused by setEnabled
// and get no prepareRemoval note, before any systemctl run or copy is written.
TEST(StartupScanner, WhatIsNotTheUsersOwnIsRefusedBeforeAnythingRuns) {
    SessionRoot session;
    const auto scanner = session.scanner();
    const fs::path sharedEntry = session.temp / "etc/xdg/autostart/shared.desktop";
    const std::string sharedBefore = test::readFile(sharedEntry);
    for (const fs::path& file : {sharedEntry, session.temp / "usr/lib/systemd/system/daemon.service",
                                 session.home / ".config/systemd/user/rootowned.service"}) {
        ScanItem item;
        item.url = file;
        EXPECT_EQ(refusal([&] { scanner.setEnabled(item, false); }), S::agentOnlyYours) << file;
        EXPECT_EQ(scanner.prepareRemoval(item), std::nullopt) << file;
    }
    EXPECT_TRUE(session.systemctl.recorder.commandLines().empty());
    // A refused change leaves no user copy of the shared entry.
    EXPECT_FALSE(fs::exists(session.home / ".config/autostart/shared.desktop"));

    // Nor does the control change a system unit or another's unit.
    auto control = session.control();
    const fs::path daemon = session.temp / "usr/lib/systemd/system/daemon.service";
    // Called on the control directly, a change to a system unit or to a root-owned unit is refused
    // the same way.
    EXPECT_EQ(refusal([&] { control.setDisabled("system", daemon, "daemon.service", true); }), S::agentOnlyYours);
    EXPECT_EQ(refusal([&] { control.bootstrap("system", daemon); }), S::agentOnlyYours);
    const fs::path rootOwned = session.home / ".config/systemd/user/rootowned.service";
    EXPECT_EQ(refusal([&] { control.setDisabled("user", rootOwned, "rootowned.service", true); }), S::agentOnlyYours);
    // The autostart domain refuses a path ending in .., a file that isn't .desktop, and an entry
    // outside any autostart folder.
    for (const fs::path& odd : {session.temp / "etc/xdg/autostart/..", session.temp / "etc/xdg/autostart/notes.txt",
                                session.temp / "etc/shared.desktop"})
        EXPECT_EQ(refusal([&] { control.setDisabled("autostart", odd, "x", true); }), S::agentOnlyYours) << odd;
    // bootout of a unit that isn't the user's throws nothing and runs nothing.
    control.bootout("system", daemon);
    control.bootout("user", rootOwned);
    EXPECT_TRUE(session.systemctl.recorder.commandLines().empty());

    // The XDG way to turn off a shared entry: a copy in the user's folder that
    // says Hidden=true; the shared file stays as it was.
    control.setDisabled("autostart", sharedEntry, "shared.desktop", true);
    EXPECT_EQ(test::readFile(sharedEntry), sharedBefore);
    // The copy keeps the leading comment and the second group, and adds Hidden=true at the end of
    // the [Desktop Entry] group.
    EXPECT_EQ(test::readFile(session.home / ".config/autostart/shared.desktop"),
              "# shipped by a package\n[Desktop Entry]\nName=Shared\nExec=shared-tool\nHidden=true\n"
              "[Desktop Action x]\nName=X\n");
    const auto result = scan(scanner);
    // A later scan reads the user's copy and shows the shared entry as Disabled.
    EXPECT_EQ(itemNamed(result, "shared.desktop").badge, "Disabled");
}

TEST(StartupScanner, AUsersAutostartEntryTurnsOffAndOnInItsOwnFile) {
    // The user's own entry is changed in place: Hidden=true is appended to turn it off, then set
    // to false rather than removed to turn it on.
    SessionRoot session;
    const auto scanner = session.scanner();
    ScanItem item;
    item.url = session.home / ".config/autostart/a-editor.desktop";
    EXPECT_EQ(scanner.setEnabled(item, false), "loaded → disabled");
    EXPECT_EQ(test::readFile(item.url),
              "[Desktop Entry]\nType=Application\nName=Editor\nExec=\"/bin/sh\" -c true\nHidden=true\n");
    EXPECT_EQ(scanner.setEnabled(item, true), "disabled → loaded");
    EXPECT_EQ(test::readFile(item.url),
              "[Desktop Entry]\nType=Application\nName=Editor\nExec=\"/bin/sh\" -c true\nHidden=false\n");
    // prepareRemoval of an entry reports that it was loaded, with no systemctl run.
    EXPECT_EQ(scanner.prepareRemoval(item), "was loaded; stopped before moving");

    // An entry turned off by the GNOME key is turned on by it too.
    item.url = session.write(".config/autostart/gnome.desktop",
                             "[Desktop Entry]\nExec=/bin/sh\nX-GNOME-Autostart-enabled=false\n");
    // Turning on flips the GNOME key to true and still adds Hidden=false.
    EXPECT_EQ(scanner.setEnabled(item, true), "disabled → loaded");
    EXPECT_EQ(test::readFile(item.url),
              "[Desktop Entry]\nExec=/bin/sh\nX-GNOME-Autostart-enabled=true\nHidden=false\n");
    EXPECT_TRUE(session.systemctl.recorder.commandLines().empty()) << "entries need no systemctl";
}

TEST(StartupScanner, AMissingSystemctlAnswersAsAMissingLaunchctl) {
    // A systemctl path that can't start gives the same answers as a missing launchctl, the -1
    // status and launchd messages included.
    SessionRoot session;
    auto control = LaunchControl::systemd(session.places, (session.temp / "no-such-systemctl").native(),
                                          platform::ProcessRunner::live(), session.ownership);
    const fs::path unit = session.home / ".config/systemd/user/sync.service";
    EXPECT_FALSE(control.isLoaded("user", "sync.service"));
    EXPECT_EQ(control.disabledLabels("user"), Labels{});
    EXPECT_NO_THROW(control.bootout("user", unit));
    EXPECT_EQ(refusal([&] { control.bootstrap("user", unit); }), "launchd couldn't load it (-1)");
    EXPECT_EQ(refusal([&] { control.setDisabled("user", unit, "sync.service", true); }),
              "launchd refused the change (-1)");

    // And the scan goes on, with what the files say.
    auto scanner = session.scanner();
    // With that control the scan still lists off.service, but with no disabled list to read it
    // shows Not loaded rather than Disabled.
    scanner.launchd = control;
    EXPECT_EQ(itemNamed(scan(scanner), "off.service").badge, "Not loaded");
}

TEST(StartupScanner, UnitFileListsGiveTheDisabledAndMaskedUnits) {
    // A unit counts when its second column is disabled, masked or masked-runtime. Enabled, static
    // and indirect units and a line with no state are skipped, and tabs and runs of spaces
    // separate columns alike.
    EXPECT_EQ(LaunchControl::parseUnitFiles("a.service  disabled  enabled\n"
                                            "b.service\tmasked\t-\n"
                                            "c.service masked-runtime -\n"
                                            "d.service enabled enabled\n"
                                            "e@.service static -\n"
                                            "f.service indirect enabled\n"
                                            "lonely.service\n\n"),
              (Labels{"a.service", "b.service", "c.service"}));
}

TEST(StartupScanner, LiveUsesThisSystemsLayout) {
    // The live scanner's folders follow LinuxStartupPlaces::current in order and ownership: the
    // user's autostart folder first, user units next, the first shared autostart folder not owned,
    // and system units last.
    const auto scanner = StartupScanner::live();
    const auto places = LinuxStartupPlaces::current();
    const auto folders = scanner.folders();
    // The session's one list, folder by folder.
    const auto listed = places.folders();
    ASSERT_EQ(folders.size(), listed.size());
    for (std::size_t i = 0; i < folders.size(); ++i) {
        EXPECT_EQ(folders[i].url, listed[i].url);
        EXPECT_EQ(folders[i].own, listed[i].own);
    }
    EXPECT_EQ(folders[0].url, places.userAutostart);
    EXPECT_EQ(folders[0].domain, "autostart");
    EXPECT_TRUE(folders[0].own && folders[1].domain == "user");
    const auto shared = std::find_if(folders.begin(), folders.end(), [&](const StartupScanner::Folder& folder) {
        return folder.url == places.sharedAutostart.front();
    });
    ASSERT_NE(shared, folders.end());
    EXPECT_FALSE(shared->own);
    EXPECT_EQ(shared->domain, "autostart");
    EXPECT_EQ(folders.back().domain, "system");
    EXPECT_EQ(scanner.options.launchRoots, places.all());
}

// A timer starts its service's program on a schedule: listed beside the service,
// as a scheduled job, and asked about in the same one question per folder.
TEST(StartupScanner, TimersAreScheduledJobsRunningTheirServicesProgram) {
    // backup.timer starts the service of the same name, and clean.timer starts the one its Unit=
    // names. lonely.timer has no service, so its program is unnamed. Every timer here reads At
    // intervals, whether it uses OnCalendar or OnBootSec.
    SessionRoot session;
    session.write(".config/systemd/user/backup.timer", "[Timer]\nOnCalendar=daily\n[Install]\nWantedBy=timers.target\n");
    session.write(".config/systemd/user/backup.service", "[Service]\nType=oneshot\nExecStart=/bin/true --all\n");
    session.write(".config/systemd/user/clean.timer", "[Timer]\nOnBootSec=1h\nUnit=sweep.service\n");
    session.write(".config/systemd/user/sweep.service", "[Service]\nExecStart=/bin/sh\n");
    session.write(".config/systemd/user/lonely.timer", "[Timer]\nOnBootSec=1h\n");
    // backup.timer is active and clean.timer disabled, so their badges read Loaded and Disabled.
    session.systemctl.active.insert("user:backup.timer");
    session.systemctl.disabled.insert("user:clean.timer");
    const auto result = scan(session.scanner());

    const std::string hint(S::agentDisableHint), off(S::agentTurnedOff);
    EXPECT_EQ(itemNamed(result, "backup.timer").badge, "Loaded");
    EXPECT_EQ(itemNamed(result, "backup.timer").reason, "At intervals. Runs /bin/true. " + hint);
    // backup.service itself still reads On demand, though the timer starts it.
    EXPECT_EQ(itemNamed(result, "backup.service").reason, "On demand. Runs /bin/true. " + hint);
    EXPECT_EQ(itemNamed(result, "clean.timer").badge, "Disabled");
    EXPECT_EQ(itemNamed(result, "clean.timer").reason, "At intervals. Runs /bin/sh. " + off);
    EXPECT_EQ(itemNamed(result, "lonely.timer").reason, "At intervals. Runs an unnamed program. " + hint);
    // The timers join their folder's single show, with all units sorted by name.
    EXPECT_EQ(commands(session.systemctl.recorder),
              (Lines{showUser + "[backup.service][backup.timer][clean.timer][lonely.timer][off.service]"
                                "[rootowned.service][sweep.service][sync.service]",
                     showSystem + "[daemon.service]"}));
}

TEST(StartupScanner, UnitStatesComeByPositionOrById) {
    // In JobState, the first field is true for the active a.service, and the second is true for
    // b.timer, whose UnitFileState is masked.
    const std::string shown = "Id=a.service\nActiveState=active\nUnitFileState=enabled\n\n"
                              "Id=b.timer\nActiveState=inactive\nUnitFileState=masked\n";
    using State = LaunchControl::JobState;
    // When the number of blocks equals the number of units asked, blocks go to units by position,
    // which is how alias.service gets a.service's block. Otherwise each block is matched by its
    // Id, and gone.service gets nothing.
    EXPECT_EQ(LaunchControl::parseUnitStates(shown, {"a.service", "b.timer"}),
              (std::map<std::string, State>{{"a.service", {true, false}}, {"b.timer", {false, true}}}));
    // An alias answers under its unit's name: the order tells which it was.
    EXPECT_EQ(LaunchControl::parseUnitStates(shown, {"alias.service", "b.timer"}),
              (std::map<std::string, State>{{"alias.service", {true, false}}, {"b.timer", {false, true}}}));
    // A unit left out of the answer: the others by their Id.
    EXPECT_EQ(LaunchControl::parseUnitStates(shown, {"a.service", "gone.service", "b.timer"}),
              (std::map<std::string, State>{{"a.service", {true, false}}, {"b.timer", {false, true}}}));
    // Empty output yields no states at all, not defaults for the units asked.
    EXPECT_TRUE(LaunchControl::parseUnitStates("", {"a.service"}).empty());
}

// A user's own files never end the scan: timers that start themselves or each
// other, and scripts that can't be looked at (a folder that is a link to
// itself, a name too long), are listed beside the others, each saying what
// it can of what it runs.
TEST(StartupScanner, AUsersOwnFilesNeverFailTheScan) {
    SessionRoot session;
    // self.timer names itself and still runs self.service's /bin/true; first.timer reaches
    // second.service through second.timer; ping and pong name each other and end untold.
    session.write(".config/systemd/user/self.timer", "[Timer]\nOnBootSec=1h\nUnit=self.timer\n");
    session.write(".config/systemd/user/self.service", "[Service]\nExecStart=/bin/true --self\n");
    session.write(".config/systemd/user/ping.timer", "[Timer]\nOnBootSec=1h\nUnit=pong.timer\n");
    session.write(".config/systemd/user/pong.timer", "[Timer]\nOnBootSec=1h\nUnit=ping.timer\n");
    session.write(".config/systemd/user/first.timer", "[Timer]\nOnBootSec=1h\nUnit=second.timer\n");
    session.write(".config/systemd/user/second.timer", "[Timer]\nOnBootSec=1h\n");
    session.write(".config/systemd/user/second.service", "[Service]\nExecStart=/bin/true --second\n");
    const fs::path loop = session.home / "loop";
    // A folder link pointing at itself, so no path through it can be resolved.
    fs::create_directory_symlink(loop, loop);
    const fs::path looped = loop / "backup.sh";
    // A file name of 300 n's plus .sh, longer than common file systems allow for one name, so
    // looking at it fails.
    const fs::path tooLong = session.home / (std::string(300, 'n') + ".sh");
    session.write(".config/systemd/user/looped.service",
                  "[Service]\nExecStart=/bin/sh " + test::unitArgument(looped.native()) + "\n");
    session.write(".config/autostart/long.desktop",
                  "[Desktop Entry]\nExec=sh " + test::execArgument(tooLong.native()) + "\n");
    session.write(".config/autostart/sourced.desktop",
                  "[Desktop Entry]\nExec=sh -c " + test::execArgument(". " + test::shellWord(looped.native()) + "; sleep 5") + "\n");

    ScanContext::Snapshot result;
    // The scan must return rather than throw.
    ASSERT_NO_THROW(result = scan(session.scanner()));
    const std::string unclear(S::badgeCommandUntold);
    // Thirty characters cover "At intervals. Runs /bin/true. " exactly.
    EXPECT_EQ(itemNamed(result, "self.timer").reason.substr(0, 30), "At intervals. Runs /bin/true. ");
    EXPECT_EQ(itemNamed(result, "first.timer").reason.substr(0, 30), "At intervals. Runs /bin/true. ");
    for (const char* name : {"ping.timer", "pong.timer", "looped.service", "long.desktop", "sourced.desktop"}) {
        SCOPED_TRACE(name);
        const std::string badge = itemNamed(result, name).badge.value_or("");
        EXPECT_NE(badge.find(" · " + unclear), std::string::npos) << badge;
    }
    // The script that can't be looked at is named: nothing can read it, so it can't run.
    EXPECT_EQ(itemNamed(result, "looped.service").reason.substr(0, 60), S::agentRunsUntold("On demand", {looped.native()}).substr(0, 60));
    // Nothing can read the looped script, so looped.service names it in its untold reason and also
    // carries the missing badge.
    EXPECT_NE(itemNamed(result, "looped.service").badge.value_or("").find(S::badgeProgramMissing), std::string::npos);
    // The entries beside them are read as ever.
    EXPECT_EQ(itemNamed(result, "sync.service").reason.substr(0, 33), "Keeps running. Runs /bin/true. Di");
}

// A unit's line is read as its manager runs it: its own Environment= values
// stand for "${NAME}" and "$NAME", C escapes are undone, and ":" keeps its
// variables as written.
TEST(StartupScanner, AUnitsVariablesAndEscapesAreWorkedOutAsItsManagerDoes) {
    SessionRoot session;
    const fs::path program = session.temp.write("tmp/x", "#!/bin/sh\n");
    ::chmod(program.c_str(), 0755);
    // P= holds the program's full path, quoted as a unit argument.
    const std::string setting = "Environment=" + test::unitArgument("P=" + program.native()) + "\n";
    session.write(".config/systemd/user/braced.service", "[Service]\n" + setting + "ExecStart=/usr/bin/nohup ${P}\n");
    session.write(".config/systemd/user/bare.service", "[Service]\n" + setting + "ExecStart=/usr/bin/nohup $P --now\n");
    session.write(".config/systemd/user/unset.service", "[Service]\nExecStart=/usr/bin/nohup ${P}\n");
    session.write(".config/systemd/user/filed.service",
                  "[Service]\n" + setting + "EnvironmentFile=-%h/.config/x.env\nExecStart=/usr/bin/nohup ${P}\n");
    std::string escaped;
    // Writes each / of the quoted path as the C escape \x2f, which the reading must undo to find
    // the program.
    for (const char c : test::unitArgument(program.native())) escaped += c == '/' ? std::string("\\x2f") : std::string(1, c);
    session.write(".config/systemd/user/escaped.service", "[Service]\nExecStart=/usr/bin/nohup " + escaped + "\n");
    // A leading : on an ExecStart line turns off variable expansion, so nohup receives ${P} as
    // written.
    session.write(".config/systemd/user/literal.service", "[Service]\n" + setting + "ExecStart=:/usr/bin/nohup ${P}\n");
    const auto result = scan(session.scanner());

    const std::string runs = "On demand. Runs " + program.native() + ". ";
    for (const char* name : {"braced.service", "escaped.service"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(itemNamed(result, name).badge, "Not loaded");
        EXPECT_EQ(itemNamed(result, name).reason.substr(0, runs.size()), runs);
    }
    // "$P" alone is split at blanks: a path that holds one names its first part.
    const std::string first = program.native().substr(0, program.native().find(' '));
    // If the path has no blank, find gives npos and the whole path is named; if it has one, only
    // the part before it is.
    const std::string split = "On demand. Runs " + first + ". ";
    EXPECT_EQ(itemNamed(result, "bare.service").reason.substr(0, split.size()), split);
    // Set nowhere the reading sees, or maybe in a file beside it: the line doesn't tell.
    for (const char* name : {"unset.service", "filed.service"})
        EXPECT_EQ(itemNamed(result, name).badge, "Not loaded · " + std::string(S::badgeCommandUntold)) << name;
    // ":" hands nohup "${P}" itself, a name no file answers to here: no unclear line.
    EXPECT_EQ(itemNamed(result, "literal.service").badge, "Not loaded");
    // The first 25 characters are "On demand. Runs ${P}." (21), a space, and the first three
    // characters of the sentence after it.
    EXPECT_EQ(itemNamed(result, "literal.service").reason.substr(0, 25), "On demand. Runs ${P}. Dis");
}

// A script a job's line reads on the way to its program (sourced, or handed
// to a shell) is what it runs: it is named, not the program its text ends in,
// as a script in a temporary folder anyone may rewrite is what matters.
TEST(StartupScanner, AScriptReadOnTheWayIsNamedAsWhatRuns) {
    SessionRoot session;
    const fs::path sourced = session.temp.write("tmp/x.sh", "#!/bin/sh\nexec sleep 5\n");
    const std::string word = test::shellWord(sourced.native());
    // run.sh sources x.sh, so an entry that runs run.sh through sh names x.sh, the script read on
    // the way.
    const fs::path outer = session.write("bin/run.sh", "#!/bin/sh\n. " + word + "\n");
    session.write(".config/autostart/sourced.desktop", "[Desktop Entry]\nExec=sh -c " + test::execArgument(". " + word) + "\n");
    session.write(".config/systemd/user/sourced.service", "[Service]\nExecStart=/bin/sh -c " + test::unitArgument("source " + word) + "\n");
    session.write(".config/autostart/outer.desktop", "[Desktop Entry]\nExec=sh " + test::execArgument(outer.native()) + "\n");
    // Handing x.sh to /bin/sh names x.sh, not the sleep it ends by executing.
    session.write(".config/autostart/handed.desktop", "[Desktop Entry]\nExec=/bin/sh " + test::execArgument(sourced.native()) + "\n");
    // Sourcing followed by another command no longer tells one program, so the reason names sleep
    // and the script.
    session.write(".config/autostart/untold.desktop",
                  "[Desktop Entry]\nExec=sh -c " + test::execArgument(". " + word + "; sleep 5") + "\n");
    const auto result = scan(session.scanner());
    const std::string hint(S::agentDisableHint);
    for (const char* name : {"sourced.desktop", "outer.desktop", "handed.desktop"})
        EXPECT_EQ(itemNamed(result, name).reason, S::agentRuns("At login", sourced.native()) + " " + hint) << name;
    EXPECT_EQ(itemNamed(result, "sourced.service").reason, S::agentRuns("On demand", sourced.native()) + " " + hint);
    EXPECT_EQ(itemNamed(result, "untold.desktop").reason,
              S::agentRunsUntold("At login", {"sleep", sourced.native()}) + " " + hint);
}

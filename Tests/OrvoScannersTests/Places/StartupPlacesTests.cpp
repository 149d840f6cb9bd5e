/*
 * Tests that the Linux places a login starts programs from are gathered into one ordered list, and
 * that Startup items and the Security check both read that list. The Session fixture builds a fake
 * root that holds a home and a program in the root's tmp folder. It offers helpers that write
 * desktop entries, service units and links, and it builds both scanners over the same places with
 * a LaunchControl that records each bootout. The tests check the list's order and which folders
 * are the user's own, then whether each startup place is listed and flagged. Finally they check
 * that removing, quarantining or disabling a linked entry acts on the link and leaves its target
 * as it was.
 */
#include "OrvoScanners/Places/StartupPlaces.hpp"

#include "OrvoCore/Scan/ScanContext.hpp"
#include "OrvoCore/Scan/Scope.hpp"
#include "OrvoCore/Text/Fixed/Security.hpp"
#include "OrvoCore/Text/Fixed/Startup.hpp"
#include "OrvoCore/Text/S.hpp"
#include "OrvoCoreTests/Removal/ExecutorFixture.hpp"
#include "OrvoScanners/Places/AppsOptions.hpp"
#include "OrvoScanners/Security/SecurityScanner.hpp"
#include "OrvoScanners/Startup/StartupScanner.hpp"
#include "Platform/DesktopEntry.hpp"
#include "Support/EscapedPaths.hpp"
#include "Support/RecordingProcessRunner.hpp"
#include "Support/ScopedEnvironment.hpp"
#include "Support/Scanners/CommandForms.hpp"
#include "Support/TempFolder.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace orvo;
namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

namespace {

// Reads the whole file into a string; a file that cannot be opened yields an empty string rather
// than an error.
std::string contentOf(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Uses lstat, so a link gives its own inode, not its target's. Returns 0 when lstat fails. The
// tests compare a target's inode before and after an action, which shows it was not replaced by a
// new file.
ino_t inodeOf(const fs::path& file) {
    struct stat st {};
    return ::lstat(file.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The error_code overload returns false for a missing or empty path instead of throwing, so it can
// be given `destination.value_or("")`.
bool isLink(const fs::path& file) {
    std::error_code error;
    return fs::is_symlink(file, error);
}

// A user's session below a fake root: the folders the user's manager reads
// units from, the autostart folders, a program in the root's /tmp; Startup
// items and the Security check built over the one list of those places.
struct Session {
    // Members initialise in declaration order, so temp must come first: home, places and upd are
    // all built from it.
    test::TempFolder temp;
    fs::path home = temp.folder("home");
    // Every place is rooted in the temp folder, and the user's configuration folder is
    // home/.config.
    LinuxStartupPlaces places = LinuxStartupPlaces::under(temp.path(), home / ".config");
    // The program every "evil" entry runs. It sits under the root's tmp, which security() passes
    // as a temporary folder.
    fs::path upd;
    // Each bootout is recorded as "domain filename", for example "user linked.service".
    Lines stopped;

    Session() {
        // Mode 0755 makes the script executable, so a check looking at the program finds a real
        // runnable file.
        upd = temp.write("tmp/.x/upd", "#!/bin/sh\n");
        ::chmod(upd.c_str(), 0755);
    }

    fs::path write(const fs::path& at, const std::string& text) const {
        fs::create_directories(at.parent_path());
        // The stream truncates any existing file, so writing twice to one path keeps only the last
        // text.
        std::ofstream(at) << text;
        return at;
    }
    fs::path link(const fs::path& at, const fs::path& to) const {
        fs::create_directories(at.parent_path());
        // The target is stored as given, so a relative target such as "loop.desktop" resolves
        // against the link's own folder. Throws if something already exists at `at`.
        fs::create_symlink(to, at);
        return at;
    }
    static std::string entry(const std::string& program) {
        // The program path is passed through execArgument so it is written in the Exec syntax.
        return "[Desktop Entry]\nType=Application\nName=Job\nExec=" + test::execArgument(program) + "\n";
    }
    static std::string service(const std::string& program) {
        // WantedBy=default.target in [Install] makes the unit one that enabling hooks into the
        // login.
        return "[Service]\nExecStart=" + test::unitArgument(program) + "\n[Install]\nWantedBy=default.target\n";
    }

    // No label counts as loaded or disabled, bootstrap and setDisabled do nothing, and only
    // bootout leaves a trace in `stopped`.
    LaunchControl control() {
        LaunchControl control;
        control.isLoaded = [](const std::string&, const std::string&) { return false; };
        control.disabledLabels = [](const std::string&) { return std::set<std::string>{}; };
        control.bootout = [this](const std::string& domain, const URL& file) {
            stopped.push_back(domain + " " + file.filename().native());
        };
        control.bootstrap = [](const std::string&, const URL&) {};
        control.setDisabled = [](const std::string&, const URL&, const std::string&, bool) {};
        return control;
    }
    // Any path lstat can see counts as owned by uid 1000, the same uid the second callable returns
    // as the current user, so every existing file is the user's own. A path lstat cannot see gives
    // nullopt.
    static platform::FileOwnership ownership() {
        return {[](const fs::path& path) -> std::optional<uid_t> {
                    struct stat st {};
                    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
                    return uid_t{1000};
                },
                [] { return uid_t{1000}; }};
    }
    // Falls back to the recording control() when no LaunchControl is passed. The scanner's roots
    // are places.all(), the same list security() uses.
    StartupScanner startup(std::optional<LaunchControl> launchd = std::nullopt) {
        AppsOptions options;
        options.home = home;
        options.launchRoots = places.all();
        // Shared by both predicate arguments, so each answers false for every label.
        auto none = [](const std::string&) { return false; };
        return StartupScanner(options, launchd ? std::move(*launchd) : control(), none, none,
                              StartupScanner::Layout::freedesktop(places, ownership()));
    }
    SecurityScanner security() {
        // The two temporary folders are the root's tmp and var/tmp, which is why upd and the
        // tmp-linked entry count as temporary.
        SecurityOptions options({}, places.all(), home, false, {(temp / "tmp").native(), (temp / "var/tmp").native()});
        // Every signature check answers the same fixed status, so a finding here cannot come from
        // a file's signature.
        options.check = [](const URL&, bool) { return SignatureStatus::apple(); };
        options.useRules = false;
        // Gives the check the manager's unit folders, so a timer or wants link can be followed to
        // its service.
        options.unitFolders = places.units;
        return SecurityScanner(options, control());
    }
    // Runs one scanner with an empty Exclusions and a default Scope, and returns what it found.
    static ScanContext::Snapshot scan(const ModuleScanner& scanner) {
        ScanContext context{Scope(), Exclusions()};
        scanner.scan(context);
        return context.snapshot();
    }
};

// Matches paths exactly, so a row for a link is found only by the link's path, never by its
// target's. Returns nullptr when nothing matches.
const ScanItem* itemAt(const ScanContext::Snapshot& snapshot, const fs::path& url) {
    for (const auto& item : snapshot.items)
        if (item.url == url) return &item;
    return nullptr;
}

} // namespace

// One list, in the order the session reads its places: the user's autostart
// folder, every folder of the user's manager but the generators' output, the
// shared autostart folders, the system's manager's folders. The user's own
// are the autostart folder and the two unit folders in the home.
TEST(StartupPlaces, OneListOfTheAutostartFoldersAndEveryFolderOfTheManagers) {
    test::TempFolder temp;
    const fs::path home = temp / "home";
    const auto places = LinuxStartupPlaces::under(temp.path(), home / ".config");
    const auto folders = places.folders();
    // The user's autostart folder comes first, then the user's manager folders.
    std::vector<URL> expected{home / ".config/autostart"};
    // Folders whose name starts with "generator" are left out of the expected list.
    for (const auto& folder : places.units.user)
        if (!folder.filename().native().starts_with("generator")) expected.push_back(folder);
    expected.push_back(temp / "etc/xdg/autostart");
    for (const auto& folder : places.units.system)
        if (!folder.filename().native().starts_with("generator")) expected.push_back(folder);
    EXPECT_EQ(places.all(), expected);
    // Whatever the order, each of these eight manager folders must appear somewhere in the list.
    for (const fs::path& needed : {home / ".config/systemd/user", home / ".local/share/systemd/user",
                                  temp / "etc/xdg/systemd/user", temp / "usr/local/share/systemd/user",
                                  temp / "usr/share/systemd/user", temp / "usr/local/lib/systemd/user",
                                  temp / "usr/lib/systemd/user", temp / "etc/systemd/system"})
        EXPECT_NE(std::find(expected.begin(), expected.end(), needed), expected.end()) << needed;
    std::vector<URL> own;
    for (const auto& folder : folders)
        if (folder.own) own.push_back(folder.url);
    // Exactly three folders are the user's own, in list order: the autostart folder and the two
    // unit folders in the home.
    EXPECT_EQ(own, (std::vector<URL>{home / ".config/autostart", home / ".config/systemd/user",
                                     home / ".local/share/systemd/user"}));
    // own() must give the same folders in the same order as the `own` flags of folders().
    EXPECT_EQ(places.own(), own);

    // The session's own lists of folders, and the user's data folder where it has put it.
    test::ScopedEnvironment configDirs("XDG_CONFIG_DIRS", "/srv/xdg-a:relative:/srv/xdg-b");
    test::ScopedEnvironment dataHome("XDG_DATA_HOME", (temp / "data").native());
    const auto live = LinuxStartupPlaces::current();
    // The "relative" entry is dropped; each absolute entry gains "/autostart", in the order given.
    EXPECT_EQ(live.sharedAutostart, (std::vector<URL>{"/srv/xdg-a/autostart", "/srv/xdg-b/autostart"}));
    // The unit folder follows XDG_DATA_HOME rather than staying at ~/.local/share.
    EXPECT_NE(std::find(live.ownUnits.begin(), live.ownUnits.end(), temp / "data/systemd/user"), live.ownUnits.end());
    EXPECT_EQ(AppsOptions::live(6).launchRoots, live.all());
}

// Every place a login starts a program from, each listed by Startup items
// and flagged by the Security check where it runs /tmp/.x/upd: a service in
// each folder of the user's manager, a timer whose service lies in another of
// them, an autostart entry of the shared folder, autostart entries and a unit
// that are links (a dotfiles folder's, one into /tmp, `systemctl --user link`'s),
// links that lead nowhere or loop. Beside them the same places naming a
// system program stay clean, and a unit its manager never reads by that name
// (a same-named one read first, a mask) is neither listed nor flagged.
TEST(StartupPlaces, EveryPlaceALoginStartsFromIsListedAndJudged) {
    Session s;
    const fs::path config = s.home / ".config", units = config / "systemd/user",
                   data = s.home / ".local/share/systemd/user", autostart = config / "autostart";
    const std::string fine = "/usr/bin/true";
    // `listed` and `flagged` say whether a Startup row and a Security finding are expected; an
    // empty text skips that text check.
    struct Case {
        std::string name;
        fs::path job;
        bool listed;
        bool flagged;
        std::string startupSays = {}; // in the Startup item's reason and badge
        std::string checkSays = {};   // in the Security check's finding
    };
    std::vector<Case> cases;
    int n = 0;
    for (const auto& folder : s.places.folders()) {
        // Only the user's manager folders get a pair of services. The counter n keeps names
        // distinct (evil-1, evil-2 and so on), because a same-named unit in a later folder would
        // be hidden by the first.
        if (folder.kind != LinuxStartupPlaces::Kind::userUnits) continue;
        ++n;
        const fs::path evil = s.write(folder.url / ("evil-" + std::to_string(n) + ".service"), Session::service(s.upd));
        const fs::path good = s.write(folder.url / ("fine-" + std::to_string(n) + ".service"), Session::service(fine));
        cases.push_back({"a service in " + folder.url.native(), evil, true, true, s.upd.native()});
        cases.push_back({"a system program's service in " + folder.url.native(), good, true, false, fine});
    }
    // Enabled from the configuration's folder, as `systemctl --user enable` links it.
    s.link(units / "default.target.wants/evil-data.service",
           s.write(data / "evil-data.service", Session::service(s.upd)));
    // The case checks the data folder's file, not the wants link, so the row must name the unit
    // itself.
    cases.push_back({"an enabled service of the data folder", data / "evil-data.service", true, true, s.upd.native()});

    // The timer names no Unit=, so tick.timer leads to tick.service of the same name, found in the
    // data folder.
    const std::string timer = "[Timer]\nOnCalendar=hourly\n[Install]\nWantedBy=timers.target\n";
    s.write(data / "tick.service", Session::service(s.upd));
    s.write(data / "fine-tick.service", Session::service(fine));
    cases.push_back({"a timer whose service lies in the data folder", s.write(units / "tick.timer", timer), true, true,
                     s.upd.native()});
    cases.push_back({"a timer of a system program's service there", s.write(units / "fine-tick.timer", timer), true,
                     false, fine});

    cases.push_back({"a shared autostart entry", s.write(s.temp / "etc/xdg/autostart/evil.desktop", Session::entry(s.upd)),
                     true, true, s.upd.native()});
    cases.push_back({"a system program's shared autostart entry",
                     s.write(s.temp / "etc/xdg/autostart/fine.desktop", Session::entry(fine)), true, false, fine});

    const fs::path dotEvil = s.write(s.home / "dotfiles/autostart/dot.desktop", Session::entry(s.upd));
    const fs::path dotFine = s.write(s.home / "dotfiles/autostart/dot-fine.desktop", Session::entry(fine));
    // This entry runs the fine program yet is flagged, because its link leads into tmp; its
    // severity is checked as "high" below.
    const fs::path inTmp = s.write(s.temp / "tmp/entries/tmp-linked.desktop", Session::entry(fine));
    const fs::path linkedUnit = s.write(s.home / "src/linked/linked.service", Session::service(s.upd));
    const fs::path linkedFine = s.write(s.home / "src/linked/linked-fine.service", Session::service(fine));
    cases.push_back({"an autostart entry linked from a dotfiles folder", s.link(autostart / "dot.desktop", dotEvil), true,
                     true, S::linkedTo(dotEvil.native())});
    cases.push_back({"a system program's entry linked from a dotfiles folder", s.link(autostart / "dot-fine.desktop", dotFine),
                     true, false, S::linkedTo(dotFine.native())});
    cases.push_back({"an autostart entry linked to one in /tmp", s.link(autostart / "tmp-linked.desktop", inTmp), true,
                     true, S::linkedTo(inTmp.native()), std::string(S::checkLinkedIntoTemporary)});
    cases.push_back({"a linked unit", s.link(units / "linked.service", linkedUnit), true, true,
                     S::linkedTo(linkedUnit.native()), std::string(S::checkTemporaryProgram)});
    cases.push_back({"a system program's linked unit", s.link(units / "linked-fine.service", linkedFine), true, false,
                     S::linkedTo(linkedFine.native())});
    // The relative target makes the link point at itself, so the entry is listed and flagged with
    // the loop badge, at severity "medium".
    cases.push_back({"an autostart entry that links to itself", s.link(autostart / "loop.desktop", "loop.desktop"), true,
                     true, std::string(S::badgeLinkLoops), std::string(S::checkLinkLoops)});
    cases.push_back({"a unit linked to a file that is gone", s.link(units / "gone.service", s.home / "src/gone.service"),
                     true, true, std::string(S::badgeLinkNowhere), std::string(S::checkLinkNowhere)});

    // The configuration folder is read before the data folder, so this same.service hides the data
    // folder's one.
    s.write(units / "same.service", Session::service(fine));
    cases.push_back({"a unit found first", units / "same.service", true, false, fine});
    cases.push_back({"a unit of the same name read later", s.write(data / "same.service", Session::service(s.upd)), false,
                     false});
    // A link to /dev/null masks the name, so neither it nor the usr/lib unit of that name is
    // listed or flagged.
    s.link(units / "masked.service", "/dev/null");
    cases.push_back({"a masked unit", units / "masked.service", false, false});
    cases.push_back({"the unit a mask hides", s.write(s.temp / "usr/lib/systemd/user/masked.service", Session::service(s.upd)),
                     false, false});

    const auto listed = Session::scan(s.startup());
    const auto flagged = Session::scan(s.security());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ScanItem* row = itemAt(listed, c.job);
        // An ASSERT returns from the whole test, so the first case that fails stops the loop and
        // leaves later cases unchecked.
        ASSERT_EQ(row != nullptr, c.listed);
        if (row && !c.startupSays.empty()) {
            // The expected text may be in the reason or the badge, so both are searched together.
            EXPECT_NE((row->reason + " " + row->badge.value_or("")).find(c.startupSays), std::string::npos)
                << row->reason << " | " << row->badge.value_or("");
        }
        const ScanItem* finding = itemAt(flagged, c.job);
        ASSERT_EQ(finding != nullptr, c.flagged);
        if (finding && !c.checkSays.empty()) {
            // at() throws if the finding has no "checks" tag, which fails the test.
            EXPECT_NE(finding->tags.at("checks").find(c.checkSays), std::string::npos) << finding->tags.at("checks");
        }
    }
    // These dereferences rely on the loop above having asserted that both rows exist.
    EXPECT_EQ(itemAt(listed, data / "evil-data.service")->category, StartupScanner::userCategory);
    EXPECT_EQ(itemAt(listed, s.temp / "etc/xdg/autostart/evil.desktop")->category, StartupScanner::allUsersCategory);
    // A link's row names the link, and says where it leads.
    EXPECT_NE(itemAt(flagged, units / "linked.service")->reason.find(S::linkedTo(linkedUnit.native())), std::string::npos);
    EXPECT_EQ(itemAt(flagged, autostart / "loop.desktop")->tags.at("severity"), "medium");
    EXPECT_EQ(itemAt(flagged, autostart / "tmp-linked.desktop")->tags.at("severity"), "high");

    // The menu bar's watch of new items judges each place as the check does.
    SecurityOptions watched = s.security().options;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // watchFindings judges one path alone with the same options; for each case, unlisted ones
        // included, it must find something exactly when the scan flagged it.
        EXPECT_EQ(SecurityScanner::watchFindings(c.job, watched).has_value(), c.flagged);
    }
}

// Removing, disabling or quarantining an entry that is a link acts on the
// link in the startup folder: the file it leads to keeps its place, its
// number and its text. A link pointed elsewhere since the scan is left alone.
TEST(StartupPlaces, ActionsOnALinkedEntryTakeTheLinkNeverItsTarget) {
    test::ExecutorFixture fx;
    Session s;
    const fs::path units = s.home / ".config/systemd/user", autostart = s.home / ".config/autostart";
    const fs::path unit = s.write(s.home / "src/linked/linked.service", Session::service(s.upd));
    const fs::path entry = s.write(s.home / "dotfiles/dot.desktop", Session::entry(s.upd));
    const fs::path other = s.write(s.home / "dotfiles/other.desktop", Session::entry(s.upd));
    const fs::path quiet = s.write(s.home / "dotfiles/quiet.desktop", Session::entry("/usr/bin/true"));
    const fs::path linkedUnit = s.link(units / "linked.service", unit);
    const fs::path linkedEntry = s.link(autostart / "dot.desktop", entry);
    const fs::path repointed = s.link(autostart / "repointed.desktop", entry);
    const fs::path toDisable = s.link(autostart / "quiet.desktop", quiet);
    struct Target {
        fs::path file;
        ino_t inode;
        std::string text;
    };
    std::vector<Target> targets;
    // Records each target's inode and text before any action. `other` is recorded too, since it
    // becomes a link's target only after the scan.
    for (const auto& file : {unit, entry, other, quiet}) targets.push_back({file, inodeOf(file), contentOf(file)});

    const SecurityScanner security = s.security();
    const auto flagged = Session::scan(security);
    Executor::Hooks quarantining;
    // The security scanner's prepareRemoval runs first, which is what records the bootout of
    // linked.service in `stopped`.
    quarantining.prepare = [&](const ScanItem& item) { return security.prepareRemoval(item); };
    const LogEntry quarantined =
        fx.perform(test::planned(*itemAt(flagged, linkedUnit), Destination::quarantine), quarantining);
    EXPECT_EQ(quarantined.outcome, Outcome::quarantined) << quarantined.reason.value_or("");
    // symlink_status looks at the link itself, so this checks the link is gone whether or not its
    // target still exists.
    EXPECT_FALSE(fs::exists(fs::symlink_status(linkedUnit)));
    // The quarantined item is still a link, showing the link was moved and not the file it leads
    // to.
    EXPECT_TRUE(isLink(quarantined.destination.value_or("")));
    EXPECT_EQ(s.stopped, Lines{"user linked.service"});

    const StartupScanner startup = s.startup();
    const auto listed = Session::scan(startup);
    Executor::Hooks removing;
    removing.prepare = [&](const ScanItem& item) { return startup.prepareRemoval(item); };
    // The outcome is expected to be movedToTrash; the link itself must show up in the Trash's
    // files folder.
    const LogEntry trashed = fx.perform(test::planned(*itemAt(listed, linkedEntry)), removing);
    EXPECT_EQ(trashed.outcome, Outcome::movedToTrash) << trashed.reason.value_or("");
    EXPECT_FALSE(fs::exists(fs::symlink_status(linkedEntry)));
    EXPECT_TRUE(isLink(fx.trashFiles() / "dot.desktop"));

    fs::remove(repointed);
    // Repointing the link after the scan must make the run refuse it rather than act on a file the
    // scan never saw.
    fs::create_symlink(other, repointed);
    const LogEntry refused = fx.perform(test::planned(*itemAt(listed, repointed)), removing);
    EXPECT_EQ(refused.outcome, Outcome::skippedChangedSinceScan);
    EXPECT_TRUE(isLink(repointed));

    // Turned off the session's way: the user's entry of that name says Hidden,
    // written in place of the link.
    test::RecordingProcessRunner systemctl;
    // A recording runner stands in for systemctl, so disabling runs no real command.
    const StartupScanner turning =
        s.startup(LaunchControl::systemd(s.places, "/usr/bin/systemctl", systemctl.runner(), Session::ownership()));
    // Disabling writes the user's entry of that name with Hidden=true in the link's place; the
    // link's target, quiet.desktop, stays as it was.
    EXPECT_NO_THROW(turning.setEnabled(*itemAt(listed, toDisable), false));
    EXPECT_FALSE(isLink(toDisable));
    const auto written = platform::DesktopEntry::read(toDisable);
    ASSERT_TRUE(written);
    EXPECT_EQ(written->boolean(platform::DesktopEntry::mainGroup, "Hidden"), true);

    // After every action, each target keeps its inode and its text.
    for (const auto& target : targets) {
        SCOPED_TRACE(target.file.native());
        EXPECT_EQ(inodeOf(target.file), target.inode);
        EXPECT_EQ(contentOf(target.file), target.text);
    }
}

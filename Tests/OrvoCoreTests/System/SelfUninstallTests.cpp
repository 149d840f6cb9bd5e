/*
 * Tests the self-uninstall plan and running it. A plan lists data places first and the installed
 * program last, and keeps places that need an administrator in a separate list.
 * `SelfUninstall::run` goes through a fixed order: unregister login, clear notifications, trash
 * each place, then quit. It returns one `Step` per stage and hands the same steps to quit. A fake
 * environment records every call and moves items into a fixture folder unless they are refused,
 * while the live test uses the real Trash of a temporary home.
 */
#include "OrvoCore/System/SelfUninstall.hpp"
#include "Platform/Errors.hpp"
#include "Platform/Trash.hpp"
#include "Support/Core/MacOSSelfUninstallPlan.hpp"
#include "Support/TempFolder.hpp"

#include <gtest/gtest.h>

#include <set>

using namespace orvo;
namespace fs = std::filesystem;
using SelfUninstall::Step;
using URL = std::filesystem::path;

namespace {

// An environment that records every call in order; `trash` moves into a folder of
// the fixture unless the place is listed in `refuse`.
struct FakeEnvironment {
    // Call names in order, with only the file name for each trash call.
    std::vector<std::string> calls;
    // The steps handed to quit, kept so they can be compared with what `run` returns.
    std::vector<Step> quitSteps;
    std::set<URL> refuse;
    URL trashFolder;

    SelfUninstallEnvironment environment() {
        SelfUninstallEnvironment e;
        e.unregisterLogin = [this] { calls.push_back("unregisterLogin"); };
        e.clearNotifications = [this] { calls.push_back("clearNotifications"); };
        e.trash = [this](const URL& place) {
            calls.push_back("trash " + place.filename().string());
            // The message of this error becomes the text of the failed step, as the bundle test
            // shows.
            if (refuse.count(place)) throw UserError("“" + place.filename().string() + "” is on a read-only volume.");
            // Moves the item within the same temporary folder.
            fs::rename(place, trashFolder / place.filename());
        };
        e.quit = [this](const std::vector<Step>& steps) {
            calls.push_back("quit");
            quitSteps = steps;
        };
        return e;
    }
};

struct SelfUninstallRun : ::testing::Test {
    test::TempFolder tmp;
    URL home = tmp.folder("home");
    URL bundle = tmp.folder("Applications/Orvo Clean.app");
    // Built from the macOS layout helper with "x.y" as the identifier that names the preferences
    // file.
    SelfUninstallPlan plan = macOSSelfUninstallPlan(bundle, home, "x.y");
    FakeEnvironment fake{.trashFolder = tmp.folder("Trash")};

    // Data place 0 is the support folder and 1 is the preferences file, in the order the layout
    // test shows.
    URL support() const { return plan.data.at(0); }
    URL preferences() const { return plan.data.at(1); }
    // One file in each data place, so both exist to be trashed.
    void installData() {
        tmp.write("home/Library/Application Support/Orvo Clean/actions.jsonl", "{}\n");
        tmp.write("home/Library/Preferences/x.y.plist", "<plist/>");
    }
};

} // namespace

TEST(SelfUninstallPlan, TheOriginalLayoutNamesDataThenTheBundle) {
    const auto plan = macOSSelfUninstallPlan("/Applications/Orvo Clean.app", "/Users/a", "x.y");
    EXPECT_EQ(plan.locations(), (std::vector<URL>{"/Users/a/Library/Application Support/Orvo Clean",
                                                  "/Users/a/Library/Preferences/x.y.plist",
                                                  "/Applications/Orvo Clean.app"}));
    // This layout leaves nothing for an administrator.
    EXPECT_TRUE(plan.needsAdministrator.empty());
}

TEST(SelfUninstallPlan, ThisSystemsLayoutNamesOurRealPlacesAndLeavesTheHelperToAnAdministrator) {
    auto paths = platform::Paths::forHome("/home/a");
    paths.configHome = "/home/a/conf"; // as $XDG_CONFIG_HOME would
    // The service file goes to `needsAdministrator`, not to the places that get trashed.
    const auto plan = SelfUninstallPlan::makeLinux("/home/a/Applications/OrvoClean.AppImage", paths,
                                                   "com.krellwicklabs.orvoclean",
                                                   {"/etc/systemd/system/orvoclean-helper.service"});
    // Data comes first and the program last. The settings and autostart files follow the
    // overridden `configHome`.
    EXPECT_EQ(plan.locations(), (std::vector<URL>{"/home/a/.local/share/Orvo Clean",
                                                  "/home/a/conf/Orvo Clean/com.krellwicklabs.orvoclean.plist",
                                                  "/home/a/conf/autostart/com.krellwicklabs.orvoclean.desktop",
                                                  "/home/a/Applications/OrvoClean.AppImage"}));
    EXPECT_EQ(plan.data.at(1), paths.settingsFile());
    EXPECT_EQ(plan.needsAdministrator, std::vector<URL>{"/etc/systemd/system/orvoclean-helper.service"});
}

TEST(SelfUninstallPlan, TheInstalledProgramIsNeverASharedFolder) {
    test::TempFolder tmp;
    const URL image = tmp.write("Applications/OrvoClean-x86_64.AppImage", "ELF");
    const URL bundleProgram = tmp.write("Applications/Orvo Clean.app/orvo-clean", "ELF");
    const URL binProgram = tmp.write("local/bin/orvo-clean", "ELF");
    const URL imageFolder = tmp.folder("not-an-image");
    struct Case { const char* name; URL program; std::optional<URL> appImage; URL expected; };
    // A given AppImage is used only when it names an existing file by an absolute path; a folder,
    // a missing file or a relative path falls back to the program. A program inside a `.app`
    // folder gives that folder, and any other program stays itself.
    const Case cases[] = {
        {"started from an AppImage", "/tmp/.mount_Orvo/usr/bin/orvo-clean", image, image},
        {"a folder bundle of its own", bundleProgram, std::nullopt, bundleProgram.parent_path()},
        {"installed beside other programs", binProgram, std::nullopt, binProgram},
        {"$APPIMAGE naming a folder", binProgram, imageFolder, binProgram},
        {"$APPIMAGE naming nothing", binProgram, tmp / "gone.AppImage", binProgram},
        {"$APPIMAGE relative", binProgram, URL("OrvoClean.AppImage"), binProgram},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SelfUninstallPlan::installedProgram(c.program, c.appImage), c.expected);
    }
}

TEST_F(SelfUninstallRun, TrashesDataThenTheBundleBetweenUnregisteringAndQuitting) {
    installData();
    const auto steps = SelfUninstall::run(plan, fake.environment());
    EXPECT_EQ(steps, (std::vector<Step>{Step::unregisteredLogin(), Step::clearedNotifications(),
                                        Step::trashed(support()), Step::trashed(preferences()),
                                        Step::trashed(bundle), Step::quit()}));
    // Each trash call names the place's file name, in plan order, between clearing notifications
    // and quitting.
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"unregisterLogin", "clearNotifications", "trash Orvo Clean",
                                                    "trash x.y.plist", "trash Orvo Clean.app", "quit"}));
    EXPECT_EQ(fake.quitSteps, steps);
    EXPECT_TRUE(fs::exists(fake.trashFolder / "Orvo Clean.app"));
    EXPECT_EQ(test::readFile(fake.trashFolder / "x.y.plist"), "<plist/>");
}

TEST_F(SelfUninstallRun, MissingPlacesAreSkippedAndASecondRunFindsNothing) {
    // Only the support folder is written, so the preferences file is missing.
    tmp.write("home/Library/Application Support/Orvo Clean/actions.jsonl");
    auto steps = SelfUninstall::run(plan, fake.environment());
    // A missing place still gets its own step in its slot and no trash call.
    EXPECT_EQ(steps.at(3), Step::missing(preferences()));
    EXPECT_EQ(steps.at(2), Step::trashed(support()));
    EXPECT_EQ(steps.at(4), Step::trashed(bundle));

    fake.calls.clear();
    steps = SelfUninstall::run(plan, fake.environment());
    EXPECT_EQ(steps, (std::vector<Step>{Step::unregisteredLogin(), Step::clearedNotifications(),
                                        Step::missing(support()), Step::missing(preferences()),
                                        Step::missing(bundle), Step::quit()}));
    // On the second run every place is missing, so trash is never called.
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"unregisterLogin", "clearNotifications", "quit"}));
}

TEST_F(SelfUninstallRun, ALinkToNothingCountsAsMissing) {
    tmp.folder("home/Library/Application Support");
    // The link itself exists but points at nothing, and it is reported as missing.
    fs::create_directory_symlink(tmp / "nowhere", support());
    const auto steps = SelfUninstall::run(plan, fake.environment());
    EXPECT_EQ(steps.at(2), Step::missing(support()));
}

TEST_F(SelfUninstallRun, ABundleThatWontMoveIsReportedAndQuitStillFollows) {
    installData();
    // Trashing the bundle throws, which `run` records as a failed step.
    fake.refuse = {bundle};
    const auto steps = SelfUninstall::run(plan, fake.environment());
    EXPECT_EQ(steps, (std::vector<Step>{Step::unregisteredLogin(), Step::clearedNotifications(),
                                        Step::trashed(support()), Step::trashed(preferences()),
                                        Step::failed(bundle, "“Orvo Clean.app” is on a read-only volume."),
                                        Step::quit()}));
    EXPECT_EQ(fake.calls.back(), "quit");
    EXPECT_EQ(fake.quitSteps, steps);
    // The refused bundle stays where it was.
    EXPECT_TRUE(fs::exists(bundle));
}

TEST_F(SelfUninstallRun, AFailureOnTheWayStopsNothingAfterIt) {
    installData();
    fake.refuse = {support()};
    const auto steps = SelfUninstall::run(plan, fake.environment());
    // A failure on the first data place doesn't stop the steps after it.
    EXPECT_EQ(steps.at(2).kind, Step::Kind::failed);
    EXPECT_EQ(steps.at(3), Step::trashed(preferences()));
    EXPECT_EQ(steps.at(4), Step::trashed(bundle));
    EXPECT_EQ(steps.back(), Step::quit());
}

TEST(SelfUninstallLive, ItemsGoToTheFreedesktopTrashOfTheGivenHome) {
    test::TempFolder tmp;
    const auto paths = platform::Paths::forHome(tmp.path());
    const URL program = tmp.write("Applications/OrvoClean.AppImage", "ELF");
    // No administrator places are given here.
    const auto plan = SelfUninstallPlan::makeLinux(program, paths, "com.krellwicklabs.orvoclean");
    tmp.write(".local/share/Orvo Clean/actions.jsonl", "{}\n");
    tmp.write(".config/Orvo Clean/com.krellwicklabs.orvoclean.plist", "<plist/>");

    std::vector<Step> quitSteps;
    bool cleared = false;
    // The live environment is built with callbacks for clearing notifications and quitting. Its
    // trash goes into the freedesktop Trash of `paths`.
    auto environment = SelfUninstallEnvironment::live([&] { cleared = true; },
                                                      [&](const std::vector<Step>& steps) { quitSteps = steps; }, paths);
    const auto steps = SelfUninstall::run(plan, environment);

    const URL files = paths.homeTrash() / "files";
    // The autostart entry (data place 2) was never written, so it is missing.
    EXPECT_EQ(steps, (std::vector<Step>{Step::unregisteredLogin(), Step::clearedNotifications(),
                                        Step::trashed(plan.data[0]), Step::trashed(plan.data[1]),
                                        Step::missing(plan.data[2]), Step::trashed(program), Step::quit()}));
    EXPECT_TRUE(cleared);
    EXPECT_EQ(quitSteps, steps);
    EXPECT_TRUE(fs::exists(files / "Orvo Clean" / "actions.jsonl"));
    EXPECT_TRUE(fs::exists(files / "OrvoClean.AppImage"));
    // Each item sent to the Trash gets a `.trashinfo` file in the Trash's info folder.
    EXPECT_TRUE(fs::exists(paths.homeTrash() / "info" / "OrvoClean.AppImage.trashinfo"));
    EXPECT_FALSE(fs::exists(program));
}

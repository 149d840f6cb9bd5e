// The self-uninstall command over a fake home and a recording environment: the
// order of its steps, the program that stays unless it is an Orvo Clean app of
// its own, and the quit that comes last.

#include "OrvoCleanApp/App/SelfUninstallCommand.hpp"
#include "Support/Core/MacOSSelfUninstallPlan.hpp"
#include "Support/Platform/ManualMainExecutor.hpp"
#include "Support/TempFolder.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

using namespace orvo;
using namespace orvo::test;
using Kind = SelfUninstall::Step::Kind;
using Strings = std::vector<std::string>;
namespace fs = std::filesystem;
using URL = fs::path;

namespace {

// The identifier given both to the plan and to the refusal check; a bundle whose information list
// names another one is not the app's own.
constexpr const char* appID = "com.krellwicklabs.orvoclean";

// Each environment function appends a line to calls, so a test can compare the exact order of
// confirm, unregister, clear, trash, tell and quit.
class SelfUninstallCommandTest : public ::testing::Test {
protected:
    TempFolder temp;
    URL home = temp.folder("home");
    URL trash = temp.folder("Trash");
    // Work handed to main waits until drain() runs it, which shows whether a call happens during
    // run or only after it returns.
    std::shared_ptr<ManualMainExecutor> main = std::make_shared<ManualMainExecutor>();
    Strings calls;
    bool confirmAnswer = true;
    std::string confirmedBody;
    // Files that the package check in environment() reports as managed by a package.
    std::set<URL> packaged;

    // An app bundle named `name` whose information list names `identifier`.
    URL bundle(const std::string& name, const std::string& identifier) {
        // Builds a minimal bundle: an executable under Contents/MacOS and an Info.plist whose
        // CFBundleIdentifier is identifier.
        URL app = temp.folder(name);
        fs::create_directories(app / "Contents/MacOS");
        std::ofstream(app / "Contents/MacOS/OrvoClean") << "program";
        std::ofstream(app / "Contents/Info.plist")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
               "<key>CFBundleIdentifier</key><string>"
            << identifier << "</string></dict></plist>\n";
        return app;
    }

    // Creates the two data locations the plan lists, the support folder and the preferences file,
    // so they are trashed rather than recorded missing.
    void writeData() {
        temp.write("home/Library/Application Support/Orvo Clean/ActionLog.jsonl", "{}\n");
        temp.write("home/Library/Preferences/com.krellwicklabs.orvoclean.plist", "<plist/>");
    }

    SelfUninstallCommand::Environment environment(const URL& program) {
        SelfUninstallCommand::Environment made;
        // The plan is computed from program, home and appID each time it is asked for.
        made.plan = [this, program] { return macOSSelfUninstallPlan(program, home, appID); };
        made.confirm = [this](const std::string& title, const std::string& body) {
            calls.push_back("confirm " + title);
            confirmedBody = body;
            return confirmAnswer;
        };
        made.actions.unregisterLogin = [this] { calls.emplace_back("unregister"); };
        made.actions.clearNotifications = [this] { calls.emplace_back("clear"); };
        made.actions.trash = [this](const URL& place) {
            calls.push_back("trash " + place.filename().string());
            // Trashing is a rename into the temporary Trash folder, so a test can check what moved
            // there. A rename onto an existing non-empty folder of that name fails, which is why
            // the refusal cases empty the Trash between rounds.
            fs::rename(place, trash / place.filename());
        };
        made.programRefusal = [this](const URL& place) {
            // The real refusal check, with package ownership looked up in packaged.
            return SelfUninstallCommand::programRefusal(place, appID,
                                                        [this](const URL& file) { return packaged.contains(file); });
        };
        made.tell = [this](const std::string& title, const std::string& body) {
            calls.push_back("tell " + title + " / " + body);
        };
        made.quit = [this] { calls.emplace_back("quit"); };
        made.main = main;
        return made;
    }
};

} // namespace

TEST_F(SelfUninstallCommandTest, CancelChangesNothing) {
    writeData();
    URL app = bundle("Orvo Clean.app", appID);
    confirmAnswer = false;
    // A declined confirmation returns no steps and performs no action.
    EXPECT_TRUE(SelfUninstallCommand::run(environment(app)).empty());
    main->drain();
    EXPECT_EQ(calls, Strings{"confirm Uninstall Orvo Clean?"});
    EXPECT_TRUE(fs::exists(app));
    EXPECT_TRUE(fs::exists(home / "Library/Preferences/com.krellwicklabs.orvoclean.plist"));
}

TEST_F(SelfUninstallCommandTest, AnAppOfItsOwnGoesLastAndTheQuitComesAfterTheCommand) {
    writeData();
    URL app = bundle("Orvo Clean.app", appID);
    auto steps = SelfUninstallCommand::run(environment(app));
    EXPECT_EQ(confirmedBody, "These go to the Trash, the app last:\n• " + (home / "Library/Application Support/Orvo Clean").string() +
                                 "\n• " + (home / "Library/Preferences/com.krellwicklabs.orvoclean.plist").string() +
                                 "\n• " + app.string() +
                                 "\n• The \"Open at login\" registration is removed and pending notifications are "
                                 "cancelled.\n\nThe action log can't record the final step, because it goes to the "
                                 "Trash with the app. Then Orvo Clean quits.");
    // Expected order: login registration, notifications, the data folder, the preferences file and
    // the app last; the quit is posted to main and so is missing here.
    EXPECT_EQ(calls, (Strings{"confirm Uninstall Orvo Clean?", "unregister", "clear", "trash Orvo Clean",
                              "trash com.krellwicklabs.orvoclean.plist", "trash Orvo Clean.app"}))
        << "the quit waits until the command has returned";
    ASSERT_EQ(steps.size(), 6u);
    EXPECT_EQ(steps[4], SelfUninstall::Step::trashed(app));
    EXPECT_EQ(steps[5], SelfUninstall::Step::quit());
    main->drain();
    EXPECT_EQ(calls.back(), "quit");
    // Seven calls, confirm plus five actions plus quit, so no tell came before the quit.
    EXPECT_EQ(calls.size(), 7u) << "no final message";
    EXPECT_TRUE(fs::exists(trash / "Orvo Clean.app"));
}

TEST_F(SelfUninstallCommandTest, AProgramThatIsNoAppOfItsOwnStaysWithItsReason) {
    struct Case {
        std::string name;
        std::function<URL()> program;
        std::string reason;
    };
    const std::vector<Case> cases{
        {"build folder", [&] { return temp.write("build/debug/Sources/OrvoCleanApp/OrvoClean", "program"); },
         SelfUninstallCommand::notABundle},
        {"shared bin folder", [&] { return temp.write("usr/bin/orvoclean", "program"); },
         SelfUninstallCommand::notABundle},
        {"another app's bundle", [&] { return bundle("Other.app", "org.example.other"); },
         SelfUninstallCommand::notABundle},
        {"package-managed bundle",
         [&] {
             URL app = bundle("opt/Orvo Clean.app", appID);
             packaged.insert(app);
             return app;
         },
         SelfUninstallCommand::packageManaged},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        calls.clear();
        // Data is written again each round, since the previous round moved it into the Trash.
        writeData();
        URL program = test.program();
        auto steps = SelfUninstallCommand::run(environment(program));
        ASSERT_EQ(steps.size(), 6u);
        // The data folder is trashed at step 2 although the program itself is refused at step 4.
        EXPECT_EQ(steps[2], SelfUninstall::Step::trashed(home / "Library/Application Support/Orvo Clean"));
        EXPECT_EQ(steps[4], SelfUninstall::Step::failed(program, test.reason));
        EXPECT_TRUE(fs::exists(program)) << "never trashed";
        main->drain();
        ASSERT_GE(calls.size(), 2u);
        // The message telling the user to move the app by hand comes just before the quit and ends
        // with the case's reason in parentheses.
        EXPECT_EQ(calls[calls.size() - 2], "tell The app itself couldn't be moved / Its data is in the Trash. Move "
                                           "Orvo Clean to the Trash from the Finder (" +
                                               test.reason + ").");
        EXPECT_EQ(calls.back(), "quit");
        fs::remove_all(trash);
        fs::create_directories(trash);
    }
}

// No writeData here, so both data locations are recorded missing, and the single AppImage file,
// though no bundle, is still trashed as the program.
TEST_F(SelfUninstallCommandTest, MissingDataIsRecordedAndAnAppImageMayGo) {
    URL image = temp.write("Applications/Orvo-Clean-x86_64.AppImage", "image");
    auto steps = SelfUninstallCommand::run(environment(image));
    EXPECT_EQ(steps, (std::vector<SelfUninstall::Step>{
                         SelfUninstall::Step::unregisteredLogin(), SelfUninstall::Step::clearedNotifications(),
                         SelfUninstall::Step::missing(home / "Library/Application Support/Orvo Clean"),
                         SelfUninstall::Step::missing(home / "Library/Preferences/com.krellwicklabs.orvoclean.plist"),
                         SelfUninstall::Step::trashed(image), SelfUninstall::Step::quit()}));
    main->drain();
    EXPECT_EQ(calls.back(), "quit");
}

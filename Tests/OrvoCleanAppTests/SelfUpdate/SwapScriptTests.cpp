// The swap at quit, run for real: /bin/sh runs the script against temporary
// bundles while a child process stands in for the application that quits.
#include "OrvoCleanApp/SelfUpdate/SelfUpdateManager.hpp"
#include "Support/EscapedPaths.hpp"
#include "Support/TempFolder.hpp"

#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

using namespace orvo;
namespace fs = std::filesystem;

namespace {

class SwapScript : public ::testing::Test {
protected:
    test::TempFolder temp;
    // Every character a shell could misread, to show each path stays one argument.
    fs::path apps = temp.folder("Apps with 'quotes' $(touch pwned) & `spaces`; *");
    fs::path target = apps / "OrvoClean.app";
    fs::path staged = apps / ".OrvoClean-Update-1.app";
    fs::path backup = apps / ".OrvoClean-Prev-1.app";
    fs::path relaunched = temp / "relaunched";

    void SetUp() override {
        temp.write(fs::relative(target, temp.path()) / "Contents/Version", "old");
        temp.write(fs::relative(target, temp.path()) / "Contents/MacOS/OrvoClean", "#!/bin/sh\nexit 0\n");
        temp.write(fs::relative(staged, temp.path()) / "Contents/Version", "new");
    }

    // The new bundle's program: it notes that it ran, and where from.
    void giveStagedAProgram() {
        auto program = temp.write(fs::relative(staged, temp.path()) / "Contents/MacOS/OrvoClean",
                                  "#!/bin/sh\necho \"$0\" > " + test::shellWord(relaunched.string()) + "\n");
        ::chmod(program.c_str(), 0755);
    }

    // A process standing in for the application: it runs until the test ends it.
    static pid_t startApplication() {
        pid_t pid = 0;
        const char* argv[] = {"/bin/sleep", "600", nullptr};
        if (::posix_spawn(&pid, "/bin/sleep", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return -1;
        return pid;
    }

    static int waitFor(pid_t pid) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Runs the swap while the stand-in quits; returns the script's exit status.
    int swapAtQuit(const fs::path& stagedPath) {
        const bool hadTarget = fs::exists(target);
        const pid_t application = startApplication();
        const int script = SelfUpdateManager::launchSwapAndRelaunch(application, stagedPath, target, backup);
        // The script runs in a session of its own, so it outlives the application.
        EXPECT_EQ(::getsid(script), script);
        // Nothing moves while the application still runs.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(fs::exists(target), hadTarget);
        if (hadTarget) {
            EXPECT_EQ(test::readFile(target / "Contents/Version"), "old");
        }
        EXPECT_TRUE(fs::exists(stagedPath) || stagedPath != staged);
        // The application quits (and is gone once reaped).
        ::kill(application, SIGTERM);
        waitFor(application);
        return waitFor(script);
    }

    // The relaunched program makes its file before it writes its line: wait for the line,
    // not only the file, or a busy machine catches it in between.
    bool waitForRelaunch() const {
        auto written = [&] { return fs::exists(relaunched) && !test::readFile(relaunched).empty(); };
        for (int i = 0; i < 400 && !written(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return written();
    }
};

} // namespace

TEST_F(SwapScript, AfterTheApplicationEndsTheTargetIsReplacedRelaunchedAndTheBackupRemoved) {
    giveStagedAProgram();
    EXPECT_EQ(swapAtQuit(staged), 0);
    EXPECT_EQ(test::readFile(target / "Contents/Version"), "new");
    EXPECT_FALSE(fs::exists(staged));
    EXPECT_FALSE(fs::exists(backup));
    ASSERT_TRUE(waitForRelaunch());
    EXPECT_EQ(test::readFile(relaunched), (target / "Contents/MacOS/OrvoClean").string() + "\n");
    EXPECT_FALSE(fs::exists(apps / "pwned"));
    EXPECT_FALSE(fs::exists("pwned"));
}

TEST_F(SwapScript, AFailedRelaunchKeepsTheBackupBesideTheNewBundle) {
    // The staged bundle has no program to start.
    EXPECT_EQ(swapAtQuit(staged), 0);
    EXPECT_EQ(test::readFile(target / "Contents/Version"), "new");
    EXPECT_EQ(test::readFile(backup / "Contents/Version"), "old");
    EXPECT_FALSE(fs::exists(relaunched));
}

TEST_F(SwapScript, AFailedSecondMoveRollsTheOldBundleBack) {
    EXPECT_EQ(swapAtQuit(apps / ".OrvoClean-Update-gone.app"), 1);
    EXPECT_EQ(test::readFile(target / "Contents/Version"), "old");
    EXPECT_FALSE(fs::exists(backup));
    EXPECT_TRUE(fs::exists(staged)); // only the copy it was given is its business
    EXPECT_FALSE(fs::exists(relaunched));
}

TEST_F(SwapScript, AFailedFirstMoveRemovesTheStagedCopyAndTouchesNothingElse) {
    fs::remove_all(target);
    giveStagedAProgram();
    EXPECT_EQ(swapAtQuit(staged), 1);
    EXPECT_FALSE(fs::exists(staged));
    EXPECT_FALSE(fs::exists(target));
    EXPECT_FALSE(fs::exists(backup));
    EXPECT_FALSE(fs::exists(relaunched));
}

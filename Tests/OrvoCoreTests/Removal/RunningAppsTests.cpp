#include "OrvoCore/Removal/RunningApps.hpp"
#include "Platform/Processes.hpp"
#include "Support/TempFolder.hpp"

#include <csignal>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace orvo;
namespace fs = std::filesystem;

namespace {

std::string infoPlist(const std::string& bundleID) {
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict>
<key>CFBundleIdentifier</key><string>)" +
           bundleID + R"(</string>
<key>CFBundleExecutable</key><string>sleeper</string>
</dict></plist>
)";
}

// A fixture application: a copy of a small system program inside X.app.
fs::path makeApp(const test::TempFolder& tmp, const std::string& name, const std::string& bundleID) {
    fs::path app = tmp / name;
    tmp.write(name + "/Contents/Info.plist", infoPlist(bundleID));
    fs::create_directories(app / "Contents/MacOS");
    fs::copy_file("/bin/sleep", app / "Contents/MacOS/sleeper");
    fs::permissions(app / "Contents/MacOS/sleeper", fs::perms::owner_all);
    return app;
}

// Runs the program and makes sure it is gone and reaped when the test ends.
class Child {
public:
    explicit Child(const fs::path& program) {
        std::string path = program.string();
        char arg0[] = "sleeper";
        char arg1[] = "600";
        char* argv[] = {arg0, arg1, nullptr};
        if (::posix_spawn(&pid_, path.c_str(), nullptr, nullptr, argv, environ) != 0) pid_ = -1;
    }
    ~Child() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    pid_t pid() const { return pid_; }
    // Waits for the end and gives the wait status.
    int reap() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return status;
    }

private:
    pid_t pid_ = -1;
};

std::string uniqueID() { return "com.example.orvotest.p" + std::to_string(::getpid()); }

} // namespace

TEST(RunningApps, ARunningFixtureAppIsSeenContainedAndQuit) {
    test::TempFolder tmp;
    const std::string id = uniqueID();
    fs::path app = makeApp(tmp, "Apps/X.app", id);
    fs::path copy = makeApp(tmp, "Copies/X.app", id); // same identifier, not running
    tmp.folder("Apps/X.app-old");
    Child child(app / "Contents/MacOS/sleeper");
    ASSERT_GT(child.pid(), 0);
    platform::forgetRunningApplications();

    EXPECT_TRUE(RunningApps::isRunning(id));
    EXPECT_FALSE(RunningApps::isRunning(id + ".other"));
    EXPECT_FALSE(RunningApps::isRunning(""));

    EXPECT_TRUE(RunningApps::contains(app));
    EXPECT_TRUE(RunningApps::contains(tmp / "Apps"));                         // holds the app
    EXPECT_TRUE(RunningApps::contains(app / "Contents/Info.plist"));           // inside the app
    EXPECT_TRUE(RunningApps::contains(tmp / "Apps/./X.app/Contents/../Contents")); // standardised first
    EXPECT_FALSE(RunningApps::contains(tmp / "Apps/X.app-old"));              // a sibling sharing the prefix
    EXPECT_FALSE(RunningApps::contains(tmp / "Apps/X.ap"));
    EXPECT_FALSE(RunningApps::contains(copy));                                // a copy elsewhere

    RunningApps::quit(id);
    int status = child.reap();
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_FALSE(RunningApps::isRunning(id));
    EXPECT_FALSE(RunningApps::contains(app));
}

TEST(RunningApps, TheBundleIsTheNearestAppFolderWithAnInfoPlist) {
    test::TempFolder tmp;
    const std::string id = uniqueID() + ".inner";
    // The outer folder has no Info.plist, so it is not a bundle; the helper inside is.
    fs::path inner = makeApp(tmp, "Outer.app/Contents/Helpers/Inner.app", id);
    Child child(inner / "Contents/MacOS/sleeper");
    ASSERT_GT(child.pid(), 0);
    platform::forgetRunningApplications();

    bool found = false;
    for (const auto& running : platform::runningApplications()) {
        if (running.pid != child.pid()) continue;
        found = true;
        EXPECT_EQ(running.bundleURL, inner);
        EXPECT_EQ(running.bundleIdentifier, id);
    }
    EXPECT_TRUE(found);
}

// A program without a bundle, known by its executable's name: the first process
// is asked to quit, never a helper it started from the same program.
TEST(RunningApps, AProgramKnownByNameIsSeenAndOnlyItsFirstProcessIsQuit) {
    test::TempFolder tmp;
    const std::string id = uniqueID() + ".program";
    const std::string name = "orvo-browser-" + std::to_string(::getpid());
    const fs::path program = tmp / name;
    fs::copy_file("/bin/sh", program);
    fs::permissions(program, fs::perms::owner_all);
    const RunningApps::ProgramNames programs{{id, {"elsewhere", name}}};
    EXPECT_FALSE(RunningApps::isRunning(id, programs));

    // The shell starts itself again as its helper (which stays a shell, as
    // "sleep" is not its last command), then waits.
    pid_t browser = -1;
    const std::string script = "\"" + program.string() + "\" -c 'sleep 600; :' & wait";
    char arg0[] = "browser";
    char arg1[] = "-c";
    std::string body = script;
    char* argv[] = {arg0, arg1, body.data(), nullptr};
    // In a process group of its own, so that however the test ends, the helper and its sleep stop too,
    // even a sleep started after the test last looked: a stray one would outlive the run.
    posix_spawnattr_t group;
    posix_spawnattr_init(&group);
    posix_spawnattr_setpgroup(&group, 0);
    posix_spawnattr_setflags(&group, POSIX_SPAWN_SETPGROUP);
    const int spawned = ::posix_spawn(&browser, program.c_str(), nullptr, &group, argv, environ);
    posix_spawnattr_destroy(&group);
    ASSERT_EQ(spawned, 0);
    struct StopGroup {
        pid_t group;
        ~StopGroup() { ::kill(-group, SIGKILL); }
    } stopGroup{browser};
    pid_t helper = -1;
    for (int i = 0; i < 500 && helper < 0; ++i) {
        platform::forgetRunningApplications();
        for (const auto& process : platform::runningProcesses())
            if (process.parent == browser && process.executable == program) helper = process.pid;
        if (helper < 0) ::usleep(10'000);
    }
    ASSERT_GT(helper, 0);

    EXPECT_TRUE(RunningApps::isRunning(id, programs));
    EXPECT_FALSE(RunningApps::isRunning(id + ".other", programs));
    EXPECT_FALSE(RunningApps::isRunning(id)); // this system's own table knows no such program

    RunningApps::quit(id, programs);
    int status = 0;
    ::waitpid(browser, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    platform::forgetRunningApplications();
    bool helperRuns = false;
    for (const auto& process : platform::runningProcesses()) {
        if (process.pid == helper) helperRuns = process.executable == program; // not asked
        if (process.parent == helper) ::kill(process.pid, SIGKILL);         // its sleep
    }
    EXPECT_TRUE(helperRuns);
}

TEST(RunningApps, TheBrowsersOfThisSystemAreKnownByTheirPrograms) {
    const auto& names = RunningApps::programNames();
    EXPECT_EQ(names.at("com.google.Chrome"), std::vector<std::string>{"chrome"});
    EXPECT_EQ(names.at("org.mozilla.firefox"), (std::vector<std::string>{"firefox", "firefox-esr", "firefox-bin"}));
    // Safari and Arc have no version here.
    EXPECT_FALSE(names.contains("com.apple.Safari"));
    EXPECT_FALSE(names.contains("company.thebrowser.Browser"));
}

// The program as a user starts it: on the offscreen platform, over a fresh home.

#include "Support/TempFolder.hpp"

#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

using namespace orvo::test;

// Runs the built program at the path in ORVO_PROGRAM as a separate process and expects it to show
// its window, print "shown" and exit with code 0 after the delay given in --quit-after-shown.
TEST(Program, StartsShowsTheMainWindowAndQuitsCleanly) {
    // Every home and XDG folder points inside the temporary folder, and the offscreen platform
    // needs no display, so the run cannot touch the real home of whoever runs the tests.
    TempFolder home;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("HOME", QString::fromStdString(home.path().string()));
    environment.insert("XDG_DATA_HOME", QString::fromStdString((home / "data").string()));
    environment.insert("XDG_CONFIG_HOME", QString::fromStdString((home / "config").string()));
    environment.insert("XDG_CACHE_HOME", QString::fromStdString((home / "cache").string()));
    auto runtime = home.folder("runtime");
    // The XDG base directory rules want the runtime folder accessible by its owner alone, and Qt
    // warns about other permissions.
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    environment.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime.string()));

    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(ORVO_PROGRAM, {"--quit-after-shown=200"});
    ASSERT_TRUE(program.waitForStarted(10000));
    // Waits up to 60 seconds; on a timeout the program's error output is shown with the failure.
    ASSERT_TRUE(program.waitForFinished(60000)) << program.readAllStandardError().toStdString();
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
    EXPECT_EQ(program.readAllStandardOutput().toStdString(), "shown\n");
    // Its own data went where the environment said, not into the real home.
    EXPECT_TRUE(std::filesystem::exists(home / "data" / "Orvo Clean" / "Logs"));
}

// Both starts share one environment, so they see the same home and runtime folders; the first
// stays up with a long delay while the second is started against it.
TEST(Program, ASecondStartBringsTheRunningOneForwardAndEnds) {
    TempFolder home;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("HOME", QString::fromStdString(home.path().string()));
    environment.insert("XDG_DATA_HOME", QString::fromStdString((home / "data").string()));
    environment.insert("XDG_CONFIG_HOME", QString::fromStdString((home / "config").string()));
    environment.insert("XDG_CACHE_HOME", QString::fromStdString((home / "cache").string()));
    auto runtime = home.folder("runtime");
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    environment.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime.string()));

    QProcess first;
    first.setProcessEnvironment(environment);
    first.start(ORVO_PROGRAM, {"--quit-after-shown=60000"});
    ASSERT_TRUE(first.waitForStarted(10000));
    QByteArray said;
    // Polls in 100 ms steps, 600 at most, collecting output into said until it holds the line;
    // said is kept across calls, so a line read during an earlier wait still counts. A poll can
    // return early when output arrives, so the limit counts polls, not time.
    auto until = [&](const char* line) {
        for (int waited = 0; waited < 60000 && !said.contains(line); waited += 100) {
            first.waitForReadyRead(100);
            said += first.readAllStandardOutput();
        }
        return said.contains(line);
    };
    ASSERT_TRUE(until("shown\n")) << first.readAllStandardError().toStdString();

    QProcess second;
    second.setProcessEnvironment(environment);
    second.start(ORVO_PROGRAM, {"--quit-after-shown=0"});
    ASSERT_TRUE(second.waitForFinished(30000));
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
    // An empty standard output means the second start printed no "shown" line and so opened no
    // window of its own.
    EXPECT_EQ(second.readAllStandardOutput().toStdString(), "") << "no second window";
    EXPECT_TRUE(until("raised\n")) << "the running one came forward";

    first.terminate(); // SIGTERM quits through the usual way out
    ASSERT_TRUE(first.waitForFinished(30000));
    EXPECT_EQ(first.exitCode(), 0);

    // With the first one gone, a start is the one instance again.
    QProcess again;
    again.setProcessEnvironment(environment);
    again.start(ORVO_PROGRAM, {"--quit-after-shown=0"});
    ASSERT_TRUE(again.waitForFinished(60000));
    EXPECT_EQ(again.readAllStandardOutput().toStdString(), "shown\n");
}

TEST(Program, WithoutADisplayItSaysHowToStartIt) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Removing these three variables leaves the program no platform setting and no display to
    // connect to.
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) environment.remove(name);
    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(ORVO_PROGRAM, {});
    ASSERT_TRUE(program.waitForFinished(30000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    // Exit code 1 marks the refusal, unlike the 0 of a normal run.
    EXPECT_EQ(program.exitCode(), 1);
    std::string said = program.readAllStandardError().toStdString();
    EXPECT_NE(said.find("desktop session"), std::string::npos) << said;
    // The program's path as one shell word: the line works when pasted.
    EXPECT_NE(said.find("xvfb-run -a '" ORVO_PROGRAM "'\n"), std::string::npos) << said;
}

#pragma once
// The application as a run of the program starts it, over a temporary home:
// the live start-up but for the settings, the volumes, the temporary folder,
// the menu bar and the helper, which belong to the machine. The helper client
// is the test's own: its service runs in this process over a test root, its
// commands only simulated, so no screen asks this machine's systemd or a
// helper installed here.

#include "AppStateFixture.hpp"
#include "OrvoCleanApp/App/OrvoCleanApp.hpp"
#include "OrvoCleanApp/App/StartUp.hpp"
#include "OrvoCleanApp/Helper/HelperClient.hpp"
#include "Support/Helper/InProcessService.hpp"
#include "Support/RecordingProcessRunner.hpp"
#include "Support/ScopedEnvironment.hpp"
#include "Support/TempFolder.hpp"

#include <QCoreApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

namespace orvo::test {

class LiveApplicationFixture : public ::testing::Test {
protected:
    TempFolder temp;
    URL home = temp.folder("home");
    // Everything the live system reads of the user goes to the temporary home.
    ScopedEnvironment homeVariable{"HOME", home.string()};
    ScopedEnvironment dataHome{"XDG_DATA_HOME", (home / ".local/share").string()};
    ScopedEnvironment configHome{"XDG_CONFIG_HOME", (home / ".config").string()};
    std::shared_ptr<MenuBarRecorder> menuBar = std::make_shared<MenuBarRecorder>();
    URL helperRoot = temp.folder("helper-root");
    // Whatever the client would run (systemctl, pkexec): recorded, never started.
    RecordingProcessRunner helperCommands;
    // The reply deadline of the calls of systemWithHelper's client; absent: the client's own.
    std::optional<std::chrono::milliseconds> replyDeadline;

    HelperClient::Environment helperEnvironment() {
        HelperClient::Environment environment;
        environment.connect = [] { return HelperClient::Connection{platform::Descriptor(), "Connection refused"}; };
        environment.run = helperCommands.runner();
        environment.isFile = [](const std::filesystem::path&) { return false; };
        environment.systemdRunning = [] { return true; };
        environment.bundle = HelperClient::Bundle::in(temp.folder("helper-bundle"));
        return environment;
    }

    // A file `age` days old in the temporary home, in folders as old.
    URL old(const std::filesystem::path& relative, const std::string& contents, int age = 40) {
        URL file = temp.write(std::filesystem::path("home") / relative, contents);
        auto then = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * age);
        for (URL at = file; at != home; at = at.parent_path()) std::filesystem::last_write_time(at, then);
        return file;
    }

    // Lets queued work and deferred deletions run, and what they queue in turn.
    static void settle() {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents();
        }
    }
    // Runs the event loop until `done` holds; false when a minute passed first.
    template <class Done>
    static bool waitFor(Done done) {
        return QTest::qWaitFor([&] {
            settle();
            return done();
        }, 60000);
    }

    OrvoCleanApp::System system() {
        return [this](std::shared_ptr<MainExecutor> main) {
            StartUpSystem made = StartUpSystem::live(main);
            made.paths = platform::Paths::current();
            made.defaults = platform::UserDefaults::inMemory();
            made.volumes.mountInfo = [] { return std::string(); };
            made.temporaryFolder = [this] { return temp.folder("private"); };
            made.menuBar = menuBar;
            made.helper = HelperClient::make(
                helperEnvironment(),
                HelperClient::Substitute{helperRoot, test::inProcessService(helperRoot, HelperClient::simulatedRun)},
                main);
            return made;
        };
    }

    // The live start-up with a helper of the test's own: `connect` opens a call
    // while `reachable` holds (refused otherwise), `systemctl` answers for the
    // unit, and `client`, when given, keeps the client start-up made.
    template <class Connect>
    OrvoCleanApp::System systemWithHelper(Connect connect, const std::atomic<bool>& reachable,
                                          platform::ProcessRunner systemctl,
                                          std::shared_ptr<HelperClient>* client = nullptr) {
        return [this, connect, &reachable, systemctl, client, patience = replyDeadline](std::shared_ptr<MainExecutor> main) {
            StartUpSystem made = system()(main);
            HelperClient::Environment environment = helperEnvironment();
            environment.connect = [connect, &reachable] {
                if (!reachable) return HelperClient::Connection{platform::Descriptor(), "Connection refused"};
                return connect();
            };
            environment.run = systemctl;
            environment.isFile = [](const std::filesystem::path&) { return true; };
            environment.replyDeadline = patience;
            made.helper = HelperClient::make(environment, std::nullopt, main);
            if (client) *client = made.helper;
            return made;
        };
    }
};

} // namespace orvo::test

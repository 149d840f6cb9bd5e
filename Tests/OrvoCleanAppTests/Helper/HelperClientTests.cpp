/*
 * Exercises the helper client against scripted surroundings: a FakeHelper answers socket
 * connections on its own threads, a recording process runner answers systemctl and pkexec, a set
 * of paths answers file checks, and a manual executor plays the main thread. The status tests
 * check how systemctl's words, an answer on the socket and the installed files become a State with
 * its reason, and when set-up is offered. The call tests check the request each call sends and how
 * replies, refusals, closed or silent connections and encoding or decoding failures reach
 * completions and reply observers. Completions run only when a test drives the executor, so each
 * call is followed by runUntil or await before its answers are read.
 */
#include "OrvoCleanApp/Helper/HelperClient.hpp"
#include "OrvoCore/HelperProtocol/HelperPlaces.hpp"
#include "OrvoCore/HelperProtocol/SnapshotRecords.hpp"
#include "OrvoCore/Text/DesktopWording.hpp"
#include "OrvoCore/Text/Fixed/Helper.hpp"
#include "OrvoCore/Text/S.hpp"
#include "OrvoCleanAppTests/Support/HelperReading.hpp"
#include "OrvoHelper/SystemJunk.hpp"
#include "Support/Helper/InProcessService.hpp"
#include "Support/RecordingProcessRunner.hpp"
#include "Support/SocketPair.hpp"
#include "Support/StuckListener.hpp"
#include "Support/TempFolder.hpp"
#include "Support/Platform/ManualMainExecutor.hpp"

#include <gtest/gtest.h>
#include <atomic>
#include <future>
#include <mutex>
#include <set>
#include <thread>

using namespace orvo;
using HelperWire::Request;
using HelperWire::Selector;
using HelperWire::Value;
using platform::Descriptor;
using State = HelperClient::State;
namespace fs = std::filesystem;

namespace {

// Plays the helper's end of every connection the client opens: reads the one
// request, remembers it, then does what the script says.
class FakeHelper {
public:
    using Script = std::function<void(int fd, const Request& request)>;

    // Each reply repeats the request's own selector, so one script fits whatever call the client
    // makes.
    static Script replies(Value value) {
        return [value](int fd, const Request& request) {
            HelperWire::writeFrame(fd, HelperWire::encodeReply(request.selector, value).value());
        };
    }
    // Does nothing, so the thread ends and the helper's end closes right after the request is
    // read; the client sees the connection end with no reply.
    static Script closesAtOnce() {
        return [](int, const Request&) {};
    }
    // Reads nothing and never answers until the connection is broken off.
    static Script staysSilent() {
        // read returns 0 once the client closes its end, and less than 0 on error, so the loop
        // blocks exactly until the client breaks the connection off.
        return [](int fd, const Request&) {
            char byte;
            while (::read(fd, &byte, 1) > 0) {}
        };
    }

    // Copied into each connection's thread when connect runs, so a test that changes it affects
    // only connections made afterwards.
    Script script = closesAtOnce();

    // Counts the connection before its thread starts, so connections() also counts a connection
    // whose request never arrives or never decodes.
    HelperClient::Connection connect() {
        test::SocketPair pair;
        std::lock_guard guard(lock_);
        ++connections_;
        // The helper's end is owned by the thread's lambda through a shared pointer and lives as
        // long as the script runs; the app's end goes back to the client.
        threads_.emplace_back([this, fd = std::make_shared<Descriptor>(std::move(pair.helper)), script = script] {
            auto frame = HelperWire::readFrame(fd->get());
            auto request = HelperWire::decodeRequest(frame.payload);
            // A frame that isn't a request, such as the client closing before it wrote, ends the
            // thread without recording anything or running the script.
            if (!request) return;
            {
                std::lock_guard guard(lock_);
                // Recorded before the script runs, so a test that sees a request knows its script
                // has begun, which the background-call test relies on.
                requests_.push_back(*request);
            }
            script(fd->get(), *request);
        });
        return {std::move(pair.app), {}};
    }

    int connections() {
        std::lock_guard guard(lock_);
        return connections_;
    }
    std::vector<Request> requests() {
        std::lock_guard guard(lock_);
        return requests_;
    }
    // Swaps the threads out under the lock and destroys them outside it: a jthread's destructor
    // asks it to stop and joins it, and the threads take lock_ themselves, so joining while
    // holding it could deadlock. Connections made after the swap wait for the next join.
    void join() {
        std::vector<std::jthread> threads;
        {
            std::lock_guard guard(lock_);
            threads.swap(threads_);
        }
        threads.clear();
    }
    // Joins first, so no script thread outlives the mutex and vector it writes to.
    ~FakeHelper() { join(); }

private:
    std::mutex lock_;
    int connections_ = 0;
    std::vector<Request> requests_;
    std::vector<std::jthread> threads_;
};

// The default file set treats this folder's OrvoHelper, unit file and install script as present,
// as the Bundle built from it expects.
const fs::path bundleFolder = "/opt/orvo-clean";

class HelperClientTest : public ::testing::Test {
protected:
    // Work posted here runs only when the test calls runUntil, drain or waitForWork, which lets
    // tests hold a reply between the socket and its completion.
    std::shared_ptr<ManualMainExecutor> main = std::make_shared<ManualMainExecutor>();
    FakeHelper helper;
    // What systemctl and pkexec answer; tests change it before they act.
    std::function<platform::ProcessResult(const std::vector<std::string>&)> answer = [](const auto& commandLine) {
        return commandLine[0] == "/usr/bin/pkexec" ? test::exited(0) : test::exited(1, "", "Failed to connect to bus");
    };
    // Forwards through the lambda rather than copying answer, so a test that assigns answer later
    // changes what the next command gets.
    test::RecordingProcessRunner commands{
        [this](const std::vector<std::string>& commandLine) { return answer(commandLine); }};
    std::set<fs::path> files{bundleFolder / "OrvoHelper", bundleFolder / "orvoclean-helper.service",
                             bundleFolder / "install-helper.sh", "/usr/bin/pkexec"};
    bool systemd = true;

    // Each hook reads the fixture at call time, so a test may change systemd, files or
    // helper.script after the client exists and the next refresh or call sees it.
    HelperClient::Environment environment() {
        HelperClient::Environment environment;
        environment.connect = [this] { return helper.connect(); };
        environment.run = commands.runner();
        environment.isFile = [this](const fs::path& path) { return files.contains(path); };
        environment.systemdRunning = [this] { return systemd; };
        environment.bundle = HelperClient::Bundle::in(bundleFolder);
        return environment;
    }

    // With a root, the Substitute sends calls to an in-process service over that folder with
    // simulated commands and no FakeHelper connection; without one, every call connects to the
    // FakeHelper.
    std::shared_ptr<HelperClient> makeClient(std::optional<fs::path> fakeRoot = std::nullopt) {
        std::optional<HelperClient::Substitute> substitute;
        if (fakeRoot) substitute = {*fakeRoot, test::inProcessService(*fakeRoot, HelperClient::simulatedRun)};
        return HelperClient::make(environment(), std::move(substitute), main);
    }

    // is-enabled exits 0 only for exactly "enabled\n", else 1, and is-active exits 0 only for
    // "active\n", else 3; so "enabled-runtime\n" exits 1 here, and its stdout alone must make it
    // count as enabled.
    void systemctlSays(std::string isEnabled, std::string isEnabledError = "", std::string isActive = "") {
        answer = [=](const std::vector<std::string>& commandLine) {
            if (commandLine[0] == "/usr/bin/pkexec") return test::exited(0);
            if (commandLine[1] == "is-enabled")
                return test::exited(isEnabled == "enabled\n" ? 0 : 1, isEnabled, isEnabledError);
            return test::exited(isActive == "active\n" ? 0 : 3, isActive);
        };
    }

    // Runs the main thread until `done` has been called, then a little more.
    template <class T>
    std::vector<HelperClient::Answer<T>> await(const std::function<void(HelperClient::Completion<T>)>& start) {
        std::vector<HelperClient::Answer<T>> answers;
        start([&](const HelperClient::Answer<T>& answer) { answers.push_back(answer); });
        EXPECT_TRUE(main->runUntil([&] { return !answers.empty(); }));
        helper.join();
        main->drain();
        return answers;
    }
};

// Removes the observer before returning, so later changes can't write into the returned vector's
// storage, which is gone by then.
std::vector<std::string> fieldsTold(HelperClient& client, const std::function<void()>& change) {
    std::vector<std::string> told;
    auto token = client.observe([&](HelperClient::Field field) { told.emplace_back(rawValue(field)); });
    change();
    client.removeObserver(token);
    return told;
}

} // namespace

// ---- Status and set-up -----------------------------------------------------

TEST(HelperClientStatus, TheRawStatusesMapAsTheTableSays) {
    struct Case {
        int raw;
        bool bundled;
        State state;
    };
    // Raw 3 alone depends on whether the helper is bundled: notInstalled when it is, unavailable
    // with a reinstall reason when not; 99 and -1 are unknown and fall back to notInstalled.
    for (const Case& c : std::initializer_list<Case>{
             {0, true, State::notInstalled()},
             {1, true, State::on()},
             {2, true, State::needsApproval()},
             {3, true, State::notInstalled()},
             {3, false, State::unavailable("The helper is missing from this copy of the app; reinstall Orvo Clean.")},
             {99, true, State::notInstalled()},
             {-1, false, State::notInstalled()},
         })
        EXPECT_EQ(HelperClient::stateFor(c.raw, c.bundled), c.state) << c.raw << " " << c.bundled;
    // States carry their reason in the comparison, so two unavailable states differ when their
    // words do.
    EXPECT_NE(State::unavailable("a"), State::unavailable("b"));
}

TEST(HelperClientStatus, SystemctlsAnswersGiveTheRawStatus) {
    struct Case {
        const char* isEnabled;
        const char* isEnabledError;
        std::optional<std::string_view> isActive;
        int raw;
    };
    const char* missing = "Failed to get unit file state for orvoclean-helper.service: No such file or directory\n";
    // is-active's output matters only for an enabled unit (enabled or enabled-runtime);
    // "activating" means it waits for approval. A missing unit is notFound whether systemctl says
    // so on stdout or stderr, and a bus failure gives -1.
    for (const Case& c : std::initializer_list<Case>{
             {"enabled\n", "", "active\n", HelperClient::enabled},
             {"enabled-runtime\n", "", "active\n", HelperClient::enabled},
             {"enabled\n", "", "activating\n", HelperClient::requiresApproval},
             {"enabled\n", "", "failed\n", HelperClient::notRegistered},
             {"enabled\n", "", "inactive\n", HelperClient::notRegistered},
             {"disabled\n", "", std::nullopt, HelperClient::notRegistered},
             {"masked\n", "", std::nullopt, HelperClient::notRegistered},
             {"not-found\n", "", std::nullopt, HelperClient::notFound},
             {"", missing, std::nullopt, HelperClient::notFound},
             {"", "Failed to connect to bus: No medium found\n", std::nullopt, -1},
         })
        EXPECT_EQ(HelperClient::rawStatus(c.isEnabled, c.isEnabledError, c.isActive), c.raw)
            << c.isEnabled << c.isEnabledError;
}

TEST_F(HelperClientTest, RefreshAsksSystemctlAboutTheUnitAndAsksWhetherItRunsOnlyWhenEnabled) {
    auto client = makeClient();
    EXPECT_EQ(client->state(), State::notInstalled());

    systemctlSays("enabled\n", "", "active\n");
    // A refresh that changes the state tells checking, then state, then checking again as the
    // check ends.
    EXPECT_EQ(fieldsTold(*client, [&] { ASSERT_TRUE(test::refreshed(*client, *main)); }),
              (std::vector<std::string>{"checking", "state", "checking"}));
    EXPECT_EQ(client->state(), State::on());
    // An enabled unit costs two systemctl calls: is-enabled first, then is-active.
    EXPECT_EQ(commands.commandLines(),
              (std::vector<std::vector<std::string>>{{"/usr/bin/systemctl", "is-enabled", "orvoclean-helper.service"},
                                                     {"/usr/bin/systemctl", "is-active", "orvoclean-helper.service"}}));
    // The same state again: only the checking comes and goes.
    EXPECT_EQ(fieldsTold(*client, [&] { ASSERT_TRUE(test::refreshed(*client, *main)); }),
              (std::vector<std::string>{"checking", "checking"}));

    systemctlSays("disabled\n");
    ASSERT_TRUE(test::refreshed(*client, *main));
    EXPECT_EQ(client->state(), State::notInstalled());
    // Five is two for each refresh of the enabled unit plus the lone is-enabled for the disabled
    // one.
    EXPECT_EQ(commands.commandLines().size(), 5u); // no is-active for a disabled unit
}

TEST_F(HelperClientTest, WithoutSystemdOrPolkitTheHelperIsUnavailableAndSaysWhy) {
    auto client = makeClient();
    // Set after the client is made; the systemdRunning hook is read at refresh time.
    systemd = false;
    ASSERT_TRUE(test::refreshed(*client, *main));
    EXPECT_EQ(client->state(), State::unavailable(HelperClient::noSystemd(bundleFolder / "install-helper.sh")));
    EXPECT_TRUE(client->state().reason.find("sudo /opt/orvo-clean/install-helper.sh") != std::string::npos);
    EXPECT_FALSE(client->canSetUp());
    // With no systemd nothing is run at all, not even systemctl.
    EXPECT_TRUE(commands.commandLines().empty());

    // Installed already and only stopped: how to start it, not to install it again.
    files.insert(std::filesystem::path(HelperPlaces::installedProgram));
    ASSERT_TRUE(test::refreshed(*client, *main));
    EXPECT_EQ(client->state(),
              State::unavailable(S::helperStoppedNoSystemd(std::string(HelperPlaces::installedProgram))));
    EXPECT_TRUE(client->state().reason.find("As root, run \"setsid -f /usr/local/libexec/orvoclean/OrvoHelper\"") !=
                std::string::npos)
        << "as root, whether or not the system has sudo";
    EXPECT_EQ(client->state().reason.find("install-helper"), std::string::npos);
    EXPECT_FALSE(client->canSetUp());
    EXPECT_TRUE(commands.commandLines().empty());
    files.erase(std::filesystem::path(HelperPlaces::installedProgram));

    systemd = true;
    // Without pkexec a unit systemd doesn't know can't be set up, so the reason names polkit.
    files.erase("/usr/bin/pkexec");
    systemctlSays("not-found\n");
    ASSERT_TRUE(test::refreshed(*client, *main));
    EXPECT_EQ(client->state(), State::unavailable(std::string(HelperClient::noPolkit)));
    // A helper already on needs no set-up.
    systemctlSays("enabled\n", "", "active\n");
    ASSERT_TRUE(test::refreshed(*client, *main));
    EXPECT_EQ(client->state(), State::on());

    files.insert("/usr/bin/pkexec");
    // With pkexec back but the install script gone, set-up has nothing to run.
    files.erase(bundleFolder / "install-helper.sh");
    systemctlSays("not-found\n");
    ASSERT_TRUE(test::refreshed(*client, *main));
    EXPECT_EQ(client->state(), State::unavailable(std::string(S::helperNotFound)));
}

TEST_F(HelperClientTest, AHelperThatAnswersOnItsSocketIsOnWhateverStartedIt) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        State withoutAnAnswer; // what systemd's word gives once it stops answering
    };
    const std::vector<Case> cases{
        {"no systemd", [&] { systemd = false; }, State::unavailable(HelperClient::noSystemd(bundleFolder / "install-helper.sh"))},
        {"unit unknown to systemd", [&] { systemctlSays("not-found\n"); }, State::notInstalled()},
        {"unit disabled, no pkexec",
         [&] {
             systemctlSays("disabled\n");
             files.erase("/usr/bin/pkexec");
         },
         State::unavailable(std::string(HelperClient::noPolkit))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        systemd = true;
        files.insert("/usr/bin/pkexec");
        c.arrange();
        // Taken before this case's client exists, so the comparison below counts only commands
        // this case caused.
        const auto asked = commands.commandLines().size();
        auto client = makeClient();
        // The helper answers the version request, which is what a refresh sends over the socket
        // first.
        helper.script = FakeHelper::replies(Value(std::string("1")));
        ASSERT_TRUE(test::refreshed(*client, *main));
        helper.join();
        EXPECT_EQ(client->state(), State::on());
        EXPECT_TRUE(client->canSetUp());
        EXPECT_EQ(commands.commandLines().size(), asked) << "systemd is asked only when nothing answers";
        ASSERT_FALSE(helper.requests().empty());
        EXPECT_EQ(helper.requests().back().selector, Selector::version);

        // Once the helper closes without answering, the state falls back to what this case's
        // arrangement gives systemd's word.
        helper.script = FakeHelper::closesAtOnce();
        ASSERT_TRUE(test::refreshed(*client, *main));
        helper.join();
        EXPECT_EQ(client->state(), c.withoutAnAnswer);
    }
}

// Said to be there but not answering, whatever systemd thinks of its unit:
// installing it again is no help, asking again may be.
TEST_F(HelperClientTest, AHelperThatAcceptsButNeverAnswersIsCalledSo) {
    helper.script = FakeHelper::staysSilent();
    for (bool withSystemd : {false, true}) {
        SCOPED_TRACE(withSystemd);
        systemd = withSystemd;
        systemctlSays("enabled\n", "", "active\n");
        auto client = makeClient();
        // The refresh gives up on a helper that accepts and says nothing, whether or not systemd
        // says the unit is active.
        ASSERT_TRUE(test::refreshed(*client, *main)); // waits a moment, not for ever
        EXPECT_EQ(client->state(), State::unavailable(std::string(HelperClient::notAnswering)));
        EXPECT_FALSE(client->canSetUp());
        // The client must go before the join: staysSilent's threads end only when the client
        // breaks its connections off, so joining first would hang.
        client.reset();
        helper.join();
    }
}

// A helper stuck before it accepts: its socket listens, its queue is full.
TEST_F(HelperClientTest, ASocketThatNeverAcceptsEndsEachWaitAtItsDeadline) {
    // StuckListener binds a socket whose queue is full, so a connect attempt neither succeeds nor
    // fails until its own deadline.
    test::TempFolder folder;
    test::StuckListener stuck(folder / "helper.sock");
    ASSERT_TRUE(stuck.full()) << "the listener's queue could not be filled";
    std::atomic<int> connecting = 0;
    auto env = environment();
    env.connect = [&] {
        ++connecting;
        // A 200 ms limit keeps this part quick; the failure text below names that same limit.
        return HelperClient::connectTo(stuck.path, std::chrono::milliseconds(200));
    };
    systemctlSays("enabled\n", "", "active\n");

    // A call fails when the connection isn't taken in time; the status says the helper doesn't answer.
    auto client = HelperClient::make(env, std::nullopt, main);
    auto answers = await<std::vector<HoldOutcome>>([&](auto done) { client->putBack(UUID::random(), done); });
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].errorDescription(), "The helper didn't answer (it took no connection within 200 ms).");
    ASSERT_TRUE(test::refreshed(*client, *main));
    EXPECT_EQ(client->state(), State::unavailable(std::string(HelperClient::notAnswering)));
    // The refresh's own check has ended even though it got no answer.
    EXPECT_FALSE(client->checking());

    // With the application's own patience, a client that goes while a worker
    // still waits to connect doesn't wait for that worker's deadline.
    env.connect = [&] {
        ++connecting;
        // Without a limit, connectTo waits for Deadlines::connect, which the check below compares
        // the client's going against.
        return HelperClient::connectTo(stuck.path);
    };
    client = HelperClient::make(env, std::nullopt, main);
    const int before = connecting;
    int completions = 0;
    client->scanSystemJunk([&](const auto&) { ++completions; });
    // Waits up to 1000 times 5 ms for the scan's worker to begin connecting, so the reset below
    // happens while it is still waiting.
    for (int i = 0; i < 1000 && connecting == before; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GT(connecting, before);
    const auto start = std::chrono::steady_clock::now();
    // The reset runs on another thread under a 60-second guard, so a client that waits for its
    // worker fails the test instead of hanging it.
    auto gone = std::async(std::launch::async, [&client] { client.reset(); });
    ASSERT_EQ(gone.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the client never went";
    EXPECT_LT(std::chrono::steady_clock::now() - start, HelperClient::Deadlines::connect);
    main->drain();
    // The scan's completion is dropped, never called with an error, once its client is gone.
    EXPECT_EQ(completions, 0);
}

// The substitute root is always on, even with systemd absent, and no command is run to find that
// out.
TEST_F(HelperClientTest, WithASubstituteRootTheHelperIsOnWithoutAskingAnyone) {
    test::TempFolder root;
    auto client = makeClient(root.path());
    systemd = false;
    ASSERT_TRUE(test::refreshed(*client, *main));
    EXPECT_EQ(client->state(), State::on());
    EXPECT_TRUE(commands.commandLines().empty());
}

TEST_F(HelperClientTest, InstallRunsTheShippedScriptThroughPkexecKeepsAFailureAndRefreshes) {
    struct Case {
        platform::ProcessResult pkexec;
        std::optional<std::string> lastError;
    };
    // A process that never started carries only its start error; the expected text reads it as the
    // system's words for ENOENT.
    platform::ProcessResult neverStarted;
    neverStarted.startError = ENOENT;
    for (const Case& c : std::vector<Case>{
             {test::exited(0), std::nullopt},
             {test::exited(126), "Setting up the helper was cancelled."},
             {test::exited(127, "", "Error executing command as another user: Not authorized\n"),
              "Setting up the helper wasn't authorised."},
             {test::exited(1, "", "install-helper: systemd is not running on this system\n"),
              "The helper couldn't be set up: systemd is not running on this system."},
             {test::exited(4), "The helper couldn't be set up: status 4."},
             {neverStarted, "pkexec couldn't start: No such file or directory."},
         }) {
        auto client = makeClient();
        // An earlier failure is set so the test can see install clear it before pkexec runs.
        client->setLastError("an earlier failure");
        answer = [&](const std::vector<std::string>& commandLine) {
            if (commandLine[0] == "/usr/bin/pkexec") return c.pkexec;
            if (commandLine[1] == "is-enabled") return test::exited(0, "enabled\n");
            return test::exited(0, "active\n");
        };
        bool done = false;
        std::vector<std::string> told = fieldsTold(*client, [&] {
            client->install([&] { done = true; });
            EXPECT_EQ(client->lastError(), std::nullopt); // cleared at once
            EXPECT_TRUE(main->runUntil([&] { return done; }));
        });
        EXPECT_EQ(client->lastError(), c.lastError);
        // The run ends with a refresh, and this case's systemctl answers make that refresh find
        // the helper on.
        EXPECT_EQ(client->state(), State::on()); // refreshed
        EXPECT_EQ(commands.commandLines().back(),
                  (std::vector<std::string>{"/usr/bin/systemctl", "is-active", "orvoclean-helper.service"}));
        auto lines = commands.commandLines();
        // The pkexec run comes third from last, followed by the refresh's is-enabled and
        // is-active.
        EXPECT_EQ(lines[lines.size() - 3],
                  (std::vector<std::string>{"/usr/bin/pkexec", (bundleFolder / "install-helper.sh").string()}));
        // The first field told is the lastError being cleared at the start of install, whatever
        // pkexec then does.
        EXPECT_EQ(told.front(), "lastError");
    }
}

TEST_F(HelperClientTest, UninstallRemovesOnlyAnInstalledHelperAndSaysWhyItFailed) {
    const std::vector<std::string> removal{"/usr/bin/pkexec", (bundleFolder / "install-helper.sh").string(),
                                           "--uninstall"};
    auto ran = [&] {
        auto lines = commands.commandLines();
        return std::find(lines.begin(), lines.end(), removal) != lines.end();
    };

    systemctlSays("disabled\n");
    auto client = makeClient();
    // A disabled unit counts as not installed, so uninstall succeeds without running the removal.
    EXPECT_EQ(client->uninstall(), std::nullopt);
    EXPECT_FALSE(ran()) << "nothing installed, nothing to remove";

    bool removed = false;
    // After the removal runs, is-enabled says disabled, so the refresh that follows finds the
    // helper not installed.
    answer = [&](const std::vector<std::string>& commandLine) {
        if (commandLine == removal) {
            removed = true;
            return test::exited(0);
        }
        if (commandLine[1] == "is-enabled") return removed ? test::exited(1, "disabled\n") : test::exited(0, "enabled\n");
        return test::exited(0, "active\n");
    };
    EXPECT_EQ(client->uninstall(), std::nullopt);
    EXPECT_TRUE(ran());
    EXPECT_EQ(client->state(), State::notInstalled()) << "refreshed";

    removed = false;
    answer = [&](const std::vector<std::string>& commandLine) {
        if (commandLine == removal) return test::exited(127, "", "Error executing command as another user: Not authorized\n");
        if (commandLine[1] == "is-enabled") return test::exited(0, "enabled\n");
        return test::exited(0, "active\n");
    };
    // pkexec's stderr, with its line break dropped and a full stop added, becomes the reason; the
    // state stays on because the refresh still finds the unit enabled and active.
    EXPECT_EQ(client->uninstall(), "The helper couldn't be removed: Error executing command as another user: Not authorized.");
    EXPECT_EQ(client->state(), State::on());
}

TEST_F(HelperClientTest, TheLastErrorTellsOnlyWhenItChanges) {
    auto client = makeClient();
    EXPECT_EQ(fieldsTold(*client, [&] { client->setLastError("x"); }), std::vector<std::string>{"lastError"});
    EXPECT_TRUE(fieldsTold(*client, [&] { client->setLastError("x"); }).empty());
    EXPECT_EQ(fieldsTold(*client, [&] { client->setLastError(std::nullopt); }), std::vector<std::string>{"lastError"});
}

// ---- Calls over the socket -------------------------------------------------

// A reply that came in before a status reading began is older than what the
// reading finds: after Remove Helper, or a reading that found the helper
// gone, the card never goes back to on because of it. Every reply is told to
// the reply observers all the same, before the call's own completion.
TEST_F(HelperClientTest, AReplyOlderThanAStatusReadingNeverOverrulesIt) {
    struct Case {
        const char* name;
        std::function<void(HelperClient&)> read;
    };
    const std::vector<Case> cases{
        {"a status reading", [](HelperClient& client) { client.refresh(); }},
        {"Remove Helper", [](HelperClient& client) { EXPECT_EQ(client.uninstall(), std::nullopt); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> gone = false;
        // Once gone is set, version requests get no reply and their connections just close, so a
        // status reading can't find the helper on over the socket.
        helper.script = [&gone](int fd, const Request& request) {
            if (gone && request.selector == Selector::version) return;
            const Value value = request.selector == Selector::version ? Value(std::string("1")) : Value(int64_t{7});
            HelperWire::writeFrame(fd, HelperWire::encodeReply(request.selector, value).value());
        };
        systemctlSays("enabled\n", "", "active\n");
        auto client = makeClient();
        ASSERT_TRUE(test::refreshed(*client, *main));
        ASSERT_EQ(client->state(), State::on());
        std::vector<std::string> heard;
        client->observeReplies(
            [&](Selector selector) { heard.emplace_back(selector == Selector::heldSize ? "heldSize" : "another"); });
        std::vector<HelperClient::Answer<int64_t>> answers;
        client->heldSize([&](const HelperClient::Answer<int64_t>& answer) {
            heard.emplace_back("completion");
            answers.push_back(answer);
        });
        // The reply is in; the main thread has yet to take it when the helper goes.
        ASSERT_TRUE(main->waitForWork());
        gone = true;
        // systemd now says disabled, so the reading started below finds the helper not installed.
        systemctlSays("disabled\n");
        c.read(*client);
        ASSERT_TRUE(main->runUntil([&] { return !answers.empty() && !client->checking(); }));
        helper.join();
        main->drain();
        ASSERT_TRUE(answers[0].ok());
        EXPECT_EQ(client->state(), State::notInstalled());
        // Reply observers hear the selector before the call's own completion runs, even though the
        // reply no longer changes the state.
        EXPECT_EQ(heard, (std::vector<std::string>{"heldSize", "completion"}));
    }
}

TEST_F(HelperClientTest, AReplyFollowedByTheEndOfTheConnectionCompletesOnceWithTheReply) {
    // One item has a fractional date and one has none, so the round trip through JSON is checked
    // with both.
    const std::vector<SystemJunkItem> junk{{"/var/cache/man", true, 4096, Date{800000000.5}, "System caches"},
                                           {"/var/log/syslog.2.gz", false, 512, std::nullopt, "Rotated system logs"}};
    helper.script = FakeHelper::replies(HelperJSON::encode(junk).value());
    auto client = makeClient();
    auto answers = await<SystemJunkList>([&](auto done) { client->scanSystemJunk(done); });
    ASSERT_EQ(answers.size(), 1u);
    ASSERT_TRUE(answers[0].ok()) << answers[0].errorDescription();
    EXPECT_EQ(answers[0].value().items, junk);
    EXPECT_TRUE(answers[0].value().leftOut.empty());
    // One call used one connection, and nothing is left pending: the connection ending after the
    // reply caused no second completion.
    EXPECT_EQ(helper.connections(), 1);
    EXPECT_EQ(main->pendingCount(), 0u);
}

TEST_F(HelperClientTest, AConnectionThatEndsBeforeAReplyFailsWithTheDidntAnswerTextAndChangesNoState) {
    helper.script = FakeHelper::closesAtOnce();
    auto client = makeClient();
    systemctlSays("enabled\n", "", "active\n");
    ASSERT_TRUE(test::refreshed(*client, *main));
    client->setLastError("kept");
    std::vector<HelperClient::Answer<int64_t>> answers;
    auto told =
        fieldsTold(*client, [&] { answers = await<int64_t>([&](auto done) { client->emptyHolding(30, done); }); });
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].errorDescription(), "The helper didn't answer (the connection closed before a reply).");
    EXPECT_THROW(answers[0].value(), HelperClient::Failure);
    EXPECT_TRUE(told.empty());
    EXPECT_EQ(client->state(), State::on());
    // A lost call leaves both state and lastError as they were.
    EXPECT_EQ(client->lastError(), "kept");
}

TEST_F(HelperClientTest, AHelperThatCantBeReachedFailsWithTheSystemsText) {
    test::TempFolder folder;
    auto env = environment();
    // Nothing listens at this path in the new folder, so the connect fails and the system's text
    // for ENOENT appears in the error.
    env.connect = [&] { return HelperClient::connectTo(folder / "helper.sock"); };
    auto client = HelperClient::make(env, std::nullopt, main);
    auto answers = await<std::vector<HoldOutcome>>([&](auto done) { client->putBack(UUID::random(), done); });
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].errorDescription(), "The helper didn't answer (No such file or directory).");
}

TEST_F(HelperClientTest, EachCallSendsItsRequestUncheckedAndReturnsTheReplyUnchanged) {
    const UUID action = UUID::fromString("e621e1f8-c36c-495a-93fc-0c247a3e6e5f").value();
    // The hold request carries the action's UUID in the upper-case form shown here.
    const std::string id = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
    auto client = makeClient();
    const std::vector<SystemJunkItem> items{{"/var/cache/man", true, 4096, Date{800000000.25}, "System caches"},
                                            {"/var/log/x.1", false, 10, std::nullopt, "Rotated system logs"}};
    const std::vector<HoldOutcome> outcomes{{"/var/cache/man", true, std::nullopt, "/h/1/man"},
                                            {"/var/log/x.1", false, "no longer exists", std::nullopt}};

    helper.script = FakeHelper::replies(HelperJSON::encode(outcomes).value());
    auto held = await<std::vector<HoldOutcome>>([&](auto done) { client->hold(items, action, done); });
    EXPECT_EQ(held.at(0).value(), outcomes);
    // The hold request keeps only each item's path, size and date, dropping the flag and the
    // category.
    auto holdRequests = HelperJSON::encode(std::vector<HoldRequest>{{"/var/cache/man", 4096, Date{800000000.25}},
                                                                    {"/var/log/x.1", 10, std::nullopt}})
                            .value();
    EXPECT_EQ(helper.requests().back(), (Request{Selector::hold, {holdRequests, id}}));

    helper.script = FakeHelper::replies(std::string("[]"));
    EXPECT_TRUE(await<std::vector<HoldOutcome>>([&](auto done) { client->hold({}, action, done); }).at(0).ok());
    EXPECT_EQ(helper.requests().back(), (Request{Selector::hold, {std::string("[]"), id}}));

    helper.script = FakeHelper::replies(int64_t{7});
    EXPECT_EQ(await<int64_t>([&](auto done) { client->emptyHolding(0, done); }).at(0).value(), 7);
    EXPECT_EQ(helper.requests().back(), (Request{Selector::emptyHolding, {int64_t{0}}}));

    // 1 << 33 is 8589934592, which doesn't fit in 32 bits, so the reply must come back as a 64-bit
    // integer.
    helper.script = FakeHelper::replies(int64_t{1} << 33);
    EXPECT_EQ(await<int64_t>([&](auto done) { client->heldSize(done); }).at(0).value(), int64_t{1} << 33);
    EXPECT_EQ(helper.requests().back(), (Request{Selector::heldSize, {}}));

    helper.script = FakeHelper::replies(std::string("[]"));
    EXPECT_TRUE(await<std::vector<HoldOutcome>>([&](auto done) { client->putBack(action, done); }).at(0).ok());
    EXPECT_EQ(helper.requests().back(), (Request{Selector::putBack, {id}}));

    const CommandResult refused{"tmutil", -1, 0, "refused: not a valid snapshot or volume"};
    helper.script = FakeHelper::replies(HelperJSON::encode(refused).value());
    // The trailing space and the impossible month are passed on as they are; checking them is left
    // to the helper.
    auto deleted = await<CommandResult>([&](auto done) { client->deleteSnapshot("/Volumes/x ", "2024-13", done); });
    EXPECT_EQ(deleted.at(0).value(), refused);
    EXPECT_EQ(helper.requests().back(),
              (Request{Selector::deleteSnapshot, {std::string("/Volumes/x "), std::string("2024-13")}}));

    // One volume with one snapper snapshot and nothing left out.
    const SnapshotListing listing{{{"/", {{"42", std::nullopt, SnapshotTool::snapper, "root", 4096, "apt"}}}}, {}};
    helper.script = FakeHelper::replies(SnapshotJSON::encode(listing).value());
    EXPECT_EQ(await<SnapshotListing>([&](auto done) { client->listSnapshots(done); }).at(0).value(), listing);
    EXPECT_EQ(helper.requests().back(), (Request{Selector::listSnapshots, {}}));

    helper.script = FakeHelper::replies(std::string("[]"));
    auto results = await<std::vector<CommandResult>>(
        [&](auto done) { client->maintenance(MaintenanceTask::periodicScripts, done); });
    EXPECT_TRUE(results.at(0).value().empty());
    EXPECT_EQ(helper.requests().back(), (Request{Selector::maintenance, {std::string("periodicScripts")}}));
}

TEST_F(HelperClientTest, AReplyThatIsNotTheExpectedRecordIsADecodingErrorNotAFailure) {
    auto client = makeClient();
    // One object expected, an array given.
    helper.script = FakeHelper::replies(HelperJSON::encode(std::vector<CommandResult>{{"tmutil", 0, 1, ""}}).value());
    auto answers = await<CommandResult>([&](auto done) { client->deleteSnapshot("/", "2024-05-01-120000", done); });
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_THROW(answers[0].value(), HelperClient::DecodingError);
    EXPECT_EQ(answers[0].errorDescription(), "The helper's reply isn't a command result.");

    // A frame that is not a reply at all is the helper not answering.
    helper.script = [](int fd, const Request&) { HelperWire::writeFrame(fd, R"({"reply":12})"); };
    auto junk = await<SystemJunkList>([&](auto done) { client->scanSystemJunk(done); });
    EXPECT_EQ(junk.at(0).errorDescription(), "The helper didn't answer (an unreadable reply).");
}

TEST_F(HelperClientTest, ItemsThatCantBeWrittenAsJSONFailBeforeAnyConnection) {
    auto client = makeClient();
    auto answers = await<std::vector<HoldOutcome>>([&](auto done) {
        // The path's lone 0xff byte can't be written as JSON, so the call fails with an
        // EncodingError before any connection is made.
        client->hold({{"/var/cache/\xff", true, 1, std::nullopt, "System caches"}}, UUID::random(), done);
    });
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_THROW(answers[0].value(), HelperClient::EncodingError);
    EXPECT_EQ(helper.connections(), 0);
}

TEST_F(HelperClientTest, AClientThatGoesBreaksOffItsCallsAndDropsTheirCompletions) {
    helper.script = FakeHelper::staysSilent();
    auto client = makeClient();
    int completions = 0;
    client->scanSystemJunk([&](const auto&) { ++completions; });
    // Wait until the helper holds the request.
    for (int i = 0; i < 1000 && helper.requests().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(helper.requests().size(), 1u);
    // The silent helper's read loop ends only because the client breaks its connection off here;
    // the join below depends on that.
    client.reset(); // must not wait for an answer that never comes
    helper.join();
    main->drain();
    EXPECT_EQ(completions, 0);
}

// ---- The substitute root ---------------------------------------------------

TEST_F(HelperClientTest, WithASubstituteRootCallsRunInProcessAndCommandsAreOnlySimulated) {
    test::TempFolder root;
    // A 20000-byte cache file under the root gives the in-process scan one item to find.
    root.write("var/cache/fontconfig/cache-1", std::string(20000, 'x'));
    auto client = makeClient(root.path());

    auto results =
        await<std::vector<CommandResult>>([&](auto done) { client->maintenance(MaintenanceTask::purgeMemory, done); });
    // Maintenance commands are reported as run but only simulated, and no process is started for
    // them.
    EXPECT_EQ(results.at(0).value(),
              (std::vector<CommandResult>{
                  {"/usr/bin/sync", 0, 0.1, "simulated in a development build"},
                  {"/usr/sbin/sysctl -w vm.drop_caches=3", 0, 0.1, "simulated in a development build"}}));
    EXPECT_TRUE(commands.commandLines().empty());
    EXPECT_EQ(helper.connections(), 0);

    auto junk = await<SystemJunkList>([&](auto done) { client->scanSystemJunk(done); });
    ASSERT_EQ(junk.at(0).value().items.size(), 1u);
    // The item is the cache folder, not the file inside it.
    EXPECT_EQ(junk.at(0).value().items[0].path, (root / "var/cache/fontconfig").string());
    auto held = await<std::vector<HoldOutcome>>(
        [&](auto done) { client->hold(junk.at(0).value().items, UUID::random(), done); });
    ASSERT_EQ(held.at(0).value().size(), 1u);
    EXPECT_TRUE(held.at(0).value()[0].ok) << held.at(0).value()[0].reason.value_or("");
    // Holding the item moves the folder out of place under the root.
    EXPECT_FALSE(fs::exists(root / "var/cache/fontconfig"));
    EXPECT_EQ(helper.connections(), 0);
}

TEST_F(HelperClientTest, WithASubstituteRootTheHeldSizeIsTheInProcessServicesMeasure) {
    test::TempFolder root;
    auto client = makeClient(root.path());
    // An empty root holds nothing, so the held size starts at zero.
    EXPECT_EQ(await<int64_t>([&](auto done) { client->heldSize(done); }).at(0).value(), 0);

    root.write("var/cache/fontconfig/cache-1", std::string(20000, 'x'));
    root.write("var/log/syslog.2.gz", std::string(5000, 'z'));
    auto junk = await<SystemJunkList>([&](auto done) { client->scanSystemJunk(done); });
    ASSERT_EQ(junk.at(0).value().items.size(), 2u);
    auto held = await<std::vector<HoldOutcome>>(
        [&](auto done) { client->hold(junk.at(0).value().items, UUID::random(), done); });
    ASSERT_TRUE(held.at(0).value().at(0).ok && held.at(0).value().at(1).ok);

    auto size = await<int64_t>([&](auto done) { client->heldSize(done); });
    // The reported size matches the holding area's own measure of the root and is at least the two
    // items' sizes put together.
    EXPECT_EQ(size.at(0).value(), HoldingArea(root.path()).heldSize());
    EXPECT_GE(size.at(0).value(), junk.at(0).value().items[0].size + junk.at(0).value().items[1].size);
    EXPECT_EQ(helper.connections(), 0);
}

// A request the helper refused unread was surely not acted on: it is sent
// again, a bounded number of times, and then fails with the helper's words,
// never as a call that may have been carried out. The refusal is read also
// where the helper closed before the request could be written.
TEST_F(HelperClientTest, ARequestRefusedUnreadIsSentAgainABoundedNumberOfTimesThenFailsWithTheHelpersWords) {
    const std::string why = "it is serving 4 calls of yours, as many as it takes at once";
    // The refusal is flagged as unread, as the catch below checks through refused.unread.
    const std::string refusal = HelperWire::encodeRefusal({why, true}).value();
    struct Case {
        const char* what;
        int refusals;
        bool closedFirst; // the refusal is written and the connection closed before the client writes
    };
    const Case cases[]{
        {"answered at the last try", HelperClient::Deadlines::busyTries - 1, false},
        {"refused every time", HelperClient::Deadlines::busyTries, false},
        {"closed before the request", HelperClient::Deadlines::busyTries - 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::atomic<int> connections = 0;
        std::mutex lock;
        std::vector<Descriptor> refused; // the helper's ends, closed once the test is done with them
        helper.script = [&](int fd, const Request& request) {
            HelperWire::writeFrame(fd, HelperWire::encodeReply(request.selector, int64_t{5000}).value());
        };
        auto env = environment();
        // A 1 ms wait between tries keeps the retries quick.
        env.busyWait = std::chrono::milliseconds(1);
        env.connect = [&, closedFirst = c.closedFirst, refusals = c.refusals] {
            // The first `refusals` connections get only a refusal frame; after that the FakeHelper
            // answers with 5000.
            if (connections++ >= refusals) return helper.connect();
            test::SocketPair pair;
            HelperWire::writeFrame(pair.helper.get(), refusal);
            // With closedFirst the helper's end is dropped as this lambda returns, so the
            // connection is closed before the client writes; otherwise it is kept until the case
            // ends so the client's write succeeds.
            if (!closedFirst) {
                std::lock_guard guard(lock);
                refused.push_back(std::move(pair.helper));
            }
            return HelperClient::Connection{std::move(pair.app), {}};
        };
        auto client = HelperClient::make(env, std::nullopt, main);
        int repliesHeard = 0;
        const auto token = client->observeReplies([&](Selector) { ++repliesHeard; });
        auto answers = await<int64_t>([&](auto done) { client->heldSize(done); });
        client->removeReplyObserver(token);
        ASSERT_EQ(answers.size(), 1u);
        // Tries stop at busyTries: with busyTries - 1 refusals, the try after them is the last one
        // and gets the reply; with busyTries refusals, every try is refused and no further one is
        // made.
        EXPECT_EQ(connections, std::min(c.refusals + 1, HelperClient::Deadlines::busyTries));
        if (c.refusals < HelperClient::Deadlines::busyTries) {
            ASSERT_TRUE(answers[0].ok()) << answers[0].errorDescription();
            EXPECT_EQ(answers[0].value(), 5000);
            EXPECT_EQ(repliesHeard, 1);
            continue;
        }
        EXPECT_EQ(answers[0].errorDescription(), S::helperBusy(why));
        try {
            answers[0].value();
            ADD_FAILURE() << "no error";
        } catch (const HelperClient::Refused& refused) {
            EXPECT_TRUE(refused.unread);
            EXPECT_EQ(refused.reason, why);
        }
        // An unread refusal tells no reply observer.
        EXPECT_EQ(repliesHeard, 0) << "a helper that read nothing answered nothing";
    }
}

// A call the service read and refused whole fails at once with its words,
// over the socket and from the in-process service alike, and is not sent
// again: the helper answered it.
TEST_F(HelperClientTest, ACallTheServiceRefusesFailsWithItsWordsOverTheSocketAndInProcessAlike) {
    const std::string why = "the holding area is busy with another call; try again";
    for (bool inProcess : {false, true}) {
        SCOPED_TRACE(inProcess);
        helper.script = [why](int fd, const Request&) {
            HelperWire::writeFrame(fd, HelperWire::encodeRefusal({why, false}).value());
        };
        std::optional<HelperClient::Substitute> substitute;
        if (inProcess)
            substitute = HelperClient::Substitute{"/", [why](const Request&) -> HelperWire::Reply {
                                                      return HelperWire::Refusal{why, false};
                                                  }};
        auto client = HelperClient::make(environment(), substitute, main);
        int repliesHeard = 0;
        const auto token = client->observeReplies([&](Selector) { ++repliesHeard; });
        const int before = helper.connections();
        auto answers = await<int64_t>([&](auto done) { client->emptyHolding(0, done); });
        client->removeReplyObserver(token);
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].errorDescription(), S::helperRefused(why));
        EXPECT_THROW(answers[0].value(), HelperClient::Refused);
        // A refusal of a request that was read ends the call; it is not sent again.
        EXPECT_EQ(helper.connections() - before, inProcess ? 0 : 1) << "asked once";
        // Unlike an unread refusal, this one counts as a reply and is told to the observers.
        EXPECT_EQ(repliesHeard, 1);
    }
}

// The application's own questions (what is held of an action, the held size,
// the expiry) are open two at a time at most, the rest waiting their turn;
// the user's call meanwhile goes at once.
TEST_F(HelperClientTest, TheApplicationsOwnCallsLeaveRoomForTheUsers) {
    // Whatever fails, the helper's questions end, and its threads with them.
    struct Release {
        // give sets the promise only once, and the destructor calls it, so a failed assertion
        // still releases every waiting script and lets the FakeHelper's join end.
        std::promise<void> promise;
        bool given = false;
        void give() {
            if (!std::exchange(given, true)) promise.set_value();
        }
        ~Release() { give(); }
    } release;
    std::shared_future<void> released = release.promise.get_future().share();
    helper.script = [released](int fd, const Request& request) {
        // Every request except the scan waits for the release; the scan is answered at once.
        if (request.selector != Selector::scanSystemJunk) released.wait();
        const Value reply = request.selector == Selector::heldOf ? Value{std::string("[]")}
                            : request.selector == Selector::scanSystemJunk ? Value{std::string("[]")}
                                                                           : Value{int64_t{0}};
        HelperWire::writeFrame(fd, HelperWire::encodeReply(request.selector, reply).value());
    };
    auto client = makeClient();
    int answered = 0;
    // Three heldOf calls, heldSize and an emptyHolding marked as the application's make five of
    // the application's own calls.
    for (int i = 0; i < 3; ++i) client->heldOf(UUID::random(), [&](const auto& answer) { answered += answer.ok(); });
    client->heldSize([&](const auto& answer) { answered += answer.ok(); });
    // Asker::application queues this call with the application's own questions rather than as the
    // user's.
    client->emptyHolding(7, [&](const auto& answer) { answered += answer.ok(); }, HelperClient::Asker::application);
    // Their requests read, not only their connections made: the user's call comes after them.
    const auto background = static_cast<std::size_t>(HelperClient::backgroundCalls);
    // Waits until backgroundCalls requests have been read, so the scan sent next is known to come
    // after them.
    ASSERT_TRUE(main->runUntil([&] { return helper.requests().size() == background; }));
    EXPECT_EQ(helper.connections(), HelperClient::backgroundCalls);

    // The user's call: two of the helper's four connections are free for it.
    bool scanned = false;
    client->scanSystemJunk([&](const auto& answer) { scanned = answer.ok(); });
    ASSERT_TRUE(main->runUntil([&] { return scanned; }));
    // The scan adds one connection while the application's other calls still wait for a free slot.
    EXPECT_EQ(helper.connections(), HelperClient::backgroundCalls + 1) << "the others wait their turn";
    EXPECT_EQ(answered, 0);

    release.give();
    ASSERT_TRUE(main->runUntil([&] { return answered == 5; }));
    // Six connections: the five application calls plus the scan.
    EXPECT_EQ(helper.connections(), 6);
    auto requests = helper.requests();
    ASSERT_EQ(requests.size(), 6u);
    EXPECT_EQ(requests[0].selector, Selector::heldOf);
    EXPECT_EQ(requests[1].selector, Selector::heldOf);
    // The scan being third holds because two application calls were open before it, as the comment
    // above this test says.
    EXPECT_EQ(requests[2].selector, Selector::scanSystemJunk);
}

// The helper for real: installed by its script, started by systemd, called by
// the client, removed again. It changes the system (/usr/local/libexec, /etc,
// the unit), which no other test does, so it runs only when asked for with
// ORVO_SYSTEM_TESTS=1, and then only where systemd is the init system and as
// root, and never where a helper is installed already. A private root cannot
// stand in: the unit is only real to the system's own service manager.

#include "OrvoCleanAppTests/Support/HelperReading.hpp"
#include "OrvoCleanApp/Helper/HelperClient.hpp"
#include "OrvoCore/HelperProtocol/HelperPlaces.hpp"
#include "Support/TempFolder.hpp"
#include "Support/Platform/ManualMainExecutor.hpp"

#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string_view>
#include <thread>
#include <unistd.h>

using namespace orvo;
namespace fs = std::filesystem;

namespace {

bool systemTestsAsked() {
    const char* asked = std::getenv("ORVO_SYSTEM_TESTS");
    return asked && std::string_view(asked) == "1";
}

bool systemdIsInit() {
    std::error_code ec;
    return test::readFile("/proc/1/comm") == "systemd\n" && fs::is_directory("/run/systemd/system", ec);
}

platform::ProcessResult runScript(const fs::path& script, std::vector<std::string> arguments = {}) {
    // Run by root directly, as sudo would run it for root.
    std::vector<std::string> commandLine{"/usr/bin/env", "SUDO_UID=" + std::to_string(::getuid()), script.string()};
    commandLine.insert(commandLine.end(), arguments.begin(), arguments.end());
    return platform::runProcess(commandLine);
}

} // namespace

TEST(HelperEndToEnd, InstalledItServesTheApplicationAndUninstalledItIsGone) {
    if (!systemTestsAsked()) GTEST_SKIP() << "it installs the helper into this system; ORVO_SYSTEM_TESTS=1 runs it";
    if (!systemdIsInit()) GTEST_SKIP() << "systemd is not the init system here";
    if (::geteuid() != 0) GTEST_SKIP() << "installing the helper needs root";
    if (fs::exists(fs::path("/etc/systemd/system") / HelperPlaces::unit))
        GTEST_SKIP() << "a helper is installed on this system already; it is left alone";

    auto main = std::make_shared<ManualMainExecutor>();
    auto environment = HelperClient::Environment::live();
    ASSERT_TRUE(fs::exists(environment.bundle.installScript)) << environment.bundle.installScript;

    struct Uninstall {
        fs::path script;
        ~Uninstall() { runScript(script, {"--uninstall"}); }
    } uninstall{environment.bundle.installScript};

    auto installed = runScript(environment.bundle.installScript);
    ASSERT_EQ(installed.exitStatus, 0) << installed.output << installed.errorOutput;
    // systemd has started the program; give it the moment it takes to listen.
    for (int i = 0; i < 100 && !fs::exists(HelperPlaces::socket); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));

    {
        auto client = HelperClient::make(environment, std::nullopt, main);
        ASSERT_TRUE(test::refreshed(*client, *main));
        EXPECT_EQ(client->state(), HelperClient::State::on());
        std::optional<HelperClient::Answer<SystemJunkList>> answer;
        client->scanSystemJunk([&](const auto& a) { answer = a; });
        ASSERT_TRUE(main->runUntil([&] { return answer.has_value(); }, 60));
        EXPECT_TRUE(answer->ok()) << answer->errorDescription();
    }

    auto removed = runScript(environment.bundle.installScript, {"--uninstall"});
    EXPECT_EQ(removed.exitStatus, 0) << removed.errorOutput;
    auto client = HelperClient::make(environment, std::nullopt, main);
    ASSERT_TRUE(test::refreshed(*client, *main));
    EXPECT_EQ(client->state(), environment.isFile(environment.pkexec)
                                   ? HelperClient::State::notInstalled()
                                   : HelperClient::State::unavailable(std::string(HelperClient::noPolkit)));
    EXPECT_FALSE(fs::exists(HelperPlaces::clientPolicy));
}

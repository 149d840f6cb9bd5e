// "Check for Updates…" over a self-update manager whose feed the test writes:
// the alert for each outcome and what each button does.

#include "OrvoCleanApp/App/UpdateCheckCommand.hpp"
#include "OrvoCore/Text/Fixed/Confirmation.hpp"
#include "OrvoCore/Text/Fixed/SelfUpdate.hpp"
#include "OrvoCore/Text/S.hpp"
#include "Support/TempFolder.hpp"
#include "Support/Platform/ManualMainExecutor.hpp"

#include <gtest/gtest.h>

using namespace orvo;
using Alert = UpdateCheckCommand::Alert;

namespace {

class UpdateCheckCommandTest : public ::testing::Test {
protected:
    test::TempFolder temp;
    std::shared_ptr<ManualMainExecutor> main = std::make_shared<ManualMainExecutor>();
    std::optional<std::string> feed = "https://updates.example/feed.json";
    std::string feedBody;
    std::vector<Alert> shown;
    int answer = 0;
    std::vector<std::string> pages;
    int updaterShown = 0;
    std::shared_ptr<SelfUpdateManager> updater;

    void SetUp() override {
        SelfUpdateManager::Environment e;
        e.feedURL = [this] { return feed; };
        e.fetch = [this](const std::string&) { return feedBody; };
        e.bundleVersion = [] { return std::optional<std::string>("2.1"); };
        e.runningBundle = [this] { return temp / "OrvoClean.app"; };
        e.temporaryDirectory = [this] { return temp.path(); };
        e.downloadsFolder = [] { return std::nullopt; };
        e.placement.isWritable = [](const auto&) { return true; };
        e.placement.isOnReadOnlyMount = [](const auto&) { return false; };
        e.placement.isInstalledByPackageManager = [](const auto&) { return false; };
        e.run.run = [](const std::vector<std::string>&, const platform::ProcessOptions&) { return platform::ProcessResult{}; };
        e.openURL = [this](const std::string& url) { pages.push_back("updater:" + url); };
        e.openFile = [](const auto&) {};
        e.terminate = [] {};
        e.launchSwap = [](int, const auto&, const auto&, const auto&) {};
        e.processID = [] { return 1; };
        updater = SelfUpdateManager::make(std::move(e), main);
    }

    UpdateCheckCommand::Environment environment() {
        UpdateCheckCommand::Environment environment;
        environment.updater = updater;
        environment.show = [this](const Alert& alert) {
            shown.push_back(alert);
            return answer;
        };
        environment.openPage = [this](const std::string& url) { pages.push_back(url); };
        environment.showUpdater = [this] { ++updaterShown; };
        return environment;
    }
    void runToAlert() {
        const size_t before = shown.size();
        UpdateCheckCommand::run(environment());
        ASSERT_TRUE(main->runUntil([&] { return shown.size() > before; }));
    }
    static std::string release(const std::string& version, bool archive) {
        std::string json = R"({"version":")" + version + R"(","page":"https://updates.example/release")";
        if (archive) json += R"(,"dmg":"https://127.0.0.1:9/r.tar.xz","sha256":")" + std::string(64, 'a') + "\"";
        return json + "}";
    }
};

} // namespace

TEST_F(UpdateCheckCommandTest, EachOutcomeHasItsAlert) {
    feed.reset();
    runToAlert();
    EXPECT_EQ(shown.back(), (Alert{std::string(S::updateNotSetUp), std::string(S::updateNotSetUpNote), {}}));

    feed = "https://updates.example/feed.json";
    feedBody = "not json";
    runToAlert();
    EXPECT_EQ(shown.back().title, S::updateFailed);
    EXPECT_EQ(shown.back().body, updater->state().text);
    EXPECT_FALSE(shown.back().body->empty());

    feedBody = release("2.1", true);
    runToAlert();
    EXPECT_EQ(shown.back(), (Alert{"Orvo Clean 2.1 is the latest version.", std::nullopt, {}}));

    feedBody = release("3.0", false);
    runToAlert();
    EXPECT_EQ(shown.back(), (Alert{S::updateAvailable("3.0"), std::string(S::updateAvailableNote),
                                   {std::string(S::openDownloadPage), std::string(S::cancel)}}));
    EXPECT_EQ(pages, (std::vector<std::string>{"https://updates.example/release"})) << "the first button opens the page";
}

TEST_F(UpdateCheckCommandTest, InstallShowsTheUpdatesScreenAndStartsTheInstallWithoutWaiting) {
    feedBody = release("3.0", true);
    runToAlert();
    EXPECT_EQ(shown.back().buttons, (std::vector<std::string>{std::string(S::installUpdateAction),
                                                              std::string(S::openDownloadPage), std::string(S::cancel)}));
    EXPECT_EQ(updaterShown, 1);
    // Started (its download goes nowhere: a closed local port).
    const auto kind = updater->state().kind;
    EXPECT_TRUE(kind == SelfUpdateManager::State::Kind::downloading || kind == SelfUpdateManager::State::Kind::failed);

    // While it is busy the command shows nothing at all.
    if (updater->state().isBusy()) {
        const size_t before = shown.size();
        UpdateCheckCommand::run(environment());
        main->drain();
        EXPECT_EQ(shown.size(), before);
    }
}

TEST_F(UpdateCheckCommandTest, OpenPageAndCancelOfAnInstallableRelease) {
    feedBody = release("3.0", true);
    answer = 1;
    runToAlert();
    EXPECT_EQ(pages, (std::vector<std::string>{"https://updates.example/release"}));
    answer = 2;
    runToAlert();
    EXPECT_EQ(pages.size(), 1u);
    EXPECT_EQ(updaterShown, 0);
    EXPECT_EQ(updater->state().kind, SelfUpdateManager::State::Kind::available);
}

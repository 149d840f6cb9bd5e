// Messages go when their cause goes: the system junk page of the application
// as it starts, over a helper the test scripts, says the helper didn't answer
// only until it answers again.

#include "OrvoCleanAppTests/Support/AdminScreenFixture.hpp"
#include "OrvoCleanAppTests/Support/LiveApplicationFixture.hpp"
#include "OrvoCleanApp/SystemJunk/SystemJunkView.hpp"
#include "OrvoCleanApp/App/OrvoCleanApp.hpp"
#include "OrvoCleanApp/Shell/MainWindow.hpp"
#include "OrvoCore/HelperProtocol/HelperPlaces.hpp"
#include "OrvoCore/Text/S.hpp"
#include "OrvoCleanAppTests/Support/WidgetFixture.hpp"

#include <QAbstractButton>
#include <QLabel>
#include <QMessageBox>

#include <gtest/gtest.h>

#include <atomic>

using namespace orvo;
using namespace orvo::test;

namespace {

class StaleMessages : public LiveApplicationFixture {
protected:
    ScriptedHelper scripted;
    std::atomic<bool> reachable = true;
    // systemd says the helper's unit is enabled and active, whether it answers or not.
    RecordingProcessRunner systemctl{[](const std::vector<std::string>& line) {
        return exited(0, line[1] == "is-enabled" ? "enabled\n" : "active\n");
    }};

    // The live start-up, with the scripted helper on the socket in place of the test root's.
    OrvoCleanApp::System scriptedSystem() {
        return systemWithHelper([this] { return scripted.connect(); }, reachable, systemctl.runner());
    }
};

} // namespace

TEST_F(StaleMessages, TheHelperDidntAnswerGoesOnceItAnswersAgain) {
    std::atomic<int64_t> held = 5000;
    scripted.onHeldSize = [&] { return held.load(); };
    OrvoCleanApp app(scriptedSystem());
    MainWindow& window = app.mainWindow();
    window.show();
    settle();
    app.state().setSelectedScreen("systemJunk");
    auto page = [&] { return dynamic_cast<SystemJunkView*>(window.findChild<QWidget*>("systemJunkView")); };
    // Idle with no reading of the helper's status under way either: one begun
    // while it answered would set it on again after a call it didn't answer.
    auto idle = [&] {
        return page() && page()->pendingWork() == 0 && !app.state().helperActions()->helper()->checking();
    };
    // The helper's status is read on a worker: the page asks for the held size once it has the answer.
    ASSERT_TRUE(waitFor([&] { return idle() && page()->held() == 5000; }));
    SystemJunkView& view = *page();
    const std::string refused = S::helperUnreachable("Connection refused");
    auto shownError = [&] {
        for (auto* label : view.findChildren<QLabel*>("systemJunkErrorText"))
            if (label->isVisibleTo(&view)) return label->text().toStdString();
        return std::string();
    };
    auto press = [&](const char* name) {
        settle();
        QAbstractButton* button = nullptr;
        for (auto* found : view.findChildren<QAbstractButton*>(name))
            if (found->isVisibleTo(&view)) button = found;
        ASSERT_TRUE(button && button->isEnabled()) << name;
        button->click();
        settle();
    };

    // A scan the helper doesn't answer, then Try Again once it answers.
    reachable = false;
    press("systemJunkScan");
    ASSERT_TRUE(waitFor([&] { return idle() && view.error() && !view.held(); }));
    EXPECT_EQ(view.error(), refused);
    EXPECT_EQ(shownError(), refused);
    EXPECT_EQ(view.held(), std::nullopt);
    saveScreen(window, "system-junk-helper-didnt-answer");
    reachable = true;
    press("systemJunkHeldAgain");
    ASSERT_TRUE(waitFor([&] { return idle() && view.held() == 5000 && !view.error(); }));
    EXPECT_EQ(shownError(), "");
    saveScreen(window, "system-junk-after-try-again");

    // An emptying the helper doesn't answer, then one that goes through.
    reachable = false;
    view.empty();
    ASSERT_TRUE(waitFor([&] { return idle() && view.error() == refused; }));
    EXPECT_EQ(shownError(), refused);
    reachable = true;
    press("systemJunkHeldAgain");
    ASSERT_TRUE(waitFor([&] { return idle() && view.held() == 5000; }));
    held = 0;
    view.empty();
    ASSERT_TRUE(waitFor([&] { return idle() && view.held() == 0 && !view.error(); }));
    EXPECT_EQ(shownError(), "");
}

// Where nothing starts the helper again, a call it doesn't answer shows its
// card at once, saying it is stopped and how to start it; the card's Refresh
// once it runs takes the card and the message away together.
TEST_F(StaleMessages, AStoppedHelpersCardShowsAtOnceAndGoesWithItsMessage) {
    std::shared_ptr<HelperClient> helper;
    OrvoCleanApp app([this, &helper](std::shared_ptr<MainExecutor> main) {
        StartUpSystem made = scriptedSystem()(main);
        HelperClient::Environment environment = helperEnvironment();
        environment.connect = [this] {
            if (!reachable) return HelperClient::Connection{platform::Descriptor(), "Connection refused"};
            return scripted.connect();
        };
        environment.systemdRunning = [] { return false; };
        environment.isFile = [](const std::filesystem::path& path) {
            return path == std::filesystem::path(HelperPlaces::installedProgram);
        };
        made.helper = helper = HelperClient::make(environment, std::nullopt, main);
        return made;
    });
    MainWindow& window = app.mainWindow();
    window.show();
    settle();
    app.state().setSelectedScreen("systemJunk");
    auto page = [&] { return dynamic_cast<SystemJunkView*>(window.findChild<QWidget*>("systemJunkView")); };
    // The card follows the helper's state, which is read on a worker of the
    // client's own: the page's work is done only once that reading is in too.
    auto idle = [&] { return page() && page()->pendingWork() == 0 && !helper->checking(); };
    ASSERT_TRUE(waitFor(idle));
    SystemJunkView& view = *page();
    auto* card = view.findChild<QWidget*>("helperStatusCard");
    ASSERT_TRUE(card);
    EXPECT_FALSE(card->isVisibleTo(&view));

    reachable = false;
    view.scan();
    ASSERT_TRUE(waitFor(idle));
    EXPECT_TRUE(card->isVisibleTo(&view));
    EXPECT_EQ(card->findChild<QLabel*>("helperReason")->text(),
              qshown(S::helperStoppedNoSystemd(std::string(HelperPlaces::installedProgram))));
    saveScreen(window, "system-junk-helper-stopped");

    reachable = true;
    card->findChild<QAbstractButton*>("helperRefresh")->click();
    ASSERT_TRUE(waitFor(idle));
    EXPECT_FALSE(card->isVisibleTo(&view));
    EXPECT_EQ(view.error(), std::nullopt);
}

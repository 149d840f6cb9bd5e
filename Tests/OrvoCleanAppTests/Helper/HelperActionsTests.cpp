// What the helper does for the user is the application's, not a page's: the
// application as it starts, over a helper the test scripts and holds back,
// logs a move and its put back once each when the user has left the page
// before the helper answered, asks before a quit would lose such an answer,
// and expires old holds as soon as the helper is read as on.

#include "OrvoCleanAppTests/Support/AdminScreenFixture.hpp"
#include "OrvoCleanAppTests/Support/LiveApplicationFixture.hpp"
#include "OrvoCleanApp/App/OrvoCleanApp.hpp"
#include "OrvoCleanApp/Helper/HelperActions.hpp"
#include "OrvoCleanApp/Helper/HoldingExpiry.hpp"
#include "OrvoCleanApp/Shell/AppDelegate.hpp"
#include "OrvoCleanApp/Shell/MainWindow.hpp"
#include "OrvoCleanApp/State/AppState.hpp"
#include "OrvoCleanApp/SystemJunk/SystemJunkView.hpp"
#include "OrvoCore/Text/DesktopWording.hpp"
#include "OrvoCore/Text/Fixed/SystemJunk.hpp"
#include "OrvoCore/Text/S.hpp"
#include "Platform/TextServices.hpp"

#include <QAbstractButton>
#include <QCheckBox>
#include <QMessageBox>

#include <gtest/gtest.h>

#include <atomic>

using namespace orvo;
using namespace orvo::test;

namespace {

class HelperActionsInTheApp : public LiveApplicationFixture {
protected:
    ScriptedHelper scripted;
    WorkGate holdAnswer{false}, putBackAnswer{false}; // the helper answers when the test opens them
    // Whether the helper answers on its socket, and systemd says its unit is enabled and active.
    std::atomic<bool> reachable = true;
    RecordingProcessRunner systemctl{[this](const std::vector<std::string>& line) {
        if (!reachable) return line[1] == "is-enabled" ? exited(1, "disabled\n") : exited(3, "inactive\n");
        return exited(0, line[1] == "is-enabled" ? "enabled\n" : "active\n");
    }};
    std::shared_ptr<HelperClient> client;

    // The live start-up, with the scripted helper on the socket.
    OrvoCleanApp::System scriptedSystem() {
        return systemWithHelper([this] { return scripted.connect(); }, reachable, systemctl.runner(), &client);
    }

    static std::vector<LogEntry> logged(OrvoCleanApp& app) { return app.state().log()->entries(Date::now()); }
};

SystemJunkItem junk(std::string path, int64_t size) {
    return SystemJunkItem{std::move(path), false, size, std::nullopt, std::string(SystemJunkCatalog::cachesCategory)};
}

} // namespace

TEST_F(HelperActionsInTheApp, AMoveAndItsPutBackAreLoggedOnceThoughThePageWasLeftBeforeTheHelperAnswered) {
    // The helper measures what it moves: the records carry its sizes, not the listed ones.
    scripted.onScan = [] {
        return HelperJSON::encode(std::vector<SystemJunkItem>{junk("/var/cache/fontconfig", 5000),
                                                              junk("/var/cache/man", 2000)})
            .value();
    };
    scripted.onHold = [this](const std::string&, const std::string&) {
        holdAnswer.pass();
        return HelperJSON::encode(std::vector<HoldOutcome>{
                                      {"/var/cache/fontconfig", true, std::nullopt, "/held/1/fontconfig", 8192},
                                      {"/var/cache/man", true, std::nullopt, "/held/2/man", 4096}})
            .value();
    };
    scripted.onPutBack = [this](const std::string&) {
        putBackAnswer.pass();
        return HelperJSON::encode(std::vector<HoldOutcome>{{"/var/cache/fontconfig", true, std::nullopt, std::nullopt},
                                                           {"/var/cache/man", true, std::nullopt, std::nullopt}})
            .value();
    };
    OrvoCleanApp app(scriptedSystem());
    MainWindow& window = app.mainWindow();
    window.resize(1180, 760);
    window.show();
    settle();
    auto page = [&] { return dynamic_cast<SystemJunkView*>(window.findChild<QWidget*>("systemJunkView")); };
    auto open = [&] {
        app.state().setSelectedScreen("systemJunk");
        ASSERT_TRUE(waitFor([&] { return page() && page()->pendingWork() == 0 && !client->checking(); }));
    };
    auto leave = [&] {
        app.state().setSelectedScreen("maintenance");
        ASSERT_TRUE(waitFor([&] { return page() == nullptr; })) << "the page is gone";
    };
    auto press = [&](const char* name) {
        settle();
        QAbstractButton* button = nullptr;
        for (auto* found : page()->findChildren<QAbstractButton*>(name))
            if (found->isVisibleTo(page())) button = found;
        ASSERT_TRUE(button && button->isEnabled()) << name;
        button->click();
        settle();
    };
    // Whether a quit asks first, and what.
    std::vector<AppDelegate::QuitTexts> asked;
    int quits = 0;
    AppDelegate delegate(app.state().shared_from_this(), MainExecutor::shared(),
                         {.confirmQuit =
                              [&](const AppDelegate::QuitTexts& texts, const AppDelegate::Reword&) {
                                  asked.push_back(texts);
                                  return false;
                              },
                          .quit = [&] { ++quits; }});

    open();
    press("systemJunkScan");
    ASSERT_TRUE(waitFor([&] { return page()->items().size() == 2; }));
    for (const char* path : {"item./var/cache/fontconfig", "item./var/cache/man"}) {
        auto* tick = page()->findChild<QCheckBox*>(path);
        ASSERT_TRUE(tick) << path;
        tick->setChecked(true);
    }
    press("systemJunkHold");
    auto* confirm = page()->findChild<QMessageBox*>("systemJunkConfirm");
    ASSERT_TRUE(confirm);
    confirm->findChild<QAbstractButton*>("systemJunkConfirmHold")->click();
    holdAnswer.awaitWaiter();

    // While the helper works, a quit asks first, saying what would be lost.
    EXPECT_FALSE(delegate.requestQuit());
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], AppDelegate::helperTexts(1));
    EXPECT_EQ(quits, 0);

    leave();
    holdAnswer.open();
    ASSERT_TRUE(waitFor([&] { return app.state().helperActions()->pending() == 0; }));
    auto records = logged(app);
    ASSERT_EQ(records.size(), 2u);
    const UUID move = records[0].actionID;
    EXPECT_EQ(app.state().helperActions()->systemJunk().lastAction, move);
    EXPECT_EQ(records[0].originalPath, "/var/cache/fontconfig");
    EXPECT_EQ(records[0].size, 8192);
    EXPECT_EQ(records[0].destination, "/held/1/fontconfig");
    EXPECT_EQ(records[1].size, 4096);
    for (const auto& record : records) {
        EXPECT_EQ(record.actionID, move);
        EXPECT_EQ(record.outcome, Outcome::held);
    }

    // Back on the page: the move's outcome, at the helper's sizes, and Put Back All.
    open();
    auto* figure = page()->findChild<BigNumber*>("systemJunkHeldFigure");
    ASSERT_TRUE(figure);
    EXPECT_EQ(figure->valueLabel()->text().toStdString(), platform::formatByteCount(8192 + 4096));
    EXPECT_EQ(figure->captionLabel()->text().toStdString(), S::systemJunkHeldCaption(2));
    press("systemJunkPutBack");
    putBackAnswer.awaitWaiter();
    leave();
    putBackAnswer.open();
    ASSERT_TRUE(waitFor([&] { return app.state().helperActions()->pending() == 0; }));
    records = logged(app);
    ASSERT_EQ(records.size(), 4u);
    for (std::size_t i = 2; i < 4; ++i) {
        EXPECT_EQ(records[i].outcome, Outcome::putBack);
        EXPECT_NE(records[i].actionID, move);
    }
    EXPECT_EQ(records[2].originalPath, "/var/cache/fontconfig");

    // Nothing is left held: the page says so and no longer promises the seven days.
    open();
    figure = page()->findChild<BigNumber*>("systemJunkHeldFigure");
    ASSERT_TRUE(figure);
    EXPECT_EQ(figure->captionLabel()->text().toStdString(), S::systemJunkStillHeld(0));
    EXPECT_EQ(page()->findChild<QWidget*>("systemJunkHeldNote"), nullptr);
    EXPECT_EQ(page()->findChild<QLabel*>("systemJunkPutBackResult")->text().toStdString(), S::putBackResult(2, 0));
    EXPECT_EQ(page()->findChildren<IconTile*>().size(), 1u) << "the header's tile, once";
    saveScreen(window, "system-junk-put-back-after-leaving");

    // Nothing is on its way any more: a quit goes at once.
    EXPECT_TRUE(delegate.requestQuit());
    EXPECT_EQ(asked.size(), 1u);
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(logged(app).size(), 4u) << "each action logged once";
}

TEST_F(HelperActionsInTheApp, StartUpExpiresOldHoldsOnceTheHelperIsReadAsOn) {
    reachable = false;
    OrvoCleanApp app(scriptedSystem());
    // Start-up reads the status itself; no page asks.
    ASSERT_TRUE(waitFor([&] { return !client->checking(); }));
    EXPECT_NE(client->state().kind, HelperClient::State::Kind::on);
    EXPECT_TRUE(scripted.emptied().empty());

    reachable = true;
    client->refresh();
    ASSERT_TRUE(waitFor([&] { return !scripted.emptied().empty() && app.state().helperActions()->pending() == 0; }));
    EXPECT_EQ(scripted.emptied(), std::vector<int64_t>{holdingDays});

    // Once a run: the helper's own round does the rest.
    bool read = false;
    client->refresh([&] { read = true; });
    ASSERT_TRUE(waitFor([&] { return read; }));
    settle();
    EXPECT_EQ(scripted.emptied(), std::vector<int64_t>{holdingDays});
}

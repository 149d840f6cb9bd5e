// What the helper does for the user is the application's, not a page's: the
// application as it starts, over a helper the test scripts and holds back,
// logs a move and its put back once each when the user has left the page
// before the helper answered, asks before a quit would lose such an answer,
// and expires old holds as soon as the helper is read as on. A move whose
// answer never came (the deadline passed, the helper died) stays on record as
// not confirmed, with Put Back, until the helper says what it holds of it;
// and quitting waits on nothing it can't bound.

#include "OrvoCleanAppTests/Support/AdminScreenFixture.hpp"
#include "OrvoCleanAppTests/Support/LiveApplicationFixture.hpp"
#include "OrvoCleanApp/Admin/AdminParts.hpp"
#include "OrvoCleanApp/App/OrvoCleanApp.hpp"
#include "OrvoCleanApp/Helper/HelperActions.hpp"
#include "OrvoCore/Removal/AskedActions.hpp"
#include "OrvoCore/System/CommandRun.hpp"
#include "Support/Platform/ManualMainExecutor.hpp"
#include "Support/ProcessFacts.hpp"
#include "Support/ShellWord.hpp"
#include "Support/TempFolder.hpp"
#include "OrvoCleanApp/Helper/HoldingExpiry.hpp"
#include "OrvoCleanApp/Log/LogTableModel.hpp"
#include "OrvoCleanApp/Shell/AppDelegate.hpp"
#include "OrvoCleanApp/Shell/MainWindow.hpp"
#include "OrvoCleanApp/State/AppState.hpp"
#include "OrvoCleanApp/SystemJunk/SystemJunkView.hpp"
#include "OrvoCore/Text/DesktopWording.hpp"
#include "OrvoCore/Text/Fixed/Maintenance.hpp"
#include "OrvoCore/Text/Fixed/Reasons.hpp"
#include "OrvoCore/Text/Fixed/SystemJunk.hpp"
#include "OrvoCore/Text/S.hpp"
#include "Platform/TextServices.hpp"

#include <QAbstractButton>
#include <QCheckBox>
#include <QMessageBox>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <mutex>

using namespace orvo;
using namespace orvo::test;

namespace {

class HelperActionsInTheApp : public LiveApplicationFixture {
protected:
    // The helper answers when the test opens them, or when the test goes: its
    // threads wait here, so the gates outlive them.
    WorkGate holdAnswer{false}, putBackAnswer{false};
    ScriptedHelper scripted;
    // Whether the helper answers on its socket, and systemd says its unit is enabled and active.
    std::atomic<bool> reachable = true;
    // Whether the helper, though there, takes no connection (too busy to accept).
    std::atomic<bool> silent = false;
    RecordingProcessRunner systemctl{[this](const std::vector<std::string>& line) {
        if (!reachable) return line[1] == "is-enabled" ? exited(1, "disabled\n") : exited(3, "inactive\n");
        return exited(0, line[1] == "is-enabled" ? "enabled\n" : "active\n");
    }};
    std::shared_ptr<HelperClient> client;

    ~HelperActionsInTheApp() override {
        holdAnswer.open();
        putBackAnswer.open();
    }

    // The live start-up, with the scripted helper on the socket.
    OrvoCleanApp::System scriptedSystem() {
        return systemWithHelper(
            [this] {
                if (silent) return HelperClient::Connection{platform::Descriptor(), "it took no connection", true};
                return scripted.connect();
            },
            reachable, systemctl.runner(), &client);
    }

    static std::vector<LogEntry> logged(OrvoCleanApp& app) { return app.state().log()->entries(Date::now()); }
    // The lines that say what became of an action, without the lines written before asking.
    static std::vector<LogEntry> answered(OrvoCleanApp& app) {
        auto lines = logged(app);
        std::erase_if(lines, [](const LogEntry& line) { return line.outcome == Outcome::asked; });
        return lines;
    }
    // The user on the system junk page of `app`'s window.
    static SystemJunkView* page(OrvoCleanApp& app) {
        return dynamic_cast<SystemJunkView*>(app.mainWindow().findChild<QWidget*>("systemJunkView"));
    }
    void openPage(OrvoCleanApp& app) {
        app.state().setSelectedScreen("systemJunk");
        ASSERT_TRUE(waitFor([&] { return page(app) && page(app)->pendingWork() == 0 && !client->checking(); }));
    }
    void leavePage(OrvoCleanApp& app) {
        app.state().setSelectedScreen("maintenance");
        ASSERT_TRUE(waitFor([&] { return page(app) == nullptr; })) << "the page is gone";
    }
    void press(OrvoCleanApp& app, const QString& name) {
        settle();
        QAbstractButton* button = nullptr;
        for (auto* found : page(app)->findChildren<QAbstractButton*>(name))
            if (found->isVisibleTo(page(app))) button = found;
        ASSERT_TRUE(button && button->isEnabled()) << name.toStdString();
        button->click();
        settle();
    }
    // Scans, ticks both items the scripted scan lists and confirms their move.
    void moveBoth(OrvoCleanApp& app) {
        ASSERT_NO_FATAL_FAILURE(press(app, "systemJunkScan"));
        ASSERT_TRUE(waitFor([&] { return page(app)->items().size() == 2; }));
        for (const char* path : {"item./var/cache/fontconfig", "item./var/cache/man"}) {
            auto* tick = page(app)->findChild<QCheckBox*>(path);
            ASSERT_TRUE(tick) << path;
            tick->setChecked(true);
        }
        ASSERT_NO_FATAL_FAILURE(press(app, "systemJunkHold"));
        auto* confirm = page(app)->findChild<QMessageBox*>("systemJunkConfirm");
        ASSERT_TRUE(confirm);
        confirm->findChild<QAbstractButton*>("systemJunkConfirmHold")->click();
    }
    static std::string twoItems() {
        return HelperJSON::encode(std::vector<SystemJunkItem>{junkItem("/var/cache/fontconfig", 5000),
                                                              junkItem("/var/cache/man", 2000)})
            .value();
    }
    static std::string bothHeld() {
        return HelperJSON::encode(std::vector<HoldOutcome>{
                                      {"/var/cache/fontconfig", true, std::nullopt, "/held/1/fontconfig", 8192},
                                      {"/var/cache/man", true, std::nullopt, "/held/2/man", 4096}})
            .value();
    }
    static SystemJunkItem junkItem(std::string path, int64_t size) {
        return SystemJunkItem{std::move(path), false, size, std::nullopt, std::string(SystemJunkCatalog::cachesCategory)};
    }
    static std::vector<Outcome> outcomes(const std::vector<LogEntry>& lines) {
        std::vector<Outcome> list;
        for (const auto& line : lines) list.push_back(line.outcome);
        return list;
    }

    // The results the log window shows for the log as it stands.
    static std::vector<std::string> shownResults(OrvoCleanApp& app) {
        LogTableModel model;
        model.setEntries(logged(app));
        std::vector<std::string> results;
        for (int row = 0; row < model.rowCount(); ++row)
            results.push_back(model.data(model.index(row, LogTableModel::result), Qt::DisplayRole).toString().toStdString());
        return results;
    }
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
    ASSERT_TRUE(waitFor([&] { return holdAnswer.waiting(); }));

    // While the helper works, a quit asks first, saying what would be lost.
    EXPECT_FALSE(delegate.requestQuit());
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], AppDelegate::helperTexts(1));
    EXPECT_EQ(quits, 0);

    leave();
    holdAnswer.open();
    ASSERT_TRUE(waitFor([&] { return app.state().helperActions()->pending() == 0; }));
    // Asked first, then answered: two lines each, one action.
    auto all = logged(app);
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0].outcome, Outcome::asked);
    EXPECT_EQ(all[1].outcome, Outcome::asked);
    EXPECT_EQ(all[0].size, 5000) << "asked as listed";
    auto records = answered(app);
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
    EXPECT_EQ(all[0].actionID, move);

    // Back on the page: the move's outcome, at the helper's sizes, and Put Back All.
    open();
    auto* figure = page()->findChild<BigNumber*>("systemJunkHeldFigure");
    ASSERT_TRUE(figure);
    EXPECT_EQ(figure->valueLabel()->text().toStdString(), platform::formatByteCount(8192 + 4096));
    EXPECT_EQ(figure->captionLabel()->text().toStdString(), S::systemJunkHeldCaption(2));
    press("systemJunkPutBack");
    ASSERT_TRUE(waitFor([&] { return putBackAnswer.waiting(); }));
    leave();
    putBackAnswer.open();
    ASSERT_TRUE(waitFor([&] { return app.state().helperActions()->pending() == 0; }));
    records = answered(app);
    ASSERT_EQ(records.size(), 4u);
    for (std::size_t i = 2; i < 4; ++i) {
        EXPECT_EQ(records[i].outcome, Outcome::putBack);
        EXPECT_EQ(records[i].actionID, move) << "a put back settles under the move's id";
    }
    EXPECT_EQ(records[2].originalPath, "/var/cache/fontconfig");
    // Every asked line is settled: the log window shows none of them.
    const std::string heldText = qshown(S::outcome(Outcome::held)).toStdString(),
                      backText = qshown(S::outcome(Outcome::putBack)).toStdString();
    EXPECT_EQ(shownResults(app), (std::vector<std::string>{heldText, heldText, backText, backText}));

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
    EXPECT_EQ(answered(app).size(), 4u) << "each action logged once";
    EXPECT_EQ(logged(app).size(), 8u);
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

TEST_F(HelperActionsInTheApp, AMoveAnsweredAfterTheDeadlineStaysNotConfirmedUntilPutBackEmptiesIt) {
    replyDeadline = std::chrono::milliseconds(300);
    std::atomic<bool> carriedOut = false;
    std::mutex lock;
    std::vector<std::string> putBackAsked;
    std::atomic<int> scans = 0;
    scripted.onScan = [&] {
        ++scans;
        return twoItems();
    };
    scripted.onHold = [&](const std::string&, const std::string&) {
        holdAnswer.pass();
        carriedOut = true;
        return bothHeld();
    };
    // As the helper answers: while the hold is under way it can't say what it holds.
    scripted.onHeldOf = [&](const std::string&) {
        return carriedOut ? bothHeld()
                          : HelperJSON::encode(std::vector<HoldOutcome>{
                                                   {"", false, "the move into the holding area is still under way",
                                                    std::nullopt}})
                                .value();
    };
    scripted.onPutBack = [&](const std::string& id) {
        std::lock_guard guard(lock);
        putBackAsked.push_back(id);
        return HelperJSON::encode(std::vector<HoldOutcome>{{"/var/cache/fontconfig", true, std::nullopt, std::nullopt},
                                                           {"/var/cache/man", true, std::nullopt, std::nullopt}})
            .value();
    };
    OrvoCleanApp app(scriptedSystem());
    MainWindow& window = app.mainWindow();
    window.resize(1180, 760);
    window.show();
    settle();
    auto actions = app.state().helperActions();
    ASSERT_NO_FATAL_FAILURE(openPage(app));
    ASSERT_NO_FATAL_FAILURE(moveBoth(app));
    ASSERT_TRUE(waitFor([&] { return holdAnswer.waiting(); }));

    // The client gives up at its deadline; the helper is still at work.
    ASSERT_TRUE(waitFor([&] { return !actions->systemJunk().unconfirmed.empty() && actions->pending() == 0; }));
    const UUID move = actions->systemJunk().unconfirmed[0].id;
    auto lines = logged(app);
    ASSERT_EQ(outcomes(lines), (std::vector<Outcome>{Outcome::asked, Outcome::asked}));
    EXPECT_EQ(lines[0].actionID, move);
    EXPECT_EQ(lines[1].originalPath, "/var/cache/man");
    const std::string notConfirmed = qshown(S::outcome(Outcome::asked)).toStdString();
    EXPECT_EQ(shownResults(app), (std::vector<std::string>{notConfirmed, notConfirmed}));
    // The page says so and offers Put Back by the move's id.
    const QString id = QString::fromStdString(move.uuidString());
    ASSERT_NO_FATAL_FAILURE(leavePage(app));
    ASSERT_NO_FATAL_FAILURE(openPage(app));
    auto* says = page(app)->findChild<QLabel*>("unconfirmed." + id);
    ASSERT_TRUE(says);
    EXPECT_EQ(says->text(), qshown(S::systemJunkNotConfirmed(2, platform::formatByteCount(7000))));
    ASSERT_TRUE(page(app)->error());
    EXPECT_NE(page(app)->error()->find("no reply within"), std::string::npos) << *page(app)->error();
    saveScreen(window, "system-junk-not-confirmed");

    // The helper carries the move out after all. The next call it answers (a
    // scan) settles the record, and the warning that it got no answer goes.
    holdAnswer.open();
    ASSERT_TRUE(waitFor([&] { return carriedOut.load(); }));
    ASSERT_NO_FATAL_FAILURE(press(app, "systemJunkScan"));
    ASSERT_TRUE(waitFor([&] { return answered(app).size() == 2 && page(app)->pendingWork() == 0; }));
    EXPECT_EQ(outcomes(answered(app)), (std::vector<Outcome>{Outcome::held, Outcome::held}));
    settle();
    EXPECT_EQ(page(app)->error(), std::nullopt);
    says = page(app)->findChild<QLabel*>("unconfirmed." + id);
    ASSERT_TRUE(says);
    EXPECT_EQ(says->text(), qshown(S::systemJunkConfirmedLate(2, platform::formatByteCount(8192 + 4096))));

    // Put Back on its row empties it, says what came back and lists again what is there.
    const int scansBefore = scans.load();
    ASSERT_NO_FATAL_FAILURE(press(app, "putBackUnconfirmed." + id));
    ASSERT_TRUE(waitFor([&] {
        return actions->systemJunk().unconfirmed.empty() && page(app)->pendingWork() == 0 && scans.load() > scansBefore;
    }));
    {
        std::lock_guard guard(lock);
        EXPECT_EQ(putBackAsked, std::vector<std::string>{move.uuidString()});
    }
    lines = answered(app);
    ASSERT_EQ(outcomes(lines), (std::vector<Outcome>{Outcome::held, Outcome::held, Outcome::putBack, Outcome::putBack}));
    for (const auto& line : lines) EXPECT_EQ(line.actionID, move);
    const std::string heldText = qshown(S::outcome(Outcome::held)).toStdString(),
                      backText = qshown(S::outcome(Outcome::putBack)).toStdString();
    EXPECT_EQ(shownResults(app), (std::vector<std::string>{heldText, heldText, backText, backText}));
    settle();
    EXPECT_EQ(page(app)->findChild<QWidget*>("systemJunkUnconfirmed"), nullptr);
    auto* result = page(app)->findChild<QLabel*>("systemJunkUnconfirmedPutBackResult");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->text(), qshown(S::putBackResult(2, 0)));
    EXPECT_EQ(page(app)->items().size(), 2u);
    saveScreen(window, "system-junk-put-back-not-confirmed");
}

TEST_F(HelperActionsInTheApp, AMoveTheHelperDiedDuringIsShownOnReturnLoggedOnceAndSettledWhenItIsBack) {
    scripted.onScan = [] { return twoItems(); };
    scripted.onHold = [this](const std::string&, const std::string&) -> std::string {
        holdAnswer.pass();
        throw ScriptedHelper::Died{};
    };
    OrvoCleanApp app(scriptedSystem());
    app.mainWindow().show();
    settle();
    auto actions = app.state().helperActions();
    ASSERT_NO_FATAL_FAILURE(openPage(app));
    ASSERT_NO_FATAL_FAILURE(moveBoth(app));
    ASSERT_TRUE(waitFor([&] { return holdAnswer.waiting(); }));
    ASSERT_NO_FATAL_FAILURE(leavePage(app));
    reachable = false; // gone: nothing listens, systemd says it is stopped
    holdAnswer.open();
    ASSERT_TRUE(waitFor([&] { return !actions->systemJunk().unconfirmed.empty() && actions->pending() == 0; }));

    // Back on the page: why, and the move to put back.
    const std::string why = S::helperNotConfirmed(S::helperUnreachable("the connection closed before a reply"));
    for (int visit = 0; visit < 2; ++visit) {
        ASSERT_NO_FATAL_FAILURE(openPage(app));
        EXPECT_EQ(page(app)->error(), why);
        auto* failure = page(app)->findChild<FailureLabel*>("systemJunkError");
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->text(), qshown(why));
        EXPECT_TRUE(page(app)->findChild<QWidget*>("systemJunkUnconfirmed"));
        ASSERT_NO_FATAL_FAILURE(leavePage(app));
        EXPECT_EQ(outcomes(logged(app)), (std::vector<Outcome>{Outcome::asked, Outcome::asked})) << "logged once";
    }

    // The helper is back: asked what it holds of the move (nothing), the record is settled.
    reachable = true;
    client->refresh();
    ASSERT_TRUE(waitFor([&] { return actions->systemJunk().unconfirmed.empty() && actions->pending() == 0; }));
    EXPECT_EQ(scripted.heldOfAsked().size(), 1u);
    auto lines = answered(app);
    ASSERT_EQ(outcomes(lines), (std::vector<Outcome>{Outcome::failed, Outcome::failed}));
    EXPECT_EQ(lines[0].reason, std::string(S::heldNothingOfIt));
    EXPECT_EQ(logged(app).size(), 4u);
}

TEST_F(HelperActionsInTheApp, StartUpSettlesWhatEarlierRunsLeftNotConfirmedAndTheCardFollowsAnAnsweredCall) {
    // An earlier run asked for two moves and quit before either was answered.
    const UUID kept = UUID::random(), lost = UUID::random();
    {
        ActionLog earlier(ActionLog::defaultDirectory(), std::nullopt);
        earlier.append({AskedAction::line(kept, std::string(S::systemJunkTool), Destination::trash,
                                          "/var/cache/fontconfig", 5000, std::nullopt),
                        AskedAction::line(lost, std::string(S::systemJunkTool), Destination::trash, "/var/cache/man",
                                          2000, std::nullopt)});
    }
    scripted.onHeldOf = [&](const std::string& id) {
        return id == kept.uuidString()
                   ? HelperJSON::encode(std::vector<HoldOutcome>{
                                            {"/var/cache/fontconfig", true, std::nullopt, "/held/0/fontconfig", 8192}})
                         .value()
                   : std::string("[]");
    };
    scripted.onScan = [] { return twoItems(); };
    scripted.onHold = [this](const std::string&, const std::string&) {
        holdAnswer.pass();
        return bothHeld();
    };
    OrvoCleanApp app(scriptedSystem());
    MainWindow& window = app.mainWindow();
    window.resize(1180, 760);
    window.show();
    auto actions = app.state().helperActions();
    // Settled at start-up: what is held of one is on record and still to put back; the other held nothing.
    // The start-up expiry runs beside the settling: where its answer comes after what is held of one was
    // answered, that one is asked again, since the expiry may have removed it. Either order ends the same.
    auto asked = [&](const UUID& id) {
        const auto all = scripted.heldOfAsked();
        return std::count(all.begin(), all.end(), id.uuidString());
    };
    ASSERT_TRUE(waitFor([&] {
        return !scripted.emptied().empty() && asked(kept) >= 1 && asked(lost) >= 1 && actions->pending() == 0;
    }));
    EXPECT_EQ(asked(lost), 1) << "an action the helper holds nothing of is settled once";
    EXPECT_LE(asked(kept), 2);
    ASSERT_EQ(actions->systemJunk().unconfirmed.size(), 1u);
    EXPECT_EQ(actions->systemJunk().unconfirmed[0].id, kept);
    auto lines = answered(app);
    ASSERT_EQ(lines.size(), 2u);
    for (const auto& line : lines) {
        EXPECT_EQ(line.outcome, line.actionID == kept ? Outcome::held : Outcome::failed);
        if (line.actionID == kept) {
            EXPECT_EQ(line.destination, "/held/0/fontconfig");
        }
    }
    const auto shown = shownResults(app);
    EXPECT_EQ(std::count(shown.begin(), shown.end(), qshown(S::outcome(Outcome::asked)).toStdString()), 0);
    ASSERT_NO_FATAL_FAILURE(openPage(app));
    auto* says = page(app)->findChild<QLabel*>("unconfirmed." + QString::fromStdString(kept.uuidString()));
    ASSERT_TRUE(says);
    EXPECT_EQ(says->text(), qshown(S::systemJunkConfirmedLate(1, platform::formatByteCount(8192))));

    // A move on its way shows as such.
    ASSERT_NO_FATAL_FAILURE(moveBoth(app));
    ASSERT_TRUE(waitFor([&] { return holdAnswer.waiting(); }));
    settle();
    auto* moving = page(app)->findChild<QLabel*>("systemJunkMovingText");
    ASSERT_TRUE(moving);
    EXPECT_EQ(moving->text(), qshown(S::systemJunkMoving(2, platform::formatByteCount(7000))));
    saveScreen(window, "system-junk-moving");

    // A status check meanwhile finds the helper taking no connection ...
    silent = true;
    client->refresh();
    ASSERT_TRUE(waitFor([&] { return !client->checking(); }));
    EXPECT_EQ(client->state(), HelperClient::State::unavailable(std::string(HelperClient::notAnswering)));
    // ... then the move's own answer comes: the helper answers, and the page shows the outcome at once.
    silent = false;
    holdAnswer.open();
    ASSERT_TRUE(waitFor([&] { return actions->pending() == 0 && !actions->systemJunk().acting; }));
    EXPECT_EQ(client->state(), HelperClient::State::on());
    settle();
    auto* putBack = page(app)->findChild<QAbstractButton*>("systemJunkPutBack");
    ASSERT_TRUE(putBack);
    EXPECT_TRUE(putBack->isVisibleTo(page(app)) && putBack->isEnabled());
}

// A put back whose answer never came is settled by the helper's word on what
// it holds and what a put back returned: whether the user can see something
// at the item's place says nothing of it (a folder only root can read, a
// cache made again since).
TEST_F(HelperActionsInTheApp, AnUnansweredPutBackIsSettledByTheHelperNotByWhatTheUserSees) {
    TempFolder places;
    const auto madeAgain = places.write("back", "cache"), unseen = places / "gone";
    const UUID move = UUID::random();
    {
        ActionLog earlier(ActionLog::defaultDirectory(), std::nullopt);
        earlier.append({AskedAction::line(move, std::string(S::systemJunkTool), Destination::trash, madeAgain.string(),
                                          0, madeAgain.string()),
                        AskedAction::line(move, std::string(S::systemJunkTool), Destination::trash, unseen.string(), 0,
                                          unseen.string())});
    }
    scripted.onHeldOf = [&](const std::string&) {
        return HelperJSON::encode(std::vector<HoldOutcome>{{madeAgain.string(), true, std::nullopt, "/held/1/back", 5},
                                                           {unseen.string(), false, std::string(S::rAlreadyPutBack),
                                                            std::nullopt}})
            .value();
    };
    OrvoCleanApp app(scriptedSystem());
    app.mainWindow().show();
    auto actions = app.state().helperActions();
    ASSERT_TRUE(waitFor([&] { return answered(app).size() == 2 && actions->pending() == 0; }));
    auto lines = answered(app);
    for (const auto& line : lines) {
        SCOPED_TRACE(line.originalPath);
        EXPECT_EQ(line.actionID, move);
        EXPECT_EQ(line.outcome, line.originalPath == unseen.string() ? Outcome::putBack : Outcome::putBackFailed);
        if (line.originalPath == madeAgain.string()) {
            EXPECT_EQ(line.reason, std::string(S::stillHeld));
        }
    }
}

// A Put Back asked while the helper is being asked what it holds answers for
// itself: the older question's answer, coming after it, writes nothing more
// and leaves what the put back found still held.
TEST_F(HelperActionsInTheApp, AnAnswerOlderThanAPutBackChangesNothing) {
    const UUID move = UUID::random();
    {
        ActionLog earlier(ActionLog::defaultDirectory(), std::nullopt);
        earlier.append({AskedAction::line(move, std::string(S::systemJunkTool), Destination::trash,
                                          "/var/cache/fontconfig", 5000, std::nullopt),
                        AskedAction::line(move, std::string(S::systemJunkTool), Destination::trash, "/var/cache/man",
                                          2000, std::nullopt)});
    }
    const SharedGate heldOfAnswer;
    scripted.onHeldOf = [gate = heldOfAnswer.held()](const std::string&) {
        gate->pass();
        return bothHeld();
    };
    scripted.onPutBack = [](const std::string&) {
        return HelperJSON::encode(std::vector<HoldOutcome>{{"/var/cache/fontconfig", true, std::nullopt, std::nullopt},
                                                           {"/var/cache/man", false, "busy", std::nullopt}})
            .value();
    };
    OrvoCleanApp app(scriptedSystem());
    app.mainWindow().show();
    auto actions = app.state().helperActions();
    ASSERT_TRUE(waitFor([&] { return heldOfAnswer->waiting(); }));
    ASSERT_TRUE(waitFor([&] { return actions->systemJunk().unconfirmed.size() == 1; }));
    actions->putBackUnconfirmed(move);
    const std::vector<Outcome> settledByThePutBack{Outcome::held, Outcome::held, Outcome::putBack,
                                                    Outcome::putBackFailed};
    ASSERT_TRUE(waitFor([&] { return outcomes(answered(app)) == settledByThePutBack; }));
    heldOfAnswer->open();
    ASSERT_TRUE(waitFor([&] { return actions->pending() == 0; }));
    settle();
    EXPECT_EQ(outcomes(answered(app)), settledByThePutBack) << "nothing more written";
    ASSERT_EQ(actions->systemJunk().unconfirmed.size(), 1u);
    const auto& still = *actions->systemJunk().unconfirmed[0].held;
    ASSERT_EQ(still.size(), 1u);
    EXPECT_EQ(still[0].path, "/var/cache/man");
}

namespace {

// A program that writes its process id to `pidFile` and never ends by itself.
std::filesystem::path endlessProgram(TempFolder& temp, const std::string& name, const std::filesystem::path& pidFile) {
    auto program = temp.write(name, "#!/bin/sh\necho $$ > " + test::shellWord(pidFile) + "\nexec sleep 120\n");
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    return program;
}

} // namespace

TEST(HelperActionsQuitting, TheOwnerAndTheClientGoWithinABoundWhateverTheirCommandsDo) {
    TempFolder temp;
    auto main = std::make_shared<ManualMainExecutor>();
    const auto systemctlPid = temp / "systemctl.pid", rebuildPid = temp / "rebuild.pid";
    HelperClient::Environment environment;
    environment.connect = [] { return HelperClient::Connection{platform::Descriptor(), "Connection refused"}; };
    environment.run = platform::ProcessRunner::live();
    environment.isFile = [](const std::filesystem::path&) { return true; };
    environment.systemdRunning = [] { return true; };
    environment.bundle = HelperClient::Bundle::in(temp.folder("bundle"));
    environment.systemctl = endlessProgram(temp, "systemctl", systemctlPid);
    auto log = std::make_shared<ActionLog>(temp.folder("log"), std::nullopt);
    auto client = HelperClient::make(environment, std::nullopt, main);
    auto actions = HelperActions::make(client, log, main);
    // A status reading stuck in systemctl, and an Open With rebuild stuck in its command.
    client->refresh();
    const auto rebuild = endlessProgram(temp, "rebuild", rebuildPid);
    actions->runAsUser("openWith", [rebuild] {
        std::vector<CommandResult> results;
        results.push_back(runCommand({rebuild.string()}, platform::ProcessRunner::live(), std::chrono::seconds(600)));
        return results;
    });
    ASSERT_TRUE(main->runUntil([&] { return pidIn(systemctlPid) && pidIn(rebuildPid); }, 60));

    const auto start = std::chrono::steady_clock::now();
    actions.reset();
    client.reset();
    const auto took = std::chrono::steady_clock::now() - start;
    // Far under the commands' own two minutes; the quit's own bound is two seconds for the rebuild.
    EXPECT_LT(took, std::chrono::seconds(20));
    for (const auto& file : {systemctlPid, rebuildPid}) {
        const pid_t pid = pidIn(file);
        // Killed: ended at once, though a worker left to finish may reap it a moment later.
        for (int i = 0; i < 500 && !test::ended(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(test::ended(pid)) << file << " still runs";
    }
    // What the quit cut short is on record.
    auto lines = log->entries(Date::now());
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const LogEntry& line) {
        return line.module == S::maintenanceTool && line.outcome == Outcome::failed && line.reason &&
               line.reason->starts_with(S::cutShortByQuit);
    }));
}

// A set-up asking for its password, or installing as root, is not killed at
// quit (that could leave a helper half installed); the client stops waiting
// for it after a moment and it goes on by itself.
TEST(HelperActionsQuitting, TheClientStopsWaitingForASetUpThatGoesOnWithoutKillingIt) {
    TempFolder temp;
    auto main = std::make_shared<ManualMainExecutor>();
    const auto pkexecPid = temp / "pkexec.pid";
    HelperClient::Environment environment;
    environment.connect = [] { return HelperClient::Connection{platform::Descriptor(), "Connection refused"}; };
    environment.run = platform::ProcessRunner::live();
    environment.isFile = [](const std::filesystem::path&) { return true; };
    environment.systemdRunning = [] { return true; };
    environment.bundle = HelperClient::Bundle::in(temp.folder("bundle"));
    environment.pkexec = endlessProgram(temp, "pkexec", pkexecPid);
    auto client = HelperClient::make(environment, std::nullopt, main);
    client->install({});
    ASSERT_TRUE(main->runUntil([&] { return pidIn(pkexecPid) > 0; }, 60));
    const pid_t pid = pidIn(pkexecPid);

    const auto start = std::chrono::steady_clock::now();
    client.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60)); // far under its two minutes
    EXPECT_EQ(::kill(pid, 0), 0) << "the set-up was killed";
    ::kill(pid, SIGKILL);
    // The set-up's thread tells its end to the main thread once its program has
    // ended: waited for, so that nothing of this test runs on beside the next.
    EXPECT_TRUE(main->waitForWork(60));
    main->drain();
}

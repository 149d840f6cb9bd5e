// A quit while the helper works on what the user asked for asks first, and
// says what becomes of each kind of work left out: a move is settled in the
// action log once the application runs again, a snapshot deletion or a
// maintenance task stays not confirmed. A rebuild the application runs itself
// is no work of the helper's: the quit neither asks about it nor waits for it.

#include "OrvoCleanAppTests/Support/AdminScreenFixture.hpp"
#include "OrvoCleanApp/Shell/AppDelegate.hpp"
#include "OrvoCore/Removal/AskedActions.hpp"
#include "OrvoCore/Text/DesktopWording.hpp"
#include "OrvoCore/Text/Fixed/SystemJunk.hpp"
#include "OrvoCore/Text/S.hpp"

#include <gtest/gtest.h>

using namespace orvo;
using namespace orvo::test;

namespace {

class QuitWhileHelperWorks : public AdminScreenFixture {
protected:
    std::vector<AppDelegate::QuitTexts> asked;
    int quits = 0;

    std::unique_ptr<AppDelegate> delegate() {
        AppDelegate::Environment environment;
        environment.confirmQuit = [this](const AppDelegate::QuitTexts& texts, const AppDelegate::Reword&) {
            asked.push_back(texts);
            return false; // the user stays: the next case starts from a running application
        };
        environment.quit = [this] { ++quits; };
        state->setCommands({.bringForward = [] {}, .uninstallSelf = {}});
        return std::make_unique<AppDelegate>(state, main, std::move(environment));
    }
    HelperActions& actions() { return *state->helperActions(); }
    void finishAll() {
        ASSERT_TRUE(main->runUntil([&] { return actions().pending() == 0; }));
        main->drain();
    }
    static SystemJunkItem junk(std::string path) {
        return SystemJunkItem{std::move(path), false, 4096, std::nullopt, "Caches"};
    }
};

} // namespace

TEST_F(QuitWhileHelperWorks, TheQuestionSaysWhatBecomesOfEachKindOfWorkLeftOut) {
    useScriptedHelper();
    auto quitter = delegate();
    const std::string title(S::quitHelperTitle);
    struct Case {
        const char* what;
        std::function<void()> start;
        std::string body;
    };
    const std::vector<Case> cases{
        {"a move", [&] { actions().hold({junk("/var/cache/man")}); },
         "The helper is still working on a move you asked for. It finishes it even if Orvo Clean quits; what it did is "
         "written in the action log once Orvo Clean has started again and the helper answers."},
        {"two moves",
         [&] {
             actions().hold({junk("/var/cache/man")});
             actions().hold({junk("/var/cache/fontconfig")});
         },
         "The helper is still working on 2 moves you asked for. It finishes them even if Orvo Clean quits; what they "
         "did is written in the action log once Orvo Clean has started again and the helper answers."},
        {"a snapshot deletion", [&] { actions().deleteSnapshot("/", "41", "41"); },
         "The helper is still working on an action you asked for. It finishes it even if Orvo Clean quits, but what it "
         "did then isn't written in the action log, which shows it as not confirmed."},
        {"two maintenance tasks and a snapshot deletion",
         [&] {
             actions().runTask("flushDNS", MaintenanceTask::flushDNS);
             actions().deleteSnapshot("/", "41", "41");
             actions().deleteSnapshot("/", "42", "42");
         },
         "The helper is still working on 3 actions you asked for. It finishes them even if Orvo Clean quits, but what "
         "they did then isn't written in the action log, which shows them as not confirmed."},
        {"a move and a maintenance task",
         [&] {
             actions().hold({junk("/var/cache/man")});
             actions().runTask("purgeMemory", MaintenanceTask::purgeMemory);
         },
         "The helper is still working on a move and another action you asked for. It finishes them even if Orvo Clean "
         "quits. What the move did is written in the action log once Orvo Clean has started again and the helper "
         "answers; what the other action did isn't written there, and the log shows it as not confirmed."},
        {"two moves and two other actions",
         [&] {
             actions().hold({junk("/var/cache/man")});
             actions().hold({junk("/var/cache/fontconfig")});
             actions().deleteSnapshot("/", "41", "41");
             actions().deleteSnapshot("/", "42", "42");
         },
         "The helper is still working on 2 moves and 2 other actions you asked for. It finishes them even if Orvo Clean "
         "quits. What the moves did is written in the action log once Orvo Clean has started again and the helper "
         "answers; what the other actions did isn't written there, and the log shows them as not confirmed."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        asked.clear();
        c.start();
        EXPECT_FALSE(quitter->requestQuit());
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0], (AppDelegate::QuitTexts{title, c.body}));
        finishAll();
    }
    EXPECT_EQ(quits, 0);
    // Once the helper answered everything, nothing is left to ask about.
    asked.clear();
    EXPECT_TRUE(quitter->requestQuit());
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(quits, 1);
}

TEST_F(QuitWhileHelperWorks, ARebuildRunAsTheUserNeitherAsksNorHoldsTheQuit) {
    useScriptedHelper();
    // Let go however the test ends, so that the rebuild's thread ends too.
    const SharedGate rebuilding;
    actions().runAsUser("openWith", [gate = rebuilding.held()] {
        gate->pass();
        return std::vector<CommandResult>{{"update-desktop-database", 0, 0.1, ""}};
    });
    rebuilding->awaitWaiter();
    // With a move out beside it, only the move is asked about.
    {
        auto quitter = delegate();
        actions().hold({junk("/var/cache/man")});
        EXPECT_FALSE(quitter->requestQuit());
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0], AppDelegate::helperTexts(1, 0));
        ASSERT_TRUE(main->runUntil([&] { return actions().inFlight() == 0; }));
    }
    // The rebuild alone: the quit goes at once, before any time passes.
    asked.clear();
    auto quitter = delegate();
    const double before = main->monotonicNow();
    EXPECT_TRUE(quitter->requestQuit());
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(main->monotonicNow(), before);
    rebuilding->open();
    finishAll();
}

// A Put Back out, on its way or waiting for the helper to confirm its move,
// is spoken of as putting back, and promised no more than is sure: one the
// helper has not read yet is not carried out once the application has gone.
TEST_F(QuitWhileHelperWorks, TheQuestionSpeaksOfAPutBackAsPuttingBack) {
    auto encoded = [](const std::vector<HoldOutcome>& outcomes) { return HelperJSON::encode(outcomes).value(); };
    const std::string underWay =
        encoded({{"", false, "the move into the holding area is still under way; try again", std::nullopt}});
    // An earlier run's move, which the helper is still moving in.
    const UUID earlier = UUID::random();
    log->append({AskedAction::line(earlier, std::string(S::systemJunkTool), Destination::trash, "/var/cache/fontconfig",
                                   5000, std::nullopt)});
    scripted.onHold = [encoded](const std::string&, const std::string&) {
        return encoded({{"/var/cache/man", true, std::nullopt, "/held/1/man", 4096}});
    };
    scripted.onHeldOf = [earlier, underWay](const std::string& id) {
        return id == earlier.uuidString() ? underWay : std::string("[]");
    };
    scripted.onPutBack = [earlier, underWay, encoded](const std::string& id) {
        return id == earlier.uuidString() ? underWay : encoded({{"/var/cache/man", true, std::nullopt, std::nullopt}});
    };
    useScriptedHelper();
    auto quitter = delegate();
    finishAll();
    const std::string title(S::quitHelperTitle);
    auto heldAndAnswered = [&] {
        actions().hold({junk("/var/cache/man")});
        finishAll();
        ASSERT_TRUE(actions().systemJunk().outcome);
    };

    ASSERT_NO_FATAL_FAILURE(heldAndAnswered());
    actions().putBack();
    EXPECT_FALSE(quitter->requestQuit());
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0],
              (AppDelegate::QuitTexts{
                  title, "The helper is still working on a Put Back you asked for. If Orvo Clean quits now, the Put Back "
                         "may not be carried out: what the helper put back is written in the action log once Orvo "
                         "Clean has started again and the helper answers, and what it didn't stays in the holding "
                         "area, where Put Back still returns it."}));
    finishAll();

    asked.clear();
    ASSERT_NO_FATAL_FAILURE(heldAndAnswered());
    actions().putBack();
    actions().hold({junk("/var/cache/man")});
    actions().deleteSnapshot("/", "41", "41");
    EXPECT_FALSE(quitter->requestQuit());
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].body,
              "The helper is still working on a move, a Put Back and another action you asked for. What the move did "
              "is written in the action log once Orvo Clean has started again and the helper answers. If Orvo Clean "
              "quits now, the Put Back may not be carried out: what the helper put back is written in the action log "
              "too, and what it didn't stays in the holding area, where Put Back still returns it. What the other "
              "action did isn't written there, and the log shows it as not confirmed.");
    finishAll();

    // A Put Back waiting for the helper to confirm its move awaits no answer, yet it is out.
    asked.clear();
    actions().putBackUnconfirmed(earlier);
    finishAll();
    ASSERT_EQ(actions().putBacksUnfinished(), 1);
    EXPECT_FALSE(quitter->requestQuit());
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], AppDelegate::helperTexts(0, 0, 1));
    EXPECT_EQ(quits, 0);
}

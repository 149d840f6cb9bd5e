// Favourites, the busy session, titles, and the reminder and alert switches
// that ask for notification permission.

#include "OrvoCleanAppTests/Support/AppStateFixture.hpp"
#include "OrvoCleanApp/State/SettingsTable.hpp"

using namespace orvo;
using namespace orvo::test;
using Strings = std::vector<std::string>;
using Applied = ReminderRecorder::Applied;

// toggleFavourite removes a name that is already marked and appends one that is not, so re-marking
// junk puts it last rather than back between apps and cloud; each toggle rewrites the whole list
// under favouriteTools and tells "favourites" once.
TEST_F(AppStateFixture, FavouritesKeepTheOrderTheyWereMarkedIn) {
    defaults->set("favouriteTools", platform::UserDefaults::Array{"apps", "junk", "cloud"});
    auto state = makeState();
    state->toggleFavourite("junk");
    EXPECT_EQ(state->get(Settings::favourites), (Strings{"apps", "cloud"}));
    EXPECT_EQ(defaults->stringArray("favouriteTools"), (Strings{"apps", "cloud"}));
    state->toggleFavourite("junk");
    EXPECT_EQ(state->get(Settings::favourites), (Strings{"apps", "cloud", "junk"}));
    EXPECT_EQ(defaults->stringArray("favouriteTools"), (Strings{"apps", "cloud", "junk"}));
    EXPECT_EQ(takeTold(), (Strings{"favourites", "favourites"}));
}

TEST_F(AppStateFixture, TheBusySessionIsTheFirstToolThatScansOrActs) {
    auto parked = std::make_shared<Gate>();
    // The fake scanner parks on the gate inside its scan, so the session stays busy until the test
    // releases it and busySession can be read mid-scan.
    auto parking = std::make_shared<FakeScanner>("largeOld", [parked](ScanContext&) { parked->park(); });
    auto state = makeState();
    state->installTools({tool("junk"), tool("largeOld", parking)});
    // Start-up rebuilt only real large-and-old scanners; this fake one stays.
    ASSERT_EQ(state->tools()[1].session->scanner(), parking);
    EXPECT_FALSE(state->busySession());

    auto session = state->tools()[1].session;
    session->setScope({temp.path()});
    session->startScan();
    EXPECT_EQ(state->busySession(), session);

    parked->release();
    // runUntil pumps the main queue until the session reports idle; the assertion stops the test
    // if that never happens, rather than checking busySession against a scan still running.
    ASSERT_TRUE(main->runUntil([&] { return !session->isBusy(); }));
    EXPECT_FALSE(state->busySession());
}

TEST_F(AppStateFixture, ModuleTitles) {
    auto state = makeState();
    state->installTools({tool("junk")});
    // No module gives the all-tools title, "settings" has its own, an installed tool gives its
    // title, and an id matching nothing comes back unchanged.
    EXPECT_EQ(state->moduleTitle(std::nullopt), "All tools");
    EXPECT_EQ(state->moduleTitle("settings"), "Settings");
    EXPECT_EQ(state->moduleTitle("junk"), "Title of junk");
    EXPECT_EQ(state->moduleTitle("dev.files"), "dev.files");
}

TEST_F(AppStateFixture, TurningTheReminderOffAsksNothingAndStillApplies) {
    auto state = makeState();
    state->setReminderDenied(true);
    state->set(Settings::reminder, ReminderInterval::weekly);
    // Clears the notices from the setup, so the last comparison sees only those setReminder sends.
    takeTold();
    bool done = false;
    state->setReminder(ReminderInterval::off, [&] { done = true; });
    main->drain();
    EXPECT_TRUE(done);
    // Turning off asks nothing, applies off with no date because lastCheckup was never set, clears
    // the earlier denial and stores 0, telling the denial before the reminder.
    EXPECT_EQ(reminders->permissionRequests, 0);
    EXPECT_EQ(reminders->applied, (std::vector<Applied>{{ReminderInterval::off, std::nullopt}}));
    EXPECT_FALSE(state->reminderDenied());
    EXPECT_EQ(state->get(Settings::reminder), ReminderInterval::off);
    EXPECT_EQ(defaults->integer("checkupReminder"), 0);
    EXPECT_EQ(takeTold(), (Strings{"reminderDenied", "reminder"}));
}

TEST_F(AppStateFixture, AReminderIsKeptOnlyWithPermission) {
    auto state = makeState();
    state->set(Settings::lastCheckup, Date{5000});

    reminders->granted = false;
    bool done = false;
    state->setReminder(ReminderInterval::weekly, [&] { done = true; });
    // The completion runs only once the permission answer is delivered on the main queue by drain.
    EXPECT_FALSE(done) << "it waits for the answer";
    main->drain();
    EXPECT_TRUE(done);
    EXPECT_EQ(reminders->permissionRequests, 1);
    // A refusal keeps the reminder off, marks it denied, stores 0 and applies off with the last
    // check-up date.
    EXPECT_EQ(state->get(Settings::reminder), ReminderInterval::off);
    EXPECT_TRUE(state->reminderDenied());
    EXPECT_EQ(defaults->integer("checkupReminder"), 0);
    EXPECT_EQ(reminders->applied, (std::vector<Applied>{{ReminderInterval::off, Date{5000}}})) << "cancelled";

    reminders->granted = true;
    // No completion is passed here; with permission the interval is kept and stored as 14.
    state->setReminder(ReminderInterval::twoWeeks);
    main->drain();
    EXPECT_EQ(state->get(Settings::reminder), ReminderInterval::twoWeeks);
    EXPECT_FALSE(state->reminderDenied());
    EXPECT_EQ(defaults->integer("checkupReminder"), 14);
    EXPECT_EQ(reminders->applied.back(), (Applied{ReminderInterval::twoWeeks, Date{5000}}));
}

TEST_F(AppStateFixture, AlertsAreOnlyOnWithPermission) {
    auto state = makeState();
    reminders->granted = false;
    bool done = false;
    state->setAlertsOn(true, [&] { done = true; });
    main->drain();
    EXPECT_TRUE(done);
    // Alerts follow the reminder's rule: a refusal leaves them off in state and store and marks
    // them denied.
    EXPECT_FALSE(state->get(Settings::alertsOn));
    EXPECT_TRUE(state->alertsDenied());
    EXPECT_EQ(defaults->boolean("alertsOn"), false);

    state->setAlertsOn(false);
    main->drain();
    EXPECT_EQ(reminders->permissionRequests, 1) << "turning off asks nothing";
    EXPECT_FALSE(state->alertsDenied());

    reminders->granted = true;
    state->setAlertsOn(true);
    main->drain();
    EXPECT_TRUE(state->get(Settings::alertsOn));
    EXPECT_EQ(defaults->boolean("alertsOn"), true);
    EXPECT_TRUE(reminders->applied.empty()) << "alerts leave the reminder alone";
}

TEST_F(AppStateFixture, AnAnswerArrivingAfterTheStateIsGoneIsDropped) {
    auto state = makeState();
    state->setAlertsOn(true);
    state.reset();
    // The permission answer is still queued when the state is destroyed; drain runs that one task,
    // and it is expected to be dropped rather than act on the gone state.
    EXPECT_EQ(main->drain(), 1);
}

TEST_F(AppStateFixture, TheStateOwnsOneIdleSelfUpdaterFromTheStart) {
    auto state = makeState();
    // The self-updater exists as soon as the state does, idle and with no swap waiting, before any
    // tools are installed.
    ASSERT_TRUE(state->selfUpdater());
    EXPECT_EQ(state->selfUpdater()->state().kind, SelfUpdateManager::State::Kind::idle);
    EXPECT_FALSE(state->selfUpdater()->pendingSwap());
}

/*
 * Covers the check-up page: the status line for each card state, the view's Start, Stop and Run
 * buttons and cards across a run with fake scanners, and the path from Run through a confirm sheet
 * to the acting and completion pages. CheckupViewTest holds one scanner in a Gate, so a run can be
 * caught while it is still going; it drives the check-up by advancing the ManualMainExecutor
 * clock. CheckupRunTest writes three real files and runs a whole check-up in its SetUp, so each of
 * its tests starts on a finished page. Widgets are found by object name, after settle() has run
 * any pending work.
 */
#include "OrvoCleanAppTests/Support/ActionScreenFixture.hpp"
#include "OrvoCleanApp/State/SettingsTable.hpp"
#include "OrvoCleanApp/Checkup/CheckupStatus.hpp"
#include "OrvoCleanApp/Checkup/CheckupView.hpp"
#include "OrvoCleanApp/Results/ConfirmSheet.hpp"
#include "OrvoCleanApp/Tools/ActionScreens.hpp"
#include "OrvoCore/Text/DesktopWording.hpp"
#include "OrvoCore/Text/Fixed/Checkup.hpp"
#include "OrvoCore/Text/Fixed/Results.hpp"
#include "OrvoCore/Text/S.hpp"
#include "Platform/TextServices.hpp"
#include "Support/PinnedLocale.hpp"
#include "OrvoCleanAppTests/Support/WidgetFixture.hpp"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

using namespace orvo;
using namespace orvo::test;
using Card = Checkup::Card;
using CardState = Checkup::CardState;

namespace {

// Expected texts go through S::shown, as the labels do, so comparisons match the text as it is
// displayed and not the raw wording.
QString shownText(std::string_view text) { return QString::fromStdString(S::shown(text)); }

class CheckupViewTest : public WidgetFixture {
protected:
    std::unique_ptr<CheckupView> view;
    Gate gate;
    // Counts calls to the confirm service; that service returns nullptr, so no sheet ever appears
    // in these tests.
    int confirmations = 0;

    // Junk finds two items, apps three with one place unread, startup nothing;
    // duplicates has no places to scan.
    void makeView(std::set<std::string> included) {
        // The "parked" scanner blocks in gate.park() until gate.release(), which keeps a check-up
        // in its scanning phase for as long as the test needs.
        makeStateWith({tool("duplicates"), tool("junk", countingScanner("junk", 2, 0)),
                       tool("apps", countingScanner("apps", 3, 1)),
                       tool("parked", std::make_shared<FakeScanner>("parked", [this](ScanContext&) { gate.park(); }))});
        // Duplicates is left without a scope, which is what makes its card offer
        // "choose.duplicates" during a run.
        for (const auto& t : state->tools())
            if (t.id != "duplicates") t.session->setScope({temp.path()});
        state->set(Settings::checkupIncluded, std::move(included));
        view = std::make_unique<CheckupView>(context(),
                                             CheckupServices{[this](std::shared_ptr<Session>, QWidget*) -> QWidget* {
                                                 ++confirmations;
                                                 return nullptr;
                                             }});
        view->resize(900, 700);
        view->show();
        settle();
    }
    // Settles first so that widgets created by queued work exist before the lookup; returns
    // nullptr when no child has the name.
    template <class T = QWidget>
    T* find(const QString& name) {
        settle();
        return view->findChild<T*>(name);
    }
    // Labels are named "status.<id>"; the result is dereferenced without a check, so a missing
    // label crashes the test instead of failing it.
    QString status(const std::string& id) { return find<QLabel>(QString::fromStdString("status." + id))->text(); }
    // Waits for the parked scan (it posts nothing while parked), then runs what
    // the main thread was given meanwhile.
    void runUntilParked() {
        // At most 200 turns of up to 50 ms each. Every turn moves the main clock on by one refresh
        // interval, so the check-up can look at its scans and reach the parked one.
        for (int turn = 0; turn < 200; ++turn) {
            main->advance(Checkup::refreshInterval); // the check-up looks at its scan on the main clock
            std::unique_lock lock(gate.mutex);
            if (gate.changed.wait_for(lock, std::chrono::milliseconds(50), [&] { return gate.parked; })) break;
        }
        // Takes the lock again to read parked after the loop; the ASSERT fails only if all 200
        // turns passed without the scanner parking.
        std::lock_guard lock(gate.mutex);
        ASSERT_TRUE(gate.parked);
    }
};

} // namespace

// checkupCardStatus joins its parts with " · ". For example, foundItems(3, 3000, 1, 2) gives the
// found line for 3 items and "3 KB", then "not checked 1", then "in use 2". The junk card with
// autoSafe 2 adds the safe-count part.
TEST(CheckupCardStatus, EachStateHasItsLine) {
    auto card = [](CardState state, int64_t autoSafe = 0, std::string id = "apps") {
        return Card{std::move(id), "Apps", std::move(state), autoSafe};
    };
    struct Case {
        Card card;
        std::string status;
    };
    for (const Case& c : std::vector<Case>{
             {card(CardState::scanning(10, 2)), S::checkupScanning(10, 2)},
             {card(CardState::foundItems(3, 3000, 0, 0)), S::checkupFound(3, "3 KB")},
             {card(CardState::foundItems(3, 3000, 1, 2)),
              S::checkupFound(3, "3 KB") + " · " + S::checkupNotChecked(1) + " · " + S::checkupInUse(2)},
             {card(CardState::foundItems(2, 2000, 0, 0), 2, "junk"),
              S::checkupFound(2, "2 KB") + " · " + S::checkupCardSafe(2)},
             {card(CardState::nothing(0)), std::string(S::checkupNothingFound)},
             {card(CardState::nothing(4)), std::string(S::checkupNothingFound) + " · " + S::checkupNotChecked(4)},
             {card(CardState::skipped("not included")), std::string(S::checkupSkipped) + " · not included"},
             {card(CardState::waiting()), std::string(S::checkupWaiting)},
             {card(CardState::stopped()), std::string(S::checkupStopped)},
         })
        EXPECT_EQ(checkupCardStatus(c.card), c.status);
}

// An empty included set gives four skipped cards and a disabled Start and Run.
TEST_F(CheckupViewTest, WithNoToolIncludedStartIsDisabledAndEveryCardSaysNotIncluded) {
    makeView({});
    EXPECT_TRUE(find("checkupNoTools")->isVisible());
    EXPECT_FALSE(find<QPushButton>("checkupStart")->isEnabled());
    for (const char* id : {"duplicates", "junk", "apps", "parked"})
        EXPECT_EQ(status(id), shownText(std::string(S::checkupSkipped) + " · " + std::string(S::checkupNotIncluded)));
    auto* run = find<QPushButton>("checkupRun");
    EXPECT_FALSE(run->isEnabled());
    EXPECT_EQ(run->text(), shownText(S::checkupNothingToRun));
    saveScreen(*view, "checkup-no-tools");
}

// One run from idle to done. It is stopped part-way, while "parked" is still blocked, so that case
// shows both a stopped card and finished cards.
TEST_F(CheckupViewTest, ARunFillsTheCardsAndEscapeAsksBeforeStopping) {
    makeView({"duplicates", "junk", "apps", "parked"});
    EXPECT_EQ(find("checkupNoTools"), nullptr);
    // Titled above its note, as every tool's page is.
    auto* title = find<QLabel>("pageTitle");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), shownText(S::checkupTool));
    EXPECT_TRUE(title->isVisible());
    EXPECT_LT(title->geometry().bottom(), find<QLabel>("checkupNote")->geometry().top());
    saveScreen(*view, "checkup-idle");
    QTest::mouseClick(find<QPushButton>("checkupStart"), Qt::LeftButton);
    runUntilParked();
    settle();
    ASSERT_NE(find<QPushButton>("checkupStop"), nullptr);
    EXPECT_EQ(find<QPushButton>("checkupStart"), nullptr);
    EXPECT_NE(find(QStringLiteral("ring.parked")), nullptr);
    EXPECT_NE(find(QStringLiteral("choose.duplicates")), nullptr) << "nothing to scan offers Add Folder";
    EXPECT_NE(find(QStringLiteral("review.apps")), nullptr);
    EXPECT_NE(find(QStringLiteral("reviewOnly.apps")), nullptr);
    EXPECT_EQ(find(QStringLiteral("reviewOnly.junk")), nullptr);
    EXPECT_FALSE(find<QPushButton>("checkupRun")->isEnabled());
    saveScreen(*view, "checkup-scanning");

    // Escape asks; Keep Scanning leaves the run going.
    QApplication::setActiveWindow(view.get());
    find<QPushButton>("checkupStop")->setFocus();
    QTest::keyClick(find<QPushButton>("checkupStop"), Qt::Key_Escape);
    auto* ask = find<QMessageBox>("checkupStopConfirm");
    ASSERT_NE(ask, nullptr);
    EXPECT_EQ(ask->text(), shownText(S::checkupStopTitle));
    // Keep Scanning must leave the check-up scanning; the stop button is then pressed again and
    // confirmed.
    QTest::mouseClick(ask->findChild<QPushButton*>("keepScanning"), Qt::LeftButton);
    settle();
    EXPECT_TRUE(state->checkup()->isScanning());

    QTest::mouseClick(find<QPushButton>("checkupStop"), Qt::LeftButton);
    QTest::mouseClick(find<QMessageBox>("checkupStopConfirm")->findChild<QPushButton*>("confirmCheckupStop"),
                      Qt::LeftButton);
    // Stopping ends the parked scan only after the check-up has handled it on the main thread,
    // hence the wait-and-advance loop until phase is done.
    for (int turn = 0; turn < 200 && state->checkup()->phase() != Checkup::Phase::done; ++turn) {
        main->waitForWork(0.05);
        main->advance(Checkup::refreshInterval);
    }
    ASSERT_EQ(state->checkup()->phase(), Checkup::Phase::done);
    main->drain();
    EXPECT_EQ(status("parked"), shownText(S::checkupStopped));
    // Apps finished before the stop, so its card keeps the figures it found: 3 items and 1 place
    // not read.
    EXPECT_EQ(status("apps"), shownText(S::checkupFound(3, "3 KB") + " · " + S::checkupNotChecked(1)));
    EXPECT_TRUE(state->get(Settings::lastCheckup).has_value()) << "a stopped run is recorded like a full one";
    ASSERT_NE(find<QPushButton>("checkupStart"), nullptr);
    saveScreen(*view, "checkup-done");

    // Review opens the tool's own page.
    QTest::mouseClick(find<QPushButton>("review.apps"), Qt::LeftButton);
    // Pressing Review changes the app's selected screen to the tool's id.
    EXPECT_EQ(state->selectedScreen(), std::optional<std::string>("apps"));
}

// Only junk is included. Parked (index 3, by its order in makeStateWith) is started from its own
// session, and that busy session alone is enough to disable Start.
TEST_F(CheckupViewTest, AnotherToolBusyDisablesStart) {
    makeView({"junk"});
    auto parked = state->tools()[3].session;
    parked->startScan();
    runUntilParked();
    settle();
    EXPECT_FALSE(find<QPushButton>("checkupStart")->isEnabled());
    gate.release();
    // Once the gate opens and the session is no longer busy, Start becomes enabled again.
    ASSERT_TRUE(main->runUntil([&] { return !parked->isBusy(); }));
    settle();
    EXPECT_TRUE(find<QPushButton>("checkupStart")->isEnabled());
}

namespace {

// The junk tool finds real files in the sandbox, two of them safe unattended
// and one for the user to review; its actions move them to the sandbox's Trash.
class CheckupRunTest : public ActionScreenFixture {
protected:
    std::unique_ptr<CheckupView> view;
    std::vector<URL> files;

    // Each file holds 10 bytes; only "keep-me" is marked as not checkup-safe. The scanner adds the
    // same three prebuilt items on every scan, whatever is on the disk.
    void SetUp() override {
        for (const char* name : {"cache-a", "cache-b", "keep-me"}) files.push_back(temp.write(std::string("found/") + name, "0123456789"));
        std::vector<ScanItem> items;
        for (const auto& file : files) {
            items.push_back(scanned(file));
            items.back().checkupSafe = file.filename() != "keep-me";
        }
        makeStateWith({tool("junk", std::make_shared<FakeScanner>("junk", [items](ScanContext& context) {
            for (const auto& item : items) context.add(item);
        }))});
        state->tools()[0].session->setScope({temp / "found"});
        state->set(Settings::checkupIncluded, {"junk"});
        // Registers the acting and completion pages that the check-up shows in its own place when
        // an action runs.
        registerActionScreens(screens, ActionServices{nullptr, nullptr, [] {}});
        view = std::make_unique<CheckupView>(context(),
                                             CheckupServices{[](std::shared_ptr<Session> session, QWidget* parent) -> QWidget* {
                                                 // The confirm service here presents a real
                                                 // ConfirmSheet, so tests can press its buttons.
                                                 return ConfirmSheet::present(std::move(session), parent);
                                             }});
        view->resize(900, 700);
        view->show();
        // runsCheckup is virtual; SetUp runs after construction, so CheckupNotRunTest's override
        // applies here and leaves the page idle.
        if (!runsCheckup()) return;
        QTest::mouseClick(find<QPushButton>("checkupStart"), Qt::LeftButton);
        for (int turn = 0; turn < 400 && state->checkup()->phase() != Checkup::Phase::done; ++turn) {
            main->waitForWork(0.05);
            main->advance(Checkup::refreshInterval);
        }
        ASSERT_EQ(state->checkup()->phase(), Checkup::Phase::done);
        main->drain();
        settle();
    }
    template <class T = QWidget>
    T* find(const QString& name) {
        settle();
        return view->findChild<T*>(name);
    }
    virtual bool runsCheckup() const { return true; }
    // The session the check-up used for junk, as returned by the check-up.
    std::shared_ptr<Session> junk() { return state->checkup()->junkSession(); }
    // Moves the first file to the Trash from the junk tool's own page.
    void actFromTheToolsOwnPage() {
        auto session = state->tools()[0].session;
        if (!session->result()) scan(session);
        session->changeReview([](ReviewModel& review) { review.select(review.items().front().url); });
        hold = std::make_shared<Gate>();
        session->preparePlan(Destination::trash);
        session->confirm();
        waitUntilHeld();
        EXPECT_NE(find("acting"), nullptr) << "whoever started it, the junk tool's action shows here";
        hold->release();
        finish(session);
    }
    // Returns nullptr if no sheet opened, so callers ASSERT on the result before using it.
    ConfirmSheet* pressRun() {
        QTest::mouseClick(find<QPushButton>("checkupRun"), Qt::LeftButton);
        settle();
        auto sheets = view->findChildren<ConfirmSheet*>();
        EXPECT_EQ(sheets.size(), 1) << "one sheet for one plan";
        return sheets.empty() ? nullptr : sheets.front();
    }
};

} // namespace

TEST_F(CheckupRunTest, ACancelledRunDropsThePlanAndLeavesThePageAsItWas) {
    ASSERT_NE(find("checkupRunNote"), nullptr);
    auto* run = find<QPushButton>("checkupRun");
    EXPECT_TRUE(run->isEnabled());
    EXPECT_EQ(run->text(), shownText(S::checkupRun));
    auto* sheet = pressRun();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(junk()->plan());
    // 2 of the 3 items: "keep-me" is excluded because it is not checkup-safe.
    EXPECT_EQ(junk()->plan()->actions().size(), 2u) << "only the auto-safe items";
    saveScreen(*sheet, "checkup-run-sheet");
    QTest::mouseClick(sheet->findChild<QPushButton*>("cancel"), Qt::LeftButton);
    settle();
    // Cancelling removes the plan, and no file is touched.
    EXPECT_FALSE(junk()->plan());
    EXPECT_TRUE(view->findChildren<ConfirmSheet*>().empty());
    EXPECT_NE(find("checkupPage"), nullptr);
    EXPECT_NE(find("checkupRunNote"), nullptr);
    for (const auto& file : files) EXPECT_TRUE(std::filesystem::exists(file));
}

TEST_F(CheckupRunTest, AConfirmedRunActsInPlaceThenShowsItsOutcomeThenWhatIsLeft) {
    auto* sheet = pressRun();
    ASSERT_NE(sheet, nullptr);
    // Set before confirming so the executor blocks on its first item; without it the acting page
    // could already be gone when the test looks.
    hold = std::make_shared<Gate>(); // the executor waits on its first item
    QTest::mouseClick(sheet->findChild<QPushButton*>("confirmTrash"), Qt::LeftButton);
    waitUntilHeld();
    settle();
    EXPECT_NE(find("acting"), nullptr) << "the acting page replaces the check-up at once";
    EXPECT_EQ(find("checkupPage"), nullptr);
    hold->release();
    finish(junk());
    EXPECT_NE(find("completion"), nullptr);
    EXPECT_FALSE(std::filesystem::exists(files[0]));
    EXPECT_FALSE(std::filesystem::exists(files[1]));
    EXPECT_TRUE(std::filesystem::exists(files[2])) << "what is for the user to review stays";
    saveScreen(*view, "checkup-run-done");

    QTest::mouseClick(find<QPushButton>("backToResults"), Qt::LeftButton);
    settle();
    ASSERT_NE(find("checkupPage"), nullptr);
    // Once back on the page, the run note and Run button show nothing left to run, since only
    // "keep-me" remains and it is not safe.
    EXPECT_EQ(find("checkupRunNote"), nullptr) << "the moved items no longer count";
    EXPECT_FALSE(find<QPushButton>("checkupRun")->isEnabled());
    EXPECT_EQ(find<QPushButton>("checkupRun")->text(), shownText(S::checkupNothingToRun));
}

// After a run and a Put Back, the card counts three items again but shows put-back and out-of-date
// markers. Run is off until a rescan repeats the check-up.
TEST_F(CheckupRunTest, AfterAPutBackTheJunkCardCountsWhatCameBackAndOffersANewCheckup) {
    const QString safeLine = QString::fromStdString(S::checkupCardSafe(2));
    const QString before = find<QLabel>("status.junk")->text();
    EXPECT_TRUE(before.contains(safeLine));
    auto* sheet = pressRun();
    ASSERT_NE(sheet, nullptr);
    QTest::mouseClick(sheet->findChild<QPushButton*>("confirmTrash"), Qt::LeftButton);
    finish(junk());
    ASSERT_NE(find("completion"), nullptr);
    QTest::mouseClick(find<QPushButton>("putBackAll"), Qt::LeftButton);
    settle();
    auto* confirmation = view->findChild<QMessageBox*>("putBackConfirmation");
    ASSERT_NE(confirmation, nullptr);
    // The button is clicked directly, so no mouse event has to reach the message box.
    confirmation->findChild<QAbstractButton*>("putBackConfirm")->click();
    finish(junk());
    ASSERT_TRUE(std::filesystem::exists(files[0])) << "put back";
    QTest::mouseClick(find<QPushButton>("backToResults"), Qt::LeftButton);
    settle();

    // The two items put back are on the disk again beside the one never moved,
    // so the card counts all three; it no longer promises what the Run button
    // can't do, and says why.
    ASSERT_NE(find("checkupPage"), nullptr);
    // The expected size adds the items left in the result to those put back since the scan; here
    // that is one untouched file plus the two restored ones.
    int64_t size = 0;
    for (const auto& item : junk()->result()->items) size += item.allocatedSize;
    for (const auto& item : junk()->putBackSinceScan()) size += item.allocatedSize;
    EXPECT_EQ(find<QLabel>("status.junk")->text(),
              shownText(S::checkupFound(3, platform::formatByteCount(size)) + " · " +
                        std::string(S::checkupPutBackSince) + " · " + std::string(S::outOfDate)));
    // Checks that the three-item figure matches the card's text from before the run.
    EXPECT_TRUE(before.startsWith(shownText(S::checkupFound(3, platform::formatByteCount(size)))))
        << "the same figures as the check-up found";
    EXPECT_EQ(find<QPushButton>("checkupRun")->text(), shownText(S::checkupNothingToRun));
    auto* again = find<QPushButton>("rescan.junk");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->text(), shownText(S::rescan));
    saveScreen(*view, "checkup-after-put-back");

    // A new check-up finds what came back.
    QTest::mouseClick(again, Qt::LeftButton);
    // Same wait-and-advance loop as in SetUp, up to 400 turns, for the new check-up.
    for (int turn = 0; turn < 400 && state->checkup()->phase() != Checkup::Phase::done; ++turn) {
        main->waitForWork(0.05);
        main->advance(Checkup::refreshInterval);
    }
    main->drain();
    settle();
    EXPECT_TRUE(find<QLabel>("status.junk")->text().contains(safeLine));
    EXPECT_EQ(find("rescan.junk"), nullptr);
    EXPECT_TRUE(find<QPushButton>("checkupRun")->isEnabled());
}

// After the run only "keep-me" remains, so the card counts one item with its allocated size and
// offers no rescan.
TEST_F(CheckupRunTest, AfterARunTheJunkCardCountsWhatIsLeft) {
    auto* sheet = pressRun();
    ASSERT_NE(sheet, nullptr);
    QTest::mouseClick(sheet->findChild<QPushButton*>("confirmTrash"), Qt::LeftButton);
    finish(junk());
    QTest::mouseClick(find<QPushButton>("backToResults"), Qt::LeftButton);
    settle();
    const QString status = find<QLabel>("status.junk")->text();
    EXPECT_EQ(status, QString::fromStdString(S::checkupFound(1, platform::formatByteCount(junk()->result()->items[0].allocatedSize))));
    EXPECT_EQ(find("rescan.junk"), nullptr) << "nothing came back: the results still match";
}

// Same sandbox, but SetUp skips the check-up, so the page is shown as it is before any check-up.
class CheckupNotRunTest : public CheckupRunTest {
protected:
    bool runsCheckup() const override { return false; }
};

// After a check-up, an action started from the junk tool's own page ends on this page's completion
// view.
TEST_F(CheckupRunTest, AnActionOfTheJunkToolsOwnPageShowsHereWithItsOutcomeAfterACheckup) {
    actFromTheToolsOwnPage();
    EXPECT_NE(find("completion"), nullptr);
}

// Before any check-up the acting page still appears during the action, but the page then goes back
// to the check-up page and not to completion.
TEST_F(CheckupNotRunTest, AnActionOfTheJunkToolsOwnPageShowsHereButNotItsOutcomeBeforeACheckup) {
    actFromTheToolsOwnPage();
    EXPECT_EQ(find("completion"), nullptr);
    EXPECT_NE(find("checkupPage"), nullptr);
}

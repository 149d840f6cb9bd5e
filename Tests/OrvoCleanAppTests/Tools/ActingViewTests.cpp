/*
 * Tests the screen shown while a planned removal runs: its count label, progress bar, Stop button,
 * the non-modal stop question, and the line that reports progress inside one large item. Each test
 * builds a session through the fixture and wraps it in a shown ActingView with view(). It then
 * confirms the plan and drives it with settle(), a Gate stored in the fixture's hold field, and
 * finish(). Report counts afterwards show whether the action stopped or went on.
 */
#include "OrvoCleanAppTests/Support/ActionScreenFixture.hpp"
#include "OrvoCleanAppTests/Support/AnsweringQuestions.hpp"
#include "OrvoCleanApp/Tools/ActingView.hpp"

#include <QAbstractButton>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

using namespace orvo;
using namespace orvo::test;

namespace {

class ActingViewTest : public ActionScreenFixture {
protected:
    // Settling after show() lets layout and the session's first update reach the widgets before
    // any assertion reads them; the caller owns the returned view.
    std::unique_ptr<ActingView> view(const std::shared_ptr<Session>& session) {
        auto made = std::make_unique<ActingView>(session);
        made->resize(700, 420);
        made->show();
        settle();
        return made;
    }
    // Because this helper returns void, a failed ASSERT_TRUE returns only from the helper, not
    // from the calling test.
    static void choose(QMessageBox& box, const char* name) {
        auto* button = box.findChild<QAbstractButton*>(name);
        ASSERT_TRUE(button);
        button->click();
        settle();
    }
};

} // namespace

TEST_F(ActingViewTest, NoItemsShowsZeroOfZeroOnAnEmptyBar) {
    auto session = makeSession(std::make_shared<FakeScanner>("junk"));
    auto acting = view(session);
    EXPECT_EQ(session->actionProgress(), (Session::ActionProgress{0, 0}));
    EXPECT_EQ(acting->countLabel()->text(), QString::fromUtf8("Removing\u2026 0 of 0"));
    // With no items the bar's maximum is 1, not 0, while barMaximum passes a real count such as
    // 12345 through unchanged.
    EXPECT_EQ(acting->bar()->maximum(), 1);
    EXPECT_EQ(acting->bar()->value(), 0);
    EXPECT_EQ(acting->bar()->width(), 320);
    EXPECT_EQ(acting->stopButton()->objectName(), "stopAction");
    EXPECT_EQ(acting->stopButton()->text(), "Stop");
    EXPECT_EQ(ActingView::barMaximum(12345), 12345);
    saveScreen(*acting, "acting-empty");
}

TEST_F(ActingViewTest, EscapeOnlyAsksAndKeepGoingLetsTheActionFinish) {
    // The Gate must exist before the session is built so the action waits on it until
    // hold->release() below.
    hold = std::make_shared<Gate>();
    auto session = plannedSession({"a", "b", "c"});
    auto acting = view(session);
    session->confirm();
    settle();
    EXPECT_EQ(acting->countLabel()->text(), QString::fromUtf8("Removing\u2026 0 of 3"));

    QTest::keyClick(acting.get(), Qt::Key_Escape);
    settle();
    ASSERT_TRUE(acting->confirmation());
    EXPECT_EQ(acting->confirmation()->text(), "Stop now?");
    EXPECT_EQ(acting->confirmation()->informativeText(),
              "Items already handled stay where they are. The rest won't be touched.");
    // A non-modal question leaves the view working, and the phase stays acting while it is open.
    EXPECT_FALSE(acting->confirmation()->isModal());
    EXPECT_EQ(session->phase(), Session::Phase::acting);
    saveScreen(*acting->confirmation(), "acting-stop-confirmation");
    // Asking again brings the same question forward, not a second one.
    QMessageBox* first = acting->confirmation();
    acting->stopButton()->click();
    EXPECT_EQ(acting->confirmation(), first);

    choose(*first, "stopActionKeepGoing");
    EXPECT_FALSE(acting->confirmation());
    hold->release();
    // Waits until at least one item is done, or the session is idle, so the label check below does
    // not race the worker.
    ASSERT_TRUE(main->runUntil([&] { return session->actionProgress().done >= 1 || !session->isBusy(); }));
    settle();
    EXPECT_NE(acting->countLabel()->text(), QString::fromUtf8("Removing\u2026 0 of 3"));
    finish(session);
    ASSERT_TRUE(session->report());
    // Choosing to keep going stops nothing: all three items reach the Trash and none is left
    // unprocessed.
    EXPECT_EQ(session->report()->count(Outcome::movedToTrash), 3);
    EXPECT_EQ(session->report()->count(Outcome::notProcessed), 0);
}

TEST_F(ActingViewTest, StopInTheConfirmationStopsTheRestOnce) {
    hold = std::make_shared<Gate>();
    auto session = plannedSession({"a", "b", "c"});
    auto acting = view(session);
    session->confirm();
    // Waiting until the first item is held makes sure exactly one item is in hand when Stop is
    // confirmed.
    waitUntilHeld();
    settle();
    acting->stopButton()->click();
    settle();
    ASSERT_TRUE(acting->confirmation());
    saveScreen(*acting, "acting-running");
    choose(*acting->confirmation(), "stopActionConfirm");
    EXPECT_FALSE(acting->confirmation());
    finish(session);
    // The item in hand is finished; the two after it are left untouched.
    EXPECT_EQ(session->phase(), Session::Phase::completed);
    ASSERT_TRUE(session->report());
    EXPECT_EQ(session->report()->count(Outcome::movedToTrash), 1);
    EXPECT_EQ(session->report()->count(Outcome::notProcessed), 2);
}

// However the stop question is answered, the window it stood over has its
// keys back at once (Ctrl+Q among them); Stop, last, ends the action.
TEST_F(ActingViewTest, TheStopQuestionAnsweredLeavesTheWindowActiveForItsKeys) {
    hold = std::make_shared<Gate>();
    auto session = plannedSession({"a", "b", "c"});
    auto acting = view(session);
    QuitKeys keys(*acting);
    session->confirm();
    waitUntilHeld();
    settle();
    // The four answers run in turn against the same running action. Only the last, clicking
    // stopActionConfirm, stops it, so Escape and Return must count as going on for two items to
    // end unprocessed.
    for (const Answer& answer : {clicking("stopActionKeepGoing"), pressingEscape(), pressingReturn(),
                                 clicking("stopActionConfirm")}) {
        SCOPED_TRACE(answer.how);
        // Each round makes the view active again, because the previous question took activation.
        QApplication::setActiveWindow(acting.get());
        settle();
        EXPECT_TRUE(answerOnceActive(named("stopActionConfirmation"), [&] { acting->stopButton()->click(); }, answer));
        EXPECT_FALSE(acting->confirmation());
        EXPECT_TRUE(keys.reachTheWindow());
    }
    finish(session);
    ASSERT_TRUE(session->report());
    EXPECT_EQ(session->report()->count(Outcome::notProcessed), 2) << "Stop chose to stop, the others to go on";
}

TEST_F(ActingViewTest, InsideABigFolderTheScreenTellsHowFarTheItemHasGot) {
    // A Trash entry of 3,000 files in 30 folders, which emptying deletes for good.
    const URL big = temp / "data/Trash/files/photos-backup";
    for (int folder = 0; folder < 30; ++folder)
        for (int file = 0; file < 100; ++file)
            temp.write("data/Trash/files/photos-backup/" + std::to_string(folder) + "/" + std::to_string(file) + ".jpg", "x");
    ScanItem item = scanned(big);
    item.removalClass = RemovalClass::trashed;
    auto session = makeSession(std::make_shared<FakeScanner>("trash", [item](ScanContext& context) { context.add(item); }));
    session->setScope({temp / "data/Trash"});
    session->startScan();
    ASSERT_TRUE(main->runUntil([&] { return !session->isBusy(); }));
    session->changeReview([&](ReviewModel& review) { review.select(big); });
    session->preparePlan(Destination::trash);
    ASSERT_TRUE(session->plan());
    ASSERT_EQ(session->plan()->permanentlyDelete.size(), 1u);
    session->setInsideInterval(0); // every 64 entries, so the test needn't wait

    auto acting = view(session);
    EXPECT_FALSE(acting->insideLabel()->isVisible()) << "nothing inside an item yet";
    std::vector<std::string> seen;
    bool pictured = false;
    // Records each visible inside-line text on progress updates, and checks that the item count
    // stays at 0 of 1 while the item is still being removed.
    auto token = session->observe([&](Session::Field field) {
        if (field != Session::Field::actionProgress || !acting->insideLabel()->isVisible()) return;
        seen.push_back(acting->insideLabel()->text().toStdString());
        EXPECT_EQ(acting->countLabel()->text(), QString::fromUtf8("Removing\u2026 0 of 1"));
        // 1,536 is 24 steps of 64 entries; the first removal-phase text with that figure is saved
        // as the picture.
        if (!pictured && seen.back().find("removed") != std::string::npos && seen.back().find(" 1,536 ") != std::string::npos) {
            pictured = true;
            saveScreen(*acting, "acting-inside-big-folder");
        }
    });
    session->confirm();
    finish(session);
    // Removed after finish so the observer, which captures locals by reference, is never called
    // once they are gone.
    session->removeObserver(token);

    ASSERT_TRUE(session->report());
    EXPECT_EQ(session->report()->count(Outcome::permanentlyDeleted), 1);
    EXPECT_FALSE(std::filesystem::exists(big));
    ASSERT_FALSE(seen.empty());
    // The first report comes while counting, after one 64-entry step. 2,944 is 46 steps, out of
    // 3,030 entries: the 3,000 files plus the 30 folders.
    EXPECT_EQ(seen.front(), "Inside this item: 64 files checked");
    EXPECT_NE(std::find(seen.begin(), seen.end(), "Inside this item: 2,944 of 3,030 files removed"), seen.end());
    EXPECT_TRUE(pictured);
    // Once the item is done the line goes, and the count moves on.
    EXPECT_FALSE(acting->insideLabel()->isVisible());
    EXPECT_EQ(acting->countLabel()->text(), QString::fromUtf8("Removing\u2026 1 of 1"));
}

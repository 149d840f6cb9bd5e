/*
 * Tests the sheet that asks for confirmation before a planned removal, disable or quarantine is
 * carried out. Each test builds scan items, has a Session prepare a plan, opens a ConfirmSheet
 * over it, and checks the title, the sections and the buttons against the session's plan and
 * phase. The fixture's environment hooks fake which apps are running and record quit requests, so
 * a test sets `running` before it expects the sheet or its timer to see those apps. Confirming
 * clears the plan and moves the session to acting. Tests then wait until the session is no longer
 * busy before they prepare another plan.
 */
#include "OrvoCleanApp/Results/ConfirmSheet.hpp"
#include "OrvoCore/Scan/FileWalker.hpp"
#include "OrvoCore/Scan/FreedSpace.hpp"
#include "OrvoCore/Text/Fixed/Security.hpp"
#include "Platform/TextServices.hpp"
#include "Support/PinnedLocale.hpp"
#include "OrvoCleanAppTests/Support/WidgetFixture.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>

using namespace orvo;
using namespace orvo::test;

namespace {

class ConfirmSheetTest : public WidgetFixture {
protected:
    // App ids that the fake environment reports as running; tests fill or clear this set to steer
    // the running-app note and the quit flow.
    std::set<std::string> running;
    // Ids passed to the environment's quit hook, in the order of the calls.
    std::vector<std::string> quitAsked;

    // The hooks capture this and read `running` on each call, so clearing the set later makes the
    // apps look quit without reinstalling anything.
    ConfirmSheetTest() {
        environment.isRunning = [this](const std::string& id) { return running.contains(id); };
        environment.quit = [this](const std::string& id) { quitAsked.push_back(id); };
    }

    // Writes a real one-byte file but sets both sizes to `size`, so titles reflect the given size
    // rather than the bytes on disk. Given an app id, the item is tagged as needing that app quit,
    // and the app name shown is "App " plus the id.
    ScanItem item(const std::string& name, int64_t size, std::optional<std::string> app = std::nullopt) {
        ScanItem made;
        made.url = temp.write(name, "x");
        made.logicalSize = made.allocatedSize = size;
        if (app) {
            made.tags["needsQuit"] = *app;
            made.tags["app"] = "App " + *app;
        }
        return made;
    }

    // Hands the items straight to preparePlan on a session with no scan run, so every item lands
    // in the plan as given.
    std::shared_ptr<Session> planned(std::vector<ScanItem> items) {
        auto session = makeSession(std::make_shared<FakeScanner>("junk"));
        session->preparePlan(std::move(items), {}, {}, false);
        return session;
    }

    // Shows, activates and settles before returning, so layout and focus are final when tests look
    // at widgets; reassigning the returned pointer destroys the previous sheet.
    std::unique_ptr<ConfirmSheet> sheet(const std::shared_ptr<Session>& session) {
        auto made = std::make_unique<ConfirmSheet>(session);
        made->show();
        made->activateWindow();
        settle();
        return made;
    }

    // Looks the title label up by object name and reads it without a null check.
    static QString title(const ConfirmSheet& sheet) { return sheet.findChild<QLabel*>("confirmTitle")->text(); }
    static QAbstractButton* button(const ConfirmSheet& sheet, const char* name) {
        return sheet.findChild<QAbstractButton*>(name);
    }
};

} // namespace

// Twelve items of 100,000,000 bytes make 1,200,000,000 bytes, which the title shows as "1.2 GB".
TEST_F(ConfirmSheetTest, TitleCountsTheActionsAndTheirSizeOnDisk) {
    std::vector<ScanItem> twelve;
    for (int i = 0; i < 12; ++i) twelve.push_back(item("file-" + std::to_string(i), 100'000'000));
    auto session = planned(twelve);
    auto view = sheet(session);
    EXPECT_EQ(title(*view), "Remove 12 items (1.2 GB)?");
    EXPECT_EQ(view->findChild<PlanRows*>("rows.toTrash")->items().size(), 12u);
    EXPECT_EQ(view->findChild<QWidget*>("section.toTrash")->findChild<QLabel*>("sectionTitle")->text(),
              "Move to the Trash — you can put these back");
    // Sections without items leave nothing behind.
    EXPECT_FALSE(view->findChild<QWidget*>("section.permanent"));
    // With every item going to the Trash, neither the permanent nor the kept section exists.
    EXPECT_FALSE(view->findChild<QWidget*>("section.kept"));
    auto* confirm = button(*view, "confirmTrash");
    ASSERT_TRUE(confirm);
    EXPECT_EQ(confirm->text(), "Move to Trash");
    EXPECT_TRUE(confirm->isEnabled());
    saveScreen(*view, "confirm-trash");

    // A second sheet is built while the first is still alive; with one item of 2,500 bytes the
    // title uses the singular and shows "2 KB".
    auto one = sheet(planned({item("single", 2'500)}));
    EXPECT_EQ(title(*one), "Remove 1 item (2 KB)?");
    // The heading under it speaks of that one item.
    EXPECT_EQ(one->findChild<QWidget*>("section.toTrash")->findChild<QLabel*>("sectionTitle")->text(),
              "Move to the Trash — you can put it back");
}

// A photo seen under two paths, its folder mounted a second time, and a
// re-save of it beside: one path ticked, the sheet tells the other path as
// going with it, never as a copy that stays; the re-save stays.
TEST_F(ConfirmSheetTest, TheOtherPathOfATickedFileGoesWithItAndIsNoCopyThatStays) {
    namespace fs = std::filesystem;
    // Two files with different contents: the old photo will be ticked, and the re-save stays as a
    // similar copy.
    const fs::path old = temp.write("Pictures/old/vnc-old.jpg", std::string(90'000, 'v'));
    const fs::path resave = temp.write("Pictures/Copies/vnc-q78.jpg", std::string(60'000, 'q'));
    // The old file's device and inode identify the one entry that is reached through both paths.
    const auto values = FileWalker::values(old);
    ASSERT_TRUE(values);
    // Both photos share copyGroup "similar:1", which puts them in one group of similar files.
    auto photo = [&](const fs::path& path) {
        ScanItem item = ScanItem::from(path, FileWalker::Entry::file, *FileWalker::values(path), "similar",
                                       std::nullopt, std::nullopt);
        item.copyGroup = "similar:1";
        return item;
    };
    ScanItem first = photo(old);
    // Records that this device and inode were found under 2 paths; `second` then copies `first`
    // and changes only its url, so both describe the same entry.
    notePathsFound(first, values->volume.device, values->inode, 2);
    // What the second mount shows: the same entry of the same file.
    ScanItem second = first;
    second.url = temp / "Pictures/mirror/vnc-old.jpg";
    // The count recorded above must be found again for `first`.
    ASSERT_TRUE(entryOf(first));
    const std::vector<ScanItem> found = {first, second, photo(resave)};
    // The fake scanner adds the three items in order: the ticked path, the mirror path and the
    // re-save.
    auto session = makeSession(std::make_shared<FakeScanner>("similar", [found](ScanContext& context) {
        for (const auto& item : found) context.add(item);
    }));
    scan(session);
    // Only the old path is selected; the test expects select to return no value.
    session->changeReview([&](ReviewModel& review) { EXPECT_EQ(review.select(old), std::nullopt); });
    session->preparePlan(Destination::trash);
    auto view = sheet(session);

    // The title counts one item and one copy's allocated size; the mirror path adds neither to the
    // count nor to the size.
    EXPECT_EQ(title(*view), QString::fromStdString("Remove 1 item (" +
                                                   platform::formatByteCount(first.allocatedSize) + ")?"));
    // Lists the url strings shown under a rows widget, or nothing when that section is absent.
    auto listed = [&](const char* rows) {
        std::vector<std::string> paths;
        if (auto* found = view->findChild<PlanRows*>(rows))
            for (const auto& item : found->items()) paths.push_back(item.url.string());
        return paths;
    };
    EXPECT_EQ(listed("rows.toTrash"), std::vector<std::string>{old.string()});
    EXPECT_EQ(listed("rows.goesWith"), std::vector<std::string>{second.url.string()});
    EXPECT_EQ(listed("rows.kept"), std::vector<std::string>{resave.string()});
    EXPECT_EQ(view->findChild<QWidget*>("section.goesWith")->findChild<QLabel*>("sectionTitle")->text(),
              "Goes too — the same file as an item above, at another path");
    saveScreen(*view, "confirm-one-path-of-a-file-mounted-twice");
}

// Escape clears the plan and hides the sheet, leaving nothing to act on.
TEST_F(ConfirmSheetTest, EscapeCancelsAndReturnConfirmsATrashPlan) {
    auto session = planned({item("a", 10), item("b", 10)});
    auto view = sheet(session);
    QTest::keyClick(view.get(), Qt::Key_Escape);
    settle();
    EXPECT_FALSE(session->plan());
    EXPECT_FALSE(view->isVisible());

    // The same session is planned again after the cancel.
    session->preparePlan({item("c", 10)}, {}, {}, false);
    view = sheet(session);
    // Return confirms a trash plan: the plan is consumed and the session moves to acting.
    QTest::keyClick(view.get(), Qt::Key_Return);
    settle();
    EXPECT_FALSE(session->plan());
    EXPECT_EQ(session->phase(), Session::Phase::acting);
    EXPECT_FALSE(view->isVisible());
    // Waits for the action to finish so that the next plan starts from an idle session.
    ASSERT_TRUE(main->runUntil([&] { return !session->isBusy(); }));

    // Closing the window cancels too.
    session->preparePlan({item("d", 10)}, {}, {}, false);
    view = sheet(session);
    // No settle is needed here: closing cancels the plan at once.
    view->close();
    EXPECT_FALSE(session->plan());
}

TEST_F(ConfirmSheetTest, ItemsWithoutATrashAreIncludedOnlyByChoice) {
    // No URL has a Trash, so the item goes to the no-Trash section, and the trash button stays
    // disabled until the user opts in.
    environment.trashAvailable = [](const URL&) { return false; };
    auto session = planned({item("usb-file", 5'000, "com.editor")});
    // Marked as running after planning but before the sheet is built.
    running = {"com.editor"};
    auto view = sheet(session);
    ASSERT_TRUE(view->findChild<QWidget*>("section.noTrash"));
    auto* confirm = button(*view, "confirmTrash");
    ASSERT_TRUE(confirm);
    EXPECT_FALSE(confirm->isEnabled());
    auto* include = view->findChild<QCheckBox*>("includeNoTrash");
    ASSERT_TRUE(include);
    EXPECT_EQ(include->text(), "Include these items");

    // Ticking the box sets the session flag and swaps the trash button for a permanent-delete
    // button.
    include->click();
    settle();
    EXPECT_TRUE(session->includeNoTrashItems());
    auto* permanent = button(*view, "confirmPermanent");
    ASSERT_TRUE(permanent);
    EXPECT_EQ(permanent->text(), "Permanently Delete");
    EXPECT_TRUE(permanent->isEnabled());
    EXPECT_FALSE(button(*view, "confirmTrash"));
    ASSERT_TRUE(view->findChild<PlanRows*>("rows.permanent"));
    // A permanent deletion has no Return shortcut and no default button; its quit
    // buttons only quit.
    for (auto* any : view->findChildren<QPushButton*>()) {
        EXPECT_FALSE(any->isDefault()) << any->text().toStdString();
        EXPECT_FALSE(any->autoDefault()) << any->text().toStdString();
    }
    // The single quit button only quits; unlike a trash plan, its text has no "and Continue".
    auto quits = view->findChildren<QAbstractButton*>("quitAndContinue");
    ASSERT_EQ(quits.size(), 1);
    EXPECT_EQ(quits[0]->text(), "Quit App com.editor");
    saveScreen(*view, "confirm-permanent");
    // Return is ignored: the plan survives and the session stays idle.
    QTest::keyClick(view.get(), Qt::Key_Return);
    settle();
    EXPECT_TRUE(session->plan());
    EXPECT_EQ(session->phase(), Session::Phase::idle);

    // Unticking restores the disabled trash button and removes the permanent one.
    view->findChild<QCheckBox*>("includeNoTrash")->click();
    settle();
    EXPECT_FALSE(session->includeNoTrashItems());
    ASSERT_TRUE(button(*view, "confirmTrash"));
    EXPECT_FALSE(button(*view, "confirmTrash")->isEnabled());
    EXPECT_FALSE(button(*view, "confirmPermanent"));
}

TEST_F(ConfirmSheetTest, RunningAppsAreNamedAndQuitOneByOne) {
    running = {"com.one", "com.two"};
    auto session = planned({item("one-file", 10, "com.one"), item("two-file", 10, "com.two")});
    auto view = sheet(session);
    // Names are joined with ", " while the sentence keeps the singular "is".
    EXPECT_EQ(view->findChild<QLabel*>("runningNoteText")->text().toStdString(),
              "App com.one, App com.two is running. If you continue without quitting, it and its files are skipped. "
              "Orvo Clean never force-quits.");
    auto quits = view->findChildren<QAbstractButton*>("quitAndContinue");
    ASSERT_EQ(quits.size(), 2);
    EXPECT_EQ(quits[0]->text(), "Quit App com.one and Continue");
    EXPECT_EQ(quits[1]->text(), "Quit App com.two and Continue");
    saveScreen(*view, "confirm-running-apps");

    // The apps quit; the plan is confirmed and the sheet closes.
    quits[0]->click();
    EXPECT_EQ(quitAsked, (std::vector<std::string>{"com.one", "com.two"}));
    // While the apps still run, a second of clock time leaves the plan in place; once `running` is
    // empty, another 0.5 s lets the sheet confirm it.
    main->advance(1);
    EXPECT_TRUE(session->plan());
    running.clear();
    main->advance(0.5);
    EXPECT_FALSE(session->plan());
    settle();
    EXPECT_FALSE(view->isVisible());
    ASSERT_TRUE(main->runUntil([&] { return !session->isBusy(); }));
}

// 5,000 items of 1 byte each share a single PlanRows widget and keep the sheet at most 600 pixels
// tall.
TEST_F(ConfirmSheetTest, AManyThousandItemPlanPaintsOnlyWhatIsInView) {
    std::vector<ScanItem> many;
    for (int i = 0; i < 5000; ++i) many.push_back(item("bulk/" + std::to_string(i), 1));
    auto view = sheet(planned(many));
    EXPECT_EQ(view->findChildren<PlanRows*>().size(), 1);
    EXPECT_LE(view->height(), 600);
    // 5,000 bytes in all show as "5 KB", and the count is written with a thousands separator.
    EXPECT_EQ(title(*view), "Remove 5,000 items (5 KB)?");
}

// The heading speaks of one item as one.
TEST_F(ConfirmSheetTest, ADisablePlanAsksToTurnItemsOff) {
    // Each case pairs a number of items with the expected title, section heading and screenshot
    // name, covering one and more than one.
    struct Case {
        int items;
        const char* title;
        const char* heading;
        const char* screen;
    };
    for (const Case& c : {Case{1, "Disable 1 item?", "Turn off — the file stays, and you can turn it on again",
                               "confirm-disable"},
                          Case{2, "Disable 2 items?", "Turn off — the files stay, and you can turn them on again",
                               "confirm-disable-two"}}) {
        SCOPED_TRACE(c.title);
        // Scans first, so the items come from the review and are selected by their item-i paths
        // before planning.
        auto session = makeSession(countingScanner("startup", c.items, 0));
        scan(session);
        ASSERT_TRUE(session->review());
        ASSERT_TRUE(session->changeReview([&](ReviewModel& review) {
            for (int i = 0; i < c.items; ++i) ASSERT_FALSE(review.select(temp / ("item-" + std::to_string(i))));
        }));
        // A disable plan shows a toggles section and a Disable button instead of the trash button.
        session->preparePlan(Destination::disable);
        ASSERT_TRUE(session->plan());
        auto view = sheet(session);
        EXPECT_EQ(title(*view), c.title);
        EXPECT_EQ(view->findChild<QWidget*>("section.toggles")->findChild<QLabel*>("sectionTitle")->text().toStdString(),
                  c.heading);
        ASSERT_TRUE(button(*view, "confirmToggle"));
        EXPECT_EQ(button(*view, "confirmToggle")->text(), "Disable");
        EXPECT_EQ(button(*view, "cancel")->text(), "Cancel");
        EXPECT_FALSE(button(*view, "confirmTrash"));
        saveScreen(*view, c.screen);
        QTest::keyClick(view.get(), Qt::Key_Return);
        settle();
        EXPECT_FALSE(session->plan());
        EXPECT_EQ(session->phase(), Session::Phase::acting);
        ASSERT_TRUE(main->runUntil([&] { return !session->isBusy(); }));
    }
}

TEST_F(ConfirmSheetTest, TheQuarantineHeadingIsShownWholeWithinTheSheet) {
    std::vector<ScanItem> found{item("bin/dropper", 4000), item("bin/helper", 2000)};
    auto session = makeSession(std::make_shared<FakeScanner>("security", [found](ScanContext& context) {
        for (const auto& one : found) context.add(one);
    }));
    // Scopes the scan to the temp folder, then waits for the scan to finish before selecting.
    session->setScope({temp.path()});
    session->startScan();
    ASSERT_TRUE(main->runUntil([&] { return !session->isBusy(); }));
    session->changeReview([&](ReviewModel& review) {
        for (const auto& one : found) review.select(one.url);
    });
    session->preparePlan(Destination::quarantine);
    auto view = sheet(session);
    auto* section = view->findChild<QWidget*>("section.quarantine");
    ASSERT_TRUE(section);
    auto* heading = section->findChild<QLabel*>("sectionTitle");
    ASSERT_TRUE(heading);
    EXPECT_EQ(heading->text().toStdString(), S::quarantineHeader);
    // Longer than the sheet is wide, so it takes a second line rather than being cut.
    EXPECT_GT(heading->fontMetrics().horizontalAdvance(heading->text()), heading->width());
    // The wrapped heading still ends within the section's width.
    EXPECT_LE(heading->geometry().right(), section->width());
    EXPECT_GE(heading->height(), heading->heightForWidth(heading->width()));
    EXPECT_GT(heading->height(), heading->fontMetrics().height() * 3 / 2);
    saveScreen(*view, "confirm-quarantine");
}

TEST_F(ConfirmSheetTest, ClosingHandsTheKeyboardBackToTheWindowBelow) {
    QWidget host;
    host.resize(640, 480);
    host.show();
    auto session = planned({item("a", 10)});
    // QPointer reads null should the sheet be deleted, and the ASSERT below checks that present
    // returned a sheet.
    QPointer<ConfirmSheet> view = ConfirmSheet::present(session, &host);
    ASSERT_TRUE(view);
    QApplication::setActiveWindow(view);
    settle();
    ASSERT_TRUE(view->isActiveWindow());
    // Where a window manager activates nothing once the sheet goes, the host
    // would stay deaf to its keys (Ctrl+Q) until clicked.
    QTest::keyClick(view.data(), Qt::Key_Escape);
    settle();
    EXPECT_FALSE(session->plan());
    // After Escape, the host window gets keyboard focus back.
    EXPECT_TRUE(host.isActiveWindow());
}

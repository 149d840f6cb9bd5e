// The whole road of one clean-up in the application as it starts: the user
// junk tool over a temporary home, chosen in the sidebar, scanned, two findings
// ticked, moved to the Trash and put back, with the files checked on disk after
// every step.

#include "OrvoCleanAppTests/Support/LiveApplicationFixture.hpp"
#include "OrvoCleanApp/Results/ResultsView.hpp"
#include "OrvoCleanApp/Results/ItemTable.hpp"
#include "OrvoCleanApp/Shell/MainWindow.hpp"
#include "OrvoCleanApp/Snapshots/SnapshotsView.hpp"
#include "OrvoCleanApp/App/OrvoCleanApp.hpp"
#include "OrvoCleanApp/Tools/CompletionView.hpp"
#include "OrvoCleanApp/WipeDown/WipeDownController.hpp"
#include "OrvoHelper/SystemJunk.hpp"
#include "Support/ScopedEnvironment.hpp"
#include "OrvoCleanAppTests/Support/WidgetFixture.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>

using namespace orvo;
using namespace orvo::test;
namespace fs = std::filesystem;

namespace {

class EndToEnd : public LiveApplicationFixture {
protected:
    static fs::path trashed(const URL& homeTrash, const std::string& name) { return homeTrash / "files" / name; }
};

} // namespace

TEST_F(EndToEnd, JunkIsScannedTickedMovedToTheTrashAndPutBack) {
    const URL pip = old(".cache/pip/http/wheel.bin", std::string(3000, 'p'));
    const URL thumbs = old(".cache/someviewer/index.db", std::string(5000, 't'));
    const URL kept = old(".cache/keepme/state", std::string(100, 'k'));
    const URL notes = old("notes.txt", "mine");
    const URL homeTrash = home / ".local/share/Trash";

    OrvoCleanApp app(system());
    MainWindow& window = app.mainWindow();
    window.resize(1180, 720);
    window.show();
    settle();
    EXPECT_EQ(app.state().selectedScreen(), "overview");
    saveScreen(window, "end-to-end-0-first-screen");

    // The user junk tool, from the sidebar.
    auto* sidebar = window.findChild<QListWidget*>("tools");
    ASSERT_TRUE(sidebar);
    auto rows = sidebar->findItems("Clean", Qt::MatchExactly);
    ASSERT_EQ(rows.size(), 1);
    QTest::mouseClick(sidebar->viewport(), Qt::LeftButton, {}, sidebar->visualItemRect(rows.front()).center());
    settle();
    auto* tab = window.findChild<QAbstractButton*>("subtab.junk");
    ASSERT_TRUE(tab);
    QTest::mouseClick(tab, Qt::LeftButton);
    settle();
    ASSERT_EQ(app.state().selectedScreen(), "junk");
    auto session = app.state().tools()[2].session;
    ASSERT_EQ(app.state().tools()[2].id, "junk");
    EXPECT_EQ(session->scope(), (std::vector<URL>{home}));
    saveScreen(window, "end-to-end-1-scope");

    auto* scan = window.findChild<QAbstractButton*>("scan");
    ASSERT_TRUE(scan);
    ASSERT_TRUE(scan->isEnabled());
    QTest::mouseClick(scan, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return session->phase() == Session::Phase::results; }));
    settle();

    // Tick the two caches, not the third.
    auto* results = window.findChild<ResultsView*>();
    ASSERT_TRUE(results);
    auto* model = results->tableModel();
    std::vector<std::string> listed;
    for (int row = 0; row < model->rowCount(); ++row) {
        const auto name = model->index(row, ItemTableModel::name).data().toString().toStdString();
        listed.push_back(name);
        if (name.find("pip") != std::string::npos || name.find("someviewer") != std::string::npos) {
            ASSERT_TRUE(model->setData(model->index(row, ItemTableModel::tick), Qt::Checked, Qt::CheckStateRole));
        }
    }
    settle();
    ASSERT_EQ(session->review()->selection().size(), 2u) << ::testing::PrintToString(listed);
    EXPECT_TRUE(session->review()->selection().count(home / ".cache/pip"));
    EXPECT_TRUE(session->review()->selection().count(home / ".cache/someviewer"));
    saveScreen(window, "end-to-end-2-results");

    // Move to the Trash, confirmed in the sheet.
    auto* remove = results->findChild<QPushButton*>("remove");
    ASSERT_TRUE(remove);
    remove->click();
    settle();
    auto* sheet = results->findChild<QDialog*>("confirmSheet");
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(sheet->isVisible());
    sheet->adjustSize();
    saveScreen(*sheet, "end-to-end-3-confirm");
    auto* confirm = sheet->findChild<QAbstractButton*>("confirmTrash");
    ASSERT_TRUE(confirm);
    QTest::mouseClick(confirm, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return session->phase() == Session::Phase::completed; }));
    settle();
    saveScreen(window, "end-to-end-4-completion");

    EXPECT_FALSE(fs::exists(home / ".cache/pip"));
    EXPECT_FALSE(fs::exists(home / ".cache/someviewer"));
    EXPECT_EQ(readFile(trashed(homeTrash, "pip") / "http/wheel.bin"), std::string(3000, 'p'));
    EXPECT_EQ(readFile(trashed(homeTrash, "someviewer") / "index.db"), std::string(5000, 't'));
    EXPECT_TRUE(fs::exists(homeTrash / "info/pip.trashinfo"));
    EXPECT_TRUE(fs::exists(homeTrash / "info/someviewer.trashinfo"));
    EXPECT_EQ(readFile(kept), std::string(100, 'k'));
    EXPECT_EQ(readFile(notes), "mine");
    ASSERT_TRUE(session->report());
    EXPECT_EQ(session->report()->count(Outcome::movedToTrash), 2);
    EXPECT_EQ(app.state().log()->entries(Date::now()).size(), 2u);
    EXPECT_EQ(app.state().log()->file, home / ".local/share/Orvo Clean/Logs/actions.jsonl");

    // Put back, asked first.
    auto* completion = window.findChild<CompletionView*>();
    ASSERT_TRUE(completion);
    auto* putBack = completion->findChild<QPushButton*>("putBackAll");
    ASSERT_TRUE(putBack);
    putBack->click();
    settle();
    ASSERT_TRUE(completion->confirmation());
    completion->confirmation()->findChild<QAbstractButton*>("putBackConfirm")->click();
    ASSERT_TRUE(waitFor([&] { return session->putBackReport() && !session->isBusy(); }));
    settle();
    saveScreen(window, "end-to-end-5-put-back");

    EXPECT_EQ(session->putBackReport()->count(Outcome::putBack), 2);
    EXPECT_EQ(readFile(pip), std::string(3000, 'p'));
    EXPECT_EQ(readFile(thumbs), std::string(5000, 't'));
    EXPECT_FALSE(fs::exists(trashed(homeTrash, "pip")));
    EXPECT_FALSE(fs::exists(trashed(homeTrash, "someviewer")));
    EXPECT_FALSE(fs::exists(homeTrash / "info/pip.trashinfo"));
    EXPECT_FALSE(fs::exists(homeTrash / "info/someviewer.trashinfo"));
    EXPECT_EQ(app.state().log()->entries(Date::now()).size(), 4u);

    // Back to the results: what came back is not listed again, and the results
    // say they no longer match the disk, with Scan Again beside it.
    auto* back = completion->findChild<QPushButton*>("backToResults");
    ASSERT_TRUE(back);
    back->click();
    ASSERT_TRUE(waitFor([&] { return session->phase() == Session::Phase::results; }));
    settle();
    auto* again = window.findChild<ResultsView*>();
    ASSERT_TRUE(again);
    for (int row = 0; row < again->tableModel()->rowCount(); ++row) {
        const auto name = again->tableModel()->index(row, ItemTableModel::name).data().toString().toStdString();
        EXPECT_EQ(name.find("pip"), std::string::npos) << name;
        EXPECT_EQ(name.find("someviewer"), std::string::npos) << name;
    }
    auto* outOfDate = again->findChild<QWidget*>("outOfDateBanner");
    ASSERT_TRUE(outOfDate);
    EXPECT_TRUE(outOfDate->isVisible());
    auto* rescan = again->findChild<QPushButton*>("rescan");
    ASSERT_TRUE(rescan);
    EXPECT_EQ(rescan->text(), "Scan Again");
    saveScreen(window, "end-to-end-6-results-after-put-back");
    rescan->click();
    ASSERT_TRUE(waitFor([&] { return session->phase() == Session::Phase::results; }));
    settle();
    EXPECT_FALSE(window.findChild<ResultsView*>()->findChild<QWidget*>("outOfDateBanner"))
        << "a fresh scan describes the disk again";
}

TEST_F(EndToEnd, TheHelperScreensTalkToTheTestsOwnHelperAndAskNothingOfThisMachine) {
    // An action held nine days ago in the holding area under the test's helper root.
    temp.write("helper-root/var/cache/fontconfig/cache-1", std::string(2000, 'x'));
    const std::string cache = (helperRoot / "var/cache/fontconfig").string();
    HoldingArea area(helperRoot);
    const UUID old = UUID::random();
    bool held = false;
    for (const auto& item : SystemJunkCatalog::scan(helperRoot).items)
        if (item.path == cache)
            held = area.hold({{item.path, item.size, item.modified}}, old, Date::now().addingSeconds(-9 * 86400.0)).at(0).ok;
    ASSERT_TRUE(held);

    OrvoCleanApp app(system());
    MainWindow& window = app.mainWindow();
    window.resize(1180, 720);
    window.show();
    settle();
    for (const char* id : {"systemJunk", "maintenance", "snapshots"}) {
        app.state().setSelectedScreen(id);
        settle();
    }
    // The snapshots screen as start-up wires it: this machine's tools, listed by
    // the test's own in-process helper; with no tool installed it says so.
    // (The page has no meta-object of its own, so it is found by name.)
    auto page = [&] { return dynamic_cast<SnapshotsView*>(window.findChild<QWidget*>("snapshotsView")); };
    ASSERT_TRUE(waitFor([&] { return page() && page()->pendingWork() == 0; }));
    auto* snapshots = page();
    const bool anyTool = !SnapshotLister::installedTools(SnapshotPlaces::live()).empty();
    EXPECT_EQ(snapshots->findChild<QWidget*>("snapshotsNoTool") != nullptr, !anyTool);
    EXPECT_EQ(snapshots->findChild<QWidget*>("snapshotsRefresh") != nullptr, anyTool);
    EXPECT_EQ(snapshots->findChild<QWidget*>("snapshotsListError"), nullptr);
    app.state().setSelectedScreen("systemJunk");
    // Opening the system junk screen empties what is held past seven days: here,
    // in the test's own root.
    EXPECT_TRUE(waitFor([&] { return !fs::exists(area.actionFolder(old)); }));
    // Nothing was asked of this machine's service manager or of a helper set up on it.
    EXPECT_EQ(helperCommands.commandLines(), std::vector<std::vector<std::string>>{});
}

// Wipe-down started from the application covers the screens and takes the
// focus; once it ends the main window has the focus again, so the keyboard
// reaches the application without a click.
TEST_F(EndToEnd, WhenWipeDownEndsTheMainWindowHasTheFocusAgain) {
    OrvoCleanApp app(system());
    MainWindow& window = app.mainWindow();
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    app.state().startWipeDown();
    ASSERT_TRUE(app.wipeDown().active());
    ASSERT_TRUE(waitFor([&] { return QApplication::activeWindow() && QApplication::activeWindow() != &window; }))
        << "the mode's window takes the focus";
    app.wipeDown().end("the test is done");
    EXPECT_TRUE(waitFor([&] { return QApplication::activeWindow() == &window; }));
}

// What the application's screens say once a Put Back has brought back what an
// action moved, in the application as it starts over a temporary home: the
// figures follow what came back, and no screen goes on counting it as gone.

#include "OrvoCleanAppTests/Support/LiveApplicationFixture.hpp"
#include "OrvoCleanApp/State/SettingsTable.hpp"
#include "OrvoCleanApp/App/OrvoCleanApp.hpp"
#include "OrvoCleanApp/Results/ItemTable.hpp"
#include "OrvoCleanApp/Results/ResultsView.hpp"
#include "OrvoCleanApp/Shell/MainWindow.hpp"
#include "OrvoCleanApp/State/ToolRegistry.hpp"
#include "OrvoCleanApp/StorageMap/StorageListModel.hpp"
#include "OrvoCleanApp/StorageMap/StorageMapView.hpp"
#include "OrvoCleanApp/Style/Components.hpp"
#include "OrvoCleanApp/Style/Widgets.hpp"
#include "OrvoCleanApp/Tools/CompletionView.hpp"
#include "OrvoCore/Session/Checkup.hpp"
#include "OrvoCore/Text/Fixed/Checkup.hpp"
#include "OrvoCore/Text/Fixed/Results.hpp"
#include "OrvoCore/Text/S.hpp"
#include "Platform/TextServices.hpp"
#include "OrvoCleanAppTests/Support/WidgetFixture.hpp"

#include <QAbstractButton>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>

#include <gtest/gtest.h>

#include <algorithm>

using namespace orvo;
using namespace orvo::test;
namespace fs = std::filesystem;

namespace {

// Adds to the live application fixture two helpers the tests share: finding a tool's session, and
// running Put Back All through the completion screen the way a user would.
class AfterPutBack : public LiveApplicationFixture {
protected:
    // Walks the application state's tools and returns the session of the one whose id equals the
    // registry key for id. It throws logic_error when none matches, so a test cannot go on with a
    // null session.
    static std::shared_ptr<Session> sessionOf(OrvoCleanApp& app, ToolId id) {
        for (const auto& tool : app.state().tools())
            if (tool.id == ToolRegistry::key(id)) return tool.session;
        throw std::logic_error("no such tool");
    }

    // Put Back All on the completion screen, asked and confirmed, and its end awaited.
    static void putBackAll(MainWindow& window, const std::shared_ptr<Session>& session) {
        // An ASSERT in this void helper returns only from the helper, not from the calling test,
        // so the callers check the put-back report again themselves.
        auto* completion = window.findChild<CompletionView*>();
        ASSERT_TRUE(completion);
        auto* putBack = completion->findChild<QPushButton*>("putBackAll");
        ASSERT_TRUE(putBack && putBack->isEnabled());
        putBack->click();
        // Lets the click's effects land so the confirmation exists before it is read.
        settle();
        ASSERT_TRUE(completion->confirmation());
        // Confirming inside the confirmation is what starts the put back; the first click only
        // asks.
        completion->confirmation()->findChild<QAbstractButton*>("putBackConfirm")->click();
        // Waits for both a report to be present and the session to be idle before the caller reads
        // counts or files.
        ASSERT_TRUE(waitFor([&] { return session->putBackReport() && !session->isBusy(); }));
        // Lets the screens update from the finished put back before the caller inspects them.
        settle();
    }
};

} // namespace

// A file moved from a folder deep in the map and put back is in the map again
// with its size, in the folder and in every folder above it, and the map opens
// where the user left it.
TEST_F(AfterPutBack, TheStorageMapCountsWhatCameBackAndStaysInTheFolderTheUserWasIn) {
    // Sizes differ so totals can be told apart: video 600,000 bytes and poster 200,000 bytes share
    // assets, index.html sits one folder up, and Notes lies outside Projects so the root's total
    // covers more than Projects.
    const URL video = temp.write("home/Projects/site/assets/video.bin", std::string(600'000, 'v'));
    temp.write("home/Projects/site/assets/poster.bin", std::string(200'000, 'p'));
    temp.write("home/Projects/site/index.html", std::string(5'000, 'h'));
    temp.write("home/Notes/todo.txt", std::string(50'000, 'n'));

    OrvoCleanApp app(system());
    MainWindow& window = app.mainWindow();
    window.show();
    settle();
    auto session = sessionOf(app, ToolId::storageMap);
    // The scan covers only the temporary home.
    session->setScope({home});
    app.state().setSelectedScreen(std::string(ToolRegistry::key(ToolId::storageMap)));
    settle();
    auto* scan = window.findChild<QAbstractButton*>("scan");
    ASSERT_TRUE(scan && scan->isEnabled());
    scan->click();
    ASSERT_TRUE(waitFor([&] { return session->phase() == Session::Phase::results; }));
    settle();

    auto* map = window.findChild<StorageMapView*>();
    ASSERT_TRUE(map);
    const std::shared_ptr<StorageTree> tree = map->tree();
    // Nodes are looked up by their native path string.
    StorageNode* assets = tree->node((home / "Projects/site/assets").native());
    ASSERT_TRUE(assets);
    // Totals taken before anything moves; after the put back they must match exactly, in assets
    // and at the root.
    const int64_t rootBefore = tree->root().allocated();
    const int64_t assetsBefore = assets->allocated();
    // Three navigations, one folder at a time, leave three earlier places on the back trail, the
    // latest being site, which is what is checked after returning.
    map->navigate(*tree->node((home / "Projects").native()));
    map->navigate(*tree->node((home / "Projects/site").native()));
    map->navigate(*assets);
    settle();
    StorageNode* file = tree->node(video.native());
    ASSERT_TRUE(file);
    // Only the video is ticked, so the action moves exactly one file.
    map->setTick(*file, true);
    auto* remove = map->findChild<QPushButton*>("remove");
    ASSERT_TRUE(remove && remove->isEnabled());
    remove->click();
    settle();
    auto* sheet = map->findChild<QDialog*>("confirmSheet");
    ASSERT_TRUE(sheet && sheet->isVisible());
    // confirmTrash on the confirmation sheet runs the move to the Trash.
    sheet->findChild<QAbstractButton*>("confirmTrash")->click();
    ASSERT_TRUE(waitFor([&] { return session->phase() == Session::Phase::completed; }));
    settle();
    // The file must be gone from disk before the put back, or the rest proves nothing.
    ASSERT_FALSE(fs::exists(video));

    putBackAll(window, session);
    ASSERT_EQ(session->putBackReport()->count(Outcome::putBack), 1);
    ASSERT_TRUE(fs::exists(video));
    // From the completion screen, backToResults leads back to the map.
    auto* back = window.findChild<QPushButton*>("backToResults");
    ASSERT_TRUE(back);
    back->click();
    ASSERT_TRUE(waitFor([&] { return session->phase() == Session::Phase::results; }));
    settle();

    map = window.findChild<StorageMapView*>();
    ASSERT_TRUE(map);
    // The same tree pointer means the put back was reflected in the scanned map rather than by
    // scanning again.
    ASSERT_EQ(map->tree(), tree) << "the same map, not a new scan";
    // Where the user was, with the trail that led there.
    EXPECT_EQ(map->shown().path(), (home / "Projects/site/assets").native());
    ASSERT_EQ(map->back().size(), 3u);
    EXPECT_EQ(map->back().back()->path(), (home / "Projects/site").native());
    // What came back is listed and counted again, here and above.
    std::vector<std::string> rows;
    // Names of the rows the shown folder lists; the expected order puts video.bin first.
    for (const StorageNode* node : map->visibleChildren()) rows.emplace_back(node->name());
    EXPECT_EQ(rows, (std::vector<std::string>{"video.bin", "poster.bin"}));
    // Equal to the size taken before the move, so the returned 600,000 bytes count again in assets
    // and in every folder up to the root.
    EXPECT_EQ(assets->allocated(), assetsBefore);
    EXPECT_EQ(tree->root().allocated(), rootBefore);
    EXPECT_TRUE(map->ticked().empty()) << "the action's ticks are done with";
    saveScreen(window, "storage-map-after-put-back");
}

// After Put Back All the completion's header counts what is still away, not
// what the action once moved.
TEST_F(AfterPutBack, TheCompletionCountsWhatIsStillAway) {
    // Two old cache files of 300,000 and 200,000 bytes for the junk scan to find.
    old(".cache/pip/http/wheel.bin", std::string(300'000, 'p'));
    old(".cache/someviewer/index.db", std::string(200'000, 't'));

    OrvoCleanApp app(system());
    MainWindow& window = app.mainWindow();
    window.show();
    settle();
    auto session = sessionOf(app, ToolId::junk);
    app.state().setSelectedScreen("junk");
    settle();
    window.findChild<QAbstractButton*>("scan")->click();
    ASSERT_TRUE(waitFor([&] { return session->phase() == Session::Phase::results; }));
    settle();
    // Both cache folders are selected, so the action moves two items.
    session->changeReview([&](ReviewModel& review) {
        review.select(home / ".cache/pip");
        review.select(home / ".cache/someviewer");
    });
    settle();
    auto* results = window.findChild<ResultsView*>();
    ASSERT_TRUE(results);
    results->findChild<QPushButton*>("remove")->click();
    settle();
    results->findChild<QDialog*>("confirmSheet")->findChild<QAbstractButton*>("confirmTrash")->click();
    ASSERT_TRUE(waitFor([&] { return session->phase() == Session::Phase::completed; }));
    settle();
    auto* completion = window.findChild<CompletionView*>();
    ASSERT_TRUE(completion);
    auto* figure = completion->findChild<BigNumber*>("completionFigure");
    ASSERT_TRUE(figure);
    // Bytes the report says went to the Trash; the header must show this before the put back.
    const int64_t moved = session->report()->size(Outcome::movedToTrash);
    ASSERT_GT(moved, 0);
    // Looks the figure up again on each call, so it reads whatever completion view the window
    // holds at that moment rather than the one found earlier.
    auto figureTexts = [&] {
        figure = window.findChild<CompletionView*>()->findChild<BigNumber*>("completionFigure");
        return std::vector<QString>{figure->valueLabel()->text(), figure->captionLabel()->text()};
    };
    EXPECT_EQ(figureTexts(),
              (std::vector<QString>{QString::fromStdString(platform::formatByteCount(moved)), qshown(S::doneCaption(2))}));

    putBackAll(window, session);
    ASSERT_EQ(session->putBackReport()->count(Outcome::putBack), 2);
    // After both come back: zero bytes away, a done caption for 0 items, and a put-back caption
    // for 2.
    EXPECT_EQ(figureTexts(), (std::vector<QString>{QString::fromStdString(platform::formatByteCount(0)),
                                                   qshown(S::doneCaption(0) + ", " + S::donePutBackCaption(2))}));
    auto* line = window.findChild<CompletionView*>()->findChild<QLabel*>("putBackLine");
    ASSERT_TRUE(line);
    // The put-back line counts the two items that came back.
    EXPECT_TRUE(line->text().startsWith(QStringLiteral("Put back: 2"))) << line->text().toStdString();
    saveScreen(window, "completion-after-put-back");
}

// After a check-up's Run and Put Back All, the check-up's completion counts
// what is still away, and the user junk card no longer says nothing was found
// with a tick: it says what came back and offers a new check-up.
TEST_F(AfterPutBack, TheCheckupsFiguresFollowWhatCameBack) {
    old(".cache/pip/http/wheel.bin", std::string(300'000, 'p'));
    old(".cache/someviewer/index.db", std::string(200'000, 't'));

    OrvoCleanApp app(system());
    MainWindow& window = app.mainWindow();
    window.show();
    settle();
    // Only the junk card is included, so the check-up's Run acts on that one card.
    app.state().set(Settings::checkupIncluded, {"junk"});
    app.state().setSelectedScreen("checkup");
    settle();
    auto checkup = app.state().checkup();
    ASSERT_TRUE(checkup);
    auto* start = window.findChild<QPushButton*>("checkupStart");
    ASSERT_TRUE(start && start->isEnabled());
    start->click();
    ASSERT_TRUE(waitFor([&] { return checkup->phase() == Checkup::Phase::done; }));
    settle();
    const auto card = std::find_if(checkup->cards().begin(), checkup->cards().end(),
                                   [](const Checkup::Card& c) { return c.id == "junk"; });
    ASSERT_NE(card, checkup->cards().end());
    // A copy of the card's state, so the count and size found before the action stay fixed for the
    // comparison at the end.
    const Checkup::CardState found = card->state;
    ASSERT_EQ(found.kind, Checkup::CardState::Case::found);
    const int64_t foundCount = found.count, foundSize = found.size;
    auto* run = window.findChild<QPushButton*>("checkupRun");
    ASSERT_TRUE(run && run->isEnabled());
    run->click();
    settle();
    auto junk = checkup->junkSession();
    QDialog* sheet = nullptr;
    // The sheet may appear later than the click, so the wait also stores the sheet it found for
    // the click below.
    ASSERT_TRUE(waitFor([&] { return (sheet = window.findChild<QDialog*>("confirmSheet")) && sheet->isVisible(); }));
    sheet->findChild<QAbstractButton*>("confirmTrash")->click();
    // Completed and idle, so the report below is final.
    ASSERT_TRUE(waitFor([&] { return junk->phase() == Session::Phase::completed && !junk->isBusy(); }));
    settle();
    const int64_t moved = junk->report()->count(Outcome::movedToTrash);
    // At least the two cache files were moved; the put back must return all of them.
    ASSERT_GE(moved, 2);

    putBackAll(window, junk);
    ASSERT_EQ(junk->putBackReport()->count(Outcome::putBack), moved);
    auto* figure = window.findChild<CompletionView*>()->findChild<BigNumber*>("completionFigure");
    ASSERT_TRUE(figure);
    EXPECT_EQ(figure->valueLabel()->text(), QString::fromStdString(platform::formatByteCount(0)));
    EXPECT_EQ(figure->captionLabel()->text(), qshown(S::doneCaption(0) + ", " + S::donePutBackCaption(moved)));
    saveScreen(window, "checkup-completion-after-put-back");

    window.findChild<QPushButton*>("backToResults")->click();
    // The check-up screen may be rebuilt on return, so the test waits for the junk card's status
    // label to exist.
    ASSERT_TRUE(waitFor([&] { return window.findChild<QLabel*>("status.junk") != nullptr; }));
    settle();
    const QString status = window.findChild<QLabel*>("status.junk")->text();
    EXPECT_FALSE(status.contains(qshown(S::checkupNothingFound))) << status.toStdString();
    // The status must open with the count and size found before the action, since everything moved
    // came back.
    EXPECT_TRUE(status.startsWith(qshown(S::checkupFound(foundCount, platform::formatByteCount(foundSize)))))
        << "what came back counts as found again: " << status.toStdString();
    EXPECT_TRUE(status.contains(qshown(S::checkupPutBackSince))) << status.toStdString();
    EXPECT_TRUE(status.contains(qshown(S::outOfDate))) << status.toStdString();
    // The done mark is gone, while a rescan button is offered instead.
    EXPECT_FALSE(window.findChild<QWidget*>("done.junk")) << "no tick beside results that no longer hold";
    EXPECT_TRUE(window.findChild<QPushButton*>("rescan.junk"));
    saveScreen(window, "checkup-app-after-put-back");
}

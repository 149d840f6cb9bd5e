// The results screen as the application builds it, at the main window's
// default and least sizes, with the detail pane open on a finding whose name,
// path and note are long: the three panes fit side by side without scrolling
// sideways, every piece of the detail pane lies inside it, long texts wrap or
// are shortened with an ellipsis rather than cut off, and the table keeps its
// names and sizes whole while its other columns give way.

#include "OrvoCleanAppTests/Support/LiveApplicationFixture.hpp"
#include "OrvoCleanApp/App/OrvoCleanApp.hpp"
#include "OrvoCleanApp/Results/DetailPane.hpp"
#include "OrvoCleanApp/Results/ItemTable.hpp"
#include "OrvoCleanApp/Results/ResultsView.hpp"
#include "OrvoCleanApp/Shell/MainWindow.hpp"
#include "OrvoCleanAppTests/Support/PaneFaults.hpp"
#include "OrvoCleanAppTests/Support/WidgetFixture.hpp"

#include <QAbstractButton>
#include <QHeaderView>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QTableView>

#include <gtest/gtest.h>


using namespace orvo;
using namespace orvo::test;
namespace fs = std::filesystem;

namespace {

// A name with no blank to wrap at, in a folder as long.
const std::string longName = "an-application-with-a-remarkably-long-name-for-its-thumbnail-cache";

using ResultsRoom = LiveApplicationFixture;

} // namespace

TEST_F(ResultsRoom, TheDetailPaneFitsBesideTheTableAtTheDefaultAndLeastSizes) {
    const URL cache = old(fs::path(".cache") / longName / "thumbnails" / "normal" / "index.db", std::string(6000, 't'));
    old(".cache/pip/http/wheel.bin", std::string(3000, 'p'));

    OrvoCleanApp app(system());
    MainWindow& window = app.mainWindow();
    window.show();
    settle();
    ASSERT_EQ(window.width(), 1180); // as the window opens
    app.state().setSelectedScreen("junk");
    settle();
    auto session = app.state().tools()[2].session;
    ASSERT_EQ(app.state().tools()[2].id, "junk");
    auto* scan = window.findChild<QAbstractButton*>("scan");
    ASSERT_TRUE(scan && scan->isEnabled());
    scan->click();
    ASSERT_TRUE(waitFor([&] { return session->phase() == Session::Phase::results; }));
    settle();

    auto* results = window.findChild<ResultsView*>();
    ASSERT_TRUE(results);
    const URL folder = home / ".cache" / longName;
    const auto visible = results->visible();
    const auto row = std::find(visible.begin(), visible.end(), folder);
    ASSERT_NE(row, visible.end()) << "the long-named cache is listed";
    const QModelIndex at = results->tableModel()->index(static_cast<int>(row - visible.begin()), 0);
    results->table()->selectionModel()->select(at, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    settle();
    auto* pane = results->findChild<QWidget*>("detailPane");
    ASSERT_TRUE(pane && pane->isVisibleTo(results));
    ASSERT_TRUE(results->detailPane()->shown());
    EXPECT_EQ(results->detailPane()->shown()->url, folder);

    struct Size {
        int width;
        int height;
        const char* picture;
    };
    for (const Size size : {Size{1180, 720, "results-detail-pane-default-size"},
                            Size{MainWindow::minimumWidth, MainWindow::minimumHeight, "results-detail-pane-least-size"}}) {
        SCOPED_TRACE(size.picture);
        window.resize(size.width, size.height);
        settle();
        ASSERT_EQ(window.width(), size.width);
        // No sideways scrolling under the results: the split is as wide as its room.
        auto* panes = results->findChild<QScrollArea*>("resultsPanes");
        ASSERT_TRUE(panes);
        EXPECT_FALSE(panes->horizontalScrollBar()->isVisible());
        EXPECT_LE(panes->widget()->width(), panes->viewport()->width());
        // The pane within its bounds, at the right of the screen, and nothing in it cut.
        EXPECT_GE(pane->width(), 220);
        EXPECT_LE(pane->width(), 340);
        EXPECT_LE(pane->mapTo(results, QPoint(pane->width(), 0)).x(), results->width());
        EXPECT_EQ(paneFaults(*pane), std::vector<std::string>{});
        // The table's columns fit it; names and sizes stay, the others give way first.
        QTableView* table = results->table();
        EXPECT_FALSE(table->horizontalScrollBar()->isVisible());
        EXPECT_LE(table->horizontalHeader()->length(), table->viewport()->width());
        EXPECT_FALSE(table->isColumnHidden(ItemTableModel::name));
        EXPECT_FALSE(table->isColumnHidden(ItemTableModel::size));
        EXPECT_GE(table->columnWidth(ItemTableModel::name),
                  table->fontMetrics().horizontalAdvance(QStringLiteral("systemd-tmpfiles-clean.timer")));
        saveScreen(window, size.picture);
    }

    // With the pane closed the table has the room the design gives it.
    auto* toggle = results->findChild<QAbstractButton*>("toggleDetails");
    ASSERT_TRUE(toggle);
    toggle->click();
    settle();
    EXPECT_FALSE(pane->isVisibleTo(results));
    EXPECT_GE(results->table()->width(), 520);
    EXPECT_FALSE(results->findChild<QScrollArea*>("resultsPanes")->horizontalScrollBar()->isVisible());
}

// Every row of the results' sidebar is as tall as what its delegate draws at
// the width the list has now: at the default and least sizes, with the detail
// pane open and closed, a name drawn on two lines above its figures never
// spills onto the next row.
TEST_F(ResultsRoom, SidebarRowsAreAsTallAsWhatTheyDraw) {
    // Small app caches make the long "… — small items" group; a large one a short group.
    // Twelve of them, of 900 KB each: the name and "12 · 10.8 MB" don't share a line.
    for (int app = 0; app < 12; ++app)
        old(fs::path(".cache") / ("org.example.app-" + std::to_string(app)) / "data.bin", std::string(900'000, 'c'));
    old(".cache/org.example.big/blob.bin", std::string(1'200'000, 'b'));

    OrvoCleanApp app(system());
    MainWindow& window = app.mainWindow();
    window.show();
    settle();
    app.state().setSelectedScreen("junk");
    settle();
    auto session = app.state().tools()[2].session;
    ASSERT_EQ(app.state().tools()[2].id, "junk");
    auto* scan = window.findChild<QAbstractButton*>("scan");
    ASSERT_TRUE(scan && scan->isEnabled());
    scan->click();
    ASSERT_TRUE(waitFor([&] { return session->phase() == Session::Phase::results; }));
    settle();
    auto* results = window.findChild<ResultsView*>();
    ASSERT_TRUE(results);
    QListView* sidebar = results->sidebar();
    auto* toggle = results->findChild<QAbstractButton*>("toggleDetails");
    ASSERT_TRUE(toggle);

    // The rows whose height differs from what their delegate asks for at the list's width now.
    auto misfits = [&] {
        std::vector<std::string> found;
        for (int row = 0; row < sidebar->model()->rowCount(); ++row) {
            const QModelIndex index = sidebar->model()->index(row, 0);
            QStyleOptionViewItem option;
            option.initFrom(sidebar);
            option.font = sidebar->font();
            option.widget = sidebar;
            option.rect = sidebar->visualRect(index);
            const int wanted = sidebar->itemDelegate()->sizeHint(option, index).height();
            if (option.rect.height() != wanted)
                found.push_back(index.data().toString().toStdString() + ": " + std::to_string(option.rect.height()) +
                                " px for " + std::to_string(wanted));
        }
        return found;
    };
    // Some row takes more than one line at the width it has now.
    auto stacked = [&] {
        for (int row = 0; row < sidebar->model()->rowCount(); ++row) {
            const QModelIndex index = sidebar->model()->index(row, 0);
            QStyleOptionViewItem option;
            option.font = sidebar->font();
            option.widget = sidebar;
            option.rect = sidebar->visualRect(index);
            if (!SidebarDelegate::titleFitsBesideDetail(option, index)) return true;
        }
        return false;
    };

    bool anyStacked = false;
    struct Size {
        int width;
        int height;
        bool pane;
        const char* picture;
    };
    for (const Size size : {Size{1440, 800, false, "results-sidebar-1440"}, Size{1180, 720, false, "results-sidebar-1180"},
                            Size{1180, 720, true, "results-sidebar-1180-pane"},
                            Size{MainWindow::minimumWidth, MainWindow::minimumHeight, true, "results-sidebar-least-pane"},
                            Size{1440, 800, true, "results-sidebar-1440-pane"}}) {
        SCOPED_TRACE(size.picture);
        window.resize(size.width, size.height);
        if (results->detailPane()->isVisibleTo(results) != size.pane) toggle->click();
        EXPECT_TRUE(waitFor([&] { return misfits().empty(); })) << ::testing::PrintToString(misfits());
        anyStacked = anyStacked || stacked();
        saveScreen(window, size.picture);
    }
    // The sidebar alone narrowed, by its splitter's handle as a user drags it:
    // the list changes width and not height, and its rows follow all the same.
    window.resize(1440, 800);
    if (results->detailPane()->isVisibleTo(results)) toggle->click();
    settle();
    auto* split = qobject_cast<QSplitter*>(results->findChild<QWidget*>("sidebarPane")->parentWidget());
    ASSERT_TRUE(split);
    QList<int> sizes = split->sizes();
    const int wide = sizes[0];
    sizes[1] += sizes[0] - 245;
    sizes[0] = 245;
    split->setSizes(sizes);
    settle();
    ASSERT_LT(results->findChild<QWidget*>("sidebarPane")->width(), wide);
    EXPECT_TRUE(waitFor([&] { return misfits().empty(); })) << ::testing::PrintToString(misfits());
    EXPECT_TRUE(stacked());
    saveScreen(window, "results-sidebar-narrowed");

    std::string rows;
    for (int row = 0; row < sidebar->model()->rowCount(); ++row)
        rows += sidebar->model()->index(row, 0).data().toString().toStdString() + " | " +
                sidebar->model()->index(row, 0).data(SidebarModel::detailRole).toString().toStdString() + "; ";
    EXPECT_TRUE(anyStacked) << "some group's name is drawn above its figures: " << rows << " in "
                            << sidebar->viewport()->width();
}

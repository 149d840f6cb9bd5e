// The all-tools screen as a user reaches it in the application as it starts:
// from the overview's link beside the tool grid and from the application's
// menu; a tool starred there gets its row at the top of the sidebar, which
// opens it.

#include "OrvoCleanAppTests/Support/LiveApplicationFixture.hpp"
#include "OrvoCleanApp/State/SettingsTable.hpp"
#include "OrvoCleanApp/AllTools/AllToolsView.hpp"
#include "OrvoCleanApp/Shell/ContentView.hpp"
#include "OrvoCleanApp/Shell/MainWindow.hpp"
#include "OrvoCleanApp/Style/ClampedLabel.hpp"
#include "OrvoCleanApp/Style/Widgets.hpp"
#include "OrvoCleanAppTests/Support/WidgetFixture.hpp"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QFontMetrics>
#include <QListWidget>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

using namespace orvo;
using namespace orvo::test;

namespace {

class AllToolsReach : public LiveApplicationFixture {
protected:
    static QStringList sidebarTexts(QListWidget* sidebar) {
        QStringList texts;
        for (int row = 0; row < sidebar->count(); ++row) texts << sidebar->item(row)->text();
        return texts;
    }
    static void click(QListWidget* sidebar, const QString& title) {
        auto rows = sidebar->findItems(title, Qt::MatchExactly);
        ASSERT_EQ(rows.size(), 1) << title.toStdString();
        QTest::mouseClick(sidebar->viewport(), Qt::LeftButton, {}, sidebar->visualItemRect(rows.front()).center());
        settle();
    }
};

} // namespace

TEST_F(AllToolsReach, TheOverviewLinkAndTheMenuItemOpenIt) {
    OrvoCleanApp app(system());
    MainWindow& window = app.mainWindow();
    window.resize(1180, 720);
    window.show();
    settle();
    ASSERT_EQ(app.state().selectedScreen(), "overview");
    saveScreen(window, "all-tools-0-overview-link");
    // A tool's title too long for its cell ends in an ellipsis, not mid-letter.
    for (const auto& tool : app.state().tools()) {
        auto* title = window.findChild<ClampedLabel*>(QString::fromStdString("cellTitle." + tool.id));
        ASSERT_TRUE(title) << tool.id;
        EXPECT_EQ(title->text(), qshown(tool.title));
        const bool fits = QFontMetrics(title->font()).horizontalAdvance(title->text()) <= title->width();
        EXPECT_EQ(title->isElided(), !fits) << tool.id;
    }

    auto* link = window.findChild<QAbstractButton*>("allToolsLink");
    ASSERT_TRUE(link);
    EXPECT_TRUE(link->isVisible());
    EXPECT_EQ(link->text(), "All tools");
    QTest::mouseClick(link, Qt::LeftButton);
    settle();
    EXPECT_EQ(app.state().selectedScreen(), "allTools");
    EXPECT_TRUE(window.findChild<AllToolsView*>());

    app.state().setSelectedScreen("junk");
    settle();
    auto* item = window.findChild<QAction*>("allTools");
    ASSERT_TRUE(item);
    auto* menu = window.findChild<QMenu*>("appMenu");
    ASSERT_TRUE(menu);
    EXPECT_TRUE(menu->actions().contains(item));
    item->trigger();
    settle();
    EXPECT_EQ(app.state().selectedScreen(), "allTools");
    EXPECT_TRUE(window.findChild<AllToolsView*>());
    saveScreen(window, "all-tools-2-from-the-menu");

    // Beside it, the action log, where Put Back stays within reach after Done.
    auto* log = window.findChild<QAction*>("viewLog");
    ASSERT_TRUE(log);
    EXPECT_TRUE(menu->actions().contains(log));
    EXPECT_EQ(log->text(), "View Log");
    log->trigger();
    settle();
    bool shown = false;
    for (QWidget* top : QApplication::topLevelWidgets())
        shown = shown || (top->isVisible() && top->windowTitle() == "Action Log");
    EXPECT_TRUE(shown);
}

TEST_F(AllToolsReach, StarredToolsLeadTheSidebarInTheOrderStarredAndOpenTheirTool) {
    OrvoCleanApp app(system());
    MainWindow& window = app.mainWindow();
    window.resize(1180, 720);
    window.show();
    settle();
    auto* sidebar = window.findChild<QListWidget*>("tools");
    ASSERT_TRUE(sidebar);
    const QStringList plain = sidebarTexts(sidebar);
    EXPECT_FALSE(plain.contains("Favourites"));
    EXPECT_EQ(plain.front(), "Overview");

    app.state().setSelectedScreen("allTools");
    settle();
    for (const char* star : {"favourite.trashBins", "favourite.duplicates"}) {
        auto* button = window.findChild<QAbstractButton*>(star);
        ASSERT_TRUE(button) << star;
        QTest::mouseClick(button, Qt::LeftButton);
        settle();
    }
    EXPECT_EQ(app.state().get(Settings::favourites), (std::vector<std::string>{"trashBins", "duplicates"}));
    QStringList starred = sidebarTexts(sidebar);
    ASSERT_GE(starred.size(), plain.size() + 4);
    EXPECT_EQ(starred.mid(0, 3), (QStringList{"Favourites", "Trash bins", "Duplicate files"}));
    // The pillars follow unchanged, and the page shown keeps its highlight.
    EXPECT_EQ(starred.mid(starred.size() - plain.size()), plain);
    ASSERT_EQ(sidebar->selectedItems().size(), 1);
    EXPECT_EQ(sidebar->selectedItems().front()->text(), "Overview");
    saveScreen(window, "all-tools-1-favourites-in-sidebar");

    // A favourite's row opens its tool; the sidebar highlights the tool's pillar.
    click(sidebar, "Duplicate files");
    EXPECT_EQ(app.state().selectedScreen(), "duplicates");
    ASSERT_EQ(sidebar->selectedItems().size(), 1);
    EXPECT_EQ(sidebar->selectedItems().front()->text(), "Storage");
    // The heading opens nothing.
    click(sidebar, "Favourites");
    EXPECT_EQ(app.state().selectedScreen(), "duplicates");

    // Un-starring takes the row away; with none left the heading goes too.
    app.state().toggleFavourite("trashBins");
    app.state().toggleFavourite("duplicates");
    settle();
    EXPECT_EQ(sidebarTexts(sidebar), plain);
    EXPECT_EQ(sidebar->selectedItems().front()->text(), "Storage");
}

TEST_F(AllToolsReach, AnUnknownFavouriteHasNoRow) {
    OrvoCleanApp app(system());
    app.state().toggleFavourite("no-such-tool");
    app.state().toggleFavourite("maintenance");
    MainWindow& window = app.mainWindow();
    window.show();
    settle();
    QStringList texts = sidebarTexts(window.findChild<QListWidget*>("tools"));
    EXPECT_EQ(texts.mid(0, 3), (QStringList{"Favourites", "Maintenance", ""}));
}

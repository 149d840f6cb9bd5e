/*
 * Tests the main window shell against the state, screen registry and announcer that WidgetFixture
 * provides. Each case opens a MainWindow, drives it either by setting the selected screen from
 * code or by simulated clicks on the sidebar rows and sub-tab pills, and calls settle so queued
 * updates land before anything is checked. The checks cover which pillar the sidebar highlights,
 * which sub-tabs show and which one is checked, and the tab each pillar remembers. They also cover
 * the placeholder for screens without a view and the window's size and place across restarts. The
 * last group checks the pure keptOnScreen clamp directly, with no window.
 */
#include "OrvoCleanApp/Shell/ContentView.hpp"
#include "OrvoCleanApp/Shell/MainWindow.hpp"
#include "OrvoCleanApp/Shell/Placeholder.hpp"
#include "OrvoCleanApp/Shell/SubTabBar.hpp"
#include "OrvoCleanApp/Shell/ToolView.hpp"
#include "OrvoCleanAppTests/Support/WidgetFixture.hpp"

#include <QAbstractButton>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QScreen>
#include <QTest>

using namespace orvo;
using namespace orvo::test;
using C = NavPillar::Case;

namespace {

// Keeps one window at a time; resetting it is how a test quits the application, which stores the
// window's geometry in the state's defaults.
class MainWindowTest : public WidgetFixture {
protected:
    std::unique_ptr<MainWindow> window;

    void open(std::vector<AppState::Tool> tools = {}) {
        // Builds a state only when none exists, so tools passed to a second open are ignored, and
        // a state made with makeStateWith before open is kept.
        if (!state) makeStateWith(std::move(tools));
        window = std::make_unique<MainWindow>(*stateObject, screens, &announcer);
        window->show();
        // Settling after show lets the window build its first screen and select its sidebar row
        // before a test looks.
        settle();
    }
    ContentView& content() { return window->content(); }
    std::optional<std::string> selected() { return state->selectedScreen(); }

    // A user's click on a sidebar row.
    void clickPillar(C pillar) {
        // The sidebar is found by the object name "tools"; the ASSERTs return only from this
        // helper, but gtest still marks the test as failed.
        QListWidget* sidebar = window->findChild<QListWidget*>("tools");
        ASSERT_TRUE(sidebar);
        QString title = QString::fromStdString(NavPillar(pillar).title());
        // Exactly one row must carry the pillar's title, or the click below could land on the
        // wrong pillar.
        auto rows = sidebar->findItems(title, Qt::MatchExactly);
        ASSERT_EQ(rows.size(), 1);
        // List rows are not widgets, so the click goes to the viewport at the centre of the row's
        // visual rectangle, as a real mouse would.
        QTest::mouseClick(sidebar->viewport(), Qt::LeftButton, {}, sidebar->visualItemRect(rows.front()).center());
        settle();
    }
    // A user's click on a sub-tab.
    void clickTab(const std::string& id) {
        // Each pill is found by the object name "subtab." followed by its tab id.
        auto* pill = window->findChild<QAbstractButton*>(QString::fromStdString("subtab." + id));
        ASSERT_TRUE(pill) << id;
        QTest::mouseClick(pill, Qt::LeftButton);
        settle();
    }
    // The pillar the sidebar's selected row stands for.
    std::optional<NavPillar> highlighted() {
        // Maps the one selected row back to a pillar by comparing its text with every pillar's
        // title; no selection or several selected rows give nullopt.
        auto rows = window->findChild<QListWidget*>("tools")->selectedItems();
        if (rows.size() != 1) return std::nullopt;
        for (const auto& pillar : NavPillar::allCases())
            if (rows.front()->text() == QString::fromStdString(pillar.title())) return pillar;
        return std::nullopt;
    }
    // Null when the screen on display is not a Placeholder, which lets tests check for the
    // placeholder with ASSERT_TRUE.
    Placeholder* placeholder() { return qobject_cast<Placeholder*>(content().screen()); }
};

} // namespace

// The window must refuse to shrink below its minimum of 1120 x 600, even when it is resized to 800
// x 400.
TEST_F(MainWindowTest, OpensOnTheOverviewWithoutTabs) {
    // The registered factory gives the overview screen, so the object name proves the window built
    // it from the registry.
    screens.registerScreen("overview", [](const ScreenContext&) {
        auto* made = new QLabel("overview");
        made->setObjectName("overviewScreen");
        return made;
    });
    open();
    EXPECT_EQ(window->objectName(), "main");
    EXPECT_EQ(window->windowTitle(), "Orvo Clean");
    EXPECT_EQ(window->minimumSize(), QSize(1120, 600));
    window->resize(800, 400);
    EXPECT_GE(window->width(), 1120);
    EXPECT_GE(window->height(), 600);

    EXPECT_EQ(highlighted(), NavPillar(C::overview));
    EXPECT_EQ(content().subTabBar(), nullptr);
    ASSERT_TRUE(content().screen());
    EXPECT_EQ(content().screen()->objectName(), "overviewScreen");
    // The title comes from the navigation, not from the factory, which never set one.
    EXPECT_EQ(content().screen()->windowTitle(), "Overview");
}

TEST_F(MainWindowTest, AScreenWithoutItsViewShowsTheToolsPlaceholder) {
    open();
    // No selection, a screen with no registered view ("settings"), and a tab whose tool is not
    // installed ("snapshots") all fall back to the Tools placeholder.
    for (std::optional<std::string> id : {std::optional<std::string>(), std::optional<std::string>("settings"),
                                          std::optional<std::string>("snapshots")}) {
        state->setSelectedScreen(id);
        settle();
        SCOPED_TRACE(id.value_or("(none)"));
        ASSERT_TRUE(placeholder());
        EXPECT_EQ(placeholder()->title(), "Tools");
        EXPECT_EQ(placeholder()->symbol(), "sparkles");
    }
    // A known screen keeps its navigation title and its pillar's tabs.
    EXPECT_EQ(content().screen()->windowTitle(), "Local snapshots");
    EXPECT_EQ(highlighted(), NavPillar(C::system));
    ASSERT_TRUE(content().subTabBar());
    EXPECT_TRUE(content().subTabBar()->pill("snapshots")->isChecked());

    // "settings" is no tab of any pillar, so it counts as the overview pillar, which has no tab
    // bar.
    state->setSelectedScreen("settings");
    settle();
    EXPECT_EQ(highlighted(), NavPillar(C::overview));
    EXPECT_EQ(content().subTabBar(), nullptr);
}

TEST_F(MainWindowTest, AllToolsBelongsToTheOverviewPillar) {
    open();
    state->setSelectedScreen("allTools");
    settle();
    EXPECT_EQ(highlighted(), NavPillar(C::overview));
    EXPECT_EQ(content().subTabBar(), nullptr);
    EXPECT_EQ(content().screen()->windowTitle(), "All tools");
    // Choosing the overview pillar from "allTools" selects the pillar's default screen,
    // "overview".
    content().choosePillar(NavPillar(C::overview));
    EXPECT_EQ(selected(), "overview");
}

TEST_F(MainWindowTest, StorageOpensTheMapAndComesBackToItsLastTab) {
    // Storage opens on its default tab "storageMap" the first time; after the duplicates tab is
    // clicked, the pillar remembers it across a visit to System, whose default is "startup".
    open({tool("junk"), tool("storageMap"), tool("duplicates")});
    clickPillar(C::storage);
    EXPECT_EQ(selected(), "storageMap");
    EXPECT_EQ(highlighted(), NavPillar(C::storage));
    clickTab("duplicates");
    EXPECT_EQ(selected(), "duplicates");
    EXPECT_TRUE(content().subTabBar()->pill("duplicates")->isChecked());
    EXPECT_FALSE(content().subTabBar()->pill("storageMap")->isChecked());

    clickPillar(C::system);
    EXPECT_EQ(selected(), "startup");
    clickPillar(C::storage);
    EXPECT_EQ(selected(), "duplicates");
    // An installed tool's page is a ToolView named "tool." plus the tool id.
    ASSERT_TRUE(qobject_cast<ToolView*>(content().screen()));
    EXPECT_EQ(content().screen()->objectName(), "tool.duplicates");

    clickPillar(C::checkup);
    EXPECT_EQ(selected(), "checkup");
    // Check-up has no tabs, so no tab bar is shown.
    EXPECT_EQ(content().subTabBar(), nullptr);
}

TEST_F(MainWindowTest, AScreenSetFromCodeSelectsItsPillarAndTab) {
    open({tool("largeOld")});
    state->setSelectedScreen("security");
    settle();
    EXPECT_EQ(highlighted(), NavPillar(C::security));
    ASSERT_TRUE(content().subTabBar());
    // Security has two tabs, security and privacy; setting the screen from code checks the
    // matching pill and records it as the pillar's remembered tab.
    EXPECT_EQ(content().subTabBar()->tabs().size(), 2u);
    EXPECT_TRUE(content().subTabBar()->pill("security")->isChecked());
    EXPECT_FALSE(content().subTabBar()->pill("privacy")->isChecked());
    EXPECT_EQ(content().lastTabByPillar().at(NavPillar(C::security)), "security");

    // A tool opened from elsewhere becomes its pillar's remembered tab.
    state->setSelectedScreen("largeOld");
    settle();
    clickPillar(C::apps);
    EXPECT_EQ(selected(), "apps");
    clickPillar(C::storage);
    EXPECT_EQ(selected(), "largeOld");
    // Identifiers that are no tab leave the memory alone.
    state->setSelectedScreen("allTools");
    settle();
    EXPECT_EQ(content().lastTabByPillar().at(NavPillar(C::storage)), "largeOld");
}

TEST_F(MainWindowTest, DeselectingTheSidebarChangesNothing) {
    open();
    state->setSelectedScreen("privacy");
    settle();
    // Clearing the sidebar selection by hand must neither change the screen nor leave the row
    // unselected: the current pillar's row is selected again.
    window->findChild<QListWidget*>("tools")->clearSelection();
    settle();
    EXPECT_EQ(selected(), "privacy");
    EXPECT_EQ(highlighted(), NavPillar(C::security));
}

TEST_F(MainWindowTest, ToolsInstalledLaterAppearOnTheirPage) {
    // Making the state first with no tools keeps it, because open only builds a state when none
    // exists.
    makeStateWith({});
    open();
    state->setSelectedScreen("junk");
    settle();
    EXPECT_TRUE(placeholder());
    // Installing the tool later replaces the placeholder with its ToolView; "Title of junk" is the
    // title the fixture gives that tool.
    state->installTools({tool("junk")});
    settle();
    ASSERT_TRUE(qobject_cast<ToolView*>(content().screen()));
    EXPECT_EQ(content().screen()->windowTitle(), "Title of junk");
}

TEST_F(MainWindowTest, SwitchingToolsMakesAFreshPageAndLeavesTheScanRunning) {
    // The scanner parks on this gate, so the junk scan stays busy until the gate is released.
    auto parked = std::make_shared<Gate>();
    open({tool("junk", std::make_shared<FakeScanner>("junk", [parked](ScanContext&) { parked->park(); })),
          tool("largeOld")});
    state->setSelectedScreen("junk");
    settle();
    // QPointer turns null once the page is deleted, which shows that switching tools destroys the
    // old page instead of hiding it.
    QPointer<QWidget> junkPage = content().screen();
    ASSERT_EQ(junkPage->objectName(), "tool.junk");
    auto junk = state->tools()[0].session;
    junk->setScope({temp.path()});
    junk->startScan();

    state->setSelectedScreen("largeOld");
    settle();
    EXPECT_TRUE(junkPage.isNull());
    EXPECT_EQ(content().screen()->objectName(), "tool.largeOld");
    // The session outlives its page: the scan keeps running after the page is gone, and it reaches
    // results once the gate is released.
    EXPECT_TRUE(junk->isBusy());

    parked->release();
    ASSERT_TRUE(main->runUntil([&] { return !junk->isBusy(); }));
    EXPECT_EQ(junk->phase(), Session::Phase::results);
    // Only the page on display speaks.
    EXPECT_TRUE(announcer.said.empty());
}

TEST_F(MainWindowTest, EveryStorageTabIsInSightAtTheSmallestWindow) {
    open({tool("storageMap"), tool("largeOld"), tool("duplicates"), tool("similar"), tool("downloads"),
          tool("cloud")});
    // At the least window size, storage shows 7 tabs even though only 6 tools are installed;
    // "photosLibrary" still gets a pill.
    window->resize(MainWindow::minimumWidth, MainWindow::minimumHeight);
    settle();
    clickPillar(C::storage);
    SubTabBar* bar = content().subTabBar();
    ASSERT_TRUE(bar);
    ASSERT_EQ(bar->tabs().size(), 7u);
    EXPECT_TRUE(bar->isCompact()) << "the tiles make way at this width";
    const QRect inSight = bar->viewport()->rect();
    for (const auto& tab : bar->tabs()) {
        QAbstractButton* pill = bar->pill(tab.id);
        ASSERT_TRUE(pill) << tab.id;
        // Maps each pill's top-left corner into viewport coordinates, so the rectangle can be
        // compared with the visible viewport rectangle; each pill must also be wide enough for its
        // text.
        const QRect at(pill->mapTo(bar->viewport(), QPoint(0, 0)), pill->size());
        EXPECT_TRUE(inSight.contains(at)) << tab.id;
        EXPECT_GE(pill->width(), pill->fontMetrics().horizontalAdvance(pill->text())) << tab.id;
    }
    saveScreen(*window, "main-window-storage-tabs-smallest");
    clickTab("cloud");
    ASSERT_TRUE(content().subTabBar());
    EXPECT_TRUE(content().subTabBar()->pill("cloud")->isChecked());

    // Wide enough, the pills keep their tiles.
    window->resize(1600, 800);
    settle();
    EXPECT_FALSE(content().subTabBar()->isCompact());
}

TEST_F(MainWindowTest, ItsSizeAndPlaceComeBackAtTheNextStart) {
    open();
    // Sets a size and place that differ from the defaults, so the restored values can only come
    // from what was stored on quitting.
    window->setGeometry(140, 90, 1300, 700);
    settle();
    const QRect left = window->frameGeometry();
    const QRect free = window->screen()->availableGeometry();
    window.reset(); // quitting
    ASSERT_TRUE(state->defaults()->data(MainWindow::geometryKey).has_value());
    open();
    // As far as the screen's free area lets it: the test screen is narrower
    // than the window may be, so only its height and top come back as they were.
    // (The frame's own room is unknown before it is shown: within it.)
    const QSize room = window->frameGeometry().size() - window->size();
    // The 1300-wide window does not fit the test screen, so it is pinned to the free area's left
    // edge; its top may differ only by the frame's own height.
    EXPECT_EQ(window->frameGeometry().left(), free.left());
    EXPECT_NEAR(window->frameGeometry().top(), left.top(), room.height());
    EXPECT_EQ(window->frameGeometry().height(), left.height());
}

TEST_F(MainWindowTest, APlaceKeptOnALargerScreenComesBackWhollyOnTheFreeArea) {
    open();
    const QRect free = window->screen()->availableGeometry();
    // Left hanging past the right and the bottom edge.
    window->setGeometry(free.right() - 300, free.bottom() - 400, MainWindow::minimumWidth, MainWindow::minimumHeight);
    settle();
    window.reset();
    open();
    const QRect frame = window->frameGeometry();
    // Within the frame's own room, unknown before the window is shown.
    const int room = frame.height() - window->height();
    EXPECT_GE(frame.top(), free.top());
    EXPECT_LE(frame.bottom(), free.bottom() + room);
    // The test screen is narrower than the least width: the left edge shows.
    EXPECT_EQ(frame.left(), free.left());
    EXPECT_GE(window->width(), MainWindow::minimumWidth);
}

// Worked cases for the clamp: on a 1280 x 770 area, a frame at x 210 wide 1180 would end at 1390,
// so it moves to x 1280 − 1180 = 100, and y 80 moves to 770 − 720 = 50. A frame taller than the
// area shrinks to the area's height, 776, at its top, 24. On an area narrower than the least
// width, the width stays at the least 1124 with the left edge at 0. A frame past another screen's
// left and top is moved to that screen's origin, 1600 and 0.
TEST(MainWindowPlace, IsKeptWhollyOnTheFreeAreaOfItsScreen) {
    const QSize least(1124, 604);
    struct Case {
        const char* what;
        QRect frame, free, kept;
    } cases[] = {
        // Kept on a 1600 x 1000 screen, started on smaller ones with a panel at the foot.
        {"1280 x 800", {210, 80, 1180, 720}, {0, 0, 1280, 770}, {100, 50, 1180, 720}},
        {"1366 x 768", {210, 80, 1180, 720}, {0, 0, 1366, 738}, {186, 18, 1180, 720}},
        {"already on it", {20, 30, 1180, 720}, {0, 0, 1600, 1000}, {20, 30, 1180, 720}},
        {"taller than the area", {40, 0, 1180, 900}, {0, 24, 1280, 776}, {40, 24, 1180, 776}},
        {"the area smaller than the least size", {300, 10, 1180, 720}, {0, 0, 1024, 700}, {0, 0, 1124, 700}},
        {"past the left and top of a second screen", {1500, -20, 1180, 720}, {1600, 0, 1280, 800},
         {1600, 0, 1180, 720}},
    };
    for (const auto& c : cases) EXPECT_EQ(MainWindow::keptOnScreen(c.frame, c.free, least), c.kept) << c.what;
}

TEST_F(MainWindowTest, ClickingTheSelectedTabKeepsItsHighlight) {
    open({tool("largeOld")});
    state->setSelectedScreen("security");
    settle();
    ASSERT_TRUE(content().subTabBar()->pill("security")->isChecked());
    // Clicked again (back to its results, say), nothing changes screen and the
    // pill must not toggle itself off.
    clickTab("security");
    // A second click on the checked pill must not toggle it off, as a plain checkable button
    // would.
    clickTab("security");
    EXPECT_EQ(selected(), "security");
    EXPECT_TRUE(content().subTabBar()->pill("security")->isChecked());
    EXPECT_FALSE(content().subTabBar()->pill("privacy")->isChecked());
    EXPECT_EQ(highlighted(), NavPillar(C::security));
    clickTab("privacy");
    EXPECT_TRUE(content().subTabBar()->pill("privacy")->isChecked());
    EXPECT_FALSE(content().subTabBar()->pill("security")->isChecked());
}

// The storage map as the application builds it, at the window's widths, with
// its details pane open: everything in the pane fits it (its date whole), and
// the pane takes its room from the table, so that the treemap's tiles keep
// their sizes and labels.

#include "OrvoCleanAppTests/Support/LiveApplicationFixture.hpp"
#include "OrvoCleanApp/App/OrvoCleanApp.hpp"
#include "OrvoCleanApp/Shell/MainWindow.hpp"
#include "OrvoCleanApp/State/ToolRegistry.hpp"
#include "OrvoCleanApp/StorageMap/StorageMapView.hpp"
#include "OrvoCleanApp/StorageMap/TreemapView.hpp"
#include "OrvoCleanAppTests/Support/PaneFaults.hpp"
#include "OrvoCleanAppTests/Support/WidgetFixture.hpp"

#include <QAbstractButton>
#include <QTableView>

#include <gtest/gtest.h>

#include <map>

using namespace orvo;
using namespace orvo::test;

namespace {

using StorageMapRoom = LiveApplicationFixture;

} // namespace

TEST_F(StorageMapRoom, TheDetailsPaneFitsItsDateAndMiddleSizedTilesKeepTheirLabels) {
    // A home in proportion to one the map was tried on: a few large folders and
    // several of a twentieth to a tenth of the largest.
    const std::map<std::string, int> kilobytes{{"Videos", 700}, {"Music", 420}, {"Documents", 310}, {"Pictures", 220},
                                               {"Projects", 57},  {"Games", 50},   {"Books", 45},       {"Notes", 40},
                                               {"Archive", 36}};
    for (const auto& [folder, size] : kilobytes)
        temp.write("home/" + folder + "/content.bin", std::string(static_cast<std::size_t>(size) * 1000, 'x'));

    OrvoCleanApp app(system());
    MainWindow& window = app.mainWindow();
    window.show();
    settle();
    std::shared_ptr<Session> session;
    for (const auto& tool : app.state().tools())
        if (tool.id == ToolRegistry::key(ToolId::storageMap)) session = tool.session;
    ASSERT_TRUE(session);
    session->setScope({home});
    app.state().setSelectedScreen(std::string(ToolRegistry::key(ToolId::storageMap)));
    settle();
    window.findChild<QAbstractButton*>("scan")->click();
    ASSERT_TRUE(waitFor([&] { return session->phase() == Session::Phase::results; }));
    settle();
    auto* map = window.findChild<StorageMapView*>();
    ASSERT_TRUE(map);
    StorageNode* file = map->tree()->node((home / "Projects/content.bin").native());
    ASSERT_TRUE(file && file->modified());
    auto labelled = [&] {
        std::vector<std::string> names;
        for (const auto& tile : map->treemap()->tiles())
            if (tile.labelled) names.emplace_back(tile.node->name());
        return names;
    };
    for (const int width : {1440, 1180, MainWindow::minimumWidth}) {
        SCOPED_TRACE(width);
        window.resize(width, 760);
        map->setHighlighted(nullptr);
        settle();
        const auto closed = labelled();
        const int treemapWidth = map->treemap()->width();

        // The folders with the pane open: the pane's room comes from the table
        // first, so the treemap keeps its width where the table can give it,
        // and its tiles their labels.
        map->setHighlighted(map->tree()->node((home / "Archive").native()));
        settle();
        auto* details = map->findChild<QWidget*>("details");
        ASSERT_TRUE(details && details->isVisible());
        auto* table = map->table();
        if (width == 1440) {
            EXPECT_GT(table->width(), table->minimumWidth()) << "room to give at the widest";
        }
        if (table->width() > table->minimumWidth()) {
            EXPECT_EQ(map->treemap()->width(), treemapWidth);
            EXPECT_EQ(labelled(), closed);
        }
        EXPECT_EQ(paneFaults(*details), std::vector<std::string>{});
        saveScreen(window, "storage-map-treemap-pane-" + std::to_string(width));

        // A file's details, its date whole.
        map->setHighlighted(nullptr);
        settle();
        map->navigate(*file->parent());
        map->setHighlighted(file);
        settle();
        ASSERT_TRUE(details->isVisible());
        EXPECT_EQ(paneFaults(*details), std::vector<std::string>{});
        saveScreen(window, "storage-map-details-" + std::to_string(width));
        map->goBack();
    }
}

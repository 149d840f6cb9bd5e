// Pictures of the main window in every pillar and of the shared components,
// saved under build/screens/ for a person to look at.

#include "OrvoCleanApp/Results/ResultsScreen.hpp"
#include "OrvoCleanApp/Shell/ContentView.hpp"
#include "OrvoCleanApp/Shell/MainWindow.hpp"
#include "OrvoCleanApp/App/StartUp.hpp"
#include "OrvoCleanApp/State/ToolRegistry.hpp"
#include "OrvoCleanApp/Style/Components.hpp"
#include "OrvoCleanApp/Style/Glass.hpp"
#include "OrvoCleanApp/Style/MenuBarGlyph.hpp"
#include "OrvoCleanAppTests/Support/WidgetFixture.hpp"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <map>

#include <stdexcept>

using namespace orvo;
using namespace orvo::test;

namespace {

// A screen's wash on a widget of its own, behind the gallery.
class PaintedWash : public QWidget {
public:
    PaintedWash(ToolStyle style, QWidget* parent) : QWidget(parent), style_(std::move(style)) {}

protected:
    // Fills the whole widget with the style's wash, passing the current reduce-transparency
    // setting on to Wash::paint.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        Wash::paint(painter, QRectF(rect()), style_, DisplaySettings::current().reduceTransparency);
    }

private:
    ToolStyle style_;
};

class ScreenPictures : public WidgetFixture {
protected:
    // The tools the program installs, over scanners of our own.
    void makeAppLikeState(std::function<void(ScanContext&)> junkScan = {}) {
        // One FakeScanner per registered tool entry; only the "junk" entry runs junkScan, and the
        // others get no scan function.
        std::vector<AppState::Tool> tools;
        for (const auto& entry : toolEntries()) {
            auto scanner = std::make_shared<FakeScanner>(entry.id, entry.id == "junk" ? junkScan : nullptr);
            tools.push_back({entry.id, entry.title, entry.note, entry.symbol, makeSession(scanner)});
        }
        makeStateWith(std::move(tools));
    }
};

} // namespace

// Saves one picture per pillar, named main- plus the pillar's raw value, then one of the
// duplicates screen and one of a smaller 1120 by 600 window; each change is followed by settle()
// before the picture.
TEST_F(ScreenPictures, TheMainWindowInEveryPillar) {
    makeAppLikeState();
    MainWindow window(*stateObject, screens, &announcer);
    window.resize(1180, 720);
    window.show();
    for (const auto& pillar : NavPillar::allCases()) {
        window.content().choosePillar(pillar);
        settle();
        saveScreen(window, "main-" + std::string(pillar.rawValue()));
    }
    state->setSelectedScreen("duplicates");
    settle();
    saveScreen(window, "main-storage-duplicates");
    window.resize(1120, 600);
    settle();
    saveScreen(window, "main-smallest");
}

TEST_F(ScreenPictures, AToolPageWithAnErrorAndWithResults) {
    // fail is captured by reference, so the same scan function throws on the first scan, putting
    // an error on the page, and adds one item under the first scope location on the second.
    bool fail = true;
    makeAppLikeState([&fail](ScanContext& context) {
        if (fail) throw std::runtime_error("Another task is running: Duplicate files. Try again when it has finished.");
        ScanItem item;
        item.url = context.scope.locations.front() / "cache";
        context.add(item);
    });
    ResultsServices results;
    results.now = [] { return Date::now(); };
    registerResultsScreen(screens, results);
    MainWindow window(*stateObject, screens, &announcer);
    window.resize(1180, 720);
    window.show();
    state->setSelectedScreen("junk");
    // The third tool in registry order is taken as the junk session, the one given the scan
    // function above.
    auto junk = state->tools()[2].session;
    scan(junk);
    settle();
    saveScreen(window, "tool-junk-error");
    fail = false;
    scan(junk);
    settle();
    saveScreen(window, "tool-junk-results");
}

TEST_F(ScreenPictures, TheSharedComponents) {
    QWidget gallery;
    gallery.setObjectName("gallery");
    gallery.resize(1100, 760);
    // The wash is a child outside the layout, so its geometry is set by hand to the gallery's
    // fixed size. It is lowered after show() so it sits behind every other widget.
    auto* wash = new PaintedWash(ToolRegistry::styleOf("overview"), &gallery);
    wash->setGeometry(gallery.rect());
    auto* column = new QVBoxLayout(&gallery);
    column->setContentsMargins(20, 20, 20, 20);

    auto* tiles = new QGridLayout;
    tiles->setSpacing(6);
    int i = 0;
    // The map sorts the styles by name, and emplace keeps an existing entry, so a tool whose key
    // is already in the table keeps the table's style.
    std::map<std::string, ToolStyle> styles(ToolStyle::table().begin(), ToolStyle::table().end());
    for (const auto& tool : ToolRegistry::tools()) styles.emplace(tool.key, tool.style());
    for (const auto& [id, style] : styles) {
        auto* cell = new QVBoxLayout;
        cell->addWidget(new IconTile(style, 44), 0, Qt::AlignHCenter);
        auto* name = new QLabel(QString::fromStdString(id));
        name->setAlignment(Qt::AlignHCenter);
        name->setStyleSheet("font-size: 10px; color: #555;");
        cell->addWidget(name);
        // Ten tiles per row: the 23rd style, i = 22, goes to row 2, column 2.
        tiles->addLayout(cell, i / 10, i % 10);
        ++i;
    }
    column->addLayout(tiles);

    auto* row = new QHBoxLayout;
    auto* ring = new ScanRing(ToolRegistry::styleOf("junk"), 120);
    ring->setReduceMotion(true);
    row->addWidget(ring);
    row->addWidget(new BigNumber("1,234", "items found"));
    row->addWidget(new RingGauge(0.62, "Memory", "62%", ToolRegistry::styleOf("overview")));
    // Values below zero and above one show how the gauge draws out-of-range fractions.
    row->addWidget(new RingGauge(-0.5, "Below", "0%", ToolRegistry::styleOf("checkup")));
    row->addWidget(new RingGauge(2, "Above", "100%", ToolRegistry::styleOf("largeOld")));
    auto* glyph = new QLabel;
    QImage large = MenuBarGlyph::image(4);
    large.setDevicePixelRatio(1); // shown four times its size, to be looked at
    glyph->setPixmap(QPixmap::fromImage(large));
    row->addWidget(glyph);
    column->addLayout(row);

    auto* panels = new QHBoxLayout;
    // Three panels side by side, with default settings, increased contrast and reduced
    // transparency, each holding the same pair of glass buttons.
    for (DisplaySettings display : {DisplaySettings{}, DisplaySettings{.increasedContrast = true},
                                    DisplaySettings{.reduceTransparency = true}}) {
        auto* panel = new GlassPanel(16);
        panel->setDisplay(display);
        auto* inside = new QHBoxLayout(panel);
        inside->setContentsMargins(14, 14, 14, 14);
        auto* group = new GlassGroup;
        auto* main = new QPushButton("Scan");
        // true marks the main button; it is added after the other one so it ends the row.
        glassButton(*main, true);
        auto* other = new QPushButton("Choose Folder…");
        glassButton(*other, false);
        group->row()->addWidget(other);
        group->row()->addWidget(main);
        inside->addWidget(group);
        panels->addWidget(panel);
    }
    column->addLayout(panels);
    column->addStretch(1);
    gallery.show();
    settle();
    wash->lower();
    saveScreen(gallery, "components");
}

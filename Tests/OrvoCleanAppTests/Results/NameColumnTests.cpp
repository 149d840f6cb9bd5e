// The startup items and the apps as their results list them, at the width the
// main window gives the results at its default size, with the detail pane
// closed and open: every name is drawn whole beside its badge and markers, the
// name column takes what the names need before the location takes the rest,
// and the kind column is as wide as the kinds it shows.

#include "OrvoCleanApp/Results/ItemTable.hpp"
#include "OrvoCleanApp/Results/ResultsView.hpp"
#include "OrvoCleanApp/Style/Typography.hpp"
#include "OrvoCleanApp/Style/Widgets.hpp"
#include "OrvoCleanAppTests/Support/DrawnText.hpp"
#include "OrvoCleanAppTests/Support/WidgetFixture.hpp"
#include "OrvoCore/Text/Fixed/Apps.hpp"
#include "OrvoCore/Text/Fixed/Startup.hpp"
#include "OrvoCore/Text/S.hpp"

#include <QAbstractButton>
#include <QHeaderView>
#include <QTableView>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

using namespace orvo;
using namespace orvo::test;

namespace {

// A tool whose scan finds the findings it is given.
class ListedScanner final : public ModuleScanner {
public:
    std::string id;
    DateField column = DateField::modified;
    std::vector<ScanItem> found;

    std::string name() const override { return "Tool " + id; }
    std::string moduleID() const override { return id; }
    DateField dateColumn() const override { return column; }
    void scan(ScanContext& context) const override {
        for (const auto& item : found) context.add(item);
    }
};

// A finding as the tool's scanner makes it: a file under `place` named
// `file`, shown as `title` (its file name when empty), with its badge.
ScanItem finding(const URL& place, const std::string& file, const std::string& title, const std::string& badge,
                 const std::string& category) {
    ScanItem item;
    item.url = place / file;
    item.logicalSize = item.allocatedSize = 4'096;
    item.modified = Date::fromUnix(1'727'654'400);
    if (!title.empty()) item.title = title;
    item.badge = badge;
    if (!category.empty()) item.category = category;
    return item;
}

class NameColumnTest : public WidgetFixture {
protected:
    // The startup items of a desktop session: the user's own autostart entries
    // and units, and the shared ones, read-only.
    std::vector<ScanItem> startupItems() {
        const std::string yours(S::startupUserCategory);
        const std::string shared(S::startupAllUsersCategory);
        const std::string loaded(S::statusLoaded);
        const std::string notLoaded(S::statusNotLoaded);
        const URL autostart = home / ".config/autostart";
        const URL units = home / ".config/systemd/user";
        std::vector<ScanItem> items = {
            finding(units, "miner.service", "miner.service", loaded + " · " + std::string(S::badgeAppRunning), yours),
            finding(autostart, "old-notes.desktop", "old-notes.desktop",
                    notLoaded + " · " + std::string(S::badgeProgramMissing), yours),
            finding(autostart, "update-checker.desktop", "update-checker.desktop", std::string(S::statusDisabled), yours),
        };
        for (const char* name : {"tracker-miner-fs-3.service", "xdg-user-dirs-update.desktop", "pipewire-pulse.service"}) {
            ScanItem item = finding(temp / "etc/xdg/autostart", name, name, loaded, shared);
            item.safety = SafetyClass::protected_(std::string(S::agentAllUsers));
            items.push_back(item);
        }
        return items;
    }
    // Apps with their versions and where they came from.
    std::vector<ScanItem> apps() {
        const URL entries = temp / "usr/share/applications";
        const std::string packaged = " · " + std::string(S::badgeAppStore);
        std::vector<ScanItem> items = {
            finding(entries, "org.example.ShredderFinder.desktop", "Shredder File Finder", "2.4.1" + packaged, ""),
            finding(entries, "featherpad.desktop", "FeatherPad", "1.3.5" + packaged, ""),
            finding(entries, "org.gnome.Mines.desktop", "Mines", "40.1" + packaged, ""),
            finding(home / ".local/share/applications", "budget.desktop", "Budget", std::string(S::badgeOther), ""),
        };
        for (auto& item : items) item.lastOpened = Date::fromUnix(1'725'000'000);
        return items;
    }

    std::shared_ptr<Session> scanned(const std::string& id, DateField column, std::vector<ScanItem> items) {
        auto scanner = std::make_shared<ListedScanner>();
        scanner->id = id;
        scanner->column = column;
        scanner->found = std::move(items);
        auto session = makeSession(scanner);
        scan(session);
        return session;
    }
    // A tool's findings, and the name of the picture that shows them.
    struct List {
        const char* picture;
        ToolId tool;
        std::string id;
        DateField column;
        std::vector<ScanItem> items;
    };
    // Lists whose places differ at their heads and share their ends.
    std::vector<List> placeLists() {
        const std::string yours(S::startupUserCategory);
        const std::string shared(S::startupAllUsersCategory);
        const std::string daemons(S::startupDaemonsCategory);
        const std::string loaded(S::statusLoaded);
        const std::string notLoaded(S::statusNotLoaded);
        const std::string missing(S::badgeProgramMissing);
        auto startup = [&](const URL& place, const std::string& name, const std::string& badge, const std::string& category) {
            ScanItem item = finding(place, name, name, badge, category);
            if (category != yours) item.safety = SafetyClass::protected_(std::string(S::agentAllUsers));
            return item;
        };
        auto app = [&](const URL& place, const std::string& file, const std::string& title) {
            ScanItem item = finding(place, file, title, std::string(S::badgeOther), std::string(S::appsCategory));
            item.lastOpened = Date::fromUnix(1'725'000'000);
            return item;
        };
        auto packaged = [&](const URL& place, const std::string& file, const std::string& title) {
            ScanItem item = app(place, file, title);
            item.badge = std::string(S::badgeAppStore);
            return item;
        };
        // Shown, never touched: the system's own places are named as they are.
        return {
            {"results-startup-locations", ToolId::startup, "startup", DateField::modified,
             {startup(home / ".config/autostart", "update-checker.desktop", std::string(S::statusDisabled), yours),
              startup(home / ".config/systemd/user", "miner.service", loaded + " · " + std::string(S::badgeAppRunning), yours),
              startup("/etc/xdg/autostart", "xdg-user-dirs.desktop", loaded, shared),
              startup("/etc/systemd/user", "backup-sync.service", loaded, shared),
              startup("/usr/lib/systemd/user", "pipewire-pulse.service", loaded, shared),
              startup("/etc/systemd/system", "backup-sync.service", loaded, daemons),
              startup("/usr/lib/systemd/system", "systemd-tmpfiles-clean.timer", loaded, daemons)}},
            // Badges of a program gone widen the names, and narrow the locations:
            // the system's units and the user's own still read apart.
            {"results-startup-locations-program-missing", ToolId::startup, "startup", DateField::modified,
             {startup(home / ".config/systemd/user", "notes-sync.service", notLoaded + " · " + missing, yours),
              startup(home / ".config/autostart", "update-checker.desktop", std::string(S::statusDisabled), yours),
              startup("/etc/xdg/autostart", "xdg-user-dirs.desktop", loaded, shared),
              startup("/etc/systemd/system", "backup-sync.service", notLoaded + " · " + missing, daemons),
              startup("/usr/lib/systemd/system", "systemd-tmpfiles-clean.timer", loaded, daemons),
              startup("/usr/lib/systemd/user", "pipewire-pulse.service", loaded, shared)}},
            {"results-apps-other-locations", ToolId::apps, "apps", DateField::age,
             {app(home / ".local/share/applications", "budget.desktop", "Budget"),
              app("/usr/local/share/applications", "ledgerly.desktop", "Ledgerly"),
              app("/usr/share/applications", "org.example.Splash.desktop", "Splash Screen Maker"),
              app(home / "Applications", "Notes.AppImage", "Notes")}},
            // Every group at once, names long enough to leave the places little room.
            {"results-apps-all-locations", ToolId::apps, "apps", DateField::age,
             {app(home / ".local/share/applications", "budget.desktop", "Budget Planner for Households and Small Firms"),
              packaged("/usr/share/applications", "org.gnome.Calculator.desktop", "Calculator for Everyday Sums and Units"),
              packaged("/usr/share/applications", "libreoffice-writer.desktop", "LibreOffice Writer Word Processor"),
              app("/usr/local/share/applications", "ledgerly.desktop", "Ledgerly Accounts and Ledgers Desktop"),
              app(home / "Applications", "Notes.AppImage", "Notes")}},
        };
    }

    // The location column where it is shown: no two places read alike, and
    // each cell is cut at whole folders. Counts the cells cut into `cut`.
    static void expectPlacesReadApart(const QTableView& table, const ItemTableModel& model, int& cut) {
        if (table.isColumnHidden(ItemTableModel::location)) return;
        std::map<QString, std::string> read; // what a cell reads, and the place it stands for
        for (int row = 0; row < model.rowCount(); ++row) {
            const QModelIndex cell = model.index(row, ItemTableModel::location);
            const QString drawn = drawnText(table, cell);
            const std::string place = model.item(row)->url.parent_path().native();
            const auto [seen, added] = read.emplace(drawn, place);
            EXPECT_TRUE(added || seen->second == place)
                << seen->second << " and " << place << " both read " << drawn.toStdString();
            if (drawn != cell.data().toString()) ++cut;
            // Cut at whole folders: an ellipsis stands for folders, never inside one.
            for (const QString& part : drawn.split(QLatin1Char('/')))
                EXPECT_TRUE(part == QStringLiteral("…") || !part.contains(QChar(0x2026))) << drawn.toStdString();
        }
    }
};

} // namespace

TEST_F(NameColumnTest, EveryNameIsDrawnWholeBesideItsBadgeAtTheWindowsDefaultWidth) {
    const List lists[] = {{"results-startup-names", ToolId::startup, "startup", DateField::modified, startupItems()},
                          {"results-apps-names", ToolId::apps, "apps", DateField::age, apps()}};
    for (const auto& list : lists) {
        SCOPED_TRACE(list.picture);
        auto session = scanned(list.id, list.column, list.items);
        ASSERT_EQ(session->phase(), Session::Phase::results);
        ResultsServices services;
        services.now = [] { return Date::now(); };
        ResultsView results(list.tool, session, services);
        // What the main window at its default width (1180) leaves beside its navigation.
        results.resize(1180 - 191, 720);
        results.show();
        settle();
        QTableView* table = results.table();
        ItemTableModel& model = *results.tableModel();
        ASSERT_EQ(model.rowCount(), static_cast<int>(list.items.size()));
        const QFont caption = textFont(TextStyle::caption);

        // What each row's name cell draws of its name, where it is cut.
        auto cutNames = [&] {
            std::vector<std::string> cut;
            for (int row = 0; row < model.rowCount(); ++row) {
                const ScanItem& item = *model.item(row);
                const QRect cell = table->visualRect(model.index(row, ItemTableModel::name));
                for (const auto& part : nameCellParts(item, cell, table->font(), caption, model.placeInName()))
                    if (part.kind == NamePart::Kind::name && part.text.toStdString() != item.displayName())
                        cut.push_back(part.text.toStdString() + " for " + item.displayName());
            }
            return cut;
        };

        // The pane closed: every name whole, the location still shown, and
        // the kind column no wider than its longest kind needs.
        EXPECT_EQ(cutNames(), std::vector<std::string>{});
        for (int row = 0; row < model.rowCount(); ++row)
            EXPECT_GT(table->columnWidth(ItemTableModel::kind),
                      table->fontMetrics().horizontalAdvance(ItemTableModel::kindText(*model.item(row))));
        EXPECT_LT(table->columnWidth(ItemTableModel::kind),
                  table->fontMetrics().horizontalAdvance(qshown(S::kind(ContentKind::archive))))
            << "as wide as the longest kind there is, which none of these findings is";
        EXPECT_FALSE(table->isColumnHidden(ItemTableModel::location));
        saveScreen(results, list.picture);

        // The pane open on the first finding: the names still whole, the
        // badges giving way before them where the table is short.
        table->selectionModel()->select(model.index(0, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        settle();
        ASSERT_TRUE(results.findChild<QWidget*>("detailPane")->isVisible());
        EXPECT_EQ(cutNames(), std::vector<std::string>{});
        for (int row = 0; row < model.rowCount(); ++row) {
            const QRect cell = table->visualRect(model.index(row, ItemTableModel::name));
            for (const auto& part : nameCellParts(*model.item(row), cell, table->font(), caption, model.placeInName()))
                EXPECT_LE(part.rect.right(), cell.right()) << model.item(row)->displayName() << " runs out of its cell";
        }
        saveScreen(results, std::string(list.picture) + "-pane");
    }
}

// Short names beside folders too long for the location column: the name
// column keeps the room its names need and no more, so the location shows as
// much of the folders as the rest of the table leaves, with the pane closed
// and open.
TEST_F(NameColumnTest, TheNameColumnTakesOnlyTheRoomItsNamesNeedBesideFoldersCutShort) {
    const URL deep = home / "Documents/Installers for the office computers/Spreadsheets and word processors";
    std::vector<ScanItem> items = {
        finding(home / ".local/share/applications", "budget.desktop", "Budget", std::string(S::badgeOther), ""),
        finding(deep, "sheets.deb", "", "", std::string(S::installersCategory)),
        finding(deep / "older", "words.deb", "", "", std::string(S::installersCategory)),
    };
    for (auto& item : items)
        if (item.badge && item.badge->empty()) item.badge.reset();
    auto session = scanned("apps", DateField::age, items);
    ASSERT_EQ(session->phase(), Session::Phase::results);
    ResultsServices services;
    services.now = [] { return Date::now(); };
    ResultsView results(ToolId::apps, session, services);
    results.resize(1180 - 191, 720);
    results.show();
    settle();
    QTableView* table = results.table();
    ItemTableModel& model = *results.tableModel();
    const QFont caption = textFont(TextStyle::caption);
    int widestName = 0, widestLocation = 0;
    for (int row = 0; row < model.rowCount(); ++row) {
        widestName = std::max(widestName, nameCellWidth(*model.item(row), table->font(), caption));
        widestLocation = std::max(widestLocation, table->fontMetrics().horizontalAdvance(model.locationText(*model.item(row))));
    }
    int cut = 0;
    for (const bool pane : {false, true}) {
        for (const int width : {1180 - 191, 1440 - 191}) {
            SCOPED_TRACE(std::to_string(width) + (pane ? " with the pane" : ""));
            results.resize(width, 720);
            if (pane)
                table->selectionModel()->select(model.index(0, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            settle();
            ASSERT_EQ(results.findChild<QWidget*>("detailPane")->isVisible(), pane);
            if (table->isColumnHidden(ItemTableModel::location) ||
                table->columnWidth(ItemTableModel::location) >= widestLocation + 12)
                continue;
            ++cut;
            EXPECT_GE(table->columnWidth(ItemTableModel::name), widestName);
            EXPECT_LE(table->columnWidth(ItemTableModel::name), widestName + 2) << "room to spare beside a folder cut short";
            saveScreen(results, std::string("results-location-beside-short-names") + (pane ? "-pane" : ""));
        }
    }
    EXPECT_GE(cut, 2) << "the folders are cut at some width, with the pane closed and open";
}

// A name in words too long for its cell, an app's, is cut at its end as names
// are elsewhere; a file's name keeps its end, where its extension is. So is the
// long name of an app beside the open detail pane.
TEST_F(NameColumnTest, AnAppsLongNameIsCutAtItsEndAndAFilesNameKeepsItsEnd) {
    const std::string longName = "Ledgerly Accounting and Invoicing for Small Businesses, Professional Edition";
    struct Case {
        std::string name;
        ScanItem item;
        QString start, end; // what stays of the name drawn
    };
    const URL entries = home / ".local/share/applications";
    const std::vector<Case> cases{
        {"an app's name", finding(entries, "ledgerly.desktop", longName, std::string(S::badgeOther), ""), "Ledgerly Acc",
         QStringLiteral("…")},
        {"a file's name", finding(home / "Downloads", "ledgerly-accounting-professional-2024.12-amd64.deb", "", "", ""),
         "led", "amd64.deb"},
        {"a title that is the file's name", finding(entries, "ledgerly-accounting-professional-edition.desktop",
                                                    "ledgerly-accounting-professional-edition.desktop", "", ""),
         "led", ".desktop"},
    };
    QFont font;
    const QFont caption = textFont(TextStyle::caption);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parts = nameCellParts(c.item, QRect(0, 0, 220, 26), font, caption);
        const auto name = std::find_if(parts.begin(), parts.end(), [](const NamePart& part) { return part.kind == NamePart::Kind::name; });
        ASSERT_NE(name, parts.end());
        EXPECT_NE(name->text, name->tooltip) << "cut";
        EXPECT_TRUE(name->text.startsWith(c.start)) << name->text.toStdString();
        EXPECT_TRUE(name->text.endsWith(c.end)) << name->text.toStdString();
    }

    std::vector<ScanItem> listed = apps();
    listed.push_back(cases.front().item);
    auto session = scanned("apps", DateField::age, listed);
    ASSERT_EQ(session->phase(), Session::Phase::results);
    ResultsServices services;
    services.now = [] { return Date::now(); };
    ResultsView results(ToolId::apps, session, services);
    results.resize(1180 - 191, 720);
    results.show();
    settle();
    QTableView* table = results.table();
    ItemTableModel& model = *results.tableModel();
    int row = 0;
    while (row < model.rowCount() && model.item(row)->displayName() != longName) ++row;
    ASSERT_LT(row, model.rowCount());
    table->selectionModel()->select(model.index(row, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    settle();
    ASSERT_TRUE(results.findChild<QWidget*>("detailPane")->isVisible());
    const QRect cell = table->visualRect(model.index(row, ItemTableModel::name));
    for (const auto& part : nameCellParts(*model.item(row), cell, table->font(), caption, model.placeInName()))
        if (part.kind == NamePart::Kind::name) {
            EXPECT_TRUE(part.text.startsWith(QStringLiteral("Ledgerly "))) << part.text.toStdString();
            EXPECT_TRUE(part.text.endsWith(QStringLiteral("…"))) << part.text.toStdString();
        }
    saveScreen(results, "results-apps-long-name-pane");
}

// The places of startup items and of apps of no store differ at their heads
// and share their ends ("/etc/systemd/system", "/usr/lib/systemd/system";
// "/usr/share/applications", "~/.local/share/applications"). At the window's
// default width and wider, with the pane closed and open, no two places read
// alike in the location column where it is shown, whose cells are cut at whole folders keeping
// what tells each place from the others.
TEST_F(NameColumnTest, PlacesThatShareTheirEndsReadApartInTheLocationColumn) {
    int cut = 0;
    for (const auto& list : placeLists()) {
        SCOPED_TRACE(list.picture);
        auto session = scanned(list.id, list.column, list.items);
        ASSERT_EQ(session->phase(), Session::Phase::results);
        ResultsServices services;
        services.now = [] { return Date::now(); };
        services.home = home;
        ResultsView results(list.tool, session, services);
        results.resize(1180 - 191, 720);
        results.show();
        settle();
        QTableView* table = results.table();
        ItemTableModel& model = *results.tableModel();
        ASSERT_EQ(model.rowCount(), static_cast<int>(list.items.size()));
        for (const bool pane : {false, true}) {
            for (const int width : {1180 - 191, 1440 - 191}) {
                SCOPED_TRACE(std::to_string(width) + (pane ? " with the pane" : ""));
                results.resize(width, 720);
                if (pane)
                    table->selectionModel()->select(model.index(0, 0),
                                                    QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
                settle();
                ASSERT_EQ(results.findChild<QWidget*>("detailPane")->isVisible(), pane);
                saveScreen(results, std::string(list.picture) + (pane ? "-pane" : "") +
                                        (width == 1180 - 191 ? "" : "-wide"));
                // Given up beside the pane where the names need the room;
                // rows of one name then say where they are beside it.
                expectPlacesReadApart(*table, model, cut);
            }
        }
    }
    EXPECT_GT(cut, 0) << "some place is cut, or this shows nothing";
}

// Between the widths where the location has room and where it gives way, the
// column is never left narrower than a row's last folder (a cell would read
// "…/Appl…ions"), nor is a cell cut by the pixel the style measures finer:
// every few pixels from a small window to a wide one, pane closed and open.
TEST_F(NameColumnTest, AtEveryWidthTheLocationIsCutAtWholeFoldersOrGivesWay) {
    int cut = 0;
    int hidden = 0;
    for (const auto& list : placeLists()) {
        if (list.picture != std::string("results-startup-locations") &&
            list.picture != std::string("results-apps-all-locations"))
            continue;
        SCOPED_TRACE(list.picture);
        auto session = scanned(list.id, list.column, list.items);
        ResultsServices services;
        services.now = [] { return Date::now(); };
        services.home = home;
        ResultsView results(list.tool, session, services);
        results.show();
        QTableView* table = results.table();
        ItemTableModel& model = *results.tableModel();
        for (const bool pane : {false, true}) {
            if (pane)
                table->selectionModel()->select(model.index(0, 0),
                                                QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            for (int width = 760; width <= 1400; width += 5) {
                SCOPED_TRACE(std::to_string(width) + (pane ? " with the pane" : ""));
                results.resize(width, 720);
                settle();
                if (table->isColumnHidden(ItemTableModel::location)) ++hidden;
                expectPlacesReadApart(*table, model, cut);
            }
        }
    }
    EXPECT_GT(cut, 0) << "some place is cut, or this shows nothing";
    EXPECT_GT(hidden, 0) << "the location gives way somewhere, or this doesn't reach where it does";
}

// The apps tool's results as its scanner finds them in a home with launchers of
// the user's own (one that runs a script with python3, one that starts a
// packaged editor through env) beside an app the package manager installed:
// each launcher is the user's, in the "Other" group at its own size, tickable,
// and the packages it runs are neither shown nor counted; the editor's settings
// are never ticked with a launcher. A copy of the user's of a package's entry
// is the package's app, and their copy of the entry of a program installed
// by hand is a launcher that goes alone; Flatpak's apps have a group of their
// own; data of one name in two folders say where each lies.

#include "OrvoCleanApp/Results/DetailPane.hpp"
#include "OrvoCleanApp/Results/ItemTable.hpp"
#include "OrvoCleanApp/Results/RelatedFiles.hpp"
#include "OrvoCleanApp/Results/ResultsView.hpp"
#include "OrvoCleanApp/Results/Sidebar.hpp"
#include "OrvoCleanApp/Shell/MainWindow.hpp"
#include "OrvoCleanApp/Style/Typography.hpp"
#include "OrvoCleanAppTests/Support/WidgetFixture.hpp"
#include "OrvoCore/Scan/SharedParts.hpp"
#include "OrvoCore/Text/DesktopWording.hpp"
#include "OrvoCore/Text/Fixed/Apps.hpp"
#include "OrvoScanners/Apps/AppsScanner.hpp"
#include "Platform/PackageDatabase.hpp"
#include "Platform/TextServices.hpp"
#include "Support/EscapedPaths.hpp"
#include "Support/FakeDpkg.hpp"

#include <QCheckBox>
#include <QLabel>
#include <QTableView>

#include <gtest/gtest.h>
#include <memory>

#include <algorithm>
#include <array>

using namespace orvo;
using namespace orvo::test;

namespace {

std::string desktopEntry(const std::string& body) { return "[Desktop Entry]\nType=Application\n" + body; }

// A home whose package database installed an interpreter, an editor and an
// app of its own with its entry, and the apps tool's session over it.
class AppsResultsTest : public WidgetFixture {
protected:
    FakeDpkg dpkg{temp};
    std::string python = execArgument((temp / "usr/bin/python3").native());
    std::string featherpad = execArgument((temp / "usr/bin/featherpad").native());

    void SetUp() override {
        WidgetFixture::SetUp();
        dpkg.install(
            {.name = "python3.11-minimal", .files = {{"/usr/bin/python3", "interpreter"}}, .installedSize = 6'900});
        dpkg.install({.name = "featherpad", .files = {{"/usr/bin/featherpad", "editor"}}, .installedSize = 2'000});
        dpkg.install({.name = "viewer",
                      .files = {{"/usr/share/applications/org.example.Viewer.desktop",
                                 desktopEntry("Name=Viewer\nExec=viewer %f\n")}},
                      .installedSize = 3'584});
        temp.folder("home/Downloads");
    }

    // The apps' results of a scan, shown as the screen shows them.
    std::unique_ptr<ResultsView> showResults(const std::shared_ptr<Session>& session) {
        ResultsServices services;
        services.now = [] { return Date::now(); };
        services.home = home;
        auto results = std::make_unique<ResultsView>(ToolId::apps, session, services);
        results->resize(1180, 720);
        results->show();
        settle();
        return results;
    }
    // The row a finding is shown on; -1 when it isn't.
    static int rowOf(ResultsView& results, const URL& finding) {
        const auto visible = results.visible();
        const auto row = std::find(visible.begin(), visible.end(), finding);
        return row == visible.end() ? -1 : static_cast<int>(row - visible.begin());
    }

    URL launcher(const std::string& name, const std::string& body) {
        return temp.write("home/.local/share/applications/" + name + ".desktop", desktopEntry(body));
    }

    std::shared_ptr<Session> scanned() {
        AppsOptions options;
        options.appRoots = {home / ".local/share/applications", temp / "flatpak/exports/share/applications",
                            temp / "usr/local/share/applications", temp / "usr/share/applications"};
        options.home = home;
        AppsScanner::Desktop desktop;
        desktop.userApplications = home / "Applications";
        auto database = platform::PackageDatabase::load(temp.path());
        desktop.packaged = AppsScanner::Desktop::packagedIn(temp.path(), [database] { return database; });
        desktop.removedPrograms = [] { return std::vector<std::string>{}; };
        auto scanner = std::make_shared<AppsScanner>(
            options, [] { return AppsScanner::LastOpened(AppsScanner::noDate); },
            [](const std::string&) { return false; }, [](const std::string&) { return false; },
            AppsScanner::UnloadAgent{}, std::move(desktop));
        auto session = makeSession(scanner);
        session->setScope({home / "Downloads"});
        scan(session);
        return session;
    }

    static const ScanItem& itemAt(const Session& session, const URL& url) {
        const auto& items = session.result()->items;
        const auto found = std::find_if(items.begin(), items.end(), [&](const ScanItem& item) { return item.url == url; });
        if (found == items.end()) throw std::runtime_error("no item " + url.native());
        return *found;
    }

    static bool isStoreGroup(const SidebarRow& row) {
        return row.kind == SidebarRow::Kind::bucket &&
               std::any_of(stores.begin(), stores.end(),
                           [&](std::string_view store) { return row.title == QString::fromStdString(S::shown(store)); });
    }
    // The package manager's, Flatpak's and the "Other" group as the sidebar shows them.
    static std::vector<std::string> storeGroups(ResultsView& results) {
        std::vector<std::string> groups;
        for (const auto& sidebarRow : results.sidebarModel()->rows())
            if (isStoreGroup(sidebarRow))
                groups.push_back(sidebarRow.title.toStdString() + " | " +
                                 SidebarModel::detail(sidebarRow).toStdString());
        return groups;
    }
    // The findings the sidebar's group of this title shows.
    static std::vector<URL> inGroup(ResultsView& results, std::string_view title) {
        for (const auto& sidebarRow : results.sidebarModel()->rows())
            if (isStoreGroup(sidebarRow) && sidebarRow.title == QString::fromStdString(S::shown(title))) {
                results.setGroup(sidebarRow.value);
                return results.visible();
            }
        return {};
    }
    static constexpr std::array<std::string_view, 3> stores{S::badgeAppStore, S::badgeFlatpak, S::badgeOther};
};

} // namespace

TEST_F(AppsResultsTest, AScriptLauncherOfTheUsersOwnIsListedAsTheirsAtItsOwnSize) {
    temp.write("home/bin/budget.py", std::string(1'234, 'b'));
    const URL budget = launcher("budget", "Name=Budget\nExec=" + python + " ~/bin/budget.py\n");
    auto session = scanned();
    ASSERT_EQ(session->phase(), Session::Phase::results);

    // The launcher is the file its row removes: its own size, and no part
    // shared with other findings (the interpreter's package is none of its own).
    const ScanItem* launcher = &itemAt(*session, budget);
    EXPECT_EQ(launcher->logicalSize, static_cast<int64_t>(std::filesystem::file_size(budget)));
    EXPECT_EQ(launcher->badge, std::string(S::badgeOther));
    EXPECT_TRUE(launcher->safety.isRemovable());
    EXPECT_FALSE(launcher->tags.contains(std::string(SharedParts::tag)));

    auto shown = showResults(session);
    ResultsView& results = *shown;
    const int at = rowOf(results, budget);
    ASSERT_GE(at, 0);

    // The package manager's group holds the viewer alone; "Other" the launcher,
    // with the script of the user's that is its app and goes with it.
    const ScanItem& script = itemAt(*session, temp / "home/bin/budget.py");
    EXPECT_EQ(script.relatedTo, budget);
    EXPECT_TRUE(script.includeWithParent);
    EXPECT_EQ(storeGroups(results),
              (std::vector<std::string>{"Package manager | 1 · 3.7 MB", "Flatpak | 0 · 0 bytes",
                                        "Other | 1 · " + platform::formatByteCount(launcher->allocatedSize +
                                                                                   script.allocatedSize)}));

    results.table()->selectionModel()->select(results.tableModel()->index(at, 0),
                                              QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    settle();
    saveScreen(results, "results-apps-script-launcher");
}

// The user's own launcher of a packaged editor (an env setting before it) is
// theirs: in "Other" at its own size, never "needs admin", tickable, and ticked
// it goes alone. The editor stays, so its settings are a finding of their own,
// never ticked with the launcher; the editor's package is neither the
// launcher's store nor a part of any total.
TEST_F(AppsResultsTest, TheUsersOwnLauncherOfAPackagedProgramIsTheirsToTickAlone) {
    const URL editor = launcher("featherpad", "Name=FeatherPad\nExec=env QT_SCALE_FACTOR=1 " + featherpad + " %F\n");
    const URL settings = temp.write("home/.config/featherpad/fp.conf", std::string(2'000, 's')).parent_path();
    auto session = scanned();
    ASSERT_EQ(session->phase(), Session::Phase::results);
    const ScanItem& item = itemAt(*session, editor);
    EXPECT_EQ(item.logicalSize, static_cast<int64_t>(std::filesystem::file_size(editor)));
    EXPECT_EQ(item.badge, std::string(S::badgeOther));
    EXPECT_TRUE(item.safety.isRemovable());
    EXPECT_EQ(itemAt(*session, settings).relatedTo, std::nullopt);

    auto shown = showResults(session);
    ResultsView& results = *shown;
    const int at = rowOf(results, editor);
    ASSERT_GE(at, 0);
    EXPECT_GE(rowOf(results, settings), 0);
    const QModelIndex tick = results.tableModel()->index(at, ItemTableModel::tick);
    EXPECT_TRUE(results.tableModel()->flags(tick) & Qt::ItemIsEnabled);
    EXPECT_TRUE(results.tableModel()->flags(tick) & Qt::ItemIsUserCheckable);
    EXPECT_EQ(storeGroups(results),
              (std::vector<std::string>{"Package manager | 1 · 3.7 MB", "Flatpak | 0 · 0 bytes",
                                        "Other | 1 · " + platform::formatByteCount(item.allocatedSize)}));

    results.table()->selectionModel()->select(results.tableModel()->index(at, 0),
                                              QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    ASSERT_TRUE(results.tableModel()->setData(tick, Qt::Checked, Qt::CheckStateRole));
    settle();
    EXPECT_EQ(session->review()->selection(), (URLSet{editor}));
    EXPECT_TRUE(results.detailPane()->related()->boxes().empty());
    saveScreen(results, "results-apps-user-launcher");
}

// The user's copy of a package's entry under its id, renamed, is the row of
// the package's app, as the menu shows one app: the package manager's, at the
// package's size and in its group, removed by the package manager; the app's
// data are findings of their own.
TEST_F(AppsResultsTest, TheUsersCopyOfAPackagesEntryIsThePackagesApp) {
    const std::string mines = execArgument((temp / "usr/games/gnome-mines").native());
    dpkg.install({.name = "gnome-mines",
                  .files = {{"/usr/games/gnome-mines", "game"},
                            {"/usr/share/applications/org.gnome.Mines.desktop",
                             desktopEntry("Name=Mines\nExec=" + mines + "\n")}},
                  .installedSize = 5'000});
    const URL copy = launcher("org.gnome.Mines", "Name=Minesweeper\nExec=env GDK_BACKEND=x11 " + mines + "\n");
    const URL scores = temp.write("home/.local/share/org.gnome.Mines/scores", std::string(900, 's')).parent_path();
    auto session = scanned();
    ASSERT_EQ(session->phase(), Session::Phase::results);
    const ScanItem& app = itemAt(*session, copy);
    EXPECT_EQ(app.title, "Minesweeper");
    EXPECT_EQ(app.badge, std::string(S::badgeAppStore));
    EXPECT_EQ(app.logicalSize, 5'000 * 1024);
    EXPECT_EQ(app.safety, SafetyClass::protected_(std::string(S::appPackageManaged)));
    EXPECT_EQ(itemAt(*session, scores).relatedTo, std::nullopt);

    auto shown = showResults(session);
    ResultsView& results = *shown;
    const int at = rowOf(results, copy);
    ASSERT_GE(at, 0);
    EXPECT_GE(rowOf(results, scores), 0);
    EXPECT_LT(rowOf(results, temp / "usr/share/applications/org.gnome.Mines.desktop"), 0) << "one row for one id";
    EXPECT_FALSE(results.tableModel()->flags(results.tableModel()->index(at, ItemTableModel::tick)) &
                 Qt::ItemIsUserCheckable);
    EXPECT_EQ(storeGroups(results),
              (std::vector<std::string>{"Package manager | 2 · " + platform::formatByteCount((3'584 + 5'000) * 1024),
                                        "Flatpak | 0 · 0 bytes", "Other | 0 · 0 bytes"}));
    results.table()->selectionModel()->select(results.tableModel()->index(at, 0),
                                              QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    settle();
    saveScreen(results, "results-apps-users-copy-of-package");
}

// Flatpak's apps are a group of their own beside the package manager's: its
// filter lists only what the package manager installed.
TEST_F(AppsResultsTest, ThePackageManagersGroupHoldsOnlyItsApps) {
    std::vector<URL> flatpaks;
    for (const std::string id : {"org.example.Maps", "org.example.Notes"})
        flatpaks.push_back(temp.write("flatpak/exports/share/applications/" + id + ".desktop",
                                      desktopEntry("Name=" + id.substr(12) + "\nExec=flatpak run " + id +
                                                   "\nX-Flatpak=" + id + "\n")));
    auto session = scanned();
    ASSERT_EQ(session->phase(), Session::Phase::results);
    auto shown = showResults(session);
    ResultsView& results = *shown;
    int64_t flatpakBytes = 0;
    for (const auto& url : flatpaks) flatpakBytes += itemAt(*session, url).allocatedSize;
    EXPECT_EQ(storeGroups(results), (std::vector<std::string>{"Package manager | 1 · 3.7 MB",
                                                              "Flatpak | 2 · " + platform::formatByteCount(flatpakBytes),
                                                              "Other | 0 · 0 bytes"}));
    EXPECT_EQ(inGroup(results, S::badgeAppStore),
              (std::vector<URL>{temp / "usr/share/applications/org.example.Viewer.desktop"}));
    std::vector<URL> inFlatpak = inGroup(results, S::badgeFlatpak);
    std::sort(inFlatpak.begin(), inFlatpak.end());
    EXPECT_EQ(inFlatpak, flatpaks);
    inGroup(results, S::badgeAppStore);
    settle();
    saveScreen(results, "results-apps-package-manager-group");
}

// An app's settings and its cache are both named after it. Where the table
// gives up its location column, each of the two rows says the folder it lies
// in beside the name, as the app's related files are grouped by their
// folders; a name no other row has needs no words of place.
TEST_F(AppsResultsTest, DataOfOneNameInTwoFoldersSayWhereEachLies) {
    const std::string tint2 = execArgument((temp / "usr/bin/tint2").native());
    dpkg.install({.name = "tint2",
                  .files = {{"/usr/bin/tint2", "panel"},
                            {"/usr/share/applications/tint2.desktop", desktopEntry("Name=Tint2\nExec=" + tint2 + "\n")}},
                  .installedSize = 1'600});
    const URL settings = temp.write("home/.config/tint2/tint2rc", std::string(3'000, 'c')).parent_path();
    const URL cache = temp.write("home/.cache/tint2/icons", std::string(9'000, 'i')).parent_path();
    auto session = scanned();
    ASSERT_EQ(session->phase(), Session::Phase::results);
    auto shown = showResults(session);
    ResultsView& results = *shown;
    ItemTableModel& model = *results.tableModel();
    QTableView& table = *results.table();
    const int at = rowOf(results, settings);
    ASSERT_GE(at, 0);
    ASSERT_GE(rowOf(results, cache), 0);
    results.table()->selectionModel()->select(model.index(at, 0),
                                              QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    settle();

    // The name cell's drawn name and words of place.
    auto drawn = [&](const URL& url) {
        const int row = rowOf(results, url);
        const ScanItem& item = *model.item(row);
        const QString place = model.placeInName() ? model.placeOf(item) : QString();
        std::pair<QString, QString> found;
        for (const auto& part : nameCellParts(item, table.visualRect(model.index(row, ItemTableModel::name)),
                                              table.font(), textFont(TextStyle::caption), place)) {
            if (part.kind == NamePart::Kind::name) found.first = part.text;
            if (part.kind == NamePart::Kind::place) found.second = part.tooltip;
        }
        return found;
    };
    bool anyPlaced = false;
    for (const int width : {1440 - 191, 1180 - 191, MainWindow::minimumWidth - 191}) {
        SCOPED_TRACE(width);
        results.resize(width, 720);
        settle();
        const bool located = !table.isColumnHidden(ItemTableModel::location);
        EXPECT_EQ(model.placeInName(), !located);
        anyPlaced = anyPlaced || !located;
        const auto [settingsName, settingsPlace] = drawn(settings);
        const auto [cacheName, cachePlace] = drawn(cache);
        EXPECT_EQ(settingsName, QStringLiteral("tint2"));
        EXPECT_EQ(cacheName, QStringLiteral("tint2"));
        EXPECT_EQ(drawn(temp / "usr/share/applications/tint2.desktop").second, QString()) << "a name of its own";
        if (located) {
            EXPECT_TRUE(settingsPlace.isEmpty() && cachePlace.isEmpty()) << "the location column says where";
        } else {
            EXPECT_EQ(settingsPlace, QStringLiteral("~/.config"));
            EXPECT_EQ(cachePlace, QStringLiteral("~/.cache"));
            saveScreen(results, "results-apps-one-name-two-folders");
        }
    }
    EXPECT_TRUE(anyPlaced) << "some width gives the location column up";
}

// The user's renamed copy of the entry of a program installed by hand (under
// /usr/local, its entry in /usr/local/share/applications), with the program's
// settings and data, beside a packaged app. The copy is the user's launcher,
// and says so; ticked, it goes alone. At the main window's default width the
// names are drawn whole with their badges, and the location column takes what
// they leave: the name column keeps no room to spare while a folder is cut.
TEST_F(AppsResultsTest, ACopyOfAHandInstalledProgramsEntryIsALauncherThatGoesAlone) {
    const std::string ledgerly = execArgument((temp / "usr/local/bin/ledgerly").native());
    temp.write("usr/local/bin/ledgerly", "ledger");
    temp.write("usr/local/share/applications/ledgerly.desktop", desktopEntry("Name=Ledgerly\nExec=" + ledgerly + "\n"));
    const URL copy = launcher("ledgerly", "Name=My Ledger\nExec=" + ledgerly + " --books ~/Books\n");
    const URL settings = temp.write("home/.config/ledgerly/ledgerly.conf", std::string(2'000, 's')).parent_path();
    const URL books = temp.write("home/.local/share/ledgerly/books.db", std::string(40'000, 'b')).parent_path();
    auto session = scanned();
    ASSERT_EQ(session->phase(), Session::Phase::results);
    const ScanItem& app = itemAt(*session, copy);
    EXPECT_EQ(app.badge, std::string(S::badgeOther));
    EXPECT_TRUE(app.safety.isRemovable());

    auto shown = showResults(session);
    ResultsView& results = *shown;
    ItemTableModel& model = *results.tableModel();
    QTableView& table = *results.table();
    for (const URL& url : {copy, settings, books}) ASSERT_GE(rowOf(results, url), 0) << url;
    EXPECT_LT(rowOf(results, temp / "usr/local/share/applications/ledgerly.desktop"), 0) << "one row for one id";

    // What the main window at its default width leaves beside its navigation, the pane closed.
    results.resize(1180 - 191, 720);
    settle();
    ASSERT_FALSE(results.findChild<QWidget*>("detailPane")->isVisible());
    ASSERT_FALSE(table.isColumnHidden(ItemTableModel::location));
    const QFont caption = textFont(TextStyle::caption);
    int widestName = 0, widestLocation = 0;
    for (int row = 0; row < model.rowCount(); ++row) {
        const ScanItem& item = *model.item(row);
        const QRect cell = table.visualRect(model.index(row, ItemTableModel::name));
        for (const auto& part : nameCellParts(item, cell, table.font(), caption, model.placeInName())) {
            if (part.kind == NamePart::Kind::name || part.kind == NamePart::Kind::badge) {
                EXPECT_EQ(part.text, part.tooltip) << item.displayName();
            }
        }
        widestName = std::max(widestName, nameCellWidth(item, table.font(), caption));
        widestLocation = std::max(widestLocation, table.fontMetrics().horizontalAdvance(model.locationText(item)));
    }
    const int names = table.columnWidth(ItemTableModel::name);
    EXPECT_GE(names, widestName);
    if (table.columnWidth(ItemTableModel::location) < widestLocation + 12) {
        EXPECT_LE(names, widestName + 2) << "room to spare beside a folder cut short";
    }
    saveScreen(results, "results-apps-copy-of-hand-installed");

    // Highlighted, it says what it is; ticked, it goes alone.
    const int at = rowOf(results, copy);
    table.selectionModel()->select(model.index(at, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    ASSERT_TRUE(model.setData(model.index(at, ItemTableModel::tick), Qt::Checked, Qt::CheckStateRole));
    settle();
    EXPECT_EQ(results.findChild<QLabel*>("detailReason")->text(),
              QString::fromStdString(S::shown(S::launcherOfInstalledProgram)));
    EXPECT_EQ(session->review()->selection(), (URLSet{copy}));
    EXPECT_TRUE(results.detailPane()->related()->boxes().empty());
    EXPECT_EQ(results.findChild<QLabel*>("noRelated")->text(), QString::fromStdString(S::shown(S::noRelatedGoWithIt)));
    saveScreen(results, "results-apps-copy-of-hand-installed-pane");
}

// A launcher of the user's that starts a program installed by hand under /opt
// through a shell's command line, the program's settings, data and cache
// named as the launcher is. The program stays, so ticked, the launcher goes
// alone, and its pane says that no related files go with it; the program's
// files are findings of their own, ticked by nobody.
TEST_F(AppsResultsTest, AShellLauncherOfAProgramThatStaysGoesAlone) {
    temp.write("opt/ledgerly/bin/ledgerly", "ledger");
    std::filesystem::permissions(temp / "opt/ledgerly/bin/ledgerly", std::filesystem::perms::owner_exec,
                                 std::filesystem::perm_options::add);
    const std::string line = "cd " + shellWord((temp / "opt/ledgerly").native()) + " && exec ./bin/ledgerly --no-splash";
    const URL entry = launcher("ledgerly", "Name=Ledgerly\nExec=sh -c " + execArgument(line) + "\n");
    std::vector<URL> files;
    for (const char* place : {"home/.config/ledgerly/ledgerly.conf", "home/.local/share/ledgerly/books.db",
                              "home/.cache/ledgerly/thumbnails"})
        files.push_back(temp.write(place, std::string(3'000, 'l')).parent_path());
    auto session = scanned();
    ASSERT_EQ(session->phase(), Session::Phase::results);
    for (const URL& url : files) EXPECT_EQ(itemAt(*session, url).relatedTo, std::nullopt) << url;

    auto shown = showResults(session);
    ResultsView& results = *shown;
    ItemTableModel& model = *results.tableModel();
    for (const URL& url : files) EXPECT_GE(rowOf(results, url), 0) << url;
    const int at = rowOf(results, entry);
    ASSERT_GE(at, 0);
    results.table()->selectionModel()->select(model.index(at, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    ASSERT_TRUE(model.setData(model.index(at, ItemTableModel::tick), Qt::Checked, Qt::CheckStateRole));
    settle();
    EXPECT_EQ(session->review()->selection(), (URLSet{entry}));
    EXPECT_EQ(results.findChild<QLabel*>("detailReason")->text(),
              QString::fromStdString(S::shown(S::launcherOfInstalledProgram)));
    EXPECT_TRUE(results.detailPane()->related()->boxes().empty());
    EXPECT_EQ(results.findChild<QLabel*>("noRelated")->text(), QString::fromStdString(S::shown(S::noRelatedGoWithIt)));
    saveScreen(results, "results-apps-shell-launcher-pane");
}

// The apps tool's results as its scanner finds them in a home with launchers of
// the user's own (one that runs a script with python3, one that starts a
// packaged editor through env) beside an app the package manager installed:
// each launcher is the user's, in the "Other" group at its own size, tickable,
// and the packages it runs are neither shown nor counted.

#include "OrvoCleanApp/Results/DetailPane.hpp"
#include "OrvoCleanApp/Results/ItemTable.hpp"
#include "OrvoCleanApp/Results/RelatedFiles.hpp"
#include "OrvoCleanApp/Results/ResultsView.hpp"
#include "OrvoCleanApp/Results/Sidebar.hpp"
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
#include <QTableView>

#include <gtest/gtest.h>
#include <memory>

#include <algorithm>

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
        options.appRoots = {home / ".local/share/applications", temp / "usr/share/applications"};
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

    // The package manager's and the "Other" group as the sidebar shows them.
    static std::vector<std::string> storeGroups(ResultsView& results) {
        std::vector<std::string> groups;
        for (const auto& sidebarRow : results.sidebarModel()->rows())
            if (sidebarRow.title == QString::fromStdString(S::shown(S::badgeAppStore)) ||
                sidebarRow.title == QString::fromStdString(S::shown(S::badgeOther)))
                groups.push_back(sidebarRow.title.toStdString() + " | " +
                                 SidebarModel::detail(sidebarRow).toStdString());
        return groups;
    }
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

    // The package manager's group holds the viewer alone; "Other" the launcher.
    EXPECT_EQ(storeGroups(results),
              (std::vector<std::string>{"Package manager | 1 · 3.7 MB",
                                        "Other | 1 · " + platform::formatByteCount(launcher->allocatedSize)}));

    results.table()->selectionModel()->select(results.tableModel()->index(at, 0),
                                              QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    settle();
    saveScreen(results, "results-apps-script-launcher");
}

// The user's own launcher of a packaged editor (an env setting before it) is
// theirs: in "Other" at its own size, never "needs admin", tickable, and ticked
// it takes the editor's settings of theirs along; the editor's package is
// neither its store nor a part of any total.
TEST_F(AppsResultsTest, TheUsersOwnLauncherOfAPackagedProgramIsTheirsToTick) {
    const URL editor = launcher("featherpad", "Name=FeatherPad\nExec=env QT_SCALE_FACTOR=1 " + featherpad + " %F\n");
    const URL settings = temp.write("home/.config/featherpad/fp.conf", std::string(2'000, 's')).parent_path();
    auto session = scanned();
    ASSERT_EQ(session->phase(), Session::Phase::results);
    const ScanItem& item = itemAt(*session, editor);
    EXPECT_EQ(item.logicalSize, static_cast<int64_t>(std::filesystem::file_size(editor)));
    EXPECT_EQ(item.badge, std::string(S::badgeOther));
    EXPECT_TRUE(item.safety.isRemovable());
    EXPECT_EQ(itemAt(*session, settings).relatedTo, editor);

    auto shown = showResults(session);
    ResultsView& results = *shown;
    const int at = rowOf(results, editor);
    ASSERT_GE(at, 0);
    const QModelIndex tick = results.tableModel()->index(at, ItemTableModel::tick);
    EXPECT_TRUE(results.tableModel()->flags(tick) & Qt::ItemIsEnabled);
    EXPECT_TRUE(results.tableModel()->flags(tick) & Qt::ItemIsUserCheckable);
    EXPECT_EQ(storeGroups(results),
              (std::vector<std::string>{"Package manager | 1 · 3.7 MB",
                                        "Other | 1 · " + platform::formatByteCount(
                                                              session->review()->displaySize(item))}));

    results.table()->selectionModel()->select(results.tableModel()->index(at, 0),
                                              QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    ASSERT_TRUE(results.tableModel()->setData(tick, Qt::Checked, Qt::CheckStateRole));
    settle();
    EXPECT_EQ(session->review()->selection(), (URLSet{editor, settings}));
    const auto& boxes = results.detailPane()->related()->boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes.front()->objectName().toStdString(), settings.native());
    EXPECT_TRUE(boxes.front()->isChecked());
    saveScreen(results, "results-apps-user-launcher");
}

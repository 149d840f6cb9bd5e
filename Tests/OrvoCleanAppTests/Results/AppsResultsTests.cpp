// The apps tool's results as its scanner finds them in a home with a launcher
// of the user's own that runs a script with python3, beside an app the package
// manager installed: the launcher is the user's, in the "Other" group at its
// script's size, and the interpreter's package is neither shown nor counted.

#include "OrvoCleanApp/Results/ItemTable.hpp"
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

#include <QTableView>

#include <gtest/gtest.h>

#include <algorithm>

using namespace orvo;
using namespace orvo::test;

namespace {

std::string desktopEntry(const std::string& body) { return "[Desktop Entry]\nType=Application\n" + body; }

using AppsResultsTest = WidgetFixture;

} // namespace

TEST_F(AppsResultsTest, AScriptLauncherOfTheUsersOwnIsListedAsTheirsAtItsScriptsSize) {
    FakeDpkg dpkg(temp);
    const std::string python = execArgument((temp / "usr/bin/python3").native());
    dpkg.install(
        {.name = "python3.11-minimal", .files = {{"/usr/bin/python3", "interpreter"}}, .installedSize = 6'900});
    dpkg.install({.name = "viewer",
                  .files = {{"/usr/share/applications/org.example.Viewer.desktop",
                             desktopEntry("Name=Viewer\nExec=viewer %f\n")}},
                  .installedSize = 3'584});
    temp.write("home/bin/budget.py", std::string(1'234, 'b'));
    const URL budget = temp.write("home/.local/share/applications/budget.desktop",
                                  desktopEntry("Name=Budget\nExec=" + python + " ~/bin/budget.py\n"));
    temp.folder("home/Downloads");

    AppsOptions options;
    options.appRoots = {home / ".local/share/applications", temp / "usr/share/applications"};
    options.home = home;
    AppsScanner::Desktop desktop;
    desktop.userApplications = home / "Applications";
    auto database = platform::PackageDatabase::load(temp.path());
    desktop.packaged = AppsScanner::Desktop::packagedIn(temp.path(), [database] { return database; });
    desktop.removedPrograms = [] { return std::vector<std::string>{}; };
    auto scanner = std::make_shared<AppsScanner>(
        options, [] { return AppsScanner::LastOpened(AppsScanner::noDate); }, [](const std::string&) { return false; },
        [](const std::string&) { return false; }, AppsScanner::UnloadAgent{}, std::move(desktop));
    auto session = makeSession(scanner);
    session->setScope({home / "Downloads"});
    scan(session);
    ASSERT_EQ(session->phase(), Session::Phase::results);

    // The launcher stands for the script it runs: its size, and no part shared
    // with other findings (the interpreter's package is none of its own).
    const auto& items = session->result()->items;
    const auto launcher =
        std::find_if(items.begin(), items.end(), [&](const ScanItem& item) { return item.url == budget; });
    ASSERT_NE(launcher, items.end());
    EXPECT_EQ(launcher->logicalSize, 1'234);
    EXPECT_EQ(launcher->badge, std::string(S::badgeOther));
    EXPECT_FALSE(launcher->tags.contains(std::string(SharedParts::tag)));

    ResultsServices services;
    services.now = [] { return Date::now(); };
    ResultsView results(ToolId::apps, session, services);
    results.resize(1180, 720);
    results.show();
    settle();
    const auto visible = results.visible();
    const auto row = std::find(visible.begin(), visible.end(), budget);
    ASSERT_NE(row, visible.end());
    const int at = static_cast<int>(row - visible.begin());

    // The package manager's group holds the viewer alone; "Other" the launcher.
    std::vector<std::string> groups;
    for (const auto& sidebarRow : results.sidebarModel()->rows())
        if (sidebarRow.title == QString::fromStdString(S::shown(S::badgeAppStore)) ||
            sidebarRow.title == QString::fromStdString(S::shown(S::badgeOther)))
            groups.push_back(sidebarRow.title.toStdString() + " | " + SidebarModel::detail(sidebarRow).toStdString());
    EXPECT_EQ(groups, (std::vector<std::string>{"Package manager | 1 · 3.7 MB",
                                                "Other | 1 · " + platform::formatByteCount(launcher->allocatedSize)}));

    results.table()->selectionModel()->select(results.tableModel()->index(at, 0),
                                              QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    settle();
    saveScreen(results, "results-apps-script-launcher");
}

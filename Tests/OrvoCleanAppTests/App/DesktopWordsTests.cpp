// What this desktop shows in place of another system's words, keys and
// places: the main window's menus and their Ctrl keys, every screen of the
// application as it starts (the permissions, photos library and snapshots
// screens once their contents have arrived), every pane of the settings window,
// and the desktop's counterparts of the settings
// panes and utilities the buttons name. With pictures of the results screen's
// context menu, the completion screen and the startup tool's login items.

#include "OrvoCleanAppTests/Support/LiveApplicationFixture.hpp"
#include "OrvoCleanAppTests/Support/ActionScreenFixture.hpp"
#include "OrvoCleanApp/App/OrvoCleanApp.hpp"
#include "OrvoCleanApp/Permissions/AppPermissionsView.hpp"
#include "OrvoCleanApp/Results/ResultsView.hpp"
#include "OrvoCleanApp/Scan/ScopeView.hpp"
#include "OrvoCleanApp/Settings/SettingsView.hpp"
#include "OrvoCleanApp/Services/DesktopServices.hpp"
#include "OrvoCleanApp/Shell/ContentView.hpp"
#include "OrvoCleanApp/Shell/MainMenu.hpp"
#include "OrvoCleanApp/Shell/MainWindow.hpp"
#include "OrvoCleanApp/Shell/NavPillar.hpp"
#include "OrvoCleanApp/Style/Widgets.hpp"
#include "OrvoCleanApp/Tools/CompletionView.hpp"
#include "OrvoCore/System/AppPermissions.hpp"
#include "OrvoCore/Text/Fixed/Apps.hpp"
#include "OrvoCore/Text/Fixed/CloudDownloads.hpp"
#include "OrvoCore/Text/Fixed/Downloads.hpp"
#include "OrvoCore/Text/Fixed/IgnoreList.hpp"
#include "OrvoCore/Text/Fixed/LargeOld.hpp"
#include "OrvoCore/Text/Fixed/MailAttachments.hpp"
#include "OrvoCore/Text/Fixed/Startup.hpp"
#include "OrvoCore/Text/Fixed/TrashBins.hpp"
#include "OrvoCore/Text/S.hpp"
#include "OrvoCoreTests/Text/ForeignNames.hpp"
#include "OrvoScanners/Startup/StartupScanner.hpp"
#include "Support/ScopedEnvironment.hpp"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QItemSelectionModel>
#include <QRegularExpression>
#include <QTableView>
#include <QTest>
#include <QUndoStack>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

using namespace orvo;
using namespace orvo::test;
namespace fs = std::filesystem;

namespace {

// Every action of a menu bar or menu, submenus included.
void collectActions(const QList<QAction*>& actions, std::vector<QAction*>& into) {
    // Separators carry no words and are skipped. A submenu's own action is added before its
    // contents, depth first.
    for (QAction* action : actions) {
        if (action->isSeparator()) continue;
        into.push_back(action);
        if (QMenu* sub = action->menu()) collectActions(sub->actions(), into);
    }
}

// Flattens every action reachable from the window's menu bar, submenus included.
std::vector<QAction*> menuActions(QMainWindow& window) {
    std::vector<QAction*> all;
    collectActions(window.menuBar()->actions(), all);
    return all;
}

// The words a widget tree puts on the screen: titles, labels, buttons, fields'
// hints, list and table rows with their headers, tooltips and spoken names.
std::vector<std::string> wordsOn(QWidget& root) {
    // Empty texts are dropped, so only words that show are checked.
    std::vector<std::string> words;
    auto add = [&](const QString& text) {
        if (!text.isEmpty()) words.push_back(text.toStdString());
    };
    std::vector<QWidget*> widgets = {&root};
    for (QWidget* child : root.findChildren<QWidget*>()) widgets.push_back(child);
    for (QWidget* widget : widgets) {
        // The root is always read, even when it is hidden; children only when they are visible
        // relative to the root.
        if (!widget->isVisibleTo(&root) && widget != &root) continue;
        add(widget->windowTitle());
        add(widget->toolTip());
        add(widget->accessibleName());
        if (auto* label = qobject_cast<QLabel*>(widget)) add(label->text());
        if (auto* button = qobject_cast<QAbstractButton*>(widget)) add(button->text());
        if (auto* field = qobject_cast<QLineEdit*>(widget)) add(field->placeholderText());
        if (auto* box = qobject_cast<QComboBox*>(widget))
            for (int i = 0; i < box->count(); ++i) add(box->itemText(i));
        // Item views contribute their column headers and, for each cell, its display and tooltip
        // text.
        if (auto* view = qobject_cast<QAbstractItemView*>(widget); view && view->model()) {
            QAbstractItemModel* model = view->model();
            for (int column = 0; column < model->columnCount(); ++column)
                add(model->headerData(column, Qt::Horizontal).toString());
            // Reading stops at 200 rows, which bounds the time spent on a long list or table.
            for (int row = 0; row < std::min(model->rowCount(), 200); ++row)
                for (int column = 0; column < model->columnCount(); ++column) {
                    add(model->index(row, column).data(Qt::DisplayRole).toString());
                    add(model->index(row, column).data(Qt::ToolTipRole).toString());
                }
        }
        // Action texts cover context actions attached to the widget.
        for (QAction* action : widget->actions()) add(action->text());
    }
    return words;
}

// Fails once for each text that names another system's facility.
void expectNoForeignNames(const std::vector<std::string>& words, const std::string& where) {
    for (const auto& text : words) {
        const auto names = foreignNamesIn(text);
        // googletest builds the streamed message only when the check fails, so front() is read
        // only when names is non-empty.
        EXPECT_TRUE(names.empty()) << where << ": \"" << text << "\" names " << names.front();
    }
}

// A window with the menus, over commands that only count.
class MenuTest : public ::testing::Test {
protected:
    // A bare main window and undo stack for MainMenu, with counters the menu's commands increment
    // instead of doing anything.
    QMainWindow window;
    QUndoStack undo;
    int quits = 0, settings = 0, uninstalls = 0;

    // Without settings, openSettings is passed as nullptr, which the second test expects to remove
    // the settings item.
    void install(bool withSettings) {
        MainMenu::install(window, {.quit = [this] { ++quits; },
                                   .openSettings = withSettings ? std::function<void()>([this] { ++settings; }) : nullptr,
                                   .uninstallSelf = [this] { ++uninstalls; },
                                   .undo = &undo});
        // A plain widget: a text field would take Ctrl+Z for its own undo.
        auto* inside = new QWidget(&window);
        // Strong focus lets the plain widget hold the focus that the key clicks below are sent to;
        // the window owns it as its parent.
        inside->setFocusPolicy(Qt::StrongFocus);
        window.setCentralWidget(inside);
        window.show();
        // The window is made active and events are processed so shortcuts answer to key clicks
        // sent to a child.
        QApplication::setActiveWindow(&window);
        inside->setFocus();
        QCoreApplication::processEvents();
    }
    // Menu actions are found by object name.
    QAction* action(const char* name) { return window.findChild<QAction*>(name); }
};

// A command that counts its undoing.
class CountedCommand final : public QUndoCommand {
public:
    // The command's text comes from S::ignoreUndoName. The counter is held by reference, so it
    // must outlive the command, which the stack owns once pushed.
    CountedCommand(int& undone) : QUndoCommand(qshown(S::ignoreUndoName)), undone_(undone) {}
    void undo() override { ++undone_; }
    void redo() override {}

private:
    int& undone_;
};

} // namespace

TEST_F(MenuTest, EachCommandShowsItsCtrlKeyAndAnswersToIt) {
    install(true);
    struct Case {
        const char* name;
        std::string title;
        std::string keys; // as the menu shows them
    };
    // Each case gives the action's object name, its title, and its key as the menu shows it; the
    // uninstall item has no key, hence the empty string.
    const std::vector<Case> cases = {
        {"settings", "Settings", "Ctrl+,"},
        {"uninstallSelf", "Uninstall Orvo Clean\u2026", ""},
        {"quit", "Quit", "Ctrl+Q"},
        {"undo", "Undo", "Ctrl+Z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QAction* found = action(c.name);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->text().toStdString(), c.title);
        // NativeText gives the key as the menu displays it on this platform.
        EXPECT_EQ(found->shortcut().toString(QKeySequence::NativeText).toStdString(), c.keys);
        // Ctrl, never the original platform's Command key (Qt's Meta here).
        EXPECT_FALSE(found->shortcut()[0].keyboardModifiers() & Qt::MetaModifier);
    }
    std::vector<std::string> menus;
    for (QAction* top : window.menuBar()->actions()) menus.push_back(top->text().toStdString());
    // Exactly two top-level menus, in this order.
    EXPECT_EQ(menus, (std::vector<std::string>{"Orvo Clean", "Edit"}));

    // The keys work from wherever the focus is in the window.
    QWidget* focused = window.centralWidget();
    // Keys are sent to the central widget, not to the menu.
    QTest::keyClick(focused, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(quits, 1);
    QTest::keyClick(focused, Qt::Key_Comma, Qt::ControlModifier);
    EXPECT_EQ(settings, 1);
    // The uninstall item has no key, so it is triggered directly.
    action("uninstallSelf")->trigger();
    EXPECT_EQ(uninstalls, 1);

    // Undo names what it undoes, and is off when there is nothing to undo.
    EXPECT_FALSE(action("undo")->isEnabled());
    int undone = 0;
    // Pushing the command gives the stack something to undo and puts the command's text into the
    // Undo item's title.
    undo.push(new CountedCommand(undone));
    EXPECT_TRUE(action("undo")->isEnabled());
    EXPECT_EQ(action("undo")->text().toStdString(), "Undo Ignore List Change");
    // Ctrl+Z runs the command's undo once, which empties the undo side of the stack and turns the
    // item off again.
    QTest::keyClick(focused, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(undone, 1);
    EXPECT_FALSE(action("undo")->isEnabled());
}

TEST_F(MenuTest, WithoutASettingsWindowThereIsNoSettingsItem) {
    install(false);
    EXPECT_FALSE(action("settings"));
    // With no settings item, Ctrl+comma reaches no command and the counter stays at zero.
    QTest::keyClick(window.centralWidget(), Qt::Key_Comma, Qt::ControlModifier);
    EXPECT_EQ(settings, 0);
    EXPECT_TRUE(action("quit"));
}

// The application as it starts, over a temporary home.
class RunningApplication : public LiveApplicationFixture {};

TEST_F(RunningApplication, NoMenuNorScreenNamesAnotherSystemsFacility) {
    OrvoCleanApp app(system());
    MainWindow& window = app.mainWindow();
    // A fixed size keeps the saved pictures alike from run to run.
    window.resize(1180, 720);
    window.show();
    settle();

    // The menus: the desktop's words, Ctrl keys, each shown in its menu.
    const auto actions = menuActions(window);
    // Object names of every menu action, used to check that the three required items exist.
    std::set<std::string> names;
    for (QAction* action : actions) {
        names.insert(action->objectName().toStdString());
        expectNoForeignNames({action->text().toStdString(), action->toolTip().toStdString()}, "menu");
        // Every key of every shortcut is checked, not only the first.
        for (const QKeySequence& keys : action->shortcuts())
            for (int i = 0; i < keys.count(); ++i) EXPECT_FALSE(keys[i].keyboardModifiers() & Qt::MetaModifier);
    }
    EXPECT_TRUE(names.count("quit") && names.count("undo") && names.count("uninstallSelf"));
    EXPECT_EQ(window.findChild<QAction*>("quit")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
    EXPECT_EQ(window.findChild<QAction*>("undo")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Z));

    // Every screen the sidebar and its tabs lead to.
    std::set<std::string> seen;
    // Each pillar's default screen and each of its tabs. The seen set visits a screen reached from
    // more than one place only once.
    for (const auto& pillar : NavPillar::allCases()) {
        std::vector<std::string> screens = {pillar.defaultScreen()};
        for (const auto& tab : pillar.tabs()) screens.push_back(tab.id);
        for (const auto& id : screens) {
            if (!seen.insert(id).second) continue;
            app.state().setSelectedScreen(id);
            settle();
            expectNoForeignNames(wordsOn(window), id);
        }
    }
    EXPECT_TRUE(seen.count("cloud") && seen.count("startup") && seen.count("security"));

    // The screens whose contents arrive after they are shown, once they have.
    for (const char* id : {"permissions", "photosLibrary", "snapshots"}) {
        // These three are shown a second time, after their contents have had time to arrive.
        SCOPED_TRACE(id);
        ASSERT_TRUE(seen.count(id));
        app.state().setSelectedScreen(id);
        settle();
        if (id == std::string("permissions")) {
            // The permissions screen is read only once its listing has arrived.
            ASSERT_TRUE(waitFor([&] {
                auto* permissions = window.findChild<AppPermissionsView*>();
                return permissions && permissions->listing().has_value();
            }));
            // Only what the store holds: no list of another system's panes in its place.
            EXPECT_TRUE(window.findChildren<QWidget*>(QRegularExpression("^permPane\\.")).isEmpty());
            // The fallback is expected only when the flatpak permission store path does not exist.
            if (!fs::exists(PortalPermissions::flatpak)) {
                EXPECT_TRUE(window.findChild<QWidget*>("permissionsFallback"));
            }
        }
        if (id == std::string("photosLibrary")) {
            EXPECT_TRUE(window.findChild<QWidget*>("photosOpenSimilar"));
        }
        expectNoForeignNames(wordsOn(window), id);
        if (id == std::string("permissions")) saveScreen(window, "desktop-words-permissions");
        if (id == std::string("photosLibrary")) saveScreen(window, "desktop-words-photos-library");
    }

    // Every pane of the settings window.
    app.settingsWindow().open();
    // Gives the settings window time to open before it is looked up.
    settle();
    ASSERT_TRUE(app.settingsWindow().window());
    auto* settings = app.settingsWindow().window()->findChild<SettingsView*>();
    ASSERT_TRUE(settings);
    // Each pane is selected by its numeric id and then read.
    for (const auto& pane : SettingsView::panes()) {
        SCOPED_TRACE(pane.id);
        settings->setTab(pane.id);
        settle();
        expectNoForeignNames(wordsOn(*app.settingsWindow().window()), "settings pane " + std::to_string(pane.id));
    }
    // Pane 6 is left showing for the saved picture.
    settings->setTab(6);
    settle();
    saveScreen(*app.settingsWindow().window(), "desktop-words-settings-user-junk");
    app.settingsWindow().window()->close();
    settle();

    // Pictures: a tool that isn't available here, and the application's menu.
    app.state().setSelectedScreen("cloud");
    settle();
    saveScreen(window, "desktop-words-cloud-tool");
    // The application menu, found by object name, is opened just inside the window's top left
    // corner for its picture.
    QMenu* appMenu = window.findChild<QMenu*>("appMenu");
    ASSERT_TRUE(appMenu);
    appMenu->popup(window.mapToGlobal(QPoint(10, 30)));
    settle();
    saveScreen(*appMenu, "desktop-words-app-menu");
    appMenu->hide();
}

TEST(DesktopPrograms, TheDesktopsOwnProgramsFirstAndOnlyExecutablesInAbsoluteFolders) {
    TempFolder temp;
    // Writes a one-line shell script and gives it all owner permissions, or only read and write
    // when not executable.
    auto program = [&](const std::string& folder, const std::string& name, bool executable = true) {
        const URL file = temp.write(fs::path(folder) / name, "#!/bin/sh\n");
        fs::permissions(file, executable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
        return file.string();
    };
    const std::string gnomeMonitor = program("bin", "gnome-system-monitor");
    const std::string gnomeSettings = program("bin", "gnome-control-center");
    const std::string plasmaMonitor = program("kde", "plasma-systemmonitor");
    const std::string kdeSettings = program("kde", "systemsettings");
    // This folder comes first on the search path, yet its only program lacks the execute bit, so
    // it must be passed over.
    program("plain", "xfce4-taskmanager", false); // not executable
    // Search path order: plain, the relative folder relative/bin, an empty entry, then bin and
    // kde.
    const std::string path = (temp.path() / "plain").string() + ":relative/bin::" + (temp.path() / "bin").string() +
                             ":" + (temp.path() / "kde").string();

    struct Case {
        const char* desktop;
        std::optional<std::string> monitor, settings;
    };
    // GNOME is recognised inside a colon-separated list, and KDE regardless of case. Any other
    // desktop, or none, falls back to the GNOME programs found in bin.
    const std::vector<Case> cases = {
        {"GNOME", gnomeMonitor, gnomeSettings},
        {"ubuntu:GNOME", gnomeMonitor, gnomeSettings},
        {"KDE", plasmaMonitor, kdeSettings},
        {"kde", plasmaMonitor, kdeSettings},
        // Another desktop, or none named: the first of the common ones installed.
        {"XFCE", gnomeMonitor, gnomeSettings},
        {"", gnomeMonitor, gnomeSettings},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.desktop);
        const auto found = DesktopPrograms::installed(path, c.desktop);
        EXPECT_EQ(found.systemMonitor, c.monitor);
        EXPECT_EQ(found.settings, c.settings);
    }
    // Only the relative folder holds one: it is never looked in.
    const fs::path here = fs::current_path();
    // With the working folder moved to temp, relative/bin would resolve to a real executable, yet
    // it must still not be found. The old working folder is restored afterwards.
    fs::current_path(temp.path());
    program("relative/bin", "mate-system-monitor");
    EXPECT_EQ(findProgram({"mate-system-monitor"}, "relative/bin:" + (temp.path() / "plain").string()), std::nullopt);
    fs::current_path(here);
    // An empty search path finds nothing at all.
    EXPECT_EQ(DesktopPrograms::installed("", "GNOME"), DesktopPrograms{});
}

TEST(DesktopPlaces, EachPaneOpensTheDesktopsCounterpartOrNothing) {
    const DesktopPrograms programs{"/usr/bin/gnome-system-monitor", "/usr/bin/gnome-control-center"};
    // A fixed autostart address, so the expected places can be written out in full.
    auto autostart = [] { return std::string("file:///home/someone/.config/autostart"); };
    using Kind = DesktopPlace::Kind;
    struct Case {
        SystemPane pane;
        std::optional<DesktopPlace> withPrograms, without;
    };
    const std::optional<DesktopPlace> none;
    const DesktopPlace folder{Kind::address, "file:///home/someone/.config/autostart"};
    // Login items open the autostart folder with or without programs. The monitor and settings
    // panes open a program only when it was found. All other panes have no counterpart.
    const std::vector<Case> cases = {
        {SystemPane::loginItems, folder, folder},
        {SystemPane::activityMonitor, DesktopPlace{Kind::program, "/usr/bin/gnome-system-monitor"}, none},
        {SystemPane::notifications, DesktopPlace{Kind::program, "/usr/bin/gnome-control-center"}, none},
        {SystemPane::permissions, DesktopPlace{Kind::program, "/usr/bin/gnome-control-center"}, none},
        {SystemPane::helperApproval, none, none},
        {SystemPane::fullDiskAccess, none, none},
        {SystemPane::timeMachine, none, none},
        {SystemPane::photos, none, none},
        {SystemPane::softwareUpdate, none, none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.pane));
        EXPECT_EQ(counterpart(c.pane, programs, autostart), c.withPrograms);
        EXPECT_EQ(counterpart(c.pane, DesktopPrograms{}, autostart), c.without);
        // Nothing ever hands the desktop another system's address.
        for (const auto& place : {counterpart(c.pane, programs, autostart), counterpart(c.pane, {}, autostart)})
            if (place) {
                EXPECT_TRUE(place->target.starts_with("/") || place->target.starts_with("file:///")) << place->target;
            }
    }
}

// Pictures of the new wording, for a person to look at.
class DesktopWordsPictures : public ActionScreenFixture {};

// The detail pane shows what scanners stored with a finding: its reason ("Why
// it's listed") and its badge, in this desktop's words, as the table does.
TEST_F(DesktopWordsPictures, TheDetailPaneShowsStoredReasonsAndBadgesInTheDesktopsWords) {
    // What the fake scanner stores for each finding, and what the detail pane must show back.
    struct Stored {
        std::string name;
        std::string reason;
        std::optional<std::string> badge;
    };
    const std::vector<Stored> stored = {
        {"old.iso", std::string(S::largeReasonModified), std::nullopt},
        {"Editor.AppImage", S::appReason("org.example.Editor"), std::string(S::badgeAppStore)},
        {"tool", S::appReason(std::nullopt), std::string(S::badgeInstalled)},
        {"Trash", std::string(S::trashMailReason), std::nullopt},
        {"attachment.pdf", std::string(S::mailDownloadsReason), std::nullopt},
        {"cached.pdf", std::string(S::mailAttachmentReason), std::nullopt},
        {"photo.jpg", std::string(S::cloudReason), std::nullopt},
        {"setup.bin", S::downloadReason(std::nullopt, std::nullopt), std::nullopt},
        {"agent.desktop", S::whyLibraryProgram("/home/someone/.local/bin/tool"), std::nullopt},
        {"helper.desktop", S::strongByAgent("Editor"), std::string(S::badgeStrong)},
    };
    // Each stored entry becomes a small file under found, with 4096 bytes and the stored reason
    // and badge.
    auto session = makeSession(std::make_shared<FakeScanner>("largeOld", [&](ScanContext& context) {
        for (const auto& each : stored) {
            ScanItem item;
            item.url = temp.write(fs::path("found") / each.name, "x");
            item.logicalSize = item.allocatedSize = 4096;
            item.reason = each.reason;
            item.badge = each.badge;
            context.add(item);
        }
    }));
    session->setScope({temp / "found"});
    session->startScan();
    // Runs the main loop until the scan is no longer busy.
    ASSERT_TRUE(main->runUntil([&] { return !session->isBusy(); }));
    ResultsServices services;
    services.now = [] { return Date::now(); };
    ResultsView results(ToolId::largeOld, session, services);
    results.resize(1180, 720);
    results.show();
    settle();
    // Each visible row is selected in turn, so the detail pane shows that finding.
    for (std::size_t row = 0; row < results.visible().size(); ++row) {
        const QModelIndex at = results.tableModel()->index(static_cast<int>(row), 0);
        results.table()->selectionModel()->select(at, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        settle();
        QWidget* pane = results.findChild<QWidget*>("detailPane");
        ASSERT_TRUE(pane);
        const std::string where = "detail pane of " + results.visible()[row].filename().string();
        expectNoForeignNames(wordsOn(*pane), where);
        auto* reason = pane->findChild<QLabel*>("detailReason");
        ASSERT_TRUE(reason);
        // The entry is matched by file name, so the check holds whatever order the table lists the
        // rows in.
        const auto found = std::find_if(stored.begin(), stored.end(), [&](const Stored& each) {
            return each.name == results.visible()[row].filename().string();
        });
        ASSERT_NE(found, stored.end());
        EXPECT_EQ(reason->text().toStdString(), S::shown(found->reason)) << where;
        if (found->name == "old.iso") {
            // For old.iso the reason is also checked word for word.
            EXPECT_EQ(reason->text().toStdString(),
                      "Large. The desktop has no \u201Clast opened\u201D date for it, so its modification date is shown.");
            saveScreen(*pane, "desktop-words-detail-large-old");
        }
    }
}

TEST_F(DesktopWordsPictures, TheContextMenuTheStartupToolAndTheCompletionScreen) {
    // The results screen's context menu over an app.
    auto scanner = std::make_shared<FakeScanner>("apps", [this](ScanContext& context) {
        for (const char* name : {"Editor.AppImage", "notes.txt"}) {
            ScanItem item;
            item.url = temp.write(fs::path("found") / name, "x");
            item.logicalSize = item.allocatedSize = 4096;
            context.add(item);
        }
    });
    auto session = makeSession(scanner);
    session->setScope({temp / "found"});
    session->startScan();
    ASSERT_TRUE(main->runUntil([&] { return !session->isBusy(); }));
    ResultsServices services;
    services.now = [] { return Date::now(); };
    ResultsView results(ToolId::apps, session, services);
    results.resize(1180, 620);
    results.show();
    settle();
    // The caller owns the returned menu, which is built for the notes.txt row.
    std::unique_ptr<QMenu> menu(results.contextMenu({temp / "found/notes.txt"}));
    menu->popup(results.mapToGlobal(QPoint(300, 200)));
    settle();
    // The first entry points to the desktop's file manager.
    EXPECT_EQ(menu->actions().front()->text().toStdString(), "Show in File Manager");
    saveScreen(*menu, "desktop-words-context-menu");
    menu->hide();

    // The startup tool's results: its banner and button in the desktop's words.
    const URL entry = temp.write("autostart/tool.desktop", "[Desktop Entry]\n");
    auto startup = makeSession(std::make_shared<FakeScanner>("startup", [entry](ScanContext& context) {
        ScanItem item;
        item.url = entry;
        item.category = std::string(S::startupUserCategory);
        context.add(item);
    }));
    startup->setScope({temp / "autostart"});
    startup->startScan();
    ASSERT_TRUE(main->runUntil([&] { return !startup->isBusy(); }));
    // After the fake scan, the session's scanner is replaced by the real startup scanner before
    // the results view is built over it.
    startup->setScanner(std::make_shared<StartupScanner>(AppsOptions{}, LaunchControl{}));
    std::vector<std::string> opened;
    // Only login items have a place here, an autostart folder address.
    services.places.placeOf = [](SystemPane pane) -> std::optional<DesktopPlace> {
        if (pane != SystemPane::loginItems) return std::nullopt;
        return DesktopPlace{DesktopPlace::Kind::address, "file:///home/someone/.config/autostart"};
    };
    // Opening records the target instead of opening anything.
    services.places.open = [&](const DesktopPlace& place) { opened.push_back(place.target); };
    ResultsView startupResults(ToolId::startup, startup, services);
    startupResults.resize(1180, 620);
    startupResults.show();
    settle();
    auto* open = startupResults.findChild<QPushButton*>("openLoginItems");
    ASSERT_TRUE(open);
    EXPECT_EQ(open->text().toStdString(), "Open Autostart Folder");
    open->click();
    // One click opens exactly the autostart address, once.
    EXPECT_EQ(opened, std::vector<std::string>{"file:///home/someone/.config/autostart"});
    expectNoForeignNames(wordsOn(startupResults), "startup results");
    saveScreen(startupResults, "desktop-words-startup-results");

    // The completion screen after a move to the Trash.
    auto done = plannedSession({"a", "b"}, 250000);
    done->confirm();
    finish(done);
    // The completion view is built with null services and a closing action that does nothing.
    CompletionView completion(done, ActionServices{nullptr, nullptr, [] {}});
    completion.resize(900, 520);
    completion.show();
    settle();
    expectNoForeignNames(wordsOn(completion), "completion");
    saveScreen(completion, "desktop-words-completion");
}

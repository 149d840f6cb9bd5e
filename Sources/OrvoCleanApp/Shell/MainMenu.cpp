/*
 * Builds the window's menu bar from MainMenuCommands. Each command that is present becomes an
 * action in the application menu. An absent command is left out, along with its separator. Edit is
 * added only when an undo stack is given. Every action gets an object name and a window-wide
 * shortcut context.
 */
#include "OrvoCleanApp/Shell/MainMenu.hpp"

#include "OrvoCleanApp/Style/Widgets.hpp"
#include "OrvoCore/Text/DesktopWording.hpp"
#include "OrvoCore/Text/Fixed/Application.hpp"
#include "OrvoCore/Text/Fixed/IgnoreList.hpp"
#include "OrvoCore/Text/Fixed/Removal.hpp"
#include "OrvoCore/Text/Fixed/SelfUpdate.hpp"
#include "OrvoCore/Text/Fixed/Uninstall.hpp"

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QUndoStack>

namespace orvo::MainMenu {

namespace {

// An empty key sequence leaves the action without a shortcut.
QAction* command(QMenu* menu, std::string_view title, const char* name, const QKeySequence& keys,
                 const std::function<void()>& run) {
    QAction* action = menu->addAction(qshown(title));
    action->setObjectName(QString::fromLatin1(name));
    if (!keys.isEmpty()) action->setShortcut(keys);
    // Window-wide, so the key works wherever the focus is in the window.
    action->setShortcutContext(Qt::WindowShortcut);
    // run is copied into the lambda, so the action keeps working after the commands struct is
    // gone. With the menu as the context object, the connection ends when the menu is deleted.
    QObject::connect(action, &QAction::triggered, menu, [run] { run(); });
    return action;
}

} // namespace

void install(QMainWindow& window, const MainMenuCommands& commands) {
    QMenuBar* bar = window.menuBar();
    bar->setObjectName(QStringLiteral("menuBar"));

    QMenu* app = bar->addMenu(qshown(S::appName));
    app->setObjectName(QStringLiteral("appMenu"));
    if (commands.openAllTools) command(app, S::allTools, "allTools", {}, commands.openAllTools);
    if (commands.openLog) command(app, S::viewLog, "viewLog", {}, commands.openLog);
    // This separator is added only when at least one of the two items above it was added, so the
    // menu never begins with a separator.
    if (commands.openAllTools || commands.openLog) app->addSeparator();
    if (commands.openSettings) {
        command(app, S::settingsWindow, "settings", settingsKeys, commands.openSettings);
        app->addSeparator();
    }
    if (commands.checkForUpdates) {
        command(app, S::checkForUpdates, "checkForUpdates", {}, commands.checkForUpdates);
        app->addSeparator();
    }
    if (commands.uninstallSelf) {
        command(app, S::uninstallSelf, "uninstallSelf", {}, commands.uninstallSelf);
        app->addSeparator();
    }
    if (commands.openMenuBarWindow) {
        command(app, S::statusWindow, "menuBarWindow", {}, commands.openMenuBarWindow);
        app->addSeparator();
    }
    if (commands.quit) command(app, S::quit, "quit", quitKeys, commands.quit);

    if (commands.undo) {
        QMenu* edit = bar->addMenu(qshown(S::editMenu));
        edit->setObjectName(QStringLiteral("editMenu"));
        // "Undo Ignore List Change" while there is something to undo.
        QAction* undo = commands.undo->createUndoAction(edit, qshown(S::undo));
        undo->setObjectName(QStringLiteral("undo"));
        undo->setShortcut(undoKeys);
        // Window-wide like the other actions, so Ctrl+Z works wherever the focus is in the window.
        undo->setShortcutContext(Qt::WindowShortcut);
        edit->addAction(undo);
    }
}

} // namespace orvo::MainMenu

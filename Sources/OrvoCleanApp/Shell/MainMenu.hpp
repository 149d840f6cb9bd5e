#pragma once
// The main window's menus, in this desktop's wording and with its keys: the
// application's menu (Settings, Uninstall Orvo Clean…, Quit) and Edit (Undo).
// Where the original platform gave a Command shortcut, Ctrl with the same key:
// Ctrl+, opens the settings, Ctrl+Q quits, Ctrl+Z undoes; each shows in its menu.

#include <QKeySequence>

#include <functional>

class QMainWindow;
class QUndoStack;

namespace orvo {

struct MainMenuCommands {
    // Quits through the application's one way out (it asks first while a tool is busy).
    std::function<void()> quit;
    // Opens the settings; absent while the application has no settings window,
    // and the menu leaves the item out.
    std::function<void()> openSettings;
    std::function<void()> uninstallSelf;
    // "Check for Updates…", just before Uninstall; absent leaves it out.
    std::function<void()> checkForUpdates;
    // Opens the menu-bar window from the main window, where the desktop has no
    // tray to hold its icon; absent leaves it out.
    std::function<void()> openMenuBarWindow;
    // Opens the action log window, where Put Back stays reachable after Done;
    // absent leaves it out.
    std::function<void()> openLog;
    // Shows the all-tools screen in the main window; absent leaves it out.
    std::function<void()> openAllTools;
    // The window's undo history; null leaves Undo out.
    QUndoStack* undo = nullptr;
};

namespace MainMenu {
inline const QKeySequence quitKeys{QKeySequence(Qt::CTRL | Qt::Key_Q)};
inline const QKeySequence settingsKeys{QKeySequence(Qt::CTRL | Qt::Key_Comma)};
inline const QKeySequence undoKeys{QKeySequence(Qt::CTRL | Qt::Key_Z)};

// Fills the window's menu bar. The actions carry object names ("quit",
// "settings", "checkForUpdates", "uninstallSelf", "menuBarWindow", "allTools", "viewLog", "undo") for
// tests to find them by.
void install(QMainWindow& window, const MainMenuCommands& commands);
} // namespace MainMenu

} // namespace orvo

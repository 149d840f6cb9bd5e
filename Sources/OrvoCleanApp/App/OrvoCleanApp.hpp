#pragma once
// The application object: the main-thread executor, the one application state
// and its Qt face, the screens registered so far, and the main window.
// Made after the QApplication, on its thread.

#include "OrvoCleanApp/Shell/ScreenFactory.hpp"
#include "OrvoCleanApp/App/StartUp.hpp"

#include <QPointer>
#include <QUndoStack>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace orvo {

class ActivityGate;
class AppDelegate;
class AppState;
class AppStateObject;
class LogWindow;
class MainWindow;
class MenuBarExtra;
class WipeDownController;
class QtMainExecutor;
class SettingsWindow;

class OrvoCleanApp {
public:
    // Whether a window can be shown: a platform was chosen, or an X11 or
    // Wayland display is named in the environment.
    static bool hasDisplay();

    // What the start-up reads of the system, given the main thread's executor.
    using System = std::function<StartUpSystem(std::shared_ptr<MainExecutor>)>;

    // Throws UserError when the application state cannot be started (see startUp).
    explicit OrvoCleanApp(const System& system = StartUpSystem::live);
    ~OrvoCleanApp();
    OrvoCleanApp(const OrvoCleanApp&) = delete;
    OrvoCleanApp& operator=(const OrvoCleanApp&) = delete;

    AppState& state() const;
    ScreenFactory& screens() { return screens_; }
    MainWindow& mainWindow() const { return *window_; }
    // The one action log window ("log").
    LogWindow& logWindow() const { return *logWindow_; }
    AppDelegate& delegate() const { return *delegate_; }
    WipeDownController& wipeDown() const { return *wipeDown_; }
    // The menu-bar extra; null when the menu-bar model is not this system's own.
    MenuBarExtra* menuBarExtra() const { return menuBarExtra_.get(); }
    // Opens the one settings window, or brings it forward.
    void openSettings();
    // "Check for Updates…".
    void checkForUpdates();
    // The one settings window ("settings"), opened by the application menu and Ctrl+,.
    SettingsWindow& settingsWindow() const { return *settingsWindow_; }
    // The start-up notice about a settings file that couldn't be read, while it shows.
    QWidget* settingsNotice() const { return settingsNotice_.data(); }
    // The start-up notice about an Ignore List file that couldn't be read, while it shows.
    QWidget* ignoreListNotice() const { return ignoreListNotice_.data(); }
    // The start-up notice about a folder of cut-short moves others may write in, while it shows.
    QWidget* pendingRefusedNotice() const { return pendingRefusedNotice_.data(); }

private:
    // Tells which settings file and which Ignore List file couldn't be read and
    // where each was kept, and holds every scan back through `gate` until the
    // user has closed the notices.
    void tellUnreadableSettings(const std::shared_ptr<ActivityGate>& gate);
    // Opens one such notice, which holds the gate until it is closed.
    QWidget* tell(const std::shared_ptr<ActivityGate>& gate, const char* name, std::string_view title,
                  const std::string& text);
    void releaseNoticeGate();

    std::shared_ptr<QtMainExecutor> main_;
    std::shared_ptr<AppState> state_;
    std::unique_ptr<AppStateObject> stateObject_;
    std::unique_ptr<AppDelegate> delegate_;
    ScreenFactory screens_;
    std::unique_ptr<LogWindow> logWindow_;
    // The main window's undo history (ignoring findings from the results).
    std::unique_ptr<QUndoStack> undo_;
    std::unique_ptr<WipeDownController> wipeDown_;
    std::unique_ptr<MainWindow> window_;
    std::unique_ptr<MenuBarExtra> menuBarExtra_;
    uint64_t updaterToken_ = 0;
    std::unique_ptr<SettingsWindow> settingsWindow_;
    QPointer<QWidget> settingsNotice_;
    QPointer<QWidget> ignoreListNotice_;
    QPointer<QWidget> pendingRefusedNotice_;
    int openNotices_ = 0;
    std::shared_ptr<ActivityGate> noticeGate_; // held while a notice is unread
};

} // namespace orvo

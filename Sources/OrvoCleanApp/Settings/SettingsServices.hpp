#pragma once
// What the settings window asks of the desktop and the application around it,
// behind seams the tests replace: the file dialogs, the desktop's notification
// settings, the menu-bar model, the window's undo history and a timer.

#include "OrvoCleanApp/Services/DesktopServices.hpp"

#include <QPointer>
#include <QString>
#include <QUndoStack>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QObject;
class QWidget;

namespace orvo {

class BackgroundWork;
class MenuBarModel;

struct SettingsServices {
    using URL = std::filesystem::path;

    // Files and folders, several at once, an app folder as one item; empty when
    // the user cancelled.
    std::function<std::vector<URL>(QWidget* parent)> chooseItems;
    // Folders, several at once (the scan scope's chooser: what a scan skips
    // is a place); empty when the user cancelled.
    std::function<std::vector<URL>(QWidget* parent)> chooseFolders;
    // One JSON file to import; absent when the user cancelled.
    std::function<std::optional<URL>(QWidget* parent)> chooseImport;
    // Where to export, proposing `fileName`; absent when the user cancelled.
    std::function<std::optional<URL>(QWidget* parent, const QString& fileName)> chooseExport;
    // This desktop's notification settings, and their opening.
    DesktopPlaces places;
    // The model behind the menu-bar extra; without one the menu-bar pane shows
    // an empty form.
    std::shared_ptr<MenuBarModel> menuBar;
    // Whether assistive technology may read other apps' windows, asked without a
    // prompt. Nothing on this desktop grants that, so live() answers no.
    std::function<bool()> accessibilityTrusted;
    // The window's undo history; null when it has none.
    QPointer<QUndoStack> undo;
    // Runs `job` on the main thread after `seconds` on a monotonic clock, unless
    // `context` is gone by then.
    std::function<void(double seconds, QObject* context, std::function<void()> job)> after;
    // Where the ignore list's import runs, off the main thread; absent, it runs
    // on the main thread.
    std::shared_ptr<BackgroundWork> work;
    // Quits the application (Ctrl+Q in the window); absent, the window has no such key.
    std::function<void()> quit;

    // Qt's file dialogs, the desktop's programs, Qt's timers.
    static SettingsServices live(std::shared_ptr<MenuBarModel> menuBar, QUndoStack* undo);
};

} // namespace orvo

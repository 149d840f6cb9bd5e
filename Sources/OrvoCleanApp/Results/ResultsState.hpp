#pragma once
// What a results screen keeps while it is up, and what it asks of the desktop.
// The state starts afresh with every screen: nothing of it is stored.

#include "OrvoCleanApp/Services/DesktopServices.hpp"
#include "OrvoCleanApp/Services/LanguageModel.hpp"
#include "OrvoCore/Session/Session.hpp"

#include <QPointer>
#include <QUndoStack>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QObject;
class QWidget;

namespace orvo {

struct FilePreview;

struct ResultsState {
    // The sidebar's row: absent is "All" (see ResultsRules.hpp for the values).
    std::optional<std::string> group;
    std::string search;
    SortKey sortKey = SortKey::size();
    bool ascending = false;
    URLSet highlighted;
    bool showDetails = false;
    std::optional<URL> quickLook;
    std::optional<std::string> refusal;
    // The raw value of a content kind.
    std::optional<std::string> kind;
    // One root of the session's scope.
    std::optional<URL> location;
    std::optional<ReviewGroup> askAllCopies;
    std::optional<Session::IgnoreUndo> ignored;
};

struct ResultsServices {
    std::shared_ptr<Revealer> revealer;
    std::shared_ptr<Clipboard> clipboard;
    // This desktop's counterparts of the settings panes the screen's buttons
    // name (login items, file access), and their opening.
    DesktopPlaces places;
    // Opens the Settings window; absent while the application has none.
    std::function<void()> openSettings;
    // Asks the user for one folder; absent when the user cancelled.
    std::function<std::optional<URL>(QWidget* parent)> chooseFolder;
    // Shows a preview of the file; the preview closes on its own.
    std::function<void(const URL&)> preview;
    // Reads what the detail pane can preview of the file, off the main thread,
    // and hands it to `done` on the main thread. Absent: every preview is the
    // desktop's (`preview`).
    std::function<void(const URL&, std::function<void(FilePreview)> done)> loadPreview;
    // The on-device model that explains a finding; null or unavailable leaves
    // the explanation out.
    std::shared_ptr<LanguageModel> languageModel;
    // Adds a download-source rule offered by the tool with this module id.
    std::function<void(const std::string& key, const std::string& module)> ignoreSource;
    // The home folder the explanation words places against.
    URL home;
    std::function<Date()> now;
    // Runs `job` on the main thread after `seconds`, unless `context` is gone by then.
    std::function<void(double seconds, QObject* context, std::function<void()> job)> after;
    // The window's undo stack; null when it has none.
    QPointer<QUndoStack> undo;

    // The desktop's handlers, the folder dialog, the clock and Qt's timers.
    static ResultsServices live(QUndoStack* undo);
};

} // namespace orvo

#pragma once
// What the storage map asks of the desktop and of the rest of the application,
// behind seams the tests replace.

#include "OrvoCleanApp/Services/DesktopServices.hpp"
#include "OrvoCore/Session/Session.hpp"
// moc reads no further: the tree's headers use what moc cannot parse.
#ifndef Q_MOC_RUN
#include "OrvoScanners/StorageMap/StoragePlanner.hpp"
#endif

#include <QPointer>
#include <QUndoStack>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QObject;
class QWidget;

namespace orvo {

class StorageTree;

// Where the map of a tree was left: a map of the same tree shown again (back
// from an action's report, say) opens there rather than at the top.
struct StorageMapPlace {
    std::weak_ptr<const StorageTree> tree;
    std::string shown;                // the shown folder's path
    std::vector<std::string> back;    // the Back trail's folders, oldest first
    std::vector<std::string> forward; // the Forward trail's
    SortKey sortKey = SortKey::size();
    bool showHidden = true;
};

struct StorageMapServices {
    std::shared_ptr<Revealer> revealer;
    std::shared_ptr<Clipboard> clipboard;
    // This desktop's counterpart of the file-access settings (none here).
    DesktopPlaces places;
    // Shows a preview of the file; the preview closes on its own.
    std::function<void(const URL&)> preview;
    // Opens the confirmation sheet over `parent` for the session's plan; the
    // sheet, which closes by itself once the plan is gone.
    std::function<QWidget*(std::shared_ptr<Session>, QWidget* parent)> presentPlan;
    // Runs `job` on the main thread after `seconds`, unless `context` is gone by then.
    std::function<void(double seconds, QObject* context, std::function<void()> job)> after;
    // What a ticked folder holds on disk now, to see whether it can move whole.
    StoragePlanner::Recount recount = StoragePlanner::recountOnDisk;
    // The window's undo stack; null when it has none.
    QPointer<QUndoStack> undo;
    // Where the last map was left; none keeps no place.
    std::shared_ptr<StorageMapPlace> place;

    static StorageMapServices live(QUndoStack* undo,
                                   std::function<QWidget*(std::shared_ptr<Session>, QWidget*)> presentPlan);
};

} // namespace orvo

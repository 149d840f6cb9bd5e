/*
 * Connects the storage map to the shell. live() fills StorageMapServices with desktop-backed
 * implementations. registerStorageMapScreen gives the screen factory a builder for the storage-map
 * step, which makes a StorageMapView from the session's result tree, or a placeholder when the
 * result carries no StorageTree. The place is made once at registration and copied into every view
 * built, so each new view shares it with the previous one.
 */
#include "OrvoCleanApp/StorageMap/StorageMapScreen.hpp"

#include "OrvoCleanApp/Services/OpenWithDesktop.hpp"
#include "OrvoCleanApp/Shell/Placeholder.hpp"
#include "OrvoCleanApp/Shell/ScreenFactory.hpp"
#include "OrvoCleanApp/StorageMap/StorageMapView.hpp"
#include "OrvoCleanApp/Style/Widgets.hpp"
#include "OrvoCore/Text/Fixed/Results.hpp"
#include "OrvoCore/Text/S.hpp"

#include <QTimer>

namespace orvo {

StorageMapServices StorageMapServices::live(QUndoStack* undo,
                                            std::function<QWidget*(std::shared_ptr<Session>, QWidget*)> presentPlan) {
    StorageMapServices made;
    made.revealer = Revealer::live();
    made.clipboard = Clipboard::live();
    made.places = DesktopPlaces::live();
    made.preview = [](const URL& url) { openWithDesktop(url.native()); };
    made.presentPlan = std::move(presentPlan);
    // Seconds become whole milliseconds by truncation, so 0.25 waits 250 ms and anything under a
    // millisecond waits 0. A singleShot with a context object is dropped if that object is
    // destroyed first.
    made.after = [](double seconds, QObject* context, std::function<void()> job) {
        QTimer::singleShot(static_cast<int>(seconds * 1000), Qt::PreciseTimer, context, std::move(job));
    };
    made.recount = StoragePlanner::recountOnDisk;
    made.undo = undo;
    return made;
}

void registerStorageMapScreen(ScreenFactory& screens, StorageMapServices services) {
    // The screen is made again each time the tool comes back to its map.
    if (!services.place) services.place = std::make_shared<StorageMapPlace>();
    screens.registerStep(ToolStep::storageMap,
                         [services = std::move(services)](const ScreenContext&, const AppState::Tool& tool) -> QWidget* {
                             const auto& result = tool.session->result();
                             // dynamic_pointer_cast gives null when there is no result or its
                             // payload is not a StorageTree; either case shows the placeholder.
                             auto tree = result ? std::dynamic_pointer_cast<StorageTree>(result->payload) : nullptr;
                             if (!tree) return new Placeholder(qshown(S::details), "info.circle");
                             return new StorageMapView(tool.session, std::move(tree), services);
                         });
}

} // namespace orvo

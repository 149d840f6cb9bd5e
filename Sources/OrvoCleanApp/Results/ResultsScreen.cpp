#include "OrvoCleanApp/Results/ResultsScreen.hpp"

#include "OrvoCleanApp/Results/ResultsView.hpp"
#include "OrvoCleanApp/Style/Widgets.hpp"
#include "OrvoCleanApp/Shell/ScreenFactory.hpp"
#include "OrvoCleanApp/Services/DesktopServices.hpp"

#include <QDesktopServices>
#include <QFileDialog>
#include <QTimer>
#include <QUrl>

namespace orvo {

ResultsServices ResultsServices::live(QUndoStack* undo) {
    ResultsServices made;
    made.revealer = Revealer::live();
    made.clipboard = Clipboard::live();
    made.places = DesktopPlaces::live();
    made.chooseFolder = [](QWidget* parent) -> std::optional<URL> {
        const QString folder = QFileDialog::getExistingDirectory(parent);
        if (folder.isEmpty()) return std::nullopt;
        return URL(folder.toStdString());
    };
    made.preview = [](const URL& url) { QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(url.native()))); };
    made.now = [] { return Date::now(); };
    made.after = [](double seconds, QObject* context, std::function<void()> job) {
        QTimer::singleShot(static_cast<int>(seconds * 1000), context, std::move(job));
    };
    // The similar-photos tool adds its type here as it lands.
    made.isSimilarPhotos = [](const ModuleScanner&) { return false; };
    made.undo = undo;
    return made;
}

void registerResultsScreen(ScreenFactory& screens, ResultsServices services) {
    screens.registerStep(ToolStep::results,
                         [services = std::move(services)](const ScreenContext&, const AppState::Tool& tool) -> QWidget* {
                             return new ResultsView(tool.session, services);
                         });
}

} // namespace orvo

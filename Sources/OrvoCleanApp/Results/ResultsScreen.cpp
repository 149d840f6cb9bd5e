/*
 * Wires the results screen into the screen factory. live() fills ResultsServices with
 * desktop-backed handlers. registerResultsScreen keeps one copy of them inside the factory for the
 * results step. Each time the step is built, that copy is copied again, given the tool's
 * ignoreSource and the application's home, and handed to a new ResultsView for the tool's session.
 */
#include "OrvoCleanApp/Results/ResultsScreen.hpp"

#include "OrvoCleanApp/Results/FilePreview.hpp"
#include "OrvoCleanApp/Results/ResultsView.hpp"
#include "OrvoCleanApp/Style/Widgets.hpp"
#include "OrvoCleanApp/Shell/FolderDialog.hpp"
#include "OrvoCleanApp/Shell/ScreenFactory.hpp"
#include "OrvoCleanApp/Services/DesktopServices.hpp"
#include "OrvoCleanApp/Services/OpenWithDesktop.hpp"
#include "OrvoCleanApp/State/AppStateObject.hpp"
#include "Platform/Paths.hpp"

#include <QCoreApplication>
#include <QThreadPool>
#include <QTimer>

namespace orvo {

ResultsServices ResultsServices::live(QUndoStack* undo) {
    ResultsServices made;
    made.revealer = Revealer::live();
    made.clipboard = Clipboard::live();
    made.places = DesktopPlaces::live();
    made.chooseFolder = [](QWidget* parent) -> std::optional<URL> {
        // Takes the first chosen folder. A cancelled dialog or an empty choice gives none.
        auto chosen = chooseFolders(parent, false);
        if (!chosen || chosen->empty()) return std::nullopt;
        return chosen->front();
    };
    made.preview = [](const URL& url) { openWithDesktop(url.native()); };
    made.loadPreview = [](const URL& url, std::function<void(FilePreview)> done) {
        // Read on a pooled thread (the pool is waited for when the
        // application ends); the result comes back through the application
        // object, which outlives every screen.
        QThreadPool::globalInstance()->start([url, done = std::move(done)]() mutable {
            FilePreview preview = FilePreview::read(url);
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [done = std::move(done), preview = std::move(preview)]() mutable { done(std::move(preview)); },
                Qt::QueuedConnection);
        });
    };
    made.languageModel = LanguageModel::live();
    made.home = platform::Paths::current().home;
    made.now = [] { return Date::now(); };
    made.after = [](double seconds, QObject* context, std::function<void()> job) {
        // Seconds become whole milliseconds, cut toward zero: 1.5 gives 1500 and 0.0004 gives 0.
        QTimer::singleShot(static_cast<int>(seconds * 1000), context, std::move(job));
    };
    made.undo = undo;
    return made;
}

void registerResultsScreen(ScreenFactory& screens, ResultsServices services) {
    screens.registerStep(ToolStep::results,
                         [services = std::move(services)](const ScreenContext& context, const AppState::Tool& tool) -> QWidget* {
                             // Each screen gets its own copy, so the services kept by the factory
                             // are not changed by what is set below.
                             ResultsServices made = services;
                             const ToolRow* row = ToolRegistry::find(tool.id);
                             // A tool id the registry does not know gives no screen.
                             if (!row) return nullptr;
                             AppState& state = context.state.state();
                             // The lambda holds the AppState by reference, so the state must
                             // outlive the view that calls it.
                             made.ignoreSource = [&state](const std::string& key, const std::string& module) {
                                 state.ignoreSource(key, module);
                             };
                             // The home the application runs over, which the explanation words places against.
                             made.home = state.home();
                             return new ResultsView(row->id, tool.session, std::move(made));
                         });
}

} // namespace orvo

#include "OrvoCleanApp/App/OrvoCleanApp.hpp"

#include "OrvoCleanApp/Admin/AdminServices.hpp"
#include "OrvoCleanApp/AllTools/AllToolsView.hpp"
#include "OrvoCleanApp/Checkup/CheckupView.hpp"
#include "OrvoCleanApp/Results/ConfirmSheet.hpp"
#include "OrvoCleanApp/State/AppStateObject.hpp"
#include "OrvoCleanApp/Scan/ScanScreens.hpp"
#include "OrvoCleanApp/Log/LogView.hpp"
#include "OrvoCleanApp/PhotosLibrary/PhotosLibraryView.hpp"
#include "OrvoCleanApp/Results/ResultsScreen.hpp"
#include "OrvoCleanApp/Shell/AppDelegate.hpp"
#include "OrvoCleanApp/Shell/MainMenu.hpp"
#include "OrvoCleanApp/Shell/MainWindow.hpp"
#include "OrvoCleanApp/App/SelfUninstallCommand.hpp"
#include "OrvoCleanApp/Shell/QtMainExecutor.hpp"
#include "OrvoCleanApp/Snapshots/SnapshotsView.hpp"
#include "OrvoCleanApp/App/StartUp.hpp"
#include "OrvoCleanApp/Tools/ActionScreens.hpp"
#include "OrvoCleanApp/Permissions/AppPermissionsView.hpp"
#include "OrvoCleanApp/Services/BackgroundWork.hpp"
#include "OrvoCleanApp/MenuBar/MenuBarModel.hpp"
#include "OrvoCleanApp/Settings/SettingsView.hpp"
#include "OrvoCleanApp/Updates/AppUpdaterView.hpp"

#include <QCoreApplication>

#include <cstdlib>

namespace orvo {

namespace {
bool named(const char* variable) {
    const char* value = std::getenv(variable);
    return value && *value;
}
} // namespace

bool OrvoCleanApp::hasDisplay() { return named("QT_QPA_PLATFORM") || named("DISPLAY") || named("WAYLAND_DISPLAY"); }

OrvoCleanApp::OrvoCleanApp(const System& system) : main_(std::make_shared<QtMainExecutor>()) {
    MainExecutor::setShared(main_);
    std::shared_ptr<MenuBarModel> menuBarModel;
    try {
        StartUpSystem made = system(main_);
        // The settings window edits the menu-bar model's alert settings itself.
        menuBarModel = std::dynamic_pointer_cast<MenuBarModel>(made.menuBar);
        state_ = startUp(std::move(made));
    } catch (...) {
        MainExecutor::setShared(nullptr);
        throw;
    }
    stateObject_ = std::make_unique<AppStateObject>(state_);
    // Every way out goes through the delegate, which also starts a staged update's swap.
    delegate_ = std::make_unique<AppDelegate>(state_, main_);
    if (state_->notifier()) delegate_->install(*state_->notifier());
    registerScanScreens(screens_);
    registerAllToolsScreen(screens_);
    registerCheckupScreen(screens_, CheckupServices{[](std::shared_ptr<Session> session, QWidget* parent) -> QWidget* {
                              return ConfirmSheet::present(std::move(session), parent);
                          }});
    undo_ = std::make_unique<QUndoStack>();
    ResultsServices results = ResultsServices::live(undo_.get());
    results.openSettings = [this] { settingsWindow_->open(); };
    registerResultsScreen(screens_, std::move(results));
    logWindow_ = std::make_unique<LogWindow>(state_->log(), LogView::liveSaveDialog());
    registerActionScreens(screens_, ActionServices{Revealer::live(), Clipboard::live(), [this] { logWindow_->open(); }});
    // The permission store's and the package manager's questions run on these
    // threads, which outlive the screens that ask them.
    auto background = std::make_shared<BackgroundWork>(main_);
    registerPermissionsScreen(screens_, PermissionsServices::live(background));
    registerUpdaterScreen(screens_, UpdaterServices::live(background));
    registerPhotosLibraryScreen(screens_, PhotosLibraryServices::live(main_, [this] { logWindow_->open(); }));
    registerAdminScreens(screens_, [] { return AdminServices::live(); });
    registerSnapshotsScreen(screens_, [] { return SnapshotServices::live(); });
    window_ = std::make_unique<MainWindow>(*stateObject_, screens_);
    state_->setCommands({.bringForward =
                             [this] {
                                 window_->show();
                                 window_->raise();
                                 window_->activateWindow();
                             },
                         .uninstallSelf = [this] { SelfUninstallCommand::run(SelfUninstallCommand::Environment::live(state_, main_)); }});
    settingsWindow_ = std::make_unique<SettingsWindow>(*stateObject_, SettingsServices::live(menuBarModel, undo_.get()));
    MainMenu::install(*window_, {.quit = [this] { delegate_->requestQuit(); },
                                 .openSettings = [this] { settingsWindow_->open(); },
                                 .uninstallSelf = [this] { state_->uninstallSelf(); },
                                 .undo = undo_.get()});
}

OrvoCleanApp::~OrvoCleanApp() {
    // Screens first, then the state they observe; sessions stop their work as they go.
    state_->setCommands({});
    settingsWindow_.reset();
    window_.reset();
    undo_.reset();
    logWindow_.reset();
    delegate_.reset();
    stateObject_.reset();
    state_.reset();
    MainExecutor::setShared(nullptr);
}

AppState& OrvoCleanApp::state() const { return *state_; }

} // namespace orvo

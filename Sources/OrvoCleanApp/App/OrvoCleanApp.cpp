#include "OrvoCleanApp/App/OrvoCleanApp.hpp"

#include "OrvoCleanApp/AllTools/AllToolsView.hpp"
#include "OrvoCleanApp/Checkup/CheckupView.hpp"
#include "OrvoCleanApp/Results/ConfirmSheet.hpp"
#include "OrvoCleanApp/State/AppStateObject.hpp"
#include "OrvoCleanApp/Scan/ScanScreens.hpp"
#include "OrvoCleanApp/Log/LogView.hpp"
#include "OrvoCleanApp/Results/ResultsScreen.hpp"
#include "OrvoCleanApp/Shell/AppDelegate.hpp"
#include "OrvoCleanApp/Shell/MainMenu.hpp"
#include "OrvoCleanApp/Shell/MainWindow.hpp"
#include "OrvoCleanApp/App/SelfUninstallCommand.hpp"
#include "OrvoCleanApp/Shell/QtMainExecutor.hpp"
#include "OrvoCleanApp/App/StartUp.hpp"
#include "OrvoCleanApp/Tools/ActionScreens.hpp"
#include "OrvoCleanApp/Shell/Announcer.hpp"
#include "OrvoCleanApp/WipeDown/WipeDownController.hpp"
#include "OrvoCleanApp/WipeDown/WipeDownView.hpp"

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
    try {
        state_ = startUp(system(main_));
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
    wipeDown_ = std::make_unique<WipeDownController>(WipeDownController::Hooks{
        .announce = [this](const std::string& text) {
            if (window_) window_->announcer().announce(text);
        }});
    registerWipeDownScreen(screens_, *wipeDown_);
    registerCheckupScreen(screens_, CheckupServices{[](std::shared_ptr<Session> session, QWidget* parent) -> QWidget* {
                              return ConfirmSheet::present(std::move(session), parent);
                          }});
    undo_ = std::make_unique<QUndoStack>();
    registerResultsScreen(screens_, ResultsServices::live(undo_.get()));
    logWindow_ = std::make_unique<LogWindow>(state_->log(), LogView::liveSaveDialog());
    registerActionScreens(screens_, ActionServices{Revealer::live(), Clipboard::live(), [this] { logWindow_->open(); }});
    window_ = std::make_unique<MainWindow>(*stateObject_, screens_);
    state_->setCommands({.bringForward =
                             [this] {
                                 window_->show();
                                 window_->raise();
                                 window_->activateWindow();
                             },
                         .uninstallSelf = [this] { SelfUninstallCommand::run(SelfUninstallCommand::Environment::live(state_, main_)); },
                         .startWipeDown = [this] { wipeDown_->start(state_->wipeDownMinutes()); }});
    // No settings window yet, so no Settings item: Ctrl+, comes with the window.
    MainMenu::install(*window_, {.quit = [this] { delegate_->requestQuit(); },
                                 .uninstallSelf = [this] { state_->uninstallSelf(); },
                                 .undo = undo_.get()});
}

OrvoCleanApp::~OrvoCleanApp() {
    // Screens first, then the state they observe; sessions stop their work as they go.
    state_->setCommands({});
    window_.reset();
    wipeDown_.reset();
    undo_.reset();
    logWindow_.reset();
    delegate_.reset();
    stateObject_.reset();
    state_.reset();
    MainExecutor::setShared(nullptr);
}

AppState& OrvoCleanApp::state() const { return *state_; }

} // namespace orvo

#include "OrvoCleanApp/App/OrvoCleanApp.hpp"
#include "OrvoCleanApp/State/SettingsTable.hpp"

#include "OrvoCleanApp/AllTools/AllToolsView.hpp"
#include "OrvoCleanApp/Overview/OverviewView.hpp"
#include "OrvoCleanApp/Checkup/CheckupView.hpp"
#include "OrvoCleanApp/Results/ConfirmSheet.hpp"
#include "OrvoCleanApp/State/AppStateObject.hpp"
#include "OrvoCleanApp/Scan/ScanScreens.hpp"
#include "OrvoCleanApp/Log/LogView.hpp"
#include "OrvoCleanApp/Maintenance/MaintenanceView.hpp"
#include "OrvoCleanApp/PhotosLibrary/PhotosLibraryView.hpp"
#include "OrvoCleanApp/Results/ResultsScreen.hpp"
#include "OrvoCleanApp/Shell/AppDelegate.hpp"
#include "OrvoCleanApp/Shell/Confirmation.hpp"
#include "OrvoCleanApp/Shell/MainMenu.hpp"
#include "OrvoCleanApp/Shell/MainWindow.hpp"
#include "OrvoCleanApp/App/SelfUninstallCommand.hpp"
#include "OrvoCleanApp/Shell/QtMainExecutor.hpp"
#include "OrvoCleanApp/Snapshots/SnapshotsView.hpp"
#include "OrvoCleanApp/SystemJunk/SystemJunkView.hpp"
#include "OrvoCleanApp/App/StartUp.hpp"
#include "OrvoCleanApp/StorageMap/StorageMapScreen.hpp"
#include "OrvoCleanApp/Tools/ActionScreens.hpp"
#include "OrvoCleanApp/Permissions/AppPermissionsView.hpp"
#include "OrvoCleanApp/Services/BackgroundWork.hpp"
#include "OrvoCleanApp/MenuBar/MenuBarModel.hpp"
#include "OrvoCleanApp/Settings/SettingsView.hpp"
#include "OrvoCleanApp/Updates/AppUpdaterView.hpp"
#include "OrvoCleanApp/App/UpdateCheckCommand.hpp"
#include "OrvoCleanApp/Helper/HelperActions.hpp"
#include "OrvoCleanApp/Helper/HelperClient.hpp"
#include "OrvoCleanApp/MenuBar/MenuBarModel.hpp"
#include "OrvoCleanApp/MenuBarWindow/MenuBarExtra.hpp"
#include "OrvoCleanApp/MenuBarWindow/MenuBarView.hpp"
#include "OrvoCleanApp/State/ToolRegistry.hpp"
#include "OrvoCleanApp/Shell/Announcer.hpp"
#include "OrvoCleanApp/WipeDown/WipeDownController.hpp"
#include "OrvoCleanApp/WipeDown/WipeDownView.hpp"
#include "OrvoCleanApp/Style/PickerKeys.hpp"
#include "OrvoCleanApp/Style/Widgets.hpp"
#include "OrvoCore/Removal/MoveJournal.hpp"
#include "OrvoCore/Removal/Recovery.hpp"
#include "OrvoCore/Text/DesktopWording.hpp"
#include "OrvoCore/Text/Fixed/ActionLog.hpp"
#include "OrvoCore/Text/S.hpp"
#include "Platform/Diagnostics.hpp"

#include <QAction>
#include <QCoreApplication>
#include <QMessageBox>
#include <QSystemTrayIcon>

#include <cstdlib>
#include <filesystem>

namespace orvo {

namespace {
bool named(const char* variable) {
    const char* value = std::getenv(variable);
    return value && *value;
}

// Whether a refused folder of moves holds a move's journal, by the names alone
// (nothing in it is read); one that can't be listed may.
bool holdsMoves(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::directory_iterator it(folder, error);
    if (error) return true;
    for (const std::filesystem::directory_iterator end; it != end; it.increment(error)) {
        if (error) return true;
        const std::string name = it->path().filename().native();
        if (name.ends_with(MoveJournal::journalExtension) || name.ends_with(MoveJournal::newExtension)) return true;
    }
    return false;
}
} // namespace

bool OrvoCleanApp::hasDisplay() { return named("QT_QPA_PLATFORM") || named("DISPLAY") || named("WAYLAND_DISPLAY"); }

OrvoCleanApp::OrvoCleanApp(const System& system) : main_(std::make_shared<QtMainExecutor>()) {
    MainExecutor::setShared(main_);
    // A key that chooses in any open picker list stays there, in every window.
    keepListKeysInOpenPickers();
    std::shared_ptr<MenuBarModel> menuBar;
    std::shared_ptr<ActivityGate> gate;
    try {
        StartUpSystem made = system(main_);
        gate = made.gate;
        // The settings window edits the menu-bar model's alert settings itself.
        menuBar = std::dynamic_pointer_cast<MenuBarModel>(made.menuBar);
        state_ = startUp(std::move(made));
    } catch (...) {
        MainExecutor::setShared(nullptr);
        throw;
    }
    stateObject_ = std::make_unique<AppStateObject>(state_);
    // Every way out goes through the delegate, which also starts a staged update's swap.
    delegate_ = std::make_unique<AppDelegate>(state_, main_);
    if (state_->notifier()) delegate_->install(*state_->notifier());
    // The helper client every screen talks to: the one whose actions start-up
    // set up, else the application's own, made (and its status read) when first asked for.
    const auto helper = [actions = state_->helperActions()]() -> std::shared_ptr<HelperClient> {
        return actions ? actions->helper() : HelperClient::shared();
    };
    registerScanScreens(screens_);
    registerAllToolsScreen(screens_);
    // Work the screens hand off the main thread runs on these threads, which
    // outlive the screens that ask.
    auto background = std::make_shared<BackgroundWork>(main_);
    registerOverviewScreen(screens_, OverviewServices::live(background));
    WipeDownController::Hooks wipeDownHooks{.announce = [this](const std::string& text) {
        if (window_) window_->announcer().announce(text);
    }};
    // The mode's windows held the focus; with them gone the desktop would hand
    // it to no one, so the main window takes it back where it is open.
    wipeDownHooks.ended = [this] {
        if (!window_ || !window_->isVisible()) return;
        window_->raise();
        window_->activateWindow();
    };
    wipeDown_ = std::make_unique<WipeDownController>(std::move(wipeDownHooks));
    registerWipeDownScreen(screens_, *wipeDown_);
    registerCheckupScreen(screens_, CheckupServices{[](std::shared_ptr<Session> session, QWidget* parent) -> QWidget* {
                              return ConfirmSheet::present(std::move(session), parent);
                          }});
    undo_ = std::make_unique<QUndoStack>();
    ResultsServices results = ResultsServices::live(undo_.get());
    results.openSettings = [this] { settingsWindow_->open(); };
    registerResultsScreen(screens_, std::move(results));
    registerStorageMapScreen(screens_, StorageMapServices::live(undo_.get(), [](std::shared_ptr<Session> session, QWidget* parent) -> QWidget* {
                                 return ConfirmSheet::present(std::move(session), parent);
                             }));
    logWindow_ = std::make_unique<LogWindow>(state_->log(), LogView::liveSaveDialog(),
                                             [this] { delegate_->requestQuit(); });
    registerActionScreens(screens_, ActionServices{Revealer::live(), Clipboard::live(), [this] { logWindow_->open(); }});
    registerPermissionsScreen(screens_, PermissionsServices::live(background));
    registerUpdaterScreen(screens_, UpdaterServices::live(background));
    PhotosLibraryServices photos = PhotosLibraryServices::live(main_, [this] { logWindow_->open(); });
    photos.work = background;
    registerPhotosLibraryScreen(screens_, std::move(photos));
    registerSystemJunkScreen(screens_, [helper] { return AdminServices::live(helper()); });
    registerMaintenanceScreen(screens_, [helper] { return AdminServices::live(helper()); });
    registerSnapshotsScreen(screens_, [helper] { return SnapshotServices::live(helper()); });
    window_ = std::make_unique<MainWindow>(*stateObject_, screens_);
    state_->setCommands({.bringForward =
                             [this] {
                                 window_->show();
                                 window_->raise();
                                 window_->activateWindow();
                             },
                         .uninstallSelf =
                             [this, helper] {
                                 auto environment = SelfUninstallCommand::Environment::live(state_, main_);
                                 environment.actions.unregisterLogin = [helper] { helper()->uninstall(); };
                                 SelfUninstallCommand::run(std::move(environment));
                             },
                         .startWipeDown = [this] { wipeDown_->start(state_->get(Settings::wipeDownMinutes)); }});
    SettingsServices settings = SettingsServices::live(menuBar, undo_.get());
    settings.quit = [this] { delegate_->requestQuit(); };
    settings.work = background;
    settingsWindow_ = std::make_unique<SettingsWindow>(*stateObject_, std::move(settings));
    const auto bringForward = [this] { state_->bringForward(); };
    // The menu-bar extra over this system's own model; where the desktop has no
    // tray, the main window's menu opens its window instead.
    const bool tray = QSystemTrayIcon::isSystemTrayAvailable();
    if (menuBar) {
        MenuBarViewServices services = MenuBarViewServices::live(state_->home());
        services.openMain = bringForward;
        services.openSettings = [this] { openSettings(); };
        services.startWipeDown = [this] { state_->startWipeDown(); };
        services.main = main_;
        auto* view = new MenuBarView(*stateObject_, menuBar, helper(), std::move(services));
        menuBarExtra_ = std::make_unique<MenuBarExtra>(*stateObject_, view, tray);
        menuBarExtra_->setCommands({.open = bringForward, .quit = [this] { delegate_->requestQuit(); }});
    }
    MainMenu::install(*window_, {.quit = [this] { delegate_->requestQuit(); },
                                 .openSettings = [this] { settingsWindow_->open(); },
                                 .uninstallSelf = [this] { state_->uninstallSelf(); },
                                 .checkForUpdates = [this] { checkForUpdates(); },
                                 // Shown where no icon offers the window (MenuBarExtra::follow).
                                 .openMenuBarWindow = menuBarExtra_ ? std::function<void()>([this] {
                                     menuBarExtra_->open();
                                 })
                                                                    : std::function<void()>(),
                                 .openLog = [this] { logWindow_->open(); },
                                 .openAllTools =
                                     [this] {
                                         state_->setSelectedScreen(std::string(ToolRegistry::key(ScreenId::allTools)));
                                         state_->bringForward();
                                     },
                                 .undo = undo_.get()});
    tellUnreadableSettings(gate);
    if (menuBarExtra_) menuBarExtra_->setFallbackAction(window_->findChild<QAction*>(QStringLiteral("menuBarWindow")));
    // The command waits while the updater is busy, and its item says so.
    if (auto updater = state_->selfUpdater()) {
        auto follow = [this, weak = std::weak_ptr(updater)] {
            auto updater = weak.lock();
            auto* item = window_ ? window_->findChild<QAction*>(QStringLiteral("checkForUpdates")) : nullptr;
            if (updater && item) item->setEnabled(!updater->state().isBusy());
        };
        updaterToken_ = updater->observe([follow](SelfUpdateManager::Field) { follow(); });
        follow();
    }
}

void OrvoCleanApp::tellUnreadableSettings(const std::shared_ptr<ActivityGate>& gate) {
    const auto& defaults = state_->defaults();
    if (defaults->unreadable()) {
        defaults->keepUnreadableAside();
        const auto unreadable = *defaults->unreadable();
        const std::string text = unreadable.keptAt
                                     ? S::settingsUnreadable(unreadable.file.string(), unreadable.keptAt->string())
                                     : S::settingsUnreadableNotKept(unreadable.file.string(),
                                                                    unreadable.keepError.value_or(std::string()));
        diagnostics::warning("settings", text);
        settingsNotice_ = tell(gate, "settingsUnreadable", S::settingsUnreadableTitle, text);
    }
    // The user's ignore rules are gone from the scans as the excluded folders are with the settings.
    if (const auto& ignoreList = state_->ignoreListUnreadable()) {
        const std::string text =
            ignoreList->keptAt && !ignoreList->keepError
                ? S::ignoreListUnreadable(ignoreList->file.string(), ignoreList->keptAt->string())
                : S::ignoreListUnreadableNotKept(ignoreList->file.string(), ignoreList->keepError.value_or(std::string()));
        diagnostics::warning("startup", text);
        ignoreListNotice_ = tell(gate, "ignoreListUnreadable", S::ignoreListUnreadableTitle, text);
    }
    // A folder of moves others could write in is not read at all: said in the
    // window, not as a desktop notification, so switching alerts off can't hide it.
    if (const auto refused = Recovery::refusedFolder(*state_->log())) {
        const std::string text = std::string(S::pendingRefusedBody) + " " + *refused;
        diagnostics::warning("startup", text);
        pendingRefusedNotice_ = tell(gate, "pendingRefused",
                                     holdsMoves(*refused) ? S::pendingRefusedTitle : S::pendingRefusedFolderTitle, text);
    }
}

QWidget* OrvoCleanApp::tell(const std::shared_ptr<ActivityGate>& gate, const char* name, std::string_view title,
                            const std::string& text) {
    // No scan may run before the user has read this: the gate every tool asks
    // is held until the last such notice is closed, whatever starts the scan.
    if (gate && !noticeGate_) {
        try {
            gate->begin(std::string(S::settingsNoticeActivity));
            noticeGate_ = gate;
        } catch (const ActivityError&) {
        }
    }
    ++openNotices_;
    auto* notice = new QMessageBox(QMessageBox::Warning, qshown(title), qshown(text), QMessageBox::Ok, window_.get());
    notice->setObjectName(QString::fromLatin1(name));
    notice->setTextFormat(Qt::PlainText);
    notice->setWindowModality(Qt::ApplicationModal);
    notice->setAttribute(Qt::WA_DeleteOnClose);
    handBackActivationOnClose(*notice);
    QObject::connect(notice, &QMessageBox::finished, notice, [this] {
        if (--openNotices_ == 0) releaseNoticeGate();
    });
    notice->open();
    return notice;
}

void OrvoCleanApp::releaseNoticeGate() {
    if (noticeGate_) noticeGate_->end();
    noticeGate_.reset();
}

void OrvoCleanApp::checkForUpdates() {
    UpdateCheckCommand::run(UpdateCheckCommand::Environment::live(state_, [this] { state_->bringForward(); }));
}

void OrvoCleanApp::openSettings() { settingsWindow_->open(); }

OrvoCleanApp::~OrvoCleanApp() {
    // Screens first, then the state they observe; sessions stop their work as they go.
    state_->setCommands({});
    if (auto updater = state_->selfUpdater()) updater->removeObserver(updaterToken_);
    releaseNoticeGate();
    menuBarExtra_.reset();
    settingsWindow_.reset();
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

#pragma once
// The app updates page. A card drives the application's own updater (check,
// download and install, or the release's page); below it the other apps of the
// applications folders are listed with their versions and update sources and,
// after the user agrees in a dialog, checked for newer versions, which are shown
// with where to get them. Nothing here downloads or installs another app, and
// nothing connects before the user asks.
//
// Listing the apps asks the package manager and checking them asks it and the
// apps' feeds: both run off the main thread while the page shows a spinner. A
// page address comes from a feed or a package's data, which anyone can write:
// only an http or https address with a host is ever handed to the desktop.

// moc needn't read the model headers (and can't parse every standard header they pull in).
#ifndef Q_MOC_RUN
#include "OrvoCleanApp/SelfUpdate/SelfUpdateManager.hpp"
#include "OrvoCleanApp/Services/BackgroundWork.hpp"
#include "OrvoCleanApp/Services/DesktopServices.hpp"
#include "OrvoCleanApp/Shell/ScreenFactory.hpp"
#include "OrvoScanners/Apps/AppUpdater.hpp"
#endif

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QLabel;
class QMessageBox;
class QProgressBar;
class QPushButton;
class QHBoxLayout;
class QTableView;
class QVBoxLayout;

namespace orvo {

class FormSection;
class InstalledAppsModel;

// Whether `url` may be opened as a web page: an http or https address that
// names a host. Anything else (file:, smb:, a custom handler) is never opened.
bool opensAsWebPage(std::string_view url);

struct UpdaterServices {
    // The apps of the applications folders, sorted by name. Called on a worker thread.
    std::function<std::vector<InstalledApp>()> installed;
    // Asks each app's source. Called on a worker thread.
    std::function<UpdateCheckResult(const std::vector<InstalledApp>&)> check;
    // Opens a web page in the browser; only addresses opensAsWebPage accepts reach it.
    std::function<void(const std::string& url)> openWebPage;
    // This desktop's counterpart of the system's update settings.
    DesktopPlaces places;
    std::shared_ptr<BackgroundWork> work;

    // The applications folders, the package manager and the feeds, the browser.
    static UpdaterServices live(std::shared_ptr<BackgroundWork> work);
};

// The card of the application's own update: drawn from the updater's state
// each time it changes.
class SelfUpdateCard : public QWidget {
    Q_OBJECT

public:
    SelfUpdateCard(std::shared_ptr<SelfUpdateManager> updater,
                   std::function<void(const std::string& url)> openWebPage, QWidget* parent = nullptr);
    ~SelfUpdateCard() override;

    // Draws the controls and the status line of `state`.
    void showState(const SelfUpdateManager::State& state);

private:
    std::shared_ptr<SelfUpdateManager> updater_;
    std::function<void(const std::string&)> openWebPage_;
    SelfUpdateManager::Token token_ = 0;
    QHBoxLayout* controls_;
    QWidget* controlsWidget_ = nullptr;
    QVBoxLayout* statusSlot_;
    QWidget* status_ = nullptr;
};

class AppUpdaterView : public QWidget {
    Q_OBJECT

public:
    AppUpdaterView(const ScreenContext& context, UpdaterServices services, QWidget* parent = nullptr);
    ~AppUpdaterView() override;

    // Checks the apps listed now; the result shown stays until the new one arrives.
    void check();

    const std::vector<InstalledApp>& apps() const { return apps_; }
    bool loadingApps() const { return loading_; }
    bool checking() const { return checking_; }
    const std::optional<UpdateCheckResult>& result() const { return result_; }
    // The consent dialog, while it is shown.
    QMessageBox* consentDialog() const;

private:
    void loadApps();
    void showApps();
    void showResult();
    void showChecking();
    void askConsent();
    void openPage(const std::string& url);
    QWidget* updateRow(const AppUpdate& update, QWidget* parent);

    const ScreenContext context_;
    UpdaterServices services_;
    std::vector<InstalledApp> apps_;
    std::optional<UpdateCheckResult> result_;
    bool loading_ = false;
    bool checking_ = false;

    QPushButton* checkButton_;
    QProgressBar* checkSpinner_;
    QVBoxLayout* resultColumn_;
    QWidget* resultWidget_ = nullptr;
    FormSection* appsSection_;
    QLabel* noApps_;
    QProgressBar* appsLoading_;
    QTableView* appsTable_;
    InstalledAppsModel* appsModel_;
    QPointer<QMessageBox> consent_;
};

void registerUpdaterScreen(ScreenFactory& screens, UpdaterServices services);

} // namespace orvo

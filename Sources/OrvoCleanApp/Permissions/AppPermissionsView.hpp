#pragma once
// The app permissions page: which apps hold which privacy permissions in this
// desktop's permission store, grouped by kind of permission, with a reset of one
// app's recorded answer (so that the desktop asks the app again), logged to the
// action log. Nothing is granted or refused here. Where a permission has a
// settings page on this desktop, a button opens it; where it has none, there is
// no button. Reading the store, naming its apps, resetting and logging run off
// the main thread.

#include "OrvoCleanApp/Services/BackgroundWork.hpp"
#include "OrvoCleanApp/Services/DesktopServices.hpp"
#include "OrvoCleanApp/Shell/ScreenFactory.hpp"
#include "OrvoCore/System/AppPermissions.hpp"

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

class QLabel;
class QMessageBox;
class QPushButton;
class QVBoxLayout;

namespace orvo {

class FormPage;
class SymbolLabel;

struct PermissionsServices {
    // The store: read and reset, called on worker threads.
    PermissionSource source;
    // The installed app's name for an identifier; absent when none has it.
    // Called on worker threads.
    std::function<std::optional<std::string>(const std::string& bundleID)> appName;
    // This desktop's settings pages.
    DesktopPlaces places;
    std::shared_ptr<BackgroundWork> work;

    // The portal permission store, the installed applications' names and the
    // desktop's settings program.
    static PermissionsServices live(std::shared_ptr<BackgroundWork> work);
};

class AppPermissionsView : public QWidget {
    Q_OBJECT

public:
    AppPermissionsView(const ScreenContext& context, PermissionsServices services, QWidget* parent = nullptr);
    ~AppPermissionsView() override;

    // Reads the store again; the listing shown stays until the new one arrives.
    void refresh();
    // Resets the grant's answer, logs it, then reads the store again.
    void reset(const PermissionGrant& grant);

    const std::optional<PermissionReader::Listing>& listing() const { return listing_; }
    const std::optional<std::string>& lastError() const { return lastError_; }
    // The confirmation of a reset, while one is asked.
    QMessageBox* resetDialog() const;
    // The name a client is shown under.
    std::string name(const PermissionGrant& grant) const;

private:
    void showRead(PermissionReader::Listing listing, std::map<std::string, std::string> names);
    void showListing();
    void showError();
    void askReset(const PermissionGrant& grant);
    QWidget* row(const PermissionGrant& grant, QWidget* parent);
    QPushButton* settingsButton(const PermissionService& service, QWidget* parent, bool caption);

    const ScreenContext context_;
    PermissionsServices services_;
    std::optional<PermissionReader::Listing> listing_;
    std::map<std::string, std::string> names_; // client -> app name
    std::optional<PermissionGrant> resetting_;
    std::optional<std::string> lastError_;
    bool resetRunning_ = false;
    uint64_t reads_ = 0; // the newest read asked for

    FormPage* page_;
    QPushButton* refresh_;
    SymbolLabel* error_ = nullptr;
    QWidget* errorSlot_;
    QVBoxLayout* listingColumn_;
    QWidget* listingWidget_ = nullptr;
    QPointer<QMessageBox> resetDialog_;
};

void registerPermissionsScreen(ScreenFactory& screens, PermissionsServices services);

} // namespace orvo

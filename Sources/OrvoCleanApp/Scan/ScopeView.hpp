#pragma once
// The first page of every scan tool: where the tool will look (the session's
// scope), adding and removing folders where the tool's scanner allows it, the
// fixed places of the tools whose places cannot be edited, the options of the
// security check, the login-items note of the startup tool, and Scan. A tool
// that can find nothing on this system gets none of these: only why, and the
// way to the tool that does the nearest job here. It changes the session only
// through its scope and startScan(), and the application state only through
// the ClamAV setting and the way onward; it is drawn again whenever one of the
// values it shows changes.

#include "OrvoCleanApp/State/AppState.hpp"
#include "OrvoCleanApp/State/ToolRegistry.hpp"
#include "OrvoCleanApp/Services/DesktopServices.hpp"
#include "OrvoCleanApp/Shell/ScreenFactory.hpp"

#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QVBoxLayout;

namespace orvo {

struct ScopeServices {
    // Asks the user for folders; absent when the user cancelled. `multiple`
    // allows more than one.
    using FolderChooser = std::function<std::optional<std::vector<URL>>(QWidget* parent, bool multiple)>;
    FolderChooser chooseFolders;
    // Whether anything is at a path.
    std::function<bool(const URL&)> exists;
    // Where the ClamAV scanner program is installed, if it is.
    std::function<std::optional<std::string>()> installedClamscan;
    // Where the user manages what starts with the session (the login-items
    // card's button, left out where the desktop has no such place), and its opening.
    DesktopPlaces places;

    // The folder dialog, the file system, the clamscan the security check
    // would run, and this desktop's places (DesktopPlaces::live).
    static ScopeServices live();
};

class ScopeView : public QWidget {
    Q_OBJECT

public:
    ScopeView(const ScreenContext& context, AppState::Tool tool, ScopeServices services = ScopeServices::live(),
              QWidget* parent = nullptr);
    ~ScopeView() override;

    // Whether Scan is enabled: a scope, nothing busy, and every place there.
    static bool canScan(const Session& session, const AppState& state, const std::function<bool(const URL&)>& exists);
    // Runs the folder chooser and changes the scope.
    void choose();

private:
    void rebuild();
    void buildPlaces(QVBoxLayout* into, ScopeKind kind);
    void buildLoginItems(QVBoxLayout* into);
    void buildNotHere(QVBoxLayout* into, const ToolScreens::NotHere& notHere);
    void buildSecurity(QVBoxLayout* into);
    void buildScan(QVBoxLayout* into);
    void startScan();

    ScreenContext context_;
    AppState::Tool tool_;
    ScopeServices services_;
    std::vector<std::pair<std::shared_ptr<Session>, Session::Token>> watched_;
    QVBoxLayout* frame_;
    QWidget* content_ = nullptr;
};

} // namespace orvo

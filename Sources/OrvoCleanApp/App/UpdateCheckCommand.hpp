#pragma once
// "Check for Updates…": asks the self-update manager for the newest release and
// tells the outcome in one modal alert: not set up, failed, up to date, or
// available with the choice to install it (shown on the app-updates screen),
// to open its download page, or to leave it.

#include "OrvoCleanApp/SelfUpdate/SelfUpdateManager.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvo {

class AppState;

namespace UpdateCheckCommand {

struct Alert {
    std::string title;
    std::optional<std::string> body;
    // In order; none gives the single OK button.
    std::vector<std::string> buttons;
    friend bool operator==(const Alert&, const Alert&) = default;
};

struct Environment {
    std::shared_ptr<SelfUpdateManager> updater;
    // Shows the alert modally and returns the index of the button chosen (any
    // number for the single OK button).
    std::function<int(const Alert&)> show;
    // A web page in the default browser.
    std::function<void(const std::string& url)> openPage;
    // The app-updates screen in the main window, brought to the front.
    std::function<void()> showUpdater;

    static Environment live(std::shared_ptr<AppState> state, std::function<void()> bringForward);
};

// The whole command; the alert comes when the check has ended. Does nothing
// while the manager is busy.
void run(const Environment& environment);

// The alert for a check that ended with `outcome`, or with none and the
// manager's failure message `failure`.
Alert alertFor(const std::optional<UpdateCheck::ReleaseOutcome>& outcome, const std::string& failure);

} // namespace UpdateCheckCommand

} // namespace orvo

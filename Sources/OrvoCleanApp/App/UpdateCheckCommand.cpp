/*
 * Runs the update check and turns how it ends into one alert and, when a release is available,
 * into the chosen follow-up. run asks the manager to check; when the callback comes, alertFor
 * builds the alert, the environment shows it and returns a button index, and run maps that index
 * back to installing or opening the download page. live fills the environment with a Qt message
 * box, the default browser and a jump to the app-updates screen.
 */
#include "OrvoCleanApp/App/UpdateCheckCommand.hpp"

#include "OrvoCleanApp/Shell/Confirmation.hpp"
#include "OrvoCleanApp/State/AppState.hpp"
#include "OrvoCleanApp/State/ToolRegistry.hpp"
#include "OrvoCleanApp/Style/Widgets.hpp"
#include "OrvoCore/Text/Fixed/Application.hpp"
#include "OrvoCore/Text/Fixed/Confirmation.hpp"
#include "OrvoCore/Text/Fixed/SelfUpdate.hpp"
#include "OrvoCore/Text/S.hpp"

#include <QApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

namespace orvo::UpdateCheckCommand {

Alert alertFor(const std::optional<UpdateCheck::ReleaseOutcome>& outcome, const std::string& failure) {
    using Case = UpdateCheck::ReleaseOutcome::Case;
    // No outcome means the check failed; the not-set-up case is recognised by its exact message
    // text and gets its own explanation, while any other failure text becomes the body under a
    // generic title.
    if (!outcome) {
        if (failure == S::updateNotSetUp)
            return {std::string(S::updateNotSetUp), std::string(S::updateNotSetUpNote), {}};
        return {std::string(S::updateFailed), failure, {}};
    }
    if (outcome->kind == Case::upToDate) return {S::upToDate(outcome->current), std::nullopt, {}};
    // Button order for an available release: with auto-install, Install (0), Open Download Page
    // (1), Cancel (2); without it, Open Download Page (0), Cancel (1). run decodes the chosen
    // index by this order.
    Alert alert{S::updateAvailable(outcome->release.version), std::string(S::updateAvailableNote), {}};
    if (outcome->release.canAutoInstall()) alert.buttons.emplace_back(S::installUpdateAction);
    alert.buttons.emplace_back(S::openDownloadPage);
    alert.buttons.emplace_back(S::cancel);
    return alert;
}

void run(const Environment& environment) {
    auto updater = environment.updater;
    // No second check starts while one is under way, so a repeated command during a check opens no
    // second alert.
    if (!updater || updater->state().isBusy()) return;
    // The callback holds the manager weakly: if the manager is gone by the time the check ends, no
    // alert is shown at all.
    updater->check([environment, weak = std::weak_ptr(updater)](std::optional<UpdateCheck::ReleaseOutcome> outcome) {
        auto updater = weak.lock();
        if (!updater) return;
        // The failure message is read from the manager's state when the check ends, since the
        // callback only carries the outcome.
        const std::string failure = outcome ? std::string() : updater->state().text;
        const Alert alert = alertFor(outcome, failure);
        const int chosen = environment.show(alert);
        // The chosen index matters only for an available release; for failed, not-set-up and
        // up-to-date alerts it is ignored.
        if (!outcome || outcome->kind != UpdateCheck::ReleaseOutcome::Case::available) return;
        const auto& release = outcome->release;
        const bool offersInstall = release.canAutoInstall();
        if (offersInstall && chosen == 0) {
            // The app-updates screen shows the install's progress; the command doesn't wait for it.
            if (environment.showUpdater) environment.showUpdater();
            updater->install(release);
        } else if (chosen == (offersInstall ? 1 : 0)) {
            environment.openPage(release.page);
        }
    });
}

Environment Environment::live(std::shared_ptr<AppState> state, std::function<void()> bringForward) {
    Environment environment;
    environment.updater = state->selfUpdater();
    environment.show = [](const Alert& alert) {
        QMessageBox box(QMessageBox::Information, qshown(S::appName), qshown(alert.title), QMessageBox::NoButton,
                        QApplication::activeWindow());
        box.setObjectName(QStringLiteral("updateCheckAlert"));
        box.setTextFormat(Qt::PlainText);
        handBackActivationOnClose(box);
        if (alert.body) box.setInformativeText(qshown(*alert.body));
        std::vector<QAbstractButton*> buttons;
        // A standard OK is added but not recorded in buttons, so for such an alert the returned
        // index is -1.
        if (alert.buttons.empty()) box.addButton(QMessageBox::Ok);
        for (size_t i = 0; i < alert.buttons.size(); ++i) {
            // Only the last of two or more buttons takes the reject role, so Escape answers as
            // Cancel; a lone listed button stays an accept button.
            const bool last = i + 1 == alert.buttons.size() && alert.buttons.size() > 1;
            buttons.push_back(box.addButton(qshown(alert.buttons[i]), last ? QMessageBox::RejectRole
                                                                           : QMessageBox::AcceptRole));
        }
        // The first button, Install or Open Download Page, is the default answered by Return.
        if (!buttons.empty()) box.setDefaultButton(static_cast<QPushButton*>(buttons.front()));
        box.exec();
        for (size_t i = 0; i < buttons.size(); ++i)
            if (box.clickedButton() == buttons[i]) return static_cast<int>(i);
        return static_cast<int>(buttons.size()) - 1; // closed: as Cancel
    };
    environment.openPage = [](const std::string& url) { QDesktopServices::openUrl(QUrl(QString::fromStdString(url))); };
    // The state is held weakly: if it is gone, the screen isn't switched but the window is still
    // brought forward.
    environment.showUpdater = [weak = std::weak_ptr(state), bringForward = std::move(bringForward)] {
        if (auto state = weak.lock()) state->setSelectedScreen(std::string(ToolRegistry::key(ScreenId::updater)));
        if (bringForward) bringForward();
    };
    return environment;
}

} // namespace orvo::UpdateCheckCommand

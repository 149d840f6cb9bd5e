/*
 * Runs the self-uninstall command: it builds the plan, asks for confirmation and hands
 * SelfUninstall::run a copy of the actions with two of them wrapped. The wrapped trash refuses to
 * trash the running program when programRefusal gives a reason. The wrapped quit posts the final
 * notice and the quit to the main executor. programRefusal decides from a package-database check,
 * the file's own type, and the bundle identifier or AppImage name. Environment::live fills every
 * hook from this system: alerts, the helper client, notifications and the application's quit.
 */
#include "OrvoCleanApp/App/SelfUninstallCommand.hpp"

#include "OrvoCleanApp/State/AppState.hpp"
#include "OrvoCleanApp/Helper/HelperClient.hpp"
#include "OrvoCleanApp/Reminder/CheckupReminders.hpp"
#include "OrvoCleanApp/Shell/AppDelegate.hpp"
#include "OrvoCleanApp/Shell/ModalAlert.hpp"
#include "OrvoCore/Text/Fixed/Uninstall.hpp"
#include "OrvoCore/Text/S.hpp"
#include "Platform/Bundle.hpp"
#include "Platform/Errors.hpp"
#include "Platform/PackageDatabase.hpp"

#include <algorithm>
#include <cctype>

namespace fs = std::filesystem;

namespace orvo::SelfUninstallCommand {

namespace {

constexpr const char* applicationID = "com.krellwicklabs.orvoclean";

// Compares case-insensitively from the end. "Orvo.AppImage" matches, while a bare ".appimage" does
// not, because the name must be longer than the suffix.
bool endsWithAppImage(const std::string& name) {
    constexpr std::string_view suffix = ".appimage";
    if (name.size() <= suffix.size()) return false;
    return std::equal(suffix.rbegin(), suffix.rend(), name.rbegin(),
                      [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
}

} // namespace

std::optional<std::string> programRefusal(const URL& program, const std::string& bundleID,
                                          const std::function<bool(const URL&)>& isInstalledByPackageManager) {
    // Checked first, so a correctly shaped bundle or AppImage that a package owns is still
    // refused.
    if (isInstalledByPackageManager && isInstalledByPackageManager(program)) return std::string(packageManaged);
    std::error_code ec;
    // symlink_status does not follow links, so a link to a bundle is neither a directory nor a
    // regular file and is refused. A missing path gives not_found, which is refused the same way.
    const auto status = fs::symlink_status(program, ec);
    if (fs::is_directory(status) && program.extension() == ".app" &&
        platform::bundleIdentifier(program) == bundleID)
        return std::nullopt;
    if (fs::is_regular_file(status) && endsWithAppImage(program.filename().string())) return std::nullopt;
    return std::string(notABundle);
}

std::vector<SelfUninstall::Step> run(const Environment& environment) {
    const SelfUninstallPlan plan = environment.plan();
    std::vector<std::string> paths;
    for (const auto& place : plan.locations()) paths.push_back(place.string());
    // On cancel nothing has been touched, and the empty result tells the caller so.
    if (!environment.confirm(std::string(S::uninstallTitle), S::uninstallBody(paths))) return {};

    SelfUninstallEnvironment actions = environment.actions;
    // Only the plan's program is checked. A refusal throws UserError with the reason instead of
    // trashing, and every other place goes straight to the original trash.
    actions.trash = [trash = environment.actions.trash, refusal = environment.programRefusal,
                     program = plan.appBundle](const URL& place) {
        if (place == program && refusal)
            if (auto why = refusal(place)) throw UserError(*why);
        trash(place);
    };
    // The quit comes after the command has returned, so the alert's button is done.
    actions.quit = [main = environment.main, tell = environment.tell, quit = environment.quit,
                    program = plan.appBundle](const std::vector<SelfUninstall::Step>& steps) {
        main->post([tell, quit, program, steps] {
            // The notice is shown only when the program's own step failed, and it is shown before
            // the quit.
            auto stays = std::find_if(steps.begin(), steps.end(), [&](const SelfUninstall::Step& step) {
                return step.kind == SelfUninstall::Step::Kind::failed && step.place == program;
            });
            if (stays != steps.end()) tell(std::string(S::uninstallAppStaysTitle), S::uninstallAppStaysBody(stays->reason));
            quit();
        });
    };
    return SelfUninstall::run(plan, actions);
}

Environment Environment::live(std::shared_ptr<AppState> state, std::shared_ptr<MainExecutor> main) {
    // Held weakly, so the clearing hook does not keep the state alive; if the state is gone,
    // nothing is cleared.
    std::weak_ptr<AppState> weakState = state;
    auto clearNotifications = [weakState] {
        auto state = weakState.lock();
        if (!state) return;
        // Only reminders that are CheckupReminders can be cancelled here; any other kind is left
        // alone.
        if (auto reminders = std::dynamic_pointer_cast<CheckupReminders>(state->reminders())) reminders->cancelNow();
        if (state->notifier()) state->notifier()->withdrawAll();
    };
    Environment environment;
    environment.plan = [] { return SelfUninstallPlan::live(); };
    environment.actions = SelfUninstallEnvironment::live(clearNotifications, {});
    // The login entry is one of the plan's places; the helper is removed through
    // its client, and a failure there changes nothing else.
    environment.actions.unregisterLogin = [] { HelperClient::shared()->uninstall(); };
    environment.programRefusal = [](const URL& program) {
        return SelfUninstallCommand::programRefusal(program, applicationID, [](const URL& place) {
            // A program owned by any package counts as installed by the package manager.
            return !platform::livePackageDatabase()->owners(place.string()).empty();
        });
    };
    environment.confirm = [](const std::string& title, const std::string& body) {
        return runModalAlert("uninstallAlert", title, body, S::uninstallButton);
    };
    environment.tell = [](const std::string& title, const std::string& body) {
        // The notice has only one button, so its answer is ignored.
        runModalAlert("uninstallAppStaysAlert", title, body, std::nullopt);
    };
    environment.quit = [] { AppDelegate::requestApplicationQuit(); };
    environment.main = std::move(main);
    return environment;
}

} // namespace orvo::SelfUninstallCommand

/*
 * Builds the self-uninstall plan for the running program and carries it out. `live()` finds the
 * installed program from /proc/self/exe, or the $APPIMAGE image, and adds the root helper places
 * that exist, which are kept apart as needing an administrator. `makeLinux` lists the data places,
 * and `locations()` puts the program after them. `run` calls the environment's injected actions in
 * a fixed order: unregister, clear notifications, trash each location, then quit with every step
 * recorded.
 */
#include "OrvoCore/System/SelfUninstall.hpp"

#include "Platform/Bundle.hpp"
#include "Platform/Trash.hpp"

#include <cstdlib>
#include <exception>

namespace fs = std::filesystem;

namespace orvo {

namespace {

// The identifier used when the main bundle reports none; it names the settings file and the
// autostart entry.
constexpr const char* defaultBundleID = "com.krellwicklabs.orvoclean";

} // namespace

std::vector<SelfUninstallPlan::URL> SelfUninstallPlan::locations() const {
    // The program is appended after the data, so it is always the last place trashed.
    std::vector<URL> all = data;
    all.push_back(appBundle);
    return all;
}

SelfUninstallPlan SelfUninstallPlan::makeLinux(const URL& appBundle, const platform::Paths& paths,
                                               const std::string& bundleID, std::vector<URL> helper) {
    // Data order is the data folder, then `<bundleID>.plist` beside the settings file, then the
    // autostart entry. `helper` becomes `needsAdministrator` and never enters `locations()`.
    return SelfUninstallPlan{appBundle,
                             {paths.appDataFolder(), paths.settingsFile().parent_path() / (bundleID + ".plist"),
                              autostartEntry(paths, bundleID)},
                             std::move(helper)};
}

SelfUninstallPlan::URL SelfUninstallPlan::autostartEntry(const platform::Paths& paths, const std::string& bundleID) {
    return paths.configHome / "autostart" / (bundleID + ".desktop");
}

std::vector<SelfUninstallPlan::URL> SelfUninstallPlan::rootHelperPlaces() {
    // The service unit and the folder of its client policy, as the helper's
    // installer writes them.
    return {"/etc/systemd/system/orvoclean-helper.service", "/etc/orvoclean"};
}

SelfUninstallPlan::URL SelfUninstallPlan::installedProgram(const URL& programFile, const std::optional<URL>& appImage) {
    std::error_code ec;
    // An AppImage runs from a private mount, so the program file is not what the
    // user installed; the runtime names the image itself.
    if (appImage && appImage->is_absolute() && fs::is_regular_file(*appImage, ec)) return *appImage;
    const URL folder = programFile.parent_path();
    // Only a folder named like "X.app" that really is a directory counts as a bundle of its own.
    if (folder.extension() == ".app" && fs::is_directory(folder, ec)) return folder;
    // A program installed beside others (a bin/ folder) goes alone.
    return programFile;
}

SelfUninstallPlan SelfUninstallPlan::live() {
    std::error_code ec;
    URL programFile = fs::read_symlink("/proc/self/exe", ec);
    // If the link can't be read, the main bundle's URL stands in as the program file.
    if (ec) programFile = platform::mainBundleURL();
    std::optional<URL> appImage;
    // An unset or empty $APPIMAGE leaves `appImage` absent.
    if (const char* value = std::getenv("APPIMAGE"); value && *value) appImage = URL(value);
    const URL program = installedProgram(programFile, appImage);

    const std::string bundleID = platform::bundleIdentifier(platform::mainBundleURL()).value_or(defaultBundleID);

    std::vector<URL> helper;
    for (const auto& place : rootHelperPlaces()) {
        std::error_code statError;
        // `symlink_status` does not follow links, so a dangling link still counts as installed.
        // Any stat error leaves the place out.
        if (fs::symlink_status(place, statError).type() != fs::file_type::not_found && !statError)
            helper.push_back(place);
    }
    return makeLinux(program, platform::Paths::current(), bundleID, std::move(helper));
}

SelfUninstallEnvironment SelfUninstallEnvironment::live(
    std::function<void()> clearNotifications, std::function<void(const std::vector<SelfUninstall::Step>&)> quit,
    platform::Paths paths) {
    SelfUninstallEnvironment environment;
    // A no-op, since the autostart entry is already among the plan's places.
    environment.unregisterLogin = [] {};
    environment.clearNotifications = std::move(clearNotifications);
    environment.trash = [paths = std::move(paths)](const URL& place) { platform::moveToTrash(place, paths); };
    environment.quit = std::move(quit);
    return environment;
}

namespace SelfUninstall {

std::vector<Step> run(const SelfUninstallPlan& plan, const SelfUninstallEnvironment& environment) {
    std::vector<Step> steps;
    environment.unregisterLogin();
    steps.push_back(Step::unregisteredLogin());
    environment.clearNotifications();
    steps.push_back(Step::clearedNotifications());

    for (const auto& place : plan.locations()) {
        // Follows a final link: a link to nothing is nothing to move.
        std::error_code ec;
        // An error while checking also counts as missing, because `exists` returns false when `ec`
        // is set.
        if (!fs::exists(place, ec)) {
            steps.push_back(Step::missing(place));
            continue;
        }
        // One place that stays never keeps the others (or the quit) from happening.
        try {
            environment.trash(place);
            steps.push_back(Step::trashed(place));
        } catch (const std::exception& error) {
            steps.push_back(Step::failed(place, error.what()));
        } catch (...) {
            steps.push_back(Step::failed(place, "The item couldn’t be moved to the Trash."));
        }
    }

    // The quit step is recorded before `quit` is called, so the callback receives the complete
    // list.
    steps.push_back(Step::quit());
    environment.quit(steps);
    return steps;
}

} // namespace SelfUninstall

} // namespace orvo

#pragma once
// Orvo Clean removing itself: its data, then the program, go to the Trash; its
// login registration and notifications are withdrawn; then it quits. Every side
// effect is injected, so the sequence runs unchanged against fakes.

#include "Platform/Paths.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orvo {

struct SelfUninstallPlan {
    using URL = std::filesystem::path;

    URL appBundle;         // the installed program; always moved last
    std::vector<URL> data; // our places outside the program, in order
    // The root helper's installed places. The user's own uninstall cannot remove
    // them (only an administrator can), so they are named here instead of being
    // claimed as removed; they are never among `locations`.
    std::vector<URL> needsAdministrator;

    // `data`, then `appBundle`.
    std::vector<URL> locations() const;

    // This system's layout: the data folder, the settings file and the login
    // autostart entry, then the program; `helper` lists the root helper's places
    // found installed.
    static SelfUninstallPlan makeLinux(const URL& appBundle, const platform::Paths& paths,
                                       const std::string& bundleID, std::vector<URL> helper = {});

    // The plan for the running program, its user and its installed helper.
    static SelfUninstallPlan live();

    // What "the program" is when it goes to the Trash: the AppImage it was started
    // from (`appImage`, the runtime's $APPIMAGE) when that is a regular file, else
    // its folder when that is a bundle of its own (a name ending in ".app"), else
    // the program file alone. Never a shared folder such as a bin/ folder.
    static URL installedProgram(const URL& programFile, const std::optional<URL>& appImage);

    // Where the login autostart entry of `bundleID` lives.
    static URL autostartEntry(const platform::Paths& paths, const std::string& bundleID);

    // The places the root helper's installation puts outside the user's reach.
    static std::vector<URL> rootHelperPlaces();

    friend bool operator==(const SelfUninstallPlan&, const SelfUninstallPlan&) = default;
};

namespace SelfUninstall {

using URL = std::filesystem::path;

// One reported step of a run.
struct Step {
    enum class Kind { trashed, missing, failed, unregisteredLogin, clearedNotifications, quit };
    Kind kind = Kind::quit;
    URL place;          // trashed, missing, failed
    std::string reason; // failed: the error's description

    static Step trashed(URL place) { return {Kind::trashed, std::move(place), {}}; }
    static Step missing(URL place) { return {Kind::missing, std::move(place), {}}; }
    static Step failed(URL place, std::string reason) { return {Kind::failed, std::move(place), std::move(reason)}; }
    static Step unregisteredLogin() { return {Kind::unregisteredLogin, {}, {}}; }
    static Step clearedNotifications() { return {Kind::clearedNotifications, {}, {}}; }
    static Step quit() { return {Kind::quit, {}, {}}; }

    friend bool operator==(const Step&, const Step&) = default;
};

} // namespace SelfUninstall

struct SelfUninstallEnvironment {
    using URL = std::filesystem::path;

    // Withdraws every registration made with the system; never fails.
    std::function<void()> unregisterLogin;
    // Withdraws pending and delivered notifications; never fails.
    std::function<void()> clearNotifications;
    // Moves the item at the place to the Trash; throws when it can't.
    std::function<void(const URL&)> trash;
    // Ends the application; receives every step of the run.
    std::function<void(const std::vector<SelfUninstall::Step>&)> quit;

    // Items go to the freedesktop Trash of `paths`. The login registration here is
    // the autostart entry, which the plan itself moves to the Trash, and the root
    // helper is beyond the user's reach, so unregistering has nothing more to do.
    static SelfUninstallEnvironment live(std::function<void()> clearNotifications,
                                         std::function<void(const std::vector<SelfUninstall::Step>&)> quit,
                                         platform::Paths paths = platform::Paths::current());
};

namespace SelfUninstall {

// Unregisters, clears notifications, trashes every location of the plan (data
// first, the program last; a failure is recorded and the run goes on), then
// quits with the full list of steps, which it also returns.
std::vector<Step> run(const SelfUninstallPlan& plan, const SelfUninstallEnvironment& environment);

} // namespace SelfUninstall

} // namespace orvo

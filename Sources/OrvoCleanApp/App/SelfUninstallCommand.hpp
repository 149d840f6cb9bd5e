#pragma once
// "Uninstall Orvo Clean…": asks once, listing what goes to the Trash; withdraws
// the helper and the notifications; moves the data and then the program to the
// Trash; and quits, after telling the user when the program itself stayed.
//
// The program goes to the Trash only when it is an Orvo Clean app of its own
// (an app bundle named after the application, or the AppImage it runs from)
// that no package manager installed; a program in a build folder or in a shared
// folder such as /usr/bin stays, and its step fails with the reason.

#include "OrvoCore/System/SelfUninstall.hpp"
#include "Platform/MainExecutor.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvo {

class AppState;

namespace SelfUninstallCommand {

using URL = std::filesystem::path;

struct Environment {
    std::function<SelfUninstallPlan()> plan;
    // The confirmation (Cancel first and default); true to go ahead.
    std::function<bool(const std::string& title, const std::string& body)> confirm;
    // Unregistering, clearing notifications and trashing; its quit is the command's own.
    SelfUninstallEnvironment actions;
    // Why the program must not go to the Trash; absent when it may.
    std::function<std::optional<std::string>(const URL& program)> programRefusal;
    // The final message, modal.
    std::function<void(const std::string& title, const std::string& body)> tell;
    // The application's quit, through its quit check.
    std::function<void()> quit;
    std::shared_ptr<MainExecutor> main;

    // This system: the running program's plan, the helper removed through its
    // client, the state's notifications and reminder withdrawn, Qt's alerts.
    static Environment live(std::shared_ptr<AppState> state, std::shared_ptr<MainExecutor> main);
};

// The whole command. Returns the steps of the run, none when it was cancelled;
// the final message and the quit come later, on the main executor.
std::vector<SelfUninstall::Step> run(const Environment& environment);

// Why `program` is not an Orvo Clean app of its own that the user may trash:
// installed by the package manager, or no ".app" bundle of `bundleID` and no
// AppImage. Absent when it may go.
std::optional<std::string> programRefusal(const URL& program, const std::string& bundleID,
                                          const std::function<bool(const URL&)>& isInstalledByPackageManager);

inline constexpr const char* packageManaged =
    "it was installed by the system's package manager; remove it with the package manager";
inline constexpr const char* notABundle =
    "it doesn't run from an Orvo Clean app of its own, such as when it runs from a build folder";

} // namespace SelfUninstallCommand

} // namespace orvo

#pragma once
// The application state as a run of the program starts it, in this order: the
// screens that are not scans, the photos library, the settings, the ignore list
// (none when it cannot be opened), the action log (in a private temporary
// folder when its own folder cannot be made) with the moves a crash left half
// done settled, the thirteen tools with a session each and their default
// scopes, the check-up over all of them but the storage map, the helper
// client with the owner of its actions (which expires old holds once the
// helper is read as on), the settings pushed into the sessions, and the
// menu-bar model started when it is shown.

#include "OrvoCleanApp/MenuBar/MenuBarModel.hpp"
#include "OrvoCleanApp/State/AppState.hpp"
#include "OrvoCore/Scan/ActivityGate.hpp"
#include "Platform/Paths.hpp"
#include "Platform/VolumeSource.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orvo {

class HelperClient;

// What a tool entry shows, before its session is made.
struct ToolEntry {
    std::string id;
    std::string title;
    std::string note;
    std::string symbol;
};

// The screens that are not scans, in their order.
std::vector<AppState::Screen> screenEntries();
// The thirteen scan tools, in tool order.
std::vector<ToolEntry> toolEntries();

// What start-up reads of the system it runs on and what it starts there.
// live() is this system; tests give a temporary home, their own settings
// store, volume list and temporary folder, and recorders.
struct StartUpSystem {
    platform::Paths paths; // the home, data and config folders
    std::shared_ptr<platform::UserDefaults> defaults;
    // Where the Trash bins tool finds the writable volumes.
    platform::VolumeSource volumes;
    // The private temporary folder the action log falls back to; throws UserError
    // when there is none.
    std::function<std::filesystem::path()> temporaryFolder;
    std::shared_ptr<ActivityGate> gate;
    ExecutorEnvironment environment = ExecutorEnvironment::live();
    uint32_t uid = 0; // whose Trash folders the Trash bins tool looks at
    std::shared_ptr<PhotosLibraryAccess> photosLibrary;
    std::shared_ptr<MenuBarControl> menuBar;
    std::shared_ptr<ReminderService> reminders;
    // Where notifications are posted; absent, none are. Start-up puts it behind
    // the state's switch "Show alerts as notifications" (SwitchedNotifier) for
    // the menu bar and the state alike. The check-up reminder, which the user
    // asks for with a setting of its own, posts to it directly.
    std::shared_ptr<Notifier> notifier;
    // Makes the helper client, which starts reading the helper's status;
    // asked only where `helper` is absent. None, or one that makes none: the
    // state has no helper actions.
    std::function<std::shared_ptr<HelperClient>()> helperClient;
    // The helper client the screens talk to; start-up reads its status. Absent,
    // `helperClient` makes it (the application's one, HelperClient::shared()).
    std::shared_ptr<HelperClient> helper;
    // Told the state as soon as it is made (the menu-bar model follows its settings).
    std::function<void(const std::shared_ptr<AppState>&)> stateMade;
    std::shared_ptr<MainExecutor> mainExecutor;

    static StartUpSystem live(std::shared_ptr<MainExecutor> main);

    // Makes the menu-bar model over `bar` as the menu bar of this start-up: its
    // security watch and its notifications follow the state's settings once the
    // state is made (until then the watch is off and nothing is posted).
    void wireMenuBar(MenuBarModel::Dependencies bar);
};

// Builds the state. Throws UserError only when the action log can be opened
// neither in its own folder nor in the private temporary folder: every session
// writes to it, so the application cannot run without one.
std::shared_ptr<AppState> startUp(StartUpSystem system);

} // namespace orvo

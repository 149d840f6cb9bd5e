#pragma once
// The application state as a run of the program starts it: the settings file,
// the action log (in the temporary fallback when its folder cannot be made), the
// ignore list (none when it cannot be opened), the screens that are not scans,
// and the tools whose scanners exist so far, each with its default scope.

#include "OrvoCleanApp/AppState.hpp"

#include <memory>

#include <string>
#include <vector>

namespace orvo {

// What a tool entry shows, before its session is made.
struct ToolEntry {
    std::string id;
    std::string title;
    std::string note;
    std::string symbol;
};

// The screens that are not scans, in their order.
std::vector<AppState::Screen> screenEntries();
// The tools installed at start-up so far, in tool order.
std::vector<ToolEntry> toolEntries();

std::shared_ptr<AppState> makeLiveState(std::shared_ptr<MainExecutor> main);

} // namespace orvo

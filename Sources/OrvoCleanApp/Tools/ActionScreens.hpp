#pragma once
// Puts the acting and completion screens on every tool page.

#include "OrvoCleanApp/Shell/ScreenFactory.hpp"
#include "OrvoCleanApp/Services/DesktopServices.hpp"

namespace orvo {

void registerActionScreens(ScreenFactory& screens, ActionServices services);

} // namespace orvo

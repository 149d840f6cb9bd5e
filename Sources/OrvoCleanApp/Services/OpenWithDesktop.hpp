#pragma once
// Opening a file with the desktop's program for its kind, for the previews of
// the results and the storage map.

#include "OrvoCleanApp/Services/DesktopServices.hpp"

#include <string>

namespace orvo {

// Opens the file through `openFolder` (the desktop's handler for any path).
// When nothing takes it the user is told that no program opens this kind of
// file, rather than nothing happening at all.
void openWithDesktop(const std::string& path, RevealEnvironment environment = RevealEnvironment::live());

} // namespace orvo

#pragma once
// The self-uninstall plan in the macOS layout its rules were written for, which
// tests build under a temporary home. What ships is SelfUninstallPlan::makeLinux.

#include "OrvoCore/System/SelfUninstall.hpp"

#include <string>

namespace orvo {

// "Library/Application Support/Orvo Clean" and "Library/Preferences/<bundleID>.plist"
// under `home`, then `appBundle`; nothing left to an administrator.
SelfUninstallPlan macOSSelfUninstallPlan(const SelfUninstallPlan::URL& appBundle, const SelfUninstallPlan::URL& home,
                                         const std::string& bundleID);

} // namespace orvo

/*
 * Builds the macOS-layout self-uninstall plan from an app bundle, a home folder and a bundle
 * identifier.
 */
#include "Support/Core/MacOSSelfUninstallPlan.hpp"

namespace orvo {

SelfUninstallPlan macOSSelfUninstallPlan(const SelfUninstallPlan::URL& appBundle, const SelfUninstallPlan::URL& home,
                                         const std::string& bundleID) {
    return SelfUninstallPlan{appBundle,
                             {home / "Library/Application Support/Orvo Clean",
                              home / "Library/Preferences" / (bundleID + ".plist")},
                             {}};
}

} // namespace orvo

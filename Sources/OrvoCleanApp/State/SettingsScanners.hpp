#pragma once
// The scanners whose options are settings, made again from the current settings
// whenever one of those settings is assigned. A scanner of any other type is
// kept as it is.

#include "OrvoCleanApp/State/SettingsForward.hpp"
#include "OrvoCore/Scan/ModuleScanner.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orvo {

// The settings the rebuilt scanners are made from: every setting as it was
// when they were taken (a scanner reads the members of its own lines), with
// the home folder.
struct ScannerSettings {
    std::shared_ptr<const Settings::Values> values; // never null
    URL home; // the user's home folder
};

// Given a session's current scanner, the scanner that replaces it, or null to keep it.
using ScannerRebuild = std::function<std::shared_ptr<const ModuleScanner>(
    const std::shared_ptr<const ModuleScanner>& current, const ScannerSettings& settings)>;

namespace SettingsScanners {

// The duplicates tool gets the duplicate options; the large and old files tool
// its options and the home folder's real path; the apps tool the months after
// which an app counts as unused; the downloads tool the ignored sources; the
// iCloud tool the smallest size; the similar photos tool its strictness; the
// security check the revocation and ClamAV switches, with ClamAV looked up
// again. Each keeps its places and hooks. Every other scanner is kept (null).
// The tool registry says which tool takes which settings.
std::shared_ptr<const ModuleScanner> rebuild(const std::shared_ptr<const ModuleScanner>& current,
                                             const ScannerSettings& settings);

} // namespace SettingsScanners

} // namespace orvo

#pragma once
// The one dialog in which the user chooses folders: the scan scope's and the
// exclusions' "Add…", and the results' move to a folder.

#include "OrvoCore/Scan/ScanModel.hpp"

#include <optional>
#include <vector>

class QWidget;

namespace orvo {

// Asks for folders, starting in the home folder; absent when the user
// cancelled. `multiple` lets the list select more than one.
std::optional<std::vector<URL>> chooseFolders(QWidget* parent, bool multiple);

} // namespace orvo

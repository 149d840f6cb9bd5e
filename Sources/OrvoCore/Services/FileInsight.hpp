#pragma once
// The text sent to the on-device language model when the user asks about one
// found item: the item's own facts and nothing else, with places in the home
// folder given relative to it.

#include "OrvoCore/Scan/ScanModel.hpp"
#include "Platform/Date.hpp"

#include <string>

namespace orvo::FileInsight {

// The whole prompt for `item`, listed by the tool named `tool`. Never fails.
std::string prompt(const ScanItem& item, const std::string& tool, const URL& home, Date now);

} // namespace orvo::FileInsight

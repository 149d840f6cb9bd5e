#pragma once
// The privileged service's table of places and command lines in the macOS shape
// its rules were written for, which tests build under a temporary root to
// replay those rules' own cases. What ships is HelperLayout::linuxSystem().

#include "OrvoHelper/HelperLayout.hpp"

namespace orvo {

const HelperLayout& macOSHelperLayout();

} // namespace orvo

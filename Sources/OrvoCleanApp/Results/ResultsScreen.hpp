#pragma once
// Puts the results screen on every tool page.

#include "OrvoCleanApp/Results/ResultsState.hpp"

namespace orvo {

class ScreenFactory;

void registerResultsScreen(ScreenFactory& screens, ResultsServices services);

} // namespace orvo

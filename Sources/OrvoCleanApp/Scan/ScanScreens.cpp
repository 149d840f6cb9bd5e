/*
 * Registers the scope and scanning steps with the screen factory: the scope step builds a
 * ScopeView from the tool, and the scanning step builds a ScanningView from the tool's session.
 */
#include "OrvoCleanApp/Scan/ScanScreens.hpp"

#include "OrvoCleanApp/Scan/ScanningView.hpp"
#include "OrvoCleanApp/Scan/ScopeView.hpp"
#include "OrvoCleanApp/Shell/ScreenFactory.hpp"

namespace orvo {

void registerScanScreens(ScreenFactory& screens) {
    screens.registerStep(ToolStep::scope, [](const ScreenContext& context, const AppState::Tool& tool) -> QWidget* {
        return new ScopeView(context, tool);
    });
    screens.registerStep(ToolStep::scanning, [](const ScreenContext& context, const AppState::Tool& tool) -> QWidget* {
        return new ScanningView(context, tool.session);
    });
}

} // namespace orvo

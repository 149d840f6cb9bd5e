#include "OrvoCleanApp/Scan/ScanScreens.hpp"

#include "OrvoCleanApp/Scan/ScanningView.hpp"
#include "OrvoCleanApp/Shell/ScreenFactory.hpp"

namespace orvo {

void registerScanScreens(ScreenFactory& screens) {
    screens.registerStep(ToolStep::scanning, [](const ScreenContext& context, const AppState::Tool& tool) -> QWidget* {
        return new ScanningView(context, tool.session);
    });
}

} // namespace orvo

/*
 * Registers two step screens on the factory. The acting step builds an ActingView on the tool's
 * session. The completion step builds a CompletionView, which gets a copy of the services moved
 * once into the factory's closure.
 */
#include "OrvoCleanApp/Tools/ActionScreens.hpp"

#include "OrvoCleanApp/Tools/ActingView.hpp"
#include "OrvoCleanApp/Tools/CompletionView.hpp"

namespace orvo {

void registerActionScreens(ScreenFactory& screens, ActionServices services) {
    screens.registerStep(ToolStep::acting, [](const ScreenContext&, const AppState::Tool& tool) -> QWidget* {
        return new ActingView(tool.session);
    });
    screens.registerStep(ToolStep::completion,
                         [services = std::move(services)](const ScreenContext&, const AppState::Tool& tool) -> QWidget* {
                             return new CompletionView(tool.session, services);
                         });
}

} // namespace orvo

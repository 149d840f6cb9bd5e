/*
 * Holds two maps of builders, screens by string id and tool steps by step; registering again under
 * the same key replaces the earlier builder. Both make methods return null for an unknown key or
 * an empty builder, and otherwise whatever the builder returns.
 */
#include "OrvoCleanApp/Shell/ScreenFactory.hpp"

namespace orvo {

void ScreenFactory::registerScreen(std::string id, ScreenBuilder builder) {
    screens_[std::move(id)] = std::move(builder);
}

void ScreenFactory::registerStep(ToolStep step, StepBuilder builder) { steps_[step] = std::move(builder); }

QWidget* ScreenFactory::makeScreen(std::string_view id, const ScreenContext& context) const {
    auto found = screens_.find(id);
    if (found == screens_.end() || !found->second) return nullptr;
    return found->second(context);
}

QWidget* ScreenFactory::makeStep(ToolStep step, const ScreenContext& context, const AppState::Tool& tool) const {
    auto found = steps_.find(step);
    if (found == steps_.end() || !found->second) return nullptr;
    return found->second(context, tool);
}

} // namespace orvo

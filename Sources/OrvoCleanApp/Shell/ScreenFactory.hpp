#pragma once
// Where screens come from. The main window knows which identifier names which
// kind of screen; the screens themselves are registered here by identifier as
// they are built, and the steps of a tool page by step. An identifier without a
// registered screen shows the "Tools" placeholder.

#include "OrvoCleanApp/State/AppState.hpp"
#include "OrvoCleanApp/Shell/ToolStep.hpp"

#include <functional>
#include <map>
#include <string>
#include <string_view>

class QWidget;

namespace orvo {

class AppStateObject;
class Announcer;
class ScreenFactory;

// What every screen is given.
struct ScreenContext {
    AppStateObject& state;
    Announcer& announcer;
    const ScreenFactory& screens;
};

class ScreenFactory {
public:
    // Builders return a widget without a parent; the caller takes it.
    using ScreenBuilder = std::function<QWidget*(const ScreenContext&)>;
    using StepBuilder = std::function<QWidget*(const ScreenContext&, const AppState::Tool&)>;

    void registerScreen(std::string id, ScreenBuilder builder);
    void registerStep(ToolStep step, StepBuilder builder);

    // Null when nothing is registered.
    QWidget* makeScreen(std::string_view id, const ScreenContext& context) const;
    QWidget* makeStep(ToolStep step, const ScreenContext& context, const AppState::Tool& tool) const;

private:
    std::map<std::string, ScreenBuilder, std::less<>> screens_;
    std::map<ToolStep, StepBuilder> steps_;
};

} // namespace orvo

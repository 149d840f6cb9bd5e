#pragma once
// An application state for the screen benchmarks: the thirteen tools with
// sessions whose scanners find nothing, settings in memory, and quiet stand-ins
// for the menu bar, the reminders and the photos library.

#include "OrvoCleanApp/State/AppState.hpp"
#include "OrvoCleanApp/State/ToolRegistry.hpp"
#include "OrvoCore/Removal/JunkCatalog.hpp"
#include "ScreenBenchmark.hpp"

#include <filesystem>
#include <memory>
#include <string>

namespace orvo::bench {

class NamedScanner final : public ModuleScanner {
public:
    explicit NamedScanner(std::string name) : name_(std::move(name)) {}
    std::string name() const override { return name_; }
    void scan(ScanContext&) const override {}

private:
    std::string name_;
};

// The state over `log` and `ignoreList` (none when absent), with `folder` as the
// home the tools resolve against.
inline std::shared_ptr<AppState> quietState(std::shared_ptr<ActionLog> log, const std::filesystem::path& folder,
                                            std::shared_ptr<MainExecutor> main,
                                            std::shared_ptr<IgnoreList> ignoreList = nullptr) {
    std::filesystem::create_directories(folder / "home");
    AppState::Dependencies made;
    made.defaults = platform::UserDefaults::inMemory();
    made.log = log;
    made.home = folder / "home";
    made.photosLibrary = std::make_shared<NoPhotos>();
    made.menuBar = std::make_shared<QuietMenuBar>();
    made.reminders = std::make_shared<QuietReminders>();
    made.mainExecutor = main;
    made.ignoreList = std::move(ignoreList);
    auto state = AppState::make(made);
    auto gate = std::make_shared<ActivityGate>();
    ExecutorEnvironment environment{[](const URL&) { return true; }, [](const URL&) { return false; },
                                    [](const std::string&) { return false; }, [](const std::string&) {}};
    std::vector<AppState::Tool> tools;
    for (const auto& row : ToolRegistry::tools()) {
        RemovalSettings settings{.permanentlyDeleteRegenerableCaches = false,
                                 .catalogHome = folder,
                                 .catalog = std::make_shared<JunkCatalog>()};
        tools.push_back({std::string(row.key), std::string(row.title), std::string(row.note), std::string(row.symbol),
                         Session::make(std::make_shared<NamedScanner>(std::string(row.title)), log, gate, environment,
                                       settings, main)});
    }
    state->installTools(std::move(tools));
    return state;
}

} // namespace orvo::bench

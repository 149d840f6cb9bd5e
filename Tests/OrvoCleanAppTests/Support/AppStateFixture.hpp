#pragma once
// What the application-state tests share: recorders standing in for the
// menu-bar model and the reminder service, a scan tool made of a function, and
// a sandbox (temporary home, log, private gate, manual main executor, settings
// store) in which a state is made over a few sessions.

#include "OrvoCleanApp/State/AppState.hpp"
#include "Platform/Tasks.hpp"
#include "Support/Core/FakePhotosLibrary.hpp"
#include "Support/TempFolder.hpp"
#include "Support/Platform/ManualMainExecutor.hpp"

#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace orvo::test {

class MenuBarRecorder final : public MenuBarControl {
public:
    std::vector<std::string> calls;
    void refresh() override { calls.emplace_back("refresh"); }
    void restartTimer() override { calls.emplace_back("restartTimer"); }
    void watchTrash() override { calls.emplace_back("watchTrash"); }
    void applyWatches() override { calls.emplace_back("applyWatches"); }
    void stop() override { calls.emplace_back("stop"); }
    std::vector<std::string> take() { return std::exchange(calls, {}); }
};

// Answers every permission request with `granted`, later, on the main executor.
class ReminderRecorder final : public ReminderService {
public:
    struct Applied {
        ReminderInterval interval;
        std::optional<Date> lastCheckup;
        friend bool operator==(const Applied&, const Applied&) = default;
    };

    explicit ReminderRecorder(std::shared_ptr<MainExecutor> main) : main_(std::move(main)) {}

    bool granted = true;
    bool holds = false; // whether a reminder is pending outside the application
    int permissionRequests = 0;
    std::vector<Applied> applied;

    void requestPermission(std::function<void(bool)> answer) override {
        ++permissionRequests;
        main_->post([answer = std::move(answer), granted = granted] { answer(granted); });
    }
    void apply(ReminderInterval interval, std::optional<Date> lastCheckup, Done done) override {
        applied.push_back({interval, lastCheckup});
        main_->post(std::move(done));
    }
    bool holdsReminder() const override { return holds; }

private:
    std::shared_ptr<MainExecutor> main_;
};

// A scan tool made of a function, with the module id it is given.
class FakeScanner final : public ModuleScanner {
public:
    explicit FakeScanner(std::string id, std::function<void(ScanContext&)> body = {})
        : id_(std::move(id)), body_(std::move(body)) {}
    std::string name() const override { return "Tool " + id_; }
    std::string moduleID() const override { return id_; }
    void scan(ScanContext& context) const override {
        if (body_) body_(context);
    }

private:
    std::string id_;
    std::function<void(ScanContext&)> body_;
};

// Where a scan waits until the test lets it go (or it is stopped).
struct Gate {
    std::mutex mutex;
    std::condition_variable_any changed;
    bool parked = false;
    bool released = false;

    void park() {
        std::unique_lock lock(mutex);
        parked = true;
        changed.notify_all();
        changed.wait(lock, currentStopToken(), [&] { return released; });
    }
    void release() {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
};

class AppStateFixture : public ::testing::Test {
protected:
    TempFolder temp;
    URL home = temp.folder("home");
    std::shared_ptr<ManualMainExecutor> main = std::make_shared<ManualMainExecutor>();
    std::shared_ptr<ActivityGate> gate = std::make_shared<ActivityGate>();
    std::shared_ptr<ActionLog> log = std::make_shared<ActionLog>(temp / "Logs", std::nullopt);
    std::shared_ptr<platform::UserDefaults> defaults = platform::UserDefaults::inMemory();
    std::shared_ptr<MenuBarRecorder> menuBar = std::make_shared<MenuBarRecorder>();
    std::shared_ptr<ReminderRecorder> reminders = std::make_shared<ReminderRecorder>(main);
    ExecutorEnvironment environment{[](const URL&) { return true; }, [](const URL&) { return false; },
                                    [](const std::string&) { return false; }, [](const std::string&) {}};
    std::vector<std::string> told;

    AppState::Dependencies dependencies() {
        AppState::Dependencies made;
        made.defaults = defaults;
        made.log = log;
        made.home = home;
        made.screens = {{"wipeDown", "Wipe-down mode", "note", "keyboard"}};
        made.photosLibrary = std::make_shared<FakePhotosLibrary>(std::vector<LibraryAsset>{},
                                                                 std::map<std::string, LibraryImage>{},
                                                                 PhotosAccess::allowed);
        made.menuBar = menuBar;
        made.reminders = reminders;
        made.mainExecutor = main;
        return made;
    }

    // A state over what the store holds now, observed into `told`.
    std::shared_ptr<AppState> makeState() {
        auto state = AppState::make(dependencies());
        state->observe([this](AppState::Field field) { told.emplace_back(rawValue(field)); });
        return state;
    }

    std::shared_ptr<Session> makeSession(std::shared_ptr<const ModuleScanner> scanner) {
        RemovalSettings settings{.permanentlyDeleteRegenerableCaches = false,
                                 .catalogHome = temp / "elsewhere",
                                 .catalog = std::make_shared<JunkCatalog>()};
        return Session::make(std::move(scanner), log, gate, environment, std::move(settings), main);
    }

    AppState::Tool tool(const std::string& id, std::shared_ptr<const ModuleScanner> scanner = nullptr) {
        if (!scanner) scanner = std::make_shared<FakeScanner>(id);
        return AppState::Tool{id, "Title of " + id, "note", "symbol", makeSession(std::move(scanner))};
    }

    std::vector<std::string> takeTold() { return std::exchange(told, {}); }
};

} // namespace orvo::test

#pragma once
// What the menu-bar model tests share: recorders for its desktop services, a
// sampling source the test sets and can hold inside a pass, a clock the test
// moves, and a model over them on a manual main executor.

#include "OrvoCleanApp/MenuBar/MenuBarModel.hpp"
#include "Platform/Errors.hpp"
#include "Support/TempFolder.hpp"
#include "Support/Platform/ManualMainExecutor.hpp"

#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvo::test {

class RecordingNotifier final : public Notifier {
public:
    std::vector<Notification> posted;
    void post(const Notification& notification) override { posted.push_back(notification); }
    bool permitted() override { return true; }
    void onTap(Tap) override {}
    std::vector<std::string> identifiers() const {
        std::vector<std::string> ids;
        for (const auto& notification : posted) ids.push_back(notification.identifier);
        return ids;
    }
};

// Asked on the worker thread; set only between passes.
class FakeWifi final : public WifiProbe {
public:
    std::optional<std::string> interface = "wlan0";
    std::optional<std::string> protection = "protected";
    std::optional<std::string> interfaceName() override { return interface; }
    std::optional<std::string> security() override { return interface ? protection : std::nullopt; }
};

class RecordingEjector final : public VolumeEjector {
public:
    std::vector<URL> ejected;
    bool eject(const URL& mountPoint) override {
        ejected.push_back(mountPoint);
        return false;
    }
};

class FakeLoginItem final : public LoginItem {
public:
    bool on = false;
    std::optional<std::string> failure;
    bool isOn() const override { return on; }
    void set(bool value) override {
        if (failure) throw UserError(*failure);
        on = value;
    }
};

// What the passes read: the facts and counters the test sets, and a gate a pass
// can be held at.
struct SamplingSource {
    std::mutex mutex;
    std::condition_variable changed;
    SystemFacts facts;
    std::optional<NetworkCounters::Reading> reading;
    std::vector<int> topCounts; // what each pass asked for
    bool hold = false;
    bool held = false;

    MenuBarModel::Sampling sampling() {
        MenuBarModel::Sampling made;
        made.facts = [this](const URL&, int count) {
            std::unique_lock lock(mutex);
            topCounts.push_back(count);
            if (hold) {
                held = true;
                changed.notify_all();
                changed.wait(lock, [&] { return !hold; });
            }
            return facts;
        };
        made.counters = [this](const std::string&, Date now) -> std::optional<NetworkCounters::Reading> {
            std::lock_guard lock(mutex);
            if (!reading) return std::nullopt;
            auto stamped = *reading;
            stamped.at = now;
            return stamped;
        };
        return made;
    }
    int passes() {
        std::lock_guard lock(mutex);
        return static_cast<int>(topCounts.size());
    }
    void waitUntilHeld() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return held; });
    }
    void release() {
        std::lock_guard lock(mutex);
        hold = false;
        changed.notify_all();
    }
    template <class Change>
    void set(Change change) {
        std::lock_guard lock(mutex);
        change(*this);
    }
};

inline SystemFacts::Volume volume(std::string name, int64_t capacity, int64_t available, bool external = false) {
    return {URL("/media/" + name), std::move(name), capacity, available, external, external, false};
}

class MenuBarFixture : public ::testing::Test {
protected:
    TempFolder temp;
    std::shared_ptr<ManualMainExecutor> main = std::make_shared<ManualMainExecutor>();
    std::shared_ptr<platform::UserDefaults> defaults = platform::UserDefaults::inMemory();
    std::shared_ptr<RecordingNotifier> notifier = std::make_shared<RecordingNotifier>();
    std::shared_ptr<FakeWifi> wifi = std::make_shared<FakeWifi>();
    std::shared_ptr<RecordingEjector> ejector = std::make_shared<RecordingEjector>();
    std::shared_ptr<FakeLoginItem> loginItem = std::make_shared<FakeLoginItem>();
    std::shared_ptr<LoginItem> realLoginItem; // used in place of the fake when set
    SamplingSource source;
    std::atomic<double> now{800'000'000}; // seconds since 2001
    MenuBarModel::WatchSettings watch;
    std::function<SecurityWatchPlan(bool)> securityWatch = [](bool) { return SecurityWatchPlan{}; };
    URL trashFolder = temp.folder("home/.local/share/Trash/files");
    platform::Calendar calendar{"UTC"};
    MenuBarModel::NetworkTest networkTest;

    std::shared_ptr<MenuBarModel> makeModel() {
        MenuBarModel::Dependencies made;
        made.defaults = defaults;
        made.main = main;
        made.home = temp / "home";
        made.notifier = notifier;
        made.wifi = wifi;
        made.ejector = ejector;
        made.loginItem = realLoginItem ? realLoginItem : loginItem;
        made.sampling = source.sampling();
        made.trashFolder = trashFolder;
        made.watchSettings = [this] { return watch; };
        made.securityWatch = [this](bool revocation) { return securityWatch(revocation); };
        made.clock = [this] { return Date{now.load()}; };
        made.calendar = calendar;
        made.networkTest = networkTest;
        return MenuBarModel::make(std::move(made));
    }

    // One whole pass: started, read on its worker, applied on the main thread.
    void pass(MenuBarModel& model) {
        model.refresh();
        ASSERT_TRUE(main->runUntil([&] { return !model.refreshing(); }));
    }

    // Waits for the watchers' reports to reach the main thread.
    bool waitForNotifications(size_t count) {
        return main->runUntil([&] { return notifier->posted.size() >= count; });
    }
};

} // namespace orvo::test

#pragma once
// What the session and check-up tests share: a scanner made of functions, a
// latch a scan or an action can park on, and a sandbox with a manual main
// executor, a private gate, a log and a Trash inside a temporary folder
// ($XDG_DATA_HOME points there for the test's lifetime), and a fake system.

#include "OrvoCore/Session/Session.hpp"
#include "Platform/Tasks.hpp"
#include "OrvoCoreTests/Removal/ExecutorFixture.hpp"
#include "Support/TempFolder.hpp"
#include "Support/Platform/ManualMainExecutor.hpp"

#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <string_view>
#include <utility>

namespace orvo::test {

// A scan tool made of functions; the knobs are set before the session takes it.
class FakeScanner : public ModuleScanner {
public:
    using Answer = std::function<std::optional<std::string>(const ScanItem&)>;

    explicit FakeScanner(std::function<void(ScanContext&)> body, bool singleLocation = false)
        : body_(std::move(body)), singleLocation_(singleLocation) {}

    std::string name() const override { return "Junk"; }
    std::string moduleID() const override { return "junk"; }
    bool singleLocation() const override { return singleLocation_; }
    void scan(ScanContext& context) const override { body_(context); }
    bool rescansAfterAction() const override { return rescans; }
    std::optional<std::string> recheck(const ScanItem& item) const override {
        return recheckAnswer ? recheckAnswer(item) : std::nullopt;
    }
    std::optional<std::string> prepareRemoval(const ScanItem& item) const override {
        return prepare ? prepare(item) : std::nullopt;
    }
    std::string setEnabled(const ScanItem& item, bool enable) const override {
        return (enable ? "enabled " : "disabled ") + item.url.filename().string();
    }

    bool rescans = false;
    Answer recheckAnswer;
    Answer prepare;

private:
    std::function<void(ScanContext&)> body_;
    bool singleLocation_;
};

// Where a scanner (or an action's hook) waits until the test releases it or the
// task is stopped.
struct Latch {
    std::mutex mutex;
    std::condition_variable_any changed;
    bool parked = false;
    bool released = false;
    int scans = 0;

    void park() {
        std::unique_lock lock(mutex);
        ++scans;
        parked = true;
        changed.notify_all();
        changed.wait(lock, currentStopToken(), [&] { return released; });
    }
    // Lets a parked task (and any that parks later) go on.
    void release() {
        {
            std::lock_guard lock(mutex);
            released = true;
        }
        changed.notify_all();
    }
    bool waitUntilParked() {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return parked; });
    }
};

// Finds one item, reports one progress, then parks.
inline std::shared_ptr<FakeScanner> parkingScanner(const std::shared_ptr<Latch>& latch) {
    return std::make_shared<FakeScanner>([latch](ScanContext& context) {
        context.add(ScanItem{.url = "/parked/item"});
        for (int i = 0; i < 256; ++i) context.examining("/parked/item");
        latch->park();
    });
}

inline std::shared_ptr<FakeScanner> findingScanner(std::vector<ScanItem> items, int examined = 0) {
    return std::make_shared<FakeScanner>([items, examined](ScanContext& context) {
        for (const auto& item : items) context.add(item);
        for (int i = 0; i < examined; ++i) context.examining("/examined/" + std::to_string(i));
    });
}

// Finds `items`; an action on them parks at its first item until the latch is released.
inline std::shared_ptr<FakeScanner> actionParkingScanner(std::vector<ScanItem> items,
                                                         const std::shared_ptr<Latch>& latch) {
    auto scanner = findingScanner(std::move(items));
    scanner->prepare = [latch](const ScanItem&) -> std::optional<std::string> {
        latch->park();
        return std::nullopt;
    };
    return scanner;
}

using Names = std::vector<std::string>;

class SessionFixture : public ::testing::Test {
protected:
    TempFolder temp;
    ScopedEnvironment dataHome{"XDG_DATA_HOME", (temp / "data").string()};
    std::shared_ptr<ManualMainExecutor> main = std::make_shared<ManualMainExecutor>();
    std::shared_ptr<ActivityGate> gate = std::make_shared<ActivityGate>();
    std::shared_ptr<ActionLog> log = std::make_shared<ActionLog>(temp / "Logs", std::nullopt);
    std::vector<std::string> told;

    // The fake system. Changed only while no action runs.
    std::set<std::string> withoutTrash; // places at or under these have no Trash
    std::function<bool(const std::string&)> isRunning = [](const std::string&) { return false; };
    std::vector<std::string> quits;
    ExecutorEnvironment environment{
        [this](const URL& url) {
            for (const auto& top : withoutTrash)
                if (isAtOrUnder(url.native(), top)) return false;
            return true;
        },
        [](const URL&) { return false; }, [this](const std::string& id) { return isRunning(id); },
        [this](const std::string& id) { quits.push_back(id); }};

    std::shared_ptr<Session> makeSession(std::shared_ptr<const ModuleScanner> scanner,
                                         RemovalSettings settings = {}) {
        if (settings.catalogHome.empty()) settings.catalogHome = temp.path();
        if (!settings.catalog) settings.catalog = std::make_shared<JunkCatalog>();
        auto session = Session::make(std::move(scanner), log, gate, environment, std::move(settings), main);
        session->observe([this](Session::Field field) { told.emplace_back(rawValue(field)); });
        return session;
    }
    // Runs main-thread work until the session's own work has ended.
    void settle(Session& session) { ASSERT_TRUE(main->runUntil([&] { return !session.isBusy(); })); }
    // Scans the temporary folder and waits for the result.
    void scanNow(Session& session) {
        if (session.scope().empty()) session.setScope({temp.path()});
        session.startScan();
        settle(session);
        ASSERT_EQ(session.phase(), Session::Phase::results);
    }
    std::vector<std::string> takeTold() { return std::exchange(told, {}); }
};

} // namespace orvo::test

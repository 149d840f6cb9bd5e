#pragma once
// A tool session that acts on real files in the sandbox: its Trash lives in
// the temporary folder, and the executor can be held on its first item.

#include "OrvoCoreTests/Removal/ExecutorFixture.hpp"
#include "WidgetFixture.hpp"

#include <atomic>
#include <string>
#include <vector>

namespace orvo::test {

class ActionScreenFixture : public WidgetFixture {
protected:
    ScopedEnvironment dataHome{"XDG_DATA_HOME", (temp / "data").string()};
    // While set, the executor waits on its first item until released or stopped.
    std::shared_ptr<Gate> hold;
    std::atomic<int> asked{0};

    ActionScreenFixture() {
        environment.isInUse = [this](const URL&) {
            if (asked++ == 0 && hold) hold->park();
            return false;
        };
    }

    // Waits until the executor is held on its first item, so a stop lands while
    // an item is in hand, not before the first one is reached.
    void waitUntilHeld() {
        std::unique_lock lock(hold->mutex);
        hold->changed.wait(lock, [&] { return hold->parked; });
    }

    // A session that found `files` (written now, `size` bytes each) and has a
    // plan to move them all to the Trash.
    std::shared_ptr<Session> plannedSession(const std::vector<std::string>& files, size_t size = 10) {
        std::vector<ScanItem> items;
        for (const auto& name : files) items.push_back(scanned(temp.write("found/" + name, std::string(size, 'x'))));
        return plannedSessionOf(std::move(items));
    }

    // A session that found `items` (in the "found" folder) and has a plan to
    // move them all to the Trash.
    std::shared_ptr<Session> plannedSessionOf(std::vector<ScanItem> items) {
        auto session = makeSession(std::make_shared<FakeScanner>("junk", [items](ScanContext& context) {
            for (const auto& item : items) context.add(item);
        }));
        session->setScope({temp / "found"});
        session->startScan();
        EXPECT_TRUE(main->runUntil([&] { return !session->isBusy(); }));
        session->changeReview([](ReviewModel& review) {
            for (const auto& item : review.items()) review.select(item.url);
        });
        session->preparePlan(Destination::trash);
        return session;
    }

    // Runs the action to its report.
    void finish(const std::shared_ptr<Session>& session) {
        EXPECT_TRUE(main->runUntil([&] { return !session->isBusy(); }));
        settle();
    }
};

} // namespace orvo::test

#pragma once
// Work a screen hands off the main thread (a file-system measure, an action-log
// append, a tool run) and whose result it takes back there. Each job runs on a
// worker thread of its own; its completion is posted to the main executor and
// dropped when the owner has gone by then. The owner's end waits for the jobs
// still running, so a log write started by a screen is never cut short.

#include "Platform/MainExecutor.hpp"

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <thread>

namespace orvo {

class BackgroundJobs {
public:
    explicit BackgroundJobs(std::shared_ptr<MainExecutor> main);
    // Main thread only: completions not yet run are dropped; running jobs are waited for.
    ~BackgroundJobs();
    BackgroundJobs(const BackgroundJobs&) = delete;
    BackgroundJobs& operator=(const BackgroundJobs&) = delete;

    // Runs `work` on a worker and then `done` with its value on the main thread.
    template <class T>
    void run(std::function<T()> work, std::function<void(T)> done) {
        auto value = std::make_shared<T>();
        start([work = std::move(work), value] { *value = work(); },
              [done = std::move(done), value] {
                  if (done) done(std::move(*value));
              });
    }
    void run(std::function<void()> work, std::function<void()> done = {}) { start(std::move(work), std::move(done)); }

    // Jobs started whose completion has not run yet.
    int pending() const { return pending_; }

private:
    void start(std::function<void()> work, std::function<void()> done);

    struct Worker {
        std::shared_ptr<std::atomic<bool>> finished;
        std::jthread thread;
    };
    std::shared_ptr<MainExecutor> main_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    int pending_ = 0;
    std::list<Worker> workers_;
};

} // namespace orvo

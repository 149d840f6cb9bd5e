#pragma once
// Work a screen hands off the main thread (reading a permission store, asking the
// package manager, fetching feeds) and whose result it shows when it comes back.
// The threads belong to this long-lived object, not to the screen: a screen that
// goes away while its work runs simply gets no report. Destroying the object asks
// the running work to stop (code that asks checkCancellation() ends early) and
// waits for it.

#include "Platform/MainExecutor.hpp"
#include "Platform/Tasks.hpp"

#include <QObject>
#include <QPointer>

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <utility>

namespace orvo {

class BackgroundWork {
public:
    explicit BackgroundWork(std::shared_ptr<MainExecutor> main = MainExecutor::shared());
    ~BackgroundWork();
    BackgroundWork(const BackgroundWork&) = delete;
    BackgroundWork& operator=(const BackgroundWork&) = delete;

    // Runs `work` on a thread of its own, then `done` with its result on the main
    // thread, unless `context` has been destroyed by then. `work` must not throw:
    // one that does ends without a report.
    template <class T>
    void run(QObject* context, std::function<T()> work, std::function<void(T)> done) {
        spawn([main = main_, guard = QPointer<QObject>(context), work = std::move(work),
               done = std::move(done)]() mutable {
            T value = work();
            main->post([guard = std::move(guard), value = std::move(value), done = std::move(done)]() mutable {
                if (guard) done(std::move(value));
            });
        });
    }

    // How many works have been started and not yet ended.
    int running() const;

private:
    struct Worker {
        std::shared_ptr<std::atomic<bool>> finished;
        Task task;
    };
    void spawn(std::function<void()> work);

    std::shared_ptr<MainExecutor> main_;
    std::list<Worker> workers_;
};

} // namespace orvo

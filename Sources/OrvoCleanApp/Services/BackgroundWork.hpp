#pragma once
// Work a screen hands off the main thread (reading a permission store, asking the
// package manager, measuring a folder, scanning a library, appending to the
// action log) and whose result it takes back there. Each work runs on a thread of
// its own with its own stop token as the current one (checkCancellation).
//
// The threads belong to this object, not to the work's completion: a completion
// whose context (the screen that asked) has gone by then is dropped, so a screen
// that goes away while its work runs simply gets no report. The owner's end asks
// the work that can stop to stop, and waits for every work still running: work
// that must finish, such as a log write, is never cut short. Main thread only,
// but for the work itself.

#include "Platform/MainExecutor.hpp"
#include "Platform/Tasks.hpp"

#include <QObject>
#include <QPointer>

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <stop_token>
#include <utility>

namespace orvo {

class BackgroundWork {
public:
    // What the owner's end does to a work still running.
    enum class AtEnd {
        stop,   // asks it to stop (its checkCancellation() throws), then waits for it
        finish, // waits for it to end as it would have
    };

    explicit BackgroundWork(std::shared_ptr<MainExecutor> main = MainExecutor::shared());
    ~BackgroundWork();
    BackgroundWork(const BackgroundWork&) = delete;
    BackgroundWork& operator=(const BackgroundWork&) = delete;

    // Runs `work` on a thread of its own, then `done` with its result on the main
    // thread, unless `context` has been destroyed by then. A work that throws
    // (stopped or failed) ends without a report. The returned source asks it to stop.
    template <class T>
    std::stop_source run(QObject* context, std::function<T()> work, std::function<void(T)> done,
                         AtEnd atEnd = AtEnd::stop) {
        auto value = std::make_shared<std::optional<T>>();
        return spawn([work = std::move(work), value] { value->emplace(work()); },
                     [guard = QPointer<QObject>(context), value, done = std::move(done)] {
                         if (guard && *value && done) done(std::move(**value));
                     },
                     atEnd);
    }

    // Runs `work` on a thread of its own, with nothing to report: the work posts
    // what it has to say itself (and checks itself that its receiver still lives).
    std::stop_source start(std::function<void()> work, AtEnd atEnd = AtEnd::stop) {
        return spawn(std::move(work), {}, atEnd);
    }

    // Works started and not yet ended.
    int running() const;
    // Works started whose completion has not run (or been dropped) yet.
    int pending() const { return *pending_; }

private:
    struct Worker {
        std::shared_ptr<std::atomic<bool>> finished;
        AtEnd atEnd;
        Task task;
    };
    std::stop_source spawn(std::function<void()> work, std::function<void()> done, AtEnd atEnd);

    std::shared_ptr<MainExecutor> main_;
    // Counted on the main thread only; shared with the completions, which may
    // run after this object has gone.
    std::shared_ptr<int> pending_ = std::make_shared<int>(0);
    std::list<Worker> workers_;
};

} // namespace orvo

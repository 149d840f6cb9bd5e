#pragma once
// The photos page's work off the main thread: asking the library for access and
// albums, scanning it, and deleting from it. The page is made anew each time it
// is shown, so the workers belong to this longer-lived owner: a deletion, whose
// action-log entries must be written, runs to its end whatever becomes of the
// page that started it. Main thread only.

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <stop_token>

#include "Platform/Tasks.hpp"

namespace orvo {

class PhotosWork {
public:
    PhotosWork() = default;
    PhotosWork(const PhotosWork&) = delete;
    PhotosWork& operator=(const PhotosWork&) = delete;
    // Asks every worker still running to stop, and waits for them.
    ~PhotosWork();

    // Runs `body` on a worker of its own, whose stop token is the current one
    // there (checkCancellation). The returned source asks it to stop.
    std::stop_source start(std::function<void()> body);
    // Workers not yet finished.
    std::size_t running() const;

private:
    struct Worker {
        std::shared_ptr<std::atomic<bool>> finished;
        Task task;
    };
    void reap();
    std::list<Worker> workers_;
};

} // namespace orvo

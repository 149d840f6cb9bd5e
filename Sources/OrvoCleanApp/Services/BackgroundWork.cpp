/*
 * Each work runs as a Task kept with a finished flag and its AtEnd choice. spawn prunes finished
 * workers, counts the work in pending_ and posts a completion that lowers the count through a weak
 * pointer. The destructor sends every stop request in one pass before joining any Task in a
 * second, so stoppable works wind down together.
 */
#include "OrvoCleanApp/Services/BackgroundWork.hpp"

#include <algorithm>
#include <stdexcept>

namespace orvo {

BackgroundWork::BackgroundWork(std::shared_ptr<MainExecutor> main) : main_(std::move(main)) {
    if (!main_) throw std::invalid_argument("BackgroundWork: no main executor");
}

BackgroundWork::~BackgroundWork() {
    for (Worker& worker : workers_)
        if (worker.atEnd == AtEnd::stop) worker.task.cancel();
    for (Worker& worker : workers_) worker.task.join();
}

int BackgroundWork::running() const {
    return static_cast<int>(std::count_if(workers_.begin(), workers_.end(),
                                          [](const Worker& worker) { return !worker.finished->load(); }));
}

std::stop_source BackgroundWork::spawn(std::function<void()> work, std::function<void()> done, AtEnd atEnd) {
    // A finished worker's thread has nothing left to run: joining it is at once.
    std::erase_if(workers_, [](const Worker& worker) { return worker.finished->load(); });
    // Raised here on the main thread and lowered only by the posted completion, so pending counts
    // completions not yet run.
    ++*pending_;
    auto finished = std::make_shared<std::atomic<bool>>(false);
    Task task([work = std::move(work), done = std::move(done), finished, main = main_,
               pending = std::weak_ptr<int>(pending_)]() mutable {
        // Exceptions are swallowed so the completion is still posted and the count still falls.
        try {
            work();
        } catch (...) {
            // Stopped or failed: the completion below finds no result and says nothing.
        }
        main->post([pending = std::move(pending), done = std::move(done)] {
            // The count may be gone with this object by now; then only done runs.
            if (auto count = pending.lock()) --*count;
            if (done) done();
        });
        finished->store(true);
    });
    // The source is taken before the Task is moved into the list.
    std::stop_source source = task.stopSource();
    workers_.push_back({std::move(finished), atEnd, std::move(task)});
    return source;
}

} // namespace orvo

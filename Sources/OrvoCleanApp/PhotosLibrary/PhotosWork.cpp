#include "OrvoCleanApp/PhotosLibrary/PhotosWork.hpp"

namespace orvo {

PhotosWork::~PhotosWork() {
    for (auto& worker : workers_) worker.task.cancel();
    workers_.clear(); // joins each
}

void PhotosWork::reap() {
    // A finished worker's thread has nothing left to run: joining it is at once.
    workers_.remove_if([](const Worker& worker) { return worker.finished->load(); });
}

std::stop_source PhotosWork::start(std::function<void()> body) {
    reap();
    auto finished = std::make_shared<std::atomic<bool>>(false);
    Task task([body = std::move(body), finished] {
        try {
            body();
        } catch (...) {
            // The body reports its own outcome; nothing may escape a worker.
        }
        finished->store(true);
    });
    std::stop_source source = task.stopSource();
    workers_.push_back({std::move(finished), std::move(task)});
    return source;
}

std::size_t PhotosWork::running() const {
    std::size_t count = 0;
    for (const auto& worker : workers_) count += worker.finished->load() ? 0 : 1;
    return count;
}

} // namespace orvo

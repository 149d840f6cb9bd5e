#include "OrvoCleanApp/Services/BackgroundWork.hpp"


#include <algorithm>

namespace orvo {

BackgroundWork::BackgroundWork(std::shared_ptr<MainExecutor> main) : main_(std::move(main)) {}

BackgroundWork::~BackgroundWork() {
    for (Worker& worker : workers_) worker.task.cancel();
    for (Worker& worker : workers_) worker.task.join();
}

int BackgroundWork::running() const {
    return static_cast<int>(std::count_if(workers_.begin(), workers_.end(),
                                          [](const Worker& worker) { return !worker.finished->load(); }));
}

void BackgroundWork::spawn(std::function<void()> work) {
    std::erase_if(workers_, [](const Worker& worker) { return worker.finished->load(); });
    auto finished = std::make_shared<std::atomic<bool>>(false);
    workers_.push_back({finished, Task([work = std::move(work), finished] {
                            try {
                                work();
                            } catch (...) {
                                // Stopped or failed: nothing to report.
                            }
                            finished->store(true);
                        })});
}

} // namespace orvo

/*
 * Runs each job on its own jthread kept in workers_, and posts its completion to the main
 * executor. There, a weak copy of alive_ tells whether the owner still exists. The destructor
 * resets alive_ first, so completions that run later are dropped, then clears the list, which
 * joins every thread.
 */
#include "OrvoCleanApp/Services/BackgroundJobs.hpp"

#include <stdexcept>

namespace orvo {

BackgroundJobs::BackgroundJobs(std::shared_ptr<MainExecutor> main) : main_(std::move(main)) {
    if (!main_) throw std::invalid_argument("BackgroundJobs: no main executor");
}

BackgroundJobs::~BackgroundJobs() {
    alive_.reset();
    workers_.clear(); // joins each
}

void BackgroundJobs::start(std::function<void()> work, std::function<void()> done) {
    // Finished workers are pruned before each start; their joins return at once.
    workers_.remove_if([](const Worker& worker) { return worker.finished->load(); });
    ++pending_;
    auto finished = std::make_shared<std::atomic<bool>>(false);
    std::weak_ptr<int> alive = alive_;
    workers_.push_back({finished, std::jthread([this, work = std::move(work), done = std::move(done), finished,
                                                alive, main = main_]() mutable {
                            work();
                            // `this` is touched only on the main thread, and only while the owner lives.
                            main->post([this, alive, done = std::move(done)] {
                                if (!alive.lock()) return;
                                --pending_;
                                if (done) done();
                            });
                            // Set after the post, so a pruned worker has nothing left to run.
                            finished->store(true);
                        })});
}

} // namespace orvo

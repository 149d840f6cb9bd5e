#include "OrvoCore/Scan/ThreadReserve.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace orvo {

struct ThreadReserve::Completion {
    std::mutex lock;
    std::condition_variable finished;
    bool done = false;
};

namespace {

// One waiting thread: the work it is given next.
struct Parked {
    std::condition_variable wake;
    std::function<void()> work;
    std::shared_ptr<ThreadReserve::Completion> completion;
};

class Reserve {
public:
    ThreadReserve::Running run(std::function<void()> work) {
        auto completion = std::make_shared<ThreadReserve::Completion>();
        std::unique_lock guard(lock_);
        if (!waiting_.empty()) {
            Parked* parked = waiting_.back();
            waiting_.pop_back();
            parked->work = std::move(work);
            parked->completion = completion;
            guard.unlock();
            parked->wake.notify_one();
        } else {
            guard.unlock();
            std::thread([this, first = std::move(work), completion]() mutable {
                serve(std::move(first), std::move(completion));
            }).detach();
        }
        return ThreadReserve::Running(std::move(completion));
    }

    int waiting() {
        std::lock_guard guard(lock_);
        return static_cast<int>(waiting_.size());
    }

private:
    // More threads than this wait for work no longer: they end once done.
    static std::size_t mostWaiting() {
        static const std::size_t most = 4 * std::max(1u, std::thread::hardware_concurrency());
        return most;
    }

    void serve(std::function<void()> work, std::shared_ptr<ThreadReserve::Completion> completion) {
        Parked parked;
        for (;;) {
            work();
            work = nullptr;
            // Waiting again before telling the work is done, so that work handed
            // out right after a join finds this thread rather than making another.
            std::unique_lock guard(lock_);
            const bool stays = waiting_.size() < mostWaiting();
            if (stays) waiting_.push_back(&parked);
            guard.unlock();
            {
                std::lock_guard done(completion->lock);
                completion->done = true;
            }
            completion->finished.notify_all();
            completion.reset();
            if (!stays) return;
            guard.lock();
            parked.wake.wait(guard, [&] { return parked.completion != nullptr; });
            work = std::move(parked.work);
            completion = std::move(parked.completion);
        }
    }

    std::mutex lock_;
    std::vector<Parked*> waiting_;
};

// Never destroyed: waiting threads use it until the process ends.
Reserve& reserve() {
    static Reserve* const shared = new Reserve();
    return *shared;
}

} // namespace

void ThreadReserve::Running::join() {
    if (!completion_) return;
    std::unique_lock guard(completion_->lock);
    completion_->finished.wait(guard, [&] { return completion_->done; });
    guard.unlock();
    completion_.reset();
}

ThreadReserve::Running ThreadReserve::run(std::function<void()> work) { return reserve().run(std::move(work)); }

int ThreadReserve::waiting() { return reserve().waiting(); }

} // namespace orvo

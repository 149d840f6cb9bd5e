#pragma once
// Worker tasks with cooperative cancellation. Long work runs as a blocking
// function on a std::jthread; code deep inside it asks checkCancellation()
// without having the token passed down, through a thread-local current token.

#include <cstddef>
#include <functional>
#include <memory>
#include <stop_token>
#include <thread>

namespace orvo {

// Throws CancellationError when the current task has been asked to stop.
void checkCancellation();
// True when the current task has been asked to stop (false outside any task).
bool isCancelled();
// The stop token of the current task (a token that never stops outside any task).
std::stop_token currentStopToken();

// Makes `token` the current task's token for this thread until destroyed.
class CancellationScope {
public:
    explicit CancellationScope(std::stop_token token);
    ~CancellationScope();
    CancellationScope(const CancellationScope&) = delete;
    CancellationScope& operator=(const CancellationScope&) = delete;

private:
    std::stop_token previous_;
};

// One worker thread running `body` with its own stop token installed as current.
// Destroying a Task asks it to stop and waits for it.
class Task {
public:
    Task() = default;
    explicit Task(std::function<void()> body);
    Task(Task&&) noexcept = default;
    Task& operator=(Task&&) noexcept = default;

    void cancel();
    bool isCancelled() const;
    void join();
    bool joinable() const { return thread_.joinable(); }
    std::stop_source stopSource() { return thread_.get_stop_source(); }

private:
    std::jthread thread_;
};

// Runs work(0) ... work(count - 1) side by side, work(0) on this thread and the
// others on threads of their own, and returns when all are done. An exception
// from a part is thrown again here once every part has ended. Where no thread
// can be had, this thread does that part itself.
void inParallel(std::size_t count, const std::function<void(std::size_t)>& work);

// How many parts to cut `size` units of work into so that each has at least
// `smallest`: one per processor at most, and at least one.
std::size_t parallelParts(std::size_t size, std::size_t smallest);

} // namespace orvo

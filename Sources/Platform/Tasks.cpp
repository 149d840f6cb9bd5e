/*
 * Runs long work on threads that can be told to stop, and lets any code on such a thread ask
 * whether its own stop was requested without being handed a token. Each thread has its own current
 * token in a thread-local, which CancellationScope swaps in and back out. Task installs the
 * jthread's token at the start of its body. inParallel and parallelParts split work into parts
 * that run side by side on threads of their own.
 */
#include "Platform/Tasks.hpp"

#include "Platform/Errors.hpp"

#include <algorithm>
#include <future>
#include <system_error>
#include <vector>

namespace orvo {

namespace {
// Default-constructed, it has no stop state, so on any thread outside a scope stop_requested() is
// false and the token never stops.
thread_local std::stop_token tlsToken;
}

void checkCancellation() {
    if (tlsToken.stop_requested()) throw CancellationError();
}

bool isCancelled() { return tlsToken.stop_requested(); }

std::stop_token currentStopToken() { return tlsToken; }

// Keeps the token it replaces and restores it on destruction, so nested scopes unwind in order.
CancellationScope::CancellationScope(std::stop_token token) : previous_(tlsToken) { tlsToken = std::move(token); }

CancellationScope::~CancellationScope() { tlsToken = std::move(previous_); }

// std::jthread passes its own stop token as the first argument, so cancel() reaches the body's
// checkCancellation() calls.
Task::Task(std::function<void()> body)
    : thread_([body = std::move(body)](std::stop_token token) {
          CancellationScope scope(std::move(token));
          body();
      }) {}

void Task::cancel() { thread_.request_stop(); }

bool Task::isCancelled() const { return const_cast<std::jthread&>(thread_).get_stop_token().stop_requested(); }

void Task::join() {
    if (thread_.joinable()) thread_.join();
}

// Part 0 always runs on this thread. A part whose thread cannot be started (std::async throws
// system_error) is queued here too, and all queued parts run only after every thread has been
// launched.
void inParallel(std::size_t count, const std::function<void(std::size_t)>& work) {
    std::vector<std::future<void>> running;
    std::vector<std::size_t> here;
    if (count > 0) here.push_back(0);
    for (std::size_t k = 1; k < count; ++k) {
        try {
            running.push_back(std::async(std::launch::async, work, k));
        } catch (const std::system_error&) {
            here.push_back(k);
        }
    }
    for (std::size_t k : here) work(k);
    // get() waits for each part and throws again any exception it ended with.
    for (auto& one : running) one.get();
}

// hardware_concurrency() may return 0, hence the floor of 1. Example: size 10000 with smallest
// 1000 gives 10 parts, clamped to 8 on eight processors; size 500 gives 0, raised to 1.
std::size_t parallelParts(std::size_t size, std::size_t smallest) {
    const std::size_t processors = std::max(1u, std::thread::hardware_concurrency());
    return std::clamp<std::size_t>(size / std::max<std::size_t>(smallest, 1), 1, processors);
}

} // namespace orvo

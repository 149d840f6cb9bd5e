#include "Platform/Tasks.hpp"

#include "Platform/Errors.hpp"

namespace orvo {

namespace {
thread_local std::stop_token tlsToken;
}

void checkCancellation() {
    if (tlsToken.stop_requested()) throw CancellationError();
}

bool isCancelled() { return tlsToken.stop_requested(); }

std::stop_token currentStopToken() { return tlsToken; }

CancellationScope::CancellationScope(std::stop_token token) : previous_(tlsToken) { tlsToken = std::move(token); }

CancellationScope::~CancellationScope() { tlsToken = std::move(previous_); }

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

} // namespace orvo

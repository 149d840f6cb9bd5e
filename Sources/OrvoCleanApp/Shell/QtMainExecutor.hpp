#pragma once
// The main thread's queue on the Qt event loop: what the core posts from any
// thread runs on the thread that made this executor (the application's).

#include "Platform/MainExecutor.hpp"

#include <chrono>

namespace orvo {

class QtMainExecutor final : public MainExecutor {
public:
    // Made on the thread whose event loop runs the posted work.
    QtMainExecutor();
    ~QtMainExecutor() override;
    QtMainExecutor(const QtMainExecutor&) = delete;
    QtMainExecutor& operator=(const QtMainExecutor&) = delete;

    void post(std::function<void()> work) override;
    void postAfter(double seconds, std::function<void()> work) override;
    double monotonicNow() const override;

private:
    class Context;
    Context* context_; // lives on the main thread; what posted work is bound to
    const std::chrono::steady_clock::time_point start_;
};

} // namespace orvo

#pragma once
// The main thread as a queue of work. The application implements it on its
// event loop; tests run a queue of their own, with virtual time for delayed
// work, so no test ever sleeps.

#include <functional>
#include <memory>

namespace orvo {

class MainExecutor {
public:
    virtual ~MainExecutor() = default;
    // Runs `work` on the main thread soon; callable from any thread.
    virtual void post(std::function<void()> work) = 0;
    // Runs `work` on the main thread after `seconds` (monotonic); callable from any thread.
    virtual void postAfter(double seconds, std::function<void()> work) = 0;
    // Monotonic seconds as this executor counts them (virtual in tests).
    virtual double monotonicNow() const = 0;

    // The executor the core posts to; set once at start-up by the application or a test.
    static std::shared_ptr<MainExecutor> shared();
    static void setShared(std::shared_ptr<MainExecutor> executor);
};

} // namespace orvo

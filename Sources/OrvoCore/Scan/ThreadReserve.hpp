#pragma once
// Threads that outlive the work they ran: a walk spreads each scan over a
// thread per processor, and making and ending those threads costs more than
// reading a small folder tree (their stacks are mapped and unmapped, and every
// processor told of it). A thread that has finished its work waits here for
// the next, so later walks, and the stages of one scan, take the same threads.

#include <functional>
#include <memory>

namespace orvo {

class ThreadReserve {
public:
    struct Completion;

    // Work handed to a thread; join() waits until it has run (at most once).
    class Running {
    public:
        Running() = default;
        explicit Running(std::shared_ptr<Completion> completion) : completion_(std::move(completion)) {}
        Running(Running&&) noexcept = default;
        Running& operator=(Running&& other) {
            if (this != &other) {
                join();
                completion_ = std::move(other.completion_);
            }
            return *this;
        }
        // Waits for the work before letting go of it, as a std::jthread would.
        ~Running() { join(); }
        bool joinable() const { return completion_ != nullptr; }
        void join();

    private:
        std::shared_ptr<Completion> completion_;
    };

    // Runs `work` on a waiting thread, or a new one when none waits. `work`
    // must not let an exception escape (as on a std::thread, it would end the program).
    static Running run(std::function<void()> work);
    // Threads waiting for work now (for tests).
    static int waiting();
};

} // namespace orvo

#pragma once
// Runs work in a forked child that reports its progress through a pipe, and
// kills it with SIGKILL once the progress says so: the way a crash midway is
// shown without sleeps. The child calls only what is safe after fork() in the
// work it is given, and ends with _exit so no test state is torn down twice.

#include <chrono>
#include <csignal>
#include <cstdint>
#include <functional>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace orvo::test {

struct KilledRun {
    int status = 0;          // as waitpid gives it
    int64_t lastReport = 0;  // the last progress the child sent before it died
};

// `work` sends its progress with the function it is given. The child is killed
// as soon as `killWhen(lastReport)` holds (it may also end or raise SIGKILL by
// itself); every report it wrote before it died is read. `limit` bounds the wait.
inline KilledRun runAndKill(const std::function<void(const std::function<void(int64_t)>& report)>& work,
                            const std::function<bool(int64_t)>& killWhen,
                            std::chrono::seconds limit = std::chrono::seconds(120)) {
    int acks[2];
    if (::pipe(acks) != 0) throw std::runtime_error("pipe");
    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork");
    if (child == 0) {
        ::close(acks[0]);
        try {
            work([&](int64_t done) {
                if (::write(acks[1], &done, sizeof done) != sizeof done) ::_exit(3);
            });
        } catch (...) {
            ::_exit(2);
        }
        ::_exit(0); // the work ended before the kill
    }
    ::close(acks[1]);

    KilledRun run;
    bool killed = false;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (!killed && killWhen(run.lastReport)) {
            ::kill(child, SIGKILL);
            killed = true;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd pfd{acks[0], POLLIN, 0};
        if (left.count() <= 0 || ::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) break;
        int64_t done = 0;
        if (::read(acks[0], &done, sizeof done) != sizeof done) break; // the child is gone
        run.lastReport = done;
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, &run.status, 0);
    for (int64_t done = 0; ::read(acks[0], &done, sizeof done) == sizeof done;) run.lastReport = done;
    ::close(acks[0]);
    return run;
}

} // namespace orvo::test

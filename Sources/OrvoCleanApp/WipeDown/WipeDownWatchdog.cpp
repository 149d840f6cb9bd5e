#include "OrvoCleanApp/WipeDown/WipeDownWatchdog.hpp"

#include "Platform/Diagnostics.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orvo {
namespace {

long long monotonicMilliseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void say(const char* text) {
    ssize_t ignored = ::write(STDERR_FILENO, text, std::strlen(text));
    (void)ignored;
}

// The forked child of a threaded program may call only what is safe in a
// signal handler: no allocation, no locks, no Qt.
[[noreturn]] void watch(int fd, pid_t application, long long deadline) {
    ::prctl(PR_SET_NAME, "orvo-wipe-watch", 0, 0, 0);
    struct sigaction standard{};
    standard.sa_handler = SIG_DFL;
    for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGCHLD}) ::sigaction(signal, &standard, nullptr);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // Keep the pipe and the standard streams, nothing else: a copy of the X
    // connection held here would keep the grabs alive after the kill.
    constexpr int kept = 3;
    if (fd != kept) {
        ::dup2(fd, kept);
        fd = kept;
    }
    if (::syscall(SYS_close_range, kept + 1, ~0U, 0) != 0)
        for (int other = kept + 1; other < 65536; ++other) ::close(other);

    for (;;) {
        long long left = deadline - monotonicMilliseconds();
        if (left <= 0) break;
        pollfd waiting{fd, POLLIN, 0};
        int ready = ::poll(&waiting, 1, static_cast<int>(left > 60000 ? 60000 : left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) ::_exit(1);
        if (ready == 0) continue;
        // A byte: the application answered; the end of the pipe: the mode
        // ended, or the application is gone. Either way nothing is left to do.
        ::_exit(0);
    }
    say("orvo-wipe-watch: the application did not end the wipe-down in time; it is stopped, so it is ended to give "
        "the display back\n");
    ::kill(application, SIGKILL);
    ::_exit(0);
}

} // namespace

std::unique_ptr<WipeDownWatchdog> WipeDownWatchdog::start(double seconds) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        diagnostics::warning("wipe-down", std::string("no watchdog process: ") + std::strerror(errno));
        return nullptr;
    }
    const pid_t application = ::getpid();
    const long long deadline = monotonicMilliseconds() + static_cast<long long>(seconds * 1000);
    const pid_t pid = ::fork();
    if (pid < 0) {
        diagnostics::warning("wipe-down", std::string("no watchdog process: ") + std::strerror(errno));
        ::close(ends[0]);
        ::close(ends[1]);
        return nullptr;
    }
    if (pid == 0) watch(ends[0], application, deadline);
    ::close(ends[0]);
    return std::unique_ptr<WipeDownWatchdog>(new WipeDownWatchdog(pid, ends[1]));
}

WipeDownWatchdog::~WipeDownWatchdog() {
    ::close(fd_);
    // It leaves at the end of the pipe; one that was itself stopped goes anyway.
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
}

void WipeDownWatchdog::answered() {
    char byte = 1;
    ssize_t ignored = ::write(fd_, &byte, 1);
    (void)ignored;
}

} // namespace orvo

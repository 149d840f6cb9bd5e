#include "OrvoCleanApp/WipeDown/WipeDownWatchdog.hpp"

#include "Platform/Diagnostics.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace orvo {
namespace {

// The watcher is the shell, not a fork of this program: a fork of a large
// threaded process makes every page this one writes afterwards a copy, which
// stalls its event loop for a moment, and a fork may call nothing but what a
// signal handler may. The shell waits on the pipe for the deadline: a line
// (an answer) or the pipe's end (the mode ended, the application gone) lets it
// go; the deadline passed, it kills the application. It is given a bare
// environment (no BASH_ENV), the pipe as its descriptor 3, and nothing else of
// this process's: a copy of the X connection there would keep the grabs alive.
constexpr const char* shell = "/bin/bash";
constexpr const char* script =
    "read -r -t \"$1\" -u 3 _; status=$?\n"
    "if [ \"$status\" -gt 128 ]; then\n"
    "  echo \"orvo-wipe-watch: the application did not end the wipe-down in time; it is stopped, so it is ended "
    "to give the display back\" >&2\n"
    "  kill -KILL \"$2\"\n"
    "fi\n";

} // namespace

std::unique_ptr<WipeDownWatchdog> WipeDownWatchdog::start(double seconds) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        diagnostics::warning("wipe-down", std::string("no watchdog process: ") + std::strerror(errno));
        return nullptr;
    }
    char timeout[32];
    std::snprintf(timeout, sizeof timeout, "%.3f", std::max(seconds, 0.001));
    const std::string application = std::to_string(::getpid());
    const char* argv[] = {shell, "-c", script, "orvo-wipe-watch", timeout, application.c_str(), nullptr};
    const char* envp[] = {"PATH=/usr/bin:/bin", "LC_ALL=C", nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[0], 3);
    posix_spawn_file_actions_addclosefrom_np(&actions, 4);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, standard;
    sigemptyset(&none);
    sigemptyset(&standard);
    for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGCHLD}) sigaddset(&standard, signal);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &standard);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    const int failed = ::posix_spawn(&pid, shell, &actions, &attributes, const_cast<char* const*>(argv),
                                     const_cast<char* const*>(envp));
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(ends[0]);
    if (failed != 0) {
        diagnostics::warning("wipe-down", std::string("no watchdog process: ") + std::strerror(failed));
        ::close(ends[1]);
        return nullptr;
    }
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
    const char line[] = "answered\n";
    ssize_t ignored = ::write(fd_, line, sizeof line - 1);
    (void)ignored;
}

} // namespace orvo

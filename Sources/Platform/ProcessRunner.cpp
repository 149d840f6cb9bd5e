#include "Platform/ProcessRunner.hpp"

#include "Platform/Descriptor.hpp"
#include "Platform/Errors.hpp"
#include "Platform/Leftovers.hpp"
#include "Platform/TextServices.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <optional>
#include <fcntl.h>
#include <poll.h>
#include <random>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace orvo::platform {

namespace {

struct Pipe {
    Descriptor read, write;
};

bool makePipe(Pipe& p) {
    int fds[2];
    // Close-on-exec, so that a program started by another thread at the same
    // moment never inherits our end (and never keeps it open past our child).
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    p.read.reset(fds[0]);
    p.write.reset(fds[1]);
    return true;
}

// The spawn attributes and file actions, released on every path.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    bool haveActions = false, haveAttributes = false;
    ~SpawnSetup() {
        if (haveActions) posix_spawn_file_actions_destroy(&actions);
        if (haveAttributes) posix_spawnattr_destroy(&attributes);
    }
};

struct Sink {
    int fd;
    std::string* text;
    const std::function<void(std::string_view)>* seen = nullptr;
};

// How long the output is still read once a program past its time limit was
// killed: what its group wrote before the end, not what an escaped child
// that holds the pipes writes on.
constexpr std::chrono::seconds readAfterKill{1};
// How often the end of a program is looked for where no process descriptor
// tells it.
constexpr std::chrono::milliseconds exitPoll{20};

// Whether the child `pid` has ended; it stays unreaped. One already reaped
// elsewhere has ended too: nothing is left to wait for.
bool hasEnded(pid_t pid) {
    siginfo_t info{};
    info.si_pid = 0;
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno == ECHILD;
    return info.si_pid == pid;
}

// Reads the sinks while the program runs, and after its end until they end or
// readAfterEnd passes. When the deadline passes first, `passed` is called once
// and the reading ends readAfterKill later at most.
void drain(std::vector<Sink> sinks, pid_t pid, std::size_t limit, std::size_t& dropped,
           std::optional<std::chrono::steady_clock::time_point> deadline, const std::function<void()>& passed) {
    using Clock = std::chrono::steady_clock;
    std::array<char, 65536> buffer;
    Descriptor exitDescriptor = processDescriptor(pid);
    bool ended = false, killed = false;
    std::optional<Clock::time_point> readUntil; // once the program ended or was killed
    while (!sinks.empty() || !ended) {
        auto now = Clock::now();
        if (!ended && !killed && deadline && now >= *deadline) {
            killed = true;
            passed();
            readUntil = now + readAfterKill;
        }
        if (readUntil && now >= *readUntil) return;
        std::optional<Clock::time_point> wakeAt = readUntil;
        if (!ended && !killed && deadline) wakeAt = deadline;
        if (!ended && !exitDescriptor.ok()) wakeAt = wakeAt ? std::min(*wakeAt, now + exitPoll) : now + exitPoll;
        int timeout = -1;
        if (wakeAt) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(*wakeAt - now).count();
            timeout = static_cast<int>(std::clamp<long long>(left, 0, 60'000));
        }
        std::vector<pollfd> polled;
        for (const auto& s : sinks) polled.push_back({s.fd, POLLIN, 0});
        if (!ended && exitDescriptor.ok()) polled.push_back({exitDescriptor.get(), POLLIN, 0});
        int ready = ::poll(polled.data(), polled.size(), timeout);
        if (ready < 0) {
            if (errno == EINTR) continue;
            if (deadline && !killed) passed(); // no more waiting on the pipes, nor past the limit
            return; // cannot wait on the pipes any more; the exit status still comes
        }
        if (!ended && (exitDescriptor.ok() ? polled.size() > sinks.size() && polled.back().revents != 0
                                           : hasEnded(pid))) {
            ended = true;
            if (!readUntil) readUntil = Clock::now() + readAfterEnd;
        }
        for (std::size_t i = sinks.size(); i-- > 0;) {
            if (polled[i].revents == 0) continue;
            ssize_t n = ::read(sinks[i].fd, buffer.data(), buffer.size());
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) { // end of the stream (or an error that ends it)
                sinks.erase(sinks.begin() + static_cast<std::ptrdiff_t>(i));
                continue;
            }
            if (sinks[i].seen && *sinks[i].seen) (*sinks[i].seen)(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
            std::string& text = *sinks[i].text;
            std::size_t room = text.size() < limit ? limit - text.size() : 0;
            std::size_t kept = std::min(room, static_cast<std::size_t>(n));
            text.append(buffer.data(), kept);
            dropped += static_cast<std::size_t>(n) - kept;
        }
    }
}

// The mark a run puts in its program's environment, unique to the run.
std::string runMark() {
    static std::atomic<unsigned long long> runs{0};
    static const unsigned long long salt = [] {
        std::random_device random;
        return (static_cast<unsigned long long>(random()) << 32) ^ random();
    }();
    return "ORVO_RUN_MARK=" + std::to_string(::getpid()) + "-" + std::to_string(++runs) + "-" + std::to_string(salt);
}

} // namespace

ProcessResult runProcess(const std::vector<std::string>& commandLine, const ProcessOptions& options) {
    ProcessResult result;
    if (commandLine.empty()) {
        result.startError = EINVAL;
        return result;
    }

    Pipe out, err;
    if (!makePipe(out) || (!options.mergeOutput && !makePipe(err))) {
        result.startError = errno;
        return result;
    }

    SpawnSetup setup;
    if (posix_spawn_file_actions_init(&setup.actions) != 0 || posix_spawnattr_init(&setup.attributes) != 0) {
        result.startError = ENOMEM;
        return result;
    }
    setup.haveActions = setup.haveAttributes = true;
    posix_spawn_file_actions_adddup2(&setup.actions, out.write.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&setup.actions, options.mergeOutput ? out.write.get() : err.write.get(),
                                     STDERR_FILENO);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // A privileged caller holds sockets and files that are no business of the
    // programs it runs, whatever their close-on-exec flags say.
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);
#endif
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE); // servers ignore it; the programs they run expect the default
    posix_spawnattr_setsigmask(&setup.attributes, &none);
    posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (options.ownProcessGroup || options.endLeftovers) {
        posix_spawnattr_setpgroup(&setup.attributes, 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(&setup.attributes, flags);

    std::vector<char*> argv;
    for (const auto& a : commandLine) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // What the program leaves behind is known by this mark, which what it
    // starts inherits, wherever it moves to.
    const std::string mark = options.endLeftovers ? runMark() : std::string();
    std::vector<char*> environment;
    for (char** entry = environ; entry && *entry; ++entry)
        if (!std::string_view(*entry).starts_with("ORVO_RUN_MARK=")) environment.push_back(*entry);
    if (!mark.empty()) environment.push_back(const_cast<char*>(mark.c_str()));
    environment.push_back(nullptr);

    auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    int spawnError = ::posix_spawn(&pid, commandLine[0].c_str(), &setup.actions, &setup.attributes, argv.data(),
                                   options.endLeftovers ? environment.data() : environ);
    if (spawnError != 0) {
        result.startError = spawnError;
        return result;
    }
    result.started = true;
    // Read while it can't have ended and been reaped: the processes it starts start no earlier.
    const std::optional<unsigned long long> startedAt =
        options.endLeftovers ? processStartTime(pid) : std::nullopt;

    // Our copies of the write ends must go, or the pipes never report their end.
    out.write.reset();
    err.write.reset();
    std::vector<Sink> sinks{{out.read.get(), &result.output, &options.onOutput}};
    if (!options.mergeOutput) sinks.push_back({err.read.get(), &result.errorOutput});
    {
        // Killing stays possible until the child has ended but is not yet reaped,
        // so the signal can never reach another process that took its number.
        // The group keeps the leader's number while the leader is unreaped, so
        // it too can never be another's.
        const bool group = options.ownProcessGroup || options.endLeftovers;
        const pid_t target = group ? -pid : pid;
        std::stop_callback kill(options.stop, [target] { ::kill(target, SIGKILL); });
        std::optional<std::chrono::steady_clock::time_point> deadline;
        if (options.timeLimit) deadline = start + *options.timeLimit;
        drain(std::move(sinks), pid, options.outputLimit, result.droppedBytes, deadline, [&] {
            result.timedOut = true;
            ::kill(target, SIGKILL);
        });
        // The reading stopped early only when the pipes could not be waited on:
        // the end is then waited for until the deadline.
        while (!hasEnded(pid)) {
            if (deadline && !result.timedOut && std::chrono::steady_clock::now() >= *deadline) {
                result.timedOut = true;
                ::kill(target, SIGKILL);
            }
            siginfo_t ended{};
            const int flags = WEXITED | WNOWAIT | (deadline && !result.timedOut ? WNOHANG : 0);
            if (::waitid(P_PID, static_cast<id_t>(pid), &ended, flags) != 0 && errno != EINTR) break;
            if (!(flags & WNOHANG)) break;
            std::this_thread::sleep_for(exitPoll);
        }
        if (options.endLeftovers) {
            ::kill(-pid, SIGKILL);
            // Bounded by the program's own deadline, but given a moment even
            // when that passed (it was killed at its limit).
            const auto now = std::chrono::steady_clock::now();
            auto until = now + leftoverSearchLimit;
            if (deadline) until = std::max(now + leftoverSearchMinimum, std::min(until, *deadline));
            endMarked({.mark = mark, .program = pid, .startedAt = startedAt}, until);
        }
    }

    int status = 0;
    bool reaped = false;
    while (!reaped) {
        if (::waitpid(pid, &status, 0) == pid)
            reaped = true;
        else if (errno != EINTR)
            break; // reaped elsewhere: neither status is known
    }
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!reaped) return result;
    if (WIFEXITED(status))
        result.exitStatus = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    return result;
}

int startDetached(const std::vector<std::string>& commandLine) {
    if (commandLine.empty()) throw UserError("No program was given to start.");
    SpawnSetup setup;
    if (posix_spawn_file_actions_init(&setup.actions) != 0 || posix_spawnattr_init(&setup.attributes) != 0)
        throw UserError(inQuotes(commandLine[0]) + " couldn't be started: out of memory.");
    setup.haveActions = setup.haveAttributes = true;
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
        posix_spawn_file_actions_addopen(&setup.actions, fd, "/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);
#endif
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGHUP);
    posix_spawnattr_setsigmask(&setup.attributes, &none);
    posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
    posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);

    std::vector<char*> argv;
    for (const auto& a : commandLine) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    int error = ::posix_spawn(&pid, commandLine[0].c_str(), &setup.actions, &setup.attributes, argv.data(), environ);
    if (error != 0) throw UserError(inQuotes(commandLine[0]) + " couldn't be started: " + std::strerror(error) + ".");
    return pid;
}

ProcessRunner ProcessRunner::live() { return ProcessRunner{&runProcess}; }

ProcessRunner ProcessRunner::endingLeftovers() {
    return ProcessRunner{[](const std::vector<std::string>& commandLine, const ProcessOptions& options) {
        ProcessOptions ending = options;
        ending.ownProcessGroup = ending.endLeftovers = true;
        return runProcess(commandLine, ending);
    }};
}

} // namespace orvo::platform

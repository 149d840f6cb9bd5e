#include "Platform/ProcessRunner.hpp"

#include "Platform/Descriptor.hpp"
#include "Platform/Errors.hpp"
#include "Platform/TextServices.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <optional>
#include <fcntl.h>
#include <poll.h>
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

// Reads every sink to its end, keeping at most `limit` bytes of each. When the
// deadline passes, `passed` is called once and the reading ends readAfterKill
// later at most.
void drain(std::vector<Sink> sinks, std::size_t limit, std::size_t& dropped,
           std::optional<std::chrono::steady_clock::time_point> deadline, const std::function<void()>& passed) {
    std::array<char, 65536> buffer;
    bool killed = false;
    while (!sinks.empty()) {
        int timeout = -1;
        if (deadline) {
            auto now = std::chrono::steady_clock::now();
            if (now >= *deadline) {
                if (killed) return;
                killed = true;
                passed();
                deadline = now + readAfterKill;
            }
            auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - now).count();
            timeout = static_cast<int>(std::clamp<long long>(left, 0, 60'000));
        }
        std::vector<pollfd> polled;
        for (const auto& s : sinks) polled.push_back({s.fd, POLLIN, 0});
        int ready = ::poll(polled.data(), polled.size(), timeout);
        if (ready == 0) continue; // the deadline is looked at again above
        if (ready < 0) {
            if (errno == EINTR) continue;
            if (deadline && !killed) passed(); // no more waiting on the pipes, nor past the limit
            return; // cannot wait on the pipes any more; the exit status still comes
        }
        for (std::size_t i = polled.size(); i-- > 0;) {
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
    if (options.ownProcessGroup) {
        posix_spawnattr_setpgroup(&setup.attributes, 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(&setup.attributes, flags);

    std::vector<char*> argv;
    for (const auto& a : commandLine) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    int spawnError =
        ::posix_spawn(&pid, commandLine[0].c_str(), &setup.actions, &setup.attributes, argv.data(), environ);
    if (spawnError != 0) {
        result.startError = spawnError;
        return result;
    }
    result.started = true;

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
        const pid_t target = options.ownProcessGroup ? -pid : pid;
        std::stop_callback kill(options.stop, [target] { ::kill(target, SIGKILL); });
        std::optional<std::chrono::steady_clock::time_point> deadline;
        if (options.timeLimit) deadline = start + *options.timeLimit;
        drain(std::move(sinks), options.outputLimit, result.droppedBytes, deadline, [&] {
            result.timedOut = true;
            ::kill(target, SIGKILL);
        });
        siginfo_t ended{};
        while (true) {
            // With a time limit the end is waited for only until the deadline:
            // a program that closed its output but goes on is killed then.
            const int flags = WEXITED | WNOWAIT | (deadline && !result.timedOut ? WNOHANG : 0);
            ended.si_pid = 0;
            if (::waitid(P_PID, static_cast<id_t>(pid), &ended, flags) != 0) {
                if (errno == EINTR) continue;
                break;
            }
            if (ended.si_pid != 0 || !(flags & WNOHANG)) break;
            if (std::chrono::steady_clock::now() >= *deadline) {
                result.timedOut = true;
                ::kill(target, SIGKILL);
                continue;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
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

} // namespace orvo::platform

#include "OrvoHelper/HelperProgram.hpp"

#include "OrvoHelper/ClientPolicy.hpp"
#include "OrvoHelper/HelperListener.hpp"
#include "OrvoHelper/HelperService.hpp"
#include "Platform/Diagnostics.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>

namespace orvo::HelperProgram {

namespace {

void writeLine(int fd, std::string line) {
    line += '\n';
    std::string_view rest = line;
    while (!rest.empty()) {
        ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
}

std::string ownerName(uid_t owner) { return owner == 0 ? std::string("root") : "user " + std::to_string(owner); }

// Makes `folder` with `mode` when missing and checks it as checkDataFolder says.
void checkFolder(const std::filesystem::path& folder, mode_t mode, uid_t owner) {
    if (::mkdir(folder.c_str(), mode) != 0 && errno != EEXIST)
        throw UserError("can't make " + folder.string() + ": " + std::strerror(errno));
    struct stat facts {};
    if (::lstat(folder.c_str(), &facts) != 0)
        throw UserError("can't read " + folder.string() + ": " + std::strerror(errno));
    if (!S_ISDIR(facts.st_mode)) throw UserError(folder.string() + " is not a folder");
    if (facts.st_uid != owner) throw UserError(folder.string() + " is not owned by " + ownerName(owner));
    if ((facts.st_mode & (S_IWGRP | S_IWOTH)) != 0) throw UserError(folder.string() + " is writable by group or others");
}

constexpr auto expiryInterval = std::chrono::hours(1);

std::atomic<int> stopWriter{-1};

extern "C" void askToStop(int) {
    const int saved = errno;
    if (int fd = stopWriter.load(); fd >= 0) {
        char byte = 1;
        ssize_t ignored = ::write(fd, &byte, 1);
        (void)ignored;
    }
    errno = saved;
}

// systemd stops the helper with SIGTERM (a terminal with SIGINT): while this
// lives, either one only wakes wait() instead of ending the process, so the
// socket file can go before the process does.
class StopRequests {
public:
    StopRequests() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        read_ = platform::Descriptor(fds[0]);
        write_ = platform::Descriptor(fds[1]);
        stopWriter = write_.get();
        struct sigaction asked {};
        asked.sa_handler = askToStop;
        ::sigemptyset(&asked.sa_mask);
        ::sigaction(SIGTERM, &asked, &oldTerm_);
        ::sigaction(SIGINT, &asked, &oldInt_);
    }
    ~StopRequests() {
        if (!write_.ok()) return;
        ::sigaction(SIGTERM, &oldTerm_, nullptr);
        ::sigaction(SIGINT, &oldInt_, nullptr);
        stopWriter = -1;
    }
    StopRequests(const StopRequests&) = delete;
    StopRequests& operator=(const StopRequests&) = delete;

    // Until a stop is asked for or wake() is called; true for a stop.
    bool wait() {
        char byte = 0;
        ssize_t n;
        while ((n = ::read(read_.get(), &byte, 1)) < 0 && errno == EINTR) {
        }
        return n == 1 && byte == 1;
    }
    void wake() {
        char byte = 2;
        ssize_t ignored = ::write(write_.get(), &byte, 1);
        (void)ignored;
    }

private:
    platform::Descriptor read_, write_;
    struct sigaction oldTerm_ {}, oldInt_ {};
};

// Written beside its socket (in a folder only root may write) and renamed into
// place, so a reader never sees half a number. The file written is always a
// new one: whatever stands at its name (a stale one, a link, a hard link to
// another file) is unlinked, never opened, so no other file is cut short or
// opened to all.
void writePidFile(const std::filesystem::path& file) {
    const std::filesystem::path made = file.string() + ".new";
    platform::Descriptor fd;
    for (int attempt = 0; attempt < 2 && !fd.ok(); ++attempt) {
        fd.reset(::open(made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (!fd.ok() && errno == EEXIST) ::unlink(made.c_str());
    }
    if (!fd.ok()) return;
    writeLine(fd.get(), std::to_string(::getpid()));
    ::fchmod(fd.get(), 0644);
    fd.reset();
    if (::rename(made.c_str(), file.c_str()) != 0) ::unlink(made.c_str());
}

// Only while it still names this process.
void removePidFile(const std::filesystem::path& file) {
    platform::Descriptor fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.ok()) return;
    char text[32] = {};
    const ssize_t n = ::read(fd.get(), text, sizeof text - 1);
    if (n > 0 && std::string(text, static_cast<std::size_t>(n)) == std::to_string(::getpid()) + "\n")
        ::unlink(file.c_str());
}

// The socket file is removed only while it is still the one bound.
void removeSocket(const std::filesystem::path& socket, const struct stat& bound) {
    struct stat now {};
    if (::lstat(socket.c_str(), &now) == 0 && now.st_dev == bound.st_dev && now.st_ino == bound.st_ino)
        ::unlink(socket.c_str());
}

// Runs one step of the start (or the expiry) whose every read of the
// helper's own files is bounded and checked: whatever it still meets ends
// that step, said in the diagnostic log, and never the helper, which goes on
// to serve. Absent when it ended so.
template <class Step>
auto startStep(std::string_view what, Step&& step) -> std::optional<decltype(step())> {
    try {
        return step();
    } catch (const std::exception& error) {
        diagnostics::warning("helper.program", std::string(what) + " couldn't be settled: " + error.what());
    } catch (...) {
        diagnostics::warning("helper.program", std::string(what) + " couldn't be settled");
    }
    return std::nullopt;
}

} // namespace

void checkDataFolder(const std::filesystem::path& root, uid_t owner) {
    const std::filesystem::path holding = root / HelperLayout::live().holdingFolder;
    checkFolder(holding.parent_path(), 0755, owner);
    checkFolder(holding, 0700, owner);
    // Held items are no one else's to look at.
    if (::chmod(holding.c_str(), 0700) != 0)
        throw UserError("can't close " + holding.string() + " to others: " + std::strerror(errno));
}

std::filesystem::path pidFileFor(const std::filesystem::path& socket) { return socket.parent_path() / "helper.pid"; }

int run(const Settings& settings) {
    if (settings.realUserID() != 0) {
        writeLine(settings.errorOutput, std::string(notRoot));
        return 1;
    }
    // Stands where the own code signature's team is checked elsewhere: the
    // policy is what limits the helper to the application's user.
    ClientPolicy policy;
    try {
        policy = ClientPolicy::load(settings.policy, settings.policyOwner);
    } catch (const ClientPolicy::Refused& refused) {
        writeLine(settings.errorOutput, "OrvoHelper refuses to start: " + std::string(refused.what()));
        return 1;
    }
    try {
        checkDataFolder(settings.root, settings.policyOwner);
    } catch (const UserError& refused) {
        writeLine(settings.errorOutput, "OrvoHelper refuses to start: " + std::string(refused.what()));
        return 1;
    }
    HelperService service(settings.root);
    if (auto said = startStep("the holding area's key", [&] { return service.checkHoldingKey(); }))
        if (*said) diagnostics::warning("helper.program", **said);
    // Before any call is served: what a hold cut short by the last run moved is recorded.
    (void)startStep("what the last run left", [&] { return service.recoverHolds(); });
    (void)startStep("the room set aside", [&] { service.setAsideAtStart(); return true; });
    StopRequests stops;
    platform::Descriptor listener;
    try {
        listener = HelperListener::listen(settings.socket, settings.policyOwner);
    } catch (const UserError& error) {
        writeLine(settings.errorOutput, "OrvoHelper can't serve: " + std::string(error.what()));
        return 1;
    }
    struct stat bound {};
    ::lstat(settings.socket.c_str(), &bound);
    const std::filesystem::path pidFile = pidFileFor(settings.socket);
    writePidFile(pidFile);
    // Asked to stop, the helper takes its socket away at once (a client then
    // hears that no helper runs) and stops accepting; calls in hand end first.
    std::atomic<bool> finished = false;
    std::thread stopper([&] {
        if (!stops.wait() || finished) return;
        diagnostics::info("helper.program", "asked to stop: the socket is removed");
        removeSocket(settings.socket, bound);
        removePidFile(pidFile);
        ::shutdown(listener.get(), SHUT_RDWR);
    });
    // Held items go for good after their time whether or not anyone asks.
    std::mutex mutex;
    std::condition_variable stopping;
    bool stop = false;
    std::thread expiry([&] {
        std::unique_lock lock(mutex);
        do {
            lock.unlock();
            (void)startStep("the expiry", [&] { return service.expireHolding(); });
            lock.lock();
        } while (!stopping.wait_for(lock, expiryInterval, [&] { return stop; }));
    });
    HelperListener::acceptLoop(listener.get(), service, policy);
    finished = true;
    stops.wake();
    stopper.join();
    removeSocket(settings.socket, bound);
    removePidFile(pidFile);
    {
        std::lock_guard lock(mutex);
        stop = true;
    }
    stopping.notify_all();
    expiry.join();
    return 0;
}

} // namespace orvo::HelperProgram

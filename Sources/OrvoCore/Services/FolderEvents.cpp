#include "OrvoCore/Services/FolderEvents.hpp"

#include <atomic>
#include <cerrno>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <thread>
#include <unistd.h>

namespace orvo {

// One running watch: the descriptor that wakes the thread to stop, and the thread,
// which owns the inotify descriptor and closes it when it ends.
struct FolderEvents::Source {
    int stopFd = -1;
    std::shared_ptr<std::atomic<bool>> stopped = std::make_shared<std::atomic<bool>>(false);
    std::thread thread;
};

namespace {

void watchLoop(int inotifyFd, int stopFd, std::shared_ptr<std::atomic<bool>> stopped, FolderEvents::Check check,
               FolderEvents::Report report) {
    alignas(inotify_event) char buffer[8192];
    pollfd fds[2] = {{inotifyFd, POLLIN, 0}, {stopFd, POLLIN, 0}};
    while (!stopped->load()) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[1].revents || stopped->load()) break;
        if (!(fds[0].revents & POLLIN)) continue;
        // One check covers every event queued so far.
        while (::read(inotifyFd, buffer, sizeof buffer) > 0) {}
        auto found = check();
        if (!found.empty() && !stopped->load()) report(std::move(found));
    }
    ::close(inotifyFd);
}

} // namespace

FolderEvents::FolderEvents() = default;
FolderEvents::~FolderEvents() { stop(); }

bool FolderEvents::start(const URL& folder, Changes changes, Check check, Report report) {
    std::lock_guard guard(lock_);
    if (source_) return false;

    int inotifyFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotifyFd < 0) return false;
    const uint32_t mask = changes == Changes::arrivals
                              ? IN_CREATE | IN_MOVED_TO | IN_ONLYDIR
                              : IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR;
    if (::inotify_add_watch(inotifyFd, folder.c_str(), mask) < 0) {
        ::close(inotifyFd);
        return false;
    }
    int stopFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (stopFd < 0) {
        ::close(inotifyFd);
        return false;
    }

    // The watch is already in place, so nothing that arrives after this check is missed.
    check();

    auto source = std::make_unique<Source>();
    source->stopFd = stopFd;
    try {
        source->thread = std::thread(watchLoop, inotifyFd, stopFd, source->stopped, std::move(check), std::move(report));
    } catch (...) {
        ::close(inotifyFd);
        ::close(stopFd);
        return false;
    }
    source_ = std::move(source);
    return true;
}

void FolderEvents::stop() {
    std::unique_ptr<Source> source;
    {
        std::lock_guard guard(lock_);
        source = std::move(source_);
    }
    if (!source) return;
    source->stopped->store(true);
    uint64_t one = 1;
    (void)!::write(source->stopFd, &one, sizeof one);
    // From inside a report the thread cannot be awaited; it sees `stopped` as soon
    // as the report returns and never polls again, so the descriptor may go now.
    if (source->thread.get_id() == std::this_thread::get_id())
        source->thread.detach();
    else
        source->thread.join();
    ::close(source->stopFd);
}

} // namespace orvo

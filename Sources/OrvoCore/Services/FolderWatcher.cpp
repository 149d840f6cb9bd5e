#include "OrvoCore/Services/FolderWatcher.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace orvo {

// What the watcher thread needs; shared so that a watcher destroyed from inside
// its own report leaves the thread something valid to finish with.
struct FolderWatcher::State {
    URL folder;
    Filter wanted;
    std::mutex lock; // guards seen
    std::set<std::string> seen;

    std::vector<URL> check() {
        std::vector<URL> entries;
        std::error_code ec;
        for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
            if (wanted(it->path())) entries.push_back(it->path());
        if (ec) return {}; // an unlistable folder reports nothing
        std::stable_sort(entries.begin(), entries.end(), [](const URL& a, const URL& b) {
            return a.filename().string() < b.filename().string();
        });
        std::vector<URL> fresh;
        std::lock_guard guard(lock);
        for (auto& entry : entries)
            if (seen.insert(entry.string()).second) fresh.push_back(std::move(entry));
        return fresh;
    }
};

// One running watch: the descriptor that wakes the thread to stop, and the thread,
// which owns the inotify descriptor and closes it when it ends.
struct FolderWatcher::Source {
    int stopFd = -1;
    std::shared_ptr<std::atomic<bool>> stopped = std::make_shared<std::atomic<bool>>(false);
    std::thread thread;
};

namespace {

void watchLoop(int inotifyFd, int stopFd, std::shared_ptr<std::atomic<bool>> stopped,
               std::function<std::vector<std::filesystem::path>()> check, FolderWatcher::Report report) {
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
        auto fresh = check();
        if (!fresh.empty() && !stopped->load()) report(std::move(fresh));
    }
    ::close(inotifyFd);
}

} // namespace

FolderWatcher::FolderWatcher(URL folder, Filter wanted)
    : state_(std::make_shared<State>()) {
    state_->folder = std::move(folder);
    state_->wanted = std::move(wanted);
}

FolderWatcher::~FolderWatcher() { stop(); }

const FolderWatcher::URL& FolderWatcher::folder() const { return state_->folder; }

std::vector<FolderWatcher::URL> FolderWatcher::check() { return state_->check(); }

bool FolderWatcher::start(Report report) {
    std::lock_guard guard(sourceLock_);
    if (source_) return false;

    int inotifyFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotifyFd < 0) return false;
    // New names in the folder: created, linked, or moved in (a rename included).
    if (::inotify_add_watch(inotifyFd, state_->folder.c_str(), IN_CREATE | IN_MOVED_TO | IN_ONLYDIR) < 0) {
        ::close(inotifyFd);
        return false;
    }
    int stopFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (stopFd < 0) {
        ::close(inotifyFd);
        return false;
    }

    // The watch is already in place, so nothing that arrives after this check is missed.
    state_->check();

    auto source = std::make_unique<Source>();
    source->stopFd = stopFd;
    try {
        // The thread holds the state itself, so the watcher may go away under it.
        auto check = [state = state_] { return state->check(); };
        source->thread = std::thread(watchLoop, inotifyFd, stopFd, source->stopped, std::move(check), std::move(report));
    } catch (...) {
        ::close(inotifyFd);
        ::close(stopFd);
        return false;
    }
    source_ = std::move(source);
    return true;
}

void FolderWatcher::stop() {
    std::unique_ptr<Source> source;
    {
        std::lock_guard guard(sourceLock_);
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

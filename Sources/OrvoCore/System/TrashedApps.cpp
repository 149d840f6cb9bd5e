#include "OrvoCore/System/TrashedApps.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <thread>
#include <unistd.h>

namespace orvo {

bool TrashedAppDetector::isApp(const URL& item) {
    const auto extension = item.extension();
    return extension == ".app" || extension == ".AppImage" || extension == ".appimage" || extension == ".desktop";
}

std::vector<TrashedAppDetector::URL> TrashedAppDetector::newApps(const std::vector<URL>& listing, Date now) {
    std::vector<URL> fresh;
    for (const auto& item : listing) {
        if (!isApp(item)) continue;
        std::string name = item.filename().string();
        auto last = reported.find(name);
        if (last != reported.end() && now.secondsSince(last->second) < repeatAfter) continue;
        reported[std::move(name)] = now;
        fresh.push_back(item);
    }
    return fresh;
}

// What the watcher thread needs; shared so that a watcher stopped from inside its
// own handler leaves the thread something valid to finish with.
struct TrashWatcher::State {
    URL folder;
    std::mutex lock; // guards detector
    TrashedAppDetector detector;

    std::vector<URL> check() {
        // Listed outside the lock; hidden items count too.
        std::vector<URL> listing;
        std::error_code ec;
        for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
            listing.push_back(it->path());
        if (ec) listing.clear();
        std::lock_guard guard(lock);
        std::stable_sort(listing.begin(), listing.end(), [](const URL& a, const URL& b) {
            return a.filename().string() < b.filename().string();
        });
        return detector.newApps(listing, Date::now());
    }
};

// One running watch: the descriptor that wakes the thread to stop, and the
// thread, which owns the inotify descriptor and closes it when it ends.
struct TrashWatcher::Source {
    int stopFd = -1;
    std::shared_ptr<std::atomic<bool>> stopped = std::make_shared<std::atomic<bool>>(false);
    std::thread thread;
};

namespace {

void watchLoop(int inotifyFd, int stopFd, std::shared_ptr<std::atomic<bool>> stopped,
               std::function<std::vector<std::filesystem::path>()> check, TrashWatcher::Handler handler) {
    alignas(inotify_event) char buffer[8192];
    pollfd fds[2] = {{inotifyFd, POLLIN, 0}, {stopFd, POLLIN, 0}};
    while (!stopped->load()) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[1].revents || stopped->load()) break;
        if (!(fds[0].revents & POLLIN)) continue;
        // One pass covers every change queued so far.
        while (::read(inotifyFd, buffer, sizeof buffer) > 0) {}
        auto fresh = check();
        if (!fresh.empty() && !stopped->load()) handler(std::move(fresh));
    }
    ::close(inotifyFd);
}

} // namespace

TrashWatcher::TrashWatcher(URL folder) : state_(std::make_shared<State>()) { state_->folder = std::move(folder); }

TrashWatcher::~TrashWatcher() { stop(); }

TrashWatcher::URL TrashWatcher::userTrashFolder(const platform::Paths& paths) { return paths.homeTrash() / "files"; }

const TrashWatcher::URL& TrashWatcher::folder() const { return state_->folder; }

std::vector<TrashWatcher::URL> TrashWatcher::check() { return state_->check(); }

bool TrashWatcher::start(Handler handler) {
    std::lock_guard guard(sourceLock_);
    if (source_) return false;

    int inotifyFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotifyFd < 0) return false;
    // Any change of the contents: an item added, removed or renamed (emptying the
    // Trash included), so a program that stayed past its day is met again.
    constexpr uint32_t changes = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR;
    if (::inotify_add_watch(inotifyFd, state_->folder.c_str(), changes) < 0) {
        ::close(inotifyFd);
        return false;
    }
    int stopFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (stopFd < 0) {
        ::close(inotifyFd);
        return false;
    }

    // The watch is already in place, so nothing that arrives after this pass is missed.
    state_->check();

    auto source = std::make_unique<Source>();
    source->stopFd = stopFd;
    try {
        // The thread holds the state itself, so the watcher may go away under it.
        auto check = [state = state_] { return state->check(); };
        source->thread =
            std::thread(watchLoop, inotifyFd, stopFd, source->stopped, std::move(check), std::move(handler));
    } catch (...) {
        ::close(inotifyFd);
        ::close(stopFd);
        return false;
    }
    source_ = std::move(source);
    return true;
}

void TrashWatcher::stop() {
    std::unique_ptr<Source> source;
    {
        std::lock_guard guard(sourceLock_);
        source = std::move(source_);
    }
    if (!source) return;
    source->stopped->store(true);
    uint64_t one = 1;
    (void)!::write(source->stopFd, &one, sizeof one);
    // From inside the handler the thread cannot be awaited; it sees `stopped` as
    // soon as the handler returns and never polls again, so the descriptor may go now.
    if (source->thread.get_id() == std::this_thread::get_id())
        source->thread.detach();
    else
        source->thread.join();
    ::close(source->stopFd);
}

} // namespace orvo

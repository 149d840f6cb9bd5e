#include "OrvoCore/System/TrashedApps.hpp"

#include <algorithm>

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

TrashWatcher::TrashWatcher(URL folder) : state_(std::make_shared<State>()) { state_->folder = std::move(folder); }

TrashWatcher::~TrashWatcher() { stop(); }

TrashWatcher::URL TrashWatcher::userTrashFolder(const platform::Paths& paths) { return paths.homeTrash() / "files"; }

const TrashWatcher::URL& TrashWatcher::folder() const { return state_->folder; }

std::vector<TrashWatcher::URL> TrashWatcher::check() { return state_->check(); }

bool TrashWatcher::start(Handler handler) {
    // Any change of the contents: an item added, removed or renamed (emptying the
    // Trash included), so a program that stayed past its day is met again. The
    // thread holds the state itself, so the watcher may go away under it.
    return events_.start(state_->folder, FolderEvents::Changes::any, [state = state_] { return state->check(); },
                         std::move(handler));
}

void TrashWatcher::stop() { events_.stop(); }

} // namespace orvo

#include "OrvoCore/Services/FolderWatcher.hpp"

#include <algorithm>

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

FolderWatcher::FolderWatcher(URL folder, Filter wanted)
    : state_(std::make_shared<State>()) {
    state_->folder = std::move(folder);
    state_->wanted = std::move(wanted);
}

FolderWatcher::~FolderWatcher() { stop(); }

const FolderWatcher::URL& FolderWatcher::folder() const { return state_->folder; }

std::vector<FolderWatcher::URL> FolderWatcher::check() { return state_->check(); }

bool FolderWatcher::start(Report report) {
    // The thread holds the state itself, so the watcher may go away under it.
    return events_.start(state_->folder, FolderEvents::Changes::arrivals, [state = state_] { return state->check(); },
                         std::move(report));
}

void FolderWatcher::stop() { events_.stop(); }

} // namespace orvo

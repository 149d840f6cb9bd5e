#pragma once
// Tells its owner when new entries of interest appear in one folder. A kernel
// event source on the folder wakes a watcher thread only when the folder's
// contents change, so watching costs nothing while nothing happens.

#include "OrvoCore/Services/FolderEvents.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace orvo {

class FolderWatcher {
public:
    using URL = std::filesystem::path;
    // Which entries are of interest; called from any thread.
    using Filter = std::function<bool(const URL&)>;
    // Receives the new wanted entries, sorted by name, on the watcher thread.
    using Report = std::function<void(std::vector<URL>)>;

    FolderWatcher(URL folder, Filter wanted);
    // Stops watching (see stop()).
    ~FolderWatcher();
    FolderWatcher(const FolderWatcher&) = delete;
    FolderWatcher& operator=(const FolderWatcher&) = delete;

    // Begins watching: entries present now count as seen, and later arrivals are
    // passed to `report`. False when the folder cannot be watched (or this watcher
    // already is watching).
    bool start(Report report);

    // The wanted entries not reported before, sorted by name; they now count as seen.
    std::vector<URL> check();

    // Ends watching. When it returns from any thread but the watcher's own, no
    // report is running and none will follow; called from inside a report, no
    // further report follows that one.
    void stop();

    const URL& folder() const;

private:
    struct State;
    std::shared_ptr<State> state_;
    FolderEvents events_;
};

} // namespace orvo

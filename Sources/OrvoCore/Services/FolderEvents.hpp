#pragma once
// The watching both folder watchers share: a kernel event source on one folder
// and a thread that wakes only when the folder's contents change, runs its owner's
// check and passes on what the check found.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace orvo {

class FolderEvents {
public:
    using URL = std::filesystem::path;
    // Which changes wake the thread: names arriving (created, linked or moved
    // in), or any change of the contents (removals and renames too).
    enum class Changes { arrivals, any };
    // Runs on the watcher thread after every batch of changes (and once in
    // start); what it returns, when not empty, goes to the report.
    using Check = std::function<std::vector<URL>()>;
    using Report = std::function<void(std::vector<URL>)>;

    FolderEvents();
    // Stops watching (see stop()).
    ~FolderEvents();
    FolderEvents(const FolderEvents&) = delete;
    FolderEvents& operator=(const FolderEvents&) = delete;

    // Puts the watch in place, runs `check` once and drops its answer (what is
    // there now is not news; anything arriving after the watch is in place is seen),
    // then watches. False when the folder can't be watched (missing, not a folder)
    // or this one already watches; nothing is watched then.
    bool start(const URL& folder, Changes changes, Check check, Report report);

    // Ends watching. Called from any thread but the watcher's own, it returns only
    // once no report runs and none can follow; called from inside a report, no
    // further report follows that one.
    void stop();

private:
    struct Source;
    std::mutex lock_; // guards source_
    std::unique_ptr<Source> source_;
};

} // namespace orvo

#pragma once
// Notices programs that the user drags to the Trash, so that Orvo Clean can offer
// to find what they left behind. The watcher wakes only when the Trash's contents
// change; the detector decides which names are new and reports a name at most
// once a day.

#include "OrvoCore/Services/FolderEvents.hpp"
#include "Platform/Date.hpp"
#include "Platform/Paths.hpp"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace orvo {

struct TrashedAppDetector {
    using URL = std::filesystem::path;

    // When each program name was last reported (or seen at the start); never pruned.
    std::map<std::string, Date> reported;

    static constexpr double repeatAfter = 86'400;

    // Whether an item counts as a program by its name alone: an application bundle
    // (".app"), an AppImage, or a desktop entry (".desktop"). Extensions compare
    // exactly, so ".APP" is not one; the kind of item is not looked at.
    static bool isApp(const URL& item);

    // The listing's programs to report now, in listing order; they are recorded at
    // once, so a name listed twice is reported once.
    std::vector<URL> newApps(const std::vector<URL>& listing, Date now);

    friend bool operator==(const TrashedAppDetector&, const TrashedAppDetector&) = default;
};

class TrashWatcher {
public:
    using URL = std::filesystem::path;
    // Receives a non-empty list of newly trashed programs, sorted by name, on the
    // watcher's own thread: hop to your own thread before touching your state.
    using Handler = std::function<void(std::vector<URL>)>;

    explicit TrashWatcher(URL folder);
    // Stops watching (see stop()).
    ~TrashWatcher();
    TrashWatcher(const TrashWatcher&) = delete;
    TrashWatcher& operator=(const TrashWatcher&) = delete;

    // The folder trashed items land in: the home Trash's files/ folder.
    static URL userTrashFolder(const platform::Paths& paths = platform::Paths::current());

    // Begins watching. The programs already there count as reported now; later
    // arrivals go to `handler`. False when the folder can't be watched (it is
    // missing, say) or this watcher already watches; nothing is watched then.
    bool start(Handler handler);

    // Ends watching and releases the watch. Called from any thread but the
    // watcher's own, it returns only once no handler runs and none can follow;
    // called from inside the handler, no further call follows that one.
    void stop();

    // One pass: lists the folder (an unlistable folder lists nothing), sorts the
    // names and runs the detector with the present time.
    std::vector<URL> check();

    const URL& folder() const;

private:
    struct State;
    std::shared_ptr<State> state_;
    FolderEvents events_;
};

} // namespace orvo

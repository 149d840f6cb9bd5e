#pragma once
// What the service's files share: the state it keeps between calls, and how
// caller texts stand in its log lines. Internal to the helper.

#include "OrvoCore/Scan/MaintenanceTask.hpp"
#include "OrvoHelper/HelperService.hpp"
#include "OrvoCore/System/Snapshots.hpp"
#include "Platform/Date.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace orvo {

struct HelperService::State {
    // The size of the file system that holds the log, once read (0 until
    // then): it sets how soon the log is moved aside. Read by lines written
    // under the share lock, so it takes none.
    std::atomic<int64_t> logVolumeSize{0};

    // One user's share of the log in the current period.
    struct Share {
        Date begun;
        int64_t written = 0;
        int64_t leftOut = 0;
    };
    std::mutex shareLock;
    std::map<uid_t, Share> shares;

    // The snapshot listing under way, which listings asked meanwhile share.
    struct Listing {
        bool done = false;
        SnapshotListing result;
        std::size_t waiting = 0;
    };
    std::mutex listingLock;
    std::condition_variable listingDone;
    std::shared_ptr<Listing> listing;

    // The changes root made for each user in the current period.
    struct Changes {
        // When the clock was last read for it, and how far it ran forward
        // since the period began.
        Date seen;
        double elapsed = 0;
        int made = 0;
        // The "about to" lines written for the user (changeLinesPerUserPerDay).
        int lines = 0;
        // The changes that failed after their line this period and would
        // fail again: past the bound they are not tried again.
        std::set<std::string> failed;
    };
    std::map<uid_t, Changes> changes;

    // The room on the log's disk: taken under roomLock alone (after the
    // log's lock where both are taken), never with the share lock.
    std::mutex roomLock;
    // While the log's disk is below its reserve: what each user's lines took
    // of it (reservePart), and when last, forgotten once there is room again.
    // Its record beside the log (reserveRecordOf) is written under the log's
    // lock before the lines that took it, so a start never gives it anew.
    struct ReserveTaken {
        int64_t bytes = 0;
        Date last;
    };
    std::map<uid_t, ReserveTaken> reserveTaken;
    std::once_flag reserveRead;
    // What is set aside above the reserve, in bytes: the room of one put
    // back of each held entry in `firstTries`, of the items of holds under
    // way, and of the outcomes of lines written and not yet followed by them.
    int64_t setAside = 0;
    // The held entries (putBackKey) whose first put back has its room set aside.
    std::set<std::string> firstTries;
    std::once_flag heldRead;

    // Each put back entry whose move back failed after its line (or which
    // the caller's own call turned away), by putBackKey: it is tried again
    // only once its pause is over, a pause that grows with each failure.
    // Forgotten once the entry comes back or its action is removed, or a day
    // after it could have been tried again.
    struct Pause {
        int failures = 0;
        Date retryAt;
        double length = 0;  // seconds: what is left of it never exceeds this
        std::string reason; // its last failure
    };
    std::map<std::string, Pause> pauses;

    // The put backs of each user turned away before anything of them was
    // written down, in the current period: past
    // HelperService::turnedAwayLinesPerUserPerDay they write no line.
    struct TurnedAway {
        Date begun;
        int count = 0;
    };
    std::map<uid_t, TurnedAway> turnedAway;
    // When the expiry last said it kept an action's items asked back and
    // never tried, by action.
    std::map<std::string, Date> untriedKeepSaid;

    // The marks of lines written whose first line couldn't be believed,
    // each as it stood when said (its path and that line): said once.
    std::mutex saidLock;
    std::set<std::string> marksNotBelieved;

    // The tasks that run one at a time and once an interval per user (the
    // memory purge, the periodic scripts): whether one runs, and when each
    // user's last began.
    struct Turns {
        bool running = false;
        std::map<uid_t, Date> last;
    };
    std::mutex turnLock;
    std::map<MaintenanceTask, Turns> turns;
};

namespace servicelog {

// A caller's text in a log line: escaped, in double quotes, a quote in it
// written \" (a backslash in it is \\ by then), so that nothing in it reads as
// the line's own words; `most` bytes at most, quotes included. A longer one is
// cut after it is escaped, on the bound of an escape or a character: it keeps
// its head and its end, and between them says how long the whole text was and
// the start of its SHA-256 ("…(4096 bytes, #1a2b3c4d5e6f7a8b)…"), so that texts alike
// but for a part cut out are still written differently. Whatever the names a
// caller gives, the line stays within HelperService::longestLine.
std::string quotedText(std::string_view callerText, std::size_t most = HelperService::longestQuoted);
// A path in the spelling it is reached by.
std::string standardPath(std::string_view path);
// A path a change acts on, in the spelling it is reached by ("." and ".."
// resolved, no doubled or trailing "/"), so that no padding makes a line
// longer. Every change line that names an item gives it the same room
// (HelperService::longestItem), so an item is written alike in the line that
// says it is about to change and in the line of what became of it.
std::string quotedPath(std::string_view path, std::size_t most = HelperService::longestItem);
// Several callers' texts of one line, quoted, that share `room` bytes with a
// space between each: each gets what it needs, up to an even share of what
// the others leave.
std::vector<std::string> quotedWithin(const std::vector<std::string_view>& texts, std::size_t room);
// The service's own message (not escaped yet) that names `names` (the
// service's own files or command lines) escaped within `room` bytes: past it,
// the names in it are cut, as a caller's text is, and never its words, which
// say what happened and why.
std::string ownWordsWithin(std::string_view message, const std::vector<std::string>& names, std::size_t room);
// The room the callers' texts of a line have beside `ours`, the service's
// own words of it (escaped), within HelperService::longestLine.
std::size_t roomBeside(std::size_t ours);
// A line of the service's (escaped) cut to `most` bytes on the bound of an
// escape or a character, ending with how long it was: no line ever passes the
// bound, whatever words or texts it was made of.
std::string withinBound(std::string escapedLine, std::size_t most);

} // namespace servicelog

} // namespace orvo

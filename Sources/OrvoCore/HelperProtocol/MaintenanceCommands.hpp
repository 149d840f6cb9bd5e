#pragma once
// The maintenance tasks' command lines on this system, and the outputs of the
// results the helper answers where it runs none. The helper runs these lines
// as root (HelperLayout::maintenance); the application reads the same table to
// tell, before it offers a task, whether the programs it starts are installed,
// and reads those outputs in the helper's replies. Only constants: what a
// caller sends never adds to or changes a command line.
//
// Each command line is an absolute executable path and fixed arguments, so
// nothing from the caller or the environment (no search path) decides which
// program runs as root.

#include "OrvoCore/Scan/MaintenanceTask.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvo {

namespace MaintenanceTasks {

// The output of the one result a task answers with where this system has no
// such facility; nothing runs.
inline constexpr std::string_view notAvailable = "not available on this system";
// The output of the one result, with status 0, that flushDNS answers where no
// local DNS cache runs; nothing runs.
inline constexpr std::string_view nothingToFlush = "nothing to flush: no DNS cache runs on this system";
// The output of the failed result, status -1, of a DNS cache about which neither
// systemd nor a look for its daemon could say whether it runs; nothing runs for it.
inline std::string cacheUnchecked(std::string_view unit, std::string_view reason) {
    return "couldn't check whether " + std::string(unit) + " runs: " + std::string(reason);
}

// A memory purge drops every user's page cache, and the machine reads back
// what it needs afterwards: each user may have one every purgeInterval, and
// one runs at a time. A purge refused for either answers one result, status
// -1, with one of these outputs, shown as they are; nothing runs.
inline constexpr int purgeIntervalMinutes = 5;
inline constexpr std::string_view purgeRunning =
    "Memory is being purged for another request; try again when it has finished.";
inline std::string purgeTooSoon(int minutesLeft) {
    return "Memory was purged for you less than " + std::to_string(purgeIntervalMinutes) +
           " minutes ago; it can be purged again in " + std::to_string(minutesLeft) +
           (minutesLeft == 1 ? " minute." : " minutes.");
}
// The periodic scripts the same way: each user may have them run once every
// periodicIntervalMinutes, and one run goes at a time for everyone.
inline constexpr int periodicIntervalMinutes = 60;
inline constexpr std::string_view periodicRunning =
    "The periodic scripts are running for another request; try again when they have finished.";
inline std::string periodicTooSoon(int minutesLeft) {
    return "The periodic scripts ran for you less than " + std::to_string(periodicIntervalMinutes) +
           " minutes ago; they can run again in " + std::to_string(minutesLeft) +
           (minutesLeft == 1 ? " minute." : " minutes.");
}

// What the helper answers, as a task's one result or an item's reason, where
// it changes nothing because a bound of its own holds.
// The user's changes of one day are spent (HelperService::changesPerUserPerDay).
inline std::string changesSpent(int changesPerDay, int hoursLeft) {
    // Grouped as the rest of the application writes counts ("2,000").
    std::string count = std::to_string(changesPerDay);
    for (auto at = static_cast<std::ptrdiff_t>(count.size()) - 3; at > 0; at -= 3) count.insert(static_cast<std::size_t>(at), ",");
    return "The helper has made " + count +
           " changes for you in a day, as many as it makes for one user; it can make more in " +
           std::to_string(hoursLeft) + (hoursLeft == 1 ? " hour." : " hours.");
}
// The user's share of the change lines root writes in a day is spent
// (HelperService::changeLinesPerUserPerDay): a hold, an emptying, a task or a
// snapshot deletion is refused with these words.
inline std::string changeLinesSpent(int hoursLeft) {
    return "The helper has written as many changes for you in a day as it writes for one user; it can make more in " +
           std::to_string(hoursLeft) + (hoursLeft == 1 ? " hour." : " hours.");
}
// The same, of an item to put back: it is never refused, it waits until then
// (`after`: "1 minute", "2 hours").
inline std::string putBackWaitsForShare(std::string_view after) {
    return "The helper has written as many changes for you in a day as it writes for one user; this item can be put "
           "back in " + std::string(after) + ".";
}
// A change no bound refuses (a put back, an emptying, a snapshot deletion)
// that failed already this day and would fail again, asked again once the
// user's changes of the day are spent (`spent`: changesSpent's words).
inline std::string failedAndSpent(const std::string& spent) {
    return spent + " This one failed when it was tried today and would only fail again, so it waits until then.";
}
// "1 minute", "5 minutes", "3 hours": how long something waits, rounded up,
// as the words below give it.
std::string waitText(double seconds);
// Those words of a wait (putBackWaits, putBackWaitsForShare) said
// `secondsAgo` seconds ago, with the wait as it stands now: "within" what is
// left of it ("it can be tried again within 1 minute"), or "now" once it has
// passed. The helper rounds its wait up, so what it said is the longest the
// wait can have been; counted down from then, the words never promise a wait
// longer than what is left, however long after they were said they are shown.
// Other words come back as they are.
std::string waitAsItStands(std::string_view words, double secondsAgo);
// How long from now those words' wait lasts, counted as waitAsItStands counts
// it (0 once it has passed); absent for words that name no wait.
std::optional<double> waitLeft(std::string_view words, double secondsAgo);
// An item whose move back failed when a put back last tried it waits a
// while before it is tried again (`after`: "1 minute", "2 hours"); its last
// failure says why it failed.
inline std::string putBackWaits(std::string_view lastFailure, std::string_view after) {
    while (!lastFailure.empty() && lastFailure.back() == '.') lastFailure.remove_suffix(1);
    return "It couldn't be put back when it was last tried (" + std::string(lastFailure) +
           "); it can be tried again in " + std::string(after) + ".";
}
// How full the disk that holds the helper's log is, in words that are true
// as `df` counts what is free: below the reserve itself, or (`beside`) below
// it only once the room the helper's own logs may take and the room kept for
// putting back what is held are counted.
inline std::string logDiskHas(std::string_view reserve, bool beside = false) {
    return "The disk that holds the helper's log has less than " + std::string(reserve) + " free" +
           (beside ? " beside the room of the helper's own logs and of putting back what is held" : "");
}
// The disk that holds the helper's log is nearly full.
inline std::string noRoom(std::string_view reserve) {
    return logDiskHas(reserve) + " beside the room it keeps for putting back what is held; nothing was changed.";
}
// Below that room, each user's lines may take a part of it: the user's part
// is spent, and the rest is kept for what other users undo.
inline std::string roomPartSpent(std::string_view reserve, bool beside = false) {
    return logDiskHas(reserve, beside) + ", and your part of that room is spent; nothing was changed.";
}
// The same, of an item to put back: it waits until there is room again.
inline std::string putBackWaitsForRoom(std::string_view reserve, bool beside = false) {
    return logDiskHas(reserve, beside) +
           ", and your part of that room is spent; this item can be put back once there is room again.";
}
// Below that room, what is left of it is set aside for the first tries of
// what is held (`setAside`), or is too little for the change's lines: the
// disk itself is short, whatever the user took of it.
inline std::string roomShort(std::string_view reserve, bool setAside = true, bool beside = false) {
    return logDiskHas(reserve, beside) +
           (setAside ? ", and what is left is set aside for putting back what is held; nothing was changed."
                     : ", and too little is left to record the change; nothing was changed.");
}
// The same, of an item to put back whose try has no room of its own: it
// waits until there is room again.
inline std::string putBackWaitsForDisk(std::string_view reserve, bool setAside = true, bool beside = false) {
    return logDiskHas(reserve, beside) +
           (setAside ? ", and what is left is set aside for putting back other items held; this item can be put "
                       "back once there is room again."
                     : ", and too little is left to record its put back; this item can be put back once there is "
                       "room again.");
}
// The line saying what the helper was about to do couldn't be written first.
inline std::string notRecorded(std::string_view why) {
    return "The helper's log couldn't record the change before it was made (" + std::string(why) +
           "); nothing was changed.";
}

// Whether a result's output is one of those refusals, which say themselves what to do.
inline bool isWordedRefusal(std::string_view output) {
    return output == purgeRunning || output.starts_with("Memory was purged for you less than ") ||
           output == periodicRunning || output.starts_with("The periodic scripts ran for you less than ") ||
           output.starts_with("The helper has made ") ||
           output.starts_with("The helper has written as many changes for you ") ||
           output.starts_with("The disk that holds the helper's log has less than ") ||
           output.starts_with("The helper's log couldn't record the change before it was made (");
}

} // namespace MaintenanceTasks

struct MaintenanceCommands {
    using CommandLines = std::vector<std::vector<std::string>>;

    // A local DNS cache: the system service that keeps it and the command line
    // that empties it. Only a cache whose service runs is flushed: one that is
    // installed but stopped holds nothing, and its tool would only fail. Where
    // systemd can't say whether the service runs (a helper started by hand on
    // a system systemd didn't boot), its daemon is looked for itself: its
    // socket, then a process of its name.
    struct DNSCache {
        std::string unit; // the service's systemd unit
        std::vector<std::string> flush;
        std::string socket;  // the daemon's socket, relative to the helper's root
        std::string process; // the daemon's process name as /proc/<pid>/comm gives it
        friend bool operator==(const DNSCache&, const DNSCache&) = default;
    };

    // By MaintenanceTask: the task's command lines in the order they run, or
    // absent where this system has no such facility.
    std::array<std::optional<CommandLines>, allCases<MaintenanceTask>().size()> tasks;
    // Where not empty, flushDNS flushes these caches, in order, rather than
    // running fixed command lines; where none of them runs it answers
    // MaintenanceTasks::nothingToFlush and runs nothing.
    std::vector<DNSCache> dnsCaches;
    // The command line that asks whether a unit runs, followed by the unit's
    // name: exit status 0, it does; 3 (systemctl's "inactive") or 4 ("no such
    // unit"), it does not; any other answer, it could not tell.
    std::vector<std::string> unitRuns;

    // The command lines of `task`; absent when it is not available here.
    const std::optional<CommandLines>& commands(MaintenanceTask task) const {
        return tasks[static_cast<std::size_t>(task)];
    }
    // The programs `task` starts, each once, in the order it first starts
    // them; absent when it is not available here. flushDNS with DNS caches
    // starts the one that asks whether a cache's service runs: a cache's own
    // flush tool is run only where its service runs, which installs it.
    std::optional<std::vector<std::string>> programs(MaintenanceTask task) const;

    static const MaintenanceCommands& linuxSystem();
    // The command lines of the system this program runs on.
    static const MaintenanceCommands& live() { return linuxSystem(); }
};

} // namespace orvo

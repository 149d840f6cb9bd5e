#pragma once
// What a program left behind, found by the mark its run put in its environment
// and ended (SIGKILL), as runProcess does for endLeftovers. A leftover that
// moved into a session of its own is known by nothing else: its environment
// has to be read, and on a busy machine reading the environment of every
// process started since the program may take longer than anyone waits for the
// program's answer. So the search looks first where a leftover can be: among
// the processes started since the program, only those whose parentage can lead
// back to it, nearest first. And what it has not decided when its caller must
// answer, it goes on deciding on a thread of its own: a busy machine delays the
// end of a leftover, never skips it.

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace orvo::platform {

// What reading one file for an entry found.
enum class Holding {
    holds,
    lacks, // read to its end without it, or it can't be opened (gone, not ours)
    unread, // its read stalled, or the time ran out before it
};

// Which of `files` hold `entry`, which begins and ends with "\0" and holds no
// other (an environment's entry "\0NAME=value\0"; a file is read as if after
// a "\0"), in order. They are read in a child process, which is killed when a
// read stalls for `stall` (the one it stalled on is passed over, the rest read
// by another), `until` passes or a stop is requested: what was not read to its
// end then is unread. One environment takes microseconds to read unless the
// process's memory is held.
inline constexpr std::chrono::milliseconds environmentReadStall{250};
std::vector<Holding> filesHolding(const std::vector<std::string>& files, const std::string& entry,
                                  std::chrono::steady_clock::time_point until,
                                  std::chrono::milliseconds stall = environmentReadStall, std::stop_token stop = {});

// When process `pid` started, in clock ticks since the machine started, read
// from /proc without touching its memory; absent when it can't be read.
std::optional<unsigned long long> processStartTime(int pid);

// How long a search goes on after its caller answered, at most: a read that
// stalls is tried again, with twice the patience each time, until then.
inline constexpr std::chrono::seconds leftoverSearchAfterAnswer{120};

struct LeftoverSearch {
    // The entry ("NAME=value") the run put in the program's environment, which
    // what the program starts inherits, wherever it moves to.
    std::string mark;
    // The program, ended but not yet reaped, and when it started
    // (processStartTime): only what started since can be its own. Unknown,
    // every process of this user is looked into.
    int program = 0;
    std::optional<unsigned long long> startedAt;
    // How environments are read; tests stand in a slower reader.
    std::function<std::vector<Holding>(const std::vector<std::string>& files, const std::string& entry,
                                       std::chrono::steady_clock::time_point until, std::chrono::milliseconds stall,
                                       std::stop_token stop)>
        read = filesHolding;
};

// Kills every process but this one that carries the mark. Only a process of
// this process's user that started since the program is looked into, and
// only where its parents lead back to the program, or to where the program's
// orphans go (init, this process or one of its ancestors, any of which may
// be a subreaper) through processes that started since the program too; the
// nearest first. It looks again until a look finds none, so that what one
// forks meanwhile goes too. Each is held by a process descriptor while it is
// looked at, so the signal never reaches another process that took its
// number; without process descriptors, by its number.
// Returns when every process looked into is decided, or when `until` passes:
// the search then goes on after the return, on a thread of its own, for
// leftoverSearchAfterAnswer at most; a search still going on when this
// process exits is stopped and waited for then.
void endMarked(LeftoverSearch search, std::chrono::steady_clock::time_point until);

} // namespace orvo::platform

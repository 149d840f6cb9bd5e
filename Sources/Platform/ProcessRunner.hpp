#pragma once
// Runs one program from an argument vector (never through a shell) and collects
// its output, exit status and duration. Both output streams are drained together
// while the program runs, so a program that writes more than a pipe holds on
// either stream never stalls. Injectable: tools take a ProcessRunner, tests pass
// one that records the command lines and answers from a script.

#include <chrono>
#include <cstddef>
#include <functional>
#include <limits>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::platform {

struct ProcessOptions {
    // Standard output and standard error share one pipe, so `output` holds both
    // in the order the program wrote them and `errorOutput` stays empty.
    bool mergeOutput = false;
    // At most this many bytes of each stream are kept; the rest is still read
    // (the program never blocks on a full pipe) and dropped.
    std::size_t outputLimit = std::numeric_limits<std::size_t>::max();
    // When a stop is requested while the program runs, it is killed (SIGKILL);
    // its output so far is kept and `signal` says how it ended.
    std::stop_token stop;
    // The program leads a process group of its own, and a stop kills the whole
    // group: a program that left children of its own behind (a wrapper script)
    // ends at once with them rather than when the last of them lets go of the
    // output.
    bool ownProcessGroup = false;
    // When the program ends, what it left behind is ended too (SIGKILL): its
    // process group where it leads one, and every process that still carries
    // the mark this run put in the program's environment, as a daemon it
    // started in a session of its own does (endMarked), if need be after the
    // answer. For programs run on another's behalf (the helper's tools), never
    // for one whose daemons are meant to stay.
    bool endLeftovers = false;
    // When the program runs longer than this, it is killed (SIGKILL) as a stop
    // would kill it, its group with it where it leads one, and `timedOut` says
    // so. Its output is then read for a moment more at most: a child that left
    // the group and keeps the pipes open holds nobody up. Absent: no limit.
    std::optional<std::chrono::milliseconds> timeLimit;
    // Handed each piece of the standard output as it arrives, before
    // `outputLimit` applies; on this thread, while the program runs.
    std::function<void(std::string_view)> onOutput;
};

struct ProcessResult {
    // False when the program could not be started; `startError` then holds the
    // errno and nothing else is set.
    bool started = false;
    int startError = 0;
    // Exactly one of the two is set once a started program has ended (neither
    // when its end could not be collected, as when SIGCHLD is ignored).
    std::optional<int> exitStatus;
    std::optional<int> signal;
    // Wall-clock time from just before the start until the program was reaped.
    double seconds = 0;
    std::string output;
    std::string errorOutput;
    // Bytes the program wrote beyond `outputLimit`, on both streams together.
    std::size_t droppedBytes = 0;
    // The program was killed because it ran past `timeLimit`.
    bool timedOut = false;

    friend bool operator==(const ProcessResult&, const ProcessResult&) = default;
};

// How long the output is still read once the program ended: what it wrote
// last, not what a process it left holding the pipes writes on.
inline constexpr std::chrono::milliseconds readAfterEnd{500};
// How long the search for what a program left behind (endLeftovers) may hold
// up the answer: at most leftoverSearchLimit and never past the program's time
// limit, but leftoverSearchMinimum even when that has passed. What it has not
// decided by then it goes on deciding after the answer (endMarked, in
// Leftovers.hpp).
inline constexpr std::chrono::milliseconds leftoverSearchLimit{2000};
inline constexpr std::chrono::milliseconds leftoverSearchMinimum{200};

// Starts `commandLine[0]` (a path; the search path is not consulted) with
// `commandLine` as its argument vector, inheriting standard input, environment
// and working folder, and reads both streams while it runs. The run ends when
// the program ends: the streams are read to their end, or for readAfterEnd at
// most where something it left holds them open, and the result is the
// program's own (its status and what was read).
// File descriptors of this process other than 0-2 are not passed on, and a
// SIGPIPE ignored here is the default again in the child. There is no time
// limit unless the options give one. An empty command line cannot be started
// (EINVAL).
ProcessResult runProcess(const std::vector<std::string>& commandLine, const ProcessOptions& options = {});

// Starts `commandLine[0]` (a path) in a session of its own, so that it outlives
// this process, with its standard streams on the null device, and returns its
// process id without waiting for it; nothing of this process but the
// environment and working folder is passed on. Throws UserError naming the
// reason when it cannot be started.
int startDetached(const std::vector<std::string>& commandLine);

struct ProcessRunner {
    std::function<ProcessResult(const std::vector<std::string>& commandLine, const ProcessOptions& options)> run;

    ProcessResult operator()(const std::vector<std::string>& commandLine, const ProcessOptions& options = {}) const {
        return run(commandLine, options);
    }

    // Runs real programs through runProcess.
    static ProcessRunner live();
    // Runs real programs through runProcess, each in a process group of its
    // own, and ends what each left behind when it ends (endLeftovers).
    static ProcessRunner endingLeftovers();
};

} // namespace orvo::platform

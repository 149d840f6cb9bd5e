#pragma once
// The wipe-down watchdog that outlives a stopped application: a small process
// of its own (the shell, waiting on a pipe), started when the mode starts and
// ended with it. A thread of the application stops with it (kill -STOP, a
// debugger, a hang that stops every thread) and so cannot give the display
// back; this process can. If the mode has neither ended nor answered by its
// deadline, it kills the application, and the X server drops the grabs of the
// connection that goes with it.
//
// It holds nothing of the application's but one end of the pipe: the X
// connection and every other descriptor stay out of it, so that the
// application's death really ends its connection. The pipe also ends it: once
// the application ends the mode, answers, or dies, it goes too.

#include <sys/types.h>

#include <memory>

namespace orvo {

class WipeDownWatchdog {
public:
    // Starts the watcher of the calling process, which waits `seconds`; null
    // where no process could be made (the thread watchdog still stands).
    static std::unique_ptr<WipeDownWatchdog> start(double seconds);

    // Ends the watcher and reaps it.
    ~WipeDownWatchdog();
    WipeDownWatchdog(const WipeDownWatchdog&) = delete;
    WipeDownWatchdog& operator=(const WipeDownWatchdog&) = delete;

    // The application freed the display itself (from a thread of its own, the
    // main thread being stuck): the watcher stands down. Safe from any thread.
    void answered();

    pid_t pid() const { return pid_; }

private:
    WipeDownWatchdog(pid_t pid, int fd) : pid_(pid), fd_(fd) {}

    pid_t pid_;
    int fd_;
};

} // namespace orvo

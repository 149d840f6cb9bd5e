#include "Platform/Leftovers.hpp"

#include "Platform/Descriptor.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <list>
#include <memory>
#include <mutex>
#include <poll.h>
#include <set>
#include <string_view>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace orvo::platform {

namespace {

using Clock = std::chrono::steady_clock;

// How long a reader is waited for between two of its reports at most, so that
// a stop is seen soon.
constexpr std::chrono::milliseconds stopCheck{50};

// What /proc/<pid>/stat tells of a process, read without touching its memory.
struct ProcessStat {
    pid_t parent = 0;
    unsigned long long startedAt = 0; // clock ticks since the machine started
};

std::optional<ProcessStat> statOf(pid_t pid) {
    Descriptor fd(::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.ok()) return std::nullopt;
    std::array<char, 2048> buffer;
    ssize_t n;
    while ((n = ::read(fd.get(), buffer.data(), buffer.size() - 1)) < 0 && errno == EINTR) {
    }
    if (n <= 0) return std::nullopt;
    std::string_view text(buffer.data(), static_cast<std::size_t>(n));
    // The name in parentheses may hold anything: the fields count from its last ")".
    const auto close = text.rfind(')');
    if (close == std::string_view::npos) return std::nullopt;
    text.remove_prefix(close + 1);
    ProcessStat stat;
    for (int field = 3; field <= 22; ++field) {
        while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
        const auto end = std::min(text.find(' '), text.size());
        if (field == 4 || field == 22) {
            unsigned long long number = 0;
            for (char c : text.substr(0, end)) {
                if (c < '0' || c > '9') return std::nullopt;
                number = number * 10 + static_cast<unsigned long long>(c - '0');
            }
            if (field == 4) stat.parent = static_cast<pid_t>(number);
            if (field == 22) {
                stat.startedAt = number;
                return stat;
            }
        }
        text.remove_prefix(end);
    }
    return std::nullopt;
}

// The processes a look has read, each read once.
class Processes {
public:
    const ProcessStat* find(pid_t pid) {
        auto [at, added] = read_.try_emplace(pid);
        if (added) at->second = statOf(pid);
        return at->second ? &*at->second : nullptr;
    }

private:
    std::unordered_map<pid_t, std::optional<ProcessStat>> read_;
};

// Waits until `until` or a stop, whichever comes first.
void waitUntil(Clock::time_point until, const std::stop_token& stop) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    wake.wait_until(lock, stop, until, [] { return false; });
}

// A look never ends before this, so that one whose reader could not even be
// started is not followed by the next at once.
constexpr std::chrono::milliseconds shortestLook{100};
// A read that stalls is given twice the time the next time it is tried, up to this.
constexpr std::chrono::milliseconds longestStall{8000};
// Looks that killed something follow each other at most this often in one
// search: what keeps forking faster than it is killed is not chased for good.
constexpr int killingLooks = 10;

class Search {
public:
    explicit Search(LeftoverSearch search)
        : search_(std::move(search)), entry_(std::string(1, '\0') + search_.mark + '\0'), self_(::getpid()),
          user_(::geteuid()) {}

    // Looks until a look decides every process it looked into and finds none
    // carrying the mark: true then, false when `until` passed or a stop was
    // requested first.
    bool run(Clock::time_point until, const std::stop_token& stop) {
        while (!stop.stop_requested() && Clock::now() < until) {
            const auto began = Clock::now();
            const Look look = lookOnce(until, stop);
            if (look.whole) {
                if (!look.killed || ++killingLooks_ >= killingLooks) return true;
                continue;
            }
            // Undecided: a read stalled, or the time ran out before it. Tried
            // again, with more patience; a busy machine only makes this slower.
            stall_ = std::min(stall_ * 2, longestStall);
            waitUntil(std::min(until, began + shortestLook), stop);
        }
        return false;
    }

private:
    struct Look {
        bool whole = true; // every process looked into was decided
        bool killed = false;
    };
    struct Candidate {
        pid_t pid;
        unsigned long long startedAt;
        int steps;
        Descriptor held;
    };

    // How many processes that started since the program stand above `pid`
    // before the program itself or a process that takes in orphans. Absent
    // where another process stands there, one older than the program: what
    // descends from it can't descend from the program, whose orphans go only
    // to the program's own ancestors. Where the chain can't be read (a
    // process ended meanwhile), it counts as leading to the program.
    std::optional<int> stepsFromProgram(pid_t pid, Processes& known, const std::unordered_set<pid_t>& takers) const {
        const unsigned long long since = search_.startedAt.value_or(0);
        pid_t at = pid;
        for (int steps = 0;; ++steps) {
            const ProcessStat* here = known.find(at);
            if (!here || steps > 4096) return steps;
            const pid_t up = here->parent;
            if (up <= 0 || up == search_.program || takers.contains(up)) return steps;
            const ProcessStat* above = known.find(up);
            // Gone, or its number already another's (a parent never starts after its child).
            if (!above || above->startedAt > here->startedAt) return steps;
            if (above->startedAt < since) return std::nullopt;
            at = up;
        }
    }

    Look lookOnce(Clock::time_point until, const std::stop_token& stop) {
        Processes known;
        // Where an orphan goes: init, or the nearest subreaper among its
        // ancestors, which are the program's own: this process and its
        // ancestors. Which of them is a subreaper can't be told from outside,
        // so each counts as one.
        std::unordered_set<pid_t> takers{1};
        for (pid_t up = ::getppid(); up > 1 && takers.insert(up).second;) {
            const ProcessStat* above = known.find(up);
            if (!above) break;
            up = above->parent;
        }
        int subreaper = 0;
        if (::prctl(PR_GET_CHILD_SUBREAPER, &subreaper) == 0 && subreaper != 0) takers.insert(self_);

        DIR* processes = ::opendir("/proc");
        if (!processes) return {};
        std::vector<Candidate> candidates;
        const unsigned long long since = search_.startedAt.value_or(0);
        while (const dirent* found = ::readdir(processes)) {
            const std::string_view name = found->d_name;
            if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
                continue;
            const auto pid = static_cast<pid_t>(std::stol(found->d_name));
            if (pid == self_ || pid == search_.program) continue;
            struct stat owner {};
            if (::fstatat(::dirfd(processes), found->d_name, &owner, 0) != 0 || owner.st_uid != user_) continue;
            // Held before its start is read, so both are of the same process.
            Descriptor held = processDescriptor(pid);
            const ProcessStat* stat = known.find(pid);
            if (!stat || stat->startedAt < since || decided_.contains({pid, stat->startedAt})) continue;
            candidates.push_back({pid, stat->startedAt, 0, std::move(held)});
        }
        ::closedir(processes);

        // Only what can descend from the program, nearest first: what was
        // handed to a taker of orphans before what it started, and what
        // started early before what started late.
        std::erase_if(candidates, [&](Candidate& candidate) {
            const auto steps = stepsFromProgram(candidate.pid, known, takers);
            candidate.steps = steps.value_or(0);
            return !steps;
        });
        std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
            return std::tie(a.steps, a.startedAt, a.pid) < std::tie(b.steps, b.startedAt, b.pid);
        });

        std::vector<std::string> environments;
        for (const auto& candidate : candidates) environments.push_back("/proc/" + std::to_string(candidate.pid) + "/environ");
        const std::vector<Holding> read = search_.read(environments, entry_, until, stall_, stop);
        Look look;
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            const Holding holding = i < read.size() ? read[i] : Holding::unread;
            if (holding == Holding::unread) {
                look.whole = false;
                continue;
            }
            decided_.insert({candidates[i].pid, candidates[i].startedAt});
            if (holding == Holding::lacks) continue;
            look.killed = true;
            // Held: a signal that fails finds it gone, and its number may be another's by now.
#ifdef SYS_pidfd_send_signal
            if (candidates[i].held.ok()) {
                ::syscall(SYS_pidfd_send_signal, candidates[i].held.get(), SIGKILL, nullptr, 0);
                continue;
            }
#endif
            ::kill(candidates[i].pid, SIGKILL);
        }
        return look;
    }

    LeftoverSearch search_;
    std::string entry_;
    pid_t self_;
    uid_t user_;
    // Each process by its number and start, which no other process shares.
    std::set<std::pair<pid_t, unsigned long long>> decided_;
    std::chrono::milliseconds stall_ = environmentReadStall;
    int killingLooks_ = 0;
};

// The searches that go on after their callers answered, each on a thread of
// its own so that one's stalled reads hold up no other. The threads are let
// go (a thread that ended unjoined would be a leak to the thread sanitizer in
// every child this process forks), and each says here when it ended, having
// let go of all it held first. When the process exits, each is asked to stop
// and waited for.
struct GoingOn {
    std::mutex mutex;
    std::condition_variable ended;
    std::list<std::stop_source> searches; // one for each search going on
    bool closed = false;
    // A forked copy of this process has none of these threads.
    const pid_t owner = ::getpid();
};

void stopSearchesGoingOn();

GoingOn& goingOn() {
    // Never destroyed: a thread telling of its end, or a search handed over
    // while the process exits, still finds it whole.
    static GoingOn* const going = [] {
        auto* made = new GoingOn;
        std::atexit(stopSearchesGoingOn);
        return made;
    }();
    return *going;
}

void stopSearchesGoingOn() {
    GoingOn& going = goingOn();
    if (::getpid() != going.owner) return;
    std::unique_lock lock(going.mutex);
    going.closed = true;
    for (auto& search : going.searches) search.request_stop();
    going.ended.wait(lock, [&] { return going.searches.empty(); });
}

void goOn(Search search) {
    const auto until = Clock::now() + leftoverSearchAfterAnswer;
    auto held = std::make_shared<Search>(std::move(search));
    GoingOn& going = goingOn();
    if (::getpid() == going.owner) {
        std::unique_lock lock(going.mutex);
        // Exiting: what this process started ends with it where a service
        // manager keeps it (systemd ends a stopped service's every process).
        if (going.closed) return;
        const auto stop = going.searches.emplace(going.searches.end());
        try {
            std::thread([&going, stop, until, search = held, token = stop->get_token()]() mutable {
                search->run(until, token);
                search.reset();
                token = {};
                std::lock_guard lock(going.mutex);
                going.searches.erase(stop);
                going.ended.notify_all();
            }).detach();
            return;
        } catch (const std::system_error&) {
            // No thread to be had: the caller waits for the search instead.
            going.searches.erase(stop);
        }
    }
    held->run(until, {});
}

} // namespace

std::optional<unsigned long long> processStartTime(int pid) {
    const auto stat = statOf(static_cast<pid_t>(pid));
    if (!stat) return std::nullopt;
    return stat->startedAt;
}

// Reading a process's environment waits for its memory, which a process
// stopped inside the kernel can hold for good, and only a kill ends such a
// wait: hence a child to read, killed when it stalls. The child does nothing
// a forked copy of a threaded process may not do: it opens, reads, writes and
// ends.
std::vector<Holding> filesHolding(const std::vector<std::string>& files, const std::string& entry,
                                  Clock::time_point until, std::chrono::milliseconds stall, std::stop_token stop) {
    std::vector<Holding> found(files.size(), Holding::unread);
    std::size_t next = 0;
    while (next < files.size() && Clock::now() < until && !stop.stop_requested()) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) break;
        Descriptor report(fds[0]), reporting(fds[1]);
        const std::size_t from = next;
        const pid_t reader = ::fork();
        if (reader < 0) break;
        if (reader == 0) {
            report.reset();
            char buffer[16384];
            for (std::size_t i = from; i < files.size(); ++i) {
                uint32_t started = static_cast<uint32_t>(i) * 2;
                if (::write(reporting.get(), &started, sizeof started) != sizeof started) ::_exit(1);
                const int fd = ::open(files[i].c_str(), O_RDONLY | O_CLOEXEC);
                if (fd < 0) continue;
                // The file begins at an entry's start, as after a "\0".
                std::size_t matched = 1;
                bool holds = false;
                for (ssize_t n; !holds && (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
                    if (n < 0) {
                        if (errno == EINTR) continue;
                        break;
                    }
                    for (ssize_t k = 0; k < n && !holds; ++k) {
                        // The entry holds "\0" only at its ends, so a mismatch starts over at one.
                        if (buffer[k] == entry[matched])
                            holds = ++matched == entry.size();
                        else
                            matched = buffer[k] == '\0' ? 1 : 0;
                    }
                }
                ::close(fd);
                uint32_t holding = static_cast<uint32_t>(i) * 2 + 1;
                if (holds && ::write(reporting.get(), &holding, sizeof holding) != sizeof holding) ::_exit(1);
            }
            ::_exit(0);
        }
        reporting.reset();
        bool ended = false;
        std::size_t settled = from; // the files before it were read to their end
        std::optional<std::size_t> reading;
        auto stallAt = Clock::now() + stall;
        while (!ended && !stop.stop_requested()) {
            const auto now = Clock::now();
            const auto wake = std::min(until, stallAt);
            if (now >= wake) break;
            pollfd polled{report.get(), POLLIN, 0};
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(wake - now);
            const int timeout = static_cast<int>(std::clamp<long long>(left.count(), 1, stopCheck.count()));
            const int ready = ::poll(&polled, 1, timeout);
            if (ready < 0 && errno != EINTR) break;
            if (ready <= 0) continue;
            uint32_t record = 0;
            const ssize_t n = ::read(report.get(), &record, sizeof record);
            if (n < 0 && errno == EINTR) continue;
            if (n != sizeof record) {
                ended = true;
                break;
            }
            const std::size_t index = record / 2;
            if (index < from || index >= files.size()) continue;
            if (record % 2 == 1) {
                found[index] = Holding::holds;
            } else {
                for (; settled < index; ++settled)
                    if (found[settled] == Holding::unread) found[settled] = Holding::lacks;
                reading = index;
                stallAt = Clock::now() + stall;
            }
        }
        // A reader that ended by itself is only reaped: its status says whether
        // it read them all (where it was reaped elsewhere, its end says so).
        if (!ended) ::kill(reader, SIGKILL);
        int status = 0;
        pid_t reaped;
        while ((reaped = ::waitpid(reader, &status, 0)) < 0 && errno == EINTR) {
        }
        if (ended && (reaped != reader || (WIFEXITED(status) && WEXITSTATUS(status) == 0))) {
            for (; settled < files.size(); ++settled)
                if (found[settled] == Holding::unread) found[settled] = Holding::lacks;
            break;
        }
        // Passed over: the one whose read stalled (or the first, if none began).
        next = reading ? *reading + 1 : from + 1;
    }
    return found;
}

void endMarked(LeftoverSearch leftovers, Clock::time_point until) {
    Search search(std::move(leftovers));
    if (search.run(until, {})) return;
    goOn(std::move(search));
}

} // namespace orvo::platform

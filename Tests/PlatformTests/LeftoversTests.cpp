#include "Platform/Leftovers.hpp"
#include "Support/ProcessFacts.hpp"
#include "Support/TempFolder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

using namespace orvo::platform;
using Clock = std::chrono::steady_clock;
using orvo::test::ended;
using orvo::test::pidIn;

TEST(Leftovers, TheSearchPassesOverAReadThatStallsAndEndsInTime) {
    orvo::test::TempFolder tmp;
    // A FIFO with no writer: opening it waits as long as reading the
    // environment of a process whose memory is held does.
    const auto stalls = tmp / "stalls", holds = tmp / "holds", lacks = tmp / "lacks", later = tmp / "later";
    ASSERT_EQ(::mkfifo(stalls.c_str(), 0600), 0);
    const std::string entry = std::string(1, '\0') + "ORVO_RUN_MARK=42" + '\0';
    {
        std::ofstream(holds) << "PATH=/bin" << entry << "HOME=/root";
        std::ofstream(lacks) << "ORVO_RUN_MARK=421" << '\0' << "XORVO_RUN_MARK=42" << '\0';
        std::ofstream(later) << "ORVO_RUN_MARK=42" << '\0'; // the first entry, as after a "\0"
    }
    const auto start = Clock::now();
    const auto found = filesHolding({holds.string(), stalls.string(), lacks.string(), stalls.string(), later.string()},
                                    entry, start + std::chrono::seconds(30));
    EXPECT_EQ(found, (std::vector<Holding>{Holding::holds, Holding::unread, Holding::lacks, Holding::unread,
                                           Holding::holds}));
    // Each stall costs its own bound, not the whole search's.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));

    // Past the search's own bound what is left unread is said to be.
    const auto bounded = filesHolding({stalls.string(), holds.string()}, entry, Clock::now() + std::chrono::milliseconds(50));
    EXPECT_EQ(bounded, (std::vector<Holding>{Holding::unread, Holding::unread}));

    // A stop ends a read that would be waited for far longer. It comes once
    // the reader waits on the FIFO, which a writer can open only then; the
    // writer stays open until the search returned, so no end of the FIFO lets
    // the reader go on.
    std::stop_source stop;
    std::atomic<int> writer{-1};
    std::thread stopper([&] {
        int fd = -1;
        for (int i = 0; i < 6000 && (fd = ::open(stalls.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        writer = fd;
        stop.request_stop();
    });
    const auto stopping = Clock::now();
    const auto stopped = filesHolding({stalls.string(), holds.string()}, entry, stopping + std::chrono::seconds(60),
                                      std::chrono::seconds(60), stop.get_token());
    stopper.join();
    if (writer >= 0) ::close(writer);
    EXPECT_EQ(stopped, (std::vector<Holding>{Holding::unread, Holding::unread}));
    EXPECT_LT(Clock::now() - stopping, std::chrono::seconds(30));
}

namespace {

// Starts `commandLine` with `mark` added to this process's environment (none
// when empty), as a run that ends what its program leaves puts it there; its
// process number, 0 when it could not be started.
pid_t startWith(const std::string& mark, const std::vector<std::string>& commandLine) {
    std::vector<char*> argv;
    for (const auto& argument : commandLine) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> environment;
    for (char** entry = environ; entry && *entry; ++entry) environment.push_back(*entry);
    if (!mark.empty()) environment.push_back(const_cast<char*>(mark.c_str()));
    environment.push_back(nullptr);
    pid_t pid = 0;
    return ::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environment.data()) == 0 ? pid : 0;
}

std::string freshMark() {
    static std::atomic<int> made{0};
    return "ORVO_RUN_MARK=test-" + std::to_string(::getpid()) + "-" + std::to_string(++made);
}

// Until `until`, or sooner when a stop is requested.
void waitUntil(Clock::time_point until, const std::stop_token& stop) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    wake.wait_until(lock, stop, until, [] { return false; });
}

// What a reader was asked to read.
struct Asked {
    std::mutex mutex;
    std::set<std::string> files;
    int calls = 0;
};

// Reads environments as a machine too busy to read them in time does: its
// first `stalls` calls read nothing and take the whole patience they are
// given (or what is left of the time), as reads that stall do; later calls
// read them.
struct BusyReader {
    int stalls = 0;
    std::shared_ptr<Asked> asked;

    std::vector<Holding> operator()(const std::vector<std::string>& files, const std::string& entry,
                                    Clock::time_point until, std::chrono::milliseconds stall,
                                    std::stop_token stop) const {
        bool stalled = false;
        {
            std::lock_guard lock(asked->mutex);
            asked->files.insert(files.begin(), files.end());
            stalled = asked->calls++ < stalls;
        }
        if (!stalled) return filesHolding(files, entry, until, stall, stop);
        waitUntil(std::min(until, Clock::now() + stall), stop);
        return std::vector<Holding>(files.size(), Holding::unread);
    }
};

bool endsWithin(pid_t pid, std::chrono::seconds bound) {
    const auto giveUp = Clock::now() + bound;
    while (!ended(pid) && Clock::now() < giveUp) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return ended(pid);
}

// Kills what a test started, on every path: what it left behind (by number,
// which no other process takes while the test runs) and its own children
// (reaped too).
struct Ending {
    std::vector<pid_t> leftovers, children;
    Ending() = default;
    Ending(const Ending&) = delete;
    Ending& operator=(const Ending&) = delete;
    ~Ending() {
        for (const pid_t pid : leftovers)
            if (pid > 0 && !ended(pid)) ::kill(pid, SIGKILL);
        for (const pid_t pid : children) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

} // namespace

// On a busy machine the search may not decide, before its caller must answer,
// whether a process carries the mark: it goes on deciding after the answer.
// Many processes started since the program, none its own, are not read at all.
TEST(Leftovers, WhatAProgramLeftInASessionOfItsOwnIsEndedThoughTheMachineIsTooBusyToFindItBeforeTheAnswer) {
    struct Case {
        const char* name;
        std::chrono::milliseconds beforeAnswer;
        int stalls;
    } cases[] = {
        {"no time before the answer", std::chrono::milliseconds(0), 0},
        // Through the whole time before the answer (what a program past its
        // time limit leaves the search), and once more after it.
        {"reads that stall", std::chrono::milliseconds(200), 2},
    };
    int subreaper = 0;
    ASSERT_EQ(::prctl(PR_GET_CHILD_SUBREAPER, &subreaper), 0);
    for (const auto& c : cases) {
        orvo::test::TempFolder tmp;
        const auto own = tmp / "own", child = tmp / "child", unmarked = tmp / "unmarked";
        const std::string mark = freshMark();
        // The program leaves a shell in a session of its own, the child that
        // shell started, and a process in a session of its own without the
        // mark; it ends once all three are there.
        const std::string script = "setsid sh -c 'sleep 120 & echo $! >\"$0\"; wait' \"$1\" & echo $! >\"$0\"; "
                                   "env -u ORVO_RUN_MARK setsid sleep 120 & echo $! >\"$2\"; "
                                   "while [ ! -s \"$1\" ]; do sleep 0.01; done";
        Ending ending;
        const pid_t program = startWith(mark, {"/bin/sh", "-c", script, own.string(), child.string(), unmarked.string()});
        ASSERT_GT(program, 0) << c.name;
        ending.children.push_back(program);
        LeftoverSearch search{.mark = mark, .program = program, .startedAt = processStartTime(program)};
        ASSERT_TRUE(search.startedAt) << c.name;
        // What keeps a machine busy: processes started since the program, here
        // by this process, so that none can be the program's.
        std::vector<pid_t> decoys;
        for (int i = 0; i < 100; ++i)
            if (const pid_t decoy = startWith("", {"/bin/sleep", "120"}); decoy > 0) decoys.push_back(decoy);
        ending.children.insert(ending.children.end(), decoys.begin(), decoys.end());
        // Ended, and not reaped until the search returned, as a run keeps it.
        siginfo_t info{};
        while (::waitid(P_PID, static_cast<id_t>(program), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
        }
        const pid_t shell = pidIn(own), started = pidIn(child), kept = pidIn(unmarked);
        ending.leftovers = {shell, started, kept};
        ASSERT_GT(shell, 0) << c.name;
        ASSERT_GT(started, 0) << c.name;
        ASSERT_GT(kept, 0) << c.name;

        auto asked = std::make_shared<Asked>();
        search.read = BusyReader{c.stalls, asked};
        endMarked(search, Clock::now() + c.beforeAnswer);
        EXPECT_TRUE(endsWithin(shell, std::chrono::seconds(60))) << c.name;
        EXPECT_TRUE(endsWithin(started, std::chrono::seconds(60))) << c.name;
        EXPECT_FALSE(ended(kept)) << c.name;
        // Had this process been a subreaper, the program's orphans could have come to it.
        if (subreaper == 0) {
            std::lock_guard lock(asked->mutex);
            const auto read = std::count_if(decoys.begin(), decoys.end(), [&](pid_t decoy) {
                return asked->files.contains("/proc/" + std::to_string(decoy) + "/environ");
            });
            EXPECT_EQ(read, 0) << c.name;
        }
    }
}

namespace {

// Hands a search over to go on after the answer, and exits while it reads:
// every process of this user is looked into, by a read that ends only when
// the search is asked to stop, and says so.
[[noreturn]] void exitWhileASearchGoesOn() {
    auto reading = std::make_shared<std::atomic<bool>>(false);
    LeftoverSearch search{.mark = freshMark(),
                          .read = [reading](const std::vector<std::string>& files, const std::string&, Clock::time_point,
                                            std::chrono::milliseconds, std::stop_token stop) {
                              reading->store(true);
                              waitUntil(Clock::now() + std::chrono::seconds(60), stop);
                              if (stop.stop_requested()) {
                                  const std::string said = "the search was asked to stop\n";
                                  if (::write(STDERR_FILENO, said.data(), said.size()) < 0) {
                                  }
                              }
                              return std::vector<Holding>(files.size(), Holding::unread);
                          }};
    endMarked(search, Clock::now());
    for (int i = 0; i < 6000 && !reading->load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::exit(0);
}

} // namespace

// Its thread is stopped and waited for before the process ends, in a copy of
// this program of its own: none of this one's searches take part.
TEST(Leftovers, ASearchStillGoingOnWhenTheProcessExitsIsStoppedAndWaitedFor) {
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(exitWhileASearchGoesOn(), testing::ExitedWithCode(0), "the search was asked to stop");
    GTEST_FLAG_SET(death_test_style, style);
}

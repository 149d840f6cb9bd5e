// The action log's expiry rewrite killed or held up at each of its steps, beside
// appenders whose wait for its lock ran out, and what the next start finds.

#include "ActionLogTestParts.hpp"

#include "OrvoCore/Removal/ActionLog.hpp"
#include "OrvoCore/Removal/Recovery.hpp"
#include "Support/TempFolder.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <gtest/gtest.h>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace orvo;
namespace fs = std::filesystem;
using test::actionB;
using test::appendOrRewriteUntil;
using test::entry;
using test::may1;
using test::startTogether;

namespace {

using Step = ActionLog::Step;

// One byte each way through a pipe; false when the other end is gone.
bool sendByte(int fd, char byte) { return ::write(fd, &byte, 1) == 1; }
bool readByte(int fd, char& byte) {
    for (;;) {
        const ssize_t got = ::read(fd, &byte, 1);
        if (got < 0 && errno == EINTR) continue;
        return got == 1;
    }
}

// An appender on a thread of its own, with a log object of its own (so the
// rewrite's lock keeps it waiting until its bound runs out): it opens the log
// and waits for its lock at once, then holds its write back until let go, and
// tells when its lines are written. It appends `lines` entries as one batch,
// their paths its own path and "/1", "/2" and so on.
class HeldBackAppender {
public:
    HeldBackAppender(const fs::path& folder, std::string path, int lines = 2)
        : log_(folder, std::nullopt), path_(std::move(path)) {
        for (int n = 1; n <= lines; ++n) paths_.push_back(path_ + "/" + std::to_string(n));
        log_.onStep([this](Step step) {
            std::unique_lock lock(mutex_);
            if (step == Step::appendUnlocked) {
                parked_ = true;
                changed_.notify_all();
                changed_.wait(lock, [&] { return released_; });
            } else if (step == Step::appendWritten) {
                written_ = true;
                changed_.notify_all();
            }
        });
        thread_ = std::thread([this] {
            try {
                std::vector<LogEntry> entries;
                for (const auto& path : paths_) entries.push_back(entry(path));
                log_.append(entries);
                std::lock_guard lock(mutex_);
                promised_ = true;
            } catch (const std::exception&) {
            }
            std::lock_guard lock(mutex_);
            returned_ = true;
            changed_.notify_all();
        });
    }
    ~HeldBackAppender() { finish(); }

    // False when it didn't come to its write within a minute.
    bool waitUntilParked() { return waitFor([&] { return parked_; }); }
    // Lets it write and waits until it has.
    bool writeNow() {
        release();
        return waitFor([&] { return written_; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    // Once it has written: false when its append didn't return within a minute.
    bool waitUntilReturned() { return waitFor([&] { return returned_; }); }
    // Lets it go on to its end; whether its append returned.
    bool finish() {
        release();
        if (thread_.joinable()) thread_.join();
        return promised_;
    }
    const std::string& path() const { return path_; }
    const std::vector<std::string>& paths() const { return paths_; }

private:
    template <class F>
    bool waitFor(F&& done) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::minutes(1), done);
    }
    ActionLog log_;
    std::string path_;
    std::vector<std::string> paths_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool parked_ = false, released_ = false, written_ = false, promised_ = false, returned_ = false;
    std::thread thread_;
};

// How one rewrite runs beside the appenders: the step where it is killed with
// SIGKILL (none: it ends), the step where it is held until the appender
// writing there has given up waiting for it and returned, whether it is to
// take the log's name (by default, when it ends or is killed after its
// rename), and whether the log is counted only after the next start: two
// processes starting at once, each with its recovery.
struct RewriteRun {
    std::optional<Step> killAt;
    std::optional<Step> heldAt;
    std::optional<bool> replaces;
    bool startsAgain = false;
};

// Runs one rewrite in a child process that stops at each of its steps, with
// five appenders writing late lines at the steps that matter (after the read,
// between the last look and the rename, right before the rename, right after
// it, after the copy-over; ten lines right before the rename, two elsewhere).
// Returns what went wrong, empty when nothing did: each promised line not in
// the log once, with its count, and an expired line kept or back.
std::string rewriteKilledAt(const fs::path& folder, const RewriteRun& run) {
    const std::optional<Step> killAt = run.killAt, heldAt = run.heldAt;
    const Date now = may1;
    const double keepFor = 3600;
    const LogEntry expired = entry("/expired", Outcome::movedToTrash, actionB, now.addingSeconds(-2 * keepFor));
    ActionLog(folder, keepFor).append({expired, entry("/kept/1"), entry("/kept/2")});

    int reports[2], replies[2];
    if (::pipe(reports) != 0 || ::pipe(replies) != 0) return "pipe";
    const pid_t rewriter = ::fork();
    if (rewriter < 0) return "fork";
    if (rewriter == 0) {
        ::close(reports[0]);
        ::close(replies[1]);
        ActionLog log(folder, keepFor);
        // The rewrite's clock moves only when the test says the rewrite was
        // held up ('h'): however slow the machine, the window between its
        // seal and its rename is what the test makes it.
        auto clock = std::chrono::steady_clock::time_point();
        log.useClock([&] { return clock; });
        log.onStep([&](Step step) {
            char reply = 0;
            if (!sendByte(reports[1], static_cast<char>(step)) || !readByte(replies[0], reply)) ::_exit(3);
            if (reply == 'h') clock += ActionLog::lockWait;
        });
        try {
            log.entries(now);
        } catch (...) {
            ::_exit(4);
        }
        ::_exit(0);
    }
    ::close(reports[1]);
    ::close(replies[0]);

    std::string wrong;
    std::vector<std::unique_ptr<HeldBackAppender>> appenders;
    // Which appender writes at which step.
    const std::map<Step, int> writesAt{{Step::rewriteRead, 0},    {Step::rewriteWritten, 1}, {Step::rewriteLinked, 2},
                                       {Step::rewriteRenamed, 3}, {Step::rewriteCopied, 4}};
    bool killed = false;
    for (char byte = 0; readByte(reports[0], byte);) {
        const auto step = static_cast<Step>(byte);
        if (step == Step::rewriteRead) {
            // The rewrite holds the lock: the appenders open the log and wait it out.
            for (int k = 0; k < 5; ++k)
                appenders.push_back(
                    std::make_unique<HeldBackAppender>(folder, "/late/" + std::to_string(k), k == 2 ? 10 : 2));
            for (auto& appender : appenders)
                if (!appender->waitUntilParked()) wrong += " " + appender->path() + " never came to its write;";
        }
        if (auto at = writesAt.find(step); at != writesAt.end()) {
            HeldBackAppender& appender = *appenders[at->second];
            if (!appender.writeNow()) wrong += " " + appender.path() + " never wrote;";
            else if (heldAt == step && !appender.waitUntilReturned()) wrong += " " + appender.path() + " never returned;";
        }
        if (killAt == step) {
            ::kill(rewriter, SIGKILL);
            killed = true;
            break;
        }
        // Held here while an appender gave up waiting: the rewrite's clock
        // has run past the lock's bound meanwhile.
        if (!sendByte(replies[1], heldAt == step ? 'h' : 'c')) break;
    }
    int status = 0;
    ::waitpid(rewriter, &status, 0);
    ::close(reports[0]);
    ::close(replies[1]);
    if (killed ? !(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) : !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
        wrong += " the rewrite ended with status " + std::to_string(status) + ";";

    // Appenders still held back write now, into the file they opened.
    std::vector<std::string> promised{"/kept/1", "/kept/2"};
    for (auto& appender : appenders) {
        if (!appender->finish()) {
            wrong += " " + appender->path() + " failed;";
            continue;
        }
        promised.insert(promised.end(), appender->paths().begin(), appender->paths().end());
    }
    if (run.startsAgain) {
        const auto starts = startTogether(2, [&](int) {
            ActionLog log(folder, std::nullopt);
            Recovery::recover(log);
        });
        for (pid_t start : starts) {
            ::waitpid(start, &status, 0);
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
                wrong += " a start ended with status " + std::to_string(status) + ";";
        }
    }
    std::map<std::string, int> seen;
    for (const auto& e : ActionLog(folder, std::nullopt).entries(now)) ++seen[e.originalPath];
    for (const auto& path : promised)
        if (seen[path] != 1) wrong += " " + path + " x" + std::to_string(seen[path]) + ";";
    const bool replaced = run.replaces.value_or(!killAt || *killAt >= Step::rewriteRenamed);
    if (seen["/expired"] != (replaced ? 0 : 1)) wrong += " /expired x" + std::to_string(seen["/expired"]) + ";";
    return wrong;
}

std::vector<std::string> leftoversIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(folder))
        if (item.path().filename() != "actions.jsonl") names.push_back(item.path().filename().string());
    return names;
}

// With every line in the log already, the next start's recovery removes what
// the rewrite left beside it and leaves the log as it is.
void expectTheNextStartOnlyTidies(const fs::path& folder) {
    const auto before = test::readFile(folder / "actions.jsonl");
    ActionLog log(folder, std::nullopt);
    Recovery::recover(log);
    EXPECT_TRUE(leftoversIn(folder).empty());
    EXPECT_EQ(test::readFile(log.file), before);
}

// Runs `rewrite(k)` for k below `count`, each in a child of its own, all at
// once (each waits out the lock's bound); what each found wrong, in order.
std::vector<std::string> rewritesInChildren(const fs::path& tmp, std::size_t count,
                                            const std::function<std::string(std::size_t)>& rewrite) {
    auto reportOf = [&](std::size_t k) { return tmp / ("report-" + std::to_string(k)); };
    std::vector<pid_t> children;
    for (std::size_t k = 0; k < count; ++k) {
        const pid_t child = ::fork();
        if (child < 0) throw std::runtime_error("fork");
        if (child == 0) {
            ::alarm(120);
            std::string wrong;
            try {
                wrong = rewrite(k);
            } catch (const std::exception& error) {
                wrong = error.what();
            }
            std::ofstream(reportOf(k)) << wrong;
            ::_exit(0);
        }
        children.push_back(child);
    }
    std::vector<std::string> reports;
    for (std::size_t k = 0; k < count; ++k) {
        int status = 0;
        ::waitpid(children[k], &status, 0);
        reports.push_back(WIFEXITED(status) && WEXITSTATUS(status) == 0 ? test::readFile(reportOf(k))
                                                                       : "ended with status " + std::to_string(status));
    }
    return reports;
}
} // namespace

// Appenders whose wait for the lock ran out (the rewrite holds it) write late
// lines at each step that matters; the rewrite is killed with SIGKILL at each of
// its steps after its read. Every line an append returned for is in the log
// once, whatever the step, before any start; a rewrite killed before its
// rename leaves its new file, and one killed after it linked the old file
// and before its copy-over ended leaves that, both of which the next start
// removes without a change to the log. Each point runs in a child of its own,
// all at once, as each waits out the lock's bound.
TEST(ActionLog, TheRewriteKilledAtEachStepAfterItsReadKeepsEveryPromisedLineOnce) {
    const std::vector<std::optional<Step>> points{Step::rewriteRead,       Step::rewriteSealed,  Step::rewriteWritten,
                                                  Step::rewriteLinked,     Step::rewriteRenamed, Step::rewriteCopiedPart,
                                                  Step::rewriteCopied,     std::nullopt};
    test::TempFolder tmp;
    auto folderOf = [&](std::size_t k) { return tmp / ("point-" + std::to_string(k)); };
    const auto reports = rewritesInChildren(tmp.path(), points.size(), [&](std::size_t k) {
        return rewriteKilledAt(folderOf(k), {.killAt = points[k]});
    });
    for (std::size_t k = 0; k < points.size(); ++k) {
        SCOPED_TRACE(points[k] ? "killed at step " + std::to_string(static_cast<int>(*points[k])) : "not killed");
        EXPECT_EQ(reports[k], "");
        const bool newLeft = points[k] == Step::rewriteSealed || points[k] == Step::rewriteWritten ||
                             points[k] == Step::rewriteLinked;
        const bool oldLeft = points[k] == Step::rewriteLinked || points[k] == Step::rewriteRenamed ||
                             points[k] == Step::rewriteCopiedPart;
        const auto left = leftoversIn(folderOf(k));
        EXPECT_EQ(left.size(), std::size_t{newLeft} + std::size_t{oldLeft});
        EXPECT_EQ(std::count_if(left.begin(), left.end(),
                                [](const std::string& name) { return name.starts_with(".actions.jsonl.carry-"); }),
                  oldLeft ? 1 : 0);
        expectTheNextStartOnlyTidies(folderOf(k));
    }
}

// The rewrite held up past the lock's bound, long enough for an appender that
// wrote into the old file after the rewrite's last look to give up waiting for
// it and return: held before its rename, the rewrite leaves the log as it is
// (a kill where its rename would have come finds nothing to lose); held right
// after its rename, the appender writes its lines into the new log itself, and
// the rewrite, let go or killed as it carries the lines over, never writes them
// a second time. Each row runs in a child of its own, all at once.
TEST(ActionLog, ARewriteHeldUpPastTheBoundNeitherLosesNorDoublesALine) {
    struct Row {
        Step heldAt;
        std::optional<Step> killAt;
        bool replaces;
    };
    const Row rows[] = {{Step::rewriteWritten, Step::rewriteRenamed, false},
                        {Step::rewriteRenamed, std::nullopt, true},
                        {Step::rewriteRenamed, Step::rewriteCopiedPart, true}};
    test::TempFolder tmp;
    auto folderOf = [&](std::size_t k) { return tmp / ("row-" + std::to_string(k)); };
    const auto reports = rewritesInChildren(tmp.path(), std::size(rows), [&](std::size_t k) {
        return rewriteKilledAt(folderOf(k), {.killAt = rows[k].killAt, .heldAt = rows[k].heldAt, .replaces = rows[k].replaces});
    });
    for (std::size_t k = 0; k < std::size(rows); ++k) {
        SCOPED_TRACE("row " + std::to_string(k));
        EXPECT_EQ(reports[k], "");
        expectTheNextStartOnlyTidies(folderOf(k));
    }
}

// The rewrite held up past the lock's bound right before its rename (past its
// own look at the time), long enough for the appenders that wrote into the old
// file after its last look to give up waiting for it and return, then killed
// right after its rename or with only the first late line carried over: those
// lines are only in the old file. The next start, two processes at once,
// carries them into the log once each, and none of the lines the rewrite read
// (an expired one among them); let go, or killed before its rename, the
// rewrite loses and doubles nothing either. Each row runs in a child of its
// own, all at once.
TEST(ActionLog, TheNextStartCarriesOverWhatARewriteHeldUpAtItsRenameAndKilledLeft) {
    const std::optional<Step> kills[] = {Step::rewriteRenamed, Step::rewriteCopiedPart, std::nullopt,
                                         Step::rewriteLinked};
    test::TempFolder tmp;
    auto folderOf = [&](std::size_t k) { return tmp / ("row-" + std::to_string(k)); };
    const auto reports = rewritesInChildren(tmp.path(), std::size(kills), [&](std::size_t k) {
        return rewriteKilledAt(folderOf(k), {.killAt = kills[k], .heldAt = Step::rewriteLinked, .startsAgain = true});
    });
    for (std::size_t k = 0; k < std::size(kills); ++k) {
        SCOPED_TRACE(kills[k] ? "killed at step " + std::to_string(static_cast<int>(*kills[k])) : "not killed");
        EXPECT_EQ(reports[k], "");
        EXPECT_TRUE(leftoversIn(folderOf(k)).empty());
    }
}

// Leftovers go by their name and only while no one holds them: the new file
// of a rewrite at work (locked from its making), a file of another name, a
// folder and a link of the leftovers' form all stay.
TEST(ActionLog, OnlyLeftoversOfRewritesThatDiedGo) {
    test::TempFolder tmp;
    ActionLog log(tmp / "Logs", std::nullopt);
    log.append({entry("/item")});
    const fs::path folder = log.file.parent_path();
    tmp.write("Logs/.actions.jsonl.Ab12Cd", "dead");
    tmp.write("Logs/.actions.jsonl.Held01", "at work");
    tmp.write("Logs/.actions.jsonl.toolong", "not ours");
    tmp.write("Logs/.other.jsonl.Ab12Cd", "not ours");
    fs::create_directory(folder / ".actions.jsonl.Fold01");
    fs::create_symlink(tmp / "elsewhere", folder / ".actions.jsonl.Link01");
    const int held = ::open((folder / ".actions.jsonl.Held01").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    log.removeLeftovers();
    auto left = leftoversIn(folder);
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{".actions.jsonl.Fold01", ".actions.jsonl.Held01", ".actions.jsonl.Link01",
                                              ".actions.jsonl.toolong", ".other.jsonl.Ab12Cd"}));
    ::close(held);
    log.removeLeftovers();
    EXPECT_FALSE(fs::exists(folder / ".actions.jsonl.Held01"));
    EXPECT_EQ(log.entries(may1).size(), 1u);
}

// The file a rewrite replaced, left under its own name by a rewrite that died
// after its rename: the next start appends to the log the whole lines after
// the offset the name holds that the log lacks, once however often it runs,
// and removes the name. The lines before the offset (kept, or expired on
// purpose) and a last line cut short don't come, nor does a line already
// carried over. One a rewrite at work holds stays, untouched, until it is let
// go; a link, a folder and names of another form are left alone.
TEST(ActionLog, TheNextStartAppendsOnlyTheLateLinesTheLogLacks) {
    test::TempFolder tmp;
    ActionLog log(tmp / "Logs", std::nullopt);
    const fs::path folder = log.file.parent_path();
    auto lineOf = [](const std::string& path) { return encodeLogLine(entry(path)) + "\n"; };
    const std::string read = lineOf("/kept") + lineOf("/expired");
    tmp.write("Logs/actions.jsonl", lineOf("/kept") + lineOf("/carried"));
    const std::string dead = ".actions.jsonl.carry-" + std::to_string(read.size()) + "-Dead01";
    tmp.write("Logs/" + dead, read + lineOf("/carried") + lineOf("/late") + lineOf("/cut").substr(0, 150));
    tmp.write("Logs/.actions.jsonl.carry-0-Held01", lineOf("/held"));
    for (const char* name : {".actions.jsonl.carry-x-Ab12Cd", ".actions.jsonl.carry--Ab12Cd",
                             ".actions.jsonl.carry-0-toolong", ".other.jsonl.carry-0-Ab12Cd"})
        tmp.write(fs::path("Logs") / name, lineOf("/other"));
    fs::create_directory(folder / ".actions.jsonl.carry-0-Fold01");
    const fs::path elsewhere = tmp.write("elsewhere", lineOf("/elsewhere"));
    fs::create_symlink(elsewhere, folder / ".actions.jsonl.carry-0-Link01");
    const int held = ::open((folder / ".actions.jsonl.carry-0-Held01").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    for (int start = 0; start < 2; ++start) {
        log.removeLeftovers();
        EXPECT_EQ(test::readFile(log.file), lineOf("/kept") + lineOf("/carried") + lineOf("/late"));
    }
    auto left = leftoversIn(folder);
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{".actions.jsonl.carry--Ab12Cd", ".actions.jsonl.carry-0-Fold01",
                                              ".actions.jsonl.carry-0-Held01", ".actions.jsonl.carry-0-Link01",
                                              ".actions.jsonl.carry-0-toolong", ".actions.jsonl.carry-x-Ab12Cd",
                                              ".other.jsonl.carry-0-Ab12Cd"}));
    ::close(held);
    log.removeLeftovers();
    EXPECT_EQ(test::readFile(log.file), lineOf("/kept") + lineOf("/carried") + lineOf("/late") + lineOf("/held"));
    EXPECT_FALSE(fs::exists(folder / ".actions.jsonl.carry-0-Held01"));
    EXPECT_EQ(test::readFile(elsewhere), lineOf("/elsewhere"));
}

// Three processes append and two rewrite the log for expiry while another
// process takes the lock of the log as it is then and is stopped past the
// lock's bound, twice: appenders give up waiting and then race the rewrites
// without the lock (a wait that ran out is tried only once afterwards). Every
// line an append returned for is in the log exactly once.
TEST(ActionLog, AppendersWhoseWaitRanOutRacingRewritesWriteEachLineOnce) {
    constexpr int writers = 3;
    constexpr int holds = 2;
    const Date now = may1;
    const double keepFor = 3600;
    const LogEntry old = entry("/expired", Outcome::movedToTrash, actionB, now.addingSeconds(-2 * keepFor));
    test::TempFolder tmp;
    const fs::path folder = tmp / "Logs";
    const fs::path enough = tmp / "enough";
    const fs::path makeWay = tmp / "make-way";
    auto promisedBy = [&](int w) { return tmp / ("promised-" + std::to_string(w)); };
    ActionLog(folder, keepFor).append({old});
    // A holder gone (its alarm) fails the test where it is written to, rather than ending every test of the program.
    struct IgnoredPipeSignal {
        void (*previous)(int) = std::signal(SIGPIPE, SIG_IGN);
        ~IgnoredPipeSignal() { std::signal(SIGPIPE, previous); }
    } ignoredPipeSignal;

    // The holder: at each byte it is sent it takes the lock of the file named
    // then (or lets it go), and answers. The others make way while it waits.
    int orders[2], answers[2];
    ASSERT_EQ(::pipe(orders), 0);
    ASSERT_EQ(::pipe(answers), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        ::alarm(180);
        ::close(orders[1]);
        ::close(answers[0]);
        for (char order = 0; readByte(orders[0], order);) {
            const int asking = ::open(makeWay.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            if (asking < 0) ::_exit(3);
            ::close(asking);
            int fd = -1;
            for (;;) {
                fd = ::open((folder / "actions.jsonl").c_str(), O_RDONLY | O_CLOEXEC);
                if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(3);
                struct stat opened {}, named {};
                if (::fstat(fd, &opened) == 0 && ::stat((folder / "actions.jsonl").c_str(), &named) == 0 &&
                    opened.st_ino == named.st_ino)
                    break;
                ::close(fd);
            }
            ::unlink(makeWay.c_str());
            if (!sendByte(answers[1], 'h') || !readByte(orders[0], order)) ::_exit(3);
            ::close(fd);
            if (!sendByte(answers[1], 'r')) ::_exit(3);
        }
        ::_exit(0);
    }
    ::close(orders[0]);
    ::close(answers[1]);

    auto children = startTogether(writers + 2, [&](int k) {
        ::alarm(180);
        appendOrRewriteUntil(enough, k < writers, k, folder, promisedBy(k), old, now, keepFor, makeWay);
    });

    for (int hold = 0; hold < holds; ++hold) {
        char answer = 0;
        ASSERT_TRUE(sendByte(orders[1], 'h') && readByte(answers[0], answer));
        ::kill(holder, SIGSTOP);
        std::this_thread::sleep_for(ActionLog::lockWait + std::chrono::milliseconds(300));
        ::kill(holder, SIGCONT);
        ASSERT_TRUE(sendByte(orders[1], 'r') && readByte(answers[0], answer));
        // The appenders now try the lock only once until they have it again: they race the rewrites.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    }
    std::ofstream(enough).close();
    ::close(orders[1]);
    for (pid_t child : children) {
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
    int holderStatus = 0;
    ::waitpid(holder, &holderStatus, 0);

    const auto lines = test::promisedLines(folder, tmp.path(), writers, now);
    EXPECT_EQ(lines.wrong, "");
    std::cout << "[ measured ] " << lines.promised << " lines promised, " << lines.lost << " lost, " << lines.twice
              << " twice\n";
}

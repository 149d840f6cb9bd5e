#pragma once
// What the action log's tests share: the entries they write, and the work of
// the children that append and rewrite beside each other.

#include "OrvoCore/Removal/ActionLog.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

namespace orvo::test {

inline const UUID actionA = *UUID::fromString("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
inline const UUID actionB = *UUID::fromString("00000000-0000-4000-8000-0000000000AB");
inline const Date may1 = *Date::fromISO8601("2024-05-01T12:00:00Z");

inline LogEntry entry(std::string path, Outcome outcome = Outcome::movedToTrash, UUID action = actionA,
                      Date time = may1) {
    LogEntry e(action, time, "Junk", Destination::trash, std::move(path), 4096, std::nullopt, outcome, std::nullopt,
               std::nullopt);
    e.timeZone = "Europe/Paris";
    return e;
}

// The work of a child of the stress tests, until the file `enough` appears:
// an appender (`appends`) appends one entry of its own at a time and then
// writes down in `promised` how many appends returned; a rewriter rewrites the
// log for expiry, each round leaving one expired entry (`old`) for the next.
// While the file `makeWay` (if named) is there, each holds off before its next
// turn: a lock is no queue, and children that take it again the instant they
// let it go can keep another process that waits for it out for minutes on a
// loaded machine.
inline void appendOrRewriteUntil(const std::filesystem::path& enough, bool appends, int k,
                                 const std::filesystem::path& folder, const std::filesystem::path& promised,
                                 const LogEntry& old, const Date& now, double keepFor,
                                 const std::filesystem::path& makeWay = {}) {
    const auto goOn = [&] {
        while (!makeWay.empty() && std::filesystem::exists(makeWay) && !std::filesystem::exists(enough))
            ::usleep(1000);
        return !std::filesystem::exists(enough);
    };
    if (appends) {
        ActionLog mine(folder, std::nullopt);
        int n = 0;
        for (; n < 100000 && goOn(); ++n)
            mine.append({entry("/writer/" + std::to_string(k) + "/" + std::to_string(n))});
        std::ofstream(promised) << n;
        return;
    }
    ActionLog mine(folder, keepFor);
    for (int round = 0; round < 1000000 && goOn(); ++round) {
        mine.append({old});
        if (round % 2 == 0) {
            mine.entries(now);
        } else {
            mine.readEntries(now, [](std::vector<LogEntry>&) {});
        }
    }
}

// Forks `count` processes that start `work` with their index all at once, once
// every one of them is made, and end with status 0, or 4 when it threw.
template <class F>
std::vector<pid_t> startTogether(int count, F&& work) {
    int go[2];
    if (::pipe(go) != 0) throw std::runtime_error("pipe");
    std::vector<pid_t> children;
    for (int k = 0; k < count; ++k) {
        const pid_t child = ::fork();
        if (child < 0) throw std::runtime_error("fork");
        if (child == 0) {
            ::close(go[1]);
            char byte = 0;
            if (::read(go[0], &byte, 1) < 0) ::_exit(3); // the end of the pipe: all start
            try {
                work(k);
            } catch (...) {
                ::_exit(4);
            }
            ::_exit(0);
        }
        children.push_back(child);
    }
    ::close(go[0]);
    ::close(go[1]); // all start now
    return children;
}

// How the log in `folder` holds the lines its appenders promised: writer w
// appended "/writer/<w>/<n>" for each n below the count in its file `tmp`/
// "promised-<w>". Each writer must have promised something.
struct PromisedLines {
    int promised = 0, found = 0, lost = 0, twice = 0;
    std::string missing; // each path not found
    std::string wrong;   // each path not found exactly once, with its count
};
inline PromisedLines promisedLines(const std::filesystem::path& folder, const std::filesystem::path& tmp, int writers,
                                   Date now) {
    std::map<std::string, int> seen;
    for (const auto& e : ActionLog(folder, std::nullopt).entries(now)) ++seen[e.originalPath];
    PromisedLines lines;
    for (int w = 0; w < writers; ++w) {
        int appended = 0;
        std::ifstream(tmp / ("promised-" + std::to_string(w))) >> appended;
        EXPECT_GT(appended, 0) << "writer " << w;
        for (int n = 0; n < appended; ++n) {
            const std::string path = "/writer/" + std::to_string(w) + "/" + std::to_string(n);
            ++lines.promised;
            const int count = seen[path];
            lines.found += count > 0;
            lines.lost += count == 0;
            lines.twice += count > 1;
            if (count == 0) lines.missing += " " + path;
            if (count != 1) lines.wrong += " " + path + " x" + std::to_string(count);
        }
    }
    return lines;
}

} // namespace orvo::test

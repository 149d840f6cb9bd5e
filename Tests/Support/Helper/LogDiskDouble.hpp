#pragma once
// The disk the privileged service writes its logs on, as a test sets it, and
// a reading of those logs: what the tests of its records share.

#include "OrvoHelper/HelperService.hpp"
#include "OrvoHelper/HelperServiceState.hpp"
#include "Platform/Diagnostics.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace orvo::test {

namespace fs = std::filesystem;

// A caller's text as the service's log writes it: escaped, in double quotes.
inline std::string quoted(const std::string& text) { return servicelog::quotedText(text); }
// An item as every change line that names it writes it.
inline std::string quotedItem(const std::string& path) { return servicelog::quotedPath(path); }

// The disk the service writes its logs on, as a test sets it: full (each write
// takes half the line, as a disk that runs out does), with little room left,
// a clock moved, the machine's own count since it started moved apart.
struct FakeDisk {
    std::atomic<bool> full = false;
    std::atomic<int64_t> available = int64_t{1} << 40;
    std::atomic<double> clockShift = 0, bootSeconds = 1000;
    // Where set, the clock stands there (moved by clockShift alone), so that a
    // test's own pace on a busy machine passes no time for the service.
    std::atomic<double> frozenAt = 0;
    // How long a flush takes, as on a real disk, and how many there were.
    std::atomic<int> flushMillis = 0, flushes = 0;

    HelperService::LogDisk disk() {
        HelperService::LogDisk d = HelperService::LogDisk::live();
        d.write = [this](int fd, const char* bytes, std::size_t size) -> long {
            if (!full) return ::write(fd, bytes, size);
            const long taken = ::write(fd, bytes, size / 2);
            if (taken <= 0) errno = ENOSPC;
            return taken;
        };
        // What a test writes needn't outlive the machine: a loop of thousands of changes stays quick.
        d.flush = [this](int) {
            ++flushes;
            if (flushMillis > 0) std::this_thread::sleep_for(std::chrono::milliseconds(flushMillis.load()));
            return 0;
        };
        d.room = [this](const fs::path&) {
            return std::optional<HelperService::LogDisk::Room>({available.load(), int64_t{1} << 40});
        };
        d.now = [this] {
            const double at = frozenAt.load();
            return Date{(at != 0 ? at : Date::now().secondsSinceReferenceDate) + clockShift.load()};
        };
        d.bootTime = [this] { return std::optional<HelperService::LogDisk::BootTime>({"boot-1", bootSeconds.load()}); };
        return d;
    }
};

inline std::vector<std::string> messagesOf(const fs::path& file) {
    std::vector<std::string> messages;
    if (!fs::exists(file)) return messages;
    std::ifstream in(file);
    std::stringstream whole;
    whole << in.rdbuf();
    const std::string text = whole.str();
    EXPECT_TRUE(text.empty() || text.back() == '\n') << file;
    static const std::regex shape(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ (.*)$)");
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (!std::regex_match(line, m, shape)) {
            ADD_FAILURE() << "not a whole log line: " << line;
            continue;
        }
        messages.push_back(m[1]);
    }
    return messages;
}

inline bool has(const std::vector<std::string>& messages, const std::string& message) {
    return std::find(messages.begin(), messages.end(), message) != messages.end();
}

} // namespace orvo::test

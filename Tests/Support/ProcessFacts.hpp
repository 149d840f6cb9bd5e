#pragma once
// What a test reads of the processes a program under test leaves behind.

#include <filesystem>
#include <fstream>
#include <string>
#include <sys/types.h>

namespace orvo::test {

// Whether `pid` is gone or has ended and waits to be reaped (a zombie).
inline bool ended(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return true;
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

// The process number a program wrote to `file`, or 0 before it wrote one.
inline pid_t pidIn(const std::filesystem::path& file) {
    std::ifstream in(file);
    pid_t pid = 0;
    in >> pid;
    return pid;
}

} // namespace orvo::test

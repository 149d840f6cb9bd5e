#pragma once
// A file's modification and change times, read and set as a test needs them,
// and a wait for the kernel's change-time clock to move on.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace orvo::test {

inline struct timespec modifiedAt(const std::filesystem::path& file) {
    struct stat st {};
    EXPECT_EQ(::stat(file.c_str(), &st), 0);
    return st.st_mtim;
}

inline struct timespec changedAt(const std::filesystem::path& file) {
    struct stat st {};
    EXPECT_EQ(::stat(file.c_str(), &st), 0);
    return st.st_ctim;
}

inline void setModified(const std::filesystem::path& file, struct timespec when) {
    const struct timespec times[2] = {{0, UTIME_OMIT}, when};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

// The kernel stamps change times from a clock that moves a tick at a time: a
// change in the tick of the scan's look would carry the time it saw. Waits,
// touching a file of its own, for the next tick.
inline void afterTheClockMoves(const std::filesystem::path& scratch, struct timespec seen) {
    { std::ofstream touch(scratch, std::ios::app); }
    for (;;) {
        setModified(scratch, {0, UTIME_NOW});
        const auto now = changedAt(scratch);
        if (now.tv_sec != seen.tv_sec || now.tv_nsec != seen.tv_nsec) return;
    }
}

} // namespace orvo::test

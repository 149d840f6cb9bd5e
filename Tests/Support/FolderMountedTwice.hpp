#pragma once
// A folder mounted a second time, the way a user binds one folder on another,
// made only inside a mount namespace of the process's own (and a user
// namespace of its own where the user may not mount), whose mounts are made
// private before the bind: nothing reaches the machine's mount table, and the
// bind ends with the process. So it is made in a child that ends after its
// work: a death test in the "threadsafe" style, a fresh process whose pools
// and locks are its own (a new user namespace also wants a single thread).

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orvo::test {

namespace mounted_twice_detail {

inline bool writeFile(const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool whole = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return whole;
}

// A namespace where this process may mount: its own mount namespace, or, for a
// user without the right, its own user namespace too, in which it keeps its ids.
inline bool enterPrivateMounts() {
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWNS) != 0) {
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
        if (!writeFile("/proc/self/setgroups", "deny") ||
            !writeFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
            !writeFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1"))
            return false;
    }
    // Before anything is mounted: a mount under a shared one would reach the
    // namespace this one was copied from.
    return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

} // namespace mounted_twice_detail

// In a process that ends after its work: shows `source` at `target` (an
// existing folder) too. False when this machine gives no namespace for it.
inline bool mountTwice(const std::filesystem::path& source, const std::filesystem::path& target) {
    return mounted_twice_detail::enterPrivateMounts() &&
           ::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) == 0;
}

// Whether mountTwice works here (the kernel or a container may forbid it),
// asked in a forked child that mounts two folders of `scratch` and ends.
inline bool canMountTwice(const std::filesystem::path& scratch) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::create_directories(scratch / "source", ec);
    fs::create_directories(scratch / "target", ec);
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) ::_exit(mountTwice(scratch / "source", scratch / "target") ? 0 : 1);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace orvo::test

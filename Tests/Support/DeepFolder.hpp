#pragma once
// A chain of nested folders whose path is longer than the system takes in one go
// (PATH_MAX), built and read from held descriptors, as `mkdir -p` and whole-path
// calls can't. Everything the test helper does goes through its own descriptor,
// so it never depends on the code a test checks.

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace orvo::test {

// The bytes of address space this process has mapped (VmSize): what a deep
// tree's test allows a child to grow by is counted from it.
inline std::size_t mappedBytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
    return 0;
}

class DeepFolder {
public:
    // Folders named `stem` followed by a number, one inside the other below `base`
    // (an existing folder), until the innermost one's path is at least `length`
    // bytes long.
    DeepFolder(const std::filesystem::path& base, std::size_t length = PATH_MAX + 100,
               const std::string& stem = std::string(120, 'd'))
        : path_(base.string()) {
        fd_ = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd_ < 0) throw std::runtime_error("can't open " + path_);
        descend(length, stem);
    }
    // The same, below the folder `rel` of `outer` (made when missing).
    DeepFolder(const DeepFolder& outer, const std::string& rel, std::size_t length, const std::string& stem)
        : path_(outer / rel) {
        fd_ = outer.openChain(rel, true, false);
        if (fd_ < 0) throw std::runtime_error("can't open " + rel);
        descend(length, stem);
    }
    ~DeepFolder() { ::close(fd_); }
    DeepFolder(const DeepFolder&) = delete;
    DeepFolder& operator=(const DeepFolder&) = delete;

    // The innermost folder.
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

    // Makes the folders of `rel` (relative, "/"-separated) inside the innermost one.
    std::string folder(const std::string& rel) const {
        int at = openChain(rel, true, false);
        ::close(at);
        return *this / rel;
    }
    // Writes `contents` at `rel`, making the folders on the way.
    std::string write(const std::string& rel, const std::string& contents) const {
        int at = openChain(rel, true, true);
        const std::string name = lastOf(rel);
        int fd = ::openat(at, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
        ::close(at);
        if (fd < 0 || ::write(fd, contents.data(), contents.size()) != static_cast<ssize_t>(contents.size()))
            throw std::runtime_error("can't write " + rel);
        ::close(fd);
        return *this / rel;
    }
    // Makes a symbolic link at `rel` that holds `target`.
    void link(const std::string& rel, const std::string& target) const {
        int at = openChain(rel, true, true);
        const int made = ::symlinkat(target.c_str(), at, lastOf(rel).c_str());
        ::close(at);
        if (made != 0) throw std::runtime_error("can't link " + rel);
    }
    // Removes the file, link or empty folder at `rel`.
    void remove(const std::string& rel) const {
        int at = openChain(rel, false, true);
        const std::string name = lastOf(rel);
        const bool removed = at >= 0 && (::unlinkat(at, name.c_str(), 0) == 0 ||
                                         ::unlinkat(at, name.c_str(), AT_REMOVEDIR) == 0);
        if (at >= 0) ::close(at);
        if (!removed) throw std::runtime_error("can't remove " + rel);
    }
    // True when something (a link included) is at `rel`.
    bool exists(const std::string& rel) const {
        int at = openChain(rel, false, true);
        if (at < 0) return false;
        struct stat st {};
        bool found = ::fstatat(at, lastOf(rel).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
        ::close(at);
        return found;
    }
    // The content of the file at `rel`; empty when it can't be read.
    std::string read(const std::string& rel) const {
        int at = openChain(rel, false, true);
        if (at < 0) return {};
        int fd = ::openat(at, lastOf(rel).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        ::close(at);
        if (fd < 0) return {};
        std::string text;
        char buffer[4096];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
        ::close(fd);
        return text;
    }

private:
    void descend(std::size_t length, const std::string& stem) {
        for (int n = 1; path_.size() < length; ++n) {
            const std::string name = stem + std::to_string(n);
            enter(name);
            path_ += "/" + name;
        }
    }
    void enter(const std::string& name) {
        if (::mkdirat(fd_, name.c_str(), 0755) != 0 && errno != EEXIST) throw std::runtime_error("mkdirat failed");
        int next = ::openat(fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) throw std::runtime_error("openat failed");
        ::close(fd_);
        fd_ = next;
    }
    static std::string lastOf(const std::string& rel) {
        auto slash = rel.rfind('/');
        return slash == std::string::npos ? rel : rel.substr(slash + 1);
    }
    // The folder of `rel` (all but its last component when `parentOnly`), made
    // when `make`; -1 when it can't be opened.
    int openChain(const std::string& rel, bool make, bool parentOnly) const {
        int at = ::dup(fd_);
        std::size_t start = 0;
        const std::size_t end = parentOnly ? (rel.rfind('/') == std::string::npos ? 0 : rel.rfind('/')) : rel.size();
        while (at >= 0 && start < end) {
            std::size_t slash = rel.find('/', start);
            if (slash == std::string::npos || slash > end) slash = end;
            const std::string name = rel.substr(start, slash - start);
            start = slash + 1;
            if (name.empty()) continue;
            if (make) ::mkdirat(at, name.c_str(), 0755);
            int next = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            ::close(at);
            at = next;
        }
        return at;
    }

    std::string path_;
    int fd_ = -1;
};

} // namespace orvo::test

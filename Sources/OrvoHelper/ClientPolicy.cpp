/*
 * Turns the client policy file into a set of user ids. load opens the file without following a
 * final symbolic link, checks the open descriptor and its folder for type, owner, permissions and
 * size, reads the bytes and hands them to parse. parse walks the text line by line, skips blank
 * and "#" lines and turns each other line into a uid, refusing any line that isn't one. Every
 * failure is a Refused whose message names the file or folder, and the line where there is one.
 */
#include "OrvoHelper/ClientPolicy.hpp"

#include "Platform/Descriptor.hpp"
#include "Platform/TextServices.hpp"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace orvo {

namespace {

// 64 KiB, the largest st_size load accepts; a bigger file is refused before any byte is read.
constexpr off_t maximumSize = 64 * 1024;

} // namespace

ClientPolicy ClientPolicy::parse(std::string_view text, const fs::path& file) {
    ClientPolicy policy;
    // Counts every line, blank and comment lines too, so the number in an error is the line's
    // place in the file.
    std::size_t number = 0;
    while (!text.empty()) {
        ++number;
        auto end = text.find('\n');
        std::string_view line = platform::trimmedLine(text.substr(0, end));
        // With no newline left, the rest is the last line; a final "\n" leaves text empty, so a
        // trailing newline adds no extra line.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.empty() || line.front() == '#') continue;
        // Digits only: from_chars alone would take a leading "-" or stop early.
        uint32_t value = 0;
        auto [rest, error] = std::from_chars(line.data(), line.data() + line.size(), value);
        bool digitsOnly = line.find_first_not_of("0123456789") == std::string_view::npos;
        // (uid_t)-1 means "no user" to the system calls that take one.
        if (!digitsOnly || error != std::errc() || rest != line.data() + line.size() || value == UINT32_MAX)
            throw Refused(file.string() + ", line " + std::to_string(number) + ": \"" + std::string(line) +
                          "\" is not a user id");
        // A set, so a uid listed twice is kept once.
        policy.uids.insert(static_cast<uid_t>(value));
    }
    // A text that is empty or holds only blank and comment lines is refused too.
    if (policy.uids.empty()) throw Refused(file.string() + " names no user");
    return policy;
}

ClientPolicy ClientPolicy::load(const fs::path& file, uid_t owner) {
    const std::string name = file.string();
    // O_NOFOLLOW makes a link as the last path component fail with ELOOP, reported below;
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer.
    platform::Descriptor fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd.ok()) {
        if (errno == ENOENT) throw Refused(name + " is missing");
        if (errno == ELOOP) throw Refused(name + " is a symbolic link");
        throw Refused(name + " can't be read: " + std::strerror(errno));
    }
    struct stat facts {};
    // The checks use fstat on the open descriptor, so they describe the very file that is then
    // read, whatever the path names later.
    if (::fstat(fd.get(), &facts) != 0) throw Refused(name + " can't be read: " + std::strerror(errno));
    if (!S_ISREG(facts.st_mode)) throw Refused(name + " is not a regular file");
    if (facts.st_uid != owner)
        throw Refused(name + (owner == 0 ? std::string(" is not owned by root")
                                         : " is not owned by user " + std::to_string(owner)));
    if ((facts.st_mode & (S_IWGRP | S_IWOTH)) != 0) throw Refused(name + " is writable by group or others");
    if (facts.st_size > maximumSize) throw Refused(name + " is too large to be a client policy");
    // Whoever may write the folder may put another file in the policy's place.
    const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
    struct stat folderFacts {};
    if (::lstat(folder.c_str(), &folderFacts) != 0)
        throw Refused(folder.string() + " can't be read: " + std::strerror(errno));
    if (!S_ISDIR(folderFacts.st_mode)) throw Refused(folder.string() + " is not a folder");
    if (folderFacts.st_uid != owner)
        throw Refused(folder.string() + (owner == 0 ? std::string(" is not owned by root")
                                                    : " is not owned by user " + std::to_string(owner)));
    if ((folderFacts.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        throw Refused(folder.string() + " is writable by group or others");

    // Reads at most the size fstat reported; if the file has shrunk, read returns 0 early and the
    // string is cut to what arrived. Interrupted reads are retried.
    std::string text(static_cast<std::size_t>(facts.st_size), '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw Refused(name + " can't be read: " + std::strerror(errno));
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    text.resize(got);
    return parse(text, file);
}

} // namespace orvo

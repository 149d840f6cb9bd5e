#include "OrvoCore/Removal/ActionLog.hpp"

#include "OrvoCore/Removal/AskedActions.hpp"
#include "OrvoCore/Text/S.hpp"
#include "Platform/AtomicFile.hpp"
#include "Platform/FileFacts.hpp"
#include "Platform/FileIO.hpp"
#include "Platform/Json.hpp"
#include "Platform/Paths.hpp"
#include "Platform/Tasks.hpp"
#include "Platform/TextServices.hpp"
#include "Platform/TimeZone.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <limits>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace orvo {

namespace {

using json::Json;

[[noreturn]] void failWriting(const fs::path& file, int err) {
    throw UserError("The action log at " + file.string() + " couldn't be written (" + std::strerror(err) +
                    "), so nothing more was changed.");
}

// Paths are bytes, and a name need not be UTF-8 (old archives, disks of other
// systems). Such a path is written as readable text, each bad byte sequence
// replaced by U+FFFD, and its exact bytes in base64 under an added key, which
// readers that don't know it pass over.
void putPath(Json& o, const char* key, const char* bytesKey, const std::string& path) {
    if (platform::isValidUTF8(path)) {
        o[key] = path;
        return;
    }
    o[key] = platform::replacingInvalidUTF8(path);
    o[bytesKey] = json::base64(path);
}

std::string encodeLine(const LogEntry& e) {
    Json o = Json::object();
    o["action"] = std::string(rawValue(e.action));
    o["actionID"] = e.actionID.uuidString();
    json::putOptional(o, "contentHash", e.contentHash);
    if (e.destination) putPath(o, "destination", "destinationBytes", *e.destination);
    json::putOptional(o, "freshCopy", e.freshCopy);
    json::putOptional(o, "freshCopyIdentity", e.freshCopyIdentity);
    o["module"] = e.module;
    putPath(o, "originalPath", "originalPathBytes", e.originalPath);
    o["outcome"] = std::string(rawValue(e.outcome));
    json::putOptional(o, "reason", e.reason);
    json::putOptional(o, "sideFiles", e.sideFiles);
    o["size"] = e.size;
    json::putDate(o, "time", e.time);
    o["timeZone"] = e.timeZone;
    json::putOptional(o, "trashIdentity", e.trashIdentity);
    json::putOptional(o, "wasLocked", e.wasLocked);
    try {
        return json::toText(o);
    } catch (const Json::exception&) {
        throw UserError("An entry for the action log couldn't be encoded (its texts aren't valid UTF-8), so nothing "
                        "more was changed.");
    }
}

std::string encodeLines(const std::vector<LogEntry>& entries) {
    std::string text;
    for (const auto& e : entries) text += encodeLine(e) + '\n';
    return text;
}

// Calls `f` with each line of `text` that may hold an entry, in order.
template <class F>
void forEachLongLine(std::string_view text, F&& f) {
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.size() >= shortestLogLine) f(line);
    }
}

// Decodes the lines of `text` into the entries from `slot` on, one slot per line
// that may hold an entry, and marks the slots of the lines that do.
void decodeInto(std::string_view text, LogEntry* slot, char* decoded) {
    forEachLongLine(text, [&](std::string_view line) {
        if (decodeLogLineQuickly(line, *slot)) {
            *decoded = 1;
        } else if (auto read = decodeLogLineFully(line)) {
            *slot = std::move(*read);
            *decoded = 1;
        }
        ++slot;
        ++decoded;
    });
}

// Every entry of the file, in file order. A large log is cut at line feeds into
// pieces that threads decode side by side, each into its own stretch of the list.
std::vector<LogEntry> decodeLines(std::string_view text) {
    const size_t wanted = parallelParts(text.size(), size_t{1} << 20);
    std::vector<std::string_view> pieces;
    for (size_t start = 0, k = 1; start < text.size(); ++k) {
        size_t end = k >= wanted ? std::string_view::npos : text.find('\n', std::max(start, text.size() / wanted * k));
        end = end == std::string_view::npos ? text.size() : end + 1;
        pieces.push_back(text.substr(start, end - start));
        start = end;
    }

    std::vector<size_t> firstSlot(pieces.size() + 1, 0);
    inParallel(pieces.size(), [&](size_t k) {
        forEachLongLine(pieces[k], [&](std::string_view) { ++firstSlot[k + 1]; });
    });
    for (size_t k = 0; k < pieces.size(); ++k) firstSlot[k + 1] += firstSlot[k];
    std::vector<LogEntry> entries(firstSlot.back());
    std::vector<char> decoded(entries.size(), 0);
    inParallel(pieces.size(), [&](size_t k) {
        decodeInto(pieces[k], entries.data() + firstSlot[k], decoded.data() + firstSlot[k]);
    });

    // Close the gaps of the lines that gave nothing, keeping the order.
    size_t kept = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (!decoded[i]) continue;
        if (kept != i) entries[kept] = std::move(entries[i]);
        ++kept;
    }
    if (kept < entries.size()) {
        entries.resize(kept);
        if (kept < entries.capacity() / 4 * 3) entries.shrink_to_fit(); // a log of mostly bad lines
    }
    return entries;
}

bool isLink(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Writes all of `bytes`, going on after short writes; false with errno set on failure.
bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// Closes on every path; an error from closing is ignored, as the flush already
// told whether the bytes are on the disk. Closing also lets go of the file's lock.
struct FileDescriptor {
    int fd;
    ~FileDescriptor() {
        if (fd >= 0) ::close(fd);
    }
};

// Other processes append to the log too (a recovery beside the app, another
// run of it), and the expiry rewrite replaces the file: every appender and the
// rewrite take this advisory lock on the file itself, so that no append falls
// between the rewrite's read and its rename. The wait is bounded: a holder that
// is stopped (a second instance suspended, a stalled network home) must not hold
// up start-up, a run or a Put Back for good. After a wait that ran out, the next
// ones only try once, until the lock is had again, so that a run of many items
// pays the wait once.
enum class Lock { held, busy, unsupported };

// `patient`: the whole bound, even after a wait ran out.
Lock lockLog(int fd, bool& stuck, bool patient = false) {
    using clock = std::chrono::steady_clock;
    const auto until = clock::now() + (stuck && !patient ? clock::duration::zero() : ActionLog::lockWait);
    // Short pauses first: a holder at work keeps it for an fsync or so.
    clock::duration pause = std::chrono::milliseconds(1);
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            stuck = false;
            return Lock::held;
        }
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return Lock::unsupported;
        const auto now = clock::now();
        if (now >= until) {
            stuck = true;
            return Lock::busy;
        }
        std::this_thread::sleep_for(std::min(pause, until - now));
        pause = std::min<clock::duration>(pause * 2, std::chrono::milliseconds(20));
    }
}

// The mark an expiry rewrite puts on the file it replaces, from before its last
// look at what came into it late to the end of its copy-over: a lock of one
// byte far past any end, held by the rewrite's open file (F_OFD_SETLK), beside
// the flock and independent of it. It goes with the rewrite's descriptor, so a
// rewrite that dies leaves no mark behind.
struct flock sealRange(short type) {
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = std::numeric_limits<off_t>::max() - 1;
    range.l_len = 1;
    return range;
}

// Tries `attempt` (true: done, false: not yet, absent: can't be done here)
// until it is done or the lock's bound has passed, with short pauses first.
template <class F>
std::optional<bool> retryForLockWait(F&& attempt) {
    using clock = std::chrono::steady_clock;
    const auto until = clock::now() + ActionLog::lockWait;
    clock::duration pause = std::chrono::milliseconds(1);
    for (;;) {
        const std::optional<bool> done = attempt();
        if (!done || *done) return done;
        const auto now = clock::now();
        if (now >= until) return false;
        std::this_thread::sleep_for(std::min(pause, until - now));
        pause = std::min<clock::duration>(pause * 2, std::chrono::milliseconds(20));
    }
}

enum class Seal { had, busy, unsupported };

// The rewrite marks the file it holds locked; an appender that is stopped with
// its look at the mark under way can only delay it (bounded).
Seal sealFile(int fd) {
    const auto done = retryForLockWait([&]() -> std::optional<bool> {
        struct flock range = sealRange(F_WRLCK);
        if (::fcntl(fd, F_OFD_SETLK, &range) == 0) return true;
        if (errno == EAGAIN || errno == EACCES || errno == EINTR) return false;
        return std::nullopt;
    });
    return !done ? Seal::unsupported : *done ? Seal::had : Seal::busy;
}

// Waits until no rewrite marks the file open at `fd`, at most the lock's bound:
// false when one still does. A file system that keeps no such locks has no
// marks (true).
bool unsealed(int fd) {
    return retryForLockWait([&]() -> std::optional<bool> {
               struct flock range = sealRange(F_WRLCK);
               if (::fcntl(fd, F_OFD_GETLK, &range) == 0) return range.l_type == F_UNLCK;
               if (errno == EINTR) return false;
               return std::nullopt;
           })
        .value_or(true);
}

// Everything in the file open at `fd`, read from `from` on through the descriptor.
std::string readFrom(int fd, off_t from) {
    std::string bytes;
    char block[1 << 16];
    for (;;) {
        const ssize_t got = ::pread(fd, block, sizeof block, from);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return bytes;
        bytes.append(block, static_cast<std::size_t>(got));
        from += got;
    }
}

// The whole lines that came into the file open at `fd` from `offset` on, which
// moves past them: a line still being written is left for a later look. Empty
// lines (an appender starts on a fresh line after one without its line feed)
// are left out.
std::string wholeLinesFrom(int fd, std::size_t& offset) {
    std::string bytes = readFrom(fd, static_cast<off_t>(offset));
    const std::size_t end = bytes.rfind('\n');
    bytes.resize(end == std::string::npos ? 0 : end + 1);
    offset += bytes.size();
    std::string lines;
    forEachLongLine(bytes, [&](std::string_view line) {
        lines += line;
        lines += '\n';
    });
    return lines;
}

// The lines of `lines` (each ending in a line feed) that `text` doesn't hold
// as a whole line of its own, in their order.
std::string linesMissingFrom(std::string_view text, std::string_view lines) {
    std::string missing;
    while (!lines.empty()) {
        const std::size_t end = lines.find('\n');
        const std::string_view line = lines.substr(0, end == std::string_view::npos ? lines.size() : end + 1);
        lines.remove_prefix(line.size());
        if (!text.starts_with(line) && text.find("\n" + std::string(line)) == std::string_view::npos) missing += line;
    }
    return missing;
}

// How often a writer opens the log again when a rewrite replaced it under it.
constexpr int maxReopens = 100;

// Whether `path` still names the file open at `fd`: a rewrite that held the lock
// before us may have renamed a new file over it, and whatever is written to the
// old one is lost.
bool stillNamed(int fd, const fs::path& path) {
    struct stat opened {}, named {};
    return ::fstat(fd, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
           opened.st_ino == named.st_ino;
}

// The name a rewrite keeps the file it replaces under begins so, with the log's
// own name in it; the offset up to which the rewrite read that file and six
// letters or digits follow, a dash between them.
std::string carryPrefix(const fs::path& file) { return "." + file.filename().string() + ".carry-"; }

// The offset a name of that form holds; absent for any other name.
std::optional<std::size_t> readUpToIn(std::string_view name, std::string_view prefix) {
    if (!name.starts_with(prefix)) return std::nullopt;
    name.remove_prefix(prefix.size());
    const std::size_t dash = name.find('-');
    if (dash == 0 || dash == std::string_view::npos || name.size() != dash + 7) return std::nullopt;
    if (!std::all_of(name.begin() + static_cast<std::ptrdiff_t>(dash) + 1, name.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }))
        return std::nullopt;
    std::size_t offset = 0;
    const auto [end, ec] = std::from_chars(name.data(), name.data() + dash, offset);
    if (ec != std::errc() || end != name.data() + dash) return std::nullopt;
    return offset;
}

// Gives the file a rewrite replaces (open at `fd` and locked, named `file`) a
// name of its own beside it that tells how far the rewrite read it, so that
// should the rewrite die after its rename and before its copy-over has ended,
// the lines that came into that file late are still there for the next start
// to carry over (ActionLog::removeLeftovers). A hard link, made before the
// rename so that no instant is without it. Empty where none can be made (a
// file system without them): the rewrite then goes on without.
fs::path keepUnderOwnName(int fd, const fs::path& file, std::size_t readUpTo) {
    const std::string stem = carryPrefix(file) + std::to_string(readUpTo) + "-";
    for (int tries = 0; tries < 100; ++tries) {
        std::string letters = UUID::random().uuidString();
        std::erase(letters, '-');
        const fs::path kept = file.parent_path() / (stem + letters.substr(0, 6));
        // link(2) takes a link at `file` as it is, never what it points to; the
        // name made is checked to be the file held all the same.
        if (::link(file.c_str(), kept.c_str()) == 0) {
            if (stillNamed(fd, kept)) return kept;
            ::unlink(kept.c_str());
            return {};
        }
        if (errno != EEXIST && errno != EINTR) return {};
    }
    return {};
}

// Carries over what a rewrite that died after its rename had yet to: the whole
// lines of the file it replaced, kept as `name` in `folder`, after the offset
// up to which it read it, that the log doesn't hold already (the rewrite may
// have carried some, and an appender that saw it die writes its own). They are
// looked for and appended under the log's lock, so that neither such an
// appender nor another start writes them a second time; then the name goes. A
// rewrite at work holds the file locked until its copy-over has ended, as does
// another start carrying it over: then it is left, and so it is when the log
// can't be had now (its lock held past the bound, a failed write), for a later
// start.
void carryOverLeft(int folder, const char* name, std::size_t readUpTo, const fs::path& file, bool& stuck) {
    FileDescriptor old{::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
    struct stat opened {};
    if (old.fd < 0 || ::fstat(old.fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_uid != ::geteuid() ||
        ::flock(old.fd, LOCK_EX | LOCK_NB) != 0)
        return;
    auto stillKept = [&] {
        struct stat named {};
        return ::fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == opened.st_dev &&
               named.st_ino == opened.st_ino;
    };
    if (!stillKept()) return; // another start carried it over meanwhile
    // Whether the log holds every late line now.
    auto carried = [&] {
        for (int attempt = 1; attempt <= maxReopens; ++attempt) {
            // Died before its rename: the file is the log still (held locked
            // here), with every line in it.
            struct stat named {};
            if (::lstat(file.c_str(), &named) == 0 && named.st_dev == opened.st_dev && named.st_ino == opened.st_ino)
                return true;
            FileDescriptor log{
                ::open(file.c_str(), O_RDWR | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
            struct stat facts {};
            if (log.fd < 0 || ::fstat(log.fd, &facts) != 0 || !S_ISREG(facts.st_mode) ||
                lockLog(log.fd, stuck) == Lock::busy)
                return false;
            if (!stillNamed(log.fd, file)) continue; // replaced meanwhile
            const std::string text = readFrom(log.fd, 0);
            std::string missing = linesMissingFrom(text, wholeLinesFrom(old.fd, readUpTo));
            if (missing.empty()) return true;
            // A last line cut short stays apart from these.
            if (!text.empty() && text.back() != '\n') missing.insert(missing.begin(), '\n');
            return writeAll(log.fd, missing) && ::fsync(log.fd) == 0;
        }
        return false;
    };
    if (carried() && stillKept()) ::unlinkat(folder, name, 0);
}

// The CSV is UTF-8 text: a path that isn't shows U+FFFD for its bad bytes.
std::string csvText(std::string_view value) { return platform::replacingInvalidUTF8(value); }

std::string csvQuoted(std::string_view value) {
    std::string out = "\"";
    for (char c : csvText(value)) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

} // namespace

std::string encodeLogLine(const LogEntry& entry) { return encodeLine(entry); }

LogEntry::LogEntry(UUID actionIDIn, Date timeIn, std::string moduleIn, Destination actionIn, std::string originalPathIn,
                   int64_t sizeIn, std::optional<std::string> destinationIn, Outcome outcomeIn,
                   std::optional<std::string> reasonIn, std::optional<std::string> contentHashIn)
    : actionID(actionIDIn), time(timeIn), timeZone(platform::currentTimeZoneIdentifier()), module(std::move(moduleIn)),
      action(actionIn), originalPath(std::move(originalPathIn)), size(sizeIn), destination(std::move(destinationIn)),
      outcome(outcomeIn), reason(std::move(reasonIn)), contentHash(std::move(contentHashIn)) {}

std::string LogEntry::id() const {
    char seconds[64];
    // Fixed notation: the plain shortest form would write some whole seconds as
    // "1.701e+09".
    auto [end, ec] = std::to_chars(seconds, seconds + sizeof seconds, time.unixSeconds(), std::chars_format::fixed);
    std::string secondsText(seconds, ec == std::errc() ? end : seconds);
    if (secondsText.find_first_of(".n") == std::string::npos) secondsText += ".0";
    return actionID.uuidString() + "|" + originalPath + "|" + std::string(rawValue(outcome)) + "|" + secondsText;
}

LogError::LogError(Kind kind, std::string path, const std::string& text)
    : UserError(text), kind_(kind), path_(std::move(path)) {}

LogError LogError::notAFile(const std::string& path) { return LogError(Kind::notAFile, path, S::logNotAFile(path)); }

LogError LogError::notFlushed(const std::string& path) {
    return LogError(Kind::notFlushed, path, S::logNotFlushed(path));
}

fs::path ActionLog::defaultDirectory(const platform::Paths& paths) { return paths.appDataFolder() / "Logs"; }

fs::path ActionLog::fallbackDirectory(const fs::path& temporaryFolder) {
    fs::path folder = temporaryFolder / "OrvoCleanLog";
    platform::ensurePrivateFolder(folder);
    return folder;
}

ActionLog::ActionLog(const fs::path& directory, std::optional<double> retention)
    : file(directory / "actions.jsonl"), retention_(retention) {
    platform::createFolders(directory);
}

std::optional<double> ActionLog::retention() const {
    std::lock_guard guard(retentionLock_);
    return retention_;
}

void ActionLog::setRetention(std::optional<double> seconds) {
    std::lock_guard guard(retentionLock_);
    retention_ = seconds;
}

void ActionLog::append(const std::vector<LogEntry>& entries) {
    if (entries.empty()) return;
    const std::string lines = encodeLines(entries);
    const std::string path = file.string();

    std::lock_guard guard(lock_);
    // After lines went without the lock into a file a rewrite has since replaced,
    // the file named now is read first and gets only the lines it lacks.
    bool lacking = false;
    for (int attempt = 1;; ++attempt) {
        struct stat st {};
        FileDescriptor log{-1};
        bool created = false;
        if (::lstat(file.c_str(), &st) != 0) {
            // A new file: refuse to overwrite one that appeared meanwhile, and make
            // its name durable in the folder too. O_APPEND all the same: another
            // process (a recovery beside this one) that finds the file just made
            // may append its lines before these are written, and a write at offset
            // 0 would overwrite them.
            log.fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            created = log.fd >= 0;
            // Another process (a recovery beside this one) made it meanwhile: append to it.
            if (!created && (errno != EEXIST || ::lstat(file.c_str(), &st) != 0)) failWriting(file, errno);
        }
        if (!created) {
            if (S_ISLNK(st.st_mode)) throw LogError::notAFile(path);
            // O_NOFOLLOW: a link swapped in after the check above is refused all the same.
            // O_NONBLOCK: a FIFO at the path fails instead of waiting for a reader.
            log.fd = ::open(file.c_str(), O_RDWR | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
            if (log.fd < 0) {
                if (errno == ELOOP) throw LogError::notAFile(path);
                failWriting(file, errno);
            }
        }
        // Without the lock (a file system that has none, or a holder that kept it
        // past the bound) appends are still safe with each other, and a rewrite
        // keeps what was appended to the file it replaces (rewriteWithout).
        // Replaced meanwhile: open the new one. Bounded, so that a file system
        // whose open files never match their names can't hold the log up for
        // good; the lines then go to the file as they did before the lock.
        // What the file lacks is read under its lock, had only once a rewrite's
        // copy-over into it has ended, so that no line is written twice: that
        // wait is a whole one even after another ran out.
        const Lock lock = lockLog(log.fd, lockStuck_, lacking);
        if (lock != Lock::unsupported && !stillNamed(log.fd, file) && attempt < maxReopens) continue;

        std::string buffer = lacking ? linesMissingFrom(readFrom(log.fd, 0), lines) : lines;
        if (buffer.empty()) return;
        // A write cut short (a crash, a full disk) can leave a last line without its
        // line feed; start on a fresh line so that the new entries stay whole.
        struct stat opened {};
        if (::fstat(log.fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_size > 0) {
            char last = '\n';
            if (::pread(log.fd, &last, 1, opened.st_size - 1) == 1 && last != '\n') buffer.insert(buffer.begin(), '\n');
        }
        if (lock == Lock::busy) step(Step::appendUnlocked);
        if (!writeAll(log.fd, buffer)) failWriting(file, errno);
        if (::fsync(log.fd) != 0) throw LogError::notFlushed(path);
        if (created && !platform::syncPath(file.parent_path())) throw LogError::notFlushed(path);
        if (lock != Lock::busy) return;
        step(Step::appendWritten);
        // Written without the lock: a rewrite may be replacing this file. One that
        // marks it after this write reads these lines before its rename; one that
        // marked it before may carry them over after the rename. Its mark stays
        // until its copy-over has ended (or it died): then the file is still the
        // log, or the file named now is read for what it lacks. A rewrite stopped
        // past the bound with its mark on leaves that read unordered.
        unsealed(log.fd);
        if (stillNamed(log.fd, file) || attempt >= maxReopens) return;
        lacking = true;
    }
}

std::vector<LogEntry> ActionLog::entries(const Date& now) {
    const std::string path = file.string();
    std::lock_guard guard(lock_);
    if (isLink(file)) throw LogError::notAFile(path);
    int error = 0;
    auto bytes = platform::readRegularFileInParts(file, false, error);
    if (!bytes) {
        if (error == ELOOP) throw LogError::notAFile(path);
        return {};
    }

    std::vector<LogEntry> decoded = decodeLines(bytes->view());

    auto keepFor = retention();
    if (!keepFor) return decoded;
    auto expired = [&](const LogEntry& e) { return !(now.secondsSince(e.time) <= *keepFor); };
    if (std::none_of(decoded.begin(), decoded.end(), expired)) return decoded;
    if (auto kept = rewriteWithout(expired)) return std::move(*kept);
    std::erase_if(decoded, expired);
    return decoded;
}

// Reads the log again under its lock, so that what other processes appended since
// is kept, and replaces it while still holding the lock on the file it read and
// already holding the new file's: appenders wait, then find the new file at the
// path with whatever was carried over into it.
std::optional<std::vector<LogEntry>> ActionLog::rewriteWithout(const std::function<bool(const LogEntry&)>& expired) {
    const std::string path = file.string();
    for (int attempt = 1; attempt <= maxReopens; ++attempt) {
        FileDescriptor log{::open(file.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
        // Read only is enough to lock on most file systems.
        if (log.fd < 0 && errno == EACCES)
            log.fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (log.fd < 0) {
            if (errno == ELOOP) throw LogError::notAFile(path);
            return std::nullopt;
        }
        // Unlocked, a rewrite could lose another's append: the expired lines stay for now.
        if (lockLog(log.fd, lockStuck_) != Lock::held) return std::nullopt;
        if (!stillNamed(log.fd, file)) continue; // another rewrite replaced it meanwhile
        int error = 0;
        auto bytes = platform::readRegularFileInParts(file, false, error);
        if (!bytes) {
            if (error == ELOOP) throw LogError::notAFile(path);
            return std::nullopt;
        }
        // Whole lines, and a last one without its line feed only when it reads as
        // an entry: one an appender is still writing is carried once it is whole.
        const std::string_view text = bytes->view();
        std::size_t carried = text.rfind('\n') == std::string_view::npos ? 0 : text.rfind('\n') + 1;
        if (carried < text.size() && decodeLogLine(text.substr(carried))) carried = text.size();
        std::vector<LogEntry> kept = decodeLines(text.substr(0, carried));
        std::erase_if(kept, expired);
        step(Step::rewriteRead);

        // An appender that gave up waiting for the lock writes without it. What it
        // added since the read goes into the new file before the rename, so that
        // the rename loses nothing whenever the rewrite dies; what it adds after
        // that last look, while the mark is on, is carried over after the rename
        // (such an appender waits for the mark to go before it says whether its
        // lines are in the log). Marks unsupported: carried over all the same.
        // The new file is locked from before it takes the name until what is
        // carried over is in it, and written through that descriptor, never by
        // name: another rewrite can't read it before, nor replace it during, the
        // copy-over (it waits, or leaves its rewrite for later), and appenders
        // that wait for the lock find these lines there first.
        const std::string keptLines = encodeLines(kept);
        std::string late;
        fs::path oldKept;
        FileDescriptor renamed{-1};
        try {
            renamed.fd = platform::writeFileAtomicallyLocked(file, keptLines, 0600, [&](int fd) {
                // Marked once the bulk is written, so that the mark is on for as
                // short a time as can be before the rename.
                if (sealFile(log.fd) == Seal::busy) return false;
                const auto sealed = clock_();
                step(Step::rewriteSealed);
                late = wholeLinesFrom(log.fd, carried);
                if (!late.empty() && (!writeAll(fd, late) || ::fsync(fd) != 0)) failWriting(file, errno);
                step(Step::rewriteWritten);
                // An appender that wrote after that look waits for the mark at most
                // the lock's bound, then counts its lines as in the log while this
                // file still is the log. A rewrite held up for a good part of that
                // (stopped, a stalled disk) could rename too late: it leaves the log
                // as it is, and the expired lines for a later reading.
                if (clock_() - sealed >= lockWait * 2 / 3) return false;
                // Held up from here on, it renames late all the same, and
                // such an appender's lines are only in the old file until the
                // copy-over: kept reachable, they outlive a rewrite that dies.
                oldKept = keepUnderOwnName(log.fd, file, carried);
                step(Step::rewriteLinked);
                return true;
            });
        } catch (...) {
            // Not renamed, the old file is the log still; renamed (its folder
            // not flushed), its late lines are left for the next start.
            if (!oldKept.empty() && stillNamed(log.fd, file)) ::unlink(oldKept.c_str());
            throw;
        }
        if (renamed.fd < 0) return std::nullopt;
        step(Step::rewriteRenamed);
        // Checked again: what came between that look and the rename. A line at a
        // time, so that whatever stops the copy-over leaves whole lines, which an
        // appender that finds some of its lines there doesn't write again; and a
        // line such an appender wrote here itself (its wait for this rewrite ran
        // out) is not carried again.
        const std::string after = wholeLinesFrom(log.fd, carried);
        const auto renamedSize = static_cast<off_t>(keptLines.size() + late.size());
        bool first = true;
        for (std::string_view rest = after; !rest.empty(); first = false) {
            const std::string_view line = rest.substr(0, rest.find('\n') + 1);
            rest.remove_prefix(line.size());
            if (!linesMissingFrom(readFrom(renamed.fd, renamedSize), line).empty() && !writeAll(renamed.fd, line))
                failWriting(file, errno);
            if (first && !rest.empty()) step(Step::rewriteCopiedPart);
        }
        if (!after.empty() && ::fsync(renamed.fd) != 0) failWriting(file, errno);
        // Every late line is in the log now; a copy-over cut short leaves the
        // old file for the next start.
        if (!oldKept.empty()) ::unlink(oldKept.c_str());
        step(Step::rewriteCopied);
        late += after;
        std::vector<LogEntry> lateEntries = decodeLines(late);
        std::erase_if(lateEntries, expired);
        std::move(lateEntries.begin(), lateEntries.end(), std::back_inserter(kept));
        return kept;
    }
    return std::nullopt;
}

// Blocks of a few megabytes by default: large enough that decoding one keeps
// every processor busy, small enough that the text and entries of one stay small.
void ActionLog::readEntries(const Date& now, const std::function<void(std::vector<LogEntry>& batch)>& each,
                            size_t blockSize, std::stop_token stop) {
    const std::string path = file.string();
    bool anyExpired = false;
    {
        std::lock_guard guard(lock_);
        if (isLink(file)) throw LogError::notAFile(path);
        const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) {
            if (errno == ELOOP) throw LogError::notAFile(path);
            return;
        }
        struct Closer {
            int fd;
            ~Closer() { ::close(fd); }
        } closer{fd};
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
        const auto keepFor = retention();
        std::string text;
        std::vector<char> block(std::max<size_t>(blockSize, 1));
        for (bool ended = false; !ended;) {
            // Looked at before every block: a head of expired or unreadable
            // lines hands nothing over for many blocks.
            if (stop.stop_requested()) return;
            ssize_t got = 0;
            do {
                got = ::read(fd, block.data(), block.size());
            } while (got < 0 && errno == EINTR);
            if (got < 0) return; // an unreadable log reads as empty from here on
            ended = got == 0;
            text.append(block.data(), static_cast<size_t>(got));
            // Whole lines only, but the last line of the file needs no line feed.
            const size_t end = ended ? text.size() : text.rfind('\n') + 1;
            if (end == 0 && !ended) continue;
            std::vector<LogEntry> batch = decodeLines(std::string_view(text).substr(0, end));
            text.erase(0, end);
            if (keepFor) {
                auto expired = [&](const LogEntry& e) { return !(now.secondsSince(e.time) <= *keepFor); };
                anyExpired = anyExpired || std::any_of(batch.begin(), batch.end(), expired);
                std::erase_if(batch, expired);
            }
            if (!batch.empty()) each(batch);
        }
    }
    // Rare (once per retention period at most): the rewrite reads the log whole.
    if (!anyExpired || stop.stop_requested()) return;
    std::lock_guard guard(lock_);
    const auto keepFor = retention();
    if (!keepFor) return;
    rewriteWithout([&](const LogEntry& e) { return !(now.secondsSince(e.time) <= *keepFor); });
}

std::vector<LogEntry> ActionLog::entries(const UUID& actionID) {
    std::vector<LogEntry> all = entries(Date::now());
    std::erase_if(all, [&](const LogEntry& e) { return e.actionID != actionID; });
    return all;
}

void ActionLog::onStep(std::function<void(Step)> hook) {
    std::lock_guard guard(lock_);
    onStep_ = std::move(hook);
}

void ActionLog::useClock(std::function<std::chrono::steady_clock::time_point()> clock) {
    std::lock_guard guard(lock_);
    clock_ = std::move(clock);
}

void ActionLog::step(Step reached) const {
    if (onStep_) onStep_(reached);
}

void ActionLog::removeLeftovers() {
    const std::string prefix = "." + file.filename().string() + ".";
    auto isLeftoverName = [&](std::string_view name) {
        if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) return false;
        return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                           [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
    };
    const std::string keptPrefix = carryPrefix(file);
    std::lock_guard guard(lock_);
    const platform::DirectoryListing listing =
        platform::DirectoryListing::open(platform::Place::at(file.parent_path().string()));
    const int folder = listing.descriptor();
    for (std::size_t i = 0; listing.ok() && i < listing.size(); ++i) {
        const char* name = listing.name(i);
        if (const auto readUpTo = readUpToIn(name, keptPrefix)) {
            carryOverLeft(folder, name, *readUpTo, file, lockStuck_);
            continue;
        }
        if (!isLeftoverName(name)) continue;
        FileDescriptor leftover{::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
        struct stat opened {}, named {};
        // A rewrite at work holds its new file locked from its making.
        if (leftover.fd < 0 || ::fstat(leftover.fd, &opened) != 0 || !S_ISREG(opened.st_mode) ||
            opened.st_uid != ::geteuid() || ::flock(leftover.fd, LOCK_EX | LOCK_NB) != 0)
            continue;
        if (::fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == opened.st_dev &&
            named.st_ino == opened.st_ino)
            ::unlinkat(folder, name, 0);
    }
}

void ActionLog::exportCSV(const fs::path& url) {
    std::vector<LogEntry> all = entries(Date::now());
    // The lines the log window shows: an action the helper answered is there
    // once, by its answer, without the lines asked before it.
    std::vector<uint8_t> settled(all.size(), 0);
    SettledAsked asked;
    for (size_t i = 0; i < all.size(); ++i) asked.add(all[i], i, [&](size_t line) { settled[line] = 1; });
    std::string text = "time_utc,time_zone,module,action,original_path,size,destination,outcome,reason,content_hash,"
                       "action_id\n";
    for (size_t i = 0; i < all.size(); ++i) {
        if (settled[i]) continue;
        const LogEntry& e = all[i];
        text += e.time.iso8601();
        text += ',' + csvText(e.timeZone);
        text += ',' + csvQuoted(e.module);
        text += ',' + std::string(rawValue(e.action));
        text += ',' + csvQuoted(e.originalPath);
        text += ',' + std::to_string(e.size);
        text += ',' + csvQuoted(e.destination.value_or(""));
        text += ',' + std::string(rawValue(e.outcome));
        text += ',' + csvQuoted(e.reason.value_or(""));
        text += ',' + csvText(e.contentHash.value_or(""));
        text += ',' + e.actionID.uuidString();
        text += '\n';
    }
    platform::writeFileAtomically(url, text);
}

} // namespace orvo

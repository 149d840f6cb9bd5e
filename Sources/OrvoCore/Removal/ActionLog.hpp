#pragma once
// The durable record of every change, skip and failure on disk: one JSON line per
// entry in actions.jsonl, with retention and CSV export.

#include "OrvoCore/Scan/Destination.hpp"
#include "Platform/Date.hpp"
#include "Platform/Errors.hpp"
#include "Platform/Hashing.hpp"
#include "Platform/Paths.hpp"
#include "Platform/UUID.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace orvo {

struct LogEntry {
    UUID actionID;
    Date time;
    std::string timeZone; // the system's zone when the entry was made
    std::string module;
    Destination action = Destination::trash;
    std::string originalPath;
    int64_t size = 0;
    std::optional<std::string> destination;
    Outcome outcome = Outcome::failed;
    std::optional<std::string> reason;
    std::optional<std::string> contentHash;
    std::optional<std::string> trashIdentity;
    std::optional<bool> wasLocked;
    std::optional<bool> freshCopy;
    // What the fresh copy was when the entry was made (device, inode and a digest
    // of its tree's names, kinds, sizes, modes and times), so that Put Back
    // removes it only while it is unchanged.
    std::optional<std::string> freshCopyIdentity;
    // The files that belong to the item and moved with it, each beside it at both
    // ends under the item's name and its suffix: the suffixes, space separated
    // ("-wal -shm" for a database's write-ahead log and its index).
    std::optional<std::string> sideFiles;

    LogEntry() = default;
    // `timeZone` is the current system zone; the identity and flags start absent.
    LogEntry(UUID actionID, Date time, std::string module, Destination action, std::string originalPath, int64_t size,
             std::optional<std::string> destination, Outcome outcome, std::optional<std::string> reason,
             std::optional<std::string> contentHash);

    // "<ACTION ID>|<originalPath>|<outcome>|<seconds since 1970>", the seconds as
    // the shortest text that reads back as the same double ("1714564800.0").
    std::string id() const;

    friend bool operator==(const LogEntry&, const LogEntry&) = default;
};

// One entry as a line of the log holds it, without the line feed. Throws
// UserError when a text other than a path isn't UTF-8.
std::string encodeLogLine(const LogEntry& entry);
// The entry a line of the log holds; absent when the line doesn't decode.
std::optional<LogEntry> decodeLogLine(std::string_view line);
// No shorter line decodes: the names of the eight required keys with their
// quotes and colons, the 36 characters of an action identifier and the 20 of a
// time already take more, and escapes only lengthen a text. Readers pass such
// lines over without a look.
inline constexpr std::size_t shortestLogLine = 128;
// The two readers decodeLogLine() is made of, apart so that tests and the fuzzer
// can hold them to the same answer. The quick one reads the flat objects that
// append() writes and fills `entry` (true) or gives up (false, `entry` then
// holds anything); the full one reads any line through the general JSON parser.
bool decodeLogLineQuickly(std::string_view line, LogEntry& entry);
std::optional<LogEntry> decodeLogLineFully(std::string_view line);

class LogError : public UserError {
public:
    enum class Kind { notAFile, notFlushed };

    // Something other than a plain file (a symbolic link) is at the log's path.
    static LogError notAFile(const std::string& path);
    // The entries were written but could not be flushed to stable storage.
    static LogError notFlushed(const std::string& path);

    Kind kind() const { return kind_; }
    const std::string& path() const { return path_; }

private:
    LogError(Kind kind, std::string path, const std::string& text);
    Kind kind_;
    std::string path_;
};

class ActionLog {
public:
    static constexpr double defaultRetention = 7776000; // 90 days

    // Logs/ in our own data folder.
    static std::filesystem::path defaultDirectory(const platform::Paths& paths = platform::Paths::current());
    // Where the log goes when the default folder can't be made: "OrvoCleanLog" in
    // this user's private temporary folder, made 0700 and checked to be a folder
    // of this user (a link there is refused). Throws UserError when no such
    // folder can be made.
    static std::filesystem::path fallbackDirectory(
        const std::filesystem::path& temporaryFolder = platform::privateTemporaryFolder());

    // Makes `directory` (0700, missing parents too); the log file is neither made
    // nor looked at here. Throws UserError when the folder can't be made.
    ActionLog(const std::filesystem::path& directory, std::optional<double> retention);
    ActionLog(const ActionLog&) = delete;
    ActionLog& operator=(const ActionLog&) = delete;

    const std::filesystem::path file; // <directory>/actions.jsonl

    // Entries older than this many seconds are dropped when the log is read;
    // absent keeps everything. Safe to change from any thread.
    std::optional<double> retention() const;
    void setRetention(std::optional<double> seconds);

    // Appends and the expiry rewrite hold an advisory lock (flock) on the file, so
    // that those of other processes and other objects never lose each other's lines.
    // They wait this long at most for another's lock; past it, an append writes
    // without it (appends are safe with each other) and the rewrite is left for
    // a later read. Once a wait ran out, the next ones try only once until the
    // lock is had again.
    static constexpr std::chrono::milliseconds lockWait{3000};

    // Writes the entries as one batch and flushes them to stable storage. Throws
    // LogError::notAFile for a symbolic link at the path, LogError::notFlushed
    // when the flush fails, UserError for any other failure. An empty list does nothing.
    void append(const std::vector<LogEntry>& entries);
    // Every readable entry in file order, without those older than the retention
    // as seen at `now` (then the file is rewritten without them and without any
    // unreadable lines). A missing or unreadable file reads as empty.
    std::vector<LogEntry> entries(const Date& now);
    // The same entries handed over a batch at a time, in file order, while the
    // file is read a block at a time: a log of a million lines is never all in
    // memory at once, neither as text nor as entries. The file is rewritten as
    // entries() rewrites it, after the last batch. Throws what entries() throws.
    // `blockSize`: the bytes read at a time (tests use small blocks). Once `stop`
    // asks to end, the reading ends before the next block, whether or not the
    // blocks read so far held an entry to hand over, and the file is not rewritten.
    static constexpr size_t readBlockSize = size_t{4} << 20;
    void readEntries(const Date& now, const std::function<void(std::vector<LogEntry>& batch)>& each,
                     size_t blockSize = readBlockSize, std::stop_token stop = {});
    // The entries of one action, in file order, read as of now.
    std::vector<LogEntry> entries(const UUID& actionID);
    // The log as CSV (header, one row per entry, a line feed after every line),
    // written atomically to `url`: the entries the log window shows, so an
    // asked line that a later line of its action settled is left out
    // (AskedActions.hpp).
    void exportCSV(const std::filesystem::path& url);

    // Removes what expiry rewrites that died before their rename left beside the
    // log: its temporary files (".actions.jsonl." and six letters or digits),
    // regular files of this user that no one holds locked. And finishes what those
    // that died after it left undone: each keeps the file it replaces under a name
    // of its own until its copy-over has ended (".actions.jsonl.carry-", the
    // offset up to which it read that file, "-" and six letters or digits); the
    // whole lines after that offset that the log doesn't hold are appended to it,
    // under its lock, and the name goes. Such a file that a rewrite at work or
    // another start holds, or whose lines can't be had into the log now, stays
    // for a later call. Never fails.
    void removeLeftovers();

    // The points of the expiry rewrite after its read, and of an append that
    // writes without the file's lock, in their order.
    enum class Step {
        rewriteRead,       // the log read, under its lock
        rewriteSealed,     // the new file written with what is kept, the rewrite's mark on the old one taken
        rewriteWritten,    // the new file written with the lines that came late, not yet renamed
        rewriteLinked,     // the old file kept under a name of its own, the new one about to be renamed
        rewriteRenamed,    // the new file is the log
        rewriteCopiedPart, // the first of the lines that came after the rename carried over
        rewriteCopied,     // every line carried over, not yet let go
        appendUnlocked,    // an append whose wait ran out is about to write
        appendWritten,     // and has written and flushed its lines
    };
    // Told of each step, on the thread that takes it (tests stop or end the
    // process there).
    void onStep(std::function<void(Step)> hook);
    // The clock a rewrite times its window between its seal and its rename
    // by: the machine's steady clock unless a test gives one it moves itself.
    void useClock(std::function<std::chrono::steady_clock::time_point()> clock);

private:
    // The log without the entries `expired` picks, read and written back under the
    // file's lock (the caller holds lock_); absent when the file is gone or can't
    // be locked, which leaves it as it is.
    std::optional<std::vector<LogEntry>> rewriteWithout(const std::function<bool(const LogEntry&)>& expired);
    void step(Step reached) const; // tells onStep_ (under lock_)

    mutable std::mutex lock_;
    bool lockStuck_ = false; // the last wait for the file's lock ran out (under lock_)
    std::function<void(Step)> onStep_;
    std::function<std::chrono::steady_clock::time_point()> clock_ = [] { return std::chrono::steady_clock::now(); };
    mutable std::mutex retentionLock_;
    std::optional<double> retention_;
};

} // namespace orvo

template <>
struct std::hash<orvo::LogEntry> {
    std::size_t operator()(const orvo::LogEntry& e) const noexcept {
        std::size_t seed = 0;
        orvo::hashField(seed, e.actionID);
        orvo::hashField(seed, e.time.secondsSinceReferenceDate);
        orvo::hashField(seed, e.timeZone);
        orvo::hashField(seed, e.module);
        orvo::hashField(seed, static_cast<int>(e.action));
        orvo::hashField(seed, e.originalPath);
        orvo::hashField(seed, e.size);
        orvo::hashField(seed, e.destination);
        orvo::hashField(seed, static_cast<int>(e.outcome));
        orvo::hashField(seed, e.reason);
        orvo::hashField(seed, e.contentHash);
        orvo::hashField(seed, e.trashIdentity);
        orvo::hashField(seed, e.wasLocked);
        orvo::hashField(seed, e.freshCopy);
        orvo::hashField(seed, e.freshCopyIdentity);
        orvo::hashField(seed, e.sideFiles);
        return seed;
    }
};

#include "OrvoCore/Services/SQLiteReader.hpp"

#include "Platform/Tasks.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <sys/file.h>
#include <sys/stat.h>
#include <string_view>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace orvo {

namespace {

// The characters a URL path may carry unencoded; everything else, including
// "?", "#", "%", spaces and every non-ASCII byte, is percent-encoded so SQLite's
// URI parser hands the file name back unchanged.
bool allowedInURLPath(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::strchr("!$&'()*+,-./:;=@_~", c) != nullptr && c != '\0';
}

std::string immutableURI(const std::string& path) {
    static const char hex[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(path.size());
    for (unsigned char c : path) {
        if (allowedInURLPath(c)) {
            encoded += static_cast<char>(c);
        } else {
            encoded += '%';
            encoded += hex[c >> 4];
            encoded += hex[c & 0xF];
        }
    }
    // "file://" starts an authority, so a path that itself begins with "//" is
    // given an explicit empty one.
    std::string prefix = encoded.rfind("//", 0) == 0 ? "file://" : "file:";
    return prefix + encoded + "?immutable=1";
}

sqlite3* openOrThrow(const std::string& name, int flags) {
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(name.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        std::string message = db ? sqlite3_errmsg(db) : "open failed";
        sqlite3_close(db);
        throw SQLiteReader::Failure(message);
    }
    return db;
}

[[noreturn]] void failWith(const std::string& path, int error) {
    throw SQLiteReader::Failure(path + ": " + std::system_category().message(error));
}

// A descriptor closed when it goes out of scope.
struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

// A regular file opened to be read, never through a link at its end and never
// waiting on a pipe: the descriptor, and what it was when opened.
Descriptor openRegular(const std::string& path, struct stat& st) {
    Descriptor file{::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
    if (file.fd < 0) failWith(path, errno);
    if (::fstat(file.fd, &st) != 0) failWith(path, errno);
    if (!S_ISREG(st.st_mode)) failWith(path, EINVAL);
    return file;
}

[[noreturn]] void tooLarge(const std::string& path, int64_t limit) { throw SQLiteReader::TooLarge(path, limit); }

// Copies what `from` holds now into the new file `to`, a piece at a time,
// asking between pieces whether the task was stopped. `room` is what the copy
// may still write; past it the copy fails.
void copyInto(int from, const std::string& fromPath, const std::string& to, int64_t& room, int64_t limit) {
    Descriptor out{::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
    if (out.fd < 0) failWith(to, errno);
    if (::lseek(from, 0, SEEK_SET) != 0) failWith(fromPath, errno);
    std::array<char, 1 << 16> buffer;
    for (;;) {
        checkCancellation();
        const ssize_t got = ::read(from, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) failWith(fromPath, errno);
        if (got == 0) break;
        // A file that grew since it was measured.
        if (got > room) tooLarge(fromPath, limit);
        room -= got;
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(out.fd, buffer.data() + done, static_cast<size_t>(got - done));
            if (put < 0 && errno == EINTR) continue;
            if (put < 0) failWith(to, errno);
            done += put;
        }
    }
}

bool sameState(const struct stat& a, const struct stat& b) {
    return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

constexpr std::string_view copyPrefix = "orvo-sqlite-";

std::filesystem::path temporaryBase() {
    std::error_code ec;
    std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    return ec ? std::filesystem::path("/tmp") : base;
}

// The names in the folder open as `folder`, "." and ".." left out.
std::vector<std::string> namesIn(int folder) {
    std::vector<std::string> names;
    const int listing = ::dup(folder);
    if (listing < 0) return names;
    DIR* dir = ::fdopendir(listing);
    if (!dir) {
        ::close(listing);
        return names;
    }
    ::rewinddir(dir);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(dir);
    return names;
}

// The folders of counts that ended without removing theirs (a kill, a
// crash): this user's, and held by no one. Each is checked and emptied
// through the descriptor it was locked by, and goes only while its name
// still names it. A count puts plain files in its folder and nothing else: a
// folder that holds anything but plain files (a folder, a link) was not made
// as a count makes them, and is kept whole, nothing in it touched.
void removeLeftovers(const std::filesystem::path& basePath) {
    Descriptor base{::open(basePath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (base.fd < 0) return;
    for (const auto& name : namesIn(base.fd)) {
        if (!name.starts_with(copyPrefix)) continue;
        struct stat seen {}, held {};
        if (::fstatat(base.fd, name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(seen.st_mode) ||
            seen.st_uid != ::geteuid())
            continue;
        Descriptor folder{::openat(base.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
        if (folder.fd < 0 || ::fstat(folder.fd, &held) != 0 || held.st_dev != seen.st_dev ||
            held.st_ino != seen.st_ino || held.st_uid != ::geteuid())
            continue;
        // A running count holds its folder locked for as long as it lives.
        if (::flock(folder.fd, LOCK_EX | LOCK_NB) != 0) continue;
        const auto inside = namesIn(folder.fd);
        const bool asMade = std::all_of(inside.begin(), inside.end(), [&](const std::string& entry) {
            struct stat facts {};
            return ::fstatat(folder.fd, entry.c_str(), &facts, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(facts.st_mode);
        });
        if (!asMade) continue;
        for (const auto& entry : inside) ::unlinkat(folder.fd, entry.c_str(), 0);
        struct stat there {};
        if (::fstatat(base.fd, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && there.st_dev == held.st_dev &&
            there.st_ino == held.st_ino)
            ::unlinkat(base.fd, name.c_str(), AT_REMOVEDIR);
    }
}

// A folder only this user may enter, made fresh under the temporary folder,
// held locked (flock) for as long as it is in use and removed with all it
// holds when it goes out of scope. A kill leaves it unlocked: the copy of the
// user's history in it is a leftover the next scan or count removes.
struct PrivateFolder {
    std::filesystem::path path;
    Descriptor lock;
    PrivateFolder() {
        const std::filesystem::path base = temporaryBase();
        removeLeftovers(base);
        // Another count removing leftovers may take the folder between its
        // making and its lock: it is then made again.
        for (int attempt = 0;; ++attempt) {
            std::string name = (base / (std::string(copyPrefix) + "XXXXXX")).string();
            if (!::mkdtemp(name.data())) failWith(name, errno);
            Descriptor folder{::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
            if (folder.fd < 0) failWith(name, errno);
            while (::flock(folder.fd, LOCK_EX) != 0)
                if (errno != EINTR) failWith(name, errno);
            struct stat held {}, there {};
            if (::fstat(folder.fd, &held) == 0 && ::lstat(name.c_str(), &there) == 0 && held.st_dev == there.st_dev &&
                held.st_ino == there.st_ino) {
                path = name;
                lock.fd = std::exchange(folder.fd, -1);
                return;
            }
            if (attempt == 2) failWith(name, ENOENT);
        }
    }
    ~PrivateFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

// A database's write-ahead log that holds something: a plain file, not empty.
// An empty log holds nothing committed; one that is not a plain file is no log
// SQLite would read.
bool hasLog(const std::string& database) {
    struct stat log {};
    return ::lstat((database + "-wal").c_str(), &log) == 0 && S_ISREG(log.st_mode) && log.st_size > 0;
}

// Whether the database's header says write-ahead logging (its file format
// versions, bytes 18 and 19, are 2). Such a database without a log holds all
// in its file; opened under locks, even read-only, SQLite would make the log
// and its shared-memory index beside it.
bool inWriteAheadLogMode(const std::string& database) {
    Descriptor file{::open(database.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
    if (file.fd < 0) return false;
    std::array<unsigned char, 20> header{};
    return ::pread(file.fd, header.data(), header.size(), 0) == static_cast<ssize_t>(header.size()) &&
           (header[18] == 2 || header[19] == 2);
}

// Removes a copy made at `copy` and the files SQLite keeps beside it.
void removeCopy(const std::string& copy) {
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) ::unlink((copy + suffix).c_str());
}

// Copies the database at `main` and its log into the new files `copy` and
// `copy + "-wal"` as they stood at one moment. The owner folds its log into
// the database only by writing the database, so a database unchanged over
// both copies goes with the log copied after it: the log holds every page
// committed since. A copy the owner wrote into meanwhile is taken again, at
// most three times. The two copies hold at most `limit` bytes.
void copyWithLog(const std::string& main, const std::string& copy, int64_t limit) {
    const std::string log = main + "-wal";
    for (int attempt = 0;; ++attempt) {
        struct stat before {}, after {}, logState {}, logOpened {};
        Descriptor database = openRegular(main, before);
        // Measured before anything is written: a copy too large is not begun.
        // What grows meanwhile is stopped at the bound while it is copied.
        if (::lstat(log.c_str(), &logState) != 0) failWith(log, errno);
        if (before.st_size > limit || logState.st_size > limit - before.st_size) tooLarge(main, limit);
        int64_t room = limit;
        copyInto(database.fd, main, copy, room, limit);
        Descriptor wal = openRegular(log, logOpened);
        copyInto(wal.fd, log, copy + "-wal", room, limit);
        if (::fstat(database.fd, &after) != 0) failWith(main, errno);
        if (sameState(before, after)) return;
        removeCopy(copy);
        if (attempt == 2) throw SQLiteReader::Failure(main + ": " + "changed while it was read");
    }
}

} // namespace

SQLiteReader::TooLarge::TooLarge(const std::string& path, int64_t limit)
    : Failure(path + ": its database and log are larger than a count copies (" + std::to_string(limit) + " bytes)"),
      limit(limit) {}

void SQLiteReader::removeLeftoverCopies() { removeLeftovers(temporaryBase()); }

SQLiteReader::SQLiteReader(const std::filesystem::path& path)
    : db_(openOrThrow(immutableURI(path.string()), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX)) {}

SQLiteReader::SQLiteReader(const WritablePath& writablePath)
    : db_(openOrThrow(writablePath.path.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX)) {}

SQLiteReader::~SQLiteReader() { sqlite3_close(db_); }

std::vector<SQLiteReader::Row> SQLiteReader::rows(const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
        throw Failure(std::string(sqlite3_errmsg(db_)));
    std::vector<Row> result;
    if (!statement) return result; // the text held no statement
    while (sqlite3_step(statement) == SQLITE_ROW) {
        int columns = sqlite3_column_count(statement);
        Row row;
        row.reserve(static_cast<size_t>(columns));
        for (int i = 0; i < columns; ++i) {
            auto text = reinterpret_cast<const char*>(sqlite3_column_text(statement, i));
            row.push_back(text ? std::optional<std::string>(text) : std::nullopt);
        }
        result.push_back(std::move(row));
    }
    sqlite3_finalize(statement);
    return result;
}

int64_t SQLiteReader::exec(const std::vector<std::string>& statements) {
    int64_t total = 0;
    for (const auto& sql : statements) {
        int64_t changesBefore = sqlite3_total_changes64(db_);
        char* raw = nullptr;
        int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &raw);
        std::string message = raw ? raw : "";
        sqlite3_free(raw);
        if (rc == SQLITE_OK) {
            // sqlite3_changes keeps the count of the last statement that changed
            // rows, so a following VACUUM or SELECT would count it again; only a
            // statement that moved the connection's total has changes of its own.
            if (sqlite3_total_changes64(db_) != changesBefore) total += sqlite3_changes64(db_);
        } else if (message.find("no such table") == std::string::npos) {
            throw Failure(message);
        }
    }
    return total;
}

void SQLiteReader::backup(const std::filesystem::path& source, const std::filesystem::path& destination) {
    // SQLite creates a missing file only in the same call that opens it, so a
    // file already there would be written over; the caller's folder is fresh,
    // and this keeps it honest.
    struct stat st {};
    const int error = ::lstat(destination.c_str(), &st) == 0 ? EEXIST : errno;
    if (error != ENOENT) throw Failure(destination.string() + ": " + std::system_category().message(error));
    struct Closer {
        sqlite3* db = nullptr;
        ~Closer() { sqlite3_close(db); }
    };
    const std::string main = source.string();
    const std::string copy = destination.string();
    try {
        if (hasLog(main)) {
            // Opened under locks, a database with a log but no shared-memory
            // index gets one made beside it: the copy gets it instead, in the
            // caller's folder, and its log is folded into it there.
            copyWithLog(main, copy, std::numeric_limits<int64_t>::max());
            // Closing the only connection then takes the copy's log and index away.
            SQLiteReader folding(openOrThrow(copy, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX));
            const auto done = folding.rows("PRAGMA wal_checkpoint(TRUNCATE)");
            if (done.empty() || done.front().empty() || done.front().front() != "0")
                throw Failure(main + ": its log couldn't be folded into the copy");
            return;
        }
        const bool immutable = inWriteAheadLogMode(main);
        Closer from{openOrThrow(immutable ? immutableURI(main) : main,
                                SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | (immutable ? SQLITE_OPEN_URI : 0))};
        Closer to{openOrThrow(copy, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX)};
        sqlite3_backup* pages = sqlite3_backup_init(to.db, "main", from.db, "main");
        if (!pages) throw Failure(std::string(sqlite3_errmsg(to.db)));
        const int stepped = sqlite3_backup_step(pages, -1);
        // Finishing hands the step's error, with its message, to the destination.
        const int finished = sqlite3_backup_finish(pages);
        if (stepped != SQLITE_DONE || finished != SQLITE_OK) throw Failure(std::string(sqlite3_errmsg(to.db)));
    } catch (...) {
        removeCopy(copy);
        throw;
    }
}

std::vector<SQLiteReader::Row> SQLiteReader::committedRows(const std::filesystem::path& path, const std::string& sql,
                                                           int64_t copyLimit) {
    const std::string main = path.string();
    if (!hasLog(main)) return SQLiteReader(path).rows(sql);

    PrivateFolder folder;
    const std::string copy = (folder.path / "database").string();
    copyWithLog(main, copy, copyLimit);
    // Read-only, yet not immutable: SQLite reads the copied log, building its
    // index beside the copy, in the private folder.
    std::vector<Row> rows;
    {
        SQLiteReader reader(openOrThrow(copy, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX));
        rows = reader.rows(sql);
    }
    return rows;
}

} // namespace orvo

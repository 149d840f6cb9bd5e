#pragma once
// The one way this system talks to SQLite files. Databases owned by the system
// or by other applications are opened immutable and read-only, so their owner is
// never blocked or disturbed; a private working copy can be opened writable to
// run clean-up statements on it. Every value comes back as text.

#include "Platform/Errors.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace orvo {

class SQLiteReader {
public:
    // The error of every operation here; its description is SQLite's message.
    class Failure : public UserError {
    public:
        explicit Failure(std::optional<std::string> description)
            : UserError(description.value_or("")), errorDescription(std::move(description)) {}
        std::optional<std::string> errorDescription;
    };
    // A database and its log larger together than a copy of them may take.
    class TooLarge : public Failure {
    public:
        TooLarge(const std::string& path, int64_t limit);
        int64_t limit;
    };

    // Names an existing file to be opened for reading and writing.
    struct WritablePath {
        std::filesystem::path path;
    };

    using Row = std::vector<std::optional<std::string>>;

    // Opens the file read-only and immutable: no locks, no change detection.
    explicit SQLiteReader(const std::filesystem::path& path);
    // Opens an existing file for reading and writing; never creates one.
    explicit SQLiteReader(const WritablePath& writablePath);
    ~SQLiteReader();

    SQLiteReader(const SQLiteReader&) = delete;
    SQLiteReader& operator=(const SQLiteReader&) = delete;

    // Runs the first statement of `sql` and returns its rows, one optional text per
    // column (SQL NULL is absent). A failure while stepping ends the rows silently.
    std::vector<Row> rows(const std::string& sql);

    // Runs the statements in order and returns how many rows they changed. A
    // statement that names a missing table is skipped; any other failure stops the
    // list (the statements before it stay applied).
    int64_t exec(const std::vector<std::string>& statements);

    // Writes a consistent copy of the database at `source`, everything
    // committed to it, into the new file `destination`, and writes nothing
    // beside the source, whether the copy is made or not. A database with a
    // write-ahead log is copied with its log, as committedRows copies them (with
    // no bound), and the log folded into the copy; one in write-ahead-log mode
    // without a log holds all in its file and is read immutable. One with a
    // rollback journal is read page by page under SQLite's own locks, so it is
    // never read half-written: one its owner holds locked, or whose crashed
    // transaction would first have to be rolled back, fails at once with
    // SQLite's message, as does a destination that already exists. A copy that
    // fails leaves nothing at `destination`.
    static void backup(const std::filesystem::path& source, const std::filesystem::path& destination);

    // Runs the first statement of `sql`, as rows() does, over everything
    // committed to the database at `path`, its write-ahead log included, and
    // neither writes beside it nor takes or waits for its locks. Without a
    // "-wal" file beside it, the file holds all and is read immutable; with
    // one, the database and its log are copied into a private temporary folder
    // and the copy is read, so a read-only folder, a running owner's exclusive
    // lock or a missing shared-memory file stand in no one's way. A copy the
    // owner wrote into meanwhile is taken again, at most three times.
    // The copy holds at most `copyLimit` bytes, the two files together: a
    // larger pair fails with TooLarge before a temporary folder on a small disk
    // fills. Stopping the task (CancellationError) is heard between pieces of
    // the copy. The copy is removed on every way out; one a killed count left is
    // removed by the next count that copies, and by removeLeftoverCopies.
    static constexpr int64_t defaultCopyLimit = int64_t{256} << 20;
    static std::vector<Row> committedRows(const std::filesystem::path& path, const std::string& sql,
                                          int64_t copyLimit = defaultCopyLimit);

    // Removes the private copies that counts killed or crashed left in the
    // temporary folder, with part of a user's history in them: this user's
    // alone, and only those no running count holds (each count holds its own
    // locked while it lives). A folder of that name holding anything but plain
    // files was not made by a count, and stays whole. Never fails; what can't
    // go stays.
    static void removeLeftoverCopies();

private:
    explicit SQLiteReader(sqlite3* db) : db_(db) {}
    sqlite3* db_ = nullptr;
};

} // namespace orvo

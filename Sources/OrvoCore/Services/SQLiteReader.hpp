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

    // Writes a consistent copy of the database at `source` into the new file
    // `destination` through SQLite's backup, page by page in one read
    // transaction: changes committed but still in the source's write-ahead log
    // are in the copy, and a rollback journal left by a crash is never taken
    // for data. The source is opened read-only under SQLite's own locks, so it
    // is never changed (SQLite may make its shared-memory file beside it) and
    // never read half-written; a database its owner holds locked, or whose
    // crashed transaction would first have to be rolled back, fails at once
    // with SQLite's message, as does a destination that already exists.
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
    // larger pair fails, as a database that can't be read does, before a
    // temporary folder on a small disk fills. Stopping the task (CancellationError)
    // is heard between pieces of the copy. The copy is removed on every way
    // out; one a killed count left is removed by the next count that copies.
    static constexpr int64_t defaultCopyLimit = int64_t{256} << 20;
    static std::vector<Row> committedRows(const std::filesystem::path& path, const std::string& sql,
                                          int64_t copyLimit = defaultCopyLimit);

private:
    explicit SQLiteReader(sqlite3* db) : db_(db) {}
    sqlite3* db_ = nullptr;
};

} // namespace orvo

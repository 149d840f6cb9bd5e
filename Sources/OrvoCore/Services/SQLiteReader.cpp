#include "OrvoCore/Services/SQLiteReader.hpp"

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <system_error>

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

} // namespace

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
    Closer from{openOrThrow(source.string(), SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX)};
    Closer to{openOrThrow(destination.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX)};
    sqlite3_backup* copy = sqlite3_backup_init(to.db, "main", from.db, "main");
    if (!copy) throw Failure(std::string(sqlite3_errmsg(to.db)));
    const int stepped = sqlite3_backup_step(copy, -1);
    // Finishing hands the step's error, with its message, to the destination.
    const int finished = sqlite3_backup_finish(copy);
    if (stepped != SQLITE_DONE || finished != SQLITE_OK) throw Failure(std::string(sqlite3_errmsg(to.db)));
}

} // namespace orvo

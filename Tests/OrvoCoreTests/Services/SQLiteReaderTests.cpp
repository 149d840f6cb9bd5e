#include "OrvoCore/Services/SQLiteReader.hpp"
#include "Platform/Errors.hpp"
#include "Platform/Tasks.hpp"
#include "Support/ScopedEnvironment.hpp"
#include "Support/TempFolder.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <sys/file.h>
#include <unistd.h>

using namespace orvo;
namespace fs = std::filesystem;
using Row = SQLiteReader::Row;

namespace {

// SQLite takes an empty file for an empty database, so fixtures are made through
// the writable form alone.
fs::path makeDatabase(const test::TempFolder& tmp, const std::string& name, const std::vector<std::string>& setup) {
    auto path = tmp.write(name);
    SQLiteReader(SQLiteReader::WritablePath{path}).exec(setup);
    return path;
}

std::vector<std::string> pagesTable(const std::string& label) {
    return {"CREATE TABLE pages (id INTEGER PRIMARY KEY, label TEXT, score REAL, note TEXT)",
            "INSERT INTO pages (label, score, note) VALUES ('" + label + "', 1.5, NULL)",
            "INSERT INTO pages (label, score, note) VALUES ('b', 2, 'x')",
            "INSERT INTO pages (label, score, note) VALUES ('c', -3, 'y')"};
}

// Every file in `folder` with its bytes.
std::map<std::string, std::string> contents(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(folder))
        files[entry.path().filename().string()] = test::readFile(entry.path());
    return files;
}

} // namespace

TEST(SQLiteReader, ReadOnlyOpensTheNamedFileWhateverItsCharacters) {
    test::TempFolder tmp;
    // A file that an unencoded URI would open instead of "a?b#c.db".
    makeDatabase(tmp, "a", pagesTable("decoy"));
    for (std::string name : {"a?b#c.db", "100% sure.db", "caf\xC3\xA9 \xE2\x80\x94 copy.db", "%41.db", "x&y=z;.db"}) {
        auto path = makeDatabase(tmp, name, pagesTable(name));
        SQLiteReader reader(path);
        EXPECT_EQ(reader.rows("SELECT label FROM pages WHERE id = 1"), (std::vector<Row>{{name}})) << name;
    }
}

TEST(SQLiteReader, ReadOnlyPathStartingWithTwoSlashes) {
    test::TempFolder tmp;
    auto path = makeDatabase(tmp, "d.db", pagesTable("a"));
    SQLiteReader reader(fs::path("/" + path.string()));
    EXPECT_EQ(reader.rows("SELECT count(*) FROM pages"), (std::vector<Row>{{"3"}}));
}

TEST(SQLiteReader, ReadsWhileAnotherConnectionHoldsAWriteTransaction) {
    test::TempFolder tmp;
    auto path = makeDatabase(tmp, "a?b#c.db", pagesTable("a"));

    SQLiteReader writer(SQLiteReader::WritablePath{path});
    EXPECT_EQ(writer.exec({"BEGIN EXCLUSIVE", "INSERT INTO pages (label) VALUES ('uncommitted')"}), 1);

    // An ordinary connection is locked out...
    SQLiteReader ordinary(SQLiteReader::WritablePath{path});
    EXPECT_THROW(ordinary.rows("SELECT count(*) FROM pages"), SQLiteReader::Failure);

    // ...while the immutable reader neither waits nor takes a lock.
    SQLiteReader reader(path);
    EXPECT_EQ(reader.rows("SELECT label FROM pages ORDER BY id"), (std::vector<Row>{{"a"}, {"b"}, {"c"}}));

    writer.exec({"COMMIT"});
}

TEST(SQLiteReader, RowsAsText) {
    test::TempFolder tmp;
    SQLiteReader reader(makeDatabase(tmp, "t.db", pagesTable("a")));
    EXPECT_EQ(reader.rows("SELECT label, score, note, id FROM pages ORDER BY id"),
              (std::vector<Row>{{"a", "1.5", std::nullopt, "1"}, {"b", "2.0", "x", "2"}, {"c", "-3.0", "y", "3"}}));
    EXPECT_EQ(reader.rows("SELECT label FROM pages WHERE id > 99"), std::vector<Row>{});
    // Only the first statement runs.
    EXPECT_EQ(reader.rows("SELECT 1; SELECT 2"), (std::vector<Row>{{"1"}}));
    EXPECT_EQ(reader.rows("   "), std::vector<Row>{});
}

TEST(SQLiteReader, FailuresCarrySQLiteMessages) {
    test::TempFolder tmp;
    SQLiteReader reader(makeDatabase(tmp, "t.db", pagesTable("a")));
    try {
        reader.rows("SELECT * FROM missing");
        FAIL() << "expected a failure";
    } catch (const SQLiteReader::Failure& f) {
        EXPECT_EQ(f.errorDescription, "no such table: missing");
        EXPECT_STREQ(f.what(), "no such table: missing");
    }
    // The immutable form cannot change the file.
    EXPECT_THROW(reader.exec({"DELETE FROM pages"}), SQLiteReader::Failure);
    EXPECT_EQ(reader.rows("SELECT count(*) FROM pages"), (std::vector<Row>{{"3"}}));
}

TEST(SQLiteReader, OpeningAMissingFileFailsAndCreatesNothing) {
    test::TempFolder tmp;
    auto missing = tmp / "nothing.db";
    try {
        SQLiteReader writable(SQLiteReader::WritablePath{missing});
        FAIL() << "expected a failure";
    } catch (const SQLiteReader::Failure& f) {
        ASSERT_TRUE(f.errorDescription);
        EXPECT_FALSE(f.errorDescription->empty());
    }
    EXPECT_THROW(SQLiteReader{missing}, SQLiteReader::Failure);
    EXPECT_FALSE(fs::exists(missing));
    EXPECT_TRUE(fs::is_empty(tmp.path()));
}

TEST(SQLiteReader, ExecCountsOnlyTheRowsEachStatementChanged) {
    test::TempFolder tmp;
    auto path = makeDatabase(tmp, "t.db", pagesTable("a"));
    SQLiteReader db(SQLiteReader::WritablePath{path});

    EXPECT_EQ(db.exec({}), 0);
    // The missing table is skipped; VACUUM and SELECT change nothing and add nothing.
    EXPECT_EQ(db.exec({"DELETE FROM pages", "DELETE FROM missing", "VACUUM", "SELECT 1"}), 3);
    EXPECT_EQ(db.exec({"INSERT INTO pages (label) VALUES ('n')", "DELETE FROM missing",
                       "UPDATE pages SET note = 'z'", "UPDATE pages SET note = 'q' WHERE id < 0"}),
              2);
}

TEST(SQLiteReader, ExecStopsAtTheFirstRealFailure) {
    test::TempFolder tmp;
    auto path = makeDatabase(tmp, "t.db", pagesTable("a"));
    SQLiteReader db(SQLiteReader::WritablePath{path});
    try {
        db.exec({"DELETE FROM pages WHERE id = 1", "DELETE FROM pages WHERE nocolumn = 1", "DELETE FROM pages"});
        FAIL() << "expected a failure";
    } catch (const SQLiteReader::Failure& f) {
        EXPECT_EQ(f.errorDescription, "no such column: nocolumn");
    }
    // The first statement stays applied; the third never ran.
    EXPECT_EQ(db.rows("SELECT id FROM pages ORDER BY id"), (std::vector<Row>{{"2"}, {"3"}}));
}

TEST(SQLiteReader, BackupTakesTheCommittedRowsStillInTheWriteAheadLog) {
    test::TempFolder tmp;
    auto path = makeDatabase(tmp, "wal.db", pagesTable("a"));
    // A writer that keeps its newest rows in the log: they are committed, yet
    // not in the main file, so the immutable reader does not see them.
    SQLiteReader writer(SQLiteReader::WritablePath{path});
    writer.exec({"PRAGMA journal_mode=WAL", "PRAGMA wal_autocheckpoint=0",
                 "INSERT INTO pages (label) VALUES ('in the log')"});
    ASSERT_TRUE(fs::exists(tmp / "wal.db-wal"));
    EXPECT_EQ(SQLiteReader(path).rows("SELECT count(*) FROM pages"), (std::vector<Row>{{"3"}}));
    const auto before = test::readFile(path);

    SQLiteReader::backup(path, tmp / "copy.db");
    EXPECT_EQ(test::readFile(path), before); // the source is only read
    SQLiteReader copy(tmp / "copy.db");
    EXPECT_EQ(copy.rows("SELECT label FROM pages ORDER BY id"),
              (std::vector<Row>{{"a"}, {"b"}, {"c"}, {"in the log"}}));
    // The copy keeps the journal mode of its source: the header's file format
    // versions (bytes 18 and 19) are 2 for write-ahead logging.
    const auto header = test::readFile(tmp / "copy.db").substr(18, 2);
    EXPECT_EQ(header, std::string("\x02\x02", 2));
}

TEST(SQLiteReader, BackupFailsWithoutTouchingALockedSourceOrATakenDestination) {
    test::TempFolder tmp;
    auto path = makeDatabase(tmp, "t.db", pagesTable("a"));
    auto taken = makeDatabase(tmp, "taken.db", pagesTable("taken"));
    try {
        SQLiteReader::backup(path, taken);
        FAIL() << "expected a failure";
    } catch (const SQLiteReader::Failure& f) {
        EXPECT_EQ(f.errorDescription, taken.string() + ": File exists");
    }
    EXPECT_EQ(SQLiteReader(taken).rows("SELECT label FROM pages WHERE id = 1"), (std::vector<Row>{{"taken"}}));

    // An owner in the middle of writing: the copy neither waits nor reads half a change.
    SQLiteReader writer(SQLiteReader::WritablePath{path});
    writer.exec({"BEGIN EXCLUSIVE", "DELETE FROM pages"});
    try {
        SQLiteReader::backup(path, tmp / "copy.db");
        FAIL() << "expected a failure";
    } catch (const SQLiteReader::Failure& f) {
        EXPECT_EQ(f.errorDescription, "database is locked");
    }
    writer.exec({"ROLLBACK"});
    EXPECT_THROW(SQLiteReader::backup(tmp / "missing.db", tmp / "copy2.db"), SQLiteReader::Failure);
    EXPECT_FALSE(fs::exists(tmp / "copy2.db"));
}

// Committed rows still in the write-ahead log are counted, while their writer
// holds the database open, also when it holds it locked for itself; nothing
// beside the database is written or made, and the private copy is gone after.
TEST(SQLiteReader, CommittedRowsTakeTheWriteAheadLogAndLeaveTheDatabaseAlone) {
    for (const bool exclusive : {false, true}) {
        SCOPED_TRACE(exclusive ? "locked by its writer" : "shared");
        test::TempFolder tmp;
        const fs::path folder = tmp.folder("profile");
        const fs::path scratch = tmp.folder("scratch");
        test::ScopedEnvironment temporary("TMPDIR", scratch.string());
        const fs::path path = makeDatabase(tmp, "profile/cookies.sqlite", pagesTable("a"));
        EXPECT_EQ(SQLiteReader::committedRows(path, "SELECT count(*) FROM pages"), (std::vector<Row>{{"3"}}));
        EXPECT_EQ(contents(folder).size(), 1u); // no log: read as it is, nothing made beside it

        SQLiteReader writer(SQLiteReader::WritablePath{path});
        writer.exec({"PRAGMA journal_mode=WAL", "PRAGMA wal_autocheckpoint=0"});
        if (exclusive) writer.exec({"PRAGMA locking_mode=EXCLUSIVE"});
        writer.exec({"INSERT INTO pages (label) VALUES ('in the log')", "DELETE FROM pages WHERE id = 1",
                     "INSERT INTO pages (label) VALUES ('also in the log')"});
        ASSERT_GT(fs::file_size(tmp / "profile/cookies.sqlite-wal"), 0u);
        EXPECT_EQ(SQLiteReader(path).rows("SELECT count(*) FROM pages"), (std::vector<Row>{{"3"}}));

        const auto before = contents(folder);
        EXPECT_EQ(SQLiteReader::committedRows(path, "SELECT label FROM pages ORDER BY id"),
                  (std::vector<Row>{{"b"}, {"c"}, {"in the log"}, {"also in the log"}}));
        EXPECT_EQ(contents(folder), before);
        EXPECT_TRUE(fs::is_empty(scratch));
        // The writer goes on as before.
        writer.exec({"INSERT INTO pages (label) VALUES ('after')"});
        EXPECT_EQ(SQLiteReader::committedRows(path, "SELECT count(*) FROM pages"), (std::vector<Row>{{"5"}}));
    }
}

TEST(SQLiteReader, CommittedRowsFailOnWhatIsNoDatabase) {
    test::TempFolder tmp;
    test::ScopedEnvironment temporary("TMPDIR", tmp.folder("scratch").string());
    EXPECT_THROW(SQLiteReader::committedRows(tmp / "missing.db", "SELECT 1"), SQLiteReader::Failure);
    const fs::path text = tmp.write("notes.db", "not a database, and a log beside it");
    tmp.write("notes.db-wal", "nor is this a log");
    EXPECT_THROW(SQLiteReader::committedRows(text, "SELECT count(*) FROM pages"), SQLiteReader::Failure);
    EXPECT_TRUE(fs::is_empty(tmp / "scratch"));
    EXPECT_FALSE(fs::exists(tmp / "missing.db"));
}

// The copy of a database and its log takes at most its bound: past it the count
// fails as one of a locked database does, before anything is written. A Stop
// during the copy ends the count. Neither leaves a copy behind, and a copy a
// killed count left unlocked is removed by the next count, while one another
// count holds stays.
TEST(SQLiteReader, CommittedRowsCopyABoundedAmountHearAStopAndLeaveNoCopy) {
    test::TempFolder tmp;
    const fs::path scratch = tmp.folder("scratch");
    test::ScopedEnvironment temporary("TMPDIR", scratch.string());
    const fs::path path = makeDatabase(tmp, "places.sqlite", pagesTable("a"));
    SQLiteReader writer(SQLiteReader::WritablePath{path});
    writer.exec({"PRAGMA journal_mode=WAL", "PRAGMA wal_autocheckpoint=0",
                 "INSERT INTO pages (label) VALUES ('in the log')"});
    const auto both = static_cast<int64_t>(fs::file_size(path) + fs::file_size(path.string() + "-wal"));
    const std::string count = "SELECT count(*) FROM pages";

    EXPECT_EQ(SQLiteReader::committedRows(path, count, both), (std::vector<Row>{{"4"}}));
    try {
        SQLiteReader::committedRows(path, count, both - 1);
        ADD_FAILURE() << "a copy past the bound was made";
    } catch (const SQLiteReader::Failure& failure) {
        EXPECT_EQ(failure.errorDescription, path.string() + ": its database and log are larger than a count copies (" +
                                                std::to_string(both - 1) + " bytes)");
    }
    EXPECT_TRUE(fs::is_empty(scratch));

    {
        std::stop_source stop;
        stop.request_stop();
        CancellationScope scope(stop.get_token());
        EXPECT_THROW(SQLiteReader::committedRows(path, count), CancellationError);
    }
    EXPECT_TRUE(fs::is_empty(scratch));

    // A killed count's copy, with the history in it, and one a count in
    // another process holds right now.
    const fs::path killed = tmp.folder("scratch/orvo-sqlite-k1ll3d");
    fs::copy_file(path, killed / "database");
    const fs::path held = tmp.folder("scratch/orvo-sqlite-h3ld00");
    const int holder = ::open(held.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    EXPECT_EQ(SQLiteReader::committedRows(path, count), (std::vector<Row>{{"4"}}));
    EXPECT_FALSE(fs::exists(killed));
    EXPECT_TRUE(fs::exists(held));
    ::close(holder);
    EXPECT_EQ(std::distance(fs::directory_iterator(scratch), fs::directory_iterator()), 1);
}

// However the database stands, its copy holds every committed row, and nothing
// is made or changed beside it: opened under locks, even read-only, a database
// in write-ahead-log mode would get a log and a shared-memory index made beside
// it, left there when the copy then fails.
TEST(SQLiteReader, BackupWritesNothingBesideItsSource) {
    struct Case {
        const char* what;
        bool walMode;
        bool logLeft;   // rows committed only to a "-wal" left beside it
        bool indexLeft; // its "-shm" left too
    };
    const Case cases[] = {
        {"a rollback journal", false, false, false},
        {"write-ahead logging, closed cleanly", true, false, false},
        {"write-ahead logging, a log and its index left", true, true, true},
        {"write-ahead logging, a log left without its index", true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempFolder tmp;
        const fs::path folder = tmp.folder("profile");
        const fs::path path = makeDatabase(tmp, "profile/places.sqlite", pagesTable("a"));
        {
            SQLiteReader writer(SQLiteReader::WritablePath{path});
            if (c.walMode) writer.exec({"PRAGMA journal_mode=WAL"});
            if (c.logLeft) {
                // Closing the last connection would fold the log in and remove it.
                const fs::path held = tmp / "held";
                fs::copy_file(path, held);
                writer.exec({"PRAGMA wal_autocheckpoint=0", "INSERT INTO pages (label) VALUES ('in the log')"});
                fs::copy_file(path.string() + "-wal", tmp / "held-wal");
                if (c.indexLeft) fs::copy_file(path.string() + "-shm", tmp / "held-shm");
                writer.exec({"DELETE FROM pages WHERE label = 'in the log'"});
            }
        }
        if (c.logLeft) {
            for (const char* suffix : {"", "-wal", "-shm"}) {
                fs::remove(path.string() + suffix);
                if (fs::exists(tmp / ("held" + std::string(suffix))))
                    fs::rename(tmp / ("held" + std::string(suffix)), path.string() + suffix);
            }
        }
        ASSERT_EQ(fs::exists(path.string() + "-wal"), c.logLeft);
        const auto before = contents(folder);

        const fs::path copies = tmp.folder("copies");
        SQLiteReader::backup(path, copies / "copy.db");
        EXPECT_EQ(contents(folder), before);
        EXPECT_EQ(SQLiteReader(copies / "copy.db").rows("SELECT count(*) FROM pages"),
                  (std::vector<Row>{{c.logLeft ? "4" : "3"}}));
        // The copy stands alone: its log folded into it.
        EXPECT_EQ(contents(copies).size(), 1u);
    }
}

// Copies that counts killed or crashed left are removed: this user's, not held
// by a running count, and never through a link or another user's folder. A
// folder of that name holding more than plain files, as no count makes one,
// is kept whole.
TEST(SQLiteReader, LeftoverCopiesGoUnlessHeldOrSomeoneElses) {
    test::TempFolder tmp;
    const fs::path scratch = tmp.folder("scratch");
    test::ScopedEnvironment temporary("TMPDIR", scratch.string());
    const fs::path killed = tmp.folder("scratch/orvo-sqlite-k1ll3d");
    tmp.write("scratch/orvo-sqlite-k1ll3d/database", "part of a history");
    tmp.write("scratch/orvo-sqlite-k1ll3d/database-wal", "and its log");
    const fs::path held = tmp.folder("scratch/orvo-sqlite-h3ld00");
    tmp.write("scratch/orvo-sqlite-h3ld00/database", "a count reads this now");
    const int holder = ::open(held.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    // A link by the name leads to a folder that is no copy.
    const fs::path elsewhere = tmp.folder("elsewhere");
    tmp.write("elsewhere/keep", "kept");
    fs::create_directory_symlink(elsewhere, scratch / "orvo-sqlite-l1nk00");
    const fs::path unrelated = tmp.folder("scratch/other-folder");
    // Another user's, where this test may make one (CI runs as root).
    const fs::path theirs = tmp.folder("scratch/orvo-sqlite-th31rs");
    tmp.write("scratch/orvo-sqlite-th31rs/database", "their history");
    const bool chowned = ::geteuid() == 0 && ::chown(theirs.c_str(), 4242, 4242) == 0;
    const fs::path nested = tmp.folder("scratch/orvo-sqlite-n3st3d");
    tmp.write("scratch/orvo-sqlite-n3st3d/database", "not a count's");
    tmp.write("scratch/orvo-sqlite-n3st3d/inner/kept", "kept");
    const fs::path linking = tmp.folder("scratch/orvo-sqlite-w1thl1nk");
    tmp.write("scratch/orvo-sqlite-w1thl1nk/database", "not a count's either");
    fs::create_symlink(elsewhere / "keep", linking / "link");

    SQLiteReader::removeLeftoverCopies();
    EXPECT_FALSE(fs::exists(killed));
    EXPECT_EQ(test::readFile(held / "database"), "a count reads this now");
    EXPECT_TRUE(fs::is_symlink(scratch / "orvo-sqlite-l1nk00"));
    EXPECT_EQ(test::readFile(elsewhere / "keep"), "kept");
    EXPECT_TRUE(fs::exists(unrelated));
    EXPECT_EQ(fs::exists(theirs / "database"), chowned);
    EXPECT_EQ(test::readFile(nested / "database"), "not a count's");
    EXPECT_EQ(test::readFile(nested / "inner/kept"), "kept");
    EXPECT_EQ(test::readFile(linking / "database"), "not a count's either");
    EXPECT_TRUE(fs::is_symlink(linking / "link"));
    ::close(holder);
    SQLiteReader::removeLeftoverCopies();
    EXPECT_FALSE(fs::exists(held));
}

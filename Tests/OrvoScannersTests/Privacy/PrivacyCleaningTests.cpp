#include "OrvoScanners/Privacy/PrivacyScanner.hpp"

#include "OrvoCore/Removal/Executor.hpp"
#include "OrvoCore/Removal/Recovery.hpp"
#include "OrvoCore/Scan/ScanContext.hpp"
#include "OrvoCore/Scan/Scope.hpp"
#include "PrivacyFixture.hpp"
#include "Support/EscapedPaths.hpp"
#include "Support/FakeFileFacts.hpp"
#include "Support/PinnedLocale.hpp"
#include "Support/Scanners/MacLayouts.hpp"
#include "Support/ScopedEnvironment.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <map>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace orvo;
using namespace orvo::test;
namespace fs = std::filesystem;
using Row = SQLiteReader::Row;

namespace {

void run(sqlite3* db, const std::string& sql) {
    char* message = nullptr;
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK) << (message ? message : "");
}

// The rows `sql` gives on the database at `path`, read as a browser opens it:
// with its log and journal, each value as text.
std::vector<Row> opened(const fs::path& path, const std::string& sql) {
    std::vector<Row> rows;
    sqlite3* db = nullptr;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
        while (sqlite3_step(statement) == SQLITE_ROW) {
            Row row;
            for (int i = 0; i < sqlite3_column_count(statement); ++i) {
                auto text = sqlite3_column_text(statement, i);
                row.push_back(text ? reinterpret_cast<const char*>(text) : "");
            }
            rows.push_back(std::move(row));
        }
    } else {
        ADD_FAILURE() << path << ": " << sqlite3_errmsg(db);
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return rows;
}

// A cookies database in write-ahead-log mode as a browser that was killed
// leaves it: two cookies and a meta row in the main file, then three cookies
// and one more meta row committed only to the "-wal" file.
void killedBrowsersCookies(const fs::path& path) {
    fs::create_directories(path.parent_path());
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    run(db, "PRAGMA journal_mode=WAL; CREATE TABLE meta (key TEXT, value TEXT);"
            "CREATE TABLE cookies (host TEXT, name TEXT);"
            "INSERT INTO meta VALUES ('version', '21');"
            "INSERT INTO cookies VALUES ('a.example', 'x'), ('b.example', 'y');"
            "PRAGMA wal_checkpoint(TRUNCATE)");
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    run(db, "PRAGMA wal_autocheckpoint=0;"
            "INSERT INTO cookies VALUES ('c.example', 'z'), ('d.example', 'w'), ('e.example', 'v');"
            "INSERT INTO meta VALUES ('last_compatible_version', 'in the log only')");
    sqlite3_close(db);
    ::chmod(path.c_str(), 0600);
}

// A database whose writer died in the middle of a transaction: its rollback
// journal is hot and part of the change is already in the main file. Made as
// the two files stand while a writer is in the middle of it.
void crashedInATransaction(const fs::path& path) {
    // Written one folder up, out of the profile's way.
    const fs::path writing = path.parent_path().parent_path() / "writing.db";
    std::ofstream(writing, std::ios::trunc).flush();
    SQLiteReader writer(SQLiteReader::WritablePath{writing});
    writer.exec({"CREATE TABLE urls (id INTEGER PRIMARY KEY, value BLOB)",
                 "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
                 "INSERT INTO urls (value) SELECT randomblob(200) FROM n",
                 "PRAGMA cache_size=5", "BEGIN", "UPDATE urls SET value = randomblob(200)"});
    fs::copy_file(writing, path, fs::copy_options::overwrite_existing);
    fs::copy_file(writing.string() + "-journal", path.string() + "-journal");
    writer.exec({"ROLLBACK"});
}

// A sandbox for one removal: a fake home and the Trash in a temporary folder,
// and an executor run with the scanner's hooks, as the session runs it.
struct Cleaning {
    TempFolder tmp;  // the Trash and the action log
    TempFolder home; // on the same volume
    ScopedEnvironment data{"XDG_DATA_HOME", (tmp / "data").string()};
    Executor executor{std::make_shared<ActionLog>(tmp / "Logs", std::nullopt), std::make_shared<ActivityGate>(),
                      ExecutorEnvironment([](const URL&) { return true; }, [](const URL&) { return false; },
                                          [](const std::string&) { return false; }),
                      RemovalSettings{false, home.path(), nullptr}, Exclusions()};

    fs::path trash(const std::string& name) const { return tmp / "data/Trash/files" / name; }

    // The item the scanner reports for `rel`.
    ScanItem scanned(const PrivacyScanner& scanner, const std::string& rel) const {
        ScanContext context(Scope({home.path()}), Exclusions());
        scanner.scan(context);
        for (auto& item : context.snapshot().items)
            if (item.url == home / rel) return item;
        ADD_FAILURE() << "not found: " << rel;
        return {};
    }

    // Moves the item to the Trash through the executor, its scanner's recheck
    // asked first as a session asks it, or not at all.
    ActionReport trash(const PrivacyScanner& scanner, const ScanItem& item, bool rechecked = true) const {
        Executor::Hooks hooks{.recheck = rechecked ? [&](const ScanItem& i) { return scanner.recheck(i); }
                                                   : std::function<std::optional<std::string>(const ScanItem&)>{},
                              .prepare = [&](const ScanItem& i) {
                                  return scanner.prepareRecordedRemoval(i, *executor.journal);
                              },
                              .setEnabled = {},
                              .after = [&](const ScanItem& i) {
                                  return scanner.afterRecordedRemoval(i, *executor.journal);
                              },
                              .sideFiles = [&](const ScanItem& i) { return scanner.sideFiles(i); },
                              .abandoned = [&](const ScanItem& i) { scanner.abandonRemoval(i); }};
        return on(executor).run({PlannedAction{item, Destination::trash, false}}, scanner.name(), hooks);
    }
    // The executor, reading the disk through `files` when given.
    const platform::FileFacts* files = nullptr;
    Executor on(const Executor& e) const {
        return files ? Executor(e.log, e.gate, e.environment, e.settings, e.exclusions, *files) : e;
    }
    LogEntry remove(const PrivacyScanner& scanner, const ScanItem& item) const {
        auto report = trash(scanner, item);
        EXPECT_EQ(report.entries.size(), 1u);
        return report.entries.at(0);
    }
};

std::vector<std::string> entriesOf(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The first two bytes of the file-format versions: 2 is write-ahead logging.
std::string formatVersions(const fs::path& path) { return readFile(path).substr(18, 2); }

} // namespace

// The newest cookies and meta row live only in the log. The fresh copy has none
// of the five cookies yet keeps both meta rows, stays in write-ahead-log mode and
// as private as the original; the original and its side files are in the Trash.
TEST(PrivacyCleaning, ACookiesDatabaseInWriteAheadLogModeKeepsWhatIsOnlyInTheLog) {
    for (const auto& places : bothLayouts()) {
        SCOPED_TRACE(places.name);
        Cleaning f;
        const TempFolder& home = f.home;
        const std::string profile = places.chrome + "/Default/";
        database(home, profile + "History", table("urls", 1));
        const fs::path cookies = f.home / profile / "Network/Cookies";
        killedBrowsersCookies(cookies);
        ASSERT_TRUE(fs::exists(cookies.string() + "-wal"));
        const PrivacyScanner scanner(places.layout);
        const auto beside = entriesOf(cookies.parent_path());
        const ScanItem item = f.scanned(scanner, profile + "Network/Cookies");
        ASSERT_EQ(scanner.target(item)->url, cookies);
        // Counted with the log, and counting made nothing beside the database.
        EXPECT_EQ(item.badge, "5 entries");
        EXPECT_EQ(item.tags.at("rows"), "5");
        EXPECT_EQ(entriesOf(cookies.parent_path()), beside);

        const LogEntry entry = f.remove(scanner, item);
        EXPECT_EQ(entry.outcome, Outcome::movedToTrash);
        EXPECT_EQ(entry.reason, "fresh copy without 5 entries · fresh copy in place");
        EXPECT_EQ(entry.freshCopy, true);

        SQLiteReader fresh(cookies);
        EXPECT_EQ(fresh.rows("SELECT count(*) FROM cookies"), (std::vector<Row>{{"0"}}));
        EXPECT_EQ(fresh.rows("SELECT value FROM meta ORDER BY rowid"),
                  (std::vector<Row>{{"21"}, {"in the log only"}}));
        EXPECT_EQ(formatVersions(cookies), std::string("\x02\x02", 2));
        struct stat st {};
        ASSERT_EQ(::stat(cookies.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);

        // Beside the fresh copy: no side file of the old database, no scratch folder.
        EXPECT_EQ(entriesOf(cookies.parent_path()), std::vector<std::string>{"Cookies"});
        EXPECT_EQ(entriesOf(f.tmp / "data/Trash/files"),
                  (std::vector<std::string>{"Cookies", "Cookies-shm", "Cookies-wal"}));
        // The original in the Trash is whole: with its log it still holds every cookie.
        SQLiteReader::backup(f.trash("Cookies"), f.tmp / "restored");
        EXPECT_EQ(SQLiteReader(f.tmp / "restored").rows("SELECT count(*) FROM cookies"), (std::vector<Row>{{"5"}}));
    }
}

// A browser's folder that is a link, to a folder of the home or outside it (as
// to another disk), is listed and cleaned by where it leads; its profile is
// listed once, though both of Firefox's places lead to it.
TEST(PrivacyCleaning, AProfileReachedThroughALinkIsCleanedWhereItIs) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> links; // in the home -> kept at, "~/" for the home
        std::string database;                                   // kept at, with `table` in it
        std::string table;
        std::string cache; // kept at
    };
    const std::vector<Case> cases{
        {"Firefox's old place linked to its new one",
         {{".mozilla", "~/.config/mozilla"}},
         "~/.config/mozilla/firefox/p.default/places.sqlite",
         "moz_places",
         "~/.cache/mozilla/firefox/p.default/cache2"},
        {"Firefox's folder on another disk",
         {{".mozilla", "mozilla"}},
         "mozilla/firefox/p.default/places.sqlite",
         "moz_places",
         "~/.cache/mozilla/firefox/p.default/cache2"},
        {"Chromium and its cache elsewhere",
         {{".config/chromium", "chromium"}, {".cache/chromium", "chromium-cache"}},
         "chromium/Default/History",
         "urls",
         "chromium-cache/Default/Cache"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Cleaning f;
        TempFolder elsewhere;
        auto at = [&](const std::string& place) {
            return place.starts_with("~/") ? f.home / place.substr(2) : elsewhere / place;
        };
        const fs::path kept = at(c.database);
        fs::create_directories(kept.parent_path());
        std::ofstream(kept, std::ios::trunc).flush();
        // Firefox keeps the places its bookmarks point to: none here.
        SQLiteReader(SQLiteReader::WritablePath{kept})
            .exec(both(table(c.table, 2), {"CREATE TABLE moz_bookmarks (fk INTEGER)"}));
        const fs::path cache = at(c.cache);
        fs::create_directories(cache);
        std::ofstream(cache / "entry", std::ios::trunc) << "cached";
        for (const auto& [link, target] : c.links) {
            fs::create_directories((f.home / link).parent_path());
            fs::create_symlink(at(target), f.home / link);
        }

        const PrivacyScanner scanner(PrivacyScanner::Layout::freedesktop());
        ScanContext context(Scope({f.home.path()}), Exclusions());
        scanner.scan(context);
        const auto items = context.snapshot().items;
        std::vector<URL> found;
        for (const auto& item : items) found.push_back(item.url);
        EXPECT_EQ(found, (std::vector<URL>{realPath(kept), realPath(cache)}));
        ASSERT_EQ(items.size(), 2u);
        EXPECT_EQ(items[0].badge, "2 entries");

        const LogEntry cleaned = f.remove(scanner, items[0]);
        EXPECT_EQ(cleaned.outcome, Outcome::movedToTrash) << cleaned.reason.value_or("");
        EXPECT_EQ(cleaned.reason, "fresh copy without 2 entries · fresh copy in place");
        EXPECT_EQ(SQLiteReader(kept).rows("SELECT count(*) FROM " + c.table), (std::vector<Row>{{"0"}}));
        const LogEntry emptied = f.remove(scanner, items[1]);
        EXPECT_EQ(emptied.outcome, Outcome::movedToTrash) << emptied.reason.value_or("");
        EXPECT_FALSE(fs::exists(cache));
        // The links themselves stay as the user made them.
        for (const auto& [link, target] : c.links) EXPECT_TRUE(fs::is_symlink(f.home / link));
    }
}

// The scan found the history through a link to another disk; the link then
// leads elsewhere. The database can't be cleaned by the statements of a
// profile no longer found, and goes nowhere whole, bookmarks and all: the run
// skips it when it asks first, and fails it when it only prepares it.
TEST(PrivacyCleaning, AProfileWhoseLinkLeadsElsewhereSinceTheScanIsNeverMovedWhole) {
    const std::string reason = "no cleaned copy could be made (its profile is no longer where the scan found it); "
                               "the database was left as it is";
    for (const bool rechecked : {true, false}) {
        SCOPED_TRACE(rechecked ? "asked before the removal" : "only prepared");
        Cleaning f;
        TempFolder disk2;
        const fs::path places = database(disk2, "mozilla/firefox/p1/places.sqlite",
                                         both(table("moz_places", 3), {"CREATE TABLE moz_bookmarks (fk INTEGER)",
                                                                       "INSERT INTO moz_bookmarks VALUES (1)"}));
        fs::create_symlink(disk2 / "mozilla", f.home / ".mozilla");
        const PrivacyScanner scanner(PrivacyScanner::Layout::freedesktop());
        const ScanItem item = [&] {
            ScanContext context(Scope({f.home.path()}), Exclusions());
            scanner.scan(context);
            for (const auto& found : context.snapshot().items)
                if (found.url == places) return found;
            ADD_FAILURE() << "not listed: " << places;
            return ScanItem{};
        }();
        const auto before = readFile(places);

        fs::remove(f.home / ".mozilla");
        fs::create_directories(disk2 / "elsewhere/firefox");
        fs::create_symlink(disk2 / "elsewhere", f.home / ".mozilla");
        const auto report = f.trash(scanner, item, rechecked);
        ASSERT_EQ(report.entries.size(), 1u);
        EXPECT_EQ(report.entries[0].outcome, rechecked ? Outcome::skippedChangedSinceScan : Outcome::failed);
        EXPECT_EQ(report.entries[0].reason, reason);
        EXPECT_EQ(readFile(places), before);
        EXPECT_EQ(entriesOf(places.parent_path()), std::vector<std::string>{"places.sqlite"});
        EXPECT_FALSE(fs::exists(f.tmp / "data/Trash/files"));
    }
}

TEST(PrivacyCleaning, PutBackBringsTheOriginalBackInPlaceOfTheFreshCopy) {
    Cleaning f;
    const fs::path history =
        database(f.home, ".config/microsoft-edge/Profile 2/History", both(table("urls", 3), table("meta", 1)));
    const auto original = readFile(history);
    const PrivacyScanner scanner(PrivacyScanner::Layout::freedesktop());
    const ScanItem item = f.scanned(scanner, ".config/microsoft-edge/Profile 2/History");
    EXPECT_EQ(item.category, "Edge · Profile 2");
    const auto report = f.trash(scanner, item);
    ASSERT_EQ(report.entries.at(0).reason, "fresh copy without 3 entries · fresh copy in place");
    EXPECT_EQ(SQLiteReader(history).rows("SELECT count(*) FROM urls"), (std::vector<Row>{{"0"}}));
    EXPECT_EQ(SQLiteReader(history).rows("SELECT count(*) FROM meta"), (std::vector<Row>{{"1"}}));

    const auto back = f.executor.putBackAll(report);
    EXPECT_EQ(back.entries.at(0).outcome, Outcome::putBack);
    EXPECT_EQ(readFile(history), original);
}

// A Chromium History in write-ahead-log mode, eight URLs of which five are
// only in its "-wal": the database and its side files go to the Trash as one
// item and come back as one. When a browser wrote to the cleaned copy since, the
// copy is someone's work: Put Back leaves it, and the original waits whole in
// the Trash beside its log.
TEST(PrivacyCleaning, AHistoryInWriteAheadLogModeGoesAndComesBackWithItsLog) {
    for (const bool browserWroteSince : {false, true}) {
        SCOPED_TRACE(browserWroteSince ? "the browser wrote to the cleaned copy" : "the cleaned copy untouched");
        Cleaning f;
        const fs::path history = f.home / ".config/google-chrome/Default/History";
        fs::create_directories(history.parent_path());
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(history.c_str(), &db), SQLITE_OK);
        run(db, "PRAGMA journal_mode=WAL; CREATE TABLE meta (key TEXT, value TEXT);"
                "CREATE TABLE urls (id INTEGER PRIMARY KEY, url TEXT);"
                "CREATE TABLE visits (id INTEGER PRIMARY KEY, url INTEGER);"
                "INSERT INTO meta VALUES ('version', '67');"
                "INSERT INTO urls (url) VALUES ('https://a.example/'), ('https://b.example/'), ('https://c.example/');"
                "PRAGMA wal_checkpoint(TRUNCATE)");
        sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        run(db, "PRAGMA wal_autocheckpoint=0;"
                "INSERT INTO urls (url) VALUES ('https://d.example/'), ('https://e.example/'), ('https://f.example/'),"
                "('https://g.example/'), ('https://h.example/');"
                "INSERT INTO visits (url) SELECT id FROM urls");
        sqlite3_close(db);
        ASSERT_TRUE(fs::exists(history.string() + "-wal"));
        const std::vector<Row> everyURL{{"https://a.example/"}, {"https://b.example/"}, {"https://c.example/"},
                                        {"https://d.example/"}, {"https://e.example/"}, {"https://f.example/"},
                                        {"https://g.example/"}, {"https://h.example/"}};
        const std::string urls = "SELECT url FROM urls ORDER BY id";
        const PrivacyScanner scanner(PrivacyScanner::Layout::freedesktop());
        const ScanItem item = f.scanned(scanner, ".config/google-chrome/Default/History");
        // Its size is all that goes: the database with its log and the log's index.
        int64_t everyFile = 0;
        for (const char* suffix : {"", "-wal", "-shm"})
            everyFile += static_cast<int64_t>(fs::file_size(history.string() + suffix));
        EXPECT_EQ(item.logicalSize, everyFile);
        EXPECT_EQ(item.ownLogicalSize(), static_cast<int64_t>(fs::file_size(history)));
        // Its URLs, five only in the log; the row and the cleaning name the same eight.
        EXPECT_EQ(item.badge, "8 entries");

        const auto report = f.trash(scanner, item);
        ASSERT_EQ(report.entries.size(), 1u);
        const LogEntry& entry = report.entries[0];
        ASSERT_EQ(entry.outcome, Outcome::movedToTrash);
        EXPECT_EQ(entry.reason, "fresh copy without 8 entries · fresh copy in place");
        EXPECT_EQ(entry.size, item.allocatedSize);
        EXPECT_EQ(entry.freshCopy, true);
        EXPECT_EQ(entry.sideFiles, "-wal -shm");
        auto logged = f.executor.log->entries(Date::now());
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_EQ(logged[0].sideFiles, "-wal -shm");
        EXPECT_EQ(logged[0].freshCopyIdentity, entry.freshCopyIdentity);
        EXPECT_EQ(entriesOf(f.tmp / "data/Trash/files"),
                  (std::vector<std::string>{"History", "History-shm", "History-wal"}));
        EXPECT_EQ(entriesOf(f.tmp / "data/Trash/info"),
                  (std::vector<std::string>{"History-shm.trashinfo", "History-wal.trashinfo", "History.trashinfo"}));
        EXPECT_EQ(readFile(f.tmp / "data/Trash/info/History-wal.trashinfo").find("Path=" + trashInfoPath(history.string() + "-wal") + "\n"),
                  std::string("[Trash Info]\n").size());

        if (browserWroteSince) {
            // A second connection, left open as by a browser still running.
            sqlite3* browser = nullptr;
            ASSERT_EQ(sqlite3_open(history.c_str(), &browser), SQLITE_OK);
            sqlite3_db_config(browser, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
            run(browser, "PRAGMA wal_autocheckpoint=0; INSERT INTO urls (url) VALUES ('https://new.example/')");
            sqlite3_close(browser);
            ASSERT_TRUE(fs::exists(history.string() + "-wal"));
        }

        const auto back = f.executor.putBackAll(report);

        ASSERT_EQ(back.entries.size(), 1u);
        EXPECT_EQ(opened(history, "PRAGMA integrity_check"), (std::vector<Row>{{"ok"}}));
        if (!browserWroteSince) {
            EXPECT_EQ(back.entries[0].outcome, Outcome::putBack);
            EXPECT_EQ(opened(history, urls), everyURL);
            EXPECT_EQ(opened(history, "SELECT count(*) FROM visits"), (std::vector<Row>{{"8"}}));
            EXPECT_TRUE(entriesOf(f.tmp / "data/Trash/files").empty());
            EXPECT_TRUE(entriesOf(f.tmp / "data/Trash/info").empty());
            // The fresh copy's removal, then the Put Back.
            EXPECT_EQ(f.executor.log->entries(Date::now()).size(), 3u);
        } else {
            EXPECT_EQ(back.entries[0].outcome, Outcome::putBackFailed);
            EXPECT_EQ(back.entries[0].reason, "something else is now at the original location");
            EXPECT_EQ(opened(history, urls), (std::vector<Row>{{"https://new.example/"}}));
            // Opened where it lies, with its log beside it: every URL is still there.
            EXPECT_EQ(opened(f.trash("History"), "PRAGMA integrity_check"), (std::vector<Row>{{"ok"}}));
            EXPECT_EQ(opened(f.trash("History"), urls), everyURL);
            EXPECT_EQ(f.executor.log->entries(Date::now()).size(), 2u);
        }
    }
}

TEST(PrivacyCleaning, FirefoxHistoryKeepsBookmarkedPlacesAndAMissingTableIsPassedOver) {
    for (const auto& places : bothLayouts()) {
        SCOPED_TRACE(places.name);
        Cleaning f;
        const TempFolder& home = f.home;
        const std::string profile = places.firefox + "/x1.default-esr/";
        // No moz_inputhistory: that statement is skipped, the others run.
        database(home, profile + "places.sqlite",
                 both(both(table("moz_places", 5), table("moz_historyvisits", 7)),
                      both(table("moz_annos", 1),
                           {"CREATE TABLE moz_bookmarks (id INTEGER PRIMARY KEY, fk INTEGER, title TEXT)",
                            "INSERT INTO moz_bookmarks (fk, title) VALUES (2, 'two'), (4, 'four'), (NULL, 'a folder')"})));
        const PrivacyScanner scanner(places.layout);
        const ScanItem item = f.scanned(scanner, profile + "places.sqlite");
        // The places that stay for their bookmarks are no entries the row
        // counts, nor are the visits and annotations the cleaning takes with
        // the others: both name the same three places.
        EXPECT_EQ(item.badge, "3 entries");
        const LogEntry entry = f.remove(scanner, item);

        EXPECT_EQ(entry.reason, "fresh copy without 3 entries · fresh copy in place");
        SQLiteReader fresh(f.home / profile / "places.sqlite");
        EXPECT_EQ(fresh.rows("SELECT id FROM moz_places ORDER BY id"), (std::vector<Row>{{"2"}, {"4"}}));
        EXPECT_EQ(fresh.rows("SELECT count(*) FROM moz_bookmarks"), (std::vector<Row>{{"3"}}));
        EXPECT_EQ(fresh.rows("SELECT count(*) FROM moz_historyvisits"), (std::vector<Row>{{"0"}}));
    }
}

// A database its browser still holds, or one whose crashed transaction waits
// in its journal, gives no copy: the item fails, and the database and its side
// files stay exactly where they were.
TEST(PrivacyCleaning, ACopyFailureLeavesTheOriginalInPlaceAndSaysWhy) {
    struct Case {
        const char* what;
        std::function<std::function<void()>(const fs::path&)> arrange; // returns what ends it
        const char* reason;
        const char* sideFile;
    };
    const Case cases[] = {
        {"the browser holds it",
         [](const fs::path& path) -> std::function<void()> {
             auto browser = std::make_shared<SQLiteReader>(SQLiteReader::WritablePath{path});
             browser->exec({"BEGIN EXCLUSIVE", "DELETE FROM urls"});
             return [browser] { browser->exec({"ROLLBACK"}); };
         },
         "no cleaned copy could be made (database is locked); the database was left as it is", "-journal"},
        {"a crash left a hot journal",
         [](const fs::path& path) -> std::function<void()> {
             crashedInATransaction(path);
             return [] {};
         },
         "no cleaned copy could be made (attempt to write a readonly database); the database was left as it is",
         "-journal"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Cleaning f;
        const TempFolder& home = f.home;
        const fs::path history = database(home, ".config/chromium/Default/History", table("urls", 3));
        const PrivacyScanner scanner(PrivacyScanner::Layout::freedesktop());
        auto end = c.arrange(history);
        ASSERT_TRUE(fs::exists(history.string() + c.sideFile));
        const ScanItem item = f.scanned(scanner, ".config/chromium/Default/History");
        const auto before = readFile(history);
        const auto journal = readFile(history.string() + c.sideFile);

        const LogEntry entry = f.remove(scanner, item);
        EXPECT_EQ(entry.outcome, Outcome::failed);
        EXPECT_EQ(entry.reason, c.reason);
        EXPECT_EQ(readFile(history), before);
        EXPECT_EQ(readFile(history.string() + c.sideFile), journal);
        EXPECT_EQ(entriesOf(history.parent_path()),
                  (std::vector<std::string>{"History", std::string("History") + c.sideFile}));
        EXPECT_FALSE(fs::exists(f.tmp / "data/Trash/files"));
        end();
    }
}

// Writes into any file past `bytes` fail, as on a full disk, while it lives.
struct FullDisk {
    rlimit before{};
    void (*signal)(int) = SIG_DFL;
    explicit FullDisk(rlim_t bytes) {
        EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
        // A write past the limit then fails (EFBIG) instead of ending the program.
        signal = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = before;
        limited.rlim_cur = std::min(bytes, before.rlim_max);
        EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    }
    ~FullDisk() {
        ::setrlimit(RLIMIT_FSIZE, &before);
        std::signal(SIGXFSZ, signal);
    }
};

// Everything in a folder, each file by what would tell it changed (its bytes by their hash).
std::map<std::string, std::string> filesIn(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& name : entriesOf(folder)) {
        struct stat st {};
        EXPECT_EQ(::lstat((folder / name).c_str(), &st), 0) << name;
        files[name] = std::to_string(st.st_ino) + " " + std::to_string(st.st_size) + " " +
                      std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + " " +
                      std::to_string(st.st_mode) + " " + std::to_string(std::hash<std::string>{}(readFile(folder / name)));
    }
    return files;
}

// A cleaning that fails on a full disk leaves the database and whatever stood
// beside it as they were, and adds nothing: read under locks, a database in
// write-ahead-log mode would have gained a log and its index, which stay.
TEST(PrivacyCleaning, ACleaningFailedOnAFullDiskLeavesTheProfileAsItWas) {
    struct Case {
        const char* what;
        bool logLeft;
        bool indexLeft;
    };
    const Case cases[] = {
        {"closed cleanly", false, false},
        {"a log and its index left", true, true},
        {"a log left without its index", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Cleaning f;
        const fs::path places = f.home / ".mozilla/firefox/x1.default-esr/places.sqlite";
        fs::create_directories(places.parent_path());
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(places.c_str(), &db), SQLITE_OK);
        // Larger than the disk has room for.
        run(db, "PRAGMA journal_mode=WAL; CREATE TABLE moz_bookmarks (id INTEGER PRIMARY KEY, fk INTEGER);"
                "CREATE TABLE moz_places (id INTEGER PRIMARY KEY, url BLOB);"
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
                "INSERT INTO moz_places (url) SELECT randomblob(200) FROM n");
        if (c.logLeft) {
            sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
            run(db, "PRAGMA wal_autocheckpoint=0; INSERT INTO moz_places (url) VALUES ('in the log')");
        }
        sqlite3_close(db);
        if (!c.indexLeft) fs::remove(places.string() + "-shm");
        ASSERT_EQ(fs::exists(places.string() + "-wal"), c.logLeft);
        const PrivacyScanner scanner(PrivacyScanner::Layout::freedesktop());
        const ScanItem item = f.scanned(scanner, ".mozilla/firefox/x1.default-esr/places.sqlite");
        EXPECT_EQ(item.badge, c.logLeft ? "2,001 entries" : "2,000 entries");
        const auto before = filesIn(places.parent_path());

        LogEntry entry;
        {
            FullDisk full(128 * 1024);
            entry = f.remove(scanner, item);
        }
        EXPECT_EQ(entry.outcome, Outcome::failed);
        EXPECT_TRUE(entry.reason.value_or("").starts_with("no cleaned copy could be made (")) << entry.reason.value_or("");
        EXPECT_EQ(filesIn(places.parent_path()), before);
    }
}

// A side file that cannot go to the Trash would be read into the fresh copy as
// its own log: the database stays, and its cleaned copy is removed at once. Nor
// is a copy put in place beside a side file left behind, or over anything that
// meanwhile took the database's place.
TEST(PrivacyCleaning, NoFreshCopyBesideALeftoverSideFileOrOverSomethingNew) {
    Cleaning f;
    const TempFolder& home = f.home;
    database(home, ".config/vivaldi/Default/History", table("urls", 1));
    const fs::path cookies = f.home / ".config/vivaldi/Default/Network/Cookies";
    killedBrowsersCookies(cookies);
    const PrivacyScanner scanner(PrivacyScanner::Layout::freedesktop());
    const ScanItem item = f.scanned(scanner, ".config/vivaldi/Default/Network/Cookies");
    // The log can't follow the database into the Trash: the database stays, and
    // so does nothing of its cleaned copy.
    platform::FileFacts noLog = platform::FileFacts::live();
    noLog.renameNoReplace = [](const platform::Place& from, const platform::Place& to) {
        if (to.path.ends_with("-wal")) return EACCES;
        return platform::FileFacts::live().renameNoReplace(from, to);
    };
    f.files = &noLog;
    const LogEntry entry = f.remove(scanner, item);
    f.files = nullptr;
    EXPECT_EQ(entry.outcome, Outcome::failed);
    EXPECT_NE(entry.freshCopy, true);
    EXPECT_EQ(entriesOf(cookies.parent_path()), (std::vector<std::string>{"Cookies", "Cookies-shm", "Cookies-wal"}));
    EXPECT_TRUE(entriesOf(f.tmp / "data/Trash/files").empty());
    EXPECT_TRUE(entriesOf(f.tmp / "data/Trash/info").empty());
    SQLiteReader::backup(cookies, f.tmp / "whole");
    EXPECT_EQ(SQLiteReader(f.tmp / "whole").rows("SELECT count(*) FROM cookies"), (std::vector<Row>{{"5"}}));

    // A side file that is still there once the database has gone keeps the copy out.
    EXPECT_EQ(scanner.prepareRemoval(item), "fresh copy without 5 entries");
    fs::rename(cookies, f.tmp / "gone");
    fs::remove(cookies.string() + "-shm");
    EXPECT_EQ(scanner.afterRemoval(item),
              "no fresh copy (" + cookies.string() + "-wal: File exists); the browser makes a new file");
    EXPECT_EQ(entriesOf(cookies.parent_path()), std::vector<std::string>{"Cookies-wal"});

    // Prepared twice: the first copy is dropped. Then a new database takes the place.
    fs::remove(cookies.string() + "-wal");
    database(home, ".config/vivaldi/Default/Network/Cookies", table("cookies", 2));
    const PrivacyScanner plain(PrivacyScanner::Layout::freedesktop());
    const ScanItem again = f.scanned(plain, ".config/vivaldi/Default/Network/Cookies");
    EXPECT_EQ(plain.prepareRemoval(again), "fresh copy without 2 entries");
    EXPECT_EQ(plain.prepareRemoval(again), "fresh copy without 2 entries");
    auto scratch = entriesOf(cookies.parent_path());
    ASSERT_EQ(scratch.size(), 2u);
    EXPECT_TRUE(scratch[0].starts_with(PrivacyScanner::scratchPrefix)) << scratch[0];
    fs::rename(cookies, f.tmp / "moved away");
    home.write(".config/vivaldi/Default/Network/Cookies", "the browser's new file");
    EXPECT_EQ(plain.afterRemoval(again), "no fresh copy (File exists); the browser makes a new file");
    EXPECT_EQ(readFile(cookies), "the browser's new file");
    EXPECT_EQ(entriesOf(cookies.parent_path()), std::vector<std::string>{"Cookies"});
    EXPECT_EQ(plain.afterRemoval(again), std::nullopt); // the record is gone
}

// A Trash name one of the database's side files needs is taken by someone
// else's entry: the database and its side files take the next name free for all
// of them, and the clean goes ahead, again and again, never blocked.
TEST(PrivacyCleaning, ATakenTrashNameOfASideFileDoesNotBlockTheClean) {
    Cleaning f;
    database(f.home, ".config/vivaldi/Default/History", table("urls", 1));
    const fs::path cookies = f.home / ".config/vivaldi/Default/Network/Cookies";
    f.tmp.write("data/Trash/info/Cookies-wal.trashinfo", "[Trash Info]\nPath=/elsewhere/Cookies-wal\n");
    const PrivacyScanner scanner(PrivacyScanner::Layout::freedesktop());
    for (const char* name : {"Cookies 2", "Cookies 3"}) {
        SCOPED_TRACE(name);
        killedBrowsersCookies(cookies);
        const LogEntry entry = f.remove(scanner, f.scanned(scanner, ".config/vivaldi/Default/Network/Cookies"));
        EXPECT_EQ(entry.outcome, Outcome::movedToTrash);
        EXPECT_EQ(entry.destination, f.trash(name).string());
        EXPECT_EQ(entry.freshCopy, true);
        EXPECT_TRUE(fs::exists(f.trash(std::string(name) + "-wal")));
        EXPECT_EQ(entriesOf(cookies.parent_path()), std::vector<std::string>{"Cookies"});
        fs::remove(cookies);
    }
    EXPECT_EQ(readFile(f.tmp / "data/Trash/info/Cookies-wal.trashinfo"), "[Trash Info]\nPath=/elsewhere/Cookies-wal\n");
}

// The cleaned copy is a full copy of the user's history beside the browser's
// files. Killed once the copy is made, before the database has gone and after,
// the next start removes the scratch folder and leaves the database whole: in
// its place, or in the Trash with its line.
TEST(PrivacyCleaning, AKillDuringTheCleanLeavesNoScratchFolderAfterRecovery) {
    enum class Kill { copyMade, databaseInTheTrash, copyInPlace };
    for (const Kill kill : {Kill::copyMade, Kill::databaseInTheTrash, Kill::copyInPlace}) {
        SCOPED_TRACE(kill == Kill::copyMade             ? "killed once the copy is made"
                     : kill == Kill::databaseInTheTrash ? "killed with the database in the Trash"
                                                        : "killed once the copy is in place");
        Cleaning f;
        const fs::path history = database(f.home, ".config/chromium/Default/History", table("urls", 4));
        const fs::path profile = history.parent_path();
        const auto original = readFile(history);
        const ScanItem item = f.scanned(PrivacyScanner(), ".config/chromium/Default/History");
        auto scratchFolders = [&] {
            std::vector<std::string> found;
            for (const auto& name : entriesOf(profile))
                if (name.starts_with(PrivacyScanner::scratchPrefix)) found.push_back(name);
            return found;
        };

        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const platform::FileFacts& live = platform::FileFacts::live();
            platform::FileFacts facts = live;
            // The database's values are read once its copy is made; the copy is
            // put in place by a rename out of its folder.
            facts.values = [&](const platform::Place& place) {
                if (kill == Kill::copyMade && !scratchFolders().empty()) ::raise(SIGKILL);
                return live.values(place);
            };
            facts.renameNoReplace = [&](const platform::Place& from, const platform::Place& to) {
                const bool putInPlace = from.path.find(PrivacyScanner::scratchPrefix) != std::string_view::npos;
                if (kill == Kill::databaseInTheTrash && putInPlace) ::raise(SIGKILL);
                const int error = live.renameNoReplace(from, to);
                if (kill == Kill::copyInPlace && putInPlace) ::raise(SIGKILL);
                return error;
            };
            try {
                f.trash(PrivacyScanner(PrivacyScanner::Layout::freedesktop(), facts), item);
            } catch (...) {
                ::_exit(2);
            }
            ::_exit(0); // never killed
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        ASSERT_EQ(scratchFolders().size(), 1u);

        const auto recovered = Recovery::recover(*f.executor.log);

        EXPECT_TRUE(scratchFolders().empty());
        EXPECT_EQ(entriesOf(MoveJournal::folder(*f.executor.log)), std::vector<std::string>{});
        if (kill == Kill::copyMade) {
            EXPECT_TRUE(recovered.empty());
            EXPECT_EQ(readFile(history), original);
            EXPECT_EQ(entriesOf(profile), std::vector<std::string>{"History"});
        } else if (kill == Kill::databaseInTheTrash) {
            ASSERT_EQ(recovered.size(), 1u);
            EXPECT_EQ(recovered[0].outcome, Outcome::movedToTrash);
            EXPECT_EQ(readFile(f.trash("History")), original);
            EXPECT_TRUE(entriesOf(profile).empty());
        } else {
            // The line says the cleaned copy is a fresh one: Put Back removes it
            // and brings the original back.
            ASSERT_EQ(recovered.size(), 1u);
            EXPECT_EQ(recovered[0].outcome, Outcome::movedToTrash);
            EXPECT_EQ(recovered[0].freshCopy, true);
            EXPECT_TRUE(recovered[0].freshCopyIdentity);
            ActionReport report;
            report.entries = f.executor.log->entries(Date::now());
            const auto back = f.executor.putBackAll(report);
            ASSERT_EQ(back.entries.size(), 1u);
            EXPECT_EQ(back.entries[0].outcome, Outcome::putBack);
            EXPECT_EQ(readFile(history), original);
            EXPECT_TRUE(entriesOf(f.tmp / "data/Trash/files").empty());
        }
    }
}

// Items that are not databases are moved whole, without a note.
TEST(PrivacyCleaning, FilesAndFoldersWithoutClearingStatementsGetNoNote) {
    Cleaning f;
    const TempFolder& home = f.home;
    database(home, "Library/Safari/History.db", table("history_items", 1));
    home.write("Library/Safari/LastSession.plist", "<plist/>");
    home.write("Library/Cookies/Cookies.binarycookies", "cookie");
    home.write("Library/Caches/Google/Chrome/Default/Cache/data_0", "cache");
    database(home, "Library/Application Support/Google/Chrome/Default/History", table("urls", 1));
    const PrivacyScanner scanner(test::macPrivacyLayout());
    for (const char* rel : {"Library/Safari/LastSession.plist", "Library/Cookies/Cookies.binarycookies",
                            "Library/Caches/Google/Chrome/Default/Cache"}) {
        const ScanItem item = f.scanned(scanner, rel);
        EXPECT_EQ(scanner.prepareRemoval(item), std::nullopt) << rel;
        EXPECT_EQ(scanner.afterRemoval(item), std::nullopt) << rel;
        EXPECT_TRUE(fs::exists(f.home / rel)) << rel;
    }
    // A database whose tags name no browser has no target: it is not
    // removed, whole or cleaned.
    ScanItem stray = f.scanned(scanner, "Library/Safari/History.db");
    stray.tags["browser"] = "netscape";
    EXPECT_EQ(scanner.target(stray), std::nullopt);
    const std::string refused =
        "no cleaned copy could be made (its profile is no longer where the scan found it); the database was left as it is";
    EXPECT_EQ(scanner.recheck(stray), refused);
    try {
        scanner.prepareRemoval(stray);
        ADD_FAILURE() << "prepared for a removal whole";
    } catch (const UserError& error) {
        EXPECT_EQ(std::string(error.what()), refused);
    }
}

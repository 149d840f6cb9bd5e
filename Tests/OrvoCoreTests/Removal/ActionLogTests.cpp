/*
 * Tests the append-only JSON-lines action log: how entries are written (sorted keys, one line
 * each, private permissions), read back (unreadable lines skipped, times cut to the second),
 * expired by retention with a rewrite of the file, and exported as CSV. Later tests check that
 * lines stay whole when several processes append and rewrite at once, when a writer is killed, and
 * when another process holds the log's lock while stopped. A StoppedHolder takes that flock and is
 * suspended, and endsWhileHeld bounds how long work may wait on it. Each test works in its own
 * TempFolder and shares no state with the others.
 */
#include "ActionLogTestParts.hpp"
#include "ExecutorFixture.hpp"

#include "OrvoCore/Removal/ActionLog.hpp"
#include "OrvoCore/Removal/MoveJournal.hpp"
#include "OrvoCore/Removal/Recovery.hpp"
#include "Platform/ItemPrint.hpp"
#include "Platform/Errors.hpp"
#include "Platform/Json.hpp"
#include "Platform/TextServices.hpp"
#include "Support/KilledRun.hpp"
#include "Support/TempFolder.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fcntl.h>
#include <future>
#include <csignal>
#include <fstream>
#include <iostream>
#include <map>
#include <gtest/gtest.h>
#include <set>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace orvo;
namespace fs = std::filesystem;
using test::actionA;
using test::actionB;
using test::appendOrRewriteUntil;
using test::entry;
using test::may1;
using test::startTogether;

namespace {

// Builds one raw log line by hand so a test can plant lines the log's own writer would not
// produce, such as other outcomes, fractional or offset times, or cut-off text. path and time are
// pasted in unescaped, so callers pass JSON-ready text such as "\\/kept1".
std::string line(const std::string& path, const std::string& time, const std::string& outcome = "movedToTrash") {
    return R"({"action":"trash","actionID":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","module":"Junk","originalPath":")" +
           path + R"(","outcome":")" + outcome + R"(","size":1,"time":")" + time + R"(","timeZone":"UTC"})";
}

// Passes only if f throws a LogError of the given kind. Returning normally records a failure, and
// an exception of any other type escapes to the test.
template <class F>
void expectLogError(LogError::Kind kind, F&& f) {
    try {
        f();
        ADD_FAILURE() << "no error";
    } catch (const LogError& error) {
        EXPECT_EQ(error.kind(), kind);
    }
}

} // namespace

TEST(ActionLog, AppendsWriteOneSortedLinePerEntryEachEndingInALineFeed) {
    test::TempFolder tmp;
    ActionLog log(tmp / "Logs", std::nullopt);
    // The log file is always actions.jsonl inside the folder given to the constructor.
    EXPECT_EQ(log.file, tmp / "Logs" / "actions.jsonl");
    log.append({});
    EXPECT_FALSE(fs::exists(log.file)); // an empty batch does nothing at all

    auto first = entry("/Users/a/Library/Caches/x");
    first.destination = "/Users/a/.Trash/x";
    first.reason = "a \"quoted\" note";
    first.contentHash = "abc123";
    first.trashIdentity = "16777220:42";
    first.wasLocked = false;
    first.freshCopy = true;
    auto second = entry("/b", Outcome::skippedInUse, actionB, may1.addingSeconds(1));
    log.append({first});
    log.append({second});

    // Keys come out in sorted order and slashes are escaped as \/. The optional fields set on the
    // first entry are written, while those unset on the second are left out entirely rather than
    // written as null. Each append ends its line with a line feed.
    EXPECT_EQ(test::readFile(log.file),
              R"({"action":"trash","actionID":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","contentHash":"abc123",)"
              R"("destination":"\/Users\/a\/.Trash\/x","freshCopy":true,"module":"Junk",)"
              R"("originalPath":"\/Users\/a\/Library\/Caches\/x","outcome":"movedToTrash",)"
              R"("reason":"a \"quoted\" note","size":4096,"time":"2024-05-01T12:00:00Z","timeZone":"Europe\/Paris",)"
              R"("trashIdentity":"16777220:42","wasLocked":false})"
              "\n"
              R"({"action":"trash","actionID":"00000000-0000-4000-8000-0000000000AB","module":"Junk",)"
              R"("originalPath":"\/b","outcome":"skippedInUse","size":4096,"time":"2024-05-01T12:00:01Z",)"
              R"("timeZone":"Europe\/Paris"})"
              "\n");
    EXPECT_EQ(log.entries(may1), (std::vector<LogEntry>{first, second}));

    // The append created both the folder and the file, and the checks below require owner-only
    // modes on each.
    struct stat st {};
    ASSERT_EQ(stat(log.file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat((tmp / "Logs").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(ActionLog, AnEntryReadsBackEqualWithItsTimeCutToTheSecond) {
    test::TempFolder tmp;
    ActionLog log(tmp.path(), std::nullopt);
    // The time has a fractional part of .75 seconds, which the file keeps only to the whole
    // second.
    auto plain = entry("/a", Outcome::failed, actionA, Date{736257600.75});
    plain.timeZone = "";
    log.append({plain});
    // An unset reason writes no key at all.
    EXPECT_EQ(test::readFile(log.file).find("reason"), std::string::npos);
    auto read = log.entries(Date::now());
    ASSERT_EQ(read.size(), 1u);
    auto expected = plain;
    expected.time = Date{736257600};
    EXPECT_EQ(read[0], expected);
    // An optional flag that was never set reads back as empty, so absence survives the round trip.
    EXPECT_FALSE(read[0].wasLocked.has_value()); // absent stays absent, not false
}

TEST(ActionLog, NewEntriesTakeTheSystemTimeZone) {
    // The LogEntry constructor reads the zone from TZ when it runs, so TZ is set just before it
    // and restored right after, before any assertion can end the test.
    const char* saved = std::getenv("TZ");
    std::optional<std::string> previous = saved ? std::optional<std::string>(saved) : std::nullopt;
    ::setenv("TZ", "America/New_York", 1);
    LogEntry e(actionA, may1, "Junk", Destination::evict, "/a", 1, std::nullopt, Outcome::evicted, std::nullopt,
               std::nullopt);
    previous ? ::setenv("TZ", previous->c_str(), 1) : ::unsetenv("TZ");
    EXPECT_EQ(e.timeZone, "America/New_York");
    // Entries built by the constructor leave trashIdentity, wasLocked and freshCopy empty.
    EXPECT_FALSE(e.trashIdentity || e.wasLocked || e.freshCopy);
}

TEST(ActionLog, ALinkAtTheLogsPathIsRefusedAndItsTargetLeftAlone) {
    test::TempFolder tmp;
    auto target = tmp.write("target.txt", "precious\n");
    // One pass puts a link to a real file at the log's path, the other a link to a path that does
    // not exist. Each pass uses its own folder.
    for (bool dangling : {false, true}) {
        ActionLog log(tmp / (dangling ? "dangling" : "linked"), ActionLog::defaultRetention);
        fs::create_symlink(dangling ? tmp / "missing" : target, log.file);
        expectLogError(LogError::Kind::notAFile, [&] { log.append({entry("/a")}); });
        expectLogError(LogError::Kind::notAFile, [&] { log.entries(may1); });
        expectLogError(LogError::Kind::notAFile, [&] { log.exportCSV(tmp / "out.csv"); });
        // Refusing the link must neither write through it to the target nor create the dangling
        // link's target or the CSV.
        EXPECT_EQ(test::readFile(target), "precious\n");
        EXPECT_FALSE(fs::exists(tmp / "missing"));
        EXPECT_FALSE(fs::exists(tmp / "out.csv"));
    }
    // The message shown to the user names the full path of the log file.
    try {
        ActionLog log(tmp / "linked", std::nullopt);
        log.append({entry("/a")});
    } catch (const LogError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "The action log at " + (tmp / "linked" / "actions.jsonl").string() +
                      " isn't a plain file, so nothing was changed.");
    }
}

TEST(ActionLog, AFailedFlushIsAnErrorNotASuccess) {
    // A FIFO takes the bytes but cannot be flushed to a disk.
    test::TempFolder tmp;
    ActionLog log(tmp.path(), std::nullopt);
    // A FIFO at the log's path accepts the write, but the flush fails, which must surface as
    // notFlushed. Nothing readable is left behind afterwards.
    ASSERT_EQ(mkfifo(log.file.c_str(), 0600), 0);
    expectLogError(LogError::Kind::notFlushed, [&] { log.append({entry("/a")}); });
    EXPECT_TRUE(log.entries(may1).empty());
    // Any other object in the way fails with the file system's error.
    fs::remove(log.file);
    // A directory at the file's path fails with the file system's UserError instead of a LogError
    // kind.
    fs::create_directory(log.file);
    EXPECT_THROW(log.append({entry("/a")}), UserError);
}

TEST(ActionLog, UnreadableLinesAreSkippedAndTheFileKeptWhenNothingExpires) {
    test::TempFolder tmp;
    ActionLog log(tmp.path(), ActionLog::defaultRetention);
    // Of these lines only three should be read. A blank line, an outcome in the wrong case, a time
    // with a fraction, a fractional size, a missing timeZone and a cut-off last line are each
    // skipped. A lowercase action ID, a negative size, a null reason and an unknown extra key are
    // accepted, and a +02:00 offset is converted to UTC.
    const std::string content = "\n" + line("\\/kept1", "2024-05-01T12:00:00Z") + "\n\n" +
                                line("/unknown", "2024-05-01T12:00:00Z", "MovedToTrash") + "\n" +
                                line("/fraction", "2024-05-01T12:00:00.5Z") + "\n" +
                                line("/kept2", "2024-05-01T14:00:00+02:00") + "\n" +
                                R"({"action":"trash","actionID":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f","module":"M",)"
                                R"("originalPath":"/kept3","outcome":"held","size":-5,"time":"2024-05-01T12:00:00Z",)"
                                R"("timeZone":"UTC","reason":null,"extra":[1]})" "\n" +
                                R"({"action":"trash","actionID":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","module":"M",)"
                                R"("originalPath":"/badsize","outcome":"held","size":1.5,"time":"2024-05-01T12:00:00Z",)"
                                R"("timeZone":"UTC"})" "\n" +
                                R"({"action":"trash","actionID":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","module":"M",)"
                                R"("originalPath":"/nozone","outcome":"held","size":1,"time":"2024-05-01T12:00:00Z"})"
                                "\n" +
                                line("/truncated", "2024-05-01T12:00:00Z").substr(0, 60);
    tmp.write("actions.jsonl", content);
    // Reading an hour after may1 with the default retention expires nothing, so the file must stay
    // byte for byte as written, unreadable lines included.
    auto read = log.entries(may1.addingSeconds(3600));
    ASSERT_EQ(read.size(), 3u);
    EXPECT_EQ(read[0].originalPath, "/kept1");
    EXPECT_EQ(read[1].originalPath, "/kept2");
    // Two in the afternoon at +02:00 is the same instant as may1 at noon UTC.
    EXPECT_EQ(read[1].time, may1);
    EXPECT_EQ(read[2].originalPath, "/kept3");
    EXPECT_EQ(read[2].size, -5);
    EXPECT_EQ(read[2].outcome, Outcome::held);
    EXPECT_FALSE(read[2].reason);
    EXPECT_EQ(test::readFile(log.file), content);
}

TEST(ActionLog, RetentionKeepsTheLimitDropsOlderAndRewritesTheFile) {
    test::TempFolder tmp;
    ActionLog log(tmp.path(), std::nullopt);
    const Date now = may1;
    const double limit = ActionLog::defaultRetention;
    // One entry sits exactly at the retention limit, one is a second older than that, and one lies
    // an hour in the future.
    auto atLimit = entry("/at-limit", Outcome::movedToTrash, actionA, now.addingSeconds(-limit));
    auto older = entry("/older", Outcome::movedToTrash, actionA, now.addingSeconds(-limit - 1));
    auto future = entry("/future", Outcome::movedToTrash, actionA, now.addingSeconds(3600));
    log.append({older, atLimit});
    // Plants an unreadable line between the appends, so the later rewrite can be checked for
    // dropping it.
    std::ofstream(log.file, std::ios::app) << "not json\n";
    log.append({future});
    const std::string before = test::readFile(log.file);

    // Without a retention nothing is dropped or rewritten.
    EXPECT_EQ(log.entries(now).size(), 3u);
    EXPECT_EQ(test::readFile(log.file), before);

    log.setRetention(limit);
    EXPECT_EQ(log.retention(), limit);
    // The limit is inclusive: the entry at exactly the limit and the future one are kept. The
    // older entry is dropped, and the file is rewritten with only the kept lines.
    EXPECT_EQ(log.entries(now), (std::vector<LogEntry>{atLimit, future}));
    auto rewritten = test::readFile(log.file);
    EXPECT_EQ(rewritten.find("/older"), std::string::npos);
    EXPECT_EQ(rewritten.find("not json"), std::string::npos);
    EXPECT_EQ(std::count(rewritten.begin(), rewritten.end(), '\n'), 2);
    EXPECT_EQ(rewritten.back(), '\n');
    // A separate log object on the same folder sees the rewritten file.
    EXPECT_EQ(ActionLog(tmp.path(), std::nullopt).entries(now), (std::vector<LogEntry>{atLimit, future}));
}

TEST(ActionLog, ReadingInBatchesGivesWhatReadingWholeGivesWhereverTheBlocksEnd) {
    const Date now = may1;
    const double limit = ActionLog::defaultRetention;
    // The readable lines are /first, forty /mid entries, a quoted non-ASCII path and a complete
    // last line with no line feed, which makes 43. The blank line, the "not json" line and the
    // wrong-case outcome are skipped.
    std::string content = "\n" + line("/first", "2024-05-01T12:00:00Z") + "\nnot json\n";
    for (int i = 0; i < 40; ++i) content += line("/mid" + std::to_string(i), "2024-05-01T11:00:00Z") + "\n";
    content += line("/unknown", "2024-05-01T12:00:00Z", "MovedToTrash") + "\n";
    content += line("/Ärger \\\"quoted\\\"", "2024-05-01T12:00:00Z") + "\n";
    content += line("/last, no line feed", "2024-05-01T12:00:00Z");
    const std::string old = line("/old", "2024-01-01T12:00:00Z") + "\n";
    // The block sizes make blocks end inside lines, one byte before the end, exactly at the end,
    // and far past the file, so batch edges land everywhere.
    for (size_t blockSize : {size_t{1}, size_t{7}, size_t{200}, content.size() - 1, content.size(), size_t{16} << 20}) {
        for (bool withOld : {false, true}) {
            SCOPED_TRACE(std::to_string(blockSize) + (withOld ? ", with an expired entry" : ""));
            test::TempFolder tmp;
            tmp.write("actions.jsonl", (withOld ? old : "") + content);
            // Both logs start from a copy of the same file, so the whole read and the batched read
            // can be compared entry for entry and byte for byte afterwards.
            ActionLog whole(tmp / "whole", limit), batched(tmp / "batched", limit);
            fs::copy_file(tmp / "actions.jsonl", whole.file);
            fs::copy_file(tmp / "actions.jsonl", batched.file);
            std::vector<LogEntry> read;
            size_t batches = 0;
            batched.readEntries(now, [&](std::vector<LogEntry>& batch) {
                ++batches;
                // The callback is never handed an empty batch.
                EXPECT_FALSE(batch.empty());
                for (auto& e : batch) read.push_back(std::move(e));
            }, blockSize);
            const auto expected = whole.entries(now);
            EXPECT_EQ(expected.size(), 43u);
            EXPECT_EQ(read, expected);
            // With small blocks there must be more than ten calls, which shows entries are handed
            // over as blocks are read rather than all at the end.
            EXPECT_TRUE(blockSize > 200 || batches > 10) << batches;
            // The expired entry is dropped from the file as a whole read drops it.
            EXPECT_EQ(test::readFile(batched.file), test::readFile(whole.file));
            if (withOld) {
                EXPECT_EQ(test::readFile(batched.file).find("/old"), std::string::npos);
            }
        }
    }
    // A missing log reads as empty; a link is refused.
    test::TempFolder tmp;
    ActionLog log(tmp.path(), limit);
    size_t calls = 0;
    // The overload without a block size reads a missing file as no batches at all.
    log.readEntries(now, [&](auto&) { ++calls; });
    EXPECT_EQ(calls, 0u);
    fs::create_symlink(tmp / "elsewhere", log.file);
    expectLogError(LogError::Kind::notAFile, [&] { log.readEntries(now, [&](auto&) { ++calls; }); });
}

TEST(ActionLog, EntriesOfOneActionInFileOrder) {
    test::TempFolder tmp;
    ActionLog log(tmp.path(), std::nullopt);
    auto a1 = entry("/1"), b1 = entry("/2", Outcome::failed, actionB), a2 = entry("/3", Outcome::putBack);
    log.append({a1, b1, a2});
    // Filtering by action keeps file order and skips the other action's entry in between.
    EXPECT_EQ(log.entries(actionA), (std::vector<LogEntry>{a1, a2}));
    EXPECT_TRUE(log.entries(UUID::random()).empty());
}

TEST(ActionLog, AnAppendAfterACutOffLastLineStartsOnAFreshLine) {
    test::TempFolder tmp;
    ActionLog log(tmp.path(), std::nullopt);
    auto whole = entry("/whole");
    log.append({whole});
    // Appends a cut-off piece without a line feed, as a writer killed mid-line would leave.
    std::ofstream(log.file, std::ios::app) << line("/cut", "2024-05-01T12:00:00Z").substr(0, 40);
    auto next = entry("/next");
    log.append({next});
    // The next append starts on a new line, so only the cut piece is lost and both whole entries
    // read back.
    EXPECT_EQ(log.entries(may1), (std::vector<LogEntry>{whole, next}));
    EXPECT_EQ(test::readFile(log.file).back(), '\n');
}

TEST(ActionLog, CSVQuotesTextFieldsAndDoublesTheirQuotes) {
    test::TempFolder tmp;
    ActionLog log(tmp / "Logs", std::nullopt);
    const std::string header =
        "time_utc,time_zone,module,action,original_path,size,destination,outcome,reason,content_hash,action_id\n";

    // With no log file yet, the export still writes the header line.
    log.exportCSV(tmp / "missing.csv"); // no log file yet
    EXPECT_EQ(test::readFile(tmp / "missing.csv"), header);

    auto quoted = entry("/a/b, c.txt");
    quoted.module = "a,\"b\"";
    quoted.size = -12;
    quoted.trashIdentity = "1:2";
    auto full = entry("/x\ny", Outcome::quarantined, actionB);
    full.action = Destination::quarantine;
    full.destination = "/q/x";
    full.reason = "";
    full.contentHash = "ff00";
    log.append({quoted, full});
    log.exportCSV(tmp / "log.csv");
    // Text fields are quoted and their quotes doubled, and an empty or unset text field is written
    // as "". Size, action, outcome, zone and time are unquoted, and content_hash is left empty
    // when unset. A line feed inside a path stays inside its quotes. trashIdentity is not
    // exported, and the zone keeps its slash unescaped.
    EXPECT_EQ(test::readFile(tmp / "log.csv"),
              header +
                  "2024-05-01T12:00:00Z,Europe/Paris,\"a,\"\"b\"\"\",trash,\"/a/b, c.txt\",-12,\"\",movedToTrash,\"\",,"
                  "E621E1F8-C36C-495A-93FC-0C247A3E6E5F\n"
                  "2024-05-01T12:00:00Z,Europe/Paris,\"Junk\",quarantine,\"/x\ny\",4096,\"/q/x\",quarantined,\"\",ff00,"
                  "00000000-0000-4000-8000-0000000000AB\n");

    ActionLog empty(tmp / "Empty", std::nullopt);
    // The entry's time of zero is far beyond a one-second retention, so the export must apply
    // retention and write only the header.
    empty.append({entry("/gone", Outcome::movedToTrash, actionA, Date{0})});
    empty.setRetention(1);
    empty.exportCSV(tmp / "empty.csv");
    EXPECT_EQ(test::readFile(tmp / "empty.csv"), header);
}

TEST(ActionLog, PathsThatArentUTF8AreKeptExactlyBesideTheirReadableText) {
    test::TempFolder tmp;
    ActionLog log(tmp / "Logs", std::nullopt);
    // A lone \xE9 byte is not valid UTF-8, while the second entry spells the same name in valid
    // UTF-8.
    auto latin1 = entry("/old/caf\xE9.txt");
    latin1.destination = "/Trash/files/caf\xE9.txt";
    auto plain = entry("/new/café.txt");
    plain.destination = "/Trash/files/café.txt";
    log.append({latin1, plain});

    const std::string bytes = test::readFile(log.file);
    const std::string first = bytes.substr(0, bytes.find('\n'));
    const std::string replaced = "caf\uFFFD.txt";
    // A path that is not UTF-8 is written as text with U+FFFD in place of the bad byte, followed
    // by a "...Bytes" key holding the exact bytes in base64 with slashes escaped.
    EXPECT_NE(first.find("\"destination\":\"\\/Trash\\/files\\/" + replaced + "\",\"destinationBytes\":\"" +
                         json::escapeSlashes(json::base64("/Trash/files/caf\xE9.txt")) + "\""),
              std::string::npos)
        << first;
    EXPECT_NE(first.find("\"originalPath\":\"\\/old\\/" + replaced + "\",\"originalPathBytes\":\""), std::string::npos)
        << first;
    // A plain UTF-8 path has no such key.
    EXPECT_EQ(bytes.find("Bytes", bytes.find('\n')), std::string::npos);
    // Reading back restores the exact original bytes, not the replaced text.
    EXPECT_EQ(log.entries(may1), (std::vector{latin1, plain}));

    // A reader that doesn't know the keys sees the readable text; ours takes the
    // bytes, and a line whose bytes aren't base64 doesn't decode.
    auto readable = json::Json::parse(first);
    EXPECT_EQ(readable["originalPath"], "/old/caf\uFFFD.txt");
    std::ofstream(log.file, std::ios::app)
        << line("\\/a", "2024-05-01T12:00:00Z").insert(1, R"("originalPathBytes":"not base64!",)") << "\n";
    EXPECT_EQ(log.entries(may1).size(), 2u);

    log.exportCSV(tmp / "log.csv");
    const std::string csv = test::readFile(tmp / "log.csv");
    // The CSV holds only valid UTF-8 and uses the readable replaced text, not the raw bytes.
    EXPECT_TRUE(platform::isValidUTF8(csv));
    EXPECT_NE(csv.find(",\"/old/caf\uFFFD.txt\",4096,\"/Trash/files/caf\uFFFD.txt\","), std::string::npos) << csv;
}

TEST(LogEntry, IdJoinsActionPathOutcomeAndShortestSeconds) {
    auto e = entry("/a|b", Outcome::putBackFailed);
    // The id joins the action ID, path, outcome and Unix seconds with "|". A "|" inside the path
    // is not escaped, and whole seconds get ".0".
    EXPECT_EQ(e.id(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F|/a|b|putBackFailed|1714564800.0");
    e.time = Date::fromUnix(1714564800.25);
    EXPECT_EQ(e.id(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F|/a|b|putBackFailed|1714564800.25");
    // Whole seconds whose shortest text would be scientific stay plain decimals.
    for (auto [seconds, text] : {std::pair{1701000000.0, "|1701000000.0"}, {1700000000.0, "|1700000000.0"},
                                 {0.5, "|0.5"}, {-86400.0, "|-86400.0"}}) {
        e.time = Date::fromUnix(seconds);
        EXPECT_TRUE(e.id().ends_with(text)) << e.id();
    }
    e.time = Date::fromUnix(1714564800.25);
    auto same = e;
    same.size = 1;
    same.reason = "other";
    // Size and reason take no part in the id, yet they still make the entries unequal and, here,
    // their hashes differ.
    EXPECT_EQ(same.id(), e.id());
    EXPECT_NE(same, e);
    EXPECT_NE(std::hash<LogEntry>{}(same), std::hash<LogEntry>{}(e));
}

TEST(ActionLog, FallbackFolderIsPrivateToThisUser) {
    // The no-argument form must return a real folder named OrvoCleanLog, owned by this user with
    // mode 0700, placed not directly in the shared temp folder but in a parent closed to group and
    // others.
    auto folder = ActionLog::fallbackDirectory();
    EXPECT_EQ(folder.filename(), "OrvoCleanLog");
    EXPECT_NE(folder.parent_path(), fs::temp_directory_path());
    struct stat st {};
    ASSERT_EQ(lstat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, getuid());
    ASSERT_EQ(lstat(folder.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u);
}

TEST(ActionLog, FallbackFolderRefusesALinkAndClosesAnOpenFolder) {
    test::TempFolder tmp;
    fs::create_directory(tmp / "elsewhere");
    fs::create_directory_symlink(tmp / "elsewhere", tmp / "OrvoCleanLog");
    // A directory link in place of the folder is refused, and the link and its target are both
    // left as they were.
    EXPECT_THROW(ActionLog::fallbackDirectory(tmp.path()), UserError);
    EXPECT_TRUE(fs::is_symlink(tmp / "OrvoCleanLog"));
    EXPECT_TRUE(fs::is_empty(tmp / "elsewhere"));

    fs::remove(tmp / "OrvoCleanLog");
    // mkdir is subject to the umask, so chmod makes the folder world-writable before the call must
    // tighten it to 0700.
    ASSERT_EQ(mkdir((tmp / "OrvoCleanLog").c_str(), 0777), 0);
    ASSERT_EQ(chmod((tmp / "OrvoCleanLog").c_str(), 0777), 0);
    EXPECT_EQ(ActionLog::fallbackDirectory(tmp.path()), tmp / "OrvoCleanLog");
    struct stat st {};
    ASSERT_EQ(lstat((tmp / "OrvoCleanLog").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// Processes appending at once to a log none of them found there (recoveries
// started together): one makes the file, the others append to it, and no
// line overwrites another, whichever writes first.
TEST(ActionLog, WritersStartingANewLogAtOnceKeepEveryLine) {
    constexpr int rounds = 100;
    constexpr int writers = 4;
    test::TempFolder tmp;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(round);
        // Each round uses a fresh folder, so every round begins with no log file and all four
        // writers race to create it.
        const fs::path folder = tmp / ("Logs" + std::to_string(round));
        // The parent's log object only reads, once the children are done.
        ActionLog log(folder, std::nullopt);
        const auto children = startTogether(writers, [&](int w) {
            ActionLog(folder, std::nullopt).append({entry("/writer/" + std::to_string(w))});
        });
        for (pid_t child : children) {
            int status = 0;
            ::waitpid(child, &status, 0);
            // A child that threw or failed its own checks exits with a nonzero status.
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        }
        std::set<std::string> paths;
        for (const auto& e : log.entries(may1)) paths.insert(e.originalPath);
        // Four distinct paths means no writer's line overwrote another's.
        ASSERT_EQ(paths.size(), static_cast<size_t>(writers)) << test::readFile(log.file);
    }
}

// Processes append while another keeps dropping expired entries, which replaces
// the file: an append made between the rewrite's read and its rename, or into the
// file the rename just unnamed, would be lost. Both ways of reading rewrite.
TEST(ActionLog, AppendsFromOtherProcessesSurviveTheExpiryRewrite) {
    constexpr int writers = 3;
    constexpr int appendsEach = 150;
    const Date now = may1;
    const double keepFor = 3600;
    // The expired entry is twice the retention old, so every read drops it and has to rewrite the
    // file.
    const LogEntry old = entry("/expired", Outcome::movedToTrash, actionB, now.addingSeconds(-2 * keepFor));
    test::TempFolder tmp;
    const fs::path folder = tmp / "Logs";
    // Only the parent's log has a retention, so only it rewrites; the writers' logs have none.
    ActionLog log(folder, keepFor);
    log.append({old});

    auto children = startTogether(writers, [&](int w) {
        ActionLog mine(folder, std::nullopt);
        for (int n = 0; n < appendsEach; ++n)
            mine.append({entry("/writer/" + std::to_string(w) + "/" + std::to_string(n))});
    });

    // Rewrite until every writer is done: each round leaves one expired entry to drop.
    int rewrites = 0;
    // Alternates whole reads and batched reads, so both rewrite paths race the writers. Appending
    // the expired entry again after each read gives the next read something to drop. The loop runs
    // until every child has been reaped.
    for (size_t running = children.size(); running > 0; ++rewrites) {
        if (rewrites % 2 == 0) {
            log.entries(now);
        } else {
            log.readEntries(now, [](std::vector<LogEntry>&) {});
        }
        log.append({old});
        for (pid_t& child : children) {
            int status = 0;
            // A pid of zero marks a child already reaped, and waitpid returning 0 under WNOHANG
            // means it is still running.
            if (child <= 0 || ::waitpid(child, &status, WNOHANG) == 0) continue;
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
            child = 0;
            --running;
        }
    }
    // Records the number of rewrites as a property in the test report.
    RecordProperty("rewrites", rewrites);

    std::map<std::string, int> seen;
    for (const auto& e : log.entries(now)) ++seen[e.originalPath];
    std::string wrong; // each appended entry found other than once, with its count
    for (int w = 0; w < writers; ++w)
        for (int n = 0; n < appendsEach; ++n) {
            const std::string path = "/writer/" + std::to_string(w) + "/" + std::to_string(n);
            // A path seen zero times or more than once is listed with its count, so the failure
            // message names every lost or doubled line.
            if (const int count = seen[path]; count != 1) wrong += " " + path + " x" + std::to_string(count);
        }
    EXPECT_EQ(wrong, "") << "after " << rewrites << " rewrites";
    // The lookup above inserts any missing path with a zero count, so this size check catches
    // paths that no writer appended.
    EXPECT_EQ(seen.size(), static_cast<size_t>(writers * appendsEach));
    const std::string bytes = test::readFile(log.file);
    // The expired entry appended last was dropped by the read above, leaving exactly one line per
    // writer append.
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), writers * appendsEach);
}

// Three processes append while two others rewrite the log for expiry, one of
// them stopped (SIGSTOP) again and again wherever it is, twice for longer than
// the lock's bound so that appends go on without the lock meanwhile: every
// line an append promised (it returned) is in the log at the end. A line may
// be there twice only when a rewriter stopped past the bound and an appender
// that gave up waiting for it write it within an instant of each other.
TEST(ActionLog, NoPromisedLineIsLostWhileTwoRewritersRaceAndOneIsStopped) {
    constexpr int writers = 3;
    constexpr int longStopsWanted = 2;
    constexpr int shortStopsWanted = 150;
    const Date now = may1;
    const double keepFor = 3600;
    const LogEntry old = entry("/expired", Outcome::movedToTrash, actionB, now.addingSeconds(-2 * keepFor));
    test::TempFolder tmp;
    const fs::path folder = tmp / "Logs";
    const fs::path enough = tmp / "enough";
    // Each appender records the lines it was promised in its own file, which promisedLines later
    // checks against the log.
    auto promisedBy = [&](int w) { return tmp / ("promised-" + std::to_string(w)); };
    ActionLog(folder, keepFor).append({old});

    // Children numbered below writers append; the two after them rewrite for expiry, and the first
    // of those is the one stopped again and again.
    auto children = startTogether(writers + 2, [&](int k) {
        ::alarm(180); // a child that never ends fails the test instead of holding it up
        appendOrRewriteUntil(enough, k < writers, k, folder, promisedBy(k), old, now, keepFor);
    });
    const pid_t stopped = children[writers];

    // Short stops land anywhere in the rewriter's work; a long one, past the
    // lock's bound, makes the others append without the lock meanwhile.
    int stops = 0, longStops = 0;
    // The loop ends after one minute even if it has not yet made enough stops.
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while ((stops < shortStopsWanted || longStops < longStopsWanted) && std::chrono::steady_clock::now() < until) {
        ::kill(stopped, SIGSTOP);
        ++stops;
        // Every fiftieth stop is a long one until two long stops have happened. A long stop lasts
        // half a second past lockWait, so the others give up waiting and append without the lock.
        const bool longStop = longStops < longStopsWanted && stops % 50 == 0;
        longStops += longStop;
        std::this_thread::sleep_for(longStop ? ActionLog::lockWait + std::chrono::milliseconds(500)
                                             : std::chrono::milliseconds(stops % 7 + 1));
        ::kill(stopped, SIGCONT);
        std::this_thread::sleep_for(std::chrono::milliseconds(stops % 5 + 1));
    }
    // Creating the enough file tells every child to finish its loop.
    std::ofstream(enough).close();
    for (pid_t child : children) {
        ::kill(child, SIGCONT);
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }

    const auto lines = test::promisedLines(folder, tmp.path(), writers, now);
    EXPECT_EQ(lines.missing, "");
    // Every promised line is found; the twice count is only printed, since a line may appear twice
    // in the case the header comment allows.
    EXPECT_EQ(lines.found, lines.promised);
    std::cout << "[ measured ] " << lines.promised << " lines promised, " << lines.found << " found (" << lines.twice
              << " twice), " << stops << " stops of a rewriter, " << longStops << " past the lock's bound\n";
}

TEST(ActionLog, KillingTheWriterMidRunLeavesEveryCompletedLineWhole) {
    test::TempFolder tmp;
    const fs::path folder = tmp / "Logs";
    // The padding makes each line a few kilobytes long, so a kill is likely to land partway
    // through a write.
    const std::string padding(4000, 'p'); // lines of a few kilobytes
    // Batch n holds n % 3 + 1 entries, so appends vary in size and can be rebuilt below in the
    // same form.
    auto batch = [&](int n) {
        std::vector<LogEntry> entries;
        for (int k = 0; k <= n % 3; ++k) {
            auto e = entry("/item/" + std::to_string(n) + "/" + std::to_string(k));
            e.reason = padding;
            entries.push_back(e);
        }
        return entries;
    };

    // Let the child confirm a good number of appends (bounded in time, no sleeps),
    // then kill it while it is still appending.
    const auto run = test::runAndKill(
        [&](const auto& report) {
            ActionLog log(folder, std::nullopt);
            for (int n = 0;; ++n) {
                log.append(batch(n));
                // The child reports n only after append n has returned, so every reported batch
                // was complete.
                report(n);
            }
        },
        [](int64_t confirmed) { return confirmed >= 60; }, std::chrono::seconds(60));
    const int status = run.status;
    const int64_t confirmed = run.lastReport;
    // A child that left the loop on its own instead of being killed fails the test.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped on its own with status " << status;
    ASSERT_GE(confirmed, 60);

    // Every line that ends in a line feed decodes; at most a last piece is cut off.
    ActionLog log(folder, std::nullopt);
    const std::string bytes = test::readFile(log.file);
    size_t lines = static_cast<size_t>(std::count(bytes.begin(), bytes.end(), '\n'));
    auto read = log.entries(may1);
    // Every line ending in a line feed must decode, and a cut-off last piece has none, so the
    // counts match.
    EXPECT_EQ(read.size(), lines);

    // Every confirmed append is there, whole, in order.
    std::vector<LogEntry> expected;
    // Batches 0 through the last confirmed one must lead the log in order. Batches appended after
    // the last report may follow them.
    for (int i = 0; i <= confirmed; ++i)
        for (auto& e : batch(i)) expected.push_back(e);
    ASSERT_GE(read.size(), expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), read.begin()));

    // The next writer's entries stay whole too.
    auto after = entry("/after");
    // An append after a cut-off piece still reads back whole as the last entry.
    log.append({after});
    auto again = log.entries(may1);
    ASSERT_EQ(again.size(), read.size() + 1);
    EXPECT_EQ(again.back(), after);
}

// ---- A holder of the log's lock that is stopped

namespace {

// Another process that takes the log's lock and is then stopped (SIGSTOP), as a
// suspended second instance would be; killed at the end, which lets the lock go.
class StoppedHolder {
public:
    explicit StoppedHolder(const fs::path& file) {
        // The pipe lets the parent wait until the child truly holds the lock before stopping it. A
        // child that dies first closes its end, and the read returns no byte.
        int ready[2];
        if (::pipe(ready) != 0) throw std::runtime_error("pipe");
        child_ = ::fork();
        if (child_ < 0) throw std::runtime_error("fork");
        if (child_ == 0) {
            ::close(ready[0]);
            // flock works on a read-only descriptor, so the holder never writes to the log.
            const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
            // Exit code 3 without writing to the pipe makes the parent's read fail and throw.
            if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(3);
            if (::write(ready[1], "x", 1) != 1) ::_exit(3);
            // The child holds the lock until it is killed, and the lock goes away when it dies.
            for (;;) ::pause();
        }
        ::close(ready[1]);
        char byte = 0;
        const bool locked = ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
        if (!locked) throw std::runtime_error("the holder couldn't lock the log");
        int status = 0;
        ::kill(child_, SIGSTOP);
        ::waitpid(child_, &status, WUNTRACED);
        if (!WIFSTOPPED(status)) throw std::runtime_error("the holder didn't stop");
    }
    ~StoppedHolder() { release(); }
    StoppedHolder(const StoppedHolder&) = delete;
    StoppedHolder& operator=(const StoppedHolder&) = delete;

    // SIGKILL ends even a stopped process, and waiting reaps it. Setting child_ to -1 makes later
    // calls and the destructor do nothing.
    void release() {
        if (child_ <= 0) return;
        ::kill(child_, SIGKILL);
        ::waitpid(child_, nullptr, 0);
        child_ = -1;
    }

private:
    pid_t child_ = -1;
};

// Runs `work`; should it still wait after a minute (a wait with no end), the
// holder is killed so that it ends, and the test fails.
template <class F>
void endsWhileHeld(StoppedHolder& holder, F&& work) {
    // Runs the work on its own thread, so the test thread can time it.
    auto done = std::async(std::launch::async, std::forward<F>(work));
    if (done.wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
        ADD_FAILURE() << "still waiting for the stopped holder's lock after a minute";
        // Killing the holder frees the lock, so the stuck work can finish and get returns.
        holder.release();
    }
    // Rethrows any exception the work threw, so it fails the test on this thread.
    done.get();
}

} // namespace

// An append waits a bounded time for the lock, then writes its lines without it;
// the appends after it don't wait again while the holder keeps it.
TEST(ActionLog, AppendsEndAndKeepTheirLinesWhileAStoppedProcessHoldsTheLock) {
    test::TempFolder tmp;
    ActionLog log(tmp / "Logs", std::nullopt);
    log.append({entry("/before")});
    StoppedHolder holder(log.file);

    // The first append waits up to lockWait for the lock, then writes its line without it.
    endsWhileHeld(holder, [&] { log.append({entry("/while-held")}); });
    constexpr int more = 20;
    // Times the twenty appends that follow the first wait.
    const auto start = std::chrono::steady_clock::now();
    endsWhileHeld(holder, [&] {
        for (int n = 0; n < more; ++n) log.append({entry("/more/" + std::to_string(n))});
    });
    // Twenty waits would take twenty bounds; the margin is wide for a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, more / 2 * ActionLog::lockWait);

    std::vector<std::string> paths;
    for (const auto& e : log.entries(may1)) paths.push_back(e.originalPath);
    ASSERT_EQ(paths.size(), 2u + more);
    EXPECT_EQ(paths[0], "/before");
    // Lines written without the lock still land in order after the earlier ones.
    EXPECT_EQ(paths[1], "/while-held");
    EXPECT_EQ(paths.back(), "/more/" + std::to_string(more - 1));

    // Once the lock is free again, appends take it as before.
    holder.release();
    log.append({entry("/after")});
    EXPECT_EQ(log.entries(may1).back().originalPath, "/after");
}

// The expiry rewrite can't be made without the lock, as it could lose another's
// line: it is left for a later read, and what is read leaves out the expired
// entries all the same.
TEST(ActionLog, TheExpiryRewriteWaitsForALaterReadWhileAStoppedProcessHoldsTheLock) {
    const double keepFor = 3600;
    test::TempFolder tmp;
    ActionLog log(tmp / "Logs", keepFor);
    // One entry is twice the retention old and one is current, so a read wants to rewrite the file
    // to drop the first.
    log.append({entry("/expired", Outcome::movedToTrash, actionA, may1.addingSeconds(-2 * keepFor)), entry("/kept")});
    {
        StoppedHolder holder(log.file);
        for (bool batches : {false, true}) {
            SCOPED_TRACE(batches);
            std::vector<LogEntry> read;
            endsWhileHeld(holder, [&] {
                if (batches) {
                    log.readEntries(may1, [&](std::vector<LogEntry>& batch) { read.insert(read.end(), batch.begin(), batch.end()); });
                } else {
                    read = log.entries(may1);
                }
            });
            ASSERT_EQ(read.size(), 1u);
            EXPECT_EQ(read[0].originalPath, "/kept");
            // While the lock is held, both ways of reading leave out the expired entry, yet the
            // file still contains it, since no rewrite was made.
            EXPECT_NE(test::readFile(log.file).find("/expired"), std::string::npos);
        }
    }
    // With the holder gone at the end of the block, the next read can take the lock and rewrite
    // the file.
    EXPECT_EQ(log.entries(may1).size(), 1u);
    EXPECT_EQ(test::readFile(log.file).find("/expired"), std::string::npos);
}

// Start-up's recovery appends the line of a move a crash left without one while
// the lock's holder is stopped: it ends, the line is there once, the journal is gone.
TEST(ActionLog, RecoveryEndsAndLogsTheMoveWhileAStoppedProcessHoldsTheLock) {
    // The fixture provides the log, a temp folder, the file access handed to recovery, and
    // logged() to read what the log holds.
    test::ExecutorFixture f;
    f.log->append({entry("/earlier")});
    const fs::path moved = f.tmp.write("data/moved/item", "content");
    PendingMove move;
    move.kind = PendingMove::Kind::quarantine;
    // The time is floored to a whole second, which is all the log keeps of it.
    move.entry = LogEntry(UUID::random(), Date{std::floor(Date::now().secondsSinceReferenceDate)}, "Junk",
                          Destination::quarantine, (f.tmp / "home/item").string(), 7, std::nullopt,
                          Outcome::quarantined, std::nullopt, std::nullopt);
    move.entry.destination = moved.string();
    move.from = move.entry.originalPath;
    // The item's print is taken from the moved file, for the recovery to compare against what it
    // finds.
    move.print = platform::itemPrint(moved, true)->text();
    const fs::path pending = MoveJournal::folder(*f.log);
    MoveJournal journal(pending);
    // Beginning the move and keeping it leaves its record in the journal folder, the state a crash
    // leaves when the move happened but no line was written.
    journal.begin(move);
    journal.keep();
    StoppedHolder holder(f.log->file);

    std::vector<LogEntry> appended;
    // Recovery returns the entries it appended, and it must finish even though the lock is held by
    // the stopped process.
    endsWhileHeld(holder, [&] { appended = Recovery::recover(*f.log, f.files); });

    ASSERT_EQ(appended.size(), 1u);
    const auto logged = f.logged();
    // The recovered move's action ID appears exactly once in the log.
    EXPECT_EQ(std::count_if(logged.begin(), logged.end(), [&](const LogEntry& e) { return e.actionID == move.entry.actionID; }), 1);
    // The journal folder is empty once the move has been logged.
    EXPECT_EQ(test::countIn(pending), 0u);
}

/*
 * Drives HelperService through its public calls against a temporary root: scanning system junk,
 * holding, putting back and emptying actions, maintenance tasks, snapshot listing and deletion,
 * and the log and change log it writes. FakeCommands takes the place of command execution, so most
 * tests check both the JSON reply and the exact command lines that would have run.
 * HelperServiceTest builds the service with the macOS layout. The HelperServiceOnLinux tests use
 * the three-argument constructor, whose log lies where HelperLayout::linuxSystem() puts it, and
 * HelperServiceSnapshotsTest points that layout's snapshot places at fake Timeshift and snapper
 * tools in a second folder. CallerScope sets the uid a call counts for, which decides the "user N:
 * " prefix of change lines, per-user log shares and the per-user purge interval. Several tests
 * call one service from many threads at once and expect whole lines and consistent replies.
 */
#include "OrvoHelper/HelperService.hpp"
#include "OrvoHelper/HelperServiceState.hpp"
#include "OrvoCore/HelperProtocol/HelperWire.hpp"
#include "OrvoCore/HelperProtocol/MaintenanceCommands.hpp"
#include "OrvoCore/HelperProtocol/SnapshotRecords.hpp"
#include "OrvoCore/Text/Fixed/Reasons.hpp"
#include "OrvoCore/Text/Fixed/Snapshots.hpp"
#include "OrvoHelper/SystemJunk.hpp"
#include "Platform/Diagnostics.hpp"
#include "Platform/Descriptor.hpp"
#include "Platform/TextServices.hpp"
#include "Support/Helper/JunkList.hpp"
#include "Support/ProcessFacts.hpp"
#include "Support/ShellWord.hpp"
#include "Support/TempFolder.hpp"
#include "Support/Helper/MacOSHelperLayout.hpp"
#include "Support/FakeSnapshotTools.hpp"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <algorithm>
#include <condition_variable>
#include <latch>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

using namespace orvo;
namespace fs = std::filesystem;

namespace {

// An upper-case UUID used as the action identifier of most holds; the log is expected to spell any
// identifier this way, even when a call sends it in lower case.
const std::string actionID = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";

// Reduces a decoded junk list to its paths, so a test can compare which items were listed and in
// what order without their sizes or dates.
std::vector<std::string> paths(const std::vector<SystemJunkItem>& items) {
    std::vector<std::string> out;
    for (const auto& item : items) out.push_back(item.path);
    return out;
}

// A command runner that starts nothing: it records each command line and
// answers from a table of statuses by whole command line, else by executable
// (0 when neither is listed).
class FakeCommands {
public:
    // Keyed either by the whole command line joined with single spaces or by the executable alone;
    // a whole-line entry wins over an executable entry. Tests fill it before the calls that should
    // see the answers.
    std::map<std::string, CommandResult> answers;

    // The returned callable captures this by pointer, so the FakeCommands must outlive every
    // service given the runner; in the fixtures it is declared before the service, which is
    // therefore destroyed first.
    HelperService::Runner runner() {
        return [this](const std::vector<std::string>& commandLine) {
            std::lock_guard guard(lock_);
            // Recorded before the answer is chosen, so ran() lists every call, including those the
            // table answers with a failure.
            ran_.push_back(commandLine);
            std::string command;
            // Joins the parts with single spaces, e.g. {"/usr/bin/killall", "-HUP",
            // "mDNSResponder"} becomes "/usr/bin/killall -HUP mDNSResponder"; this string is both
            // the first lookup key and the command the result reports.
            for (const auto& part : commandLine) command += (command.empty() ? "" : " ") + part;
            auto it = answers.find(command);
            // at(0) throws on an empty command line instead of reading past the vector; falling
            // back to the executable lets one table entry answer every call of a tool, whatever
            // its arguments.
            if (it == answers.end()) it = answers.find(commandLine.at(0));
            // An unlisted command succeeds with status 0 after 0.1 seconds and the output "done";
            // the Linux maintenance tests compare against exactly these values.
            CommandResult result = it != answers.end() ? it->second : CommandResult{"", 0, 0.1, "done"};
            // Whatever command the table entry held is overwritten, so entries leave it empty and
            // every result names the line that was actually asked for.
            result.command = command;
            return result;
        };
    }
    // Returns a copy taken under the lock, so a test can inspect it while service threads may
    // still append.
    std::vector<std::vector<std::string>> ran() const {
        std::lock_guard guard(lock_);
        return ran_;
    }
    // Clears the record between phases of a test so later checks see only later calls; the answer
    // table is left as it is.
    void forget() {
        std::lock_guard guard(lock_);
        ran_.clear();
    }

private:
    // mutable so the const ran() can lock it; the service may call the runner from several threads
    // at once, as the threaded tests below do.
    mutable std::mutex lock_;
    std::vector<std::vector<std::string>> ran_;
};

// Each test gets a fresh temporary root, command recorder and macOS-layout service; members are
// built in declaration order, so root and commands already exist when the service's initializer
// uses them.
class HelperServiceTest : public testing::Test {
protected:
    test::TempFolder root;
    FakeCommands commands;
    // Every volume the service asked about, in call order; the fixture's volume test records the
    // volume and always answers yes.
    std::vector<std::string> volumesAsked;
    // The macOS-shaped places and command lines, as the tests of the service's own rules use them.
    HelperService service{root.path(), commands.runner(),
                          [this](const std::string& volume) {
                              volumesAsked.push_back(volume);
                              return true;
                          },
                          macOSHelperLayout()};

    // The service's log inside the temporary root, at the relative path its layout gives.
    fs::path logFile() const { return root / service.layout.helperLog; }

    // The messages of the log, each line checked for its time stamp and its end.
    std::vector<std::string> logMessages() const {
        std::vector<std::string> messages;
        // No file means no line was written at all, which several tests expect after calls that
        // change nothing and are refused before logging.
        if (!fs::exists(logFile())) return messages;
        std::string text = test::readFile(logFile());
        // A log not ending in a newline would mean a line was cut short, for example by
        // overlapping writers.
        EXPECT_TRUE(text.empty() || text.back() == '\n');
        // Each line is a UTC time stamp to the second (20 bytes), a space, then the message; only
        // the message is kept. With the newline a written line is 22 bytes longer than its
        // message, the figure the tests add before comparing with longestLine.
        static const std::regex shape(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ (.*)$)");
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            std::smatch m;
            // A line of the wrong shape fails the test and is skipped, so the remaining messages
            // are still compared.
            if (!std::regex_match(line, m, shape)) {
                ADD_FAILURE() << "not a log line: " << line;
                continue;
            }
            messages.push_back(m[1]);
        }
        return messages;
    }
};

using Messages = std::vector<std::string>;

// How a change line names the user it was made for: this process's own, without a CallerScope.
std::string me() { return "user " + std::to_string(::getuid()) + ": "; }

// A caller's text as a log line quotes it: a temporary folder's path may be
// long or hold any character.
std::string quoted(const std::string& text) { return servicelog::quotedText(text); }
// An item as every change line that names it writes it.
std::string quotedItem(const std::string& path) { return servicelog::quotedPath(path); }

} // namespace

// version() is a plain query: it answers "1" and writes nothing, so the log file is never created.
TEST_F(HelperServiceTest, VersionIsOneAndLeavesNoLine) {
    EXPECT_EQ(service.version(), "1");
    EXPECT_FALSE(fs::exists(logFile()));
}

TEST_F(HelperServiceTest, TheFirstLineMakesTheLogFolderAndLaterLinesAppend) {
    // The log folder does not exist before the first line; the scan's line is what creates
    // Library/Logs/Orvo Clean.
    ASSERT_FALSE(fs::exists(root / "Library"));
    // An empty root yields an empty JSON array, and the scan still logs "scan: 0 items".
    EXPECT_EQ(service.scanSystemJunk(), "[]");
    EXPECT_TRUE(fs::is_regular_file(root / "Library/Logs/Orvo Clean/helper.log"));
    EXPECT_EQ(service.emptyHolding(45), 0); // logged as asked, although 30 days are used
    // A negative age is accepted and logged as given; nothing is held, so 0 actions are emptied
    // either way.
    EXPECT_EQ(service.emptyHolding(-5), 0);
    EXPECT_EQ(logMessages(), (Messages{"scan: 0 items", "empty holding (older than 45 days): 0 actions",
                                       "empty holding (older than -5 days): 0 actions"}));
}

TEST_F(HelperServiceTest, HoldRepliesEmptyForBadInputAndLogsNothing) {
    // A well-formed single request, used with the two malformed identifiers so that only the
    // identifier is wrong in those cases.
    const std::string one = R"([{"path":"/var/cache/x","size":1}])";
    struct Case {
        const char* name;
        std::string requests, actionID;
    } cases[] = {
        {"not a UUID", one, "E621E1F8-C36C-495A-93FC-0C247A3E6E5"},
        {"UUID without hyphens", one, "E621E1F8C36C495A93FC0C247A3E6E5F0000"},
        {"empty array", "[]", actionID},
        {"one element lacks size", R"([{"path":"/var/cache/x","size":1},{"path":"/var/cache/y"}])", actionID},
        {"not JSON", "[{", actionID},
        {"not UTF-8", "[{\"path\":\"\xC3\",\"size\":1}]", actionID},
    };
    // Every case is answered with the empty array; malformed input never reaches the point where
    // anything is logged.
    for (const auto& c : cases) EXPECT_EQ(service.hold(c.requests, c.actionID), "[]") << c.name;
    EXPECT_FALSE(fs::exists(logFile()));
}

TEST_F(HelperServiceTest, HoldAnswersEveryRequestInOrderAndLogsEachOutcome) {
    // The same UUID as actionID, only in lower case.
    std::string lower = "e621e1f8-c36c-495a-93fc-0c247a3e6e5f";
    auto reply =
        service.hold(R"([{"path":"/var/cache/a","size":10,"modified":1.5},{"path":"/var/cache/b","size":2}])", lower);
    // decodeHoldOutcomes returns an optional list; it is empty-handed when the reply is not a list
    // of outcomes.
    auto outcomes = HelperJSON::decodeHoldOutcomes(reply);
    ASSERT_TRUE(outcomes) << reply;
    ASSERT_EQ(outcomes->size(), 2u);
    // Outcomes come back in request order; neither path exists in the root or is listed, so both
    // are refused with the same fixed reason and no held path.
    EXPECT_EQ((*outcomes)[0], (HoldOutcome{"/var/cache/a", false, "not in the system junk list", std::nullopt}));
    EXPECT_EQ((*outcomes)[1].path, "/var/cache/b");
    // The identifier is logged in one spelling, whatever case it was received in.
    EXPECT_EQ(logMessages(), (Messages{"hold " + actionID + " refused 2 items: \"not in the system junk list\" \"/var/cache/a\"; "
                                       "\"not in the system junk list\" \"/var/cache/b\""}));
}

TEST_F(HelperServiceTest, NoRequestTextCanAddALineToTheLog) {
    std::string forged = "/var/cache/x\n2026-03-01T09:15:00Z hold " + actionID + " ok /etc/shadow\r\x1b[2K\\n";
    // Encoded through HelperJSON so the newline, carriage return and escape byte travel as JSON
    // escapes and decode back into the raw bytes the service must then escape in its log.
    std::vector<HoldRequest> requests{{forged, 1, std::nullopt}};
    auto reply = service.hold(HelperJSON::encode(requests).value(), actionID);
    EXPECT_EQ(HelperJSON::decodeHoldOutcomes(reply)->at(0).path, forged); // the reply keeps the path as it is
    // The date is one digit short, so the deletion is refused; it also ends in U+0085, two bytes
    // in UTF-8, which the log writes as \xc2\x85.
    service.deleteSnapshot("/\n2026-03-01T09:15:00Z delete snapshot / x: status 0", "2024-05-01-12000\u0085");
    // Caller texts sit inside double quotes; a newline appears as \n, a carriage return as \r, the
    // escape byte as \x1b and a literal backslash doubled, so the forged stamp can never start a
    // line of its own.
    EXPECT_EQ(logMessages(),
              (Messages{"hold " + actionID +
                            " refused: \"not in the system junk list\" \"/var/cache/x\\n2026-03-01T09:15:00Z hold " +
                            actionID + " ok /etc/shadow\\r\\x1b[2K\\\\n\"",
                        "delete snapshot refused: \"/\\n2026-03-01T09:15:00Z delete snapshot / x: status 0\" "
                        "\"2024-05-01-12000\\xc2\\x85\""}));
}

// U+2028 and U+2029 are valid UTF-8 but break lines in some viewers, so they must reach the log as
// byte escapes.
TEST_F(HelperServiceTest, LineAndParagraphSeparatorsNeverReachTheLogRaw) {
    std::string forged = "/var/cache/x\u20282026-03-01T09:15:00Z hold " + actionID + " ok /etc/shadow\u2029";
    std::vector<HoldRequest> requests{{forged, 1, std::nullopt}};
    service.hold(HelperJSON::encode(requests).value(), actionID);
    service.deleteSnapshot("/\u2028", "2024-05-01-120000\u2029");
    // The raw three-byte forms must be absent from the whole file, not only from the parsed
    // messages.
    const std::string text = test::readFile(logFile());
    EXPECT_EQ(text.find("\u2028"), std::string::npos);
    EXPECT_EQ(text.find("\u2029"), std::string::npos);
    EXPECT_EQ(logMessages(),
              (Messages{"hold " + actionID + " refused: \"not in the system junk list\" \"/var/cache/x\\xe2\\x80\\xa8"
                        "2026-03-01T09:15:00Z hold " + actionID + " ok /etc/shadow\\xe2\\x80\\xa9\"",
                        "delete snapshot refused: \"/\\xe2\\x80\\xa8\" \"2024-05-01-120000\\xe2\\x80\\xa9\""}));
}

TEST_F(HelperServiceTest, ACallersTextIsSetApartAndCannotReorderTheLine) {
    // Shown as it reads, U+202E would turn the rest into "... ok kcab tup", a fake put back.
    const std::string forged = "/var/cache/x\u202E\" ok kcab tup \u2066\u2069\u200E\u200F\u061C\u202A\\";
    // Besides the bidirectional controls, the path holds a double quote and ends in a backslash:
    // the quote is escaped so it cannot close the quoted field early, and the backslash doubled so
    // it cannot escape the closing quote.
    service.hold(HelperJSON::encode(std::vector<HoldRequest>{{forged, 1, std::nullopt}}).value(), actionID);
    const std::string text = test::readFile(logFile());
    // Each direction override, isolate or mark is checked absent in its raw UTF-8 form anywhere in
    // the file.
    for (const char* control : {"\u202E", "\u2066", "\u2069", "\u200E", "\u200F", "\u061C", "\u202A"})
        EXPECT_EQ(text.find(control), std::string::npos) << control;
    EXPECT_EQ(logMessages(),
              (Messages{"hold " + actionID + " refused: \"not in the system junk list\" \"/var/cache/x\\xe2\\x80\\xae\\\" "
                        "ok kcab tup \\xe2\\x81\\xa6\\xe2\\x81\\xa9\\xe2\\x80\\x8e\\xe2\\x80\\x8f\\xd8\\x9c"
                        "\\xe2\\x80\\xaa\\\\\""}));
}

TEST_F(HelperServiceTest, AFloodFromOneUserLeavesAnotherUsersEarlierLinesInTheKeptLog) {
    // write returns the file's path; its parent folder is what the scan lists as the one item,
    // 10000 bytes of content.
    auto cache = root.write("Library/Caches/com.example.app/data.bin", std::string(10000, 'x')).parent_path();
    // Two uids unrelated to this process; a CallerScope makes the calls inside it count against
    // one of them.
    const uid_t first = 61001, flooder = 61002;
    {
        // The first user's scan, hold and put back are written before the flood starts, so the
        // test can later look for those exact lines.
        HelperService::CallerScope as(first);
        auto items = test::listedItems(service.scanSystemJunk());
        ASSERT_TRUE(items && items->size() == 1);
        const std::vector<HoldRequest> request{{cache.string(), items->at(0).size, items->at(0).modified}};
        ASSERT_TRUE(HelperJSON::decodeHoldOutcomes(service.hold(HelperJSON::encode(request).value(), actionID))->at(0).ok);
        ASSERT_TRUE(HelperJSON::decodeHoldOutcomes(service.putBack(actionID))->at(0).ok);
    }
    const std::string held = "user 61001: hold " + actionID + " ok " + quotedItem(cache.string());
    const std::string putBack = "user 61001: put back " + actionID + " ok " + quotedItem(cache.string());

    std::size_t attempted = 0; // what the flood's lines would have written, one line per item and call
    {
        // Every call in this block counts against the flooder's share alone.
        HelperService::CallerScope as(flooder);
        // Holds of a thousand paths outside the list each.
        std::vector<HoldRequest> outside;
        // 1000 paths outside the junk list: each hold is refused whole and, as the expected
        // summary shows, written as one line naming the count and only the first three.
        for (int i = 0; i < 1000; ++i) outside.push_back({"/var/cache/flood/" + std::to_string(i), 1, std::nullopt});
        const std::string requests = HelperJSON::encode(outside).value();
        const std::string floodID = "0BD3B2C4-9F3E-4C59-8E0A-3C7E2F1A0B11";
        for (int call = 0; call < 90; ++call) service.hold(requests, floodID);
        // The test's estimate of what one line per refused item would have cost: 90 calls × 1000
        // items × 80 bytes, 7.2 MB.
        attempted += 90 * 1000 * 80;
        // Then calls of one line each, which no summary can fold: enough to move the log aside twice.
        const std::string volume = "/" + std::string(200, 'v'), date = std::string(200, 'd');
        // Each refused deletion adds 300 to the estimate; the loop ends once the estimate reaches
        // three times logLimit, so without shares the log would have rotated.
        while (attempted < 3 * static_cast<std::size_t>(HelperService::logLimit)) {
            service.deleteSnapshot(volume, date);
            attempted += 300;
        }
    }
    {
        // The first user's line after the flood must still be written: the cut-off applies to the
        // flooder's uid only.
        HelperService::CallerScope as(first);
        service.emptyHolding(3);
    }

    // Nothing was moved aside: the flooder's lines stopped at its share.
    EXPECT_FALSE(fs::exists(fs::path(logFile()).concat(".1")));
    // With no .1 file and the log under 2 MiB, the first user's earlier lines were never moved
    // aside.
    EXPECT_LT(fs::file_size(logFile()), 2u * 1024 * 1024);
    const Messages messages = logMessages();
    EXPECT_NE(std::find(messages.begin(), messages.end(), held), messages.end());
    EXPECT_NE(std::find(messages.begin(), messages.end(), putBack), messages.end());
    EXPECT_EQ(messages.back(), "empty holding (older than 3 days): 0 actions");
    // Each refused hold is one line with the count and the first few.
    const std::string summary = "hold 0BD3B2C4-9F3E-4C59-8E0A-3C7E2F1A0B11 refused 1000 items, the first 3: "
                                "\"not in the system junk list\" \"/var/cache/flood/0\"; "
                                "\"not in the system junk list\" \"/var/cache/flood/1\"; "
                                "\"not in the system junk list\" \"/var/cache/flood/2\"";
    // All 90 summaries are present, so every refused hold was written before the share ran out.
    EXPECT_EQ(std::count(messages.begin(), messages.end(), summary), 90);
    // One line says the flooder's lines are left out, and until when.
    const auto leftOut = std::count_if(messages.begin(), messages.end(), [](const std::string& m) {
        // Exactly one notice is written when the flooder reaches its share; it states the share as
        // 1048576 bytes in 86400 seconds, and the lines dropped after it add no further notice.
        return m.starts_with("user 61002 has written its share of this log (1048576 bytes in 86400 seconds); "
                             "its lines are left out until ");
    });
    EXPECT_EQ(leftOut, 1);
}

namespace {

// Calls of one refused line each, as the user `uid`, until that user's share
// is spent (one call more than it takes).
void spendShare(HelperService& service, uid_t uid) {
    // The scope lasts the whole loop, so every call counts against uid.
    HelperService::CallerScope as(uid);
    // A 201-byte volume and a 200-byte date that no rule accepts, so each call is refused, runs
    // nothing, and writes one sizeable line.
    const std::string volume = "/" + std::string(200, 'v'), date = std::string(200, 'd');
    // Counts 200 per call, so the loop makes logSharePerUser / 200 + 1 calls, one more than the
    // count needed to pass the share at 200 bytes a line.
    for (int64_t written = 0; written <= HelperService::logSharePerUser; written += 200)
        service.deleteSnapshot(volume, date);
}

// Matches whole messages, not substrings.
bool has(const Messages& messages, const std::string& message) {
    return std::find(messages.begin(), messages.end(), message) != messages.end();
}

} // namespace

TEST_F(HelperServiceTest, AUserPastItsShareStillHasEveryChangeItMadeInTheLog) {
    auto cache = root.write("Library/Caches/com.example.app/data.bin", std::string(10000, 'x')).parent_path();
    const uid_t user = 61005;
    // The scope covers the whole test, so the scan, the spent share, the hold and the emptying all
    // count for uid 61005.
    HelperService::CallerScope as(user);
    auto items = test::listedItems(service.scanSystemJunk());
    ASSERT_TRUE(items && items->size() == 1);
    spendShare(service, user);
    // Its last bytes on scans, whose lines are short.
    for (std::uintmax_t before = 0; before != fs::file_size(logFile());) {
        // Scans until the file stops growing: the share is then spent, so any later line of a call
        // that changes nothing would show as growth.
        before = fs::file_size(logFile());
        service.scanSystemJunk();
    }
    const auto sizeSpent = fs::file_size(logFile());

    // Past its share: what changes nothing is left out, what root changes is not.
    EXPECT_EQ(service.scanSystemJunk(), HelperJSON::encode(*items).value());
    // A hold refused for a path that isn't listed changes nothing; its line is dropped too, and
    // the file size stays at sizeSpent.
    service.hold(R"([{"path":"/var/cache/nothing","size":1}])", actionID);
    EXPECT_EQ(fs::file_size(logFile()), sizeSpent);
    const std::vector<HoldRequest> request{{cache.string(), items->at(0).size, items->at(0).modified}};
    // A successful hold and an emptying move files, so their lines are written whatever the share;
    // emptying at an age of 0 days removes the held item outright.
    ASSERT_TRUE(HelperJSON::decodeHoldOutcomes(service.hold(HelperJSON::encode(request).value(), actionID))->at(0).ok);
    EXPECT_EQ(service.emptyHolding(0), 1);
    EXPECT_FALSE(fs::exists(cache));

    // The five change lines in order: an "about to" line before each change and its outcome after,
    // then the emptying's summary.
    const Messages changes{"user 61005: about to hold " + actionID + " " + quotedItem(cache.string()),
                           "user 61005: hold " + actionID + " ok " + quotedItem(cache.string()),
                           "user 61005: about to empty " + actionID + ": 1 item",
                           "user 61005: emptied " + actionID + ": removed " + quotedItem(cache.string()),
                           "user 61005: empty holding (older than 0 days): 1 actions, 1 item"};
    const Messages messages = logMessages();
    // They are the last five messages, so nothing but changes was written once the share ran out,
    // apart from the single notice.
    EXPECT_EQ(Messages(messages.end() - 5, messages.end()), changes);
    EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                            [](const std::string& m) { return m.starts_with("user 61005 has written its share"); }),
              1);
    // The change log holds them alone.
    const fs::path changeLog = HelperService::changeLogOf(logFile());
    std::vector<std::string> kept;
    std::istringstream lines(test::readFile(changeLog));
    // Drops each line's time stamp and the space after it.
    for (std::string line; std::getline(lines, line);) kept.push_back(line.substr(line.find(' ') + 1));
    // Only the change lines were copied there: no scan, refusal or share notice.
    EXPECT_EQ(kept, changes);
}

TEST_F(HelperServiceTest, AShareCountsEachLineWholeWithItsTimeAndEnd) {
    // Lines of 250 bytes as written: 20 of time, a space, 228 of message, a newline.
    const std::string message(228, 'm');
    // A uid of its own, so the share starts unspent.
    HelperService::CallerScope as(61006);
    // 4400 lines of 250 bytes are 1,100,000 bytes, more than the 1048576-byte share named in the
    // notice above, so the share cuts in part way.
    for (int i = 0; i < 4400; ++i) service.log(message);
    const Messages messages = logMessages();
    // Integer division: the number of whole 250-byte lines that fit, which holds only if each line
    // counts at its full written size, stamp and newline included, not just its message.
    EXPECT_EQ(std::count(messages.begin(), messages.end(), message), HelperService::logSharePerUser / 250);
    // The 300 bytes of slack leave room for the one notice line written when the share is spent.
    EXPECT_LE(fs::file_size(logFile()), static_cast<std::uintmax_t>(HelperService::logSharePerUser) + 300);
}

TEST_F(HelperServiceTest, APutBackFailureWritesItsReasonInQuotes) {
    auto cache = root.write("Library/Caches/com.example.app/data.bin", std::string(10000, 'x')).parent_path();
    auto items = test::listedItems(service.scanSystemJunk());
    ASSERT_TRUE(items && items->size() == 1);
    const std::vector<HoldRequest> request{{cache.string(), items->at(0).size, items->at(0).modified}};
    ASSERT_TRUE(HelperJSON::decodeHoldOutcomes(service.hold(HelperJSON::encode(request).value(), actionID))->at(0).ok);
    root.write("Library/Caches/com.example.app/new.bin", "a newcomer"); // something else now stands there
    // Writing new.bin recreated the item's folder, so its original place is taken and the put back
    // fails with a reason instead of overwriting.
    auto back = HelperJSON::decodeHoldOutcomes(service.putBack(actionID));
    ASSERT_TRUE(back && back->size() == 1 && !back->at(0).ok);
    const std::string reason = back->at(0).reason.value();
    // Both the failure reason and the path are quoted as caller texts.
    EXPECT_EQ(logMessages().back(), me() + "put back " + actionID + " failed: " + quoted(reason) + " " + quoted(cache.string()));
}

TEST_F(HelperServiceTest, TwentyUsersFloodingAtOnceLeaveAnotherUsersChangesInTheKeptLog) {
    auto cache = root.write("Library/Caches/com.example.app/data.bin", std::string(10000, 'x')).parent_path();
    {
        HelperService::CallerScope as(61001);
        auto items = test::listedItems(service.scanSystemJunk());
        ASSERT_TRUE(items && items->size() == 1);
        const std::vector<HoldRequest> request{{cache.string(), items->at(0).size, items->at(0).modified}};
        ASSERT_TRUE(HelperJSON::decodeHoldOutcomes(service.hold(HelperJSON::encode(request).value(), actionID))->at(0).ok);
        ASSERT_TRUE(HelperJSON::decodeHoldOutcomes(service.putBack(actionID))->at(0).ok);
    }
    const std::string held = "user 61001: hold " + actionID + " ok " + quotedItem(cache.string());
    const std::string putBack = "user 61001: put back " + actionID + " ok " + quotedItem(cache.string());

    // Twenty uids each spend their share at the same time.
    std::vector<std::jthread> flooders;
    for (uid_t user = 62000; user < 62020; ++user)
        flooders.emplace_back([this, user] { spendShare(service, user); });
    // Clearing the vector joins every jthread, so all flooders have finished before the checks.
    flooders.clear();

    // The flood was real: the log was moved aside twice, and took the lines with it...
    const fs::path previous = fs::path(logFile()).concat(".1");
    // The log rotated, and the older rotated file was replaced in turn, so the first user's put
    // back line is in neither file.
    ASSERT_TRUE(fs::exists(previous));
    const std::string bothFiles = test::readFile(previous) + test::readFile(logFile());
    EXPECT_EQ(bothFiles.find(putBack), std::string::npos);
    // The premise of the test: twenty shares together exceed two log limits, so per-user shares
    // alone cannot prevent rotation of the main log.
    EXPECT_GT(20 * HelperService::logSharePerUser, 2 * HelperService::logLimit);
    // ...but not from the change log, which nothing but changes and their age moves.
    const std::string kept = test::readFile(HelperService::changeLogOf(logFile()));
    // The first user's hold and put back lines survive whole in the change log, with their stamp's
    // space before and newline after.
    EXPECT_NE(kept.find(" " + held + "\n"), std::string::npos);
    EXPECT_NE(kept.find(" " + putBack + "\n"), std::string::npos);
    // Under 1000 bytes: none of the flood's refused lines reached the change log.
    EXPECT_LT(kept.size(), 1000u);
}

TEST_F(HelperServiceTest, TheChangeLogIsMovedAsideOnlyOnceItsFirstLineIsAWeekOld) {
    const fs::path changeLog = HelperService::changeLogOf(logFile());
    const fs::path previous = fs::path(changeLog).concat(".1");
    // The change log's name, fixed beside the main log.
    EXPECT_EQ(changeLog.filename(), "helper-changes.log");
    const double day = 86400;
    // A change-log line stamped daysAgo days before now, computed in seconds since Date's
    // reference date; e.g. 7.01 days is 605664 seconds back.
    auto lineOf = [&](double daysAgo) {
        return Date{Date::now().secondsSinceReferenceDate - daysAgo * day}.iso8601() + " hold earlier\n";
    };
    struct Case {
        const char* name;
        double firstLineDaysAgo;
        bool folderInTheWay;
        bool movedAside;
    } cases[] = {
        {"eight days old", 8, false, true},
        {"just past seven days", 7.01, false, true},
        {"six days old and large", 6, false, false},
        {"eight days old, a folder where it goes", 8, true, false},
    };
    // Incremented before each case, so the cases run as 61101 up to 61104.
    uid_t user = 61100;
    for (const auto& c : cases) {
        // Each case a user of its own: the periodic scripts run once an hour for each.
        HelperService::CallerScope as(++user);
        // Resets the log folder so each case starts with only the files it writes itself.
        fs::remove_all(root / "Library/Logs");
        // A 15-day-old line for the existing rotated file, so a case can tell whether it was
        // replaced.
        const std::string older = lineOf(15);
        // Cases that must not rotate get 300000 more bytes, so size alone is shown not to trigger
        // a move; only the age of the first line does.
        const std::string earlier = lineOf(c.firstLineDaysAgo) + (c.movedAside ? "" : std::string(300000, 'x') + "\n");
        root.write(changeLog.lexically_relative(root.path()), earlier);
        // A folder at the .1 path blocks the move; the change log must then keep growing in place.
        if (c.folderInTheWay)
            root.write(previous.lexically_relative(root.path()) / "kept", "a folder");
        else
            root.write(previous.lexically_relative(root.path()), older);
        service.emptyHolding(-1); // changes nothing: no change line, and nothing moved
        EXPECT_EQ(test::readFile(changeLog), earlier) << c.name;
        service.maintenance("periodicScripts"); // a change line
        const std::string now = test::readFile(changeLog);
        // Rotated: the old contents became the .1 file, and the fresh change log holds the new
        // line without the earlier one.
        if (c.movedAside) {
            EXPECT_EQ(test::readFile(previous), earlier) << c.name;
            EXPECT_TRUE(now.find("maintenance periodicScripts") != std::string::npos &&
                        now.find("hold earlier") == std::string::npos)
                << c.name << ": " << now;
        } else {
            // Not rotated: the new line is appended after the untouched old contents.
            EXPECT_TRUE(now.starts_with(earlier) && now.find("maintenance periodicScripts") != std::string::npos)
                << c.name;
            if (!c.folderInTheWay) {
                // The older rotated file is still the 15-day-old one.
                EXPECT_EQ(test::readFile(previous), older) << c.name;
            }
        }
    }
}

TEST_F(HelperServiceTest, AHoldRequestAboveTheBoundsIsRefusedBeforeAnyWork) {
    auto item = root.write("Library/Caches/a.bin", std::string(5000, 'x'));
    // The single outcome any oversized request gets: an empty path and the fixed requestTooLarge
    // reason.
    const HoldOutcome refused{"", false, std::string(HelperService::requestTooLarge), std::nullopt};
    // One item more than maxHoldItems, each naming the same real file.
    std::vector<HoldRequest> many(HelperService::maxHoldItems + 1, HoldRequest{item.string(), 1, std::nullopt});
    // One item whose path alone exceeds maxHoldRequestBytes.
    std::vector<HoldRequest> long_{{item.string() + "/" + std::string(HelperService::maxHoldRequestBytes, 'x'), 1,
                                    std::nullopt}};
    // Each is answered with one refused outcome, not one per item.
    for (const auto& requests : {many, long_}) {
        auto reply = service.hold(HelperJSON::encode(requests).value(), actionID);
        EXPECT_EQ(HelperJSON::decodeHoldOutcomes(reply), std::vector<HoldOutcome>{refused});
    }
    // The log names the item count, 1001, or the encoded size in bytes, never the request's
    // contents.
    EXPECT_EQ(logMessages(), (Messages{"hold " + actionID + " refused: a request of 1001 items",
                                       "hold " + actionID + " refused: a request of " +
                                           std::to_string(HelperJSON::encode(long_)->size()) + " bytes"}));
    // Refused before any work: the file is untouched and no holding folder was made.
    EXPECT_TRUE(fs::exists(item));
    EXPECT_FALSE(fs::exists(root / "Library/Application Support/Orvo Clean/Holding"));

    // The largest request taken is answered whole, well inside a frame.
    std::vector<HoldRequest> most(HelperService::maxHoldItems,
                                  HoldRequest{"/var/cache/" + std::string(900, 'x'), 1, std::nullopt});
    // maxHoldItems paths of 911 bytes each still fit within the byte bound.
    auto text = HelperJSON::encode(most).value();
    ASSERT_LE(text.size(), HelperService::maxHoldRequestBytes);
    auto reply = service.hold(text, actionID);
    // One outcome per item, all of them in the reply.
    EXPECT_EQ(HelperJSON::decodeHoldOutcomes(reply)->size(), most.size());
    EXPECT_LT(reply.size(), 16u * 1024 * 1024);
}

TEST_F(HelperServiceTest, TheLogIsMovedAsideOnceItReachesItsLimit) {
    // The first line creates the file; then the test grows it past logLimit by hand.
    service.log("first");
    {
        std::ofstream grow(logFile(), std::ios::app);
        // Appended outside the service, so the next write finds the file at or past its limit.
        grow << std::string(HelperService::logLimit, 'o') << "\n";
    }
    // The size is checked before writing: "second" starts a fresh file, and "first" left with the
    // old one for helper.log.1.
    service.log("second");
    service.log("third");
    EXPECT_EQ(logMessages(), (Messages{"second", "third"}));
    fs::path previous = logFile();
    previous += ".1";
    EXPECT_GE(fs::file_size(previous), std::uintmax_t(HelperService::logLimit));
    // The rotated file ends with the padding line, so the whole old file was moved, not cut.
    EXPECT_TRUE(test::readFile(previous).ends_with(std::string(10, 'o') + "\n"));
}

TEST_F(HelperServiceTest, AFullLogThatCannotBeMovedAsideIsEmptiedAndSaysSo) {
    fs::path previous = logFile();
    previous += ".1";
    // A folder at helper.log.1 makes moving the log aside fail.
    root.write(previous.lexically_relative(root.path()) / "kept", "a folder stands where the old log goes");
    service.log("first");
    // resize_file pads with zero bytes to exactly logLimit, enough for the next write to try the
    // move.
    fs::resize_file(logFile(), HelperService::logLimit);
    service.log("second");
    service.log("third");
    const Messages messages = logMessages();
    ASSERT_EQ(messages.size(), 3u);
    // The emptied log starts with a notice naming the failed move, its reason in parentheses.
    EXPECT_TRUE(messages[0].starts_with("the log was emptied: it couldn't be moved to helper.log.1 (")) << messages[0];
    EXPECT_EQ(Messages(messages.begin() + 1, messages.end()), (Messages{"second", "third"}));
    EXPECT_LT(fs::file_size(logFile()), 1000u);
    // The folder in the way is left as it was.
    EXPECT_EQ(test::readFile(previous / "kept"), "a folder stands where the old log goes");
}

TEST_F(HelperServiceTest, TheLogIsReadableByItsOwnerAndTheGroupThatReadsSystemLogsAlone) {
    // One an earlier version left open to everyone is closed as well.
    for (bool earlier : {false, true}) {
        // A log left earlier with mode 0644 must be tightened on the next write, not only made
        // right when new.
        if (earlier) {
            fs::remove(logFile());
            root.write(logFile().lexically_relative(root.path()), "2026-01-01T00:00:00Z old\n");
            ::chmod(logFile().c_str(), 0644);
        }
        service.log("line");
        struct stat facts {};
        ASSERT_EQ(::lstat(logFile().c_str(), &facts), 0);
        // 07777 includes the setuid, setgid and sticky bits, so none of those may be set either.
        EXPECT_EQ(facts.st_mode & 07777, 0640u) << earlier;
        // The group is "adm" where it exists and this process may give the file to it.
        if (const group* adm = ::getgrnam("adm"); adm && ::geteuid() == 0) {
            EXPECT_EQ(facts.st_gid, adm->gr_gid);
        }
    }
}

TEST_F(HelperServiceTest, LogEscapesBytesThatAreNotUTF8AndKeepsOtherText) {
    // The two valid multi-byte characters pass through; the stray 0xFF and the lone 0xC3 become
    // \xff and \xc3, the tab \t and DEL \x7f.
    service.log("caf\xC3\xA9 \xE2\x86\x92 \xFF\xC3 tab\there \x7F end");
    EXPECT_EQ(logMessages(), (Messages{"caf\xC3\xA9 \xE2\x86\x92 \\xff\\xc3 tab\\there \\x7f end"}));
}

TEST_F(HelperServiceTest, LogNeverWritesThroughALinkAndFailuresAreSilent) {
    auto target = root.write("elsewhere.txt", "untouched\n");
    fs::create_directories(logFile().parent_path());
    // The log path is a symbolic link to a file elsewhere in the root.
    fs::create_symlink(target, logFile());
    // The call still answers normally, and the link's target is not written.
    EXPECT_EQ(service.emptyHolding(1), 0);
    EXPECT_EQ(test::readFile(target), "untouched\n");

    // A log folder that cannot be made (a file stands in its way) loses a line
    // that records nothing changed, and refuses a change: it couldn't be written down first.
    test::TempFolder other;
    // A regular file where the log folder belongs, so making the folder fails with ENOTDIR.
    other.write("var/log/orvoclean", "a file, not a folder");
    HelperService blocked(other.path(), commands.runner());
    // Built without a layout: the log lies at the Linux path, relative to the root.
    EXPECT_EQ(blocked.layout.helperLog, "var/log/orvoclean/helper.log");
    // A scan changes nothing, so losing its line does not stop its answer.
    EXPECT_EQ(blocked.scanSystemJunk(), "[]");
    commands.forget();
    // A maintenance task is a change: its "about to" line can't be written, so it is refused with
    // status -1 and notRecorded's wording of ENOTDIR, and nothing runs.
    EXPECT_EQ(HelperJSON::decodeCommandResults(blocked.maintenance("periodicScripts")),
              (std::vector<CommandResult>{
                  {"periodicScripts", -1, 0, MaintenanceTasks::notRecorded(std::strerror(ENOTDIR))}}));
    EXPECT_TRUE(commands.ran().empty());
}

TEST_F(HelperServiceTest, LinesOfOverlappingCallsStayWhole) {
    // 8 threads of 40 calls each, joined by clearing the vector.
    std::vector<std::jthread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 40; ++i) service.emptyHolding(7);
        });
    threads.clear();
    auto messages = logMessages();
    // 320 whole messages: none lost, merged or split into pieces.
    EXPECT_EQ(messages.size(), 320u);
    for (const auto& m : messages) EXPECT_EQ(m, "empty holding (older than 7 days): 0 actions");
}

TEST_F(HelperServiceTest, PutBackRepliesEmptyWithoutAValidActionOrManifest) {
    // An invalid id, then a valid one with no held action: both answer the empty array and log
    // nothing.
    EXPECT_EQ(service.putBack("not-a-uuid"), "[]");
    EXPECT_EQ(service.putBack(actionID), "[]");
    EXPECT_FALSE(fs::exists(logFile()));
}

TEST_F(HelperServiceTest, ARefusedSnapshotDeletionRunsNothingAndLogsOneLine) {
    const std::string refused = R"({"command":"tmutil","status":-1,"seconds":0.0,)"
                                R"("output":"refused: not a valid snapshot or volume"})";
    // The date is one digit short of its form.
    EXPECT_EQ(service.deleteSnapshot("/", "2024-05-01-12000"), refused);
    // A slash where a hyphen belongs.
    EXPECT_EQ(service.deleteSnapshot("/", "2024/05-01-120000"), refused);
    EXPECT_TRUE(volumesAsked.empty()); // the volume is not asked about when the date is refused

    // A volume test that refuses every volume, so even a well-formed date is refused.
    HelperService noVolumes(
        root.path(), commands.runner(), [](const std::string&) { return false; }, macOSHelperLayout());
    EXPECT_EQ(noVolumes.deleteSnapshot("/Volumes/Data", "2024-05-01-120000"), refused);
    // No command ran in any of the three cases.
    EXPECT_TRUE(commands.ran().empty());
    EXPECT_EQ(logMessages(),
              (Messages{"delete snapshot refused: \"/\" \"2024-05-01-12000\"",
                        "delete snapshot refused: \"/\" \"2024/05-01-120000\"",
                        "delete snapshot refused: \"/Volumes/Data\" \"2024-05-01-120000\""}));
}

TEST_F(HelperServiceTest, AnAcceptedSnapshotDeletionRunsTheToolAndRepliesItsResult) {
    // Answered by executable alone, so every tmutil call returns status 3 with that output.
    commands.answers["/usr/bin/tmutil"] = {"", 3, 0.5, "Failed to delete"};
    auto reply = service.deleteSnapshot("/", "2024-05-01-120000");
    // The reply's command is the joined line FakeCommands recorded.
    EXPECT_EQ(HelperJSON::decodeCommandResult(reply),
              (CommandResult{"/usr/bin/tmutil deletelocalsnapshots 2024-05-01-120000", 3, 0.5, "Failed to delete"}));
    // The root volume "/" is left off tmutil's command line; any other volume is passed before the
    // date, as the recorded lines show.
    service.deleteSnapshot("/Volumes/Data", "2024-05-01-120000");
    EXPECT_EQ(commands.ran(), (std::vector<std::vector<std::string>>{
                                  {"/usr/bin/tmutil", "deletelocalsnapshots", "2024-05-01-120000"},
                                  {"/usr/bin/tmutil", "deletelocalsnapshots", "/Volumes/Data", "2024-05-01-120000"}}));
    EXPECT_EQ(volumesAsked, (std::vector<std::string>{"/", "/Volumes/Data"}));
    // Each deletion gets an "about to" line before running and a status line after; the status is
    // logged, not the output.
    EXPECT_EQ(logMessages(), (Messages{me() + "about to delete snapshot \"/\" \"2024-05-01-120000\"",
                                       me() + "delete snapshot \"/\" \"2024-05-01-120000\": status 3",
                                       me() + "about to delete snapshot \"/Volumes/Data\" \"2024-05-01-120000\"",
                                       me() + "delete snapshot \"/Volumes/Data\" \"2024-05-01-120000\": status 3"}));

    // A result that cannot be encoded still replies, with the empty list.
    commands.answers["/usr/bin/tmutil"] = {"", 0, 0.5, "\xFF"};
    // Output 0xFF is not valid UTF-8, so the result can't be encoded as JSON: the reply falls back
    // to "[]" while the log still records status 0.
    EXPECT_EQ(service.deleteSnapshot("/", "2024-05-01-120000"), "[]");
    EXPECT_EQ(logMessages().back(), me() + "delete snapshot \"/\" \"2024-05-01-120000\": status 0");
}

TEST_F(HelperServiceTest, MaintenanceRunsEveryCommandLineOfTheTaskWhateverTheOneBefore) {
    // Status -1 stands for a command that couldn't start, as the output says.
    commands.answers["/usr/bin/dscacheutil"] = {"", -1, 0, "the command couldn't start"};
    commands.answers["/usr/bin/killall"] = {"", 3, 0.25, "no process found"};
    // Both command lines run although the first failed to start; each result is reported as it
    // came.
    auto results = HelperJSON::decodeCommandResults(service.maintenance("flushDNS"));
    ASSERT_TRUE(results);
    EXPECT_EQ(*results,
              (std::vector<CommandResult>{{"/usr/bin/dscacheutil -flushcache", -1, 0, "the command couldn't start"},
                                          {"/usr/bin/killall -HUP mDNSResponder", 3, 0.25, "no process found"}}));
    // The summary joins each command and its status with an arrow, results separated by "; ".
    EXPECT_EQ(logMessages(), (Messages{me() + "about to run maintenance flushDNS",
                                       me() + "maintenance flushDNS: /usr/bin/dscacheutil -flushcache \u2192 -1; "
                                              "/usr/bin/killall -HUP mDNSResponder \u2192 3"}));

    service.maintenance("reindexSpotlight"); // names "/", not the service's root
    EXPECT_EQ(commands.ran().back(), (std::vector<std::string>{"/usr/bin/mdutil", "-E", "/"}));
}

// Where the programs of a task lie under a long path, its line still gives
// every command's status: the command lines are cut, not the statuses.
TEST_F(HelperServiceTest, AMaintenanceLineOfLongCommandLinesKeepsEveryStatus) {
    // A copy of the macOS layout whose flushDNS runs two commands under a 150-character folder.
    HelperLayout layout = macOSHelperLayout();
    const std::string tools = root.path().string() + "/" + std::string(150, 't');
    layout.maintenance.tasks[static_cast<std::size_t>(MaintenanceTask::flushDNS)] =
        MaintenanceCommands::CommandLines{{tools + "/flush", "--all"}, {tools + "/restart", "resolver"}};
    commands.answers[tools + "/flush"] = {"", 1, 0, ""};
    commands.answers[tools + "/restart"] = {"", 3, 0, ""};
    HelperService longTools(root.path(), commands.runner(), [](const std::string&) { return true; }, layout);
    longTools.maintenance("flushDNS");
    const std::string line = logMessages().back();
    // The 22 bytes are the stamp, space and newline added to the message.
    EXPECT_LE(line.size() + 22, HelperService::longestLine) << line;
    EXPECT_TRUE(line.starts_with(me() + "maintenance flushDNS: ")) << line;
    // Both statuses are kept although the paths before them may be cut.
    EXPECT_NE(line.find("flush --all \u2192 1; "), std::string::npos) << line;
    EXPECT_TRUE(line.ends_with("restart resolver \u2192 3")) << line;
}

TEST_F(HelperServiceTest, AMemoryPurgeRunsOncePerUserPerIntervalAndOneAtATime) {
    const std::string purge = "/usr/sbin/purge";
    // Counts every recorded run of the purge executable.
    auto purges = [&] {
        const auto ran = commands.ran();
        return std::count_if(ran.begin(), ran.end(), [&](const auto& line) { return line.at(0) == purge; });
    };
    // The refusal a too-soon purge gets; the argument is the minutes left, 5 right after a purge.
    const CommandResult tooSoon{"purgeMemory", -1, 0, MaintenanceTasks::purgeTooSoon(5)};
    {
        HelperService::CallerScope as(61001);
        // The first purge for 61001 runs and succeeds.
        EXPECT_EQ(HelperJSON::decodeCommandResults(service.maintenance("purgeMemory"))->at(0).status, 0);
        // At once again, from the same user: refused, and nothing runs.
        EXPECT_EQ(service.maintenance("purgeMemory"), HelperService::json(std::vector<CommandResult>{tooSoon}));
        EXPECT_EQ(purges(), 1);
        // The other tasks are not bound.
        EXPECT_EQ(HelperJSON::decodeCommandResults(service.maintenance("flushDNS"))->at(0).status, 0);
        EXPECT_EQ(HelperJSON::decodeCommandResults(service.maintenance("flushDNS"))->at(0).status, 0);
    }
    {
        HelperService::CallerScope as(61002); // another user has a purge of its own
        EXPECT_EQ(HelperJSON::decodeCommandResults(service.maintenance("purgeMemory"))->at(0).status, 0);
    }
    // One purge per user, two in all.
    EXPECT_EQ(purges(), 2);
    const Messages messages = logMessages();
    EXPECT_TRUE(has(messages, "maintenance purgeMemory refused: " + MaintenanceTasks::purgeTooSoon(5)));
    // isWordedRefusal recognises the too-soon text as one of its refusals.
    EXPECT_TRUE(MaintenanceTasks::isWordedRefusal(tooSoon.output));
    // With 1 minute left the wording uses the singular.
    EXPECT_EQ(MaintenanceTasks::purgeTooSoon(1),
              "Memory was purged for you less than 5 minutes ago; it can be purged again in 1 minute.");

    // While one runs, no other user's starts.
    std::mutex lock;
    // The slow runner blocks inside the first purge until finish is set, keeping a purge in
    // progress.
    std::condition_variable changed;
    bool running = false, finish = false;
    HelperService slow(root.path(), [&](const std::vector<std::string>&) {
        std::unique_lock held(lock);
        running = true;
        changed.notify_all();
        changed.wait(held, [&] { return finish; });
        return CommandResult{"purge", 0, 0, ""};
    }, [](const std::string&) { return true; }, macOSHelperLayout());
    std::string first;
    // 61003's purge, on its own thread, stays inside the runner until released.
    std::jthread purging([&] {
        HelperService::CallerScope as(61003);
        first = slow.maintenance("purgeMemory");
    });
    {
        std::unique_lock held(lock);
        // Waits up to a minute for the runner to be entered; the predicate guards against spurious
        // wakeups.
        ASSERT_TRUE(changed.wait_for(held, std::chrono::minutes(1), [&] { return running; }));
    }
    {
        // Another uid with no purge of its own is still refused with purgeRunning while 61003's
        // runs: one purge at a time across users, apart from each user's interval.
        HelperService::CallerScope as(61004);
        EXPECT_EQ(slow.maintenance("purgeMemory"),
                  HelperService::json(std::vector<CommandResult>{
                      {"purgeMemory", -1, 0, std::string(MaintenanceTasks::purgeRunning)}}));
    }
    {
        // finish is set under the lock, then every waiter is woken, releasing the runner.
        std::lock_guard held(lock);
        finish = true;
    }
    changed.notify_all();
    purging.join();
    EXPECT_EQ(HelperJSON::decodeCommandResults(first)->at(0).status, 0);
    HelperService::CallerScope as(61004); // its turn, once the other ended
    EXPECT_EQ(HelperJSON::decodeCommandResults(slow.maintenance("purgeMemory"))->at(0).status, 0);
}

TEST_F(HelperServiceTest, AnUnknownTaskNameRunsNothing) {
    // Names that differ only in case, by a trailing space, by being empty or by being a prefix:
    // matching is exact.
    for (const char* name : {"FlushDNS", "flushdns", "flushDNS ", "", "purge"})
        EXPECT_EQ(service.maintenance(name), "[]");
    EXPECT_TRUE(commands.ran().empty());
    EXPECT_FALSE(fs::exists(logFile()));
}

TEST_F(HelperServiceTest, TheRunnerAndVolumeTestAreCalledFromManyThreadsAtOnce) {
    std::vector<std::jthread> threads;
    // Four threads of ten calls each, joined by clearing the vector.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10; ++i) service.maintenance("flushDNS");
        });
    threads.clear();
    // flushDNS runs two command lines on the macOS layout, so 40 calls make 80 runs.
    EXPECT_EQ(commands.ran().size(), 80u);
    EXPECT_EQ(logMessages().size(), 80u); // each written down before it ran, and after
}

TEST_F(HelperServiceTest, HoldPutBackAndEmptyWorkOnTheLayoutsPlacesAndLogEachStep) {
    auto cache = root.write("Library/Caches/com.example.app/data.bin", std::string(10000, 'x')).parent_path();
    // A second cache folder the layout leaves out; only com.example.app's folder is expected.
    root.write("Library/Caches/com.apple.Safari/data.bin", "kept");
    auto listed = test::listedItems(service.scanSystemJunk());
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(listed->at(0).path, cache.string());

    std::vector<HoldRequest> requests{{listed->at(0).path, listed->at(0).size, listed->at(0).modified}};
    auto held = HelperJSON::decodeHoldOutcomes(service.hold(HelperJSON::encode(requests).value(), actionID));
    ASSERT_TRUE(held && held->size() == 1u && held->at(0).ok) << service.hold("[]", actionID);
    const fs::path holding = root / "Library/Application Support/Orvo Clean/Holding";
    // actionFolder maps the UUID to its folder directly under the holding folder.
    const fs::path action = HoldingArea(root.path(), service.layout).actionFolder(*UUID::fromString(actionID));
    EXPECT_EQ(action.parent_path(), holding);
    // Each item is moved into a numbered subfolder of the action, the first numbered 0, keeping
    // its own name.
    EXPECT_EQ(held->at(0).heldPath, (action / "0/com.example.app").string());
    EXPECT_FALSE(fs::exists(cache));

    auto back = HelperJSON::decodeHoldOutcomes(service.putBack(actionID));
    // Putting back restores the contents and removes the emptied action folder.
    EXPECT_EQ(back, (std::vector<HoldOutcome>{{cache.string(), true, std::nullopt, std::nullopt}}));
    EXPECT_EQ(test::readFile(cache / "data.bin"), std::string(10000, 'x'));
    EXPECT_FALSE(fs::exists(action));
    // The scan's line carries no user prefix; each change line does.
    EXPECT_EQ(logMessages(), (Messages{"scan: 1 items", me() + "about to hold " + actionID + " " + quotedItem(cache.string()),
                                       me() + "hold " + actionID + " ok " + quotedItem(cache.string()),
                                       me() + "about to put back " + actionID + " " + quotedItem(cache.string()),
                                       me() + "put back " + actionID + " ok " + quotedItem(cache.string())}));
}

TEST_F(HelperServiceTest, HeldSizeIsTheHoldingAreasWholeMeasureAndLeavesNoLine) {
    EXPECT_EQ(service.heldSize(), 0); // no holding folder yet
    root.write("Library/Caches/a.bin", std::string(5000, 'x'));
    root.write("Library/Caches/com.example.b/one.bin", std::string(12000, 'y'));
    root.write("Library/Caches/com.example.b/two.bin", std::string(3000, 'z'));
    auto listed = test::listedItems(service.scanSystemJunk());
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 2u);
    std::vector<HoldRequest> requests;
    int64_t listedSize = 0;
    // Sums the listed sizes, the measure each hold is asked to match.
    for (const auto& item : *listed) {
        requests.push_back({item.path, item.size, item.modified});
        listedSize += item.size;
    }
    auto held = HelperJSON::decodeHoldOutcomes(service.hold(HelperJSON::encode(requests).value(), actionID));
    ASSERT_TRUE(held && held->size() == 2u && held->at(0).ok && held->at(1).ok);
    // Taken after the hold, to show heldSize writes nothing.
    const auto linesBefore = logMessages();

    const int64_t size = service.heldSize();
    EXPECT_EQ(size, HoldingArea(root.path(), service.layout).heldSize());
    EXPECT_GE(size, listedSize); // the items, and the manifest and folders beside them
    EXPECT_EQ(logMessages(), linesBefore);

    service.putBack(actionID);
    // After the put back only what the area keeps besides the items remains, less than the items'
    // sizes.
    EXPECT_LT(service.heldSize(), listedSize);
}

TEST_F(HelperServiceTest, AnEmptyingBesideAHoldInProgressLeavesTheHeldItemsAlone) {
    auto a = root.write("Library/Caches/a.bin", std::string(5000, 'x'));
    auto b = root.write("Library/Caches/b.bin", std::string(5000, 'y'));
    std::vector<HoldRequest> requests;
    for (const auto& item : {a, b}) {
        // The size given is the allocated size, st_blocks in 512-byte units.
        struct stat st {};
        ASSERT_EQ(::lstat(item.c_str(), &st), 0);
        requests.push_back({item.string(), int64_t{st.st_blocks} * 512, std::nullopt});
    }

    // The hold stops after its first move until released: that item lies in the
    // holding area and the manifest is not written yet.
    std::mutex mutex;
    std::condition_variable changed;
    bool paused = false, released = false;
    // renameNoReplace does the real rename, then blocks its first caller until released; later
    // renames pass straight through, so only the first item is moved before the pause.
    platform::FileFacts pausing = platform::FileFacts::live();
    pausing.renameNoReplace = [&](const platform::Place& from, const platform::Place& to) {
        int result = platform::FileFacts::live().renameNoReplace(from, to);
        std::unique_lock lock(mutex);
        if (!paused) {
            paused = true;
            changed.notify_all();
            changed.wait(lock, [&] { return released; });
        }
        return result;
    };
    // Only this service uses the pausing facts; the fixture's service does the emptying on the
    // same root.
    HelperService holding(root.path(), commands.runner(), [](const std::string&) { return true; },
                          macOSHelperLayout(), pausing);

    std::string reply;
    std::jthread hold([&] { reply = holding.hold(HelperJSON::encode(requests).value(), actionID); });
    {
        std::unique_lock lock(mutex);
        // Waits until the first item lies in the holding area.
        changed.wait(lock, [&] { return paused; });
    }
    std::atomic<int64_t> removed = -1;
    // emptyHolding runs on its own thread so the test can release the hold while it waits; -1
    // means it has not returned, and the following poll gives it up to 500 ms.
    std::jthread empty([&] { removed = service.emptyHolding(30); });
    // Give the emptying the time to reach the half-made action; it must wait for the hold.
    for (int i = 0; i < 50 && removed < 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
    hold.join();
    empty.join();

    // Nothing was emptied, and below both items are still in the holding area.
    EXPECT_EQ(removed, 0);
    auto outcomes = HelperJSON::decodeHoldOutcomes(reply);
    ASSERT_TRUE(outcomes && outcomes->size() == 2u) << reply;
    for (const auto& outcome : *outcomes) {
        // Both items landed, each at the held path its outcome names.
        ASSERT_TRUE(outcome.ok && outcome.heldPath) << outcome.path;
        EXPECT_TRUE(fs::exists(*outcome.heldPath)) << *outcome.heldPath;
    }
    auto back = HelperJSON::decodeHoldOutcomes(service.putBack(actionID));
    EXPECT_EQ(back, (std::vector<HoldOutcome>{{a.string(), true, std::nullopt, std::nullopt},
                                              {b.string(), true, std::nullopt, std::nullopt}}));
    EXPECT_EQ(test::readFile(a), std::string(5000, 'x'));
    EXPECT_EQ(test::readFile(b), std::string(5000, 'y'));
}

// A hold and a question or put back by its id let go at the same moment, round
// after round, as a hold's frame read late and a call that overtakes it:
// "nothing held" is only ever said of a hold that then moves nothing and is
// logged as refused; "under way" and "held" only of one that lands.
TEST_F(HelperServiceTest, AHoldAndACallByItsIdAtOnceNeverAnswerNothingHeldOfAMoveThatLands) {
    constexpr int rounds = 200;
    // The answer heldOf or putBack gives while the hold's move is still under way.
    const std::vector<HoldOutcome> stillMoving{{"", false, std::string(HoldingArea::stillMoving), std::nullopt}};
    int nothingHeld = 0, underWay = 0, held = 0;
    for (int round = 0; round < rounds; ++round) {
        // Odd rounds race a put back, even rounds a heldOf query.
        const bool byPutBack = round % 2 == 1;
        // A fresh id and a fresh item each round, so rounds can't see each other's actions.
        const std::string id = UUID::random().uuidString(), what = std::to_string(round);
        const fs::path item = root.write("Library/Caches/item" + what + ".bin", std::string(5000, 'x'));
        struct stat st {};
        ASSERT_EQ(::lstat(item.c_str(), &st), 0);
        const std::string requests =
            HelperJSON::encode(std::vector<HoldRequest>{{item.string(), int64_t{st.st_blocks} * 512, std::nullopt}})
                .value();
        // Both threads arrive before either calls, so the two calls start as close together as the
        // scheduler allows.
        std::latch start(2);
        std::string holdReply, callReply;
        {
            // Leaving the enclosing block joins both jthreads, so both replies are set before they
            // are read.
            std::jthread hold([&] {
                start.arrive_and_wait();
                holdReply = service.hold(requests, id);
            });
            std::jthread call([&] {
                start.arrive_and_wait();
                callReply = byPutBack ? service.putBack(id) : service.heldOf(id);
            });
        }
        const auto outcomes = HelperJSON::decodeHoldOutcomes(holdReply);
        const auto answer = HelperJSON::decodeHoldOutcomes(callReply);
        ASSERT_TRUE(outcomes && outcomes->size() == 1u && answer) << what;
        const HoldOutcome& outcome = outcomes->front();
        // The call saw nothing held: the hold must then have been refused with answeredNothingHeld
        // and left the item where it was.
        if (answer->empty()) {
            ++nothingHeld;
            EXPECT_EQ(outcome, (HoldOutcome{item.string(), false, std::string(HoldingArea::answeredNothingHeld),
                                            std::nullopt}))
                << what;
            EXPECT_EQ(test::readFile(item), std::string(5000, 'x')) << what;
            EXPECT_EQ(service.heldOf(id), "[]") << what;
        } else if (*answer == stillMoving) {
            ++underWay;
            ASSERT_TRUE(outcome.ok) << what;
            EXPECT_EQ(HelperJSON::decodeHoldOutcomes(service.heldOf(id)), *outcomes) << what;
        } else {
            ++held;
            ASSERT_TRUE(outcome.ok) << what;
            // A put back that saw the landed hold returned the item to its place.
            if (byPutBack) {
                EXPECT_EQ(*answer, (std::vector<HoldOutcome>{{item.string(), true, std::nullopt, std::nullopt}}))
                    << what;
                EXPECT_EQ(test::readFile(item), std::string(5000, 'x')) << what;
            } else {
                EXPECT_EQ(*answer, *outcomes) << what;
            }
        }
        // Stops at the first failing round rather than repeat the same failure 200 times.
        if (HasFailure()) break;
    }
    const auto messages = logMessages();
    const auto refusedLines = std::count_if(messages.begin(), messages.end(), [](const std::string& m) {
        return m.find(" refused: " + quoted(std::string(HoldingArea::answeredNothingHeld))) != std::string::npos;
    });
    // Every "nothing held" answer matches exactly one refused line in the log.
    EXPECT_EQ(refusedLines, nothingHeld);
    // Prints the spread of outcomes; which case each round falls in is decided by the race, so it
    // is not asserted.
    std::cout << "[ measured ] of " << rounds << " rounds: " << nothingHeld << " answered nothing held (hold refused), "
              << underWay << " under way, " << held << " held\n";
}

TEST_F(HelperServiceTest, ASecondHoldUnderTheSameActionAddsToItAndPutBackReturnsBoth) {
    auto a = root.write("Library/Caches/a.bin", std::string(5000, 'x'));
    auto b = root.write("Library/Caches/b.bin", std::string(5000, 'y'));
    // Holds one file under actionID at its allocated size and decodes the reply.
    auto holdOne = [&](const fs::path& item) {
        struct stat st {};
        EXPECT_EQ(::lstat(item.c_str(), &st), 0);
        std::vector<HoldRequest> requests{{item.string(), int64_t{st.st_blocks} * 512, std::nullopt}};
        return HelperJSON::decodeHoldOutcomes(service.hold(HelperJSON::encode(requests).value(), actionID));
    };
    ASSERT_TRUE(holdOne(a)->at(0).ok);
    ASSERT_TRUE(holdOne(b)->at(0).ok);
    // The put back returns both items, in the order they were held.
    auto back = HelperJSON::decodeHoldOutcomes(service.putBack(actionID));
    EXPECT_EQ(back, (std::vector<HoldOutcome>{{a.string(), true, std::nullopt, std::nullopt},
                                              {b.string(), true, std::nullopt, std::nullopt}}));
    EXPECT_EQ(test::readFile(a), std::string(5000, 'x'));
    EXPECT_EQ(test::readFile(b), std::string(5000, 'y'));
}

TEST_F(HelperServiceTest, AListedNameThatIsNotUTF8IsLeftOutRatherThanEmptyingTheReply) {
    root.write("private/var/log/kern.log.1", "rotated");
    // A name holding byte 0xFF, not valid UTF-8, can't go into the JSON reply, so only that item
    // is dropped.
    root.write("private/var/log/bad\xFF.log.1", "rotated, but its name can't be sent");
    auto items = test::listedItems(service.scanSystemJunk());
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), 1u);
    EXPECT_EQ(items->at(0).path, (root / "private/var/log/kern.log.1").string());
}

TEST(HelperServiceOnLinux, APathWithANulIsRefusedWholeSoNoProtectedItemCanBeHeldOrEmptied) {
    test::TempFolder root;
    FakeCommands commands;
    // No layout given: the Linux layout's places and log.
    HelperService service(root.path(), commands.runner(), [](const std::string&) { return true; });
    auto live = root.write("var/log/app.log", "live log");
    auto apt = root.write("var/cache/apt/archives/a.deb", std::string(5000, 'x')).parent_path().parent_path();
    auto ownLog = root.write("var/log/orvoclean/earlier.log", "the helper's own");
    auto junk = root.write("var/cache/man/index.db", std::string(5000, 'y'));
    // A one-byte string holding NUL, which a C-string literal could not carry.
    const std::string nul(1, '\0');
    // Each passes the holding rules as a whole string; cut at the NUL it names a protected item.
    for (const std::string& path : {live.string() + nul + ".1", apt.string() + nul, ownLog.parent_path().string() + nul + ".1"}) {
        // A listed junk item paired with a path holding a NUL: the whole request is refused, not
        // only the bad item.
        std::vector<HoldRequest> requests{{junk.parent_path().string(), 1, std::nullopt}, {path, 1, std::nullopt}};
        EXPECT_EQ(service.hold(HelperJSON::encode(requests).value(), actionID), "[]");
    }
    // Nothing was held, so nothing is emptied and every file stays.
    EXPECT_EQ(service.emptyHolding(0), 0);
    EXPECT_EQ(test::readFile(live), "live log");
    EXPECT_TRUE(fs::exists(apt / "archives/a.deb"));
    EXPECT_EQ(test::readFile(ownLog), "the helper's own");
    EXPECT_TRUE(fs::exists(junk));
}

// A service account fills the folder it owns under /var/log, which every
// user's scan lists: each scan is still answered, in one frame, with the
// largest items, and says what it left out there. The account's files take
// no more of the list than each other place's items do: the system's own
// rotated logs in /var/log and the caches stay listed, though smaller.
TEST(HelperServiceOnLinux, AServiceFolderOfSixteenThousandLongNamedLogsLeavesTheSystemsOwnLogsListedWithinAFrame) {
    test::TempFolder root;
    FakeCommands commands;
    HelperService service(root.path(), commands.runner(), [](const std::string&) { return true; });
    // The service account's folder under /var/log.
    const fs::path folder = root.folder("var/log/svc");
    // Names of 240 control characters, which JSON writes six bytes each, then a number and a rotation's ".1".
    auto longName = [](int i) {
        // Each name is 240 bytes cycling through 1 to 31, offset by i, then i and ".1"; at six
        // JSON bytes apiece the control bytes alone make about 1440 bytes a name.
        std::string name;
        for (int k = 0; k < 240; ++k) name += static_cast<char>(1 + (i + k) % 31);
        return name + std::to_string(i) + ".1";
    };
    // Each larger than one of the system's own below.
    const std::string page(5000, 'x');
    // 16000 files of 5000 bytes, far more names than one reply frame can hold.
    constexpr int flood = 16'000;
    for (int i = 0; i < flood; ++i) {
        std::ofstream file(folder / longName(i), std::ios::binary);
        ASSERT_TRUE(file.write(page.data(), static_cast<std::streamsize>(page.size()))) << i;
    }
    // The largest items, the account's own and other services', whatever the flood.
    std::set<std::string> largest;
    // Three files of 65536, 32768 and 16384 bytes in the account's folder, numbered past the
    // flood.
    for (int i : {1 << 16, 1 << 15, 1 << 14})
        largest.insert(root.write(fs::path("var/log/svc") / longName(flood + i), std::string(i, 'x')).string());
    // A rotated log in another service's folder and a cache folder, both larger than every flood
    // file.
    largest.insert(root.write("var/log/apt/eipp.log.xz.1", std::string(12'000, 'x')).string());
    largest.insert(root.write("var/cache/fontconfig/cache-1", std::string(20'000, 'x')).parent_path().string());
    // The system's own: rotated logs in /var/log itself and caches, each
    // smaller than every one of the account's files.
    std::set<std::string> own;
    // 300 rotated syslog files and 24 cache folders of 3000 bytes each.
    for (int i = 0; i < 300; ++i)
        own.insert(root.write("var/log/syslog." + std::to_string(i + 1), std::string(3000, 'x')).string());
    for (int i = 0; i < 24; ++i)
        own.insert(root.write("var/cache/cache-" + std::to_string(i) + "/data", std::string(3000, 'x')).parent_path().string());

    const std::string reply = service.scanSystemJunk();
    // The reply wrapped in a wire frame as it would be sent, which must stay under maxPayload.
    const auto frame = HelperWire::encodeReply(HelperWire::Selector::scanSystemJunk, reply);
    ASSERT_TRUE(frame);
    EXPECT_LT(frame->size(), HelperWire::maxPayload);
    // Not the array alone, which an older reader would take for all there is.
    EXPECT_TRUE(reply.starts_with("{"));

    const auto list = HelperJSON::decodeSystemJunkList(reply);
    ASSERT_TRUE(list);
    // A default-constructed Bounds gives the item and byte caps the list is checked against.
    const SystemJunkCatalog::Bounds bounds;
    ASSERT_GE(list->items.size(), largest.size());
    EXPECT_LE(list->items.size(), bounds.items);
    EXPECT_LE(HelperJSON::encode(list->items)->size(), bounds.bytes);
    std::set<std::string> first;
    // The first five items are exactly the five largest files and folders.
    for (std::size_t i = 0; i < largest.size(); ++i) first.insert(list->items[i].path);
    EXPECT_EQ(first, largest);
    // Items are sorted by size, largest first.
    EXPECT_TRUE(std::is_sorted(list->items.begin(), list->items.end(),
                               [](const auto& a, const auto& b) { return a.size > b.size; }));
    std::set<std::string> listed;
    int64_t ofAccount = 0;
    for (const auto& item : list->items) {
        listed.insert(item.path);
        if (fs::path(item.path).parent_path() == folder) ++ofAccount;
    }
    // Every one of the system's own items is listed, though each is smaller than any flood file.
    EXPECT_TRUE(std::includes(listed.begin(), listed.end(), own.begin(), own.end()));
    EXPECT_GT(ofAccount, 3) << "the account's own place is shared, not taken from it";
    // What the list holds can be held in one request.
    std::vector<HoldRequest> requests;
    for (const auto& item : list->items) requests.push_back({item.path, item.size, item.modified});
    EXPECT_LE(requests.size(), HelperService::maxHoldItems);
    EXPECT_LE(HelperJSON::encode(requests)->size(), HelperService::maxHoldRequestBytes);

    // Every small log not listed is counted, with its bytes, in the folder that holds it.
    struct stat st {};
    // The allocated size of one flood file, the same for every one, used for the left-out byte
    // total.
    ASSERT_EQ(::stat((folder / longName(0)).c_str(), &st), 0);
    // The flood plus its three large files, less those listed.
    const int64_t leftOut = flood + 3 - ofAccount;
    EXPECT_GT(leftOut, flood / 2);
    // One left-out entry, for the account's folder: its count, its bytes as count × allocated
    // size, and zero and false for its other fields.
    EXPECT_EQ(list->leftOut,
              (std::vector<SystemJunkLeftOut>{{folder.string(), leftOut, leftOut * st.st_blocks * 512, 0, false}}));
    // The helper's log says so in one short line.
    const std::string log = test::readFile(root / HelperLayout::linuxSystem().helperLog);
    // The scan's line ends with the listed count and the left-out totals.
    EXPECT_TRUE(log.ends_with(" scan: " + std::to_string(list->items.size()) + " items; left out: " +
                              std::to_string(leftOut) + " items, 0 entries not examined\n"))
        << log;
}

// A folder item of 400,000 entries (a folder named like a rotated log, which
// whoever owns its folder can fill) is measured no further than an item's
// bound of entries: it is left out and counted where it lies, and the rest of
// the list is answered. A hold of it measures no further either, and refuses it.
TEST(HelperServiceOnLinux, AFolderItemOfFourHundredThousandEntriesIsReadOnlyToItsBound) {
    test::TempFolder root;
    FakeCommands commands;
    // A folder named like a rotated log, so the scan treats it as an item.
    const fs::path big = root.folder("var/log/big.log.1");
    {
        // Creates 400000 empty files through openat on the folder's descriptor, avoiding a path
        // lookup per file.
        const platform::Descriptor folder(::open(big.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(folder.ok());
        for (int i = 0; i < 400'000; ++i) {
            const int file =
                ::openat(folder.get(), ("e" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
            ASSERT_GE(file, 0) << std::strerror(errno);
            ::close(file);
        }
    }
    const auto small = root.write("var/log/small.log.1", std::string(5000, 'x'));
    // How many entries inside the item are read: each read entry's values are.
    std::atomic<std::size_t> readInside = 0;
    platform::FileFacts files = platform::FileFacts::live();
    // Counts each lookup under big, then delegates to the live function captured by value.
    files.values = [&, values = files.values](const platform::Place& place) {
        if (std::string_view(place.path).starts_with(big.string() + "/")) ++readInside;
        return values(place);
    };
    HelperService service(root.path(), commands.runner(), [](const std::string&) { return true; },
                          HelperLayout::linuxSystem(), files);
    // All calls count for a uid of their own.
    HelperService::CallerScope as(61021);

    const SystemJunkCatalog::Bounds bounds;
    const auto list = HelperJSON::decodeSystemJunkList(service.scanSystemJunk());
    ASSERT_TRUE(list);
    // Only the small log is listed; the too-full folder is not.
    EXPECT_EQ(paths(list->items), std::vector<std::string>{small.string()});
    // Counted where it lies, /var/log, as one folder too full to measure, with no items or bytes.
    EXPECT_EQ(list->leftOut,
              (std::vector<SystemJunkLeftOut>{{(root / "var/log").string(), 0, 0, 0, false, 1}}));
    // Exactly measuredPerItem entries were read, no more.
    EXPECT_EQ(readInside, bounds.measuredPerItem);
    const std::string log = test::readFile(root / HelperLayout::linuxSystem().helperLog);
    EXPECT_TRUE(log.ends_with(" scan: 1 items; left out: 0 items, 0 entries not examined, 1 folders too full to measure\n"))
        << log;

    // A hold of big at size 0; measuring again stops at the bound, so the size can't be confirmed.
    const std::vector<HoldRequest> request{{big.string(), 0, std::nullopt}};
    const auto outcomes = HelperJSON::decodeHoldOutcomes(service.hold(HelperJSON::encode(request).value(), actionID));
    ASSERT_TRUE(outcomes && outcomes->size() == 1);
    // Refused as a size change, and nothing moved.
    EXPECT_EQ(outcomes->at(0).reason, std::string(S::rSizeChanged));
    EXPECT_TRUE(fs::exists(big / "e0"));
    // The hold's measuring read another measuredPerItem entries.
    EXPECT_EQ(readInside, 2 * bounds.measuredPerItem);
}

// A file counts once in a folder however many of its links lie there, and not
// at all while a link of it lies outside: holding the folder frees its room
// only then. The list says the room holding an item frees, and the hold
// measures it the same way. A single file of several links frees nothing.
TEST(HelperServiceOnLinux, AFolderOfHardLinksIsListedAtTheRoomHoldingItFrees) {
    test::TempFolder root;
    FakeCommands commands;
    HelperService service(root.path(), commands.runner(), [](const std::string&) { return true; });
    const fs::path links = root.folder("var/cache/links");
    // A seed file and 1000 hard links to it in the same folder: all 1001 names are one file.
    const auto seed = root.write("var/cache/links/seed", std::string(8192, 'x'));
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(::link(seed.c_str(), (links / ("link" + std::to_string(i))).c_str()), 0) << std::strerror(errno);
    // kept also has a link outside its folder, so holding the folder frees nothing for it; only
    // own counts.
    const auto own = root.write("var/cache/shared/own", std::string(4096, 'y'));
    const auto kept = root.write("var/cache/shared/kept", std::string(20'000, 'z'));
    ASSERT_EQ(::link(kept.c_str(), (root / "kept-elsewhere").c_str()), 0);
    // A single rotated log with a link elsewhere frees nothing, so it is absent from the list.
    const auto log = root.write("var/log/linked.log.1", std::string(20'000, 'w'));
    ASSERT_EQ(::link(log.c_str(), (root / "log-elsewhere").c_str()), 0);
    // Allocated bytes of one file, or -1 when it can't be read.
    auto allocated = [](const fs::path& file) {
        struct stat st {};
        return ::lstat(file.c_str(), &st) == 0 ? int64_t{st.st_blocks} * 512 : -1;
    };
    HelperService::CallerScope as(61022);

    const auto list = HelperJSON::decodeSystemJunkList(service.scanSystemJunk());
    ASSERT_TRUE(list);
    // Only the two folders are listed, the links folder first as the larger (8192 against 4096
    // allocated, on a file system with 4096-byte blocks).
    ASSERT_EQ(paths(list->items), (std::vector<std::string>{links.string(), own.parent_path().string()}));
    EXPECT_EQ(list->items[0].size, allocated(seed));
    EXPECT_EQ(list->items[1].size, allocated(own));
    EXPECT_TRUE(list->leftOut.empty());

    std::vector<HoldRequest> requests;
    for (const auto& item : list->items) requests.push_back({item.path, item.size, item.modified});
    const auto outcomes = HelperJSON::decodeHoldOutcomes(service.hold(HelperJSON::encode(requests).value(), actionID));
    ASSERT_TRUE(outcomes && outcomes->size() == 2);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_TRUE(outcomes->at(i).ok) << outcomes->at(i).reason.value_or("");
        // The hold measures each folder the way the list did, so each listed size is accepted and
        // reported.
        EXPECT_EQ(outcomes->at(i).size, list->items[i].size);
    }
}

TEST(HelperServiceOnLinux, MaintenanceRunsTheSystemsToolsAndRunsNothingForAMissingFacility) {
    test::TempFolder root;
    FakeCommands commands;
    HelperService service(root.path(), commands.runner(), [](const std::string&) { return true; });
    auto purge = HelperJSON::decodeCommandResults(service.maintenance("purgeMemory"));
    ASSERT_TRUE(purge);
    // The Linux purge is sync, then drop_caches; both get the fake's default answer.
    EXPECT_EQ(*purge, (std::vector<CommandResult>{{"/usr/bin/sync", 0, 0.1, "done"},
                                                  {"/usr/sbin/sysctl -w vm.drop_caches=3", 0, 0.1, "done"}}));
    // No indexing facility on this layout: one result with status -1 and nothing run.
    EXPECT_EQ(service.maintenance("reindexSpotlight"),
              R"([{"command":"reindexSpotlight","status":-1,"seconds":0.0,"output":"not available on this system"}])");
    // A snapshot name of neither snapshot tool's form is refused before any tool runs or volume is asked about.
    HelperService noVolumeAsked(root.path(), commands.runner(), [](const std::string&) -> bool {
        // A volume test that fails the test if it is ever called.
        ADD_FAILURE() << "the volume was asked about";
        return true;
    });
    // A macOS-style date matches neither snapshot tool's name form.
    EXPECT_EQ(noVolumeAsked.deleteSnapshot("/", "2024-05-01-120000"),
              R"({"command":"deleteSnapshot","status":-1,"seconds":0.0,"output":"refused: not a valid snapshot or volume"})");
    // Only the purge's two command lines ran.
    EXPECT_EQ(commands.ran(), (std::vector<std::vector<std::string>>{{"/usr/bin/sync"},
                                                                      {"/usr/sbin/sysctl", "-w", "vm.drop_caches=3"}}));
    std::string log = test::readFile(root / "var/log/orvoclean/helper.log");
    EXPECT_NE(log.find(" maintenance purgeMemory: /usr/bin/sync \u2192 0; "
                       "/usr/sbin/sysctl -w vm.drop_caches=3 \u2192 0\n"),
              std::string::npos)
        << log;
    // An unavailable task is still logged, with its own name as the command and -1.
    EXPECT_NE(log.find(" maintenance reindexSpotlight: reindexSpotlight \u2192 -1\n"), std::string::npos) << log;
}

TEST(HelperServiceOnLinux, FlushDNSFlushesTheCachesWhoseServicesRunAndOtherwiseHasNothingToFlush) {
    using Lines = std::vector<std::vector<std::string>>;
    const std::vector<std::string> resolvedRuns{"/usr/bin/systemctl", "is-active", "--quiet", "systemd-resolved.service"};
    const std::vector<std::string> nscdRuns{"/usr/bin/systemctl", "is-active", "--quiet", "nscd.service"};
    const std::vector<std::string> resolvedFlush{"/usr/bin/resolvectl", "flush-caches"};
    const std::vector<std::string> nscdFlush{"/usr/sbin/nscd", "--invalidate=hosts"};
    struct Case {
        const char* name;
        bool resolved, nscd;
        Lines ran;
        std::vector<CommandResult> results;
    };
    const Case cases[] = {
        {"resolved", true, false, {resolvedRuns, resolvedFlush, nscdRuns},
         {{"/usr/bin/resolvectl flush-caches", 0, 0.1, "done"}}},
        {"nscd", false, true, {resolvedRuns, nscdRuns, nscdFlush}, {{"/usr/sbin/nscd --invalidate=hosts", 0, 0.1, "done"}}},
        {"both", true, true, {resolvedRuns, resolvedFlush, nscdRuns, nscdFlush},
         {{"/usr/bin/resolvectl flush-caches", 0, 0.1, "done"}, {"/usr/sbin/nscd --invalidate=hosts", 0, 0.1, "done"}}},
        // Not a failure: the task ran, and this system keeps no answers to forget.
        {"neither", false, false, {resolvedRuns, nscdRuns},
         {{"flushDNS", 0, 0, "nothing to flush: no DNS cache runs on this system"}}},
    };
    for (const auto& c : cases) {
        test::TempFolder root;
        FakeCommands commands;
        // As systemctl answers for a unit that is stopped (3) or not installed (4).
        if (!c.resolved) commands.answers["/usr/bin/systemctl is-active --quiet systemd-resolved.service"] = {"", 3, 0, ""};
        if (!c.nscd) commands.answers["/usr/bin/systemctl is-active --quiet nscd.service"] = {"", 4, 0, ""};
        HelperService service(root.path(), commands.runner(), [](const std::string&) { return true; });
        auto results = HelperJSON::decodeCommandResults(service.maintenance("flushDNS"));
        ASSERT_TRUE(results) << c.name;
        EXPECT_EQ(*results, c.results) << c.name;
        EXPECT_EQ(commands.ran(), c.ran) << c.name;
    }

    // A flush that fails is reported as it ended; the other cache is still flushed.
    test::TempFolder root;
    // resolvectl fails; nscd's check and flush still run with default answers.
    FakeCommands commands;
    commands.answers["/usr/bin/resolvectl"] = {"", 1, 0.2, "Failed to flush caches: Access denied"};
    HelperService service(root.path(), commands.runner(), [](const std::string&) { return true; });
    auto results = HelperJSON::decodeCommandResults(service.maintenance("flushDNS"));
    ASSERT_TRUE(results);
    EXPECT_EQ(*results, (std::vector<CommandResult>{
                            {"/usr/bin/resolvectl flush-caches", 1, 0.2, "Failed to flush caches: Access denied"},
                            {"/usr/sbin/nscd --invalidate=hosts", 0, 0.1, "done"}}));
    EXPECT_NE(test::readFile(root / "var/log/orvoclean/helper.log")
                  .find(" maintenance flushDNS: /usr/bin/resolvectl flush-caches \u2192 1; "
                        "/usr/sbin/nscd --invalidate=hosts \u2192 0\n"),
              std::string::npos);
}

TEST(HelperServiceOnLinux, FlushDNSLooksForTheDaemonsWhereSystemctlCantSayAndFailsWhereNothingCan) {
    using Lines = std::vector<std::vector<std::string>>;
    const std::vector<std::string> resolvedRuns{"/usr/bin/systemctl", "is-active", "--quiet", "systemd-resolved.service"};
    const std::vector<std::string> nscdRuns{"/usr/bin/systemctl", "is-active", "--quiet", "nscd.service"};
    const std::vector<std::string> nscdFlush{"/usr/sbin/nscd", "--invalidate=hosts"};
    // systemctl's words when systemd isn't PID 1, given as its answer for both units.
    const std::string notBooted = "System has not been booted with systemd as init system (PID 1). Can't operate.\n"
                                  "Failed to connect to bus: Host is down\n";
    const std::string notStarted = "the command couldn't start: systemctl is not installed";
    struct Case {
        const char* name;
        CommandResult systemctl;                        // its answer for either unit
        std::vector<std::pair<std::string, std::string>> processes; // pid, name under the root's /proc
        Lines ran;
        std::vector<CommandResult> results;
    };
    const Case cases[] = {
        // A helper started by hand on a system systemd didn't boot: nscd runs, and is flushed.
        {"not booted, nscd runs", {"", 1, 0, notBooted}, {{"1", "init"}, {"417", "nscd"}},
         {resolvedRuns, nscdRuns, nscdFlush}, {{"/usr/sbin/nscd --invalidate=hosts", 0, 0.1, "done"}}},
        // Processes can be read and neither daemon is among them: nothing to flush.
        {"not booted, no cache", {"", 1, 0, notBooted}, {{"1", "init"}, {"2", "sshd"}},
         {resolvedRuns, nscdRuns}, {{"flushDNS", 0, 0, "nothing to flush: no DNS cache runs on this system"}}},
        // Neither systemctl nor /proc can say: each cache is a failure that says why, and nothing is flushed.
        {"nothing can tell", {"", -1, 0, notStarted}, {},
         {resolvedRuns, nscdRuns},
         {{"systemd-resolved.service", -1, 0, "couldn't check whether systemd-resolved.service runs: " + notStarted},
          {"nscd.service", -1, 0, "couldn't check whether nscd.service runs: " + notStarted}}},
        {"a signal, no words", {"", 9, 0, ""}, {},
         {resolvedRuns, nscdRuns},
         {{"systemd-resolved.service", -1, 0,
           "couldn't check whether systemd-resolved.service runs: systemctl ended with status 9"},
          {"nscd.service", -1, 0, "couldn't check whether nscd.service runs: systemctl ended with status 9"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempFolder root;
        // Fake /proc entries under the root; each comm holds the process name and a newline.
        for (const auto& [pid, name] : c.processes) root.write("proc/" + pid + "/comm", name + "\n");
        FakeCommands commands;
        // Answered by executable, so both is-active checks get the same result.
        commands.answers["/usr/bin/systemctl"] = c.systemctl;
        HelperService service(root.path(), commands.runner(), [](const std::string&) { return true; });
        auto results = HelperJSON::decodeCommandResults(service.maintenance("flushDNS"));
        ASSERT_TRUE(results);
        EXPECT_EQ(*results, c.results);
        EXPECT_EQ(commands.ran(), c.ran);
    }

    // systemd-resolved's own socket, where systemctl can't say, is the daemon itself.
    test::TempFolder root;
    // The path of resolved's socket under the temporary root.
    const fs::path socketPath = root / "run/systemd/resolve/io.systemd.Resolve";
    sockaddr_un address{};
    // A Unix socket path must fit sun_path with its terminator; with a temporary folder too long
    // this part is skipped.
    if (socketPath.native().size() < sizeof address.sun_path) {
        fs::create_directories(socketPath.parent_path());
        address.sun_family = AF_UNIX;
        // Copies without a terminator; the zero-initialised address supplies it.
        socketPath.native().copy(address.sun_path, socketPath.native().size());
        platform::Descriptor listening(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        // Binding creates the socket file at that path.
        ASSERT_EQ(::bind(listening.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        root.write("proc/1/comm", "init\n");
        FakeCommands commands;
        commands.answers["/usr/bin/systemctl"] = {"", 1, 0, notBooted};
        HelperService service(root.path(), commands.runner(), [](const std::string&) { return true; });
        auto results = HelperJSON::decodeCommandResults(service.maintenance("flushDNS"));
        ASSERT_TRUE(results);
        EXPECT_EQ(*results, (std::vector<CommandResult>{{"/usr/bin/resolvectl flush-caches", 0, 0.1, "done"}}));
    }
}

namespace {

// The service as it ships (the system's layout), its snapshot tools the fake
// Timeshift and snapper of a temporary folder, its other commands recorded.
class HelperServiceSnapshotsTest : public testing::Test {
protected:
    test::TempFolder root;
    // A second folder for the fake tools, apart from the service's root.
    test::TempFolder temp;
    // Built on temp, which is declared before it.
    test::FakeSnapshotTools tools{temp};
    FakeCommands commands;
    // A volume test that fails the test if called: snapshot deletion on this layout never asks it.
    HelperService service{root.path(), commands.runner(), [](const std::string&) -> bool {
                              ADD_FAILURE() << "a volume test was asked";
                              return true;
                          },
                          withTools()};

    // The Linux layout with its snapshot places pointed at the fake tools; called from the
    // service's initializer, after tools is built.
    HelperLayout withTools() {
        HelperLayout layout = HelperLayout::linuxSystem();
        layout.snapshotPlaces = tools.places();
        return layout;
    }
    // Each test starts with both tools answering their canned listings.
    void SetUp() override {
        tools.answer("timeshift", "list", 0, test::timeshiftListing);
        tools.answer("snapper", "list", 0, test::snapperListing);
    }
    // Empty when no line has been written yet.
    std::string log() const {
        auto file = root / service.layout.helperLog;
        return fs::exists(file) ? test::readFile(file) : std::string();
    }
};

// The exact reply for every refused deletion, whatever the reason.
const std::string refusedDeletion =
    R"({"command":"deleteSnapshot","status":-1,"seconds":0.0,"output":"refused: not a valid snapshot or volume"})";

} // namespace

TEST_F(HelperServiceSnapshotsTest, ListsWhatTheToolsKeepAsJSON) {
    auto listing = SnapshotJSON::decode(service.listSnapshots());
    ASSERT_TRUE(listing);
    // Three volumes, Timeshift's backup volume first.
    ASSERT_EQ(listing->volumes.size(), 3u);
    EXPECT_EQ(listing->volumes[0].path, "/media/backup");
    EXPECT_EQ(listing->volumes[2].snapshots.at(0),
              (LocalSnapshot{"41", Date::fromISO8601("2024-03-01T10:15:00Z"), SnapshotTool::snapper, "root", 268435456,
                             "apt"}));
    // The fake tools answer the listing themselves; the command runner is never used for it.
    EXPECT_TRUE(commands.ran().empty());
    EXPECT_EQ(log(), ""); // reading changes nothing, so nothing is logged

    // Where the system keeps no such tools, the listing is empty.
    HelperService macOS(root.path(), commands.runner(), [](const std::string&) { return true; }, macOSHelperLayout());
    // The macOS layout has no snapshot places: no volumes and no failures.
    EXPECT_EQ(macOS.listSnapshots(), R"({"volumes":[],"failures":[]})");
}

TEST_F(HelperServiceSnapshotsTest, DeletesAListedSnapshotThroughTheToolThatKeepsItAndLogsIt) {
    // Keyed by snapper's path so every snapper call gets status 0.
    commands.answers[tools.places().snapper] = {"", 0, 0.75, "deleted"};
    // snapper's request text is its number, a space and the listed date as a UTC ISO time.
    auto snapper = HelperJSON::decodeCommandResult(service.deleteSnapshot("/", "42 2024-03-01T10:16:30Z"));
    ASSERT_TRUE(snapper);
    EXPECT_EQ(snapper->status, 0);
    // --no-dbus, then -c with the listed config name, then the number.
    EXPECT_EQ(snapper->command, tools.places().snapper + " --no-dbus -c root delete 42");
    // Timeshift's name is its date stamp, given alone.
    auto timeshift = HelperJSON::decodeCommandResult(service.deleteSnapshot("/media/backup", "2024-01-16_01-00-01"));
    ASSERT_TRUE(timeshift);
    // Deletions run through the command runner, unlike listings.
    EXPECT_EQ(commands.ran(), (std::vector<std::vector<std::string>>{
                                  {tools.places().snapper, "--no-dbus", "-c", "root", "delete", "42"},
                                  {tools.places().timeshift, "--scripted", "--delete", "--snapshot",
                                   "2024-01-16_01-00-01"}}));
    EXPECT_NE(log().find("Z " + me() + "delete snapshot \"/\" \"42 2024-03-01T10:16:30Z\": status 0\n"), std::string::npos) << log();
    EXPECT_NE(log().find("Z " + me() + "delete snapshot \"/media/backup\" \"2024-01-16_01-00-01\": status 0\n"), std::string::npos)
        << log();
}

TEST_F(HelperServiceSnapshotsTest, RefusesNamesTheFreshListingDoesNotHoldOrOfTheWrongForm) {
    struct Case {
        std::string volume;
        std::string name;
        bool listed; // whether the tools were asked before the refusal
    };
    for (const Case& c : std::initializer_list<Case>{
             {"/", "43 2024-03-01T10:16:30Z", true},               // not in the listing
             {"/home", "42 2024-03-01T10:16:30Z", true},           // on another volume
             {"/", "42", true},                                    // a snapper number without its date
             {"/media/backup", "2024-01-15_12-34-57", true},       // a second off
             {"/", "2024-01-15_12-34-56", true},                   // a Timeshift name on snapper's volume
             {"/", "0", false},                                    // the live file system
             {"/", "1-99", false},                                 // a range
             {"/", "42 --all-configs", false},
             {"/media/backup", "--delete-all", false},
             {"/media/backup", "2024-01-15_12-34-56\n", false},
             {"/media/backup", "2024-05-01-120000", false},        // the other system's date token
             {"/", "42 2024-03-01 10:16:30", false},               // a date in another form
             {"/", "42  2024-03-01T10:16:30Z", false},
             {"/", " 2024-03-01T10:16:30Z", false},
             {"/", "", false},
         }) {
        // Clears the tools' log so that a non-empty log shows this case listed.
        tools.clearLog();
        EXPECT_EQ(service.deleteSnapshot(c.volume, c.name), refusedDeletion) << c.volume << " " << c.name;
        // Form checks come first: a name of the wrong shape is refused without asking the tools.
        EXPECT_EQ(!tools.log().empty(), c.listed) << c.name;
    }
    EXPECT_TRUE(commands.ran().empty());
    // A refused deletion's line has no user prefix.
    EXPECT_NE(log().find("Z delete snapshot refused: \"/\" \"43 2024-03-01T10:16:30Z\"\n"), std::string::npos) << log();
    EXPECT_NE(log().find("Z delete snapshot refused: \"/media/backup\" \"2024-01-15_12-34-56\\n\"\n"), std::string::npos)
        << log();

    // A snapshot deleted since is no longer listed, so a second request is refused.
    tools.answer("snapper", "list", 0, "{}");
    // snapper now lists nothing, so the same request is refused and nothing runs.
    EXPECT_EQ(service.deleteSnapshot("/", "42 2024-03-01T10:16:30Z"), refusedDeletion);
    EXPECT_TRUE(commands.ran().empty());
}

TEST_F(HelperServiceTest, ACallersTextIsLoggedCutShortSoThatNoCallerCanRotateTheLog) {
    // Each text is 2 MiB plus a few bytes.
    const std::string huge(2 * 1024 * 1024, 'v');
    const std::string volume = "/" + huge, date = "2024-" + huge;
    // Nine refused deletions with a 2 MiB text each once moved the log aside twice.
    for (int i = 0; i < 9; ++i) service.deleteSnapshot(volume, date);
    // A 611-byte path, refused as not listed.
    const std::string longPath = "/var/cache/" + std::string(600, 'p');
    service.hold(HelperJSON::encode(std::vector<HoldRequest>{{longPath, 1, std::nullopt}}).value(), actionID);
    EXPECT_FALSE(fs::exists(fs::path(logFile()).concat(".1")));
    // Ten lines in under 9 KiB.
    EXPECT_LT(fs::file_size(logFile()), 9 * 1024u);

    // Each text cut to its head and its end, saying how long it was; the two of a line share its room.
    const auto messages = logMessages();
    // Nine deletions and one hold, one line each.
    ASSERT_EQ(messages.size(), 10u);
    EXPECT_TRUE(messages[0].starts_with("delete snapshot refused: \"/vvv")) << messages[0];
    // A cut text shows an ellipsis, then its full length in bytes, then '#'.
    EXPECT_NE(messages[0].find("\u2026(" + std::to_string(volume.size()) + " bytes, #"), std::string::npos)
        << messages[0];
    EXPECT_NE(messages[0].find("vvv\" \"2024-vvv"), std::string::npos) << messages[0];
    EXPECT_NE(messages[0].find("\u2026(" + std::to_string(date.size()) + " bytes, #"), std::string::npos)
        << messages[0];
    EXPECT_TRUE(messages[0].ends_with("vvv\"")) << messages[0];
    EXPECT_TRUE(messages[9].starts_with("hold " + actionID + " refused: \"not in the system junk list\" \"/var/cache/ppp"))
        << messages[9];
    EXPECT_NE(messages[9].find("\u2026(" + std::to_string(longPath.size()) + " bytes, #"), std::string::npos)
        << messages[9];
    EXPECT_TRUE(messages[9].ends_with("ppp\"")) << messages[9];
    // Every message plus its 22 bytes of stamp, space and newline fits longestLine.
    for (const auto& message : messages) EXPECT_LE(message.size() + 22, HelperService::longestLine) << message;
}

// A text cut for a line keeps its head and its end, never splits an escape or
// a character, stays within its room, and is told apart from any other text,
// also one that differs only in the part cut out.
TEST(ServiceLogText, ACutTextKeepsItsHeadAndEndAndTellsApartTextsThatDifferInTheMiddle) {
    // Two texts equal but for one byte in the middle, which a cut removes.
    const std::string middle1 = "/var/log/" + std::string(200, '\x01') + "1" + std::string(200, 'z');
    const std::string middle2 = "/var/log/" + std::string(200, '\x01') + "2" + std::string(200, 'z');
    // Texts whose escaping grows them or leaves a cut point inside a character: quotes, lone 0xC3
    // bytes, two-byte characters.
    const std::vector<std::string> texts{middle1, middle2, "/var/cache/" + std::string(300, 'p') + ".log",
                                         std::string(120, '"'), "/srv/" + std::string(150, '\xC3') + "\u00fc\u00fc",
                                         std::string(100, 'a') + "\u00fc" + std::string(100, 'b')};
    // Whole escapes and characters only: "\xNN", a backslash and one letter, or a UTF-8 character.
    static const std::regex whole(R"(^"((\\x[0-9A-Fa-f]{2})|(\\[^x])|[^\\])*"$)");
    // Room from 2 bytes, barely the two quotes, up to 150.
    for (const std::size_t most : {2u, 5u, 12u, 20u, 40u, 72u, 150u}) {
        for (const auto& text : texts) {
            SCOPED_TRACE(std::to_string(most) + " bytes: " + text.substr(0, 20));
            const std::string cut = servicelog::quotedText(text, most);
            EXPECT_LE(cut.size(), most);
            EXPECT_TRUE(std::regex_match(cut, whole)) << cut;
            EXPECT_TRUE(platform::isValidUTF8(cut)) << cut;
            // Below 72 bytes the length marker need not fit, so only size and wholeness are
            // checked.
            if (most < 72) continue;
            EXPECT_NE(cut.find("\u2026(" + std::to_string(text.size()) + " bytes, #"), std::string::npos) << cut;
            // The same text uncut, ten times its length being room enough, to compare head and end
            // against.
            const std::string escaped = servicelog::quotedText(text, 10 * text.size());
            // Its head and its end, as far as they go.
            EXPECT_EQ(cut.substr(0, 6), escaped.substr(0, 6)) << cut;
            EXPECT_EQ(cut.substr(cut.size() - 6), escaped.substr(escaped.size() - 6)) << cut;
        }
        // From 40 bytes of room, texts that differ only in their cut middle still give different
        // results.
        if (most >= 40) {
            EXPECT_NE(servicelog::quotedText(middle1, most), servicelog::quotedText(middle2, most));
        }
    }
    // What fits is written whole.
    EXPECT_EQ(servicelog::quotedText("/var/log/a b.log"), "\"/var/log/a b.log\"");
}

namespace {

// snapper's listing of configuration "root" on "/" with one snapshot `number` made at `date`.
std::string snapperHolding(int number, const std::string& date) {
    // A snapper JSON listing with one snapshot; used-space is null.
    return R"({"root":[{"config":"root","subvolume":"/","number":)" + std::to_string(number) + R"(,"date":")" + date +
           R"(","used-space":null,"description":"timeline"}]})";
}

// Decodes a listing and returns one snapshot; at() throws if the volume or snapshot index is out
// of range.
LocalSnapshot listed(const std::string& json, std::size_t volume, std::size_t at) {
    auto listing = SnapshotJSON::decode(json);
    EXPECT_TRUE(listing && listing->failures.empty());
    return listing->volumes.at(volume).snapshots.at(at);
}

// The output of a command reply, or "" when it doesn't decode.
std::string outputOf(const std::string& reply) {
    auto result = HelperJSON::decodeCommandResult(reply);
    EXPECT_TRUE(result);
    return result ? result->output : "";
}

// The status of a command reply, or -2 when it doesn't decode.
int32_t statusOf(const std::string& reply) {
    auto result = HelperJSON::decodeCommandResult(reply);
    EXPECT_TRUE(result);
    return result ? result->status : -2;
}

} // namespace

TEST_F(HelperServiceSnapshotsTest, DeletesOnlyTheSnapshotListedWithTheDateTheRequestGives) {
    struct Case {
        std::string what;
        std::string listedThen; // snapper's listing when the screen asked
        std::string listedNow;  // and when the deletion is asked
        bool deleted;
        std::string_view refusal;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"unchanged", snapperHolding(6, "2024-03-01 10:02:00"), snapperHolding(6, "2024-03-01 10:02:00"), true, ""},
             // Deleted meanwhile, and its number given to a snapshot made later.
             {"number reused", snapperHolding(6, "2024-03-01 10:02:00"), snapperHolding(6, "2024-03-01 10:30:00"), false,
              S::snapshotChanged},
             {"a second later", snapperHolding(6, "2024-03-01 10:02:00"), snapperHolding(6, "2024-03-01 10:02:01"), false,
              S::snapshotChanged},
             {"now undated", snapperHolding(6, "2024-03-01 10:02:00"), snapperHolding(6, ""), false, S::snapshotChanged},
             {"gone", snapperHolding(6, "2024-03-01 10:02:00"), snapperHolding(7, "2024-03-01 10:02:00"), false,
              S::rHelperBadArguments},
         }) {
        // Clears the record so each case sees only its own deletion.
        commands.forget();
        // The listing the screen saw, then the listing the tools give when the deletion is asked.
        tools.answer("snapper", "list", 0, c.listedThen);
        const LocalSnapshot seen = listed(service.listSnapshots(), 1, 0);
        tools.answer("snapper", "list", 0, c.listedNow);
        // requestText gives the number and the date seen.
        const std::string reply = service.deleteSnapshot("/", SnapshotLister::requestText(seen));
        if (c.deleted) {
            EXPECT_EQ(commands.ran(), (std::vector<std::vector<std::string>>{
                                          {tools.places().snapper, "--no-dbus", "-c", "root", "delete", "6"}}))
                << c.what;
        } else {
            // A changed or missing snapshot runs nothing and replies with the case's refusal.
            EXPECT_TRUE(commands.ran().empty()) << c.what;
            EXPECT_EQ(reply, HelperService::json(CommandResult{"deleteSnapshot", -1, 0, std::string(c.refusal)}))
                << c.what;
        }
    }
    // snapper lists with --utc, so its local-looking date is written as a Z-stamped time.
    EXPECT_NE(log().find("Z delete snapshot refused: \"/\" \"6 2024-03-01T10:02:00Z\"\n"), std::string::npos) << log();

    // Timeshift's name is its date: taken alone, as older requests send it, and
    // with the date it was listed with; refused with another.
    const LocalSnapshot weekly = listed(service.listSnapshots(), 0, 1);
    // Timeshift's second snapshot on the backup volume.
    ASSERT_EQ(weekly.name, "2024-01-16_01-00-01");
    commands.forget();
    // Its name alone, then its request text: both accepted.
    EXPECT_EQ(statusOf(service.deleteSnapshot("/media/backup", weekly.name)), 0);
    EXPECT_EQ(statusOf(service.deleteSnapshot("/media/backup", SnapshotLister::requestText(weekly))), 0);
    EXPECT_EQ(commands.ran().size(), 2u);
    // An hour off the listed date is refused as changed, and nothing more runs.
    LocalSnapshot other = weekly;
    other.date = weekly.date->addingSeconds(3600);
    EXPECT_EQ(outputOf(service.deleteSnapshot("/media/backup", SnapshotLister::requestText(other))),
              S::snapshotChanged);
    EXPECT_EQ(commands.ran().size(), 2u);
}

TEST_F(HelperServiceSnapshotsTest, ATimeshiftStartedElsewhereIsReportedAsSuch) {
    // Timeshift runs once at a time; one started outside the helper is running now.
    tools.oneAtATime("timeshift", 0);
    // A folder whose presence the fake Timeshift answers as a run already under way.
    fs::create_directory(tools.folder() / "running-timeshift");

    auto listing = SnapshotJSON::decode(service.listSnapshots());
    ASSERT_TRUE(listing);
    // Only Timeshift fails; snapper's two volumes are still listed.
    EXPECT_EQ(listing->failures,
              (std::vector<SnapshotToolFailure>{{SnapshotTool::timeshift, std::string(S::timeshiftAlreadyRunning)}}));
    ASSERT_EQ(listing->volumes.size(), 2u); // snapper's still listed

    // The deletion is refused with the same text, before anything runs.
    EXPECT_EQ(outputOf(service.deleteSnapshot("/media/backup", "2024-01-16_01-00-01")), S::timeshiftAlreadyRunning);
    EXPECT_TRUE(commands.ran().empty());
    // snapper's snapshots are still deleted.
    EXPECT_EQ(statusOf(service.deleteSnapshot("/", "42 2024-03-01T10:16:30Z")), 0);
    EXPECT_EQ(commands.ran().size(), 1u);
}

TEST_F(HelperServiceSnapshotsTest, ListingsAndADeletionAskedAtOnceEachRunTheToolsAlone) {
    // The tools themselves do the deletion here, and Timeshift refuses a
    // second instance: runs that met would fail.
    HelperService real(root.path(), [](const std::vector<std::string>& commandLine) {
        // Runs the fake tools for real, so the tools themselves see any runs that overlap.
        return runCommand(commandLine);
    }, [](const std::string&) { return true; }, withTools());
    tools.oneAtATime("timeshift", 0.1);
    tools.oneAtATime("snapper", 0.02);
    // The daily snapshot, second on the backup volume.
    const LocalSnapshot daily = listed(real.listSnapshots(), 0, 1);
    tools.clearLog();

    std::vector<std::string> listings(4);
    std::string deletion;
    {
        // Four listings and one deletion, all released together.
        std::latch start(5);
        std::vector<std::jthread> calls;
        for (auto& reply : listings)
            calls.emplace_back([&] {
                start.arrive_and_wait();
                reply = real.listSnapshots();
            });
        calls.emplace_back([&] {
            start.arrive_and_wait();
            deletion = real.deleteSnapshot("/media/backup", SnapshotLister::requestText(daily));
        });
    }
    // A listing that met the deletion holding Timeshift lists snapper and says
    // Timeshift is deleting; any other lists both.
    const std::vector<SnapshotToolFailure> deleting{{SnapshotTool::timeshift, std::string(S::snapshotToolDeleting)}};
    // Each listing either met the deletion (Timeshift busy, two volumes) or didn't (three
    // volumes).
    for (const auto& reply : listings) {
        auto listing = SnapshotJSON::decode(reply);
        ASSERT_TRUE(listing);
        if (listing->failures.empty()) {
            EXPECT_EQ(listing->volumes.size(), 3u);
        } else {
            EXPECT_EQ(listing->failures, deleting);
            EXPECT_EQ(listing->volumes.size(), 2u);
        }
    }
    auto result = HelperJSON::decodeCommandResult(deletion);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 0) << result->output;
    // The deletion ran Timeshift with the listed name.
    EXPECT_EQ(result->command, tools.places().timeshift + " --scripted --delete --snapshot 2024-01-16_01-00-01");
    // Listings that met shared a run; the deletion listed again for itself; no run was refused.
    const auto ran = tools.log();
    // At most 11 lines: every listing running both tools, plus the deletion's listing and run.
    EXPECT_GE(ran.size(), 3u); // the deletion's own listing and run, and one listing's at least
    EXPECT_LE(ran.size(), 11u);
    EXPECT_EQ(std::count_if(ran.begin(), ran.end(), [](const std::string& line) { return line.find("refused") != std::string::npos; }), 0);
    // Exactly one deletion ran.
    EXPECT_EQ(std::count(ran.begin(), ran.end(), "timeshift [--scripted][--delete][--snapshot][2024-01-16_01-00-01]"), 1);
}

TEST_F(HelperServiceSnapshotsTest, ADeletionHoldsItsOwnToolAloneAndAListingAnswersAtOnceForTheOther) {
    // A deletion holds its tool from its listing through its deletion.
    HelperService real(root.path(), [](const std::vector<std::string>& commandLine) {
        return runCommand(commandLine);
    }, [](const std::string&) { return true; }, withTools());
    // snapper's delete runs block until letGo.
    tools.holdRuns("snapper", "delete");
    std::string held;
    std::jthread holding([&] { held = real.deleteSnapshot("/", "42 2024-03-01T10:16:30Z"); });
    // Waits up to 30 seconds for the delete to start.
    for (int i = 0; i < 3000 && !tools.started("snapper", "delete"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(tools.started("snapper", "delete"));

    // While it runs (it runs until let go): the listing names snapper busy and
    // lists Timeshift; a Timeshift deletion runs; a second snapper deletion is
    // refused once it has waited its time.
    auto listing = SnapshotJSON::decode(real.listSnapshots());
    // The listing answers at once, naming snapper as deleting.
    ASSERT_TRUE(listing);
    EXPECT_EQ(listing->failures,
              (std::vector<SnapshotToolFailure>{{SnapshotTool::snapper, std::string(S::snapshotToolDeleting)}}));
    ASSERT_EQ(listing->volumes.size(), 1u);
    EXPECT_EQ(listing->volumes[0].path, "/media/backup");
    EXPECT_EQ(listing->volumes[0].snapshots.size(), 3u);
    // A Timeshift deletion runs although snapper's is held.
    EXPECT_EQ(statusOf(real.deleteSnapshot("/media/backup", "2024-01-16_01-00-01")), 0);
    EXPECT_EQ(real.deleteSnapshot("/", "41 2024-03-01T10:15:00Z"),
              HelperService::json(CommandResult{"deleteSnapshot", -1, 0, std::string(S::snapshotToolsBusy)}));

    // Releases the held deletion so its thread can end.
    tools.letGo("snapper", "delete");
    holding.join();
    EXPECT_EQ(statusOf(held), 0);
    // Once free, it is asked again.
    auto answered = SnapshotJSON::decode(real.listSnapshots());
    ASSERT_TRUE(answered);
    EXPECT_TRUE(answered->failures.empty());
    EXPECT_EQ(answered->volumes.size(), 3u);
}

TEST_F(HelperServiceSnapshotsTest, ListingsAskedWhileOneRunsShareItsRun) {
    // The first Timeshift listing blocks until let go.
    tools.holdRuns("timeshift", "list");
    std::vector<std::string> replies(4);
    std::vector<std::jthread> calls;
    calls.emplace_back([&] { replies[0] = service.listSnapshots(); });
    for (int i = 0; i < 3000 && !tools.started("timeshift", "list"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(tools.started("timeshift", "list"));
    // Three more listings start while it is held.
    for (std::size_t k = 1; k < replies.size(); ++k) calls.emplace_back([&, k] { replies[k] = service.listSnapshots(); });
    // Each of the three waits for the run under way, for no lock and no time limit of its own.
    for (int i = 0; i < 6000 && service.snapshotListingsWaiting() < 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // All three are waiting for the held run.
    EXPECT_EQ(service.snapshotListingsWaiting(), 3u);
    tools.letGo("timeshift", "list");
    calls.clear();

    for (const auto& reply : replies) {
        auto listing = SnapshotJSON::decode(reply);
        ASSERT_TRUE(listing);
        EXPECT_TRUE(listing->failures.empty());
        EXPECT_EQ(listing->volumes.size(), 3u);
        EXPECT_EQ(reply, replies[0]);
    }
    // One run of each tool answered all four replies.
    EXPECT_EQ(tools.log(), (std::vector<std::string>{"timeshift [--scripted][--list]",
                                                     "snapper [--no-dbus][--utc][--jsonout][list][--all-configs]"
                                                     "[--columns][config,subvolume,number,date,used-space,description]"}));
    EXPECT_EQ(service.snapshotListingsWaiting(), 0u);
    // A listing asked afterwards runs the tools anew.
    service.listSnapshots();
    // Two more lines: the new listing ran both tools again.
    EXPECT_EQ(tools.log().size(), 4u);
}

TEST_F(HelperServiceSnapshotsTest, AToolThatEndsLeavingAProcessOnItsOutputIsAnsweredAsItEndsAndWhatItLeftEnds) {
    HelperLayout layout = withTools();
    // A limit longer than the test waits below.
    layout.snapshotPlaces->listingTimeLimit = std::chrono::seconds(300);
    HelperService patient(root.path(), commands.runner(), [](const std::string&) { return true; }, layout);
    // The fake's listing leaves processes holding its output open.
    tools.leaveBehind("timeshift", "list");
    const auto began = std::chrono::steady_clock::now();
    auto listing = SnapshotJSON::decode(patient.listSnapshots());
    // Far sooner than what it left would let go of the output (ten minutes) or its limit.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(60));
    ASSERT_TRUE(listing);
    EXPECT_TRUE(listing->failures.empty());
    ASSERT_EQ(listing->volumes.size(), 3u);
    EXPECT_EQ(listing->volumes[0].path, "/media/backup");
    EXPECT_EQ(listing->volumes[0].snapshots.size(), 3u);

    const std::vector<int> left = tools.leftBehind("timeshift", "list");
    ASSERT_EQ(left.size(), 2u);
    // Gone when /proc has no stat for the pid, or its state, after the last ')', is Z.
    auto gone = [](int pid) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text;
        if (!std::getline(stat, text)) return true;
        // The name in stat may contain ')' itself, so the last one ends it.
        const auto close = text.rfind(')');
        return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
    };
    for (int pid : left) {
        for (int i = 0; i < 1000 && !gone(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(gone(pid)) << pid;
        // Kills it if still alive, so no process outlives the test.
        if (!gone(pid)) ::kill(pid, SIGKILL);
    }
}

TEST_F(HelperServiceSnapshotsTest, AToolPastItsTimeLimitIsEndedWithItsGroupAndReportedAsSuch) {
    HelperLayout layout = withTools();
    // A 2-second limit for a listing that never ends on its own.
    layout.snapshotPlaces->listingTimeLimit = std::chrono::seconds(2);
    HelperService slow(root.path(), commands.runner(), [](const std::string&) { return true; }, layout);
    tools.holdRuns("timeshift", "list"); // never let go: it would run for good
    auto listing = SnapshotJSON::decode(slow.listSnapshots());
    ASSERT_TRUE(listing);
    EXPECT_EQ(listing->failures,
              (std::vector<SnapshotToolFailure>{
                  {SnapshotTool::timeshift, "timeshift didn't finish within 2 seconds and was stopped"}}));
    EXPECT_EQ(listing->volumes.size(), 2u); // snapper still listed

    // The tool and what it ran meanwhile are gone, though their output was never closed by them.
    const int pid = tools.startedProcess("timeshift", "list");
    ASSERT_GT(pid, 0);
    // The processes of its group that still run (a zombie no one reaped yet runs no more).
    auto running = [pid] {
        // Counts processes of the tool's group, its pid, that are not zombies.
        int count = 0;
        for (const auto& entry : fs::directory_iterator("/proc")) {
            std::ifstream stat(entry.path() / "stat");
            std::string text;
            if (!std::getline(stat, text)) continue;
            const auto close = text.rfind(')');
            if (close == std::string::npos) continue;
            // After the name: state, parent pid, then process group.
            std::istringstream fields(text.substr(close + 2));
            std::string state;
            int parent = 0, group = 0;
            fields >> state >> parent >> group;
            if (group == pid && state != "Z") ++count;
        }
        return count;
    };
    // Waits up to 5 seconds for the group to end.
    for (int i = 0; i < 500 && running() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(running(), 0);
}

// The helper ends what its tools leave running, but for the periodic scripts:
// one of them may restart a service, which is meant to stay.
TEST(HelperToolRunner, OnlyThePeriodicScriptsKeepWhatTheyStart) {
    // Skipped where the run-parts program is absent.
    if (!std::filesystem::exists("/usr/bin/run-parts")) GTEST_SKIP() << "no run-parts on this machine";
    orvo::test::TempFolder temp;
    const auto scripts = temp.folder("daily");
    const auto service = temp / "service.pid";
    {
        std::ofstream restart(scripts / "restart-service");
        // The script starts a sleep in a new session, outside the tool's group, and writes its
        // pid.
        restart << "#!/bin/sh\nsetsid sleep 120 >/dev/null 2>&1 & echo $! >" << orvo::test::shellWord(service) << "\n";
    }
    // Owner read, write and execute, so run-parts will run it.
    std::filesystem::permissions(scripts / "restart-service", std::filesystem::perms::owner_all);
    struct Case {
        const char* name;
        std::vector<std::string> commandLine;
        bool stays;
    } cases[] = {
        {"the periodic scripts", {"/usr/bin/run-parts", scripts.string()}, true},
        {"another tool", {(scripts / "restart-service").string()}, false},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(service);
        // toolRunner picks the runner for that command line, here with a 60-second limit.
        auto result = HelperService::toolRunner(c.commandLine)(c.commandLine, {.timeLimit = std::chrono::seconds(60)});
        EXPECT_EQ(result.exitStatus, 0) << c.name;
        // The pid the script wrote, which must be positive.
        const pid_t started = orvo::test::pidIn(service);
        ASSERT_GT(started, 0) << c.name;
        // A process left by another tool is expected to end; waits up to 10 seconds.
        if (!c.stays)
            for (int i = 0; i < 1000 && !orvo::test::ended(started); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(!orvo::test::ended(started), c.stays) << c.name;
        // Ends the periodic case's sleep, so it does not outlive the test.
        if (!orvo::test::ended(started)) ::kill(started, SIGKILL);
    }
}

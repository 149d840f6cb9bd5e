// An action asked of the administrator helper is written down before it is
// asked for and stays open until a later line of its own settles it; the asked
// line is a line of the log like any other, and logs written before it existed
// read as they did.

#include "OrvoCore/Removal/AskedActions.hpp"
#include "OrvoCore/Text/DesktopWording.hpp"
#include "OrvoCore/Text/Fixed/Reasons.hpp"
#include "OrvoCore/Text/Fixed/Maintenance.hpp"
#include "OrvoCore/Text/Fixed/Snapshots.hpp"
#include "OrvoCore/Text/Fixed/SystemJunk.hpp"
#include "Support/TempFolder.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <stop_token>

using namespace orvo;

namespace {

const std::string junk(S::systemJunkTool);

LogEntry answer(const UUID& id, const std::string& path, Outcome outcome) {
    return LogEntry(id, Date::now(), junk, Destination::trash, path, 1, std::nullopt, outcome, std::nullopt,
                    std::nullopt);
}

std::vector<UUID> openIDs(const std::vector<LogEntry>& lines) {
    AskedActions asked;
    for (const auto& line : lines) asked.add(line);
    std::vector<UUID> ids;
    for (const auto& action : asked.open()) ids.push_back(action.id);
    return ids;
}

// The bytes this thread has read from files so far; absent where the system doesn't count them.
std::optional<uint64_t> bytesRead() {
    std::ifstream io("/proc/thread-self/io");
    std::string key;
    uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return std::nullopt;
}

} // namespace

TEST(AskedActions, AnActionStaysOpenFromItsAskedLinesUntilALaterLineOfItsOwn) {
    const UUID move = UUID::random(), other = UUID::random();
    const LogEntry askedA = AskedAction::line(move, junk, Destination::trash, "/var/cache/a", 10, std::nullopt);
    const LogEntry askedB = AskedAction::line(move, junk, Destination::trash, "/var/cache/b", 20, std::nullopt);
    const LogEntry backA = AskedAction::line(move, junk, Destination::trash, "/var/cache/a", 10, "/var/cache/a");
    struct Case {
        const char* name;
        std::vector<LogEntry> lines;
        std::vector<UUID> open;
    };
    const std::vector<Case> cases{
        {"asked, no answer", {askedA, askedB}, {move}},
        {"answered", {askedA, askedB, answer(move, "/var/cache/a", Outcome::held)}, {}},
        {"another action's line settles nothing", {askedA, answer(other, "/var/cache/a", Outcome::held)}, {move}},
        {"a put back asked after the move was answered",
         {askedA, answer(move, "/var/cache/a", Outcome::held), backA},
         {move}},
        {"and answered", {askedA, answer(move, "/var/cache/a", Outcome::held), backA,
                          answer(move, "/var/cache/a", Outcome::putBack)},
         {}},
        {"an answer before the asking settles nothing later", {answer(move, "/var/cache/a", Outcome::held), askedA},
         {move}},
        {"oldest asked first", {askedA, AskedAction::line(other, junk, Destination::trash, "/x", 1, std::nullopt)},
         {move, other}},
    };
    for (const auto& c : cases) EXPECT_EQ(openIDs(c.lines), c.open) << c.name;

    // What each asked line asks for, from the fields every line has.
    EXPECT_EQ(AskedAction::kindOf(askedA), AskedAction::Kind::hold);
    EXPECT_EQ(AskedAction::kindOf(backA), AskedAction::Kind::putBack);
    EXPECT_EQ(AskedAction::kindOf(AskedAction::line(other, std::string(S::snapshotsTool),
                                                    Destination::permanentlyDelete, "snap", 0, "/")),
              AskedAction::Kind::snapshotDeletion);
    EXPECT_EQ(AskedAction::kindOf(AskedAction::line(other, std::string(S::maintenanceTool), Destination::reset,
                                                    "flushDNS", 0, std::nullopt)),
              AskedAction::Kind::maintenance);
    AskedActions both;
    for (const auto& line : {askedA, askedB}) both.add(line);
    ASSERT_EQ(both.open().size(), 1u);
    EXPECT_EQ(both.open()[0].items, (std::vector<LogEntry>{askedA, askedB}));
}

// The moves a Put Back the user asked for didn't bring back in whole: each
// item whose last Put Back line says it stayed held, with that line, until a
// later line says it is back or the helper held it no more.
TEST(AskedActions, APutBackThatDidntBringItsItemsBackIsReadUntilALaterLineSaysTheyAreBack) {
    const UUID move = UUID::random(), other = UUID::random();
    const std::string a = "/var/cache/a", b = "/var/cache/b";
    auto end = [&](const UUID& id, const std::string& path, Outcome outcome, std::optional<std::string> reason,
                   std::string module = junk) {
        return LogEntry(id, Date::now(), module, Destination::trash, path, 10, path, outcome, std::move(reason),
                        std::nullopt);
    };
    const LogEntry pacedA = end(move, a, Outcome::putBackFailed, "it can be tried again in 1 minute.");
    const LogEntry pacedB = end(move, b, Outcome::putBackFailed, "it can be tried again in 2 minutes.");
    const LogEntry turnedAwayA = end(move, a, Outcome::notProcessed, "too busy");
    struct Case {
        const char* name;
        std::vector<LogEntry> lines;
        std::vector<NotPutBack> expected;
    };
    const std::vector<Case> cases{
        {"paced", {answer(move, a, Outcome::held), pacedA}, {{move, {pacedA}}}},
        {"turned away", {turnedAwayA}, {{move, {turnedAwayA}}}},
        {"its last line counts", {pacedB, pacedA, turnedAwayA}, {{move, {pacedB, turnedAwayA}}}},
        {"put back later", {pacedA, pacedB, end(move, a, Outcome::putBack, std::nullopt)}, {{move, {pacedB}}}},
        {"held no more", {pacedA, end(move, a, Outcome::putBackFailed, std::string(S::heldNothingOfIt))}, {}},
        {"not in the holding area", {end(move, a, Outcome::putBackFailed, std::string(S::rNotInHoldingArea))}, {}},
        {"a move's own failure is none", {LogEntry(move, Date::now(), junk, Destination::trash, a, 10, std::nullopt,
                                                   Outcome::notProcessed, "too busy", std::nullopt)},
         {}},
        {"another tool's is none", {end(move, a, Outcome::putBackFailed, "x", std::string(S::snapshotsTool))}, {}},
        {"in the order first stayed", {pacedA, end(other, b, Outcome::putBackFailed, "y")},
         {{move, {pacedA}}, {other, {end(other, b, Outcome::putBackFailed, "y")}}}},
    };
    for (const auto& c : cases) {
        AskedActions read;
        for (const auto& line : c.lines) read.add(line);
        auto found = read.notPutBack();
        // Lines made apart differ in their time alone.
        for (auto& action : found)
            for (auto& line : action.lines) line.time = Date{0};
        auto expected = c.expected;
        for (auto& action : expected)
            for (auto& line : action.lines) line.time = Date{0};
        EXPECT_EQ(found, expected) << c.name;
    }
}

TEST(AskedActions, AskedLinesTravelThroughTheLogBesideLinesWrittenBeforeThem) {
    test::TempFolder folder;
    ActionLog log(folder.path(), std::nullopt);
    // A line as logs held it before anything was asked first.
    const std::string older =
        R"({"action":"trash","actionID":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","destination":"/held/0/a",)"
        R"("module":"System junk","originalPath":"/var/cache/a","outcome":"held","size":10,)"
        R"("time":"2026-12-01T10:00:00Z","timeZone":"UTC"})";
    folder.write("actions.jsonl", older + "\n");
    const UUID move = UUID::random();
    const LogEntry asked = AskedAction::line(move, junk, Destination::trash, "/var/cache/b", 20, std::nullopt);
    log.append({asked});
    auto lines = log.entries(Date::now());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].outcome, Outcome::held);
    EXPECT_EQ(lines[0].destination, "/held/0/a");
    EXPECT_EQ(lines[1].outcome, Outcome::asked);
    EXPECT_EQ(lines[1].actionID, move);
    EXPECT_EQ(lines[1].size, 20);
    EXPECT_EQ(lines[1].destination, std::nullopt);
    const auto open = AskedActions::in(log);
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].id, move);
    EXPECT_EQ(open[0].kind, AskedAction::Kind::hold);
    // A reading asked to stop (the application quitting) ends with nothing.
    std::stop_source quitting;
    quitting.request_stop();
    EXPECT_TRUE(AskedActions::in(log, quitting.get_token()).empty());
}

// Tens of thousands of open actions are listed each once, in the order first
// asked, however many were settled and asked again meanwhile; a stop ends the
// listing with nothing.
TEST(AskedActions, ManyActionsAreListedOnceEachInTheOrderFirstAsked) {
    constexpr int count = 30'000;
    std::vector<UUID> ids(count);
    for (auto& id : ids) id = UUID::random();
    AskedActions asked;
    for (int i = 0; i < count; ++i)
        asked.add(AskedAction::line(ids[i], junk, Destination::trash, "/var/cache/" + std::to_string(i), 1, std::nullopt));
    std::vector<UUID> expected;
    for (int i = 0; i < count; ++i) {
        const std::string path = "/var/cache/" + std::to_string(i);
        if (i % 3 == 0) {
            // Answered, then put back without an answer: open again, as a put back.
            asked.add(answer(ids[i], path, Outcome::held));
            asked.add(AskedAction::line(ids[i], junk, Destination::trash, path, 1, path));
        } else if (i % 5 == 0) {
            asked.add(answer(ids[i], path, Outcome::held));
            continue;
        }
        expected.push_back(ids[i]);
    }
    const auto open = asked.open();
    std::vector<UUID> listed;
    for (const auto& action : open) listed.push_back(action.id);
    EXPECT_EQ(listed, expected);
    ASSERT_GT(open.size(), 3u);
    EXPECT_EQ(open[0].kind, AskedAction::Kind::putBack);
    EXPECT_EQ(open[0].items.size(), 1u) << "only what was asked since its answer";
    EXPECT_EQ(open[1].kind, AskedAction::Kind::hold);

    std::stop_source quitting;
    quitting.request_stop();
    EXPECT_TRUE(asked.open(quitting.get_token()).empty());
}

// A quit right after start-up: a log whose long head hands nothing over (past
// its retention, or lines no reader takes) is not read to its end once the
// reading is asked to stop, and the expiry rewrite is left for a later run.
TEST(AskedActions, AStopEndsTheReadingOfALongHeadThatHandsNothingOver) {
    constexpr double retention = 90 * 86400.0;
    const Date old = Date::now().addingSeconds(-retention - 86400);
    for (bool expired : {true, false}) {
        SCOPED_TRACE(expired ? "past its retention" : "unreadable");
        test::TempFolder folder;
        ActionLog log(folder.path(), retention);
        const UUID first = UUID::random(), last = UUID::random();
        std::string text = encodeLogLine(AskedAction::line(first, junk, Destination::trash, "/var/cache/first", 1,
                                                           std::nullopt)) + "\n";
        for (int i = 0; i < 10'000; ++i) {
            std::string line = encodeLogLine(LogEntry(UUID::random(), expired ? old : Date::now(), "junk",
                                                      Destination::trash, "/home/user/.cache/thumbnails/large/" +
                                                                              std::to_string(i) + ".png",
                                                      4096, std::nullopt, Outcome::movedToTrash, std::nullopt,
                                                      std::nullopt));
            if (!expired) line.replace(line.find("\"outcome\""), 9, "\"outcomX\"");
            text += line + "\n";
        }
        text += encodeLogLine(AskedAction::line(last, junk, Destination::trash, "/var/cache/last", 1, std::nullopt)) +
                "\n";
        folder.write("actions.jsonl", text);

        // Stopped while the first block is handed over: nothing after it is read.
        constexpr size_t block = 64 * 1024;
        std::stop_source quitting;
        size_t batches = 0;
        auto before = bytesRead();
        log.readEntries(
            Date::now(),
            [&](std::vector<LogEntry>&) {
                ++batches;
                quitting.request_stop();
            },
            block, quitting.get_token());
        auto after = bytesRead();
        EXPECT_EQ(batches, 1u);
        if (before && after) {
            EXPECT_LE(*after - *before, 2 * block) << "of " << text.size();
        }
        EXPECT_EQ(test::readFile(log.file), text) << "rewritten during the quit";

        // The start-up reading asked to stop before it began reads nothing of the log.
        before = bytesRead();
        EXPECT_TRUE(AskedActions::in(log, quitting.get_token()).empty());
        after = bytesRead();
        if (before && after) {
            EXPECT_LT(*after - *before, block);
        }
        EXPECT_EQ(test::readFile(log.file), text);

        // Not stopped, it reads past the head to the action asked last.
        const auto open = AskedActions::in(log);
        ASSERT_EQ(open.size(), 2u);
        EXPECT_EQ(open[0].id, first);
        EXPECT_EQ(open[1].id, last);
        if (expired) {
            EXPECT_LT(test::readFile(log.file).size(), text.size() / 100) << "the expired lines are dropped";
        }
    }
}

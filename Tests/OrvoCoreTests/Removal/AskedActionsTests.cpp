// An action asked of the administrator helper is written down before it is
// asked for and stays open until a later line of its own settles it; the asked
// line is a line of the log like any other, and logs written before it existed
// read as they did.

#include "OrvoCore/Removal/AskedActions.hpp"
#include "OrvoCore/Text/Fixed/Maintenance.hpp"
#include "OrvoCore/Text/Fixed/Snapshots.hpp"
#include "OrvoCore/Text/Fixed/SystemJunk.hpp"
#include "Support/TempFolder.hpp"

#include <gtest/gtest.h>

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

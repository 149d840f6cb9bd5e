#include "ExecutorFixture.hpp"

#include "OrvoCore/Text/S.hpp"

#include <fstream>
#include <gtest/gtest.h>

using namespace orvo;
using namespace orvo::test;
namespace fs = std::filesystem;

namespace {

std::string t(std::string_view text) { return std::string(text); }

// Moves the files (made with their names as content) to the Trash in one run.
ActionReport trashed(ExecutorFixture& f, const std::vector<std::string>& names) {
    std::vector<PlannedAction> actions;
    for (const auto& name : names) actions.push_back(planned(scanned(f.tmp.write("home/" + name, name))));
    ActionReport report = f.run(actions);
    for (const auto& e : report.entries) EXPECT_EQ(e.outcome, Outcome::movedToTrash) << e.originalPath;
    return report;
}

} // namespace

TEST(PutBack, UndoesOnlyMovesInInputOrderUnderANewAction) {
    ExecutorFixture f;
    ActionReport report = trashed(f, {"a.txt"});
    auto make = [&](const std::string& path, Outcome outcome) {
        LogEntry e = report.entries[0];
        e.originalPath = (f.tmp / path).string();
        e.outcome = outcome;
        return e;
    };
    report.entries.push_back(make("home/deleted.txt", Outcome::permanentlyDeleted));
    report.entries.push_back(make("home/locked.txt", Outcome::skippedLocked));
    report.entries.push_back(make("home/cloud.txt", Outcome::evicted));

    ActionReport back = f.executor().putBackAll(report);

    ASSERT_EQ(back.entries.size(), 2u);
    EXPECT_NE(back.actionID, report.actionID);
    for (const auto& e : back.entries) {
        EXPECT_EQ(e.actionID, back.actionID);
        EXPECT_EQ(e.destination, e.originalPath);
    }
    const LogEntry& file = back.entries[0];
    EXPECT_EQ(file.outcome, Outcome::putBack);
    EXPECT_FALSE(file.reason);
    EXPECT_EQ(file.action, Destination::trash);
    EXPECT_EQ(file.trashIdentity, report.entries[0].trashIdentity);
    EXPECT_EQ(readFile(f.tmp / "home/a.txt"), "a.txt");
    EXPECT_FALSE(present(f.trashFiles() / "a.txt"));
    EXPECT_FALSE(present(f.trashInfo() / "a.txt.trashinfo"));

    EXPECT_EQ(back.entries[1].outcome, Outcome::putBack);
    EXPECT_EQ(back.entries[1].reason, t(S::rDownloadRequested));
    EXPECT_EQ(f.downloads, std::vector{(f.tmp / "home/cloud.txt").string()});

    auto logged = f.log->entries(back.actionID);
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[0].outcome, Outcome::putBack);
    EXPECT_FALSE(f.gate->running());
}

TEST(PutBack, WhatIsNoLongerInTheTrashOrWasReplacedThereStaysWhereItIs) {
    ExecutorFixture f;
    ActionReport report = trashed(f, {"emptied.txt", "reused.txt", "twice.txt"});
    fs::remove(f.trashFiles() / "emptied.txt");
    f.tmp.write("home/emptied.txt", "a new file at the original place is not looked at");
    // Another file takes the trashed name; it is made before the old one goes, so
    // the two can't share an inode number.
    auto other = f.tmp.write("data/Trash/files/other", "someone else's");
    fs::rename(other, f.trashFiles() / "reused.txt");
    ActionReport first = f.executor().putBackAll(report);

    ActionReport again = f.executor().putBackAll(report);

    EXPECT_EQ(first.entries[0].outcome, Outcome::putBackFailed);
    EXPECT_EQ(first.entries[0].reason, t(S::rNotInTrash));
    EXPECT_EQ(first.entries[1].outcome, Outcome::putBackFailed);
    EXPECT_EQ(first.entries[1].reason, t(S::rTrashNameReused));
    EXPECT_EQ(readFile(f.trashFiles() / "reused.txt"), "someone else's");
    EXPECT_FALSE(present(f.tmp / "home/reused.txt"));
    EXPECT_EQ(first.entries[2].outcome, Outcome::putBack);
    EXPECT_EQ(again.entries[2].outcome, Outcome::putBackFailed);
    EXPECT_EQ(again.entries[2].reason, t(S::rNotInTrash));
}

TEST(PutBack, ATrashedItemTheFileFactsCallGoneOrADanglingLinkInItsPlaceStaysInTheTrash) {
    ExecutorFixture f;
    ActionReport report = trashed(f, {"vanished.txt", "blocked.txt"});
    // The disk still holds both; the layer says one left the Trash and a dangling
    // link now stands at the other's original place.
    f.files.noValues.insert((f.trashFiles() / "vanished.txt").string());
    fs::create_symlink(f.tmp / "nowhere", f.tmp / "home/blocked.txt");

    ActionReport back = f.executor().putBackAll(report);

    EXPECT_EQ(back.entries[0].outcome, Outcome::putBackFailed);
    EXPECT_EQ(back.entries[0].reason, t(S::rNotInTrash));
    EXPECT_EQ(back.entries[1].outcome, Outcome::putBackFailed);
    EXPECT_EQ(back.entries[1].reason, t(S::rOccupied));
    EXPECT_TRUE(present(f.trashFiles() / "vanished.txt"));
    EXPECT_TRUE(present(f.trashFiles() / "blocked.txt"));
    EXPECT_FALSE(present(f.tmp / "home/vanished.txt"));
}

TEST(PutBack, AnOccupiedPlaceIsLeftUnlessTheToolMadeAFreshCopyThere) {
    ExecutorFixture f;
    ActionReport report = trashed(f, {"plain.txt", "fresh.txt"});
    report.entries[1].freshCopy = true;
    f.tmp.write("home/plain.txt", "new");
    f.tmp.write("home/fresh.txt", "regenerated");

    ActionReport back = f.executor().putBackAll(report);

    EXPECT_EQ(back.entries[0].outcome, Outcome::putBackFailed);
    EXPECT_EQ(back.entries[0].reason, t(S::rOccupied));
    EXPECT_EQ(readFile(f.tmp / "home/plain.txt"), "new");
    EXPECT_EQ(readFile(f.trashFiles() / "plain.txt"), "plain.txt");
    EXPECT_EQ(back.entries[1].outcome, Outcome::putBack);
    EXPECT_EQ(readFile(f.tmp / "home/fresh.txt"), "fresh.txt");
}

TEST(PutBack, ParentFoldersDeletedMeanwhileAreMadeAgain) {
    ExecutorFixture f;
    auto file = f.tmp.write("home/a/b/c.txt", "c");
    ActionReport report = f.run({planned(scanned(file))});
    fs::remove_all(f.tmp / "home/a");

    ActionReport back = f.executor().putBackAll(report);

    EXPECT_EQ(back.entries.at(0).outcome, Outcome::putBack);
    EXPECT_EQ(readFile(file), "c");
}

TEST(PutBack, ALogThatBecomesUnwritableLeavesTheLaterItemsInTheTrash) {
    ExecutorFixture f;
    ActionReport report = trashed(f, {"one.txt", "three.txt", "four.txt"});
    LogEntry cloud = report.entries[0];
    cloud.originalPath = (f.tmp / "home/cloud.txt").string();
    cloud.outcome = Outcome::evicted;
    report.entries.insert(report.entries.begin() + 1, cloud);
    const fs::path kept = f.tmp / "Logs/kept.jsonl";
    // The second item's download request runs after the first item's line was
    // written; the log breaks there.
    f.environment.download = [&](const URL&) {
        fs::rename(f.log->file, kept);
        fs::create_symlink(kept, f.log->file);
    };

    ActionReport back = f.executor().putBackAll(report);

    ASSERT_EQ(back.entries.size(), 4u);
    EXPECT_EQ(back.entries[0].outcome, Outcome::putBack);
    EXPECT_EQ(back.entries[1].outcome, Outcome::putBack); // in the report although its line failed
    for (std::size_t i : {2u, 3u}) {
        EXPECT_EQ(back.entries[i].outcome, Outcome::notProcessed);
        EXPECT_EQ(back.entries[i].reason, t(S::rLogFailed));
    }
    EXPECT_EQ(back.logError, S::logNotAFile(f.log->file.string()));
    EXPECT_TRUE(present(f.tmp / "home/one.txt"));
    EXPECT_TRUE(present(f.trashFiles() / "three.txt"));
    EXPECT_TRUE(present(f.trashFiles() / "four.txt"));
    const std::string lines = readFile(kept);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 3 + 1); // the run's three and the first put back
}

TEST(PutBack, ABusyGateTouchesNothing) {
    ExecutorFixture f;
    ActionReport report = trashed(f, {"a.txt"});
    f.gate->begin("scan: Junk");

    EXPECT_THROW(f.executor().putBackAll(report), ActivityError);
    EXPECT_TRUE(present(f.trashFiles() / "a.txt"));
}

/*
 * Tests Executor::putBackAll, which undoes an earlier run's moves by reading its ActionReport, and
 * Recovery::recover, which finishes a put back cut short by a kill. Each test builds an
 * ExecutorFixture holding a temporary tree, a log, an activity gate and a file-facts layer. It
 * trashes or quarantines files through f.run, then changes the disk or the layer behind the tool's
 * back. It then checks the outcomes, reasons, logged lines and files left on disk. The fresh-copy
 * tests use Executor::Hooks.after to write a new file at each original place right after its move.
 */
#include "ExecutorFixture.hpp"

#include "OrvoCore/Removal/MoveJournal.hpp"
#include "OrvoCore/Removal/Recovery.hpp"
#include "OrvoCore/Text/Fixed/Reasons.hpp"
#include "OrvoCore/Text/S.hpp"

#include <fcntl.h>
#include <fstream>
#include <functional>
#include <unistd.h>
#include <gtest/gtest.h>

using namespace orvo;
using namespace orvo::test;
namespace fs = std::filesystem;

namespace {

// Turns a reason constant into a std::string so EXPECT_EQ can compare it by value with an entry's
// reason.
std::string t(std::string_view text) { return std::string(text); }

// Moves the files (made with their names as content) to the Trash in one run.
ActionReport trashed(ExecutorFixture& f, const std::vector<std::string>& names) {
    std::vector<PlannedAction> actions;
    // Each file holds its own name, so a later readFile shows which original came back.
    for (const auto& name : names) actions.push_back(planned(scanned(f.tmp.write("home/" + name, name))));
    ActionReport report = f.run(actions);
    // A non-fatal check, so a bad setup is reported per path while the caller still gets the
    // report.
    for (const auto& e : report.entries) EXPECT_EQ(e.outcome, Outcome::movedToTrash) << e.originalPath;
    return report;
}

} // namespace

TEST(PutBack, UndoesOnlyMovesInInputOrderUnderANewAction) {
    ExecutorFixture f;
    ActionReport report = trashed(f, {"a.txt"});
    // Copying the real trashed entry keeps its actionID and other fields, so the made-up entries
    // differ from it only in path and outcome.
    auto make = [&](const std::string& path, Outcome outcome) {
        LogEntry e = report.entries[0];
        e.originalPath = (f.tmp / path).string();
        e.outcome = outcome;
        return e;
    };
    // Four entries go in: one moved to the Trash, one deleted, one skipped and one evicted; only
    // the first and the last can be undone.
    report.entries.push_back(make("home/deleted.txt", Outcome::permanentlyDeleted));
    report.entries.push_back(make("home/locked.txt", Outcome::skippedLocked));
    report.entries.push_back(make("home/cloud.txt", Outcome::evicted));

    // The result keeps input order: entry 0 is a.txt and entry 1 is cloud.txt.
    ActionReport back = f.executor().putBackAll(report);

    ASSERT_EQ(back.entries.size(), 2u);
    // The put back gets a fresh action ID, and every entry and log line is filed under it rather
    // than under the run it undoes.
    EXPECT_NE(back.actionID, report.actionID);
    for (const auto& e : back.entries) {
        EXPECT_EQ(e.actionID, back.actionID);
        EXPECT_EQ(e.destination, e.originalPath);
    }
    const LogEntry& file = back.entries[0];
    EXPECT_EQ(file.outcome, Outcome::putBack);
    EXPECT_FALSE(file.reason);
    EXPECT_EQ(file.action, Destination::trash);
    // The Trash identity recorded at the move is carried into the put back entry.
    EXPECT_EQ(file.trashIdentity, report.entries[0].trashIdentity);
    EXPECT_EQ(readFile(f.tmp / "home/a.txt"), "a.txt");
    EXPECT_FALSE(present(f.trashFiles() / "a.txt"));
    EXPECT_FALSE(present(f.trashInfo() / "a.txt.trashinfo"));

    // An evicted item is put back by asking for a download, so it counts as putBack with
    // rDownloadRequested and no file is moved.
    EXPECT_EQ(back.entries[1].outcome, Outcome::putBack);
    EXPECT_EQ(back.entries[1].reason, t(S::rDownloadRequested));
    EXPECT_EQ(f.downloads, std::vector{(f.tmp / "home/cloud.txt").string()});

    auto logged = f.log->entries(back.actionID);
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[0].outcome, Outcome::putBack);
    // The gate must be free again once putBackAll returns.
    EXPECT_FALSE(f.gate->running());
}

TEST(PutBack, WhatIsNoLongerInTheTrashOrWasReplacedThereStaysWhereItIs) {
    ExecutorFixture f;
    ActionReport report = trashed(f, {"emptied.txt", "reused.txt", "twice.txt"});
    fs::remove(f.trashFiles() / "emptied.txt");
    // Because this file is reported as rNotInTrash and not as occupied, a missing Trash copy is
    // decided before the original place is looked at.
    f.tmp.write("home/emptied.txt", "a new file at the original place is not looked at");
    // Another file takes the trashed name; it is made before the old one goes, so
    // the two can't share an inode number.
    auto other = f.tmp.write("data/Trash/files/other", "someone else's");
    // The Trash name now belongs to a file with another identity, which gives rTrashNameReused
    // rather than a move of the stranger's file.
    fs::rename(other, f.trashFiles() / "reused.txt");
    ActionReport first = f.executor().putBackAll(report);

    // The same report run twice: twice.txt left the Trash the first time, so the second attempt
    // reports it as not in the Trash.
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
    // A symlink to nothing still takes the place; the put back does not follow it to decide the
    // place is free.
    fs::create_symlink(f.tmp / "nowhere", f.tmp / "home/blocked.txt");

    ActionReport back = f.executor().putBackAll(report);

    // Both files are still on disk, so rNotInTrash here comes from what the layer reports, not
    // from the disk.
    EXPECT_EQ(back.entries[0].outcome, Outcome::putBackFailed);
    EXPECT_EQ(back.entries[0].reason, t(S::rNotInTrash));
    EXPECT_EQ(back.entries[1].outcome, Outcome::putBackFailed);
    EXPECT_EQ(back.entries[1].reason, t(S::rOccupied));
    EXPECT_TRUE(present(f.trashFiles() / "vanished.txt"));
    EXPECT_TRUE(present(f.trashFiles() / "blocked.txt"));
    EXPECT_FALSE(present(f.tmp / "home/vanished.txt"));
}

TEST(PutBack, AnOccupiedPlaceIsLeftUnlessItHoldsTheUnchangedFreshCopyTheToolMade) {
    ExecutorFixture f;
    const std::vector<std::string> names = {"plain.txt", "fresh.txt", "edited.txt", "swapped.txt", "folder"};
    std::vector<PlannedAction> actions;
    for (const auto& name : names) {
        // For "folder" the item is the directory itself, taken as the parent of the file written
        // inside it.
        auto file = name == "folder" ? f.tmp.write("home/folder/inner.txt", "inner").parent_path()
                                     : f.tmp.write("home/" + name, name);
        actions.push_back(planned(scanned(file)));
    }
    // The tool puts a fresh copy at every place but the first.
    Executor::Hooks hooks{.after = [&](const ScanItem& item) -> std::optional<std::string> {
        if (item.url.filename() == "plain.txt") return std::nullopt;
        if (item.url.filename() == "folder") f.tmp.write("home/folder/inner.txt", "regenerated");
        else std::ofstream(item.url) << "regenerated";
        return "made a fresh copy";
    }};
    ActionReport report = f.run(actions, hooks);
    ASSERT_EQ(report.count(Outcome::movedToTrash), 5);
    EXPECT_FALSE(report.entries[0].freshCopyIdentity);
    EXPECT_TRUE(report.entries[1].freshCopy == true && report.entries[1].freshCopyIdentity);
    // The fresh copy's identity is stored in the logged line too, so a put back from the log alone
    // can check it.
    EXPECT_EQ(f.logged()[1].freshCopyIdentity, report.entries[1].freshCopyIdentity);

    // plain.txt has no recorded fresh copy, so any file now at its place makes it occupied.
    f.tmp.write("home/plain.txt", "new");
    // Appending changes the copy's size, so it no longer matches what was recorded.
    std::ofstream(f.tmp / "home/edited.txt", std::ios::app) << ", then edited by the user";
    f.tmp.write("home/other", "regenerated"); // same size and content, another file
    // The new file matches the copy in size and content but is another file, so matching content
    // alone does not free the place.
    fs::rename(f.tmp / "home/other", f.tmp / "home/swapped.txt");
    ActionReport back = f.executor().putBackAll(report);

    std::vector<Outcome> got;
    for (const auto& e : back.entries) got.push_back(e.outcome);
    // Only fresh.txt and folder, whose copies are unchanged, replace the copy with the original.
    EXPECT_EQ(got, (std::vector{Outcome::putBackFailed, Outcome::putBack, Outcome::putBackFailed,
                                Outcome::putBackFailed, Outcome::putBack}));
    for (std::size_t i : {0u, 2u, 3u}) EXPECT_EQ(back.entries[i].reason, t(S::rOccupied)) << names[i];
    EXPECT_EQ(readFile(f.tmp / "home/plain.txt"), "new");
    EXPECT_EQ(readFile(f.tmp / "home/edited.txt"), "regenerated, then edited by the user");
    EXPECT_EQ(readFile(f.trashFiles() / "edited.txt"), "edited.txt");
    EXPECT_EQ(readFile(f.tmp / "home/swapped.txt"), "regenerated");
    EXPECT_EQ(readFile(f.tmp / "home/fresh.txt"), "fresh.txt");
    EXPECT_EQ(readFile(f.tmp / "home/folder/inner.txt"), "inner");

    // Each removal of a fresh copy has its own line, before the line of the item put back.
    auto logged = f.log->entries(back.actionID);
    // Seven lines: five put back lines, plus one removal line for each of the two fresh copies,
    // each written just before its item's put back line (1 before 2, 5 before 6).
    ASSERT_EQ(logged.size(), 7u);
    EXPECT_EQ(logged[1].outcome, Outcome::permanentlyDeleted);
    EXPECT_EQ(logged[1].action, Destination::permanentlyDelete);
    EXPECT_EQ(logged[1].originalPath, (f.tmp / "home/fresh.txt").string());
    EXPECT_EQ(logged[1].reason, "the fresh copy made after the move, removed to put the original back");
    EXPECT_EQ(logged[2].outcome, Outcome::putBack);
    EXPECT_EQ(logged[5].outcome, Outcome::permanentlyDeleted);
    EXPECT_EQ(logged[5].originalPath, (f.tmp / "home/folder").string());
    // Removal lines of fresh copies go to the log but not into the returned report.
    EXPECT_EQ(back.entries.size(), 5u); // the report keeps one entry per item put back
}

// Changes to a fresh copy that leave its size and dates as they were: each
// keeps the copy, and the place counts as taken.
TEST(PutBack, AFreshCopyChangedBehindItsSizeAndDatesIsKept) {
    struct Change {
        const char* name;
        bool folder;
        std::function<void(const fs::path& copy)> make;
    };
    // Writes the saved access and modification times back onto the path itself, without following
    // a link.
    auto restoreTimes = [](const fs::path& p, const struct stat& st) {
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        ::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW);
    };
    // Saves the times, runs the change, then restores them, so the change leaves size and dates as
    // they were and a check on those alone would miss it.
    auto keepingTimes = [&](const fs::path& p, const std::function<void()>& change) {
        struct stat st {};
        ::lstat(p.c_str(), &st);
        change();
        restoreTimes(p, st);
    };
    const std::vector<Change> changes = {
        {"a rewrite of the same size, its time set back", false,
         [&](const fs::path& copy) { keepingTimes(copy, [&] { std::ofstream(copy) << "REGENERATED"; }); }},
        {"a changed mode", false, [](const fs::path& copy) { ::chmod(copy.c_str(), 0600); }},
        {"a rename in a sub-folder", true,
         [&](const fs::path& copy) {
             // For folders the times are put back on the sub-folder whose entries changed, not on
             // the item.
             keepingTimes(copy / "sub", [&] { fs::rename(copy / "sub/inner.txt", copy / "sub/renamed.txt"); });
         }},
        {"a link in a sub-folder", true,
         [&](const fs::path& copy) { keepingTimes(copy / "sub", [&] { fs::create_symlink("inner.txt", copy / "sub/l"); }); }},
        {"an empty folder in a sub-folder", true,
         [&](const fs::path& copy) { keepingTimes(copy / "sub", [&] { fs::create_directory(copy / "sub/empty"); }); }},
        {"an empty file in a sub-folder", true,
         [&](const fs::path& copy) { keepingTimes(copy / "sub", [&] { std::ofstream(copy / "sub/empty.txt"); }); }},
    };
    for (const auto& change : changes) {
        SCOPED_TRACE(change.name);
        // Each case gets a new fixture so one change cannot leak into the next.
        ExecutorFixture f;
        // In folder cases the item is home/tool, two levels above the written file.
        const fs::path item = change.folder ? f.tmp.write("home/tool/sub/inner.txt", "inner").parent_path().parent_path()
                                            : f.tmp.write("home/tool.txt", "tool");
        Executor::Hooks hooks{.after = [&](const ScanItem&) -> std::optional<std::string> {
            if (change.folder) f.tmp.write("home/tool/sub/inner.txt", "regenerated");
            else f.tmp.write("home/tool.txt", "regenerated");
            return "made a fresh copy";
        }};
        ActionReport report = f.run({planned(scanned(item))}, hooks);
        ASSERT_EQ(report.entries.at(0).freshCopy, true);
        // The change happens in a later second than the copy.
        ::usleep(20000);
        change.make(item);

        ActionReport back = f.executor().putBackAll(report);

        ASSERT_EQ(back.entries.size(), 1u);
        // Every change must make the place count as taken, with both the copy and the Trashed
        // original left in place.
        EXPECT_EQ(back.entries[0].outcome, Outcome::putBackFailed);
        EXPECT_EQ(back.entries[0].reason, t(S::rOccupied));
        EXPECT_TRUE(present(item));
        EXPECT_TRUE(present(*report.entries[0].destination));
    }
}

// Killed right after the original was moved back over the removed fresh copy:
// the next start writes the Put Back's line (the copy's removal line, of the
// same action and path, doesn't pass for it) and removes the Trash info file.
TEST(PutBack, AKillRightAfterTheMoveBackOverAFreshCopyIsFinishedAtTheNextStart) {
    ExecutorFixture f;
    const fs::path item = f.tmp.write("home/settings.db", "original");
    Executor::Hooks hooks{.after = [&](const ScanItem&) -> std::optional<std::string> {
        f.tmp.write("home/settings.db", "fresh");
        return "made a fresh copy";
    }};
    ActionReport report = f.run({planned(scanned(item))}, hooks);
    ASSERT_EQ(report.entries.at(0).freshCopy, true);
    struct Stop {};
    platform::FileFacts killed = f.files.layer();
    // The copied layer really performs the rename and then throws once the target is the item's
    // original place, standing for a kill after the move back and before its line.
    killed.renameNoReplace = [&](const platform::Place& from, const platform::Place& to) {
        int error = platform::FileFacts::live().renameNoReplace(from, to);
        if (to.path == item.string()) throw Stop{};
        return error;
    };
    EXPECT_THROW(Executor(f.log, f.gate, f.environment, f.settings, f.exclusions, killed).putBackAll(report), Stop);
    // The original is back on disk although the put back never finished.
    ASSERT_EQ(readFile(item), "original");

    // Recovery runs with the fixture's normal layer, as a fresh start would.
    auto recovered = Recovery::recover(*f.log, f.files);

    ASSERT_EQ(recovered.size(), 1u);
    EXPECT_EQ(recovered[0].outcome, Outcome::putBack);
    std::vector<Outcome> outcomes;
    for (const auto& e : f.logged()) outcomes.push_back(e.outcome);
    // The kept copy's removal line has the same action and path as the missing put back, yet
    // recovery still adds the put back line.
    EXPECT_EQ(outcomes, (std::vector{Outcome::movedToTrash, Outcome::permanentlyDeleted, Outcome::putBack}));
    EXPECT_TRUE(fs::is_empty(f.trashFiles()));
    EXPECT_TRUE(fs::is_empty(f.trashInfo()));
    // A second recovery finds nothing left to finish.
    EXPECT_TRUE(Recovery::recover(*f.log, f.files).empty());
}

// Killed once the fresh copy stands in place but before the move's line: the line
// the next start writes says there is a fresh copy and what it was, so Put Back
// removes that copy and brings the original back.
TEST(PutBack, AKillBeforeTheLineOfAMoveWithAFreshCopyStillLetsItBePutBack) {
    ExecutorFixture f;
    const fs::path item = f.tmp.write("home/settings.db", "original");
    struct Stop {};
    Executor::Hooks hooks{.after = [&](const ScanItem&) -> std::optional<std::string> {
        f.tmp.write("home/settings.db", "fresh");
        // The line that would come next can't be written: the run dies before it.
        fs::create_directories(f.log->file);
        return "made a fresh copy";
    }};
    // The last argument throws Stop when called, ending the run with the file moved and the fresh
    // copy in place.
    EXPECT_THROW(Executor(f.log, f.gate, f.environment, f.settings, f.exclusions, f.files)
                     .run({planned(scanned(item))}, "Junk", hooks, [](int64_t, int64_t) { throw Stop{}; }),
                 Stop);
    // Removing the directory leaves an empty, writable log for recovery to fill.
    fs::remove(f.log->file);
    ASSERT_TRUE(f.logged().empty());

    auto recovered = Recovery::recover(*f.log, f.files);

    ASSERT_EQ(recovered.size(), 1u);
    EXPECT_EQ(recovered[0].outcome, Outcome::movedToTrash);
    EXPECT_EQ(recovered[0].freshCopy, true);
    EXPECT_TRUE(recovered[0].freshCopyIdentity);
    // The report is built from the recovered log lines, since the run itself threw and returned
    // none.
    ActionReport report;
    report.entries = f.logged();
    ASSERT_EQ(report.entries.size(), 1u);

    ActionReport back = f.executor().putBackAll(report);

    ASSERT_EQ(back.entries.size(), 1u);
    EXPECT_EQ(back.entries[0].outcome, Outcome::putBack);
    EXPECT_EQ(readFile(item), "original");
    EXPECT_TRUE(fs::is_empty(f.trashFiles()));
    EXPECT_TRUE(fs::is_empty(f.trashInfo()));
}

// A folder above the place replaced by a link since the move, from the Trash and
// from quarantine: the item would land in the link's target, so the place counts
// as taken and the item stays where it is.
TEST(PutBack, AParentFolderReplacedByALinkIsTakenForSomethingElse) {
    // Both destinations must refuse to put back through a replaced parent.
    for (Destination destination : {Destination::trash, Destination::quarantine}) {
        SCOPED_TRACE(static_cast<int>(destination));
        ExecutorFixture f;
        const fs::path item = f.tmp.write("home/Docs/Inner/a.txt", "a");
        ActionReport report = f.run({planned(scanned(item), destination)});
        ASSERT_TRUE(present(*report.entries.at(0).destination));
        const fs::path target = f.tmp.folder("elsewhere");
        // The target already has an Inner folder, so the original path would resolve to an
        // existing directory through the link.
        fs::create_directory(target / "Inner");
        fs::remove_all(f.tmp / "home/Docs");
        fs::create_directory_symlink(target, f.tmp / "home/Docs");

        ActionReport back = f.executor().putBackAll(report);

        ASSERT_EQ(back.entries.size(), 1u);
        EXPECT_EQ(back.entries[0].outcome, Outcome::putBackFailed);
        EXPECT_EQ(back.entries[0].reason, t(S::rOccupied));
        // Nothing was written through the link into its target.
        EXPECT_TRUE(fs::is_empty(target / "Inner"));
        EXPECT_EQ(readFile(*report.entries[0].destination), "a");
    }
}

TEST(PutBack, ParentFoldersDeletedMeanwhileAreMadeAgain) {
    ExecutorFixture f;
    auto file = f.tmp.write("home/a/b/c.txt", "c");
    ActionReport report = f.run({planned(scanned(file))});
    // The whole parent chain is gone, not just the file's own folder.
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
    // Order is one, cloud, three, four, so the download for the second item comes after the first
    // item's line.
    report.entries.insert(report.entries.begin() + 1, cloud);
    const fs::path kept = f.tmp / "Logs/kept.jsonl";
    // The second item's download request runs after the first item's line was
    // written; the log breaks there.
    f.environment.download = [&](const URL&) {
        // Moving the log away and leaving a symlink at its path makes later appends fail as the
        // log is not a plain file.
        fs::rename(f.log->file, kept);
        fs::create_symlink(kept, f.log->file);
    };

    ActionReport back = f.executor().putBackAll(report);

    ASSERT_EQ(back.entries.size(), 4u);
    EXPECT_EQ(back.entries[0].outcome, Outcome::putBack);
    EXPECT_EQ(back.entries[1].outcome, Outcome::putBack); // in the report although its line failed
    for (std::size_t i : {2u, 3u}) {
        // Items after the failure are neither moved nor logged and are given rLogFailed.
        EXPECT_EQ(back.entries[i].outcome, Outcome::notProcessed);
        EXPECT_EQ(back.entries[i].reason, t(S::rLogFailed));
    }
    // The report names the log's failure as well as the per-item outcomes.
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
    // The gate already holds another activity, so putBackAll throws ActivityError before any file
    // is moved.
    f.gate->begin("scan: Junk");

    EXPECT_THROW(f.executor().putBackAll(report), ActivityError);
    EXPECT_TRUE(present(f.trashFiles() / "a.txt"));
}

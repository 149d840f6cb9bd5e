#include "ExecutorFixture.hpp"

#include "OrvoCore/Removal/MoveJournal.hpp"
#include "OrvoCore/Removal/Recovery.hpp"
#include "OrvoCore/Removal/Quarantine.hpp"
#include "Platform/ItemPrint.hpp"
#include "Platform/Paths.hpp"
#include "Platform/SafeMove.hpp"
#include "Platform/Trash.hpp"
#include "Support/DeepFolder.hpp"
#include "Support/KilledRun.hpp"

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace orvo;
using namespace orvo::test;
namespace fs = std::filesystem;

namespace {

// The move the executor writes down for an item it is about to move.
PendingMove pendingFor(const fs::path& item, PendingMove::Kind kind, Outcome outcome, Destination action) {
    PendingMove move;
    move.kind = kind;
    // Whole seconds, as the log keeps them.
    const Date now{std::floor(Date::now().secondsSinceReferenceDate)};
    move.entry = LogEntry(UUID::random(), now, "Junk", action, item.string(), 4096, std::nullopt, outcome,
                          std::nullopt, std::nullopt);
    move.from = item.string();
    move.identity = FileWalker::identity(item);
    move.print = platform::itemPrint(item, kind != PendingMove::Kind::trash)->text();
    return move;
}

// Moves `item` to the Trash with the move written down in `journal` first.
platform::TrashMove trashWritingDown(const fs::path& item, MoveJournal& journal, PendingMove& move) {
    return platform::moveToTrash(item, platform::Paths::current(),
                                 [&](const platform::TrashMove& planned, const std::string& infoText) {
                                     move.entry.destination = planned.trashedItem.string();
                                     move.infoFile = planned.infoFile.string();
                                     move.infoText = infoText;
                                     journal.begin(move);
                                 });
}

struct Stop {}; // a crash at that point

// The modification times of the tree `from` given to its copy `to`, as a move
// across volumes copies them.
void keepTimes(const fs::path& from, const fs::path& to) {
    fs::last_write_time(to, fs::last_write_time(from));
    for (const auto& entry : fs::recursive_directory_iterator(from))
        fs::last_write_time(to / fs::relative(entry.path(), from), entry.last_write_time());
}

} // namespace

TEST(MoveJournal, AMoveMadeButNotLoggedGetsItsLineOnceAndOnlyOnce) {
    ExecutorFixture f;
    const fs::path folder = MoveJournal::folder(*f.log);
    EXPECT_EQ(folder, f.tmp / "Logs/Pending");
    auto a = f.tmp.write("home/a.txt", "a");
    auto b = f.tmp.write("home/b.txt", "b");

    MoveJournal first(folder);
    PendingMove moveA = pendingFor(a, PendingMove::Kind::trash, Outcome::movedToTrash, Destination::trash);
    moveA.entry.reason = "a note";
    platform::TrashMove trashedA = trashWritingDown(a, first, moveA);
    EXPECT_EQ(first.pending(), moveA);
    // Killed between the log line and the clearing: the line is there already.
    MoveJournal second(folder);
    PendingMove moveB = pendingFor(b, PendingMove::Kind::trash, Outcome::movedToTrash, Destination::trash);
    trashWritingDown(b, second, moveB);
    f.log->append({moveB.entry});

    // A living journal is its owner's business.
    EXPECT_TRUE(Recovery::recover(*f.log).empty());
    first.keep(); // as the end of a killed process lets its lock go
    second.keep();
    auto appended = Recovery::recover(*f.log);

    ASSERT_EQ(appended.size(), 1u);
    LogEntry expected = moveA.entry;
    expected.trashIdentity = FileWalker::identity(trashedA.trashedItem);
    EXPECT_EQ(appended[0], expected);
    EXPECT_EQ(appended[0].destination, trashedA.trashedItem.string());
    EXPECT_EQ(appended[0].trashIdentity, moveA.identity); // a rename keeps it
    auto logged = f.logged();
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[1].originalPath, a.string());
    EXPECT_EQ(logged[1].outcome, Outcome::movedToTrash);
    EXPECT_TRUE(present(trashedA.infoFile));
    EXPECT_EQ(countIn(folder), 0u);
    EXPECT_TRUE(Recovery::recover(*f.log).empty());
    EXPECT_EQ(f.logged().size(), 2u);
}

TEST(MoveJournal, AMoveCutShortLeavesNoReservationNoStampFolderAndTheLockBack) {
    ExecutorFixture f;
    const fs::path folder = MoveJournal::folder(*f.log);
    auto toTrash = f.tmp.write("home/trash me.txt", "t");
    auto toQuarantine = f.tmp.write("home/quarantine me.sh", "#!/bin/sh\n");
    auto busy = f.tmp.write("home/busy.txt", "x");
    ::chmod(toQuarantine.c_str(), 0755);

    // Into the Trash: killed while the info file was being written.
    MoveJournal trashJournal(folder);
    PendingMove trashMove = pendingFor(toTrash, PendingMove::Kind::trash, Outcome::movedToTrash, Destination::trash);
    trashMove.entry.wasLocked = true; // the lock was lifted to move it
    EXPECT_THROW(platform::moveToTrash(toTrash, platform::Paths::current(),
                                       [&](const platform::TrashMove& planned, const std::string& infoText) {
                                           trashMove.entry.destination = planned.trashedItem.string();
                                           trashMove.infoFile = planned.infoFile.string();
                                           trashMove.infoText = infoText;
                                           trashJournal.begin(trashMove);
                                           f.tmp.write(fs::relative(planned.infoFile, f.tmp.path()),
                                                       infoText.substr(0, 20));
                                           throw Stop{};
                                       }),
                 Stop);
    trashJournal.keep();

    // Into quarantine: killed before the rename, while the modes file was written.
    MoveJournal quarantineJournal(folder);
    PendingMove quarantined =
        pendingFor(toQuarantine, PendingMove::Kind::quarantine, Outcome::quarantined, Destination::quarantine);
    platform::FileFacts noRename = platform::FileFacts::live();
    noRename.renameNoReplace = [](const platform::Place&, const platform::Place&) { return EIO; };
    fs::path stamp;
    EXPECT_THROW(Quarantine::move(toQuarantine, f.settings.catalogHome, noRename, Date::now(),
                                  [&](const URL& stampFolder, const URL& place) {
                                      stamp = stampFolder;
                                      quarantined.entry.destination = place.string();
                                      quarantined.stampFolder = stampFolder.string();
                                      quarantineJournal.begin(quarantined);
                                  }),
                 UserError);
    f.tmp.write(fs::relative(stamp / ".permissions.json.Xy12Zq", f.tmp.path()), "{\"\":4");
    quarantineJournal.keep();

    // A stamp folder that holds something else is not tidied away.
    MoveJournal busyJournal(folder);
    PendingMove other = pendingFor(busy, PendingMove::Kind::quarantine, Outcome::quarantined, Destination::quarantine);
    other.stampFolder = (f.tmp / "home/someone's").string();
    other.entry.destination = (f.tmp / "home/someone's/busy.txt").string();
    f.tmp.write("home/someone's/keep.txt", "keep");
    busyJournal.begin(other);
    busyJournal.keep();

    EXPECT_TRUE(Recovery::recover(*f.log, f.files).empty());

    EXPECT_EQ(readFile(toTrash), "t");
    EXPECT_EQ(countIn(f.trashInfo()), 0u); // the reservation went with the move
    EXPECT_TRUE(f.files.locked.contains(toTrash.string()));
    EXPECT_EQ(readFile(toQuarantine), "#!/bin/sh\n");
    EXPECT_EQ(modeOf(toQuarantine), 0755u);
    EXPECT_FALSE(present(stamp));
    EXPECT_EQ(countIn(Quarantine::folder(f.settings.catalogHome)), 0u);
    EXPECT_EQ(readFile(f.tmp / "home/someone's/keep.txt"), "keep");
    EXPECT_TRUE(f.logged().empty());
    EXPECT_EQ(countIn(folder), 0u);
}

TEST(MoveJournal, AQuarantineOrPutBackCutShortAfterItsMoveIsFinished) {
    ExecutorFixture f;
    const fs::path folder = MoveJournal::folder(*f.log);
    auto script = f.tmp.write("home/Tool/run.sh", "#!/bin/sh\n");
    ::chmod(script.c_str(), 0755);
    const fs::path tool = script.parent_path();

    // Quarantined, killed before the execute bits were cleared.
    MoveJournal journal(folder);
    PendingMove move = pendingFor(tool, PendingMove::Kind::quarantine, Outcome::quarantined, Destination::quarantine);
    platform::FileFacts killedAfterRename = platform::FileFacts::live();
    killedAfterRename.renameNoReplace = [](const platform::Place& from, const platform::Place& to) {
        if (int error = platform::FileFacts::live().renameNoReplace(from, to)) return error;
        throw Stop{};
    };
    EXPECT_THROW(Quarantine::move(tool, f.settings.catalogHome, killedAfterRename, Date::now(),
                                  [&](const URL& stampFolder, const URL& place) {
                                      move.entry.destination = place.string();
                                      move.stampFolder = stampFolder.string();
                                      journal.begin(move);
                                  }),
                 Stop);
    journal.keep();
    const fs::path quarantined = *move.entry.destination;
    ASSERT_EQ(modeOf(quarantined / "run.sh"), 0755u);

    auto recovered = Recovery::recover(*f.log);

    ASSERT_EQ(recovered.size(), 1u);
    EXPECT_EQ(recovered[0].outcome, Outcome::quarantined);
    EXPECT_EQ(recovered[0].destination, quarantined.string());
    EXPECT_EQ(recovered[0].trashIdentity, FileWalker::identity(quarantined));
    EXPECT_EQ(modeOf(quarantined / "run.sh"), 0644u);

    // Put back, killed before the modes were given back.
    ActionReport report;
    report.entries = f.logged();
    MoveJournal putBack(folder);
    PendingMove back = pendingFor(quarantined, PendingMove::Kind::putBack, Outcome::putBack, Destination::quarantine);
    back.entry.originalPath = tool.string();
    back.entry.destination = tool.string();
    back.entry.wasLocked = true;
    putBack.begin(back);
    ASSERT_EQ(::rename(quarantined.c_str(), tool.c_str()), 0);
    putBack.keep();

    recovered = Recovery::recover(*f.log, f.files);

    ASSERT_EQ(recovered.size(), 1u);
    EXPECT_EQ(recovered[0].outcome, Outcome::putBack);
    EXPECT_EQ(modeOf(script), 0755u);
    EXPECT_FALSE(present(quarantined.parent_path()));
    EXPECT_TRUE(f.files.locked.contains(tool.string()));
    EXPECT_EQ(f.logged().size(), 2u);
}

TEST(MoveJournal, APutBackPastPathMaxCutShortAfterItsMoveIsFinished) {
    ExecutorFixture f;
    DeepFolder deep(f.tmp.folder("home"));
    const std::string item = deep.write("a.txt", "a");
    ActionReport report = f.run({planned(scanned(item, f.files))});
    ASSERT_EQ(report.entries.at(0).outcome, Outcome::movedToTrash);
    const fs::path trashed = *report.entries[0].destination;

    MoveJournal journal(MoveJournal::folder(*f.log));
    PendingMove back = pendingFor(trashed, PendingMove::Kind::putBack, Outcome::putBack, Destination::trash);
    back.entry.originalPath = item;
    back.entry.destination = item;
    journal.begin(back);
    ASSERT_EQ(platform::FileFacts::live().renameNoReplace(platform::Place::at(trashed.string()), platform::Place::at(item)), 0);
    journal.keep();

    auto recovered = Recovery::recover(*f.log, f.files);

    ASSERT_EQ(recovered.size(), 1u);
    EXPECT_EQ(recovered[0].outcome, Outcome::putBack);
    EXPECT_EQ(recovered[0].destination, item);
    EXPECT_EQ(deep.read("a.txt"), "a");
    EXPECT_FALSE(present(f.trashInfo() / "a.txt.trashinfo"));
}

TEST(MoveJournal, ARunWhoseLogFailedLeavesItsMoveForTheNextRun) {
    ExecutorFixture f;
    auto first = f.tmp.write("home/first.txt", "1");
    auto second = f.tmp.write("home/second.txt", "2");
    // The log can't be written: a folder where the file should be.
    fs::create_directory(f.log->file);

    ActionReport report = f.run({planned(scanned(first)), planned(scanned(second))});

    ASSERT_TRUE(report.logError);
    EXPECT_EQ(report.entries[0].outcome, Outcome::movedToTrash);
    EXPECT_TRUE(present(second));
    fs::remove(f.log->file);

    ActionReport next = f.run({planned(scanned(second))});

    auto logged = f.logged();
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[0].originalPath, first.string());
    EXPECT_EQ(logged[0].actionID, report.actionID);
    EXPECT_EQ(logged[0].destination, report.entries[0].destination);
    EXPECT_EQ(logged[1].actionID, next.actionID);
}

// Kills runs of 2,000 planned items at many points (between a move and its log
// line among them), settles each crash as the next start does, and checks that no
// item is lost, every moved item has exactly one line, and nothing is left half made.
TEST(MoveJournal, KillingRunsAtManyPointsLosesNothingAndLeavesEveryMoveLoggedOnce) {
    ExecutorFixture f;
    constexpr int count = 2000;
    std::vector<fs::path> items;
    auto content = [](int i) { return "content of item " + std::to_string(i); };
    auto executable = [](int i) { return i % 10 == 9; };
    auto quarantines = [](int i) { return i % 5 == 4; };
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "item-%04d.txt", i);
        items.push_back(f.tmp.write(fs::path("home/items") / name, content(i)));
        if (executable(i)) ::chmod(items.back().c_str(), 0755);
    }
    const fs::path quarantineRoot = Quarantine::folder(f.settings.catalogHome);

    enum class How { afterTrashMove, afterQuarantineMove, beforeQuarantineMove, timed };
    struct Kill {
        How how;
        int at; // the n-th such move of the run, or the number of items done
    };
    const Kill kills[] = {{How::afterTrashMove, 30},     {How::timed, 70},  {How::afterQuarantineMove, 9},
                          {How::timed, 25},              {How::beforeQuarantineMove, 6},
                          {How::timed, 110},             {How::afterTrashMove, 1},
                          {How::afterQuarantineMove, 1}, {How::timed, 40}};

    for (const Kill& kill : kills) {
        std::vector<PlannedAction> actions;
        for (int i = 0; i < count; ++i)
            if (present(items[i]))
                actions.push_back(planned(scanned(items[i]), quarantines(i) ? Destination::quarantine : Destination::trash));

        const KilledRun killed = runAndKill(
            [&](const std::function<void(int64_t)>& report) {
                int trashMoves = 0, quarantineMoves = 0;
                platform::FileFacts facts = f.files.layer();
                facts.renameNoReplace = [&](const platform::Place& from, const platform::Place& to) {
                    const bool intoQuarantine = to.path.starts_with(quarantineRoot.string() + "/");
                    if (intoQuarantine && kill.how == How::beforeQuarantineMove && ++quarantineMoves == kill.at)
                        ::raise(SIGKILL);
                    int error = platform::FileFacts::live().renameNoReplace(from, to);
                    if (intoQuarantine && kill.how == How::afterQuarantineMove && ++quarantineMoves == kill.at)
                        ::raise(SIGKILL);
                    return error;
                };
                Executor::Hooks hooks{.after = [&](const ScanItem&) -> std::optional<std::string> {
                    if (kill.how == How::afterTrashMove && ++trashMoves == kill.at) ::raise(SIGKILL);
                    return std::nullopt;
                }};
                Executor(f.log, f.gate, f.environment, f.settings, f.exclusions, facts)
                    .run(actions, "Junk", hooks, [&](int64_t done, int64_t) { report(done); });
            },
            [&](int64_t done) { return kill.how == How::timed && done >= kill.at; });
        ASSERT_TRUE(WIFSIGNALED(killed.status)) << "the run was not killed midway: status " << killed.status;

        // The next start.
        Recovery::recover(*f.log);

        // Where each item is now: in place, in the Trash or in a stamp folder.
        std::map<std::string, fs::path> trashed, quarantinedAt;
        for (const auto& entry : fs::directory_iterator(f.trashFiles())) {
            trashed[entry.path().filename().string()] = entry.path();
            EXPECT_TRUE(present(f.trashInfo() / (entry.path().filename().string() + ".trashinfo"))) << entry.path();
        }
        for (const auto& info : fs::directory_iterator(f.trashInfo())) {
            const std::string name = info.path().filename().string();
            EXPECT_TRUE(present(f.trashFiles() / name.substr(0, name.size() - 10))) << "orphan " << info.path();
        }
        std::error_code ec;
        for (fs::directory_iterator it(quarantineRoot, ec), end; !ec && it != end; it.increment(ec)) {
            std::vector<std::string> inside;
            for (const auto& entry : fs::directory_iterator(it->path())) inside.push_back(entry.path().filename());
            std::sort(inside.begin(), inside.end());
            ASSERT_EQ(inside.size(), 2u) << "stamp folder " << it->path();
            EXPECT_EQ(inside[1], "permissions.json") << it->path();
            quarantinedAt[inside[0]] = it->path() / inside[0];
        }
        std::map<std::string, std::vector<LogEntry>> lines;
        for (const auto& e : f.logged()) lines[e.originalPath].push_back(e);

        for (int i = 0; i < count; ++i) {
            const fs::path& item = items[i];
            const std::string name = item.filename();
            const bool here = present(item), inTrash = trashed.contains(name), inQuarantine = quarantinedAt.contains(name);
            ASSERT_EQ(here + inTrash + inQuarantine, 1) << item;
            const fs::path now = here ? item : inTrash ? trashed[name] : quarantinedAt[name];
            ASSERT_EQ(readFile(now), content(i)) << item;
            if (executable(i)) {
                EXPECT_EQ(modeOf(now), inQuarantine ? 0644u : 0755u) << now;
            }
            const auto& itsLines = lines[item.string()];
            if (here) {
                EXPECT_TRUE(itsLines.empty()) << item;
                continue;
            }
            ASSERT_EQ(itsLines.size(), 1u) << item;
            EXPECT_EQ(itsLines[0].outcome, inTrash ? Outcome::movedToTrash : Outcome::quarantined) << item;
            EXPECT_EQ(itsLines[0].destination, now.string()) << item;
            EXPECT_EQ(itsLines[0].trashIdentity, FileWalker::identity(now)) << item;
        }
        EXPECT_EQ(countIn(MoveJournal::folder(*f.log)), 0u);
        EXPECT_TRUE(Recovery::recover(*f.log).empty());
    }
    // Most of the tree was never reached, and the runs did reach far enough.
    EXPECT_GT(std::count_if(items.begin(), items.end(), [](const fs::path& p) { return !present(p); }), 250);
}

// A database and its side files are one item: killed after the database moved
// but before its log did, to the Trash and back, the next start moves the rest
// after it and writes the one line the move lacked.
TEST(MoveJournal, SideFilesLeftBehindByAKillFollowTheirDatabase) {
    ExecutorFixture f;
    const fs::path db = f.tmp.write("home/Profile/History", "main");
    f.tmp.write("home/Profile/History-wal", "log");
    f.tmp.write("home/Profile/History-shm", "index");
    const std::vector<std::string> suffixes{"-journal", "-wal", "-shm"};
    auto killedAtTheLog = [&](const platform::FileFacts& live) {
        platform::FileFacts facts = live;
        facts.renameNoReplace = [&live](const platform::Place& from, const platform::Place& to) {
            if (to.path.ends_with("-wal")) throw Stop{};
            return live.renameNoReplace(from, to);
        };
        return facts;
    };
    const platform::FileFacts killed = killedAtTheLog(f.files.layer());
    Executor::Hooks hooks{.sideFiles = [&](const ScanItem&) { return suffixes; }};
    EXPECT_THROW(Executor(f.log, f.gate, f.environment, f.settings, f.exclusions, killed)
                     .run({planned(scanned(db))}, "Privacy", hooks),
                 Stop);
    ASSERT_TRUE(present(f.trashFiles() / "History"));
    ASSERT_TRUE(present(db.string() + "-wal"));

    auto recovered = Recovery::recover(*f.log, f.files);

    ASSERT_EQ(recovered.size(), 1u);
    EXPECT_EQ(recovered[0].outcome, Outcome::movedToTrash);
    EXPECT_EQ(recovered[0].sideFiles, "-wal -shm");
    EXPECT_EQ(readFile(f.trashFiles() / "History-wal"), "log");
    EXPECT_EQ(readFile(f.trashFiles() / "History-shm"), "index");
    EXPECT_EQ(countIn(db.parent_path()), 0u);
    EXPECT_EQ(countIn(f.trashInfo()), 3u);

    ActionReport report;
    report.entries = f.logged();
    EXPECT_THROW(Executor(f.log, f.gate, f.environment, f.settings, f.exclusions, killed).putBackAll(report), Stop);
    ASSERT_TRUE(present(db));
    ASSERT_FALSE(present(db.string() + "-wal"));

    recovered = Recovery::recover(*f.log, f.files);

    ASSERT_EQ(recovered.size(), 1u);
    EXPECT_EQ(recovered[0].outcome, Outcome::putBack);
    EXPECT_EQ(readFile(db), "main");
    EXPECT_EQ(readFile(db.string() + "-wal"), "log");
    EXPECT_EQ(readFile(db.string() + "-shm"), "index");
    EXPECT_EQ(countIn(f.trashFiles()), 0u);
    EXPECT_EQ(countIn(f.trashInfo()), 0u);
    EXPECT_EQ(f.logged().size(), 2u);
    EXPECT_EQ(countIn(MoveJournal::folder(*f.log)), 0u);
}

// Moves across volumes copy, then remove the original. Killed in each step: the
// next start finishes a removal whose copy stands whole under its real name (the
// original renamed aside for it and half removed), gives back the saved modes,
// and removes a copy that never became whole under the name written down for it.
TEST(MoveJournal, MovesAcrossVolumesCutShortAreFinishedOrUndone) {
    ExecutorFixture f;
    const fs::path folder = MoveJournal::folder(*f.log);
    auto fill = [&](const std::string& rel, int files) {
        for (int i = 0; i < files; ++i) f.tmp.write(rel + "/f" + std::to_string(i) + ".txt", std::to_string(i));
        ::chmod((f.tmp / rel / "f0.txt").c_str(), 0755);
        return f.tmp / rel;
    };
    auto halfRemoved = [](const fs::path& item, int files) {
        for (int i = 0; i < files / 2; ++i) fs::remove(item / ("f" + std::to_string(i) + ".txt"));
    };
    // The steps moveItem writes down: the copy begun, whole, named, and the original set aside.
    auto copied = [&](PendingMove& move, MoveJournal& journal, const fs::path& from, const fs::path& to) {
        move.copyName = std::string(platform::movingPrefix) + "1a2b3c4d5e6f";
        move.copyBegun = Date::now();
        journal.begin(move);
        fs::copy(from, to, fs::copy_options::recursive);
        keepTimes(from, to);
        move.copyPrint = platform::itemPrint(to, true)->text();
        journal.begin(move);
        move.copyNamed = platform::itemPrint(to, true)->text();
        move.removalName = std::string(platform::removingPrefix) + "0f1e2d3c4b5a";
        journal.begin(move);
        const fs::path aside = from.parent_path() / *move.removalName;
        fs::rename(from, aside);
        return aside;
    };

    // Into quarantine: the copy is whole, the original half removed.
    const fs::path tool = fill("home/Tool", 10);
    MoveJournal journal(folder);
    PendingMove move = pendingFor(tool, PendingMove::Kind::quarantine, Outcome::quarantined, Destination::quarantine);
    const fs::path stamp = Quarantine::folder(f.settings.catalogHome) / "2026-01-02T03-04-05Z";
    move.stampFolder = stamp.string();
    move.entry.destination = (stamp / "Tool").string();
    journal.begin(move);
    fs::create_directories(stamp);
    f.tmp.write(fs::relative(stamp / "permissions.json", f.tmp.path()), "{\"\":493,\"f0.txt\":493}");
    const fs::path toolAside = copied(move, journal, tool, stamp / "Tool");
    halfRemoved(toolAside, 10);
    journal.keep();

    auto recovered = Recovery::recover(*f.log, f.files);

    ASSERT_EQ(recovered.size(), 1u);
    EXPECT_EQ(recovered[0].outcome, Outcome::quarantined);
    EXPECT_FALSE(present(tool));
    EXPECT_FALSE(present(toolAside));
    EXPECT_EQ(countIn(stamp / "Tool"), 10u);
    EXPECT_EQ(modeOf(stamp / "Tool/f0.txt"), 0644u);

    // Put back: the copy is whole in the user's folder, the quarantined one half removed.
    MoveJournal back(folder);
    PendingMove putBack = pendingFor(stamp / "Tool", PendingMove::Kind::putBack, Outcome::putBack, Destination::quarantine);
    putBack.entry.originalPath = tool.string();
    putBack.entry.destination = tool.string();
    back.begin(putBack);
    halfRemoved(copied(putBack, back, stamp / "Tool", tool), 10);
    back.keep();

    recovered = Recovery::recover(*f.log, f.files);

    ASSERT_EQ(recovered.size(), 1u);
    EXPECT_EQ(recovered[0].outcome, Outcome::putBack);
    EXPECT_EQ(countIn(tool), 10u);
    EXPECT_EQ(readFile(tool / "f9.txt"), "9");
    EXPECT_EQ(modeOf(tool / "f0.txt"), 0755u);
    EXPECT_FALSE(present(stamp));

    // Put back again, killed during the copy: the half copy beside the place goes.
    const fs::path script = f.tmp.write("home/run.sh", "#!/bin/sh\n");
    const URL quarantined = Quarantine::move(script, f.settings.catalogHome, f.files);
    MoveJournal third(folder);
    PendingMove again = pendingFor(quarantined, PendingMove::Kind::putBack, Outcome::putBack, Destination::quarantine);
    again.entry.originalPath = script.string();
    again.entry.destination = script.string();
    again.copyName = std::string(platform::movingPrefix) + "1a2b3c4d5e6f";
    again.copyBegun = Date::now();
    third.begin(again);
    const fs::path halfCopy = f.tmp.write(fs::path("home") / *again.copyName);
    again.copyMade = platform::itemPrint(halfCopy, false)->text(); // made, and written down before it is filled
    third.begin(again);
    f.tmp.write(fs::path("home") / *again.copyName, "#!/b");
    third.keep();

    EXPECT_TRUE(Recovery::recover(*f.log, f.files).empty());

    EXPECT_FALSE(present(halfCopy));
    EXPECT_FALSE(present(script));
    EXPECT_EQ(readFile(quarantined), "#!/bin/sh\n");
    EXPECT_EQ(f.logged().size(), 2u);
    EXPECT_EQ(countIn(folder), 0u);
}

// A scratch folder is removed at recovery only when it was written down, its
// owner is gone and the folder written down stands there: never one with no
// record, one still in use, what a link put in its place leads to, a folder of
// that name reached through a linked parent, nor another folder made under the
// recorded name since. One made but not yet written down goes only while empty.
TEST(MoveJournal, RecoveryRemovesOnlyTheScratchFoldersWhoseOwnerIsGone) {
    ExecutorFixture f;
    const fs::path pending = MoveJournal::folder(*f.log);
    const fs::path profile = f.tmp / "home/Profile";
    MoveJournal journal(pending);
    auto made = [&](const fs::path& folder) {
        f.tmp.write(fs::relative(folder / "History", f.tmp.path()), "a copy of the history");
        return folder;
    };
    // Written down, made and written down again, then let go, as by a kill.
    auto abandonedAt = [&](const fs::path& folder) {
        MoveJournal::ScratchRecord record = journal.recordScratch(folder);
        fs::create_directories(folder);
        record.folderMade();
        return made(folder);
    };
    const fs::path abandoned = abandonedAt(profile / ".orvo-privacy-abandoned");
    const fs::path unrecorded = made(profile / ".orvo-privacy-unrecorded");
    const fs::path inUse = profile / ".orvo-privacy-in-use";
    MoveJournal::ScratchRecord held = journal.recordScratch(inUse);
    made(inUse);
    const fs::path replaced = profile / ".orvo-privacy-replaced";
    journal.recordScratch(replaced);
    const fs::path elsewhere = made(f.tmp / "elsewhere");
    fs::create_directory_symlink(elsewhere, replaced);
    // Made again under the recorded name since: another folder.
    const fs::path remade = abandonedAt(profile / ".orvo-privacy-remade");
    fs::remove_all(remade);
    made(remade);
    // The record names its folder through a parent that is now a link.
    const fs::path linkedParent = f.tmp / "home/Linked";
    abandonedAt(linkedParent / ".orvo-privacy-linked");
    fs::rename(linkedParent, f.tmp / "home/Moved");
    fs::create_directory_symlink(f.tmp / "home/Moved", linkedParent);
    // Killed between making the folder and writing it down: nothing can be in it.
    const fs::path empty = profile / ".orvo-privacy-empty";
    journal.recordScratch(empty);
    fs::create_directories(empty);
    const fs::path filled = profile / ".orvo-privacy-filled";
    journal.recordScratch(filled);
    made(filled);
    // Only folders of ours, named in full, are ever written down.
    EXPECT_THROW(journal.recordScratch(profile / "Extensions"), UserError);
    EXPECT_THROW(journal.recordScratch(fs::path(".orvo-privacy-relative")), UserError);
    EXPECT_EQ(countIn(pending), 7u);

    EXPECT_TRUE(Recovery::recover(*f.log, f.files).empty());

    EXPECT_FALSE(present(abandoned));
    EXPECT_EQ(readFile(unrecorded / "History"), "a copy of the history");
    EXPECT_EQ(readFile(inUse / "History"), "a copy of the history");
    EXPECT_TRUE(fs::is_symlink(replaced));
    EXPECT_EQ(readFile(elsewhere / "History"), "a copy of the history");
    EXPECT_EQ(readFile(remade / "History"), "a copy of the history");
    EXPECT_EQ(readFile(f.tmp / "home/Moved/.orvo-privacy-linked/History"), "a copy of the history");
    EXPECT_FALSE(present(empty));
    EXPECT_EQ(readFile(filled / "History"), "a copy of the history");
    EXPECT_EQ(countIn(pending), 1u); // the folder in use keeps its record

    fs::remove_all(inUse);
    held.drop();
    EXPECT_EQ(countIn(pending), 0u);
}

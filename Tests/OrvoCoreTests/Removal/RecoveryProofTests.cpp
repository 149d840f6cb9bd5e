// Recovery finishes or undoes a move cut short only with proof that what it
// finds is what the move made. Each case kills a move at one point (or builds
// the state a kill leaves), lets someone else use the place before the next
// start, and checks that recovery destroys and changes nothing of theirs.

#include "ExecutorFixture.hpp"

#include "OrvoCore/Removal/MoveJournal.hpp"
#include "OrvoCore/Removal/Recovery.hpp"
#include "OrvoCore/Removal/Quarantine.hpp"
#include "Platform/ItemPrint.hpp"
#include "Platform/SafeMove.hpp"
#include "Platform/TextServices.hpp"

#include <chrono>
#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <set>
#include <thread>
#include <unistd.h>

using namespace orvo;
using namespace orvo::test;
namespace fs = std::filesystem;

namespace {

struct Stop {}; // a kill at that point

std::vector<Outcome> outcomes(const ExecutorFixture& f) {
    std::vector<Outcome> out;
    for (const auto& e : f.logged()) out.push_back(e.outcome);
    return out;
}

// Layers `files` so that a rename onto `place` is a kill before it happens.
platform::FileFacts killedBeforeMovingTo(const platform::FileFacts& files, const fs::path& place) {
    platform::FileFacts killed = files;
    killed.renameNoReplace = [files, place = place.string()](const platform::Place& from, const platform::Place& to) {
        if (to.path == place) throw Stop{};
        return files.renameNoReplace(from, to);
    };
    return killed;
}

} // namespace

// Put Back cut short before its move; by the next start an app has written a new
// file at the original place (and, for the Trash, the user emptied it). The new
// file is not the item: no Put Back is logged, the quarantined original stays
// whole with its saved modes, and the new file keeps its mode and gets no lock.
TEST(RecoveryProof, APutBackCutShortIsNotTakenAsDoneForANewFileAtThePlace) {
    for (const Destination destination : {Destination::quarantine, Destination::trash}) {
        SCOPED_TRACE(destination == Destination::quarantine ? "from quarantine" : "from the Trash, emptied since");
        ExecutorFixture f;
        const fs::path settings = f.tmp.write("home/app/settings.conf", "the user's settings");
        ::chmod(settings.c_str(), 0644);
        f.files.locked.insert(settings.string());
        ActionReport report = f.run({planned(scanned(settings, f.files), destination, true)});
        ASSERT_EQ(report.entries.at(0).wasLocked, true);
        const fs::path moved = *report.entries[0].destination;
        f.files.locked.clear();

        EXPECT_THROW(Executor(f.log, f.gate, f.environment, f.settings, f.exclusions,
                              killedBeforeMovingTo(f.files.layer(), settings))
                         .putBackAll(report),
                     Stop);
        if (destination == Destination::trash) fs::remove(moved);
        f.tmp.write("home/app/settings.conf", "the app's new defaults");
        ::chmod(settings.c_str(), 0600);

        EXPECT_TRUE(Recovery::recover(*f.log, f.files).empty());

        EXPECT_EQ(outcomes(f), std::vector{destination == Destination::quarantine ? Outcome::quarantined
                                                                                  : Outcome::movedToTrash});
        EXPECT_EQ(readFile(settings), "the app's new defaults");
        EXPECT_EQ(modeOf(settings), 0600u);
        EXPECT_FALSE(f.files.locked.contains(settings.string()));
        if (destination == Destination::quarantine) {
            EXPECT_EQ(readFile(moved), "the user's settings");
            EXPECT_TRUE(present(moved.parent_path() / "permissions.json"));
        }
        EXPECT_EQ(countIn(MoveJournal::folder(*f.log)), 0u);
    }
}

// A folder of 2,000 files put back from quarantine across volumes, killed while
// it is being copied back; an app then writes a new folder at the place, when it
// is free. Nothing is lost: every file is in quarantine or back in place, and
// what the app wrote is untouched.
TEST(RecoveryProof, APutBackAcrossVolumesKilledDuringItsCopyLosesNothing) {
    ExecutorFixture f;
    constexpr int count = 2000;
    const fs::path folder = f.tmp / "home/Project";
    for (int i = 0; i < count; ++i) f.tmp.write("home/Project/f" + std::to_string(i) + ".txt", "file " + std::to_string(i));
    ActionReport report = f.run({planned(scanned(folder, f.files), Destination::quarantine)});
    ASSERT_EQ(report.entries.at(0).outcome, Outcome::quarantined);
    const fs::path quarantined = *report.entries[0].destination;
    f.files.otherVolume.insert(Quarantine::folder(f.settings.catalogHome).string());
    const fs::path pending = MoveJournal::folder(*f.log);

    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        try {
            f.executor().putBackAll(report);
        } catch (...) {
            ::_exit(2);
        }
        ::_exit(0);
    }
    // Killed as soon as the copy is written down as begun.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool begun = false;
    while (!begun && std::chrono::steady_clock::now() < deadline) {
        std::error_code ec;
        for (fs::directory_iterator it(pending, ec), end; !ec && it != end; it.increment(ec))
            if (readFile(it->path()).find("\"copyName\"") != std::string::npos) begun = true;
        if (!begun) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(begun);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the Put Back ended before the kill";
    const bool placeFree = !present(folder);
    if (placeFree) f.tmp.write("home/Project/new.txt", "the app's new file");

    Recovery::recover(*f.log, f.files);

    std::size_t found = 0;
    for (int i = 0; i < count; ++i) {
        const std::string name = "f" + std::to_string(i) + ".txt";
        for (const fs::path& at : {quarantined / name, folder / name})
            if (present(at) && readFile(at) == "file " + std::to_string(i)) {
                ++found;
                break;
            }
    }
    EXPECT_EQ(found, static_cast<std::size_t>(count));
    if (placeFree) {
        EXPECT_EQ(readFile(folder / "new.txt"), "the app's new file");
        EXPECT_EQ(countIn(folder), 1u);
        EXPECT_EQ(countIn(quarantined), static_cast<std::size_t>(count));
        EXPECT_EQ(outcomes(f), std::vector{Outcome::quarantined});
    }
    EXPECT_EQ(countIn(pending), 0u);
    // Nothing of the copy is left beside the place.
    for (const auto& entry : fs::directory_iterator(f.tmp / "home"))
        EXPECT_FALSE(entry.path().filename().string().starts_with(platform::movingPrefix)) << entry.path();
}

// Quarantined across volumes and killed before its line, once the original was
// gone; a new file at the original place got the original's inode, as ext4 hands
// freed inodes on. Device and inode are not the item: the new file stays, and the
// move gets its line.
TEST(RecoveryProof, ANewFileWithTheOriginalsFreedInodeIsNotRemoved) {
    ExecutorFixture f;
    const fs::path item = f.tmp.write("home/tool.sh", "#!/bin/sh\n");
    const fs::path stamp = Quarantine::folder(f.settings.catalogHome) / "2026-01-02T03-04-05Z";
    MoveJournal journal(MoveJournal::folder(*f.log));
    PendingMove move;
    move.kind = PendingMove::Kind::quarantine;
    move.entry = LogEntry(UUID::random(), Date{std::floor(Date::now().secondsSinceReferenceDate)}, "Junk",
                          Destination::quarantine, item.string(), 4096, std::nullopt, Outcome::quarantined,
                          std::nullopt, std::nullopt);
    move.entry.destination = (stamp / "tool.sh").string();
    move.stampFolder = stamp.string();
    move.from = item.string();
    const platform::ItemPrint original = *platform::itemPrint(item, true);
    journal.begin(move);
    // The move across volumes, whole: copied, named, the original removed.
    fs::create_directories(stamp);
    f.tmp.write(fs::relative(stamp / "permissions.json", f.tmp.path()), "{\"\":493}");
    fs::copy_file(item, stamp / "tool.sh");
    move.copyPrint = platform::itemPrint(stamp / "tool.sh", true)->text();
    fs::remove(item);
    // The new file, and the freed inode it got: the journal's device and inode are its own.
    const fs::path newcomer = f.tmp.write("home/tool.sh", "#!/bin/sh\n");
    const platform::ItemPrint reused = *platform::itemPrint(newcomer, true);
    const auto birth = original.object.substr(original.object.rfind(':'));
    move.identity = FileWalker::identity(newcomer);
    move.print = platform::ItemPrint{reused.object.substr(0, reused.object.rfind(':')) + birth, original.facts}.text();
    journal.begin(move);
    journal.keep();

    auto recovered = Recovery::recover(*f.log, f.files);

    ASSERT_EQ(recovered.size(), 1u);
    EXPECT_EQ(recovered[0].outcome, Outcome::quarantined);
    EXPECT_EQ(readFile(newcomer), "#!/bin/sh\n");
    EXPECT_EQ(readFile(stamp / "tool.sh"), "#!/bin/sh\n");
}

// A move cut short leaves a copy under the one name it wrote down. Beside it in
// the user's folder, and in the Trash, other entries whose names begin the same
// way are someone else's: the user's own, a trashed item, another program's copy
// in progress, or a file that stood under the recorded name before the copy began.
TEST(RecoveryProof, OnlyTheCopyWrittenDownIsRemovedBesideAMoveCutShort) {
    ExecutorFixture f;
    const fs::path pending = MoveJournal::folder(*f.log);
    const std::string prefix(platform::movingPrefix);
    const fs::path quarantined = f.tmp.write("data/Orvo Clean/Quarantine/2026-01-02T03-04-05Z/notes.txt", "notes");
    auto putBackCutShort = [&](const std::string& copyName, Date begun,
                               std::optional<std::string> made = std::nullopt) {
        MoveJournal journal(pending);
        PendingMove move;
        move.kind = PendingMove::Kind::putBack;
        move.entry = LogEntry(UUID::random(), Date::now(), "Junk", Destination::quarantine,
                              (f.tmp / "home/Docs/notes.txt").string(), 4096, std::nullopt, Outcome::putBack,
                              std::nullopt, std::nullopt);
        move.entry.destination = move.entry.originalPath;
        move.from = quarantined.string();
        move.print = platform::itemPrint(quarantined, true)->text();
        move.copyName = copyName;
        move.copyBegun = begun;
        move.copyMade = made;
        journal.begin(move);
        journal.keep();
    };
    const fs::path docs = f.tmp.folder("home/Docs");
    const Date begun = Date::now();
    const fs::path ours = f.tmp.write("home/Docs/" + prefix + "1a2b3c4d5e6f");
    const std::string oursMade = platform::itemPrint(ours, false)->text();
    f.tmp.write("home/Docs/" + prefix + "1a2b3c4d5e6f", "no"); // filled after it was written down as made
    // Under the exact name written down, made after the copy began, but never
    // written down as the copy made: the user's, whatever its owner and times.
    const fs::path sameName = f.tmp.write("home/Docs/" + prefix + "5a5b5c5d5e5f", "the user's, under that name");
    const fs::path usersFile = f.tmp.write("home/Docs/" + prefix + "notes", "the user's");
    const fs::path usersFolder = f.tmp.write("home/Docs/" + prefix + "project/a.txt", "the user's").parent_path();
    const fs::path another = f.tmp.write("home/Docs/" + prefix + "0a0b0c0d0e0f", "another program's copy");
    const fs::path older = f.tmp.write("home/Docs/" + prefix + "9f8e7d6c5b4a", "there before");
    putBackCutShort(ours.filename().string(), begun, oursMade);
    putBackCutShort(sameName.filename().string(), begun);
    // Written down after the file of that name was made: not the copy's.
    putBackCutShort(older.filename().string(), Date{Date::now().secondsSinceReferenceDate + 30});
    // Into the Trash, cut short: no copy is ever made there.
    const fs::path trashed = f.tmp.write("data/Trash/files/" + prefix + "trashed", "trashed");
    f.tmp.write("data/Trash/info/" + prefix + "trashed.trashinfo", "[Trash Info]\nPath=/x\n");
    {
        MoveJournal journal(pending);
        const fs::path item = f.tmp.write("home/Docs/b.txt", "b");
        PendingMove move;
        move.entry = LogEntry(UUID::random(), Date::now(), "Junk", Destination::trash, item.string(), 4096,
                              std::nullopt, Outcome::movedToTrash, std::nullopt, std::nullopt);
        move.entry.destination = (f.trashFiles() / "b.txt").string();
        move.from = item.string();
        move.print = platform::itemPrint(item, false)->text();
        journal.begin(move);
        journal.keep();
    }

    EXPECT_TRUE(Recovery::recover(*f.log, f.files).empty());

    EXPECT_FALSE(present(ours));
    EXPECT_EQ(readFile(usersFile), "the user's");
    EXPECT_EQ(readFile(usersFolder / "a.txt"), "the user's");
    EXPECT_EQ(readFile(another), "another program's copy");
    EXPECT_EQ(readFile(older), "there before");
    EXPECT_EQ(readFile(sameName), "the user's, under that name");
    EXPECT_EQ(readFile(trashed), "trashed");
    EXPECT_TRUE(present(f.trashInfo() / (prefix + "trashed.trashinfo")));
    EXPECT_EQ(readFile(quarantined), "notes");
    EXPECT_EQ(countIn(docs), 6u);
    EXPECT_EQ(countIn(pending), 0u);
}

// Put Back of a database with its side files, killed right after a side file
// was renamed back and before its info file went: the next start forgets that
// info file too, as it describes nothing left in the Trash.
TEST(RecoveryProof, APutBackKilledAfterASideFilesRenameLeavesNoOrphanInfoFile) {
    ExecutorFixture f;
    const fs::path db = f.tmp.write("home/Profile/History", "main");
    f.tmp.write("home/Profile/History-wal", "log");
    f.tmp.write("home/Profile/History-shm", "index");
    Executor::Hooks hooks{.sideFiles = [](const ScanItem&) { return std::vector<std::string>{"-journal", "-wal", "-shm"}; }};
    ActionReport report = f.run({planned(scanned(db))}, hooks);
    ASSERT_EQ(report.entries.at(0).sideFiles, "-wal -shm");
    platform::FileFacts killed = f.files.layer();
    killed.renameNoReplace = [&](const platform::Place& from, const platform::Place& to) {
        const int error = f.files.layer().renameNoReplace(from, to);
        if (to.path.ends_with("-wal")) throw Stop{};
        return error;
    };

    EXPECT_THROW(Executor(f.log, f.gate, f.environment, f.settings, f.exclusions, killed).putBackAll(report), Stop);
    ASSERT_EQ(readFile(db.string() + "-wal"), "log");
    ASSERT_TRUE(present(f.trashInfo() / "History-wal.trashinfo"));

    auto recovered = Recovery::recover(*f.log, f.files);

    ASSERT_EQ(recovered.size(), 1u);
    EXPECT_EQ(recovered[0].outcome, Outcome::putBack);
    EXPECT_EQ(readFile(db.string() + "-shm"), "index");
    EXPECT_EQ(countIn(f.trashFiles()), 0u);
    EXPECT_EQ(countIn(f.trashInfo()), 0u);
}

// Put Back of a database killed right after the database itself was renamed
// back; by the next start the Trash was emptied and another database of the
// same name trashed with its log. That log is not the one that was beside ours:
// it stays in the Trash, and only ours comes back.
TEST(RecoveryProof, APutBackCutShortBringsBackOnlyTheSideFilesThatWereItsOwn) {
    ExecutorFixture f;
    const fs::path db = f.tmp.write("home/Profile/History", "main");
    f.tmp.write("home/Profile/History-wal", "log");
    f.tmp.write("home/Profile/History-shm", "index");
    Executor::Hooks hooks{.sideFiles = [](const ScanItem&) { return std::vector<std::string>{"-journal", "-wal", "-shm"}; }};
    ActionReport report = f.run({planned(scanned(db))}, hooks);
    ASSERT_EQ(report.entries.at(0).sideFiles, "-wal -shm");
    platform::FileFacts killed = f.files.layer();
    killed.renameNoReplace = [&](const platform::Place& from, const platform::Place& to) {
        const int error = f.files.layer().renameNoReplace(from, to);
        if (to.path == db.string()) throw Stop{};
        return error;
    };

    EXPECT_THROW(Executor(f.log, f.gate, f.environment, f.settings, f.exclusions, killed).putBackAll(report), Stop);
    ASSERT_EQ(readFile(db), "main");
    fs::remove(f.trashFiles() / "History-wal");
    f.tmp.write(fs::relative(f.trashFiles() / "History-wal", f.tmp.path()), "another database's log");

    auto recovered = Recovery::recover(*f.log, f.files);

    ASSERT_EQ(recovered.size(), 1u);
    EXPECT_EQ(recovered[0].outcome, Outcome::putBack);
    EXPECT_FALSE(present(db.string() + "-wal"));
    EXPECT_EQ(readFile(f.trashFiles() / "History-wal"), "another database's log");
    EXPECT_TRUE(present(f.trashInfo() / "History-wal.trashinfo"));
    EXPECT_EQ(readFile(db.string() + "-shm"), "index");
}

// A folder whose whole tree can't be read when its move is written down (for
// this user, a folder inside that isn't theirs; here, the descriptors to read
// it run out), quarantined by a rename and killed before its line: it is the
// same object at its destination all the same, and gets its line, as the log
// is the only record of where it went.
TEST(RecoveryProof, AMoveOfATreeThatCouldNotBeReadWholeIsStillFoundMade) {
    ExecutorFixture f;
    fs::path deep = f.tmp.folder("home/cache");
    for (int i = 0; i < 40; ++i) deep /= "d";
    fs::create_directories(deep);
    f.tmp.write(fs::relative(deep / "file.txt", f.tmp.path()), "x");
    const fs::path item = f.tmp / "home/cache";
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    auto restore = [&] { ::setrlimit(RLIMIT_NOFILE, &saved); };
    Executor::Hooks hooks{.prepare = [&](const ScanItem&) -> std::optional<std::string> {
        // Room for a dozen more descriptors: enough to move it, too few to read it whole.
        std::set<int> open;
        for (const auto& fd : fs::directory_iterator("/proc/self/fd")) open.insert(std::stoi(fd.path().filename().string()));
        int limit = 0;
        for (int free = 0; free < 12; ++limit)
            if (!open.contains(limit)) ++free;
        struct rlimit few = saved;
        few.rlim_cur = static_cast<rlim_t>(limit);
        ::setrlimit(RLIMIT_NOFILE, &few);
        return std::nullopt;
    }};
    platform::FileFacts killed = f.files.layer();
    killed.renameNoReplace = [&](const platform::Place& from, const platform::Place& to) {
        const int error = f.files.layer().renameNoReplace(from, to);
        restore();
        if (from.path == item.string()) throw Stop{};
        return error;
    };
    const PlannedAction action = planned(scanned(item, f.files), Destination::quarantine);

    EXPECT_THROW(Executor(f.log, f.gate, f.environment, f.settings, f.exclusions, killed).run({action}, "Junk", hooks),
                 Stop);
    restore();
    ASSERT_FALSE(present(item));

    auto recovered = Recovery::recover(*f.log, f.files);

    ASSERT_EQ(recovered.size(), 1u);
    EXPECT_EQ(recovered[0].outcome, Outcome::quarantined);
    ASSERT_TRUE(recovered[0].destination);
    EXPECT_EQ(readFile(fs::path(*recovered[0].destination) / fs::relative(deep / "file.txt", item)), "x");
}

// A crafted journal whose paths hold a NUL: the system would read each cut at
// it, so the "info file" of a move into the Trash cut short names the user's own
// file, whose text the record copies. Such a record names nothing of ours.
TEST(RecoveryProof, AJournalWhosePathsHoldANulRemovesNothing) {
    ExecutorFixture f;
    const fs::path notes = f.tmp.write("home/notes.txt", "the user's notes");
    MoveJournal journal(MoveJournal::folder(*f.log));
    PendingMove move;
    move.kind = PendingMove::Kind::trash;
    move.entry = LogEntry(UUID::random(), Date{std::floor(Date::now().secondsSinceReferenceDate)}, "Junk",
                          Destination::trash, notes.string(), 4096, std::nullopt, Outcome::movedToTrash, std::nullopt,
                          std::nullopt);
    move.from = (f.tmp / "home/gone.txt").string();
    move.entry.destination = (f.trashFiles() / "gone.txt").string() + std::string(1, '\0') + "x";
    move.infoFile = notes.string() + std::string(1, '\0') + ".trashinfo";
    move.infoText = "the user's notes, and more";
    journal.begin(move);
    journal.keep();

    EXPECT_TRUE(Recovery::recover(*f.log, f.files).empty());

    EXPECT_EQ(readFile(notes), "the user's notes");
}

// A folder above the place swapped for a link after Put Back checked the way and
// before its move: the move is made in the folder that was checked, held open,
// never through the link into its target, from the Trash and from quarantine.
TEST(RecoveryProof, AParentSwappedForALinkDuringPutBackIsNeverFollowed) {
    for (const Destination destination : {Destination::trash, Destination::quarantine}) {
        SCOPED_TRACE(destination == Destination::trash ? "from the Trash" : "from quarantine");
        ExecutorFixture f;
        const fs::path item = f.tmp.write("home/Docs/a.sh", "#!/bin/sh\n");
        ::chmod(item.c_str(), 0755);
        ActionReport report = f.run({planned(scanned(item), destination)});
        ASSERT_TRUE(present(*report.entries.at(0).destination));
        const fs::path target = f.tmp.folder("elsewhere");
        f.tmp.write("elsewhere/other.sh", "someone else's");
        ::chmod((target / "other.sh").c_str(), 0700);
        platform::FileFacts swapping = f.files.layer();
        swapping.renameNoReplace = [&](const platform::Place& from, const platform::Place& to) {
            if (to.path == item.string()) {
                fs::rename(f.tmp / "home/Docs", f.tmp / "home/Docs, checked");
                fs::create_directory_symlink(target, f.tmp / "home/Docs");
            }
            return f.files.layer().renameNoReplace(from, to);
        };

        Executor(f.log, f.gate, f.environment, f.settings, f.exclusions, swapping).putBackAll(report);

        EXPECT_EQ(countIn(target), 1u);
        EXPECT_EQ(modeOf(target / "other.sh"), 0700u);
        EXPECT_EQ(readFile(f.tmp / "home/Docs, checked/a.sh"), "#!/bin/sh\n");
    }
}

// A database moved to the Trash and killed before its side files followed; by
// the next start the browser made one of them anew. Only the side files that
// were the database's own follow it: the new one is the browser's.
TEST(RecoveryProof, OnlyTheSideFilesThatWereBesideTheDatabaseFollowIt) {
    ExecutorFixture f;
    const fs::path db = f.tmp.write("home/Profile/History", "main");
    f.tmp.write("home/Profile/History-wal", "log");
    f.tmp.write("home/Profile/History-shm", "index");
    platform::FileFacts killed = f.files.layer();
    killed.renameNoReplace = [&](const platform::Place& from, const platform::Place& to) {
        if (to.path.ends_with("-wal")) throw Stop{};
        return f.files.layer().renameNoReplace(from, to);
    };
    Executor::Hooks hooks{.sideFiles = [](const ScanItem&) { return std::vector<std::string>{"-journal", "-wal", "-shm"}; }};
    EXPECT_THROW(Executor(f.log, f.gate, f.environment, f.settings, f.exclusions, killed)
                     .run({planned(scanned(db))}, "Privacy", hooks),
                 Stop);
    ASSERT_TRUE(present(f.trashFiles() / "History"));
    fs::remove(db.string() + "-shm");
    f.tmp.write("home/Profile/History-shm", "the browser's new index");

    auto recovered = Recovery::recover(*f.log, f.files);

    ASSERT_EQ(recovered.size(), 1u);
    EXPECT_EQ(recovered[0].sideFiles, "-wal");
    EXPECT_EQ(readFile(f.trashFiles() / "History-wal"), "log");
    EXPECT_FALSE(present(f.trashFiles() / "History-shm"));
    EXPECT_EQ(readFile(db.string() + "-shm"), "the browser's new index");
}

namespace {

// Whether `place` is a name an original takes while it is removed.
bool settingAside(const platform::Place& place) {
    return fs::path(std::string(place.path)).filename().string().starts_with(platform::removingPrefix);
}

// The move the only journal left in `folder` holds.
PendingMove leftIn(const fs::path& folder) {
    for (const auto& entry : fs::directory_iterator(folder))
        if (auto move = MoveJournal::decode(readFile(entry.path()))) return *move;
    ADD_FAILURE() << "no move is written down in " << folder;
    return {};
}

// An app replaces the file at `path` as editors and sync tools do, and the
// file system hands the new file the old one's inode: other bytes of the same
// size under the same modification time, on the same inode. Its change time is
// the kernel's, past the one `written` holds (the clock's next tick at most).
void replacedOnItsInode(const fs::path& path, char byte, const platform::ItemPrint& written,
                        const platform::FileFacts& files) {
    struct stat before {};
    ASSERT_EQ(::lstat(path.c_str(), &before), 0);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        const std::string bytes(static_cast<std::size_t>(before.st_size), byte);
        ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        ::close(fd);
        const struct timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
        if (platform::itemPrint(path, true, files)->changed != written.changed) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    FAIL() << "the change time of " << path << " never moved on";
}

} // namespace

// Put Back from quarantine across volumes, on a file system that keeps no birth
// time, killed once the copy took the item's name; by the next start an app may
// have replaced the file on the copy's inode, with the copy's size and time.
// The quarantined original is removed only for a copy proven its own: by a
// small file's content, or by the change time written down once it was named.
// A large newcomer can't be told from the copy: both stay, the line says so,
// and the newcomer gets neither the item's modes nor its lock.
TEST(RecoveryProof, WithoutBirthTimesAPutBackFinishesOnlyForItsProvenCopy) {
    struct Case {
        const char* what;
        std::size_t size;
        bool replaced;
    };
    const std::vector<Case> cases = {
        {"a large newcomer", 200 * 1024, true},
        {"a small newcomer, told by its content", 20 * 1024, true},
        {"its own large copy, untouched", 200 * 1024, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ExecutorFixture f;
        f.files.noBirthTime.insert(f.tmp.path().string());
        const std::string original(c.size, 'o');
        const fs::path item = f.tmp.write("home/Docs/report.bin", original);
        ::chmod(item.c_str(), 0640);
        f.files.locked.insert(item.string());
        ActionReport report = f.run({planned(scanned(item, f.files), Destination::quarantine, true)});
        ASSERT_EQ(report.entries.at(0).outcome, Outcome::quarantined);
        const fs::path quarantined = *report.entries[0].destination;
        f.files.otherVolume.insert(Quarantine::folder(f.settings.catalogHome).string());
        platform::FileFacts killed = f.files.layer();
        killed.renameNoReplace = [&](const platform::Place& from, const platform::Place& to) {
            if (settingAside(to)) throw Stop{};
            return f.files.layer().renameNoReplace(from, to);
        };

        EXPECT_THROW(Executor(f.log, f.gate, f.environment, f.settings, f.exclusions, killed).putBackAll(report), Stop);
        ASSERT_EQ(readFile(item), original);
        const PendingMove move = leftIn(MoveJournal::folder(*f.log));
        ASSERT_TRUE(move.copyNamed);
        const auto named = platform::ItemPrint::fromText(*move.copyNamed);
        ASSERT_TRUE(named && !named->birthKnown());
        if (c.replaced) replacedOnItsInode(item, 'n', *named, f.files);
        // A change time in whole seconds, read in its own second, vouches for nothing.
        const bool proven = c.replaced ? c.size <= platform::ItemPrint::smallFile
                                       : c.size <= platform::ItemPrint::smallFile || !named->changed->ends_with('?');

        Recovery::recover(*f.log, f.files);

        const std::vector<LogEntry> lines = f.logged();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(readFile(item), c.replaced ? std::string(c.size, 'n') : original);
        if (!c.replaced && proven) {
            EXPECT_EQ(lines.back().outcome, Outcome::putBack);
            EXPECT_FALSE(present(quarantined));
            EXPECT_TRUE(f.files.locked.contains(item.string()));
            EXPECT_EQ(modeOf(item), 0640u);
        } else {
            EXPECT_EQ(readFile(quarantined), original);
            EXPECT_TRUE(present(quarantined.parent_path() / "permissions.json"));
            EXPECT_FALSE(f.files.locked.contains(item.string()));
            if (proven) {
                // Told apart by its content: not the copy, so the Put Back never happened.
                EXPECT_EQ(lines.size(), 1u);
            } else {
                EXPECT_EQ(lines.back().outcome, Outcome::putBackFailed);
                EXPECT_NE(lines.back().reason.value_or("").find("stays in quarantine at " +
                                                                  platform::inQuotes(quarantined.string())),
                          std::string::npos)
                    << lines.back().reason.value_or("");
            }
        }
        EXPECT_EQ(countIn(MoveJournal::folder(*f.log)), 0u);
    }
}

// A locked item of 200 KiB quarantined across volumes, on a file system that
// keeps no birth time, killed between its copy taking its name and its own
// removal; by the next start the copy in quarantine was replaced on its inode
// with its size and time. Nothing tells the copy from such a newcomer, so the
// item is kept: it stays in its place and gets its lock back, and its line says
// so and what stands in quarantine, not that it was quarantined, so that Put
// Back of the log leaves it alone.
TEST(RecoveryProof, AnItemBesideACopyThatCantBeToldFromANewcomerIsKeptLocked) {
    ExecutorFixture f;
    f.files.noBirthTime.insert(f.tmp.path().string());
    const std::string original(200 * 1024, 'o');
    const fs::path item = f.tmp.write("home/Docs/ledger.db", original);
    f.files.locked.insert(item.string());
    f.files.otherVolume.insert(Quarantine::folder(f.settings.catalogHome).string());
    platform::FileFacts killed = f.files.layer();
    killed.renameNoReplace = [&](const platform::Place& from, const platform::Place& to) {
        if (settingAside(to)) throw Stop{};
        return f.files.layer().renameNoReplace(from, to);
    };
    EXPECT_THROW(Executor(f.log, f.gate, f.environment, f.settings, f.exclusions, killed)
                     .run({planned(scanned(item, f.files), Destination::quarantine, true)}, "Junk"),
                 Stop);
    const PendingMove move = leftIn(MoveJournal::folder(*f.log));
    ASSERT_TRUE(move.entry.destination && move.copyNamed);
    const fs::path copy = *move.entry.destination;
    ASSERT_EQ(readFile(copy), original);
    ASSERT_FALSE(f.files.locked.contains(item.string()));
    replacedOnItsInode(copy, 'n', *platform::ItemPrint::fromText(*move.copyNamed), f.files);

    Recovery::recover(*f.log, f.files);

    EXPECT_EQ(readFile(item), original);
    EXPECT_TRUE(f.files.locked.contains(item.string()));
    EXPECT_EQ(readFile(copy), std::string(200 * 1024, 'n'));
    const std::vector<LogEntry> lines = f.logged();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].outcome, Outcome::failed);
    EXPECT_EQ(lines[0].destination, copy.string());
    EXPECT_EQ(lines[0].reason, "it stays in its place (its copy can't be told from a new file: the file system "
                               "keeps no birth time); what stands at " + platform::inQuotes(copy.string()) +
                                   " stays too");
    EXPECT_EQ(countIn(MoveJournal::folder(*f.log)), 0u);

    ActionReport fromTheLog;
    fromTheLog.entries = lines;
    EXPECT_TRUE(f.executor().putBackAll(fromTheLog).entries.empty());
    EXPECT_EQ(readFile(item), original);
    EXPECT_TRUE(present(copy));
}

// What recovery trusts. It obeys only journals this user wrote, in a folder no
// one else may write in; it removes only through folders it holds open without
// following a link; it settles each journal once however many recoveries run;
// and it never loses an edit made to an original just before it was set aside.

#include "ExecutorFixture.hpp"

#include "OrvoCore/Removal/MoveJournal.hpp"
#include "OrvoCore/Removal/Recovery.hpp"
#include "OrvoCore/Removal/Quarantine.hpp"
#include "Platform/ItemPrint.hpp"
#include "Platform/SafeMove.hpp"

#include <atomic>
#include <cmath>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace orvo;
using namespace orvo::test;
namespace fs = std::filesystem;

namespace {

struct Stop {}; // a kill at that point

std::string printOf(const fs::path& path, bool deep) { return platform::itemPrint(path, deep)->text(); }

// A move into quarantine across volumes as its journal stands once the copy
// took its name at `copy`: what recovery finishes by removing the original.
PendingMove copiedIntoQuarantine(const fs::path& original, const fs::path& copy) {
    PendingMove move;
    move.kind = PendingMove::Kind::quarantine;
    move.entry = LogEntry(UUID::random(), Date{std::floor(Date::now().secondsSinceReferenceDate)}, "Junk",
                          Destination::quarantine, original.string(), 4096, std::nullopt, Outcome::quarantined,
                          std::nullopt, std::nullopt);
    move.entry.destination = copy.string();
    move.from = original.string();
    move.print = printOf(original, true);
    move.copyName = std::string(platform::movingPrefix) + "1a2b3c4d5e6f";
    move.copyBegun = Date::now();
    move.copyPrint = printOf(copy, true);
    return move;
}

// The journal files in `folder`.
std::vector<fs::path> journalsIn(const fs::path& folder) {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".journal") out.push_back(entry.path());
    return out;
}

// How many lines of the log name each path.
std::map<std::string, int> linesPerPath(const ExecutorFixture& f) {
    std::map<std::string, int> out;
    for (const auto& e : f.logged()) ++out[e.originalPath];
    return out;
}

} // namespace

// Another user's record naming the victim's file as the original of a move
// into quarantine, and another of the victim's files as its copy: obeyed, it
// removes the original. It is obeyed only from a folder and a file that are the
// user's own and no one else may write; from any other, nothing is read, nothing
// is removed or logged, and the record stays where it is.
TEST(RecoveryTrust, AJournalOthersCouldHaveWrittenIsNotObeyed) {
    struct Case {
        const char* what;
        std::function<void(const fs::path& pending, const fs::path& journal)> loosen;
        bool obeyed;
        bool needsRoot = false;
    };
    const std::vector<Case> cases = {
        {"the user's own folder and file", [](const fs::path&, const fs::path&) {}, true},
        {"a folder its group may write in", [](const fs::path& p, const fs::path&) { ::chmod(p.c_str(), 0770); },
         false},
        {"a folder anyone may write in", [](const fs::path& p, const fs::path&) { ::chmod(p.c_str(), 01777); }, false},
        {"a folder others may read", [](const fs::path& p, const fs::path&) { ::chmod(p.c_str(), 0755); }, false},
        {"a file its group may write", [](const fs::path&, const fs::path& j) { ::chmod(j.c_str(), 0620); }, false},
        {"a file anyone may write", [](const fs::path&, const fs::path& j) { ::chmod(j.c_str(), 0666); }, false},
        {"another user's file", [](const fs::path&, const fs::path& j) { ASSERT_EQ(::chown(j.c_str(), 65534, 65534), 0); },
         false, true},
        {"another user's folder",
         [](const fs::path& p, const fs::path&) { ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0); }, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && ::geteuid() != 0) continue; // only root can give a file away
        ExecutorFixture f;
        const fs::path doc = f.tmp.write("home/Documents/doc.txt", "the victim's document");
        const fs::path other = f.tmp.write("home/Documents/other.txt", "the victim's other document");
        const fs::path pending = MoveJournal::folder(*f.log);
        {
            MoveJournal forged(pending);
            forged.begin(copiedIntoQuarantine(doc, other));
            forged.keep();
        }
        const auto journals = journalsIn(pending);
        ASSERT_EQ(journals.size(), 1u);
        c.loosen(pending, journals[0]);

        Recovery::recover(*f.log, f.files);

        EXPECT_EQ(present(doc), !c.obeyed);
        EXPECT_EQ(readFile(other), "the victim's other document");
        EXPECT_EQ(f.logged().size(), c.obeyed ? 1u : 0u);
        EXPECT_EQ(present(journals[0]), !c.obeyed);
        const bool folderRefused = modeOf(pending) != 0700 || std::string(c.what) == "another user's folder";
        EXPECT_EQ(Recovery::refusedFolder(*f.log).has_value(), folderRefused);
    }
}

// A journal far larger than any of ours is not read at all, and stays; the
// others beside it are settled as ever.
TEST(RecoveryTrust, AJournalFarLargerThanOursIsNotRead) {
    ExecutorFixture f;
    const fs::path pending = MoveJournal::folder(*f.log);
    const fs::path doc = f.tmp.write("home/Documents/doc.txt", "the document");
    const fs::path copy = f.tmp.write("data/Orvo Clean/Quarantine/2026-01-02T03-04-05Z/doc.txt", "the document");
    {
        MoveJournal journal(pending);
        journal.begin(copiedIntoQuarantine(doc, copy));
        journal.keep();
    }
    const fs::path huge = pending / "0123456789.journal";
    {
        const int fd = ::open(huge.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, off_t{64} << 20), 0);
        ::close(fd);
    }

    auto recovered = Recovery::recover(*f.log, f.files);

    ASSERT_EQ(recovered.size(), 1u);
    EXPECT_EQ(recovered[0].originalPath, doc.string());
    EXPECT_FALSE(present(doc));
    EXPECT_TRUE(present(huge));
    EXPECT_EQ(countIn(pending), 1u);
}

// The folder of the original swapped back and forth with a link to the user's
// Documents while recovery finishes the move: the original is checked and
// removed in the folder that was opened without following the link, and the
// document of the same name in Documents is never touched.
TEST(RecoveryTrust, AFolderSwappedForALinkDuringRecoveryNeverSendsARemovalElsewhere) {
    ExecutorFixture f;
    const fs::path documents = f.tmp.folder("home/Documents");
    const fs::path unrelated = f.tmp.write("home/Documents/doc.txt", "an unrelated document");
    const fs::path work = f.tmp / "home/Work";
    const fs::path workAside = f.tmp / "home/Work, real";
    constexpr int trials = 40;
    for (int trial = 0; trial < trials; ++trial) {
        SCOPED_TRACE(trial);
        const fs::path original = f.tmp.write("home/Work/doc.txt", "the original " + std::to_string(trial));
        const fs::path copy = f.tmp.write("data/Orvo Clean/Quarantine/T" + std::to_string(trial) + "/doc.txt",
                                          "the original " + std::to_string(trial));
        PendingMove move = copiedIntoQuarantine(original, copy);
        {
            MoveJournal journal(MoveJournal::folder(*f.log));
            journal.begin(move);
            journal.keep();
        }
        std::atomic<bool> stop{false};
        std::thread swapper([&] {
            while (!stop.load()) {
                if (::rename(work.c_str(), workAside.c_str()) != 0) continue;
                ::symlink(documents.c_str(), work.c_str());
                ::unlink(work.c_str());
                ::rename(workAside.c_str(), work.c_str());
            }
        });

        Recovery::recover(*f.log, f.files);
        stop = true;
        swapper.join();
        if (!present(work)) fs::rename(workAside, work);

        ASSERT_EQ(readFile(unrelated), "an unrelated document");
        EXPECT_EQ(countIn(documents), 1u);
        // Removed when its folder was real as it was opened; kept when a link stood there.
        if (present(original)) fs::remove(original);
    }
}

// An edit written to the locked original just before it is set aside for its
// removal, in a move into quarantine across volumes. Killed right after,
// recovery puts the original back with the edit and its lock, beside its older
// copy in quarantine, and the line it writes says so and names the copy; not
// killed, the move fails, the original stays with the edit and its lock, and no
// copy is left in quarantine that no line names.
TEST(RecoveryTrust, AnEditJustBeforeTheOriginalIsSetAsideIsKept) {
    for (const bool folder : {false, true}) {
        for (const bool killed : {true, false}) {
            SCOPED_TRACE(std::string(folder ? "a folder" : "a file") + (killed ? ", killed" : ", not killed"));
            ExecutorFixture f;
            const fs::path item = folder ? f.tmp / "home/Project" : f.tmp / "home/notes.txt";
            const fs::path edited = folder ? item / "b.txt" : item;
            if (folder) {
                f.tmp.write("home/Project/a.txt", "a");
                f.tmp.write("home/Project/b.txt", "b");
            } else {
                f.tmp.write("home/notes.txt", "first draft");
            }
            const fs::path quarantine = Quarantine::folder(f.settings.catalogHome);
            f.files.otherVolume.insert(quarantine.string());
            f.files.locked.insert(item.string());
            const PlannedAction action = planned(scanned(item, f.files), Destination::quarantine, true);
            platform::FileFacts editing = f.files.layer();
            editing.renameNoReplace = [&](const platform::Place& from, const platform::Place& to) {
                const bool aside = fs::path(to.path).filename().string().starts_with(platform::removingPrefix);
                if (aside) f.tmp.write(fs::relative(edited, f.tmp.path()), "the user's edit, written last");
                const int error = f.files.layer().renameNoReplace(from, to);
                if (aside && killed) throw Stop{};
                return error;
            };
            // The run's journal goes with its executor, as with the process that ran it.
            auto execute = [&] {
                return Executor(f.log, f.gate, f.environment, f.settings, f.exclusions, editing).run({action}, "Junk");
            };

            if (killed) {
                EXPECT_THROW(execute(), Stop);
                Recovery::recover(*f.log, f.files);
            } else {
                ActionReport report = execute();
                ASSERT_EQ(report.entries.size(), 1u);
                EXPECT_EQ(report.entries[0].outcome, Outcome::failed);
            }

            EXPECT_EQ(readFile(edited), "the user's edit, written last");
            if (folder) {
                EXPECT_EQ(readFile(item / "a.txt"), "a");
            }
            EXPECT_TRUE(f.files.locked.contains(item.string()));
            ASSERT_EQ(f.logged().size(), 1u);
            EXPECT_EQ(f.logged()[0].outcome, Outcome::failed);
            if (killed) {
                EXPECT_TRUE(f.logged()[0].reason.value_or("").starts_with("it stays in its place (it changed after it was copied); its copy stays at "))
                    << f.logged()[0].reason.value_or("");
            }
            for (const auto& entry : fs::directory_iterator(item.parent_path()))
                EXPECT_FALSE(entry.path().filename().string().starts_with(".orvo-")) << entry.path();
            // Every copy in quarantine is named by a line of the log.
            std::set<std::string> named;
            for (const auto& e : f.logged())
                if (e.destination) named.insert(*e.destination);
            std::size_t copies = 0;
            std::error_code ec;
            for (fs::recursive_directory_iterator it(quarantine, ec), end; !ec && it != end; it.increment(ec))
                if (it->path().filename() == item.filename()) {
                    ++copies;
                    EXPECT_TRUE(named.contains(it->path().string())) << it->path();
                    it.disable_recursion_pending();
                }
            EXPECT_EQ(copies, killed ? 1u : 0u);
            EXPECT_EQ(countIn(MoveJournal::folder(*f.log)), 0u);
        }
    }
}

// The same edit, to the locked original's size and time, with the run killed
// right after it, before the original is set aside, with and without birth
// times: recovery keeps the edited original in its place, locks it again and
// logs it as kept beside its copy, never as quarantined.
TEST(RecoveryTrust, AnOriginalEditedAndKilledBeforeItsAsideStaysLockedAndIsLoggedAsKept) {
    for (const bool birthTimes : {true, false}) {
        for (const bool folder : {false, true}) {
            SCOPED_TRACE(std::string(folder ? "a folder" : "a file") + (birthTimes ? "" : ", without birth times"));
            ExecutorFixture f;
            const fs::path item = folder ? f.tmp / "home/Project" : f.tmp / "home/notes.txt";
            const fs::path edited = folder ? item / "b.txt" : item;
            if (folder) {
                f.tmp.write("home/Project/a.txt", "a");
                f.tmp.write("home/Project/b.txt", "b");
            } else {
                f.tmp.write("home/notes.txt", "first draft");
            }
            const fs::path quarantine = Quarantine::folder(f.settings.catalogHome);
            f.files.otherVolume.insert(quarantine.string());
            f.files.locked.insert(item.string());
            if (!birthTimes) f.files.noBirthTime.insert(f.tmp.path().string());
            const PlannedAction action = planned(scanned(item, f.files), Destination::quarantine, true);
            platform::FileFacts editing = f.files.layer();
            editing.renameNoReplace = [&](const platform::Place& from, const platform::Place& to) {
                if (fs::path(to.path).filename().string().starts_with(platform::removingPrefix)) {
                    f.tmp.write(fs::relative(edited, f.tmp.path()), "the user's edit, longer than before");
                    throw Stop{};
                }
                return f.files.layer().renameNoReplace(from, to);
            };

            EXPECT_THROW(Executor(f.log, f.gate, f.environment, f.settings, f.exclusions, editing).run({action}, "Junk"),
                         Stop);
            EXPECT_FALSE(f.files.locked.contains(item.string())); // lifted for the move
            Recovery::recover(*f.log, f.files);

            EXPECT_EQ(readFile(edited), "the user's edit, longer than before");
            EXPECT_TRUE(f.files.locked.contains(item.string()));
            ASSERT_EQ(f.logged().size(), 1u);
            EXPECT_EQ(f.logged()[0].outcome, Outcome::failed);
            EXPECT_TRUE(f.logged()[0].reason.value_or("").starts_with(
                "it stays in its place (it changed after it was copied); its copy stays at "))
                << f.logged()[0].reason.value_or("");
            EXPECT_EQ(countIn(MoveJournal::folder(*f.log)), 0u);
        }
    }
}

// Two recoveries started at once over many journals: each journal is settled
// by one of them, and each move gets exactly one line, never two.
TEST(RecoveryTrust, TwoRecoveriesAtOnceLogEachMoveOnce) {
    constexpr int journals = 600;
    constexpr int rounds = 3;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(round);
        ExecutorFixture f;
        const fs::path pending = MoveJournal::folder(*f.log);
        for (int i = 0; i < journals; ++i) {
            // A move made, and killed before its line.
            const fs::path moved = f.tmp.write("data/moved/" + std::to_string(i), std::to_string(i));
            PendingMove move;
            move.kind = PendingMove::Kind::quarantine;
            move.entry = LogEntry(UUID::random(), Date{std::floor(Date::now().secondsSinceReferenceDate)}, "Junk",
                                  Destination::quarantine, (f.tmp / "home" / std::to_string(i)).string(), 1,
                                  std::nullopt, Outcome::quarantined, std::nullopt, std::nullopt);
            move.entry.destination = moved.string();
            move.from = move.entry.originalPath;
            move.print = printOf(moved, true);
            MoveJournal journal(pending);
            journal.begin(move);
            journal.keep();
        }
        int go[2];
        ASSERT_EQ(::pipe(go), 0);
        std::vector<pid_t> children;
        for (int c = 0; c < 2; ++c) {
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                ::close(go[1]);
                char byte = 0;
                if (::read(go[0], &byte, 1) < 0) ::_exit(3); // the end of the pipe: both start
                Recovery::recover(*f.log, f.files);
                ::_exit(0);
            }
            children.push_back(child);
        }
        ::close(go[0]);
        ::close(go[1]); // both start now
        for (pid_t child : children) {
            int status = 0;
            ::waitpid(child, &status, 0);
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        }

        const auto lines = linesPerPath(f);
        EXPECT_EQ(lines.size(), static_cast<std::size_t>(journals));
        for (const auto& [path, count] : lines) EXPECT_EQ(count, 1) << path;
        EXPECT_EQ(countIn(pending), 0u);
    }
}

// A folder 600 levels deep quarantined across volumes with room for far fewer
// descriptors than levels: it is copied, checked and removed whole.
TEST(RecoveryTrust, AFolderSixHundredLevelsDeepIsQuarantinedAcrossVolumesWithFewDescriptors) {
    ExecutorFixture f;
    constexpr int depth = 600;
    fs::path deep = f.tmp / "home/Deep";
    for (int i = 0; i < depth; ++i) deep /= "d";
    fs::create_directories(deep);
    f.tmp.write(fs::relative(deep / "bottom.txt", f.tmp.path()), "at the bottom");
    const fs::path item = f.tmp / "home/Deep";
    f.files.otherVolume.insert(Quarantine::folder(f.settings.catalogHome).string());
    const PlannedAction action = planned(scanned(item, f.files), Destination::quarantine);
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    int highest = 0;
    for (const auto& fd : fs::directory_iterator("/proc/self/fd"))
        highest = std::max(highest, std::stoi(fd.path().filename().string()));
    struct rlimit few = saved;
    few.rlim_cur = static_cast<rlim_t>(highest + 1 + 300); // half as many as the levels
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &few), 0);

    ActionReport report = f.run({action});
    ::setrlimit(RLIMIT_NOFILE, &saved);

    ASSERT_EQ(report.entries.size(), 1u);
    EXPECT_EQ(report.entries[0].outcome, Outcome::quarantined) << report.entries[0].reason.value_or("");
    EXPECT_FALSE(present(item));
    ASSERT_TRUE(report.entries[0].destination);
    EXPECT_EQ(readFile(fs::path(*report.entries[0].destination) / fs::relative(deep / "bottom.txt", item)),
              "at the bottom");
}

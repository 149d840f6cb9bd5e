#include "ExecutorFixture.hpp"

#include "OrvoCore/Removal/ActionLog.hpp"
#include "OrvoCore/Removal/MoveJournal.hpp"
#include "OrvoCore/Removal/Quarantine.hpp"
#include "OrvoCore/Removal/Recovery.hpp"
#include "Platform/ItemPrint.hpp"
#include "Support/DeepFolder.hpp"
#include "Platform/Paths.hpp"
#include "Platform/TextServices.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fcntl.h>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <iostream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace orvo;
using namespace orvo::test;
namespace fs = std::filesystem;
using ::testing::HasSubstr;

namespace {

const Date stampDate = *Date::fromISO8601("2026-12-10T22:35:07Z");

void setMode(const fs::path& p, mode_t mode) { ASSERT_EQ(::chmod(p.c_str(), mode), 0) << p; }

struct Home {
    TempFolder tmp;
    fs::path home = tmp.folder("home");
    fs::path root() const { return Quarantine::folder(home); }
};

} // namespace

TEST(Quarantine, TheFolderIsInOurDataFolderOfThatHome) {
    Home h;
    EXPECT_EQ(Quarantine::folder(h.home), h.home / ".local/share/Orvo Clean/Quarantine");
    ScopedEnvironment data("XDG_DATA_HOME", (h.tmp / "xdg").string());
    EXPECT_EQ(Quarantine::folder(platform::Paths::current().home), h.tmp / "xdg/Orvo Clean/Quarantine");
}

TEST(Quarantine, AScriptLosesItsExecuteBitsAndGetsThemBackOnRestore) {
    Home h;
    auto script = h.tmp.write("home/Tool/run.sh", "#!/bin/sh\n");
    setMode(script, 0755);
    setMode(h.tmp / "home/Tool", 0750);
    const ino_t inode = inodeOf(script);

    URL moved = Quarantine::move(h.tmp / "home/Tool", h.home, platform::FileFacts::live(), stampDate);

    const fs::path stamp = h.root() / "2026-12-10T22-35-07Z";
    EXPECT_EQ(moved, stamp / "Tool");
    EXPECT_FALSE(present(h.tmp / "home/Tool"));
    EXPECT_EQ(modeOf(moved / "run.sh"), 0644u);
    EXPECT_EQ(inodeOf(moved / "run.sh"), inode); // renamed, not copied
    EXPECT_EQ(modeOf(moved), 0750u); // folders keep theirs, so they stay traversable
    const std::string saved = readFile(stamp / "permissions.json");
    EXPECT_THAT(saved, HasSubstr("\"run.sh\":493"));
    EXPECT_THAT(saved, HasSubstr("\"\":488"));

    Quarantine::restore(moved, h.tmp / "home/Tool");

    EXPECT_EQ(modeOf(script), 0755u);
    EXPECT_EQ(modeOf(h.tmp / "home/Tool"), 0750u);
    EXPECT_EQ(inodeOf(script), inode);
    EXPECT_FALSE(present(stamp));
}

TEST(Quarantine, MovesInOneSecondGetNumberedStampFolders) {
    Home h;
    std::vector<URL> moved;
    for (const char* name : {"a", "b", "c"})
        moved.push_back(Quarantine::move(h.tmp.write(std::string("home/") + name, name), h.home,
                                         platform::FileFacts::live(), stampDate));

    EXPECT_EQ(moved[0], h.root() / "2026-12-10T22-35-07Z/a");
    EXPECT_EQ(moved[1], h.root() / "2026-12-10T22-35-07Z-2/b");
    EXPECT_EQ(moved[2], h.root() / "2026-12-10T22-35-07Z-3/c");
}

TEST(Quarantine, ASingleFileAndALinkInsideAFolder) {
    Home h;
    auto tool = h.tmp.write("home/tool", "binary");
    setMode(tool, 0755);
    auto target = h.tmp.write("home/target.sh", "x");
    setMode(target, 0755);
    h.tmp.write("home/Box/a.txt", "a");
    fs::create_symlink(target, h.tmp / "home/Box/link");

    EXPECT_EQ(Quarantine::permissions(tool), (std::map<std::string, int64_t>{{"", 0755}}));
    URL file = Quarantine::move(tool, h.home);
    EXPECT_EQ(modeOf(file), 0644u);

    auto modes = Quarantine::permissions(h.tmp / "home/Box");
    EXPECT_FALSE(modes.contains("link"));
    EXPECT_TRUE(modes.contains("a.txt"));
    URL box = Quarantine::move(h.tmp / "home/Box", h.home);
    EXPECT_TRUE(fs::is_symlink(box / "link"));
    EXPECT_EQ(modeOf(target), 0755u); // the link's target is not touched
}

TEST(Quarantine, RestoreWithoutItsRecordAndIntoFoldersThatWereDeleted) {
    Home h;
    auto script = h.tmp.write("home/deep/er/run.sh", "x");
    setMode(script, 0755);
    URL moved = Quarantine::move(script, h.home);
    fs::remove(moved.parent_path() / "permissions.json");
    fs::remove_all(h.tmp / "home/deep");

    Quarantine::restore(moved, script);

    EXPECT_EQ(readFile(script), "x");
    EXPECT_EQ(modeOf(script), 0644u); // as it was in quarantine
    EXPECT_FALSE(present(moved.parent_path()));
}

TEST(Quarantine, RestoredModesNeverReachOutsideTheItem) {
    Home h;
    auto outside = h.tmp.write("home/outside.txt", "o");
    setMode(outside, 0600);
    auto linked = h.tmp.write("elsewhere/secret.txt", "s");
    setMode(linked, 0600);
    h.tmp.write("home/Box/in.txt", "i");
    fs::create_symlink(h.tmp / "elsewhere", h.tmp / "home/Box/link");
    URL moved = Quarantine::move(h.tmp / "home/Box", h.home);
    // A damaged or tampered record.
    std::ofstream(moved.parent_path() / "permissions.json")
        << R"({"in.txt":438,"..\/outside.txt":511,"\/etc\/x":511,"in.txt\/..\/..\/outside.txt":511,)"
        << R"("link\/secret.txt":511,".":511,"a\/\/b":511,"link":511})";

    Quarantine::restore(moved, h.tmp / "home/Box");

    EXPECT_EQ(modeOf(h.tmp / "home/Box/in.txt"), 0666u);
    EXPECT_EQ(modeOf(outside), 0600u);
    EXPECT_EQ(modeOf(linked), 0600u);
}

TEST(Quarantine, AKeyHoldingANulByteReachesNeitherSiblingNorParent) {
    Home h;
    auto victim = h.tmp.write("home/victim", "v");
    setMode(victim, 0600);
    setMode(h.home, 0700);
    h.tmp.write("home/Box/in.txt", "i");
    URL moved = Quarantine::move(h.tmp / "home/Box", h.home);
    // The system would end each of these names at the NUL byte, leaving "..".
    std::ofstream(moved.parent_path() / "permissions.json")
        << R"({"in.txt":438,"..\u0000\/victim":3583,"..\u0000":3583,"in.txt\/..\u0000\/..\u0000\/victim":3583,)"
        << R"("\u0000\/victim":3583})";

    Quarantine::restore(moved, h.tmp / "home/Box");

    EXPECT_EQ(modeOf(h.tmp / "home/Box/in.txt"), 0666u);
    EXPECT_EQ(modeOf(victim), 0600u);
    EXPECT_EQ(modeOf(h.home), 0700u);
}

TEST(Quarantine, AnItemNamedLikeTheModesFileGoesAndComesBack) {
    Home h;
    auto item = h.tmp.write("home/permissions.json", "{\"\":4095}");
    setMode(item, 0755);

    URL moved = Quarantine::move(item, h.home, platform::FileFacts::live(), stampDate);

    const fs::path stamp = h.root() / "2026-12-10T22-35-07Z";
    EXPECT_EQ(moved, stamp / "permissions.json");
    EXPECT_EQ(readFile(moved), "{\"\":4095}"); // the item, not a record
    EXPECT_EQ(modeOf(moved), 0644u);
    EXPECT_EQ(readFile(stamp / std::string(Quarantine::namesakeModesFile)), "{\"\":493}");

    Quarantine::restore(moved, item);

    EXPECT_EQ(readFile(item), "{\"\":4095}");
    EXPECT_EQ(modeOf(item), 0755u);
    EXPECT_FALSE(present(stamp));
}

// Files elsewhere that belong to the item follow it into its stamp folder,
// two of one name each in a place of its own and one that isn't there left
// out, and come back where they were; one whose place was taken since stays
// in quarantine. An item named like the companions' folder keeps them apart.
TEST(Quarantine, CompanionsGoWithTheItemAndComeBackWhereTheirPlaceIsFree) {
    for (const std::string name : {"unit.service", "companions"}) {
        SCOPED_TRACE(name);
        Home h;
        const fs::path item = h.tmp.write("home/units/" + name, "[Service]\n");
        const fs::path relative = h.tmp / "home/units/a.wants/unit.service";
        const fs::path full = h.tmp / "home/units/b.requires/unit.service";
        fs::create_directories(relative.parent_path());
        fs::create_directories(full.parent_path());
        fs::create_symlink("../" + name, relative);
        fs::create_symlink(item, full);
        const fs::path dropIns = h.tmp.write("home/units/unit.service.d/x.conf", "[Service]\nNice=1\n").parent_path();

        const URL moved = Quarantine::move(item, h.home, platform::FileFacts::live(), stampDate, {}, {},
                                           {relative, full, dropIns, h.tmp / "home/units/none"});

        const fs::path stamp = h.root() / "2026-12-10T22-35-07Z";
        const fs::path companions = stamp / std::string(Quarantine::companionsFolderBeside(name));
        EXPECT_EQ(moved, stamp / name);
        EXPECT_NE(companions, stamp / name);
        for (const auto& gone : {relative, full, dropIns}) EXPECT_FALSE(present(gone)) << gone;
        EXPECT_EQ(fs::read_symlink(companions / "1/unit.service"), "../" + name);
        EXPECT_EQ(fs::read_symlink(companions / "2/unit.service"), item);
        EXPECT_EQ(readFile(companions / "3/unit.service.d/x.conf"), "[Service]\nNice=1\n");
        EXPECT_EQ(countIn(companions), 4u); // the three and their record

        fs::create_symlink("elsewhere", full);
        Quarantine::restore(moved, item);

        EXPECT_EQ(readFile(item), "[Service]\n");
        EXPECT_EQ(fs::read_symlink(relative), "../" + name);
        EXPECT_EQ(fs::read_symlink(full), "elsewhere");
        EXPECT_EQ(readFile(dropIns / "x.conf"), "[Service]\nNice=1\n");
        EXPECT_EQ(fs::read_symlink(companions / "2/unit.service"), item);
        EXPECT_FALSE(present(companions / "1"));
    }
}

TEST(Quarantine, AHomeWhereNoFolderCanBeMadeLeavesTheItemAndNothingElse) {
    Home h;
    h.tmp.write("home/.local", "a file where a folder must go");
    auto item = h.tmp.write("home/x.sh", "x");

    try {
        Quarantine::move(item, h.home);
        ADD_FAILURE() << "moved";
    } catch (const UserError& error) {
        EXPECT_THAT(error.what(), HasSubstr("“x.sh” couldn't be put in quarantine"));
    }
    EXPECT_EQ(readFile(item), "x");
    EXPECT_FALSE(present(h.home / ".local/share"));
}

TEST(Quarantine, AnItemOnAnotherVolumeIsCopiedThenRemoved) {
    Home h;
    auto script = h.tmp.write("usb/Tool/run.sh", "#!/bin/sh\n");
    setMode(script, 0755);
    FakeFileFacts files;
    files.otherVolume.insert((h.tmp / "usb").string());

    URL moved = Quarantine::move(h.tmp / "usb/Tool", h.home, files);

    EXPECT_FALSE(present(h.tmp / "usb/Tool"));
    EXPECT_EQ(readFile(moved / "run.sh"), "#!/bin/sh\n");
    EXPECT_EQ(modeOf(moved / "run.sh"), 0644u);

    Quarantine::restore(moved, h.tmp / "usb/Tool", files);
    EXPECT_EQ(modeOf(script), 0755u);
    EXPECT_FALSE(present(moved));
}

TEST(Quarantine, NamesThatAreNotUTF8GoAndComeBackExactly) {
    Home h;
    // Two names that read alike once their bad bytes are replaced, and a folder
    // whose own name isn't UTF-8 either.
    const std::string e9 = "caf\xe9.sh", e8 = "caf\xe8.sh", ff = "d\xff";
    setMode(h.tmp.write("home/Old/" + e9, "a"), 0755);
    setMode(h.tmp.write("home/Old/" + e8, "b"), 0700);
    setMode(h.tmp.write("home/Old/" + ff + "/x", "c"), 0751);
    setMode(h.tmp / "home/Old" / ff, 0710);

    URL moved = Quarantine::move(h.tmp / "home/Old", h.home, platform::FileFacts::live(), stampDate);

    EXPECT_EQ(modeOf(moved / e9), 0644u);
    EXPECT_EQ(modeOf(moved / e8), 0600u);
    EXPECT_EQ(modeOf(moved / ff / "x"), 0640u);
    const std::string saved = readFile(h.root() / "2026-12-10T22-35-07Z/permissions.json");
    EXPECT_TRUE(platform::isValidUTF8(saved)) << saved;
    EXPECT_THAT(saved, HasSubstr("caf\uFFFD.sh"));

    Quarantine::restore(moved, h.tmp / "home/Old");

    EXPECT_EQ(readFile(h.tmp / "home/Old" / e9), "a");
    EXPECT_EQ(modeOf(h.tmp / "home/Old" / e9), 0755u);
    EXPECT_EQ(modeOf(h.tmp / "home/Old" / e8), 0700u);
    EXPECT_EQ(modeOf(h.tmp / "home/Old" / ff), 0710u);
    EXPECT_EQ(modeOf(h.tmp / "home/Old" / ff / "x"), 0751u);
    EXPECT_FALSE(present(h.root() / "2026-12-10T22-35-07Z"));
}

TEST(Quarantine, AModesFileOfEarlierVersionsStillGivesItsModesBack) {
    Home h;
    const fs::path stamp = h.root() / "2026-12-10T22-35-07Z";
    setMode(h.tmp.write("home/.local/share/Orvo Clean/Quarantine/2026-12-10T22-35-07Z/Tool/run.sh", "x"), 0644);
    h.tmp.write("home/.local/share/Orvo Clean/Quarantine/2026-12-10T22-35-07Z/permissions.json",
                "{\"\":488,\"run.sh\":493}");

    Quarantine::restore(stamp / "Tool", h.tmp / "home/Tool");

    EXPECT_EQ(modeOf(h.tmp / "home/Tool/run.sh"), 0755u);
    EXPECT_EQ(modeOf(h.tmp / "home/Tool"), 0750u);
}

TEST(Quarantine, AFailedMoveLeavesNoStampFolder) {
    struct Case {
        const char* name;
        bool itemThere;      // else it went between the scan and the move
        bool fifoInside; // a special file inside stops the copy to another volume
    };
    for (const Case& c : {Case{"gone", false, false}, Case{"FIFO inside", true, true}}) {
        SCOPED_TRACE(c.name);
        Home h;
        FakeFileFacts files;
        files.otherVolume.insert((h.tmp / "usb").string());
        h.tmp.folder("usb");
        if (c.itemThere) {
            h.tmp.write("usb/Tool/run.sh", "#!/bin/sh\n");
            if (c.fifoInside) {
                ASSERT_EQ(::mkfifo((h.tmp / "usb/Tool/pipe").c_str(), 0600), 0);
            }
        }

        EXPECT_THROW(Quarantine::move(h.tmp / "usb/Tool", h.home, files, stampDate), UserError);

        EXPECT_TRUE(present(h.root()));
        EXPECT_FALSE(present(h.root() / "2026-12-10T22-35-07Z"));
        if (c.itemThere) {
            EXPECT_EQ(readFile(h.tmp / "usb/Tool/run.sh"), "#!/bin/sh\n");
        }
    }
}

TEST(Executor, QuarantinesAndPutsBackWithModesAndLock) {
    ExecutorFixture f;
    auto script = f.tmp.write("home/Tool/run.sh", "#!/bin/sh\n");
    setMode(script, 0755);
    const fs::path tool = f.tmp / "home/Tool";
    f.files.locked.insert(tool.string());

    ActionReport report = f.run({planned(scanned(tool), Destination::quarantine, true)});

    const LogEntry& e = report.entries.at(0);
    ASSERT_EQ(e.outcome, Outcome::quarantined);
    EXPECT_EQ(fs::path(*e.destination).parent_path().parent_path(), Quarantine::folder(f.settings.catalogHome));
    EXPECT_EQ(e.trashIdentity, FileWalker::identity(*e.destination));
    EXPECT_EQ(e.wasLocked, true);
    EXPECT_EQ(modeOf(fs::path(*e.destination) / "run.sh"), 0644u);

    ActionReport back = f.executor().putBackAll(report);

    EXPECT_EQ(back.entries.at(0).outcome, Outcome::putBack);
    EXPECT_EQ(modeOf(script), 0755u);
    EXPECT_TRUE(f.files.locked.contains(tool.string()));
    EXPECT_FALSE(present(fs::path(*e.destination).parent_path()));
}

// ---- Deep items

namespace {

// A chain `depth` folders deep at `item`, every level holding a script (0755)
// beside the next folder, named `name`.
void makeChain(const fs::path& item, int depth, const std::string& name) {
    ASSERT_EQ(::mkdir(item.c_str(), 0755), 0);
    int fd = ::open(item.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int level = 0; level < depth; ++level) {
        ASSERT_GE(fd, 0);
        const int file = ::openat(fd, "s", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0755);
        ASSERT_GE(file, 0);
        ASSERT_EQ(::fchmod(file, 0755), 0);
        ::close(file);
        ASSERT_EQ(::mkdirat(fd, name.c_str(), 0755), 0);
        const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = next;
    }
    ::close(fd);
}

// The mode of the script `level` levels down the chain at `item`, read from
// folder to folder (its whole path may be longer than the system takes).
mode_t scriptModeAt(const fs::path& item, int level, const std::string& name) {
    int fd = ::open(item.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    for (int k = 0; k < level && fd >= 0; ++k) {
        const int next = ::openat(fd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(fd);
        fd = next;
    }
    struct stat st {};
    const bool read = fd >= 0 && ::fstatat(fd, "s", &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (fd >= 0) ::close(fd);
    return read ? st.st_mode & 07777 : 0;
}

// What is asked of the file system through the seam: the calls, and the path
// components the system resolves for them (one for a place relative to an
// open folder, every component of a whole path), so that asking for each entry
// by its whole path, or opening it from the top, counts what it costs.
struct Asked {
    int64_t calls = 0;
    int64_t components = 0;
};

platform::FileFacts counting(Asked& asked) {
    auto count = [&asked](const platform::Place& place) {
        ++asked.calls;
        asked.components += place.folder >= 0 ? 1 : std::count(place.path.begin(), place.path.end(), '/');
    };
    platform::FileFacts files = platform::FileFacts::live();
    files.values = [count](const platform::Place& place) {
        count(place);
        return platform::FileFacts::live().values(place);
    };
    files.list = [count](const platform::Place& place) {
        count(place);
        return platform::FileFacts::live().list(place);
    };
    files.setMode = [count](const platform::Place& place, uint32_t mode) {
        count(place);
        return platform::FileFacts::live().setMode(place, mode);
    };
    return files;
}

} // namespace

// A chain 2,000 folders deep, each level with a script, is quarantined, its
// move is recovered as after a crash just before its line (as start-up does),
// and it is put back, all in a child allowed 16 MiB more address space than it
// had. Each of the three walks the tree once: what each asks of the file system
// grows with the entries, not with their depth (a mode set through each whole
// path, or a folder opened from the top for each, would resolve about two
// million components). The scripts lose their execute bits and get them back.
TEST(Quarantine, ADeepChainIsQuarantinedRecoveredAndPutBackInOneWalkEachAndLittleMemory) {
    constexpr int depth = 2000;
    const std::string name = "d";
    Home h;
    const fs::path chain = h.tmp / "home/Chain";
    makeChain(chain, depth, name);
    const fs::path report = h.tmp / "report";
    const fs::path logs = h.tmp / "Logs";

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::alarm(300);
        std::ofstream out(report);
        try {
            ActionLog log(logs, std::nullopt);
            const rlim_t bound = mappedBytes() + (rlim_t{16} << 20);
            const struct rlimit limit {bound, bound};
            if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(3);
            auto timed = [&](const char* what, const std::function<void(const platform::FileFacts&)>& work) {
                Asked asked;
                const platform::FileFacts files = counting(asked);
                const auto start = std::chrono::steady_clock::now();
                work(files);
                const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
                out << what << " " << asked.calls << " " << asked.components << " " << took.count() << "\n";
            };
            URL moved;
            timed("quarantine", [&](const platform::FileFacts& files) { moved = Quarantine::move(chain, h.home, files, stampDate); });
            out << "quarantined " << scriptModeAt(moved, depth - 1, name) << "\n";

            PendingMove move;
            move.kind = PendingMove::Kind::quarantine;
            move.entry = LogEntry(UUID::random(), Date{std::floor(Date::now().secondsSinceReferenceDate)}, "Junk",
                                  Destination::quarantine, chain.string(), 7, std::nullopt, Outcome::quarantined,
                                  std::nullopt, std::nullopt);
            move.entry.destination = moved.string();
            move.from = chain.string();
            move.print = platform::itemPrint(moved, true)->text();
            MoveJournal journal(MoveJournal::folder(log));
            journal.begin(move);
            journal.keep();
            std::size_t appended = 0;
            timed("recovery", [&](const platform::FileFacts& files) { appended = Recovery::recover(log, files).size(); });
            out << "recovered " << appended << " " << scriptModeAt(moved, depth - 1, name) << "\n";

            timed("putback", [&](const platform::FileFacts& files) { Quarantine::restore(moved, chain, files); });
            out << "back " << scriptModeAt(chain, depth - 1, name) << " " << scriptModeAt(chain, 0, name) << "\n";
        } catch (const std::bad_alloc&) {
            ::_exit(2);
        } catch (const std::exception& error) {
            out << "failed " << error.what() << "\n";
            ::_exit(1);
        }
        out.close();
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    const std::string text = readFile(report);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << " (2: out of memory)\n" << text;

    std::istringstream lines(text);
    const int64_t entries = 2 * depth + 1;
    std::map<std::string, std::vector<double>> read;
    for (std::string what; lines >> what;) {
        std::vector<double>& values = read[what];
        for (int k = 0; k < (what == "recovered" || what == "back" ? 2 : what == "quarantined" ? 1 : 3); ++k) {
            double v = 0;
            lines >> v;
            values.push_back(v);
        }
    }
    for (const char* what : {"quarantine", "recovery", "putback"}) {
        SCOPED_TRACE(what);
        ASSERT_EQ(read[what].size(), 3u) << text;
        // A few questions per entry (its values, a folder's listing, a mode, the
        // recovery's print), each relative to an open folder.
        EXPECT_LE(read[what][0], 6 * entries);
        EXPECT_LE(read[what][1], 6 * entries + 100);
        std::cout << "[ measured ] " << what << " of " << depth << " levels: " << read[what][0] << " calls, "
                  << read[what][1] << " components, " << read[what][2] << " s\n";
    }
    EXPECT_EQ(read["quarantined"], std::vector<double>{0644});
    EXPECT_EQ(read["recovered"], (std::vector<double>{1, 0644}));
    EXPECT_EQ(read["back"], (std::vector<double>{0755, 0755}));
    EXPECT_FALSE(present(h.root() / "2026-12-10T22-35-07Z"));
}

// A chain whose record of modes would pass the bound (2,000 levels of names of
// 200 characters, a script beside each: every key a whole path, 800 MB in all) is refused before
// anything moves, with the reason, and leaves no stamp folder.
TEST(Quarantine, AnItemWhoseRecordWouldPassTheBoundIsRefusedWithNothingMoved) {
    Home h;
    const fs::path chain = h.tmp / "home/Chain";
    const std::string name(200, 'n');
    makeChain(chain, 2000, name);

    try {
        Quarantine::move(chain, h.home, platform::FileFacts::live(), stampDate);
        ADD_FAILURE() << "moved";
    } catch (const UserError& error) {
        EXPECT_THAT(error.what(), HasSubstr("“Chain” couldn't be put in quarantine: the record of the permissions of "
                                           "everything in it would take more than 128 MB"));
    }
    EXPECT_EQ(scriptModeAt(chain, 1999, name), 0755u);
    EXPECT_EQ(scriptModeAt(chain, 0, name), 0755u);
    EXPECT_TRUE(present(h.root()));
    EXPECT_EQ(countIn(h.root()), 0u);
}

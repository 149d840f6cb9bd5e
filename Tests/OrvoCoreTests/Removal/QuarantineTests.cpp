#include "ExecutorFixture.hpp"

#include "OrvoCore/Removal/Quarantine.hpp"
#include "Platform/Paths.hpp"
#include "Platform/TextServices.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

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

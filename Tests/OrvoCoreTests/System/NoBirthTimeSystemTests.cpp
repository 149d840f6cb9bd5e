// Recovery on a real file system that keeps no birth time: an ext4 image made
// with 128-byte inodes, mounted from a temporary folder. Only with
// ORVO_SYSTEM_TESTS=1, as root, where mkfs.ext4 is installed; the image is
// unmounted and removed afterwards, whatever the outcome.

#include "OrvoCore/Removal/ActionLog.hpp"
#include "OrvoCore/Removal/MoveJournal.hpp"
#include "OrvoCore/Removal/Recovery.hpp"
#include "Platform/ItemPrint.hpp"
#include "Platform/SafeMove.hpp"
#include "Support/LoopMountedImage.hpp"
#include "Support/TempFolder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

using namespace orvo;
namespace fs = std::filesystem;

namespace {

ino_t inodeOf(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

void write(const fs::path& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
}

void sameModificationTime(const fs::path& path, const struct timespec& mtime) {
    const struct timespec times[2] = {mtime, mtime};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Why a system test can't run here, if it can't.
std::optional<std::string> systemTestsOff() {
    const char* enabled = std::getenv("ORVO_SYSTEM_TESTS");
    if (!enabled || std::string(enabled) != "1") return "system tests run with ORVO_SYSTEM_TESTS=1";
    if (::geteuid() != 0) return "mounting an image needs root";
    if (!fs::exists("/usr/sbin/mkfs.ext4") && !fs::exists("/sbin/mkfs.ext4")) return "mkfs.ext4 is not installed";
    return std::nullopt;
}

} // namespace

// A move into quarantine across volumes, killed once its copy took its name and
// the original was removed, before its line: a different file made at the
// original's place gets the freed inode, with the same size and modification
// time (and, in one case, the same bytes). Recovery must not take it for the
// original: its change time tells it. The original itself, untouched since
// its print, is still removed.
TEST(RecoveryOnExt4WithoutBirthTimes, ANewFileOnTheOriginalsFreedInodeIsKept) {
    if (auto off = systemTestsOff()) GTEST_SKIP() << *off;

    struct Case {
        const char* what;
        const char* newcomer; // nullptr: the original stays in place
        bool printedInItsSecond; // printed in the second it last changed, which the change time can't tell apart
        bool removed;
    };
    const std::vector<Case> cases = {
        {"a newcomer with other bytes of the same size", "a newcomer!!", false, false},
        {"a newcomer with the very same bytes", "the original", false, false},
        {"a newcomer with the very same bytes, printed in the second", "the original", true, false},
        {"the original itself, untouched", nullptr, false, true},
        {"the original itself, printed in the second it was written", nullptr, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempFolder temp;
        // An ext4 image without birth times.
        test::LoopMountedImage image(temp.path().parent_path() / (temp.path().filename().string() + ".img"),
                                     temp / "vol", "32M", "mkfs.ext4 -q -F -I 128");
        if (!image.mounted()) GTEST_SKIP() << "a loop device can't be mounted here";
        const fs::path home = temp / "vol/home";
        fs::create_directories(home);
        const fs::path original = home / "notes.txt";
        write(original, "the original");
        struct stat st {};
        ASSERT_EQ(::lstat(original.c_str(), &st), 0);
        // The file system keeps whole seconds: past the one it was written in,
        // its change time tells it from anything made since.
        for (struct timespec now {}; !c.printedInItsSecond;) {
            ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
            if (now.tv_sec > st.st_ctim.tv_sec) break;
            ::usleep(20000);
        }
        auto print = platform::itemPrint(original, true);
        ASSERT_TRUE(print);
        ASSERT_FALSE(print->birthKnown()) << "the image keeps birth times";

        // The copy in quarantine, on another volume, as the move made it.
        const fs::path copy = temp.write("data/Quarantine/2026-01-02T03-04-05Z/notes.txt", "the original");
        sameModificationTime(copy, st.st_mtim);
        ActionLog log(temp / "data/Logs", std::nullopt);
        PendingMove move;
        move.kind = PendingMove::Kind::quarantine;
        move.entry = LogEntry(UUID::random(), Date{std::floor(Date::now().secondsSinceReferenceDate)}, "Junk",
                              Destination::quarantine, original.string(), 12, std::nullopt, Outcome::quarantined,
                              std::nullopt, std::nullopt);
        move.entry.destination = copy.string();
        move.from = original.string();
        move.print = print->text();
        move.copyName = std::string(platform::movingPrefix) + "1a2b3c4d5e6f";
        move.copyBegun = Date::now();
        move.copyPrint = platform::itemPrint(copy, true)->text();
        move.removalName = std::string(platform::removingPrefix) + "0f1e2d3c4b5a";
        {
            MoveJournal journal(MoveJournal::folder(log));
            journal.begin(move);
            journal.keep();
        }
        if (c.newcomer) {
            // The original set aside and removed; a new file takes its place and its inode.
            const fs::path aside = home / *move.removalName;
            fs::rename(original, aside);
            fs::remove(aside);
            write(original, c.newcomer);
            if (inodeOf(original) != st.st_ino) GTEST_SKIP() << "the file system gave the new file another inode";
            sameModificationTime(original, st.st_mtim);
        }

        auto recovered = Recovery::recover(log);

        ASSERT_EQ(recovered.size(), 1u); // the copy is in quarantine: the move gets its line
        EXPECT_EQ(fs::exists(original), !c.removed);
        if (c.newcomer) {
            std::ifstream in(original);
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            EXPECT_EQ(text, c.newcomer);
        }
    }
}

// A Put Back from quarantine across volumes onto the image, killed once its
// copy took the item's name (before and after that copy was printed again and
// written down); an app then replaces the file as editors do: it removes it and
// writes 200 KiB of other bytes with the same modification time, and ext4 gives
// the new file the copy's inode. Nothing tells the new file from the copy: the
// quarantined original is not removed for it, and the new file stays as it is.
TEST(RecoveryOnExt4WithoutBirthTimes, ANewFileOnTheCopysFreedInodeKeepsTheQuarantinedOriginal) {
    if (auto off = systemTestsOff()) GTEST_SKIP() << *off;
    for (const bool namedWrittenDown : {false, true}) {
        SCOPED_TRACE(namedWrittenDown ? "the named copy written down" : "killed before the named copy was written down");
        test::TempFolder temp;
        test::LoopMountedImage image(temp.path().parent_path() / (temp.path().filename().string() + ".img"),
                                     temp / "vol", "32M", "mkfs.ext4 -q -F -I 128");
        if (!image.mounted()) GTEST_SKIP() << "a loop device can't be mounted here";
        const std::string original(200 * 1024, 'o');
        const fs::path quarantined = temp.write("data/Quarantine/2026-01-02T03-04-05Z/report.bin", original);
        temp.write("data/Quarantine/2026-01-02T03-04-05Z/permissions.json", "{\"\":420}");
        const fs::path home = temp / "vol/home";
        fs::create_directories(home);
        const fs::path place = home / "report.bin";

        // The steps of the copy across volumes, as the move takes them.
        ActionLog log(temp / "data/Logs", std::nullopt);
        PendingMove move;
        move.kind = PendingMove::Kind::putBack;
        move.entry = LogEntry(UUID::random(), Date{std::floor(Date::now().secondsSinceReferenceDate)}, "Junk",
                              Destination::quarantine, place.string(), 200 * 1024, place.string(), Outcome::putBack,
                              std::nullopt, std::nullopt);
        move.from = quarantined.string();
        move.print = platform::itemPrint(quarantined, true)->text();
        move.copyName = std::string(platform::movingPrefix) + "1a2b3c4d5e6f";
        move.copyBegun = Date::now();
        const fs::path copy = home / *move.copyName;
        write(copy, original);
        struct stat st {};
        ASSERT_EQ(::lstat(quarantined.c_str(), &st), 0);
        sameModificationTime(copy, st.st_mtim);
        auto whole = platform::itemPrint(copy, true);
        ASSERT_TRUE(whole);
        ASSERT_FALSE(whole->birthKnown()) << "the image keeps birth times";
        move.copyPrint = whole->text();
        fs::rename(copy, place);
        if (namedWrittenDown) move.copyNamed = platform::itemPrint(place, true)->text();
        {
            MoveJournal journal(MoveJournal::folder(log));
            journal.begin(move);
            journal.keep();
        }
        const ino_t inode = inodeOf(place);
        fs::remove(place);
        write(place, std::string(200 * 1024, 'n'));
        if (inodeOf(place) != inode) GTEST_SKIP() << "the file system gave the new file another inode";
        sameModificationTime(place, st.st_mtim);

        auto recovered = Recovery::recover(log);

        ASSERT_EQ(recovered.size(), 1u);
        EXPECT_EQ(recovered[0].outcome, Outcome::putBackFailed);
        std::ifstream kept(quarantined), found(place);
        EXPECT_EQ(std::string((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>()), original);
        EXPECT_EQ(std::string((std::istreambuf_iterator<char>(found)), std::istreambuf_iterator<char>()),
                  std::string(200 * 1024, 'n'));
    }
}

/*
 * Runs Executor against a temporary tree that ExecutorFixture sets up. Each test writes files,
 * records them as a ScanItem with scanned, then changes the disk, the fixture's sets or the fake
 * file facts. It then sends planned actions through run or perform and checks the outcomes,
 * reasons, what stays on disk and what the log holds. Several tests copy platform::FileFacts and
 * replace one member (list, values, realPath, keepsBirthTime or renameNoReplace), so that a change
 * lands at one exact read between the check against the scan and the act. The last tests cover the
 * gate, cancelling, a log that breaks mid-run, names that aren't UTF-8, paths past PATH_MAX, Put
 * Back and a run killed midway.
 */
#include "ExecutorFixture.hpp"

#include "OrvoCore/Removal/Quarantine.hpp"
#include "OrvoCore/Text/Fixed/Reasons.hpp"
#include "OrvoCore/Text/S.hpp"
#include "Platform/Tasks.hpp"
#include "Platform/TextServices.hpp"
#include "Platform/Trash.hpp"
#include "Support/DeepFolder.hpp"
#include "Support/EscapedPaths.hpp"
#include "Support/FileTimes.hpp"
#include "Support/KilledRun.hpp"

#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <map>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace orvo;
using namespace orvo::test;
namespace fs = std::filesystem;
using ::testing::HasSubstr;

namespace {

// Copies a fixed text into a std::string, so it can be compared with a LogEntry's optional string
// reason or destination without a type mismatch.
std::string t(std::string_view text) { return std::string(text); }

// Collects the outcome of each entry in report order, so a whole run can be checked against one
// expected vector in a single assertion.
std::vector<Outcome> outcomes(const ActionReport& report) {
    std::vector<Outcome> out;
    for (const auto& e : report.entries) out.push_back(e.outcome);
    return out;
}

} // namespace

// A plain file is moved by rename into the fixture's Trash, so its inode stays the same. Its
// report entry and its single logged line agree, and the gate is free again once the run returns.
TEST(Executor, MovesToTheTrashWithItsInfoAndLogsTheEntryAtOnce) {
    ExecutorFixture f;
    auto file = f.tmp.write("home/a.txt", "aaaa");
    // Taken before the move, so the comparison after it shows the Trash holds the same object
    // rather than a copy.
    const ino_t inode = inodeOf(file);
    ScanItem item = scanned(file);
    // Set by hand, so the check below shows the scan's hash is carried into the entry as it was
    // given.
    item.contentHash = "hash";

    ActionReport report = f.run({planned(item)});

    ASSERT_EQ(report.entries.size(), 1u);
    const LogEntry& e = report.entries[0];
    EXPECT_EQ(e.outcome, Outcome::movedToTrash);
    EXPECT_EQ(e.actionID, report.actionID);
    EXPECT_EQ(e.module, "Junk");
    EXPECT_EQ(e.action, Destination::trash);
    EXPECT_EQ(e.originalPath, file.string());
    EXPECT_EQ(e.size, item.allocatedSize);
    EXPECT_EQ(e.contentHash, "hash");
    EXPECT_EQ(e.destination, (f.trashFiles() / "a.txt").string());
    EXPECT_EQ(e.trashIdentity, FileWalker::identity(f.trashFiles() / "a.txt"));
    // A plain move records no reason, no lock and no fresh copy.
    EXPECT_FALSE(e.reason || e.wasLocked || e.freshCopy);
    EXPECT_FALSE(present(file));
    EXPECT_EQ(inodeOf(f.trashFiles() / "a.txt"), inode);
    // The .trashinfo must hold the original path in the form trashInfoPath gives. It is wrapped in
    // line breaks, so a longer path that merely starts the same way can't match.
    EXPECT_THAT(readFile(f.trashInfo() / "a.txt.trashinfo"),
                HasSubstr("\nPath=" + trashInfoPath(file.string()) + "\n"));
    EXPECT_FALSE(report.logError);
    ASSERT_EQ(f.logged().size(), 1u);
    EXPECT_EQ(f.logged()[0].outcome, Outcome::movedToTrash);
    // running() is empty after the run, so the run gave the gate back.
    EXPECT_FALSE(f.gate->running());
}

// Each case changes the item after its scan in one way and expects one matching reason, with the
// item left as the change made it. The two unchanged cases show that the check lets an untouched
// file and an untouched folder through.
TEST(Executor, ItemsThatChangedSinceTheScanAreSkippedAndStay) {
    struct Case {
        std::string name;
        std::function<void(ExecutorFixture&, const fs::path&)> change; // after the scan
        std::optional<std::string_view> reason;                      // none: acted on
        bool folder = false;
    };
    const Case cases[] = {
        {"resized", [](auto&, const fs::path& p) { std::ofstream(p, std::ios::app) << "more"; }, S::rSizeChanged},
        {"gone", [](auto&, const fs::path& p) { fs::remove(p); }, S::rGone},
        {"now a link",
         [](ExecutorFixture& f, const fs::path& p) {
             fs::remove(p);
             fs::create_symlink(f.tmp.write("elsewhere.txt", "abcd"), p);
         },
         S::rLink},
        {"now a folder",
         [](auto&, const fs::path& p) {
             fs::remove(p);
             fs::create_directory(p);
         },
         S::rKindChanged},
        {"same size, new date",
         [](auto&, const fs::path& p) {
             // Sets both access and modification time to one fixed value and leaves the four bytes
             // as they were, so only the date can show the change.
             const struct timespec later[2] = {{2000000000, 0}, {2000000000, 0}};
             ::utimensat(AT_FDCWD, p.c_str(), later, 0);
         },
         S::rModified},
        // touch -r: what a size and a date can't tell, the object and its change time do
        {"rewritten in place, its size and date given back",
         [](ExecutorFixture& f, const fs::path& p) {
             // Kept so it can be written back after the rewrite. Size and date then look as
             // scanned, and only the content and the change time differ.
             const auto modified = modifiedAt(p);
             // Called with the file's change time from before the rewrite. The case relies on the
             // rewrite leaving a change time the scan never saw, since size and date are given
             // back below.
             afterTheClockMoves(f.tmp / "tick", changedAt(p));
             // Opened for both input and output, so the four bytes are overwritten in place
             // without truncation, and the size stays at four.
             std::ofstream(p, std::ios::in | std::ios::out) << "wxyz";
             setModified(p, modified);
         },
         S::rModified},
        {"another file of its size and date renamed over it",
         [](ExecutorFixture& f, const fs::path& p) {
             // Written into the same parent folder with the same four bytes, so the rename below
             // stays on one volume and puts a new object of equal size at the item's name.
             const fs::path aside = f.tmp.write("home/parent/written-aside", "wxyz");
             // Gives the new file the item's own date, so only the object's identity tells the two
             // apart.
             setModified(aside, modifiedAt(p));
             fs::rename(aside, p);
         },
         S::rModified},
        {"unchanged file", [](auto&, const fs::path&) {}, std::nullopt},
        {"folder grew", [](auto&, const fs::path& p) { std::ofstream(p / "new.txt") << "new"; }, S::rSizeChanged, true},
        {"folder now a file",
         [](auto&, const fs::path& p) {
             fs::remove_all(p);
             std::ofstream(p) << "";
         },
         S::rKindChanged, true},
        {"folder's parent now a link",
         [](ExecutorFixture& f, const fs::path& p) {
             fs::rename(p.parent_path(), f.tmp / "home/moved");
             fs::create_symlink(f.tmp / "home/moved", p.parent_path());
         },
         S::rPathChanged, true},
        {"unchanged folder", [](auto&, const fs::path&) {}, std::nullopt, true},
    };
    // Each case gets a fresh fixture, so one case's changes never reach another.
    for (const auto& c : cases) {
        ExecutorFixture f;
        // For folder cases the item is dir, which holds one four-byte file; otherwise the item is
        // the file itself.
        fs::path item = c.folder ? f.tmp.write("home/parent/dir/x.txt", "abcd").parent_path()
                                 : f.tmp.write("home/parent/x.txt", "abcd");
        ScanItem scan = scanned(item);
        c.change(f, item);
        // Recorded after the change, so a skipped item can be checked to be exactly as the change
        // left it, whether present or gone.
        const bool before = present(item);

        LogEntry e = f.perform(planned(scan));

        if (c.reason) {
            EXPECT_EQ(e.outcome, Outcome::skippedChangedSinceScan) << c.name;
            EXPECT_EQ(e.reason, t(*c.reason)) << c.name;
            EXPECT_EQ(present(item), before) << c.name;
        } else {
            EXPECT_EQ(e.outcome, Outcome::movedToTrash) << c.name;
        }
    }
}

// A link that the scan saw as a link is refused with its own literal reason. A file that was
// replaced by a link after the scan gets S::rLink instead. Neither the link nor its target is
// touched.
TEST(Executor, ALinkTheScanSawAsALinkIsRefusedAsOneNotAsReplaced) {
    ExecutorFixture f;
    auto target = f.tmp.write("home/target.txt", "abcd");
    const fs::path link = f.tmp / "home/link";
    fs::create_symlink(target, link);
    ScanItem asLink = scanned(link);
    // A file replaced by a link holding a path of the same length as its content.
    auto file = f.tmp.write("home/file", std::string(target.string().size(), 'x'));
    // Gives the file a fixed date of its own before it is scanned.
    const struct timespec earlier[2] = {{1600000000, 0}, {1600000000, 0}};
    ::utimensat(AT_FDCWD, file.c_str(), earlier, 0);
    ScanItem asFile = scanned(file);
    // The file's name now holds a link whose stored path has the same length as the file's
    // content. A size comparison alone therefore can't see the swap.
    fs::remove(file);
    fs::create_symlink(target, file);

    LogEntry always = f.perform(planned(asLink));
    LogEntry replaced = f.perform(planned(asFile));

    EXPECT_EQ(always.outcome, Outcome::skippedChangedSinceScan);
    // The link that was scanned as a link is refused with this literal text, not with S::rLink,
    // which is the reason the replaced file gets.
    EXPECT_EQ(always.reason, "is a link");
    EXPECT_EQ(replaced.reason, t(S::rLink));
    EXPECT_TRUE(present(link));
    EXPECT_EQ(readFile(target), "abcd");
}

// An item listed as the link it is (a startup entry read through its link)
// goes itself, to the Trash or into quarantine; what it leads to stays as it
// was. One that leads elsewhere since the scan, or that a file has replaced,
// is left alone.
TEST(Executor, ALinkListedAsOneIsMovedItselfNeverWhatItLeadsTo) {
    ExecutorFixture f;
    auto target = f.tmp.write("elsewhere/target.txt", "abcd");
    auto other = f.tmp.write("elsewhere/other.txt", "efgh");
    const ino_t inode = inodeOf(target);
    // Makes a link in home to target, scans it, and tags it with the target it was listed through.
    // The executor then acts on the link itself.
    auto listed = [&](const std::string& name) {
        const fs::path link = f.tmp / "home" / name;
        fs::create_directories(link.parent_path());
        fs::create_symlink(target, link);
        ScanItem item = scanned(link);
        // The tag holds where the link led at scan time. The repointed case below shows that a
        // link which now leads elsewhere is skipped.
        item.tags[ScanItem::linkTag] = target.native();
        return std::pair{link, item};
    };
    const auto [trashed, trashItem] = listed("trashed");
    const auto [kept, keptItem] = listed("quarantined");
    const auto [repointed, repointedItem] = listed("repointed");
    const auto [replaced, replacedItem] = listed("replaced");
    // Repointed keeps its name but now leads to other. Replaced becomes a regular file whose
    // content is target's path, so its size equals the link's stored path length.
    fs::remove(repointed);
    fs::create_symlink(other, repointed);
    fs::remove(replaced);
    f.tmp.write(replaced, target.native());

    EXPECT_EQ(f.perform(planned(trashItem)).outcome, Outcome::movedToTrash);
    const LogEntry quarantined = f.perform(planned(keptItem, Destination::quarantine));
    EXPECT_EQ(quarantined.outcome, Outcome::quarantined);
    EXPECT_EQ(f.perform(planned(repointedItem)).outcome, Outcome::skippedChangedSinceScan);
    EXPECT_EQ(f.perform(planned(replacedItem)).outcome, Outcome::skippedChangedSinceScan);

    // The link in the Trash still reads back to target, which shows the link moved and not the
    // file it leads to.
    EXPECT_FALSE(present(trashed));
    EXPECT_EQ(fs::read_symlink(f.trashFiles() / "trashed"), target);
    EXPECT_FALSE(present(kept));
    // The quarantined entry's destination is the link's new place, and it also still leads to
    // target.
    EXPECT_EQ(fs::read_symlink(quarantined.destination.value_or("")), target);
    EXPECT_EQ(fs::read_symlink(repointed), other);
    EXPECT_EQ(readFile(replaced), target.native());
    // Target keeps its inode and its content: nothing was done through any of the links.
    EXPECT_EQ(inodeOf(target), inode);
    EXPECT_EQ(readFile(target), "abcd");
}

// With modified cleared, a later date on disk is not a reason to refuse, and the file is moved.
TEST(Executor, AFileScannedWithoutADateIsNotComparedByDate) {
    ExecutorFixture f;
    auto file = f.tmp.write("home/x.txt", "abcd");
    ScanItem item = scanned(file);
    item.modified.reset();
    const struct timespec later[2] = {{2000000000, 0}, {2000000000, 0}};
    ::utimensat(AT_FDCWD, file.c_str(), later, 0);

    EXPECT_EQ(f.perform(planned(item)).outcome, Outcome::movedToTrash);
}

// Permanent deletion is refused for a file in home. It is accepted in a place marked as having no
// Trash, both for a file and for a folder that holds a link.
TEST(Executor, PermanentDeletionOnlyWhereItIsAllowed) {
    ExecutorFixture f;
    auto ordinary = f.tmp.write("home/keep.txt", "keep");
    auto noTrash = f.tmp.write("usb/old.txt", "old");
    f.tmp.write("usb/folder/inner/x.txt", "x");
    fs::create_symlink(f.tmp.write("home/target.txt", "target"), f.tmp / "usb/folder/link");
    // withoutTrash marks usb as a place with no Trash, where permanent deletion is accepted.
    f.withoutTrash.insert((f.tmp / "usb").string());
    // The prepare hook's note is appended in parentheses to the refusal's reason, as the first
    // expectation shows.
    Executor::Hooks hooks{.prepare = [](const ScanItem&) { return std::optional<std::string>("closed it"); }};

    LogEntry refused = f.perform(planned(scanned(ordinary), Destination::permanentlyDelete), hooks);
    EXPECT_EQ(refused.outcome, Outcome::failed);
    EXPECT_EQ(refused.reason, t(S::rPermanentNotPermitted) + " (closed it)");
    EXPECT_EQ(readFile(ordinary), "keep");

    LogEntry deleted = f.perform(planned(scanned(noTrash), Destination::permanentlyDelete));
    EXPECT_EQ(deleted.outcome, Outcome::permanentlyDeleted);
    // A deletion's destination holds the fixed deleted text rather than a path.
    EXPECT_EQ(deleted.destination, t(S::rPermanentlyDeleted));
    EXPECT_FALSE(deleted.reason);
    EXPECT_FALSE(present(noTrash));

    LogEntry folder = f.perform(planned(scanned(f.tmp / "usb/folder"), Destination::permanentlyDelete));
    EXPECT_EQ(folder.outcome, Outcome::permanentlyDeleted);
    EXPECT_FALSE(present(f.tmp / "usb/folder"));
    // Removing the folder removed the link inside it; the file the link pointed to is untouched.
    EXPECT_EQ(readFile(f.tmp / "home/target.txt"), "target"); // the link inside went, not its target
}

// A folder of the item swapped for an outside one after the check, just before
// the remover lists the folder above it: the deletion never enters it, the
// outside files stay, and the item is logged as not deleted completely.
TEST(Executor, APermanentDeletionNeverEntersAFolderSwappedInAfterItsCheck) {
    ExecutorFixture f;
    f.withoutTrash.insert((f.tmp / "usb").string());
    // Builds usb/item/d1/…/d10, with three four-byte files at each of the ten levels.
    fs::path folder = "usb/item";
    for (int level = 1; level <= 10; ++level) {
        folder /= "d" + std::to_string(level);
        for (int k = 0; k < 3; ++k) f.tmp.write(folder / ("f" + std::to_string(k)), "item");
    }
    const fs::path level10 = f.tmp / folder, level9 = level10.parent_path();
    // Six files outside the item, more than level 10's three. They later take level 10's name, so
    // any deletion or move that entered them would show.
    for (int k = 0; k < 6; ++k) f.tmp.write("usb/outside/theirs" + std::to_string(k), "theirs");
    const ScanItem item = scanned(f.tmp / "usb/item");
    // Counts listings of level 9. The swap is made at the second one: the check lists level 9
    // first and the remover lists it second.
    int listings = 0;
    const platform::FileFacts& base = f.files;
    // A copy of the fixture's facts with only list replaced; every other member still answers as
    // the fixture's does.
    platform::FileFacts files = base;
    files.list = [&](const platform::Place& p) {
        // The check lists it first; the remover second.
        if (p.path == level9.string() && ++listings == 2) {
            // rename(2) is called inside the hook, so the swap takes place within the listing
            // call, before base.list reads level 9.
            EXPECT_EQ(::rename(level10.c_str(), (f.tmp / "away").c_str()), 0);
            EXPECT_EQ(::rename((f.tmp / "usb/outside").c_str(), level10.c_str()), 0);
        }
        return base.list(p);
    };
    // Built directly with the altered facts, so the wrapped list is the one the executor calls.
    const Executor executor(f.log, f.gate, f.environment, f.settings, f.exclusions, files);

    const ActionReport report = executor.run({planned(item, Destination::permanentlyDelete)}, "Junk");

    // Exactly two listings of level 9. A third would mean the remover went back into level 9 after
    // the swap.
    EXPECT_EQ(listings, 2);
    ASSERT_EQ(report.entries.size(), 1u);
    EXPECT_EQ(report.entries[0].outcome, Outcome::failed);
    // The reason names the replaced folder by its path relative to the item, which here is all ten
    // levels.
    EXPECT_EQ(report.entries[0].reason, "“item” couldn't be deleted completely: “d1/d2/d3/d4/d5/d6/d7/d8/d9/d10” "
                                        "inside it couldn't be removed (it was replaced while it was being deleted).");
    EXPECT_EQ(f.logged().at(0).outcome, Outcome::failed);
    // All six outside files still hold their content under level 10's name.
    for (int k = 0; k < 6; ++k) EXPECT_EQ(readFile(level10 / ("theirs" + std::to_string(k))), "theirs");
}

namespace {

// An item ten folders deep with three files at each level, and beside it a
// folder that is not the item's, whose six files hold more than level 10's three.
struct SwappedFolder {
    ExecutorFixture f;
    // item is the folder acted on. level9 and level10 are its two deepest folders. outside holds
    // the six files that a swap puts in level 10's place.
    fs::path item, level9, level10, outside;

    SwappedFolder() {
        // usb is marked as having no Trash, so a permanent deletion of the item is accepted there.
        f.withoutTrash.insert((f.tmp / "usb").string());
        fs::path folder = "usb/item";
        for (int level = 1; level <= 10; ++level) {
            folder /= "d" + std::to_string(level);
            for (int k = 0; k < 3; ++k) f.tmp.write(folder / ("f" + std::to_string(k)), "item");
        }
        item = f.tmp / "usb/item";
        level10 = f.tmp / folder;
        level9 = level10.parent_path();
        outside = f.tmp / "usb/outside";
        for (int k = 0; k < 6; ++k) f.tmp.write(outside / ("theirs" + std::to_string(k)), "theirs");
    }

    // Level 10 goes away, and the outside folder takes its name.
    void swap() const {
        // Level 10 moves to tmp/away with the item's own three files. Then outside takes its name.
        // Both renames stay within the temporary tree.
        EXPECT_EQ(::rename(level10.c_str(), (f.tmp / "away").c_str()), 0);
        EXPECT_EQ(::rename(outside.c_str(), level10.c_str()), 0);
    }

    // The outside folder's files that still hold what they held, wherever the folder stands now.
    int outsideFilesKept() const {
        int kept = 0;
        // Walks the whole temporary tree, so the files are found wherever a deletion, a move or
        // the swap left the folder.
        for (const auto& e : fs::recursive_directory_iterator(f.tmp.path()))
            if (e.path().filename().string().starts_with("theirs") && readFile(e.path()) == "theirs") ++kept;
        return kept;
    }
};

} // namespace

// The outside folder swapped for level 10 at each read of the item through the
// file facts, from its check against the scan to the act: a swap the check
// reads changes the item's size and is refused as changed; after the check, a
// deletion never enters the swapped-in folder, and a quarantine on one volume or
// across volumes never keeps it: the outside files stay where the swap put them,
// all of them, and the item is never logged as deleted or quarantined.
TEST(Executor, AFolderSwappedInAtAnyReadIsNeverEmptiedNorMovedAway) {
    // The seven reads at which the swap can be made, in the order the executor reaches them.
    enum class At { checkBeforeLevel9, checkAfterLevel9, checkAfterLevel10, afterCheck, print, removalListing, rename };
    struct Case {
        const char* when;
        At at;
        bool checkPasses;
    };
    // Swaps made before the check has listed level 10 put six files where three were counted, so
    // the check sees a new size and refuses. From level 10's listing on, the check has already
    // counted the item's own files and passes.
    const Case cases[] = {
        {"as the check is about to list level 9", At::checkBeforeLevel9, false},
        {"once the check has listed level 9", At::checkAfterLevel9, false},
        {"once the check has listed level 10", At::checkAfterLevel10, true},
        {"at the first read after the check", At::afterCheck, true},
        {"as the move's print is taken", At::print, true},
        {"as level 9 is listed again to be emptied or its modes recorded", At::removalListing, true},
        {"right before the rename", At::rename, true},
    };
    struct Way {
        const char* name;
        Destination destination;
        bool acrossVolumes;
    };
    // Deletion, a quarantine on the item's volume, and a quarantine across volumes. The
    // cross-volume case is made by marking usb as another volume in the facts.
    const Way ways[] = {{"deleted", Destination::permanentlyDelete, false},
                        {"quarantined on its volume", Destination::quarantine, false},
                        {"quarantined across volumes", Destination::quarantine, true}};
    // Level 10's path relative to the item, as it appears in the deletion's reason.
    const std::string d10 = "d1/d2/d3/d4/d5/d6/d7/d8/d9/d10";
    for (const Way& way : ways) {
        for (const Case& c : cases) {
            const bool deletes = way.destination == Destination::permanentlyDelete;
            if ((c.at == At::print || c.at == At::rename) && deletes) continue; // no such read
            SCOPED_TRACE(std::string(way.name) + ", swapped " + c.when);
            SwappedFolder tree;
            if (way.acrossVolumes) tree.f.files.otherVolume.insert((tree.f.tmp / "usb").string());
            // Scanned through the fixture's facts, so the otherVolume mark applies to the scan as
            // well as to the act.
            const ScanItem item = scanned(tree.item, tree.f.files);
            int level9Listings = 0, realPaths = 0;
            bool swapped = false;
            // Makes the swap at most once, on the first read whose condition holds, so later reads
            // never undo or repeat it.
            auto swapIf = [&](bool now) {
                if (!now || swapped) return;
                swapped = true;
                tree.swap();
            };
            const platform::FileFacts& base = tree.f.files;
            platform::FileFacts files = base;
            files.list = [&](const platform::Place& p) {
                // The check lists each folder first, the remover or the record of modes second.
                const bool level9 = p.path == tree.level9.string();
                if (level9) ++level9Listings;
                // These two swaps come before base.list reads level 9. The two calls after
                // base.list make the swap just past the check's own reads of level 9 and of level
                // 10.
                swapIf(level9 && level9Listings == 1 && c.at == At::checkBeforeLevel9);
                swapIf(level9 && level9Listings == 2 && c.at == At::removalListing);
                auto listing = base.list(p);
                swapIf(level9 && level9Listings == 1 && c.at == At::checkAfterLevel9);
                swapIf(p.path == tree.level10.string() && c.at == At::checkAfterLevel10);
                return listing;
            };
            files.realPath = [&](const std::string& path) {
                // Asked once before the check's walk and once right after it.
                if (path == tree.item.string()) swapIf(++realPaths == 2 && c.at == At::afterCheck);
                return base.realPath(path);
            };
            files.keepsBirthTime = [&](const platform::Place& p) {
                // keepsBirthTime asked about the item marks the moment a quarantine takes the
                // move's print.
                swapIf(p.path == tree.item.string() && c.at == At::print);
                return base.keepsBirthTime(p);
            };
            files.renameNoReplace = [&](const platform::Place& from, const platform::Place& to) {
                // The rename of the item is the last point a quarantine reaches before the item
                // leaves its place.
                swapIf(from.path == tree.item.string() && c.at == At::rename);
                return base.renameNoReplace(from, to);
            };
            const Executor executor(tree.f.log, tree.f.gate, tree.f.environment, tree.f.settings, tree.f.exclusions, files);

            const ActionReport report = executor.run({planned(item, way.destination)}, "Junk");

            // Every case reached its read point, so the swap really happened in each.
            EXPECT_TRUE(swapped);
            EXPECT_EQ(tree.outsideFilesKept(), 6);
            // theirs0 under level 10's name shows that the swapped-in folder was not carried off
            // with the item.
            EXPECT_EQ(readFile(tree.level10 / "theirs0"), "theirs"); // where the swap put it
            ASSERT_EQ(report.entries.size(), 1u);
            const LogEntry& e = report.entries[0];
            ASSERT_EQ(tree.f.logged().size(), 1u);
            EXPECT_EQ(tree.f.logged()[0].outcome, e.outcome);
            // Refused cases end here: the item's own files are still present and nothing was done.
            if (!c.checkPasses) {
                EXPECT_EQ(e.outcome, Outcome::skippedChangedSinceScan);
                EXPECT_EQ(e.reason, t(S::rSizeChanged));
                EXPECT_TRUE(present(tree.item / "d1/f0"));
                continue;
            }
            EXPECT_EQ(e.outcome, Outcome::failed);
            if (deletes) {
                EXPECT_EQ(e.reason, "“item” couldn't be deleted completely: “" + d10 +
                                        "” inside it couldn't be removed (it was replaced while it was being deleted).");
            } else {
                // The item stays at its place, the swapped-in folder in it as the swap left it.
                EXPECT_TRUE(present(tree.item / "d1/f0"));
                // A quarantine on one volume and one across volumes give different texts, but both
                // name the replacement.
                EXPECT_THAT(e.reason.value_or(""), HasSubstr(way.acrossVolumes ? "it was replaced while it was being moved"
                                                                              : "a folder inside it was replaced while it "
                                                                                "was being moved; it stays where it was"));
                // Nothing was left in the quarantine folder under the catalog home by the failed
                // attempt.
                EXPECT_EQ(countIn(Quarantine::folder(tree.f.settings.catalogHome)), 0u);
            }
        }
    }
}

// What changes between the scan and the act without changing the item's size:
// a folder of the same size put in place of one the scan saw, the item itself
// so replaced, an empty folder made in it. Each is refused as changed before
// anything is entered, emptied or moved, for a deletion and for a quarantine on
// the item's volume or across volumes; left as scanned, each is carried out.
TEST(Executor, AFolderTheScanDidntSeeIsRefusedBeforeAnythingIsTouched) {
    // none is the control. The other three changes keep every file size the same, so only the
    // folder structure differs.
    enum class Change { none, swappedInside, swappedItem, madeInside };
    struct Case {
        const char* name;
        Change change;
    };
    const Case cases[] = {{"nothing changed", Change::none},
                          {"a same-size folder in place of level 10", Change::swappedInside},
                          {"a same-size copy in place of the item", Change::swappedItem},
                          {"an empty folder made inside", Change::madeInside}};
    struct Way {
        const char* name;
        Destination destination;
        bool acrossVolumes;
        Outcome done;
    };
    const Way ways[] = {{"deleted", Destination::permanentlyDelete, false, Outcome::permanentlyDeleted},
                        {"quarantined on its volume", Destination::quarantine, false, Outcome::quarantined},
                        {"quarantined across volumes", Destination::quarantine, true, Outcome::quarantined}};
    for (const Way& way : ways) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(way.name) + ", " + c.name);
            SwappedFolder tree;
            if (way.acrossVolumes) tree.f.files.otherVolume.insert((tree.f.tmp / "usb").string());
            // Level 10's three files of four bytes, and someone else's three of four bytes.
            for (int k = 0; k < 3; ++k) tree.f.tmp.write("usb/same/mine" + std::to_string(k), "mine");
            // A full recursive copy of the item, equal in size throughout, which is renamed into
            // the item's place in one of the cases.
            fs::copy(tree.item, tree.f.tmp / "usb/copy", fs::copy_options::recursive);
            const ScanItem item = scanned(tree.item, tree.f.files);
            // A file that must still hold its content afterwards: in the folder put in place of
            // level 10, in the moved-away original, or in the item itself.
            const fs::path kept = c.change == Change::swappedInside ? tree.level10 / "mine0"
                                  : c.change == Change::swappedItem ? tree.f.tmp / "away/d1/f0"
                                                                    : tree.item / "d1/f0";
            switch (c.change) {
            case Change::none:
                break;
            case Change::swappedInside:
                ASSERT_EQ(::rename(tree.level10.c_str(), (tree.f.tmp / "away").c_str()), 0);
                ASSERT_EQ(::rename((tree.f.tmp / "usb/same").c_str(), tree.level10.c_str()), 0);
                break;
            case Change::swappedItem:
                ASSERT_EQ(::rename(tree.item.c_str(), (tree.f.tmp / "away").c_str()), 0);
                ASSERT_EQ(::rename((tree.f.tmp / "usb/copy").c_str(), tree.item.c_str()), 0);
                break;
            case Change::madeInside:
                // An empty folder adds no file bytes, so only the set of folders has changed.
                fs::create_directory(tree.item / "d1/new");
                break;
            }
            const Executor executor(tree.f.log, tree.f.gate, tree.f.environment, tree.f.settings, tree.f.exclusions,
                                    tree.f.files);

            const ActionReport report = executor.run({planned(item, way.destination)}, "Junk");

            ASSERT_EQ(report.entries.size(), 1u);
            const LogEntry& e = report.entries[0];
            if (c.change == Change::none) {
                // The reason is streamed out, so a control case that fails says why.
                EXPECT_EQ(e.outcome, way.done) << e.reason.value_or("");
                EXPECT_FALSE(present(tree.item));
                continue;
            }
            EXPECT_EQ(e.outcome, Outcome::skippedChangedSinceScan);
            // One reason for all three changes, which shows they are caught by comparing folders
            // and not by sizes.
            EXPECT_EQ(e.reason, "its folders changed since scan");
            EXPECT_EQ(readFile(kept), c.change == Change::swappedInside ? "mine" : "item");
            // A level that none of the changes touched is still intact.
            EXPECT_EQ(readFile(tree.item / "d1/d2/f0"), "item");
            EXPECT_EQ(tree.outsideFilesKept(), 6);
            EXPECT_EQ(countIn(Quarantine::folder(tree.f.settings.catalogHome)), 0u);
        }
    }
}

// The same swap made by another thread at whatever moment it comes to once the
// check has begun, each trial letting the run go a little further first: the
// outside folder's files all stay, and a swap that landed is never logged as
// deleted or quarantined.
TEST(Executor, AFolderSwappedInByAnotherThreadIsNeverDeletedNorQuarantined) {
    // Forty trials per destination. Each delays the swapper by trial × 20 microseconds after the
    // signal, from 0 up to 780.
    constexpr int trials = 40;
    for (const Destination destination : {Destination::permanentlyDelete, Destination::quarantine}) {
        int swaps = 0;
        for (int trial = 0; trial < trials; ++trial) {
            SCOPED_TRACE(trial);
            SwappedFolder tree;
            const ScanItem item = scanned(tree.item, tree.f.files);
            std::atomic<bool> go = false;
            bool swapped = false;
            std::thread swapper([&] {
                // Blocks until the first listing of the item sets go, or until the run is over.
                go.wait(false);
                std::this_thread::sleep_for(std::chrono::microseconds(trial * 20));
                // Counts as landed only if both renames succeed. Once the run has removed or moved
                // the item, the first rename fails, and the swap doesn't count.
                swapped = ::rename(tree.level10.c_str(), (tree.f.tmp / "away").c_str()) == 0 &&
                          ::rename(tree.outside.c_str(), tree.level10.c_str()) == 0;
            });
            const platform::FileFacts& base = tree.f.files;
            platform::FileFacts files = base;
            files.list = [&](const platform::Place& p) {
                // exchange returns the previous value, so only the first listing of the item wakes
                // the swapper.
                if (p.path == tree.item.string() && !go.exchange(true)) go.notify_one();
                return base.list(p);
            };
            const Executor executor(tree.f.log, tree.f.gate, tree.f.environment, tree.f.settings, tree.f.exclusions,
                                    files);

            const ActionReport report = executor.run({planned(item, destination)}, "Junk");
            // Set again after the run, so the swapper wakes even if the item was never listed, and
            // join can't block forever.
            go = true;
            go.notify_one();
            swapper.join();

            // The bool adds as 0 or 1.
            swaps += swapped;
            EXPECT_EQ(tree.outsideFilesKept(), 6);
            ASSERT_EQ(report.entries.size(), 1u);
            // Only a swap that landed forbids a success outcome. A trial in which the run finished
            // first may end either way.
            if (swapped) {
                EXPECT_NE(report.entries[0].outcome, Outcome::permanentlyDeleted);
                EXPECT_NE(report.entries[0].outcome, Outcome::quarantined);
            }
        }
        // Printed so it can be seen how many trials hit the window. No expectation depends on the
        // count.
        std::cout << "[ measured ] " << rawValue(destination) << ": " << swaps << " of " << trials
                  << " swaps landed before the item was done\n";
    }
}

// Entries that come and go inside an item while it is checked and deleted (a
// program's temporary files, empty, so the item's size holds), forced through
// the file facts, and a folder inside it that can't be read: what is gone is
// passed over, and a folder that appeared or can't be read fails the item with
// its own reason, never blaming one of its siblings.
TEST(Executor, WhatComesAndGoesInsideAnItemFailsItOnlyWithTheTrueReason) {
    // Which read of the entry triggers the change. The check makes the first look or listing and
    // the remover the second; unreadable makes no change at all.
    enum class Read { checkLooks, checkLists, removerLooks, removerLists, unreadable };
    struct Case {
        const char* what;
        Destination destination;
        Read read;
        const char* entry; // below the item
        std::function<void(const fs::path&)> change;
        Outcome outcome;
        std::string reason; // empty for none
    };
    // gone removes the entry with everything below it. made adds new-folder beside the entry, in
    // the same parent.
    const auto gone = [](const fs::path& p) { fs::remove_all(p); };
    const auto made = [](const fs::path& p) { fs::create_directory(p.parent_path() / "new-folder"); };
    const Destination del = Destination::permanentlyDelete, aside = Destination::quarantine;
    const Case cases[] = {
        {"a temporary file gone as the check looks at it", del, Read::checkLooks, "tmp-file", gone,
         Outcome::permanentlyDeleted, ""},
        {"a temporary folder gone as the check lists it", del, Read::checkLists, "tmp-folder", gone,
         Outcome::permanentlyDeleted, ""},
        {"a temporary folder gone as the check lists it, in quarantine", aside, Read::checkLists, "tmp-folder", gone,
         Outcome::quarantined, ""},
        {"a temporary file gone as the remover looks at it", del, Read::removerLooks, "tmp-file", gone,
         Outcome::permanentlyDeleted, ""},
        {"a temporary folder gone as the remover opens it", del, Read::removerLists, "tmp-folder", gone,
         Outcome::permanentlyDeleted, ""},
        {"a folder made after the check", del, Read::removerLists, "a", made, Outcome::failed,
         "“cache” couldn't be deleted completely: “new-folder” inside it couldn't be removed (it appeared while it "
         "was being deleted)."},
        {"a folder of the user's own that can't be read", del, Read::unreadable, "a", {}, Outcome::failed,
         "“cache” couldn't be deleted: “a” inside it couldn't be read (Permission denied)."},
        {"a folder of the user's own that can't be read, in quarantine", aside, Read::unreadable, "a", {},
         Outcome::failed, "“cache” couldn't be put in quarantine: “a” inside it couldn't be read (Permission denied)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ExecutorFixture f;
        f.withoutTrash.insert((f.tmp / "usb").string());
        const fs::path item = f.tmp / "usb/cache";
        // Three folders, each holding one four-byte file, next to two empty temporary entries.
        // Since those are empty, their disappearance leaves the item's size as scanned.
        for (const char* file : {"a/f", "b/f", "z/f"}) f.tmp.write(fs::path("usb/cache") / file, "kept");
        f.tmp.write("usb/cache/tmp-file", "");
        f.tmp.write("usb/cache/tmp-folder/x", "");
        const std::string at = (item / c.entry).string();
        if (c.read == Read::unreadable) f.files.unreadable[at] = EACCES; // to the scan as well
        const ScanItem scannedItem = scanned(item, f.files);
        // The check reads each entry first, the remover second; a folder made
        // after the check is made as the remover lists the folder it is in.
        const std::string listedAt = c.change && c.read == Read::removerLists && c.entry == std::string("a")
                                         ? item.string()
                                         : at;
        // Per-path counts of values and list calls, to tell the check's read (1) from the
        // remover's (2).
        std::map<std::string, int> looks, lists;
        const platform::FileFacts& base = f.files;
        platform::FileFacts files = base;
        files.values = [&](const platform::Place& p) {
            // The count is raised before the comparison, so the first call for a path sees n == 1.
            const int n = ++looks[std::string(p.path)];
            if (p.path == at && c.change &&
                ((c.read == Read::checkLooks && n == 1) || (c.read == Read::removerLooks && n == 2)))
                c.change(at);
            return base.values(p);
        };
        files.list = [&](const platform::Place& p) {
            const int n = ++lists[std::string(p.path)];
            if (p.path == listedAt && c.change &&
                ((c.read == Read::checkLists && n == 1) || (c.read == Read::removerLists && n == 2)))
                c.change(at);
            return base.list(p);
        };
        const Executor executor(f.log, f.gate, f.environment, f.settings, f.exclusions, files);

        // perform handles one item with a fresh action ID and the module name, outside a run.
        const LogEntry e = executor.perform(planned(scannedItem, c.destination), UUID::random(), "Junk");

        EXPECT_EQ(e.outcome, c.outcome);
        EXPECT_EQ(e.reason.value_or(""), c.reason);
        // A case expected to succeed leaves no item; a failed case leaves it in place.
        const bool done = c.outcome != Outcome::failed;
        EXPECT_EQ(present(item), !done);
        if (c.read == Read::unreadable) {
            // Refused before anything was touched.
            for (const char* file : {"a/f", "b/f", "z/f", "tmp-file"}) EXPECT_TRUE(present(item / file)) << file;
        }
    }
}

// With insideInterval at 0, a folder of 606 entries reports its check and its removal every 64
// entries. A one-file item at the default pace reports nothing.
TEST(Executor, ABigFolderTellsHowFarItsCheckAndRemovalHaveGot) {
    ExecutorFixture f;
    // 600 files and 6 folders inside, on a volume without a Trash.
    for (int folder = 0; folder < 6; ++folder)
        for (int file = 0; file < 100; ++file)
            f.tmp.write("usb/big/" + std::to_string(folder) + "/" + std::to_string(file), "x");
    const auto small = f.tmp.write("usb/small/one", "1");
    f.withoutTrash.insert((f.tmp / "usb").string());
    Executor executor = f.executor();
    executor.insideInterval = 0; // every 64 entries, so the test needn't wait
    std::vector<Executor::Inside> told;
    std::vector<int64_t> itemsDone;
    ActionReport report = executor.run(
        {planned(scanned(f.tmp / "usb/big"), Destination::permanentlyDelete),
         planned(scanned(f.tmp / "usb/small"), Destination::permanentlyDelete)},
        "Trash", {}, [&](int64_t done, int64_t) { itemsDone.push_back(done); },
        [&](const Executor::Inside& inside) {
            EXPECT_TRUE(itemsDone.empty()) << "only the big item tells";
            told.push_back(inside);
        });
    ASSERT_EQ(report.count(Outcome::permanentlyDeleted), 2);
    EXPECT_FALSE(present(f.tmp / "usb/big"));
    EXPECT_FALSE(present(small));

    using Stage = Executor::Inside::Stage;
    std::vector<Executor::Inside> checking, removing;
    for (const auto& inside : told) (inside.stage == Stage::checking ? checking : removing).push_back(inside);
    // 606 entries make 9 full steps of 64 (606 / 64 = 9 in integer division), and the last step
    // lands at 9 × 64 = 576.
    ASSERT_EQ(checking.size(), 606u / 64);
    ASSERT_EQ(removing.size(), 606u / 64);
    EXPECT_EQ(told.front(), (Executor::Inside{Stage::checking, 64, 0}));
    EXPECT_EQ(checking.back().done, 576);
    // Removal reports carry the total that the check counted, 606; the check's own reports carry 0
    // there.
    EXPECT_EQ(removing.front(), (Executor::Inside{Stage::removing, 64, 606}));
    EXPECT_EQ(removing.back(), (Executor::Inside{Stage::removing, 576, 606}));
    // Within a stage, the done count only goes up from one report to the next.
    for (std::size_t i = 1; i < told.size(); ++i) {
        if (told[i].stage == told[i - 1].stage) {
            EXPECT_GT(told[i].done, told[i - 1].done);
        }
    }

    // At the default pace an item done in a moment tells nothing.
    f.tmp.write("usb/quick/a", "a");
    int quick = 0;
    f.executor().run({planned(scanned(f.tmp / "usb/quick"), Destination::permanentlyDelete)}, "Trash", {}, {},
                     [&](const Executor::Inside&) { ++quick; });
    EXPECT_EQ(quick, 0);
}

TEST(Executor, AnItemAlreadyInTheUsersTrashIsDeletedAtOnce) {
    ExecutorFixture f;
    auto inTrash = f.tmp.write("data/Trash/files/old.txt", "old");
    ScanItem item = scanned(inTrash);
    // Marked as already in the Trash, so permanent deletion is accepted even though home is not a
    // place without a Trash.
    item.removalClass = RemovalClass::trashed;

    EXPECT_EQ(f.perform(planned(item, Destination::permanentlyDelete)).outcome, Outcome::permanentlyDeleted);
    EXPECT_FALSE(present(inTrash));
}

// Without the opt-in, a locked item is skipped. With it, the item is unlocked, moved and recorded
// as locked, and Put Back locks it again.
TEST(Executor, LockedItemsNeedTheOptInAndComeBackLocked) {
    ExecutorFixture f;
    auto file = f.tmp.write("home/locked.txt", "data");
    f.files.locked.insert(file.string());
    ScanItem item = scanned(file);

    LogEntry skipped = f.perform(planned(item));
    EXPECT_EQ(skipped.outcome, Outcome::skippedLocked);
    EXPECT_EQ(skipped.reason, "locked");
    EXPECT_TRUE(present(file));

    // The third argument of planned is the opt-in to act on locked items.
    ActionReport report = f.run({planned(item, Destination::trash, true)});
    const LogEntry& moved = report.entries.at(0);
    EXPECT_EQ(moved.outcome, Outcome::movedToTrash);
    EXPECT_EQ(moved.wasLocked, true);
    EXPECT_EQ(f.logged().at(0).wasLocked, true);
    EXPECT_FALSE(f.files.locked.contains(file.string())); // unlocked to move it, and it stays so in the Trash
    EXPECT_FALSE(present(file));

    ActionReport back = f.executor().putBackAll(report);
    EXPECT_EQ(back.entries.at(0).outcome, Outcome::putBack);
    EXPECT_EQ(readFile(file), "data");
    EXPECT_TRUE(f.files.locked.contains(file.string()));
}

TEST(Executor, ALockThatCantBeLiftedIsReportedAndTheItemStays) {
    ExecutorFixture f;
    auto file = f.tmp.write("home/locked.txt", "data");
    f.files.locked.insert(file.string());
    // lockFailures makes unlocking this path fail with EPERM, whose system text ends up in the
    // reason.
    f.files.lockFailures[file.string()] = EPERM;

    LogEntry e = f.perform(planned(scanned(file), Destination::trash, true));

    EXPECT_EQ(e.outcome, Outcome::failed);
    EXPECT_EQ(e.reason, "“locked.txt” couldn't be unlocked: Operation not permitted.");
    EXPECT_TRUE(present(file));
    EXPECT_TRUE(f.files.locked.contains(file.string()));
}

TEST(Executor, AFolderWithALockedItemInsideIsNeverDeletedAtOnce) {
    ExecutorFixture f;
    auto inner = f.tmp.write("usb/dir/locked.txt", "x");
    f.files.locked.insert(inner.string());
    f.withoutTrash.insert((f.tmp / "usb").string());
    ScanItem item = scanned(f.tmp / "usb/dir");

    // Run once without the opt-in and once with it. A locked entry inside blocks the folder either
    // way.
    LogEntry without = f.perform(planned(item, Destination::permanentlyDelete));
    LogEntry with = f.perform(planned(item, Destination::permanentlyDelete, true));

    for (const auto& e : {without, with}) {
        EXPECT_EQ(e.outcome, Outcome::skippedLocked);
        EXPECT_EQ(e.reason, t(S::rLockedInside));
    }
    EXPECT_TRUE(present(inner));
}

TEST(Executor, RefusedAndUnchangedItemsKeepTheirLock) {
    ExecutorFixture f;
    auto file = f.tmp.write("home/locked.txt", "data");
    f.files.locked.insert(file.string());

    // Permanent deletion in home is refused. The refusal leaves the lock in place and wasLocked
    // unset.
    LogEntry e = f.perform(planned(scanned(file), Destination::permanentlyDelete, true));

    EXPECT_EQ(e.outcome, Outcome::failed);
    EXPECT_TRUE(f.files.locked.contains(file.string()));
    EXPECT_FALSE(e.wasLocked);
}

TEST(Executor, ProtectedPlacesAndMountsAreRefused) {
    struct Case {
        std::string name;
        fs::path file;   // made for the case
        fs::path target; // the item acted on
        std::function<void(ExecutorFixture&)> setup;
        std::string_view reason;
        // system cases mark the item's safety as system after the scan, rather than through the
        // file tree.
        bool system = false;
    };
    const Case cases[] = {
        {"system item", "home/sys.txt", "home/sys.txt", [](auto&) {}, S::rProtected, true},
        {"bookkeeping folder", "usb/.Trashes/x", "usb/.Trashes", [](auto&) {}, S::rProtected},
        {"a volume's own Trash", "usb/.Trash-1000/x", "usb/.Trash-1000", [](auto&) {}, S::rProtected},
        {"a volume's shared Trash", "usb/.Trash/1000/files/x", "usb/.Trash", [](auto&) {}, S::rProtected},
        {"under an excluded folder", "home/private/x.txt", "home/private/x.txt",
         [](ExecutorFixture& f) { f.exclusions.userPaths.push_back(f.tmp / "home/private"); }, S::rProtected},
        {"holding an excluded folder", "home/outer/private/x.txt", "home/outer",
         [](ExecutorFixture& f) { f.exclusions.userPaths.push_back(f.tmp / "home/outer/private"); }, S::rProtected},
        {"holding a mount", "home/box/mnt/x.txt", "home/box",
         [](ExecutorFixture& f) { f.files.otherVolume.insert((f.tmp / "home/box/mnt").string()); }, S::rContainsMount},
    };
    for (const auto& c : cases) {
        ExecutorFixture f;
        auto file = f.tmp.write(c.file, "x");
        c.setup(f);
        // Scanned after setup, so excluded paths and mount marks apply to the scan as well as to
        // the act.
        ScanItem item = scanned(f.tmp / c.target, f.files);
        if (c.system) item.safety = SafetyClass::system();

        // The opt-in is given and the Trash chosen, so only the protection rule is left to refuse.
        LogEntry e = f.perform(planned(item, Destination::trash, true));

        EXPECT_EQ(e.outcome, Outcome::failed) << c.name;
        EXPECT_EQ(e.reason, t(c.reason)) << c.name;
        EXPECT_TRUE(present(file)) << c.name;
    }
}

// Each gets its own skip: a leftover of a running app, an open file, an item on a volume without a
// Trash, and an app bundle that is itself in use.
TEST(Executor, InUseAndNoTrashAreSkipped) {
    ExecutorFixture f;
    auto byApp = f.tmp.write("home/Data/x.txt", "x");
    auto open = f.tmp.write("home/open.txt", "x");
    auto usb = f.tmp.write("usb/x.txt", "x");
    auto app = f.tmp.write("home/Apps/Tool.app/Contents/Info.plist", "p").parent_path().parent_path();
    f.running.insert("com.example.tool");
    f.inUse.insert(open.string());
    f.inUse.insert(app.string());
    f.withoutTrash.insert((f.tmp / "usb").string());
    ScanItem leftover = scanned(byApp);
    // Ties the leftover to the identifier marked as running, so it is skipped because its app is
    // in use.
    leftover.appBundleID = "com.example.tool";
    ScanItem bundle = scanned(app);
    bundle.appBundleID = "com.example.tool";

    ActionReport report = f.run({planned(leftover), planned(scanned(open)), planned(scanned(usb)), planned(bundle)});

    EXPECT_EQ(outcomes(report), (std::vector{Outcome::skippedInUse, Outcome::skippedInUse, Outcome::skippedNoTrash,
                                             Outcome::skippedInUse}));
    EXPECT_EQ(report.entries[0].reason, t(S::rAppInUse));
    EXPECT_EQ(report.entries[1].reason, t(S::rInUse));
    EXPECT_EQ(report.entries[2].reason, t(S::rNoTrash));
    EXPECT_EQ(report.entries[3].reason, t(S::rInUse)); // an app is judged by whether it is in use itself
    for (const auto& p : {byApp, open, usb, app}) EXPECT_TRUE(present(p)) << p;
}

// XDG_DATA_HOME points below a regular file, so the home Trash's folders can't be made. The item
// is skipped as having no Trash, with the prepare note appended.
TEST(Executor, AVolumeWhoseTrashCantBeMadeIsRecordedAsHavingNone) {
    ExecutorFixture f;
    f.tmp.write("blocker", "a file where the Trash's folder would be");
    ScopedEnvironment dataHome("XDG_DATA_HOME", (f.tmp / "blocker/data").string());
    auto file = f.tmp.write("home/x.txt", "x");
    Executor::Hooks hooks{.prepare = [](const ScanItem&) { return std::optional<std::string>("note"); }};

    LogEntry e = f.perform(planned(scanned(file)), hooks);

    EXPECT_EQ(e.outcome, Outcome::skippedNoTrash);
    EXPECT_EQ(e.reason, t(S::rNoTrash) + " (note)");
    EXPECT_TRUE(present(file));
}

// The same blocked Trash as above, now with a locked file. It is unlocked for the move and locked
// again when the move can't go ahead.
TEST(Executor, AnItemUnlockedToBeMovedIsLockedAgainWhenTheMoveFails) {
    ExecutorFixture f;
    f.tmp.write("blocker", "a file where the Trash's folder would be");
    ScopedEnvironment dataHome("XDG_DATA_HOME", (f.tmp / "blocker/data").string());
    auto file = f.tmp.write("home/locked.txt", "x");
    f.files.locked.insert(file.string());

    LogEntry e = f.perform(planned(scanned(file), Destination::trash, true));

    EXPECT_EQ(e.outcome, Outcome::skippedNoTrash);
    EXPECT_FALSE(e.wasLocked);
    EXPECT_TRUE(present(file));
    EXPECT_TRUE(f.files.locked.contains(file.string()));
}

// Every check and move goes through the file-facts layer, so what the disk would
// have to be made to say (as root, or without a second volume) is said by the fake.
TEST(Executor, SafetyRulesFollowWhatTheFileFactsLayerAnswers) {
    struct Case {
        std::string name;
        std::function<void(ExecutorFixture&, const fs::path& item)> setup;
        Outcome outcome;
        std::string_view reason;
    };
    // realPaths makes the item resolve elsewhere, as a link above it would. noValues makes it look
    // gone. noTrash marks home's volume as having no Trash.
    const Case cases[] = {
        {"a link swapped in above the item since the scan",
         [](ExecutorFixture& f, const fs::path& item) {
             f.files.realPaths[item.string()] = (f.tmp / "elsewhere/x.txt").string();
         },
         Outcome::skippedChangedSinceScan, S::rPathChanged},
        {"the item gone by the time it is looked at",
         [](ExecutorFixture& f, const fs::path& item) { f.files.noValues.insert(item.string()); },
         Outcome::skippedChangedSinceScan, S::rGone},
        {"a volume whose Trash can't be used",
         [](ExecutorFixture& f, const fs::path&) { f.files.noTrash.insert((f.tmp / "home").string()); },
         Outcome::skippedNoTrash, S::rNoTrash},
    };
    for (const auto& c : cases) {
        ExecutorFixture f;
        auto file = f.tmp.write("home/x.txt", "x");
        // Every case has a locked item with the opt-in, so each refusal also checks that the lock
        // is back.
        f.files.locked.insert(file.string());
        ScanItem item = scanned(file, f.files);
        c.setup(f, file);

        LogEntry e = f.perform(planned(item, Destination::trash, true));

        EXPECT_EQ(e.outcome, c.outcome) << c.name;
        EXPECT_EQ(e.reason, t(c.reason)) << c.name;
        EXPECT_TRUE(present(file)) << c.name;
        EXPECT_FALSE(present(f.trashFiles() / "x.txt")) << c.name;
        EXPECT_TRUE(f.files.locked.contains(file.string())) << c.name; // lifted for the move, then set again
    }
}

// A leftover tied to an app follows the app's result: skipped with it when in use, not processed
// when the app failed, and moved when it moved.
TEST(Executor, RelatedItemsFollowWhatBecameOfTheirApp) {
    struct Case {
        std::string name;
        std::function<void(ExecutorFixture&, const fs::path& app)> setup;
        Outcome appOutcome;
        Outcome leftoverOutcome;
        std::optional<std::string_view> reason;
    };
    const Case cases[] = {
        {"app in use", [](ExecutorFixture& f, const fs::path& app) { f.inUse.insert(app.string()); },
         Outcome::skippedInUse, Outcome::skippedInUse, S::rAppInUse},
        {"app failed", [](ExecutorFixture& f, const fs::path&) { f.exclusions.userPaths.push_back(f.tmp / "Apps"); },
         Outcome::failed, Outcome::notProcessed, S::rAppNotMoved},
        {"app moved", [](ExecutorFixture&, const fs::path&) {}, Outcome::movedToTrash, Outcome::movedToTrash,
         std::nullopt},
    };
    for (const auto& c : cases) {
        ExecutorFixture f;
        fs::path app = f.tmp.write("Apps/Tool.app/Contents/Info.plist", "p").parent_path().parent_path();
        auto leftover = f.tmp.write("home/Prefs/tool.plist", "x");
        ScanItem related = scanned(leftover);
        // relatedTo names the app whose result the leftover depends on.
        related.relatedTo = app;
        c.setup(f, app);

        // The app comes first in the run, so its outcome is known by the leftover's turn.
        ActionReport report = f.run({planned(scanned(app)), planned(related)});

        EXPECT_EQ(outcomes(report), (std::vector{c.appOutcome, c.leftoverOutcome})) << c.name;
        EXPECT_EQ(report.entries[1].reason, c.reason ? std::optional(t(*c.reason)) : std::nullopt) << c.name;
        EXPECT_EQ(present(leftover), c.leftoverOutcome != Outcome::movedToTrash) << c.name;
    }
}

TEST(Executor, NotesOfThePrepareAndAfterHooks) {
    ExecutorFixture f;
    auto one = f.tmp.write("home/one.txt", "1");
    auto two = f.tmp.write("home/two.txt", "2");
    Executor::Hooks both{
        .prepare = [](const ScanItem&) { return std::optional<std::string>("quit the app"); },
        .after =
            [&](const ScanItem& item) {
                // Writes a file back at the item's path after the move, which is what sets
                // freshCopy.
                std::ofstream(item.url) << "fresh"; // the tool puts a fresh copy back
                return std::optional<std::string>("restored a fresh copy");
            },
    };
    Executor::Hooks afterOnly{.after = [](const ScanItem&) { return std::optional<std::string>("checked"); }};

    LogEntry e1 = f.perform(planned(scanned(one)), both);
    LogEntry e2 = f.perform(planned(scanned(two)), afterOnly);

    // Notes from prepare and after are joined with a middle dot, in that order.
    EXPECT_EQ(e1.reason, "quit the app · restored a fresh copy");
    EXPECT_EQ(e1.freshCopy, true);
    EXPECT_EQ(e2.reason, "checked");
    EXPECT_FALSE(e2.freshCopy); // nothing stands at its place again
}

// Enable and disable go only through setEnabled. Lock and in-use marks don't stop them, a thrown
// UserError becomes the reason, and with no hook there is a fixed refusal.
TEST(Executor, TogglesGoThroughTheirHookOnly) {
    ExecutorFixture f;
    auto agent = f.tmp.write("home/agent.plist", "x");
    f.files.locked.insert(agent.string()); // toggles make no lock, in-use or Trash checks
    f.inUse.insert(agent.string());
    ScanItem item = scanned(agent);
    Executor::Hooks hooks{.setEnabled = [](const ScanItem&, bool enable) {
        if (enable) throw UserError("launchctl refused it.");
        // The returned string becomes the entry's destination.
        return std::string("gui/501");
    }};

    LogEntry off = f.perform(planned(item, Destination::disable), hooks);
    LogEntry on = f.perform(planned(item, Destination::enable), hooks);
    LogEntry noHook = f.perform(planned(item, Destination::disable));

    EXPECT_EQ(off.outcome, Outcome::disabled);
    EXPECT_EQ(off.destination, "gui/501");
    EXPECT_FALSE(off.reason);
    EXPECT_EQ(on.outcome, Outcome::failed);
    EXPECT_EQ(on.reason, "launchctl refused it.");
    EXPECT_EQ(noHook.outcome, Outcome::failed);
    EXPECT_EQ(noHook.reason, t(S::rCantToggle));
    EXPECT_TRUE(present(agent));
}

// A recheck that returns a text refuses the item as changed, with that text as the reason.
TEST(Executor, RecheckRefusesAtTheLastMoment) {
    ExecutorFixture f;
    auto file = f.tmp.write("home/x.txt", "x");
    Executor::Hooks hooks{.recheck = [](const ScanItem&) { return std::optional<std::string>("now signed"); }};

    LogEntry e = f.perform(planned(scanned(file)), hooks);

    EXPECT_EQ(e.outcome, Outcome::skippedChangedSinceScan);
    EXPECT_EQ(e.reason, "now signed");
    EXPECT_TRUE(present(file));
}

// Eviction is accepted only for paths the fixture marks as cloud items, and f.evicted lists each
// path evicted.
TEST(Executor, EvictionOnlyOfCloudItems) {
    ExecutorFixture f;
    auto local = f.tmp.write("home/local.txt", "x");
    auto cloud = f.tmp.write("home/cloud.txt", "x");
    f.cloud.insert(cloud.string());

    LogEntry refused = f.perform(planned(scanned(local), Destination::evict));
    LogEntry evicted = f.perform(planned(scanned(cloud), Destination::evict));

    EXPECT_EQ(refused.outcome, Outcome::failed);
    EXPECT_EQ(refused.reason, t(S::rNotCloudItem));
    EXPECT_EQ(evicted.outcome, Outcome::evicted);
    EXPECT_EQ(evicted.destination, t(S::rCloudKeeps));
    EXPECT_EQ(f.evicted, std::vector{cloud.string()});
}

TEST(Executor, CancellingAfterTheFourthOfTenLeavesTheRestAndLogsAll) {
    ExecutorFixture f;
    std::vector<PlannedAction> actions;
    std::vector<fs::path> files;
    for (int i = 1; i <= 10; ++i) {
        files.push_back(f.tmp.write("home/f" + std::to_string(i) + ".txt", "x"));
        actions.push_back(planned(scanned(files.back())));
    }
    // Stopped once four are done. Items 5 to 10 are still logged as not processed and still
    // counted in progress.
    std::stop_source stop;
    CancellationScope scope(stop.get_token());
    std::vector<int64_t> progress;

    ActionReport report = f.run(actions, {}, [&](int64_t done, int64_t total) {
        progress.push_back(done);
        EXPECT_EQ(total, 10);
        if (done == 4) stop.request_stop();
    });

    ASSERT_EQ(report.entries.size(), 10u);
    for (int i = 0; i < 10; ++i) {
        const LogEntry& e = report.entries[static_cast<std::size_t>(i)];
        if (i < 4) {
            EXPECT_EQ(e.outcome, Outcome::movedToTrash);
        } else {
            EXPECT_EQ(e.outcome, Outcome::notProcessed);
            EXPECT_EQ(e.reason, t(S::rStoppedBefore));
            EXPECT_TRUE(present(files[static_cast<std::size_t>(i)]));
        }
    }
    // The log holds all ten lines in report order, the not-processed ones included.
    auto logged = f.logged();
    ASSERT_EQ(logged.size(), 10u);
    for (std::size_t i = 0; i < 10; ++i) {
        EXPECT_EQ(logged[i].originalPath, report.entries[i].originalPath);
        EXPECT_EQ(logged[i].outcome, report.entries[i].outcome);
    }
    // Progress reaches 10 because items stopped before their turn are reported too.
    EXPECT_EQ(progress, (std::vector<int64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

// After the second item the log file is replaced by a link. The third item's move still happens
// but its line can't be written, so the last two are not processed.
TEST(Executor, ALogThatBecomesUnwritableStopsTheRunAfterTheItemInHand) {
    ExecutorFixture f;
    std::vector<PlannedAction> actions;
    std::vector<fs::path> files;
    for (int i = 1; i <= 5; ++i) {
        files.push_back(f.tmp.write("home/f" + std::to_string(i) + ".txt", "x"));
        actions.push_back(planned(scanned(files.back())));
    }
    const fs::path kept = f.tmp / "Logs/kept.jsonl";
    auto breakLog = [&](int64_t done, int64_t) {
        if (done != 2) return;
        fs::rename(f.log->file, kept); // a link now stands where the log was
        fs::create_symlink(kept, f.log->file);
    };

    ActionReport report = f.run(actions, {}, breakLog);

    EXPECT_EQ(outcomes(report), (std::vector{Outcome::movedToTrash, Outcome::movedToTrash, Outcome::movedToTrash,
                                             Outcome::notProcessed, Outcome::notProcessed}));
    // logError carries the log-not-a-file text naming the log's path.
    EXPECT_EQ(report.logError, S::logNotAFile(f.log->file.string()));
    EXPECT_EQ(report.entries[3].reason, t(S::rLogFailed));
    EXPECT_FALSE(present(files[2])); // acted on although its line couldn't be written
    EXPECT_TRUE(present(files[3]));
    EXPECT_TRUE(present(files[4]));
    const std::string lines = readFile(kept);
    // Only the first two lines reached the real log file, now at kept.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 2);
    EXPECT_FALSE(f.gate->running());
}

// With the gate held by a scan, run throws busy before touching the file or creating the log.
TEST(Executor, ABusyGateTouchesAndLogsNothing) {
    ExecutorFixture f;
    auto file = f.tmp.write("home/x.txt", "x");
    f.gate->begin("scan: Large Files");

    try {
        f.run({planned(scanned(file))});
        ADD_FAILURE() << "ran although the gate was held";
    } catch (const ActivityError& error) {
        EXPECT_EQ(error, ActivityError::busy("scan: Large Files"));
    }
    EXPECT_TRUE(present(file));
    EXPECT_FALSE(present(f.log->file));
    // The scan still holds the gate after the failed run.
    EXPECT_EQ(f.gate->running(), "scan: Large Files");
}

// While it runs, the gate shows action: plus the module name. An empty run returns no entries and
// leaves the gate free.
TEST(Executor, ARunHoldsTheGateUnderItsModuleNameAndAnEmptyRunReleasesIt) {
    ExecutorFixture f;
    auto file = f.tmp.write("home/x.txt", "x");
    std::optional<std::string> during;
    f.run({planned(scanned(file))}, {.prepare = [&](const ScanItem&) {
        during = f.gate->running();
        return std::optional<std::string>();
    }});
    EXPECT_EQ(during, "action: Junk");

    ActionReport empty = f.run({});
    EXPECT_TRUE(empty.entries.empty());
    EXPECT_FALSE(f.gate->running());
    EXPECT_FALSE(empty.logError);
}

TEST(Executor, NamesThatArentUTF8AreMovedLoggedExactlyAndPutBackByteForByte) {
    ExecutorFixture f;
    const std::vector<std::string> names = {
        "caf\xE9 cr\xE8me.txt",         // Latin-1
        "bad \xC3\x28 \xFF \xE2\x82.txt", // ill-formed UTF-8: a broken pair, a stray byte, a cut-off sequence
    };
    std::vector<fs::path> paths;
    std::vector<PlannedAction> actions;
    for (const auto& name : names) {
        // The parent folder's name also holds a byte that isn't UTF-8, so the whole path is not
        // UTF-8.
        paths.push_back(f.tmp.write("home/dir \xA7/" + name, "content of " + name));
        actions.push_back(planned(scanned(paths.back())));
    }

    ActionReport report = f.run(actions);

    ASSERT_EQ(outcomes(report), (std::vector{Outcome::movedToTrash, Outcome::movedToTrash}));
    auto logged = f.logged();
    ASSERT_EQ(logged.size(), 2u);
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_FALSE(present(paths[i]));
        // The log gives back the exact bytes of each path.
        EXPECT_EQ(logged[i].originalPath, paths[i].string()); // read back exactly
        EXPECT_EQ(logged[i].destination, (f.trashFiles() / names[i]).string());
        EXPECT_EQ(readFile(*logged[i].destination), "content of " + names[i]);
        EXPECT_EQ(logged[i].trashIdentity, report.entries[i].trashIdentity);
    }
    f.log->exportCSV(f.tmp / "log.csv");
    const std::string csv = readFile(f.tmp / "log.csv");
    // The CSV export is valid UTF-8. As the expected line shows, bytes that aren't UTF-8 appear as
    // U+FFFD.
    EXPECT_TRUE(platform::isValidUTF8(csv));
    EXPECT_NE(csv.find("/home/dir \uFFFD/caf\uFFFD cr\uFFFDme.txt\""), std::string::npos) << csv;

    // Put Back from the entries as the log gives them back.
    ActionReport fromLog;
    // Put Back works from entries read back from the log, not only from the report held in memory.
    fromLog.entries = logged;
    ActionReport back = f.executor().putBackAll(fromLog);

    ASSERT_EQ(outcomes(back), (std::vector{Outcome::putBack, Outcome::putBack}));
    std::vector<std::string> inFolder;
    for (const auto& entry : fs::directory_iterator(f.tmp / "home/dir \xA7"))
        inFolder.push_back(entry.path().filename().string());
    // Both lists are sorted, since directory order is not fixed.
    std::sort(inFolder.begin(), inFolder.end());
    auto expected = names;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(inFolder, expected);
    for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(readFile(paths[i]), "content of " + names[i]);
    auto afterPutBack = f.log->entries(back.actionID);
    ASSERT_EQ(afterPutBack.size(), 2u);
    // After Put Back, the logged entry's destination is the restored path.
    EXPECT_EQ(afterPutBack[1].destination, paths[1].string());

    // Quarantine too: the stamp folder's path keeps the name's bytes.
    ActionReport quarantined = f.run({planned(scanned(paths[0]), Destination::quarantine)});
    ASSERT_EQ(outcomes(quarantined), std::vector{Outcome::quarantined});
    fromLog.entries = f.log->entries(quarantined.actionID);
    ASSERT_EQ(fromLog.entries.size(), 1u);
    EXPECT_EQ(fs::path(*fromLog.entries[0].destination).filename(), names[0]);
    EXPECT_EQ(outcomes(f.executor().putBackAll(fromLog)), std::vector{Outcome::putBack});
    EXPECT_EQ(readFile(paths[0]), "content of " + names[0]);
}

TEST(Executor, ItemsPastPathMaxAreCheckedMovedToTheTrashAndPutBack) {
    ExecutorFixture f;
    // DeepFolder makes a folder below home whose full paths pass PATH_MAX.
    DeepFolder deep(f.tmp.folder("home"));
    const std::string file = deep.write("a.txt", "aaaa");
    deep.write("Tool.app/Contents/bin", "12345");
    const std::string bundle = deep / "Tool.app";
    const std::string locked = deep.write("locked.txt", "lock");
    f.files.locked.insert(locked);
    const std::string inGone = deep.write("gone/b.txt", "bb");
    const std::string changed = deep.write("changed.txt", "old");
    std::vector<PlannedAction> actions;
    // Every item opts in to locks and goes to the Trash.
    for (const std::string& path : {file, bundle, locked, inGone, changed})
        actions.push_back(planned(scanned(path, f.files), Destination::trash, true));
    // The bundle's logical size is its one five-byte file.
    EXPECT_EQ(actions[1].item.logicalSize, 5);
    // Rewritten after the scan with longer content, so the item is refused for size.
    deep.write("changed.txt", "changed");

    ActionReport report = f.run(actions);

    ASSERT_EQ(outcomes(report), (std::vector{Outcome::movedToTrash, Outcome::movedToTrash, Outcome::movedToTrash,
                                             Outcome::movedToTrash, Outcome::skippedChangedSinceScan}));
    EXPECT_EQ(report.entries[4].reason, t(S::rSizeChanged));
    EXPECT_EQ(report.entries[0].destination, (f.trashFiles() / "a.txt").string());
    EXPECT_EQ(readFile(f.trashFiles() / "a.txt"), "aaaa");
    EXPECT_EQ(readFile(f.trashFiles() / "Tool.app/Contents/bin"), "12345");
    EXPECT_EQ(report.entries[0].trashIdentity, FileWalker::identity(f.trashFiles() / "a.txt"));
    EXPECT_EQ(report.entries[2].wasLocked, true);
    EXPECT_THAT(readFile(f.trashInfo() / "a.txt.trashinfo"), HasSubstr("\nPath=" + trashInfoPath(file) + "\n"));
    EXPECT_FALSE(deep.exists("a.txt") || deep.exists("Tool.app") || deep.exists("locked.txt"));
    ASSERT_EQ(f.logged().size(), 5u);
    EXPECT_EQ(f.logged()[0].originalPath, file);

    // Put Back, into a folder that was deleted meanwhile too.
    ASSERT_FALSE(deep.exists("gone/b.txt"));
    // b.txt was moved, so gone is empty and can be removed; Put Back then has to make the folder
    // again.
    deep.remove("gone");
    ActionReport back = f.executor().putBackAll(report);

    ASSERT_EQ(outcomes(back), (std::vector{Outcome::putBack, Outcome::putBack, Outcome::putBack, Outcome::putBack}));
    EXPECT_EQ(deep.read("a.txt"), "aaaa");
    EXPECT_EQ(deep.read("Tool.app/Contents/bin"), "12345");
    EXPECT_EQ(deep.read("locked.txt"), "lock");
    // Put Back locked the formerly locked file again.
    EXPECT_TRUE(f.files.locked.contains(locked));
    EXPECT_EQ(deep.read("gone/b.txt"), "bb");
    EXPECT_FALSE(present(f.trashFiles() / "a.txt"));
    EXPECT_FALSE(present(f.trashInfo() / "a.txt.trashinfo"));

    // The same through this system's own Trash and in-use tests.
    const std::string viaLive = deep.write("live.txt", "live");
    // Uses ExecutorEnvironment::live() in place of the fixture's environment, and gives no file
    // facts argument.
    const Executor live(f.log, f.gate, ExecutorEnvironment::live(), f.settings, f.exclusions);
    const ActionReport liveReport = live.run({planned(scanned(viaLive))}, "Junk");
    ASSERT_EQ(outcomes(liveReport), std::vector{Outcome::movedToTrash});
    EXPECT_FALSE(deep.exists("live.txt"));
    EXPECT_EQ(outcomes(live.putBackAll(liveReport)), std::vector{Outcome::putBack});
    EXPECT_EQ(deep.read("live.txt"), "live");
}

TEST(ActionReport, CountsSizesAndProblems) {
    // Builds a LogEntry with only path, outcome, size and an optional reason set.
    auto entry = [](std::string path, Outcome outcome, int64_t size, std::optional<std::string> reason = {}) {
        LogEntry e;
        e.originalPath = std::move(path);
        e.outcome = outcome;
        e.size = size;
        e.reason = std::move(reason);
        return e;
    };
    ActionReport report;
    report.entries = {entry("/a", Outcome::movedToTrash, 10), entry("/b", Outcome::failed, 5),
                      entry("/c", Outcome::movedToTrash, 7), entry("/d", Outcome::skippedInUse, 1, "in use"),
                      entry("/e", Outcome::putBack, 2)};

    EXPECT_EQ(report.count(Outcome::movedToTrash), 2);
    // 10 + 7 = 17 for the two moved items; no evicted entries gives 0.
    EXPECT_EQ(report.size(Outcome::movedToTrash), 17);
    EXPECT_EQ(report.size(Outcome::evicted), 0);
    // Only the failed and skipped entries appear, one per line as path, a tab, then the reason, or
    // the outcome name when there is no reason.
    EXPECT_EQ(report.problemsText(), "/b\tfailed\n/d\tin use");

    ActionReport fine;
    fine.entries = {entry("/a", Outcome::movedToTrash, 1), entry("/b", Outcome::putBack, 1)};
    // With no problem entries, the text is empty.
    EXPECT_EQ(fine.problemsText(), "");
}

TEST(Executor, KillingARunMidwayLeavesEveryItemInPlaceOrInTheTrashAndEveryLineWhole) {
    ExecutorFixture f; // the child inherits the sandbox's Trash and log
    // 1000 items, and the kill comes once 400 have been reported done.
    constexpr int count = 1000;
    constexpr int64_t killAfter = 400;
    std::vector<fs::path> items;
    std::vector<PlannedAction> actions;
    auto content = [](int i) { return "content of item " + std::to_string(i); };
    for (int i = 0; i < count; ++i) {
        char name[32];
        // Four-digit numbers give every name the same shape.
        std::snprintf(name, sizeof name, "item-%04d.txt", i);
        items.push_back(f.tmp.write(fs::path("home/items") / name, content(i)));
        actions.push_back(planned(scanned(items.back())));
    }

    // Killed as soon as the run reports enough items done.
    const KilledRun killed = runAndKill(
        [&](const std::function<void(int64_t)>& report) {
            // The first lambda runs the executor and passes each done count to report. The second
            // lambda tells when that count is enough to kill.
            f.run(actions, {}, [&](int64_t done, int64_t) { report(done); });
        },
        [&](int64_t done) { return done >= killAfter; });
    // lastReport is the last done count seen before the kill; the log must hold at least that many
    // lines.
    const int64_t confirmed = killed.lastReport;
    // WIFSIGNALED confirms the run ended by a signal rather than by finishing.
    ASSERT_TRUE(WIFSIGNALED(killed.status)) << "the run was not killed midway: status " << killed.status;
    ASSERT_GE(confirmed, killAfter);

    // Every line written is whole, and every item it reports done is logged in order.
    const std::string bytes = readFile(f.log->file);
    ASSERT_FALSE(bytes.empty());
    // The file ends in a line break, so no line was cut off.
    EXPECT_EQ(bytes.back(), '\n');
    auto logged = f.logged();
    // One parsed entry per line, so every line written parses.
    EXPECT_EQ(static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n')), logged.size());
    ASSERT_GE(logged.size(), static_cast<std::size_t>(confirmed));
    ASSERT_LE(logged.size(), static_cast<std::size_t>(count));

    // Every item is either in place or in the Trash with its info, never both, never neither.
    int inTrash = 0;
    for (int i = 0; i < count; ++i) {
        const fs::path& original = items[static_cast<std::size_t>(i)];
        const fs::path trashed = f.trashFiles() / original.filename();
        const fs::path info = f.trashInfo() / (original.filename().string() + ".trashinfo");
        const bool here = present(original), there = present(trashed);
        // For each item, exactly one of its two places holds it.
        ASSERT_NE(here, there) << original;
        ASSERT_EQ(readFile(here ? original : trashed), content(i)) << original;
        if (there) {
            ++inTrash;
            EXPECT_NE(readFile(info).find("\nPath=" + trashInfoPath(original.string()) + "\n"), std::string::npos)
                << info;
        }
        // Logged entries follow item order, so the first logged.size() items must be in the Trash
        // and logged as moved.
        if (static_cast<std::size_t>(i) < logged.size()) {
            EXPECT_EQ(logged[static_cast<std::size_t>(i)].originalPath, original.string());
            EXPECT_EQ(logged[static_cast<std::size_t>(i)].outcome, Outcome::movedToTrash);
            EXPECT_TRUE(there) << "logged as moved but not in the Trash: " << original;
        }
    }
    // At most the item in hand was moved without its line.
    EXPECT_GE(static_cast<std::size_t>(inTrash), logged.size());
    // inTrash can exceed the logged count by one: the item moved just before the kill, whose line
    // wasn't written yet.
    EXPECT_LE(static_cast<std::size_t>(inTrash), logged.size() + 1);
    // An info file without its item can only be the one reserved for the item in hand.
    const auto infos = std::distance(fs::directory_iterator(f.trashInfo()), fs::directory_iterator());
    EXPECT_LE(infos - inTrash, 1);
}

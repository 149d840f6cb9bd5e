// One file seen under two paths, both ticked: a folder mounted a second time
// (bound in a mount namespace of the test's own where the machine gives one)
// or two hard links. The file goes once; a path whose file went with the other
// path's move says so rather than that it changed; and what was freed counts
// once, in the report the completion sums, in the log and in the overview.

#include "OrvoCore/Removal/Executor.hpp"
#include "OrvoCore/Review/ReviewModel.hpp"
#include "OrvoCore/Scan/FreedSpace.hpp"
#include "OrvoCore/Scan/ScanEngine.hpp"
#include "OrvoCore/Session/Session.hpp"
#include "OrvoCore/System/Overview.hpp"
#include "OrvoScanners/Duplicates/DuplicateScanner.hpp"
#include "OrvoScanners/Files/LargeOldScanner.hpp"
#include "OrvoScanners/Photos/SimilarPhotosScanner.hpp"
#include "Platform/Calendar.hpp"
#include "Support/FolderMountedTwice.hpp"
#include "Support/Scanners/SamePictures.hpp"
#include "Support/ScopedEnvironment.hpp"
#include "Support/TempFolder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <sys/mount.h>
#include <sys/stat.h>

using namespace orvo;
namespace fs = std::filesystem;
using test::OnePicture;
using test::sameSizedImages;

namespace {

int64_t blocksOf(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return static_cast<int64_t>(st.st_blocks) * 512;
}

bool present(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

struct Tool {
    const char* name;
    const char* fileName;
    bool keepsACopy; // its copies groups keep one
    std::function<std::shared_ptr<const ModuleScanner>(const fs::path& home, const fs::path& trash)> make;
};

// The places of one case: the file under its two paths and a copy of it.
struct Places {
    fs::path documents, old, mirror, copy, scratch;
};

// The path as the user's Documents folder holds it.
std::string named(const Places& at, const fs::path& path) { return path.lexically_relative(at.documents).string(); }

// Scans, ticks `ticks` in turn, confirms, and says which ticks were refused,
// (with `sheet`) which paths the sheet says stay and which go with a ticked
// one, what became of each path and what each figure counts, `freed` standing
// for the file's blocks.
std::string actOn(const Tool& tool, const Places& at, int64_t freed, const std::vector<fs::path>& ticks,
                  bool sheet = false) {
    const auto scanner = tool.make(at.documents.parent_path(), at.scratch / "data/Trash");
    const ScanResult result = ScanEngine(std::make_shared<ActivityGate>())
                                  .run(*scanner, Scope({at.documents}), Exclusions({}, {}, at.documents));
    ReviewModel review(result, scanner->sizeMeasure());
    for (const auto& item : review.items()) review.deselect(item.url);
    std::string said;
    for (const fs::path& path : ticks)
        if (auto refused = review.select(path)) said += "refused a tick of " + named(at, path) + "; ";
    if (sheet) {
        auto list = [&](const std::vector<ScanItem>& items) {
            std::vector<std::string> names;
            for (const auto& item : items) names.push_back(named(at, item.url));
            std::sort(names.begin(), names.end());
            std::string text;
            for (const auto& name : names) text += (text.empty() ? "" : ", ") + name;
            return text.empty() ? std::string("none") : text;
        };
        said += "stays " + list(review.keptCopies()) + "; goes with it " + list(review.goingWithSelected()) + "; ";
    }

    auto log = std::make_shared<ActionLog>(at.scratch / "Logs", std::nullopt);
    const Executor executor(log, std::make_shared<ActivityGate>(),
                            ExecutorEnvironment([](const URL&) { return true; }, [](const URL&) { return false; },
                                                [](const std::string&) { return false; }),
                            RemovalSettings{false, at.documents.parent_path(), nullptr}, Exclusions());
    const Executor::Hooks hooks{.recheck = Session::recheck(scanner, review.keptCopies(), {})};
    std::vector<PlannedAction> actions;
    FreedSpace footer; // as the footer and the sheet count the choice
    for (const auto& item : review.selectedItems()) {
        actions.push_back({item, Destination::trash, false});
        footer.add(item);
    }
    const ActionReport report = executor.run(actions, scanner->name(), hooks);

    auto sized = [&](int64_t size) { return size == freed ? std::string("the file") : std::to_string(size); };
    // Whichever path the plan takes first.
    const char* order[] = {"first", "second", "third"};
    for (std::size_t i = 0; i < report.entries.size() && i < 3; ++i) {
        const LogEntry& entry = report.entries[i];
        said += std::string(order[i]) + ": " + std::string(rawValue(entry.outcome)) + " " + sized(entry.size);
        if (entry.reason) said += " (" + *entry.reason + ")";
        if (entry.outcome == Outcome::goneWithAnotherPath)
            said += entry.destination == report.entries.front().destination ? ", to where the first went"
                                                                             : ", to elsewhere";
        said += "; ";
    }
    int64_t completion = 0;
    for (Outcome o : {Outcome::movedToTrash, Outcome::permanentlyDeleted, Outcome::quarantined, Outcome::evicted,
                      Outcome::goneWithAnotherPath})
        completion += report.size(o);
    int64_t logged = 0;
    for (const auto& entry : log->entries(Date::now())) logged += entry.size;
    const auto overview = OverviewStats::make(log->entries(Date::now()), Date::now(), std::nullopt,
                                              platform::Calendar{"UTC"});
    said += "footer " + sized(footer.total()) + ", report " + sized(completion) + ", log " + sized(logged) + ", overview " +
            sized(overview.freedThisMonth) + "; ";
    said += std::string(present(at.old) || present(at.mirror) ? "a path is left" : "both paths gone") + ", " +
            (present(at.copy) ? "the copy stays" : "the copy is gone");
    return said;
}

const std::vector<Tool>& tools() {
    static const std::vector<Tool> all = {
        {"Duplicates", "notes-2024.pdf", true,
         [](const fs::path&, const fs::path&) {
             return std::make_shared<DuplicateScanner>(DuplicateOptions(1, {}, false), platform::FileFacts::live(),
                                                       1);
         }},
        {"Similar photos", "beach.jpg", true,
         [](const fs::path&, const fs::path&) {
             return std::make_shared<SimilarPhotosScanner>(SimilarPhotosOptions{}, std::make_shared<OnePicture>(),
                                                           sameSizedImages(), platform::FileFacts::live(), 1);
         }},
        {"Large & old", "notes-2024.pdf", false,
         [](const fs::path& home, const fs::path& trash) {
             return std::make_shared<LargeOldScanner>(
                 LargeOldOptions{1000, LargeOldOptions::AgeSource::modified, std::nullopt}, home,
                 LargeOldScanner::LastUsedRecord{}, Date::now, trash);
         }},
    };
    return all;
}

// The file under its two paths (the second made by the caller) and a copy of it.
Places placesIn(const test::TempFolder& home, const test::TempFolder& scratch, const Tool& tool) {
    const std::string content(200000, 'n');
    Places at{home.folder("Documents"), home.write(std::string("Documents/dups/old/") + tool.fileName, content),
              home.path() / "Documents/mirror" / tool.fileName,
              home.write(std::string("Documents/dups/") + tool.fileName, content), scratch.path()};
    fs::create_directories(at.mirror.parent_path());
    return at;
}

// The folders of one tool's case: a home and a scratch folder of its own, the
// data folder (and so the Trash) in the scratch one, and the file's places.
struct CaseFolders {
    test::TempFolder home, scratch;
    test::ScopedEnvironment data{"XDG_DATA_HOME", (scratch / "data").string()};
    const Places at;
    explicit CaseFolders(const Tool& tool) : at(placesIn(home, scratch, tool)) {}
};

// `text` as a regular expression that matches it.
std::string literally(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (std::string_view(".[]{}()\\*+?|^$").find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out;
}

// In a child where the folder of `at.old` is mounted a second time on the
// folder of `at.mirror` (a mount namespace of its own), `act` says `expected`.
void expectWithTheFolderMountedTwice(const Places& at, const std::function<std::string()>& act,
                                     const std::string& expected) {
    EXPECT_EXIT(
        {
            if (!test::mountTwice(at.old.parent_path(), at.mirror.parent_path())) std::_Exit(2);
            const std::string said = act();
            std::cerr << said << std::endl;
            // The child's folders go with it, which it leaves without tearing
            // anything down: its mount first, which would otherwise keep the
            // folder it stands on, and the private home the program made.
            ::umount2(at.mirror.parent_path().c_str(), MNT_DETACH);
            std::error_code ec;
            fs::remove_all(at.documents.parent_path(), ec);
            fs::remove_all(at.scratch, ec);
            if (const char* own = std::getenv("XDG_RUNTIME_DIR")) fs::remove_all(own, ec);
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), literally(expected));
}

// Whether a folder can be mounted twice here; the death tests run their
// children in the "threadsafe" style while it lives.
struct MountedTwiceStyle {
    const std::string style = GTEST_FLAG_GET(death_test_style);
    MountedTwiceStyle() { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
    ~MountedTwiceStyle() { GTEST_FLAG_SET(death_test_style, style); }
    static bool possible() {
        test::TempFolder probe;
        return test::canMountTwice(probe.path());
    }
};

} // namespace

// Two hard links: the second still shows the file after the first went, so it
// goes too, and its going frees the file.
TEST(OneFileTwoPaths, TwoLinksTickedGoOnceAndCountOnceInEveryTool) {
    for (const auto& tool : tools()) {
        SCOPED_TRACE(tool.name);
        const CaseFolders folders(tool);
        const Places& at = folders.at;
        fs::create_hard_link(at.old, at.mirror);
        const int64_t freed = blocksOf(at.old);
        ASSERT_GT(freed, 0);
        EXPECT_EQ(actOn(tool, at, freed, {at.mirror, at.old}),
                  "first: movedToTrash 0; second: movedToTrash the file; footer the file, report the file, log the "
                  "file, overview the file; both paths gone, the copy stays");
    }
}

// A folder mounted a second time, in a mount namespace of the test's own: the
// first path's move takes the file from the second path too, so it frees the
// file, and the second path went with it rather than changed.
TEST(OneFileTwoPaths, AFolderMountedTwiceTickedAtBothPathsGoesOnceAndCountsOnceInEveryTool) {
    if (!MountedTwiceStyle::possible())
        GTEST_SKIP() << "No private mount namespace here; two hard links stand in for the mount in "
                        "TwoLinksTickedGoOnceAndCountOnceInEveryTool.";
    const std::string expected = "first: movedToTrash the file; second: goneWithAnotherPath 0, to where the first "
                                 "went; footer the file, report the file, log the file, overview the file; both "
                                 "paths gone, the copy stays";
    const MountedTwiceStyle style;
    for (const auto& tool : tools()) {
        SCOPED_TRACE(tool.name);
        // Made again in the child, which runs the test afresh up to its own case.
        const CaseFolders folders(tool);
        const Places& at = folders.at;
        expectWithTheFolderMountedTwice(
            at, [&] { return actOn(tool, at, blocksOf(at.old), {at.mirror, at.old}); }, expected);
    }
}

// One path of a file mounted twice ticked: its move takes the file from the
// other path too, so that path is no copy that stays but goes with it, and
// the move frees the file. A copies group where nothing but that path would
// stay is refused the tick, as its last copy is.
TEST(OneFileTwoPaths, AFolderMountedTwiceTickedAtOnePathTakesTheOtherAndFreesTheFile) {
    if (!MountedTwiceStyle::possible())
        GTEST_SKIP() << "No private mount namespace here; OnePathOfTwoLinksTickedFreesNothingAndKeepsNoCopy keeps the rest of the rule.";
    const MountedTwiceStyle style;
    for (const auto& tool : tools()) {
        SCOPED_TRACE(tool.name);
        const CaseFolders folders(tool);
        const Places& at = folders.at;
        const std::string file = tool.fileName, mirror = "mirror/" + file, old = "dups/old/" + file,
                          copy = "dups/" + file;
        for (const bool byMirror : {false, true}) {
            SCOPED_TRACE(byMirror ? "by the mirror" : "by the first path");
            expectWithTheFolderMountedTwice(
                at, [&] { return actOn(tool, at, blocksOf(at.old), {byMirror ? at.mirror : at.old}, true); },
                "stays " + std::string(tool.keepsACopy ? copy : "none") + "; goes with it " +
                    (byMirror ? old : mirror) +
                    "; first: movedToTrash the file; footer the file, report the file, log the file, overview the "
                    "file; both paths gone, the copy stays");
        }
        if (!tool.keepsACopy) continue;
        // The copy ticked first: the path's file would be the last copy.
        expectWithTheFolderMountedTwice(
            at, [&] { return actOn(tool, at, blocksOf(at.copy), {at.copy, at.old}, true); },
            "refused a tick of " + old + "; stays " + old + ", " + mirror +
                "; goes with it none; first: movedToTrash the file; footer the file, report the file, log the file, "
                "overview the file; a path is left, the copy is gone");
    }
}

// One of two hard links ticked: the other link is another entry, which stays
// and keeps the file, so nothing is freed; it is no copy that stays either
// (it is the ticked file), nor does it go with it.
TEST(OneFileTwoPaths, OnePathOfTwoLinksTickedFreesNothingAndKeepsNoCopy) {
    for (const auto& tool : tools()) {
        SCOPED_TRACE(tool.name);
        const CaseFolders folders(tool);
        const Places& at = folders.at;
        fs::create_hard_link(at.old, at.mirror);
        const std::string copy = "dups/" + std::string(tool.fileName);
        EXPECT_EQ(actOn(tool, at, blocksOf(at.old), {at.old}, true),
                  "stays " + std::string(tool.keepsACopy ? copy : "none") +
                      "; goes with it none; first: movedToTrash 0; footer 0, report 0, log 0, overview 0; a path is "
                      "left, the copy stays");
    }
}

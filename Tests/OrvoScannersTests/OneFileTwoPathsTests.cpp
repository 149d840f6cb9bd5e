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
    std::function<std::shared_ptr<const ModuleScanner>(const fs::path& home, const fs::path& trash)> make;
};

// The places of one case: the file under its two paths and a copy of it.
struct Places {
    fs::path documents, old, mirror, copy, scratch;
};

// Scans, ticks both paths of the file, confirms, and says what became of each
// path and what each figure counts, `freed` standing for the file's blocks.
std::string actOnBothPaths(const Tool& tool, const Places& at, int64_t freed) {
    const auto scanner = tool.make(at.documents.parent_path(), at.scratch / "data/Trash");
    const ScanResult result = ScanEngine(std::make_shared<ActivityGate>())
                                  .run(*scanner, Scope({at.documents}), Exclusions({}, {}, at.documents));
    ReviewModel review(result, scanner->sizeMeasure());
    for (const auto& item : review.items()) review.deselect(item.url);
    std::string said;
    for (const fs::path& path : {at.mirror, at.old})
        if (auto refused = review.select(path)) said += "refused a tick of " + path.string() + "; ";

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
        {"Duplicates", "notes-2024.pdf",
         [](const fs::path&, const fs::path&) {
             return std::make_shared<DuplicateScanner>(DuplicateOptions(1, {}, false), platform::FileFacts::live(),
                                                       1);
         }},
        {"Similar photos", "beach.jpg",
         [](const fs::path&, const fs::path&) {
             return std::make_shared<SimilarPhotosScanner>(SimilarPhotosOptions{}, std::make_shared<OnePicture>(),
                                                           sameSizedImages(), platform::FileFacts::live(), 1);
         }},
        {"Large & old", "notes-2024.pdf",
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

// `text` as a regular expression that matches it.
std::string literally(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (std::string_view(".[]{}()\\*+?|^$").find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out;
}

} // namespace

// Two hard links: the second still shows the file after the first went, so it
// goes too, and its going frees the file.
TEST(OneFileTwoPaths, TwoLinksTickedGoOnceAndCountOnceInEveryTool) {
    for (const auto& tool : tools()) {
        SCOPED_TRACE(tool.name);
        test::TempFolder home, scratch;
        test::ScopedEnvironment data("XDG_DATA_HOME", (scratch / "data").string());
        const Places at = placesIn(home, scratch, tool);
        fs::create_hard_link(at.old, at.mirror);
        const int64_t freed = blocksOf(at.old);
        ASSERT_GT(freed, 0);
        EXPECT_EQ(actOnBothPaths(tool, at, freed),
                  "first: movedToTrash 0; second: movedToTrash the file; footer the file, report the file, log the "
                  "file, overview the file; both paths gone, the copy stays");
    }
}

// A folder mounted a second time, in a mount namespace of the test's own: the
// first path's move takes the file from the second path too, so it frees the
// file, and the second path went with it rather than changed.
TEST(OneFileTwoPaths, AFolderMountedTwiceTickedAtBothPathsGoesOnceAndCountsOnceInEveryTool) {
    {
        test::TempFolder probe;
        if (!test::canMountTwice(probe.path()))
            GTEST_SKIP() << "No private mount namespace here; two hard links stand in for the mount in "
                            "TwoLinksTickedGoOnceAndCountOnceInEveryTool.";
    }
    const std::string expected = "first: movedToTrash the file; second: goneWithAnotherPath 0, to where the first "
                                 "went; footer the file, report the file, log the file, overview the file; both "
                                 "paths gone, the copy stays";
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const auto& tool : tools()) {
        SCOPED_TRACE(tool.name);
        // Made again in the child, which runs the test afresh up to its own case.
        test::TempFolder home, scratch;
        test::ScopedEnvironment data("XDG_DATA_HOME", (scratch / "data").string());
        const Places at = placesIn(home, scratch, tool);
        EXPECT_EXIT(
            {
                if (!test::mountTwice(at.old.parent_path(), at.mirror.parent_path())) std::_Exit(2);
                const std::string said = actOnBothPaths(tool, at, blocksOf(at.old));
                std::cerr << said << std::endl;
                // The child's folders go with it, which it leaves without tearing
                // anything down: its mount first, which would otherwise keep the
                // folder it stands on, and the private home the program made.
                ::umount2(at.mirror.parent_path().c_str(), MNT_DETACH);
                std::error_code ec;
                fs::remove_all(home.path(), ec);
                fs::remove_all(scratch.path(), ec);
                if (const char* own = std::getenv("XDG_RUNTIME_DIR")) fs::remove_all(own, ec);
                std::_Exit(0);
            },
            testing::ExitedWithCode(0), literally(expected));
    }
    GTEST_FLAG_SET(death_test_style, style);
}

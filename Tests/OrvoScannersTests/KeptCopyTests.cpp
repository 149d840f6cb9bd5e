// The copy a tool keeps is the file the scan saw: a kept file gone, rewritten
// and given its old size and modification time back, or replaced by a rename,
// holds back the removal of its copy, whichever tool found the two.

#include "OrvoCore/Removal/Executor.hpp"
#include "OrvoCore/Review/ReviewModel.hpp"
#include "OrvoCore/Scan/ScanEngine.hpp"
#include "OrvoCore/Session/Session.hpp"
#include "OrvoCore/Text/Fixed/Reasons.hpp"
#include "OrvoScanners/Duplicates/DuplicateScanner.hpp"
#include "OrvoScanners/Photos/SimilarPhotosScanner.hpp"
#include "Support/FileTimes.hpp"
#include "Support/Scanners/SamePictures.hpp"
#include "Support/ScopedEnvironment.hpp"
#include "Support/TempFolder.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using namespace orvo;
namespace fs = std::filesystem;
using test::OnePicture;
using test::sameSizedImages;
using test::afterTheClockMoves;
using test::changedAt;
using test::modifiedAt;
using test::setModified;

namespace {

// Every fill gives the same 6000-byte length, so a rewrite or a rename with another fill leaves
// the kept file's size as the scan saw it.
std::string bytes(char fill) { return std::string(6000, fill); }

// One tool under test: how to build its scanner, and whether the copy shares the kept photo's
// bytes.
struct Tool {
    const char* name;
    std::function<std::shared_ptr<const ModuleScanner>()> make;
    bool identical; // the copy has the kept photo's bytes, as opposed to another take of it
};

// One thing done to the kept file between the scan and the removal, with the skip reason the
// copy's entry must then carry.
struct Change {
    const char* name;
    std::function<void(const fs::path& kept)> apply; // empty: left as it is
    std::optional<std::string> reason;                // of the copy's skip; none: the copy goes
};

} // namespace

// Each tool meets each change, twelve cases, each with its own fresh folders and scanner.
TEST(KeptCopy, AKeptFileGoneRewrittenOrReplacedHoldsBackItsCopyInEveryToolThatKeepsOne) {
    // Both similar-photo entries share this factory; they differ only in the copy's bytes.
    auto similar = [] {
        return std::make_shared<SimilarPhotosScanner>(SimilarPhotosOptions{}, std::make_shared<OnePicture>(),
                                                      sameSizedImages(), platform::FileFacts::live(), 1);
    };
    const std::vector<Tool> tools = {
        {"Duplicates",
         [] { return std::make_shared<DuplicateScanner>(DuplicateOptions(1, {}, false), platform::FileFacts::live(), 1); },
         true},
        {"Similar photos, an exact copy", similar, true},
        {"Similar photos, another take", similar, false},
    };
    // Every change other than leaving the file alone expects this one reason.
    const std::string changed(S::rKeptCopyChanged);
    const std::vector<Change> changes = {
        {"left as it is", {}, std::nullopt},
        {"gone", [](const fs::path& kept) { fs::remove(kept); }, changed},
        {"rewritten in place with its size and modification time",
         [](const fs::path& kept) {
             // Read before the write, which moves the modification time; it is set back
             // afterwards.
             const auto modified = modifiedAt(kept);
             // Without O_TRUNC or O_APPEND, the pwrite below overwrites the first 6000 bytes in
             // place, so the size is unchanged.
             const int fd = ::open(kept.c_str(), O_WRONLY | O_CLOEXEC);
             ASSERT_GE(fd, 0);
             const std::string other = bytes('w');
             // A short write would leave some old bytes behind, so it fails the case rather than
             // testing a half change.
             ASSERT_EQ(::pwrite(fd, other.data(), other.size(), 0), static_cast<ssize_t>(other.size()));
             ::close(fd);
             // Restores the scan-time modification time, so size and time alone cannot reveal the
             // rewrite.
             setModified(kept, modified);
         },
         changed},
        {"replaced by a rename, with its size and modification time",
         [](const fs::path& kept) {
             // Written beside the kept file so the rename stays in one folder and swaps in a new
             // file under the kept path.
             const fs::path aside = kept.parent_path() / "written-aside.jpg";
             { std::ofstream(aside, std::ios::binary) << bytes('r'); }
             setModified(aside, modifiedAt(kept)); // touch -r
             fs::rename(aside, kept);
         },
         changed},
    };

    for (const auto& tool : tools) {
        for (const auto& change : changes) {
            SCOPED_TRACE(std::string(tool.name) + ": the kept photo " + change.name);
            test::TempFolder tmp, scratch;
            // Puts the data folder, and so the Trash, in the scratch folder.
            test::ScopedEnvironment data("XDG_DATA_HOME", (scratch / "data").string());
            const fs::path photos = tmp.folder("Photos");
            const fs::path kept = tmp.write("Photos/Painting.jpg", bytes('p'));
            const fs::path copy = tmp.write("Photos/paint-2.jpg", tool.identical ? bytes('p') : bytes('q'));
            const auto scanner = tool.make();
            const ScanResult result =
                ScanEngine(std::make_shared<ActivityGate>()).run(*scanner, Scope({photos}), Exclusions({}, {}, photos));
            // The scan must report both files for the copies group to form.
            ASSERT_EQ(result.items.size(), 2u);
            ReviewModel review(result, SizeMeasure::onDisk);
            // The copy's tick is accepted, no refusal, and the review then keeps exactly the
            // painting.
            ASSERT_EQ(review.select(copy), std::nullopt);
            ASSERT_EQ(review.keptCopies().size(), 1u);
            ASSERT_EQ(review.keptCopies().front().url, kept);

            // The untouched case has an empty apply and skips straight to the removal.
            if (change.apply) {
                const fs::path tick = scratch.write("tick", "");
                // Runs before the change so that the change falls after the clock has moved past
                // the kept file's scan-time change time.
                afterTheClockMoves(tick, changedAt(kept));
                change.apply(kept);
            }
            const Executor executor(std::make_shared<ActionLog>(scratch / "Logs", std::nullopt),
                                    std::make_shared<ActivityGate>(),
                                    ExecutorEnvironment([](const URL&) { return true; }, [](const URL&) { return false; },
                                                        [](const std::string&) { return false; }),
                                    RemovalSettings{false, tmp.path(), nullptr}, Exclusions());
            // The recheck is built from the kept copies as reviewed, before the change, so the
            // executor compares the kept file with what the scan saw.
            const Executor::Hooks hooks{.recheck = Session::recheck(scanner, review.keptCopies(), {})};
            std::vector<PlannedAction> actions;
            for (const auto& item : review.selectedItems()) actions.push_back({item, Destination::trash, false});
            const auto report = executor.run(actions, scanner->name(), hooks);

            // Only the copy was ticked, so exactly one entry comes back, for it.
            ASSERT_EQ(report.entries.size(), 1u);
            const LogEntry& entry = report.entries.front();
            EXPECT_EQ(entry.originalPath, copy.native());
            if (change.reason) {
                EXPECT_EQ(entry.outcome, Outcome::skippedChangedSinceScan);
                EXPECT_EQ(entry.reason, change.reason);
                EXPECT_TRUE(fs::exists(copy));
            } else {
                // Prints any reason, to show why the copy did not go.
                EXPECT_EQ(entry.outcome, Outcome::movedToTrash) << entry.reason.value_or("");
                EXPECT_FALSE(fs::exists(copy));
            }
        }
    }
}

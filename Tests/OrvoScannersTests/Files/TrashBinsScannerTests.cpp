#include "OrvoScanners/Files/TrashBinsScanner.hpp"

#include "OrvoCore/Scan/ScanEngine.hpp"
#include "OrvoCore/Session/Session.hpp"
#include "OrvoCore/System/Overview.hpp"
#include "Platform/Calendar.hpp"
#include "Platform/Trash.hpp"
#include "Platform/VolumeSource.hpp"
#include "OrvoCore/Text/Fixed/TrashBins.hpp"
#include "Support/Platform/ManualMainExecutor.hpp"
#include "Support/FakeFileFacts.hpp"
#include "Support/FolderMountedTwice.hpp"
#include "Support/PinnedLocale.hpp"
#include "Support/TempFolder.hpp"
#include "Platform/TextServices.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iostream>
#include <cstdlib>
#include <set>
#include <sstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace orvo;
namespace fs = std::filesystem;

namespace {

constexpr uint32_t uid = 501;

struct Fixture {
    test::TempFolder tmp;
    URL home = tmp.folder("home");
    URL volume = tmp.folder("Volumes/USB");
    platform::FileFacts facts = platform::FileFacts::live();
    std::optional<std::string> volumeLabel = "Backup Disk";

    TrashBinsScanner scanner() const {
        return TrashBinsScanner(
            uid, platform::Paths::forHome(home), [this](const URL&) { return volumeLabel; }, facts);
    }
    ScanResult run(std::vector<URL> places = {}) const {
        if (places.empty()) places = {home, volume};
        return ScanEngine(std::make_shared<ActivityGate>()).run(scanner(), Scope(places), Exclusions{});
    }
    // One file of `size` bytes in a bin, relative to the temporary root.
    URL put(const fs::path& rel, std::size_t size = 10) const { return tmp.write(rel, std::string(size, 'x')); }
};

const ScanItem* itemAt(const ScanResult& result, const URL& url) {
    for (const auto& item : result.items)
        if (item.url == url) return &item;
    return nullptr;
}

// The tool's session over the bins below "vol" of `tmp`, as the application
// runs it, every volume named "Disk".
struct VolumeSession {
    std::shared_ptr<ActionLog> log;
    std::shared_ptr<ManualMainExecutor> main = std::make_shared<ManualMainExecutor>();
    std::shared_ptr<Session> session;

    explicit VolumeSession(const test::TempFolder& tmp)
        : log(std::make_shared<ActionLog>(tmp / "Logs", std::nullopt)) {
        auto scanner = std::make_shared<TrashBinsScanner>(
            static_cast<uint32_t>(::getuid()), platform::Paths::forHome(tmp / "home"),
            [](const URL&) { return std::optional<std::string>("Disk"); });
        ExecutorEnvironment environment([](const URL&) { return true; }, [](const URL&) { return false; });
        session = Session::make(scanner, log, std::make_shared<ActivityGate>(), environment,
                                RemovalSettings{false, tmp.path(), nullptr}, main);
        session->setScope({tmp / "vol"});
    }
    // Whether what the session was set to do ended in time.
    bool settle() const { return main->runUntil([this] { return !session->isBusy(); }); }
    // Scans, which finds one bin.
    testing::AssertionResult scanOneBin() const {
        session->startScan();
        if (!settle()) return testing::AssertionFailure() << "the scan didn't end";
        if (session->phase() != Session::Phase::results)
            return testing::AssertionFailure() << session->lastError().value_or("no results");
        if (session->result()->items.size() != 1u)
            return testing::AssertionFailure() << session->result()->items.size() << " findings";
        return testing::AssertionSuccess();
    }
};

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

} // namespace

TEST(TrashBinsScanner, EachNonEmptyBinOfEitherLayoutIsOneFindingAndAnEmptyBinIsNone) {
    Fixture f;
    const URL old = f.put("home/.Trash/old.txt", 3000);    // the original platform's home Trash
    const std::chrono::sys_days day = std::chrono::March / 5 / 2024;
    fs::last_write_time(old, fs::file_time_type::clock::from_sys(
                                 std::chrono::sys_seconds(day.time_since_epoch() + std::chrono::hours(12))));
    f.put("home/.local/share/Trash/files/report.pdf", 500); // this system's home Trash
    f.put("home/.local/share/Trash/info/report.pdf.trashinfo");
    f.tmp.folder("Volumes/USB/.Trash-501/files");           // an empty bin
    f.tmp.folder("Volumes/USB/.Trash-501/info");
    f.put("Volumes/USB/.Trashes/501/photo.jpg", 2000);

    auto result = f.run();
    ASSERT_EQ(result.items.size(), 3u);
    EXPECT_EQ(result.items[0].url, f.home / ".Trash");
    EXPECT_EQ(result.items[1].url, f.home / ".local/share/Trash/files");
    EXPECT_EQ(result.items[2].url, f.volume / ".Trashes/501");
    EXPECT_EQ(result.items[0].title, "Your Trash");
    EXPECT_EQ(result.items[1].title, "Your Trash");
    EXPECT_EQ(result.items[2].title, "Trash on Backup Disk");

    const ScanItem& bin = result.items[0];
    EXPECT_EQ(bin.kind, ItemKind::folder);
    EXPECT_EQ(bin.logicalSize, 3000);
    EXPECT_EQ(bin.category, "Trash");
    EXPECT_EQ(bin.reason, "Moved to the Trash by you or an app. Emptying deletes it for good; nothing can be put back.");
    EXPECT_EQ(bin.removalClass, RemovalClass::trashed);
    EXPECT_TRUE(bin.safety.isRemovable());
    EXPECT_EQ(bin.badge, "1 item");
    EXPECT_EQ(bin.tags.at("count"), "1");
    EXPECT_EQ(bin.tags.at("contents"), "old.txt — 4 KB");
    EXPECT_EQ(bin.tags.at("oldest"), "Mar 5, 2024");
    EXPECT_TRUE(result.notChecked.empty());

    // A volume without a name is called by its folder.
    f.volumeLabel.reset();
    EXPECT_EQ(itemAt(f.run(), f.volume / ".Trashes/501")->title, "Trash on USB");
}

TEST(TrashBinsScanner, TheContentsTagNamesSixtyEntriesInFinderOrder) {
    struct Case {
        int entries;
        std::string badge;
        std::size_t lines;
        std::optional<std::string> last;
    };
    for (const Case& c : {Case{60, "60 items", 60, std::nullopt}, Case{61, "61 items", 61, "… and 1 more"},
                          Case{1234, "1,234 items", 61, "… and 1174 more"}}) {
        Fixture f;
        for (int i = 0; i < c.entries; ++i) f.put("Volumes/USB/.Trash-501/files/file" + std::to_string(i));
        f.tmp.folder("Volumes/USB/.Trash-501/info");
        auto result = f.run({f.volume});
        ASSERT_EQ(result.items.size(), 1u) << c.entries;
        const ScanItem& bin = result.items[0];
        EXPECT_EQ(bin.badge, c.badge);
        EXPECT_EQ(bin.tags.at("count"), std::to_string(c.entries));
        auto listed = lines(bin.tags.at("contents"));
        ASSERT_EQ(listed.size(), c.lines) << c.entries;
        EXPECT_EQ(listed[0], "file0 — 4 KB");
        EXPECT_EQ(listed[9], "file9 — 4 KB"); // numbers compared by value: file9 before file10
        EXPECT_EQ(listed[10], "file10 — 4 KB");
        if (c.last) EXPECT_EQ(listed.back(), *c.last);
        else EXPECT_EQ(listed.back(), "file59 — 4 KB");
    }
}

TEST(TrashBinsScanner, EntriesAreEveryChildHiddenOnesIncludedSortedByName) {
    Fixture f;
    const URL bin = f.tmp.folder("Volumes/USB/.Trash-501/files");
    f.put("Volumes/USB/.Trash-501/files/file10");
    f.put("Volumes/USB/.Trash-501/files/file9");
    f.put("Volumes/USB/.Trash-501/files/.hidden");
    f.put("Volumes/USB/.Trash-501/files/Folder/inside", 700);
    f.put("Volumes/USB/.Trash-501/files/Tool.app/Contents/tool", 900);
    fs::create_symlink("/nowhere", bin / "link");

    auto entries = TrashBinsScanner::entries(bin);
    std::vector<std::string> names;
    for (const auto& e : entries) names.push_back(e.url.filename().string());
    EXPECT_EQ(names, (std::vector<std::string>{".hidden", "file9", "file10", "Folder", "link", "Tool.app"}));
    for (const auto& e : entries) {
        EXPECT_EQ(e.removalClass, RemovalClass::trashed);
        EXPECT_EQ(e.reason, std::string(S::trashReason));
    }
    EXPECT_EQ(entries[3].kind, ItemKind::folder);
    EXPECT_EQ(entries[3].logicalSize, 700);
    EXPECT_EQ(entries[4].kind, ItemKind::file); // a link counts as a file
    EXPECT_EQ(entries[5].kind, ItemKind::bundle);
    EXPECT_EQ(entries[5].logicalSize, 900);
}

TEST(TrashBinsScanner, AnUnreadableBinIsNotCheckedAndTheRestIsStillReported) {
    Fixture f;
    test::FakeFileFacts fake;
    f.put("home/.Trash/a");
    f.put("Volumes/USB/.Trashes/501/b");
    f.tmp.folder("home/Library/Mail/V10/Account/Trash.mbox");
    fake.unreadable[(f.home / ".Trash").string()] = EPERM;
    f.facts = fake.layer();

    auto result = f.run();
    EXPECT_EQ(result.notChecked, (std::vector<NotChecked>{{f.home / ".Trash", NotCheckedReason::needsFullDiskAccess()}}));
    ASSERT_EQ(result.items.size(), 2u);
    EXPECT_EQ(result.items[0].url, f.home / "Library/Mail/V10/Account/Trash.mbox");
    EXPECT_EQ(result.items[1].url, f.volume / ".Trashes/501");
}

TEST(TrashBinsScanner, MailTrashMailboxesAreShownProtectedDownToFourLevels) {
    Fixture f;
    const URL mail = f.tmp.folder("home/Library/Mail");
    f.put("home/Library/Mail/V10/Acct/Trash.mbox/Messages/1.emlx", 1234);
    f.put("home/Library/Mail/V10/Acct/Trash.mbox/Inner/Deleted Messages.mbox/x"); // not looked for inside
    f.tmp.folder("home/Library/Mail/V10/A/B/Deleted Messages.mbox");            // level 4
    f.tmp.folder("home/Library/Mail/V10/A/B/C/Trash.mbox");                     // level 5

    auto found = TrashBinsScanner::mailTrashes(mail);
    EXPECT_EQ(std::set<URL>(found.begin(), found.end()),
              (std::set<URL>{mail / "V10/A/B/Deleted Messages.mbox", mail / "V10/Acct/Trash.mbox"}));
    EXPECT_EQ(TrashBinsScanner::mailTrashes(f.home / "Library/NoMail"), std::vector<URL>{});

    auto result = f.run({f.home});
    ASSERT_EQ(result.items.size(), 2u);
    const ScanItem* box = itemAt(result, mail / "V10/Acct/Trash.mbox");
    ASSERT_TRUE(box);
    EXPECT_EQ(box->title, "Mail's deleted messages");
    EXPECT_EQ(box->reason, "Mail keeps its own trash mailbox.");
    EXPECT_EQ(box->safety, SafetyClass::protected_("Managed by Mail: empty it from Mail's Mailbox menu"));
    EXPECT_EQ(box->removalClass, RemovalClass::ordinary);
    EXPECT_EQ(box->logicalSize, 1234 + 10);
    EXPECT_FALSE(box->created);
    EXPECT_TRUE(box->tags.empty());
    EXPECT_FALSE(box->badge);
}

TEST(TrashBinsScanner, AnActionTakesTheBinsEntriesAsTheyStandThenAndNeverMailsMailboxes) {
    Fixture f;
    f.put("Volumes/USB/.Trashes/501/a");
    f.tmp.folder("home/Library/Mail/V10/Acct/Trash.mbox");
    auto result = f.run();
    ASSERT_EQ(result.items.size(), 2u);
    f.put("Volumes/USB/.Trashes/501/b"); // trashed after the scan

    auto items = f.scanner().actionItems(result.items);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].url, f.volume / ".Trashes/501/a");
    EXPECT_EQ(items[1].url, f.volume / ".Trashes/501/b");

    // A bin that can no longer be listed gives nothing; the others still count.
    ScanItem gone = result.items[0];
    gone.url = f.volume / ".Trashes/999";
    gone.removalClass = RemovalClass::trashed;
    EXPECT_EQ(f.scanner().actionItems({gone, result.items[1]}).size(), 2u);
}

// Emptying a bin of this system's layout through the tool's session, as the
// application runs it: every entry is deleted for good, and so is its record.
TEST(TrashBinsScanner, EmptyingAFreedesktopBinLeavesNoOrphanTrashInfo) {
    test::TempFolder tmp;
    const std::string own = ".Trash-" + std::to_string(::getuid());
    const URL bin = tmp.folder("vol/" + own + "/files");
    const URL info = tmp.folder("vol/" + own + "/info");
    tmp.write("vol/" + own + "/files/notes.txt", "notes");
    tmp.write("vol/" + own + "/files/Project/main.cpp", "int main() {}");
    tmp.write("vol/" + own + "/info/notes.txt.trashinfo", "[Trash Info]\nPath=/notes.txt\n");
    tmp.write("vol/" + own + "/info/Project.trashinfo", "[Trash Info]\nPath=/Project\n");

    VolumeSession run(tmp);
    const auto& session = run.session;
    ASSERT_TRUE(run.scanOneBin());
    EXPECT_EQ(session->result()->items[0].title, "Trash on Disk");

    session->changeReview([&](ReviewModel& review) { EXPECT_FALSE(review.select(bin)); });
    session->preparePlan(Destination::trash);
    ASSERT_TRUE(session->plan());
    EXPECT_EQ(session->plan()->permanentlyDelete.size(), 2u);
    EXPECT_TRUE(session->plan()->toTrash.empty());
    session->confirm();
    ASSERT_TRUE(run.settle());
    ASSERT_EQ(session->phase(), Session::Phase::completed) << session->lastError().value_or("");
    for (const auto& entry : session->report()->entries) EXPECT_EQ(entry.outcome, Outcome::permanentlyDeleted);
    EXPECT_TRUE(fs::is_empty(bin));
    EXPECT_TRUE(fs::is_empty(info));
}

// The shipped scanner finds the home Trash of this system's layout also when the
// home folder is reached through a link, as the scope resolves its places.
TEST(TrashBinsScanner, TheShippedScannerFindsTheHomeTrashThroughALinkedHome) {
    test::TempFolder tmp;
    tmp.write("real/.local/share/Trash/files/draft.txt", "draft");
    fs::create_directory_symlink(tmp / "real", tmp / "link");
    struct Saved {
        const char* name;
        std::optional<std::string> value;
    };
    std::vector<Saved> saved;
    for (const char* name : {"HOME", "XDG_DATA_HOME"}) {
        const char* value = std::getenv(name);
        saved.push_back({name, value ? std::optional<std::string>(value) : std::nullopt});
    }
    ::setenv("HOME", (tmp / "link").c_str(), 1);
    ::unsetenv("XDG_DATA_HOME");
    const TrashBinsScanner shipped = TrashBinsScanner::live();
    for (const auto& [name, value] : saved) {
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    }

    auto result = ScanEngine(std::make_shared<ActivityGate>()).run(shipped, Scope({tmp / "link"}), Exclusions{});
    // The machine's own mounts may hold Trash folders of this user too.
    std::erase_if(result.items, [&](const ScanItem& item) {
        return !isAtOrUnder(standardizedPath(item.url), standardizedPath(realPath(tmp.path())));
    });
    ASSERT_EQ(result.items.size(), 1u);
    EXPECT_EQ(result.items[0].url, tmp / "real/.local/share/Trash/files");
    EXPECT_EQ(result.items[0].title, "Your Trash");
    EXPECT_EQ(shipped.uid, static_cast<uint32_t>(::getuid()));
}

// An info file whose entry is gone is an entry of the bin, which emptying it
// removes: the row counts and lists it, and the row, the sheet and the
// completion name one number. Emptying also drops the file managers' cached
// sizes of what it removed and keeps the lines of anything else.
TEST(TrashBinsScanner, OrphanInfoFilesAreShownAndEmptiedWithTheirCachedSizes) {
    test::TempFolder tmp;
    const std::string own = ".Trash-" + std::to_string(::getuid());
    const std::string top = "vol/" + own;
    const URL bin = tmp.folder(top + "/files");
    const URL info = tmp.folder(top + "/info");
    tmp.write(top + "/files/notes.txt", "notes");
    tmp.write(top + "/files/Album/photo.jpg", "jpeg");
    tmp.write(top + "/info/notes.txt.trashinfo", "[Trash Info]\nPath=/notes.txt\n");
    tmp.write(top + "/info/Album.trashinfo", "[Trash Info]\nPath=/Album\n");
    tmp.write(top + "/info/gone.txt.trashinfo", "[Trash Info]\nPath=/gone.txt\n");
    tmp.write(top + "/info/Old Folder.trashinfo", "[Trash Info]\nPath=/Old%20Folder\n");
    tmp.write(top + "/directorysizes", "4096 1700000000 Album\n8192 1700000000 Old%20Folder\n"
                                       "512 1700000000 Elsewhere\n");

    VolumeSession run(tmp);
    const auto& session = run.session;
    ASSERT_TRUE(run.scanOneBin());
    const ScanItem& found = session->result()->items[0];
    EXPECT_EQ(found.tags.at("count"), "4");
    EXPECT_EQ(found.badge, "4 items");
    const auto named = lines(found.tags.at("contents"));
    EXPECT_EQ(named, (std::vector<std::string>{"Album — 4 KB · 1 item", "gone.txt.trashinfo — 4 KB", "notes.txt — 4 KB",
                                               "Old Folder.trashinfo — 4 KB"}));

    session->changeReview([&](ReviewModel& review) { EXPECT_FALSE(review.select(bin)); });
    session->preparePlan(Destination::trash);
    ASSERT_TRUE(session->plan());
    EXPECT_EQ(session->plan()->count(), 4u);
    EXPECT_EQ(session->plan()->permanentlyDelete.size(), 4u);
    session->confirm();
    ASSERT_TRUE(run.settle());
    ASSERT_EQ(session->phase(), Session::Phase::completed) << session->lastError().value_or("");
    EXPECT_EQ(session->report()->entries.size(), 4u);
    for (const auto& entry : session->report()->entries)
        EXPECT_EQ(entry.outcome, Outcome::permanentlyDeleted) << entry.originalPath << " " << entry.reason.value_or("");
    EXPECT_TRUE(fs::is_empty(bin));
    EXPECT_TRUE(fs::is_empty(info));
    std::ifstream cache(tmp / top / "directorysizes");
    std::stringstream text;
    text << cache.rdbuf();
    EXPECT_EQ(text.str(), "512 1700000000 Elsewhere\n");
}

// Only a bin of this system's layout has info files; an orphan alone makes a bin
// worth showing, so that emptying it takes the orphan away: its one item.
TEST(TrashBinsScanner, ABinHoldingOnlyAnOrphanInfoFileIsShownWithIt) {
    Fixture f;
    f.put("home/.local/share/Trash/info/lost.trashinfo", 40);
    fs::create_directories(f.home / ".local/share/Trash/files");
    const auto result = f.run({f.home});
    ASSERT_EQ(result.items.size(), 1u);
    EXPECT_EQ(result.items[0].url, f.home / ".local/share/Trash/files");
    EXPECT_EQ(result.items[0].tags.at("count"), "1");
    EXPECT_EQ(result.items[0].badge, "1 item");
    EXPECT_EQ(result.items[0].tags.at("contents"), "lost.trashinfo — 4 KB");
    EXPECT_EQ(result.items[0].logicalSize, 40);
}

// A trashed folder whose files take no room says how many items it holds
// beside its size, so that it doesn't read as nothing.
TEST(TrashBinsScanner, AFolderEntryNamesItsItemsBesideItsSize) {
    Fixture f;
    for (int i = 0; i < 3; ++i) f.put("home/.local/share/Trash/files/Empty files/f" + std::to_string(i), 0);
    f.put("home/.local/share/Trash/files/letter.txt", 10);
    f.put("home/.local/share/Trash/info/Empty files.trashinfo");
    f.put("home/.local/share/Trash/info/letter.txt.trashinfo");
    const auto result = f.run({f.home});
    ASSERT_EQ(result.items.size(), 1u);
    EXPECT_EQ(result.items[0].badge, "2 items");
    EXPECT_EQ(lines(result.items[0].tags.at("contents")),
              (std::vector<std::string>{"Empty files — " + platform::formatByteCount(0) + " · 3 items",
                                        "letter.txt — 4 KB"}));
}

namespace {

int64_t blocksOf(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return static_cast<int64_t>(st.st_blocks) * 512;
}

// A mount table naming `mountPoints` as volumes of their own, each writable.
platform::VolumeSource tableOf(const std::vector<URL>& mountPoints) {
    std::string table = "21 1 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw\n";
    int id = 40;
    for (const auto& at : mountPoints)
        table += std::to_string(id++) + " 21 259:2 /old " + at.string() + " rw,relatime shared:9 - ext4 /dev/nvme0n1p2 rw\n";
    platform::VolumeSource source;
    source.mountInfo = [table] { return table; };
    source.space = [](const std::string&) { return platform::SpaceFigures{1'000'000'000, 500'000'000, false}; };
    source.device = [](const std::string&) { return platform::DeviceFacts{}; };
    source.mountID = [](const std::string&) { return std::nullopt; };
    return source;
}

} // namespace

// Two links of one file in a bin (a copies tool ticks both links of a file and
// moves them one after the other) hold its blocks once: the bin's row and its
// contents say so, and emptying it counts the file once in the sheet, the
// report the completion sums, the log and the overview, as `du` counts the bin.
TEST(TrashBinsScanner, AFileOfSeveralLinksCountsOnceInItsBinAndInTheEmptyingsFigures) {
    test::TempFolder tmp;
    const std::string own = ".Trash-" + std::to_string(::getuid());
    const std::string top = "vol/" + own;
    const URL bin = tmp.folder(top + "/files");
    tmp.folder(top + "/info");
    const URL report = tmp.write(top + "/files/report.odt", std::string(1'200'000, 'r'));
    fs::create_hard_link(report, bin / "report-final.odt");
    // A picture linked twice inside one trashed folder and once more from another.
    const URL photo = tmp.write(top + "/files/Album/beach.jpg", std::string(300'000, 'p'));
    fs::create_hard_link(photo, bin / "Album/beach copy.jpg");
    fs::create_directories(bin / "Copies");
    fs::create_hard_link(photo, bin / "Copies/beach.jpg");
    const URL note = tmp.write(top + "/files/note.txt", "note");
    const int64_t du = blocksOf(report) + blocksOf(photo) + blocksOf(note);

    VolumeSession run(tmp);
    const auto& session = run.session;
    ASSERT_TRUE(run.scanOneBin());
    const ScanItem& found = session->result()->items[0];
    EXPECT_EQ(found.allocatedSize, du);
    EXPECT_EQ(found.badge, "5 items");
    // The report's two links: the first named with the file's size, the other with none.
    std::multiset<std::string> reportLines;
    for (const auto& line : lines(found.tags.at("contents")))
        if (line.starts_with("report")) reportLines.insert(line.substr(line.find(" — ")));
    EXPECT_EQ(reportLines, (std::multiset<std::string>{" — " + platform::formatByteCount(blocksOf(report)),
                                                       " — " + platform::formatByteCount(0)}));

    session->changeReview([&](ReviewModel& review) { EXPECT_FALSE(review.select(bin)); });
    EXPECT_EQ(session->review()->selectedSize(), du);
    session->preparePlan(Destination::trash);
    ASSERT_TRUE(session->plan());
    EXPECT_EQ(session->plan()->count(), 5u);
    EXPECT_EQ(session->plan()->totalSize(SizeMeasure::onDisk), du);
    session->confirm();
    ASSERT_TRUE(run.settle());
    ASSERT_EQ(session->phase(), Session::Phase::completed) << session->lastError().value_or("");
    for (const auto& entry : session->report()->entries)
        EXPECT_EQ(entry.outcome, Outcome::permanentlyDeleted) << entry.originalPath << " " << entry.reason.value_or("");
    EXPECT_TRUE(fs::is_empty(bin));
    EXPECT_EQ(session->report()->size(Outcome::permanentlyDeleted), du);
    int64_t logged = 0;
    for (const auto& entry : run.log->entries(Date::now())) logged += entry.size;
    EXPECT_EQ(logged, du);
    EXPECT_EQ(OverviewStats::make(run.log->entries(Date::now()), Date::now(), std::nullopt, platform::Calendar{"UTC"}).freedAll,
              du);
}

// Every Trash of the user is listed, each once: the home's, one at the top of a
// mount the scope doesn't name (a folder bound into the home, as the mount
// table tells), and one only the log of our moves names; a Trash the log names
// that is gone since, or that is another user's, is not.
TEST(TrashBinsScanner, TheBinsOfEveryMountAndOfEveryTrashAMoveUsedAreListedOnce) {
    Fixture f;
    const std::string own = ".Trash-" + std::to_string(uid);
    f.put("home/.local/share/Trash/files/letter.txt", 100);
    const URL mirror = f.tmp.folder("home/Pictures/mirror");
    f.put("home/Pictures/mirror/" + own + "/files/vnc-old.jpg", 3000);
    f.put("elsewhere/" + own + "/files/report.odt", 2000);
    f.put("other/.Trash-999/files/theirs.txt", 500);

    TrashBinsScanner scanner = f.scanner();
    const platform::VolumeSource table = tableOf({mirror});
    scanner.places.mounts = [table] {
        std::vector<URL> mounts;
        for (const auto& at : table.writableMountPoints()) mounts.emplace_back(at);
        return mounts;
    };
    scanner.places.movedInto = [&] {
        return TrashBins::movedInto({(mirror / own / "files/vnc-old.jpg").string(),
                                     (f.tmp / "elsewhere" / own / "files/report.odt").string(),
                                     (f.tmp / "gone" / own / "files/old.txt").string(),
                                     (f.tmp / "other/.Trash-999/files/theirs.txt").string()});
    };
    const auto result = ScanEngine(std::make_shared<ActivityGate>()).run(scanner, Scope({f.home}), Exclusions{});
    std::vector<URL> listed;
    for (const auto& item : result.items) listed.push_back(item.url);
    EXPECT_EQ(listed, (std::vector<URL>{f.home / ".local/share/Trash/files", mirror / own / "files",
                                        f.tmp / "elsewhere" / own / "files"}));
    EXPECT_EQ(result.items[1].title, "Trash on Backup Disk");

    // The overview sizes the same bins.
    int64_t held = 0;
    for (const auto& item : result.items) held += item.allocatedSize;
    EXPECT_EQ(StatusFacts::trashBinsSize(f.home, uid, {}, platform::Paths::forHome(f.home), platform::FileFacts::live(),
                                         scanner.places),
              held);
    // Without them only the home's is.
    EXPECT_EQ(StatusFacts::trashBinsSize(f.home, uid, {}, platform::Paths::forHome(f.home)),
              result.items[0].allocatedSize);
}

// The Trash folders the log names are read from the log the application
// keeps, without rewriting it: each move's destination's folder, once.
TEST(TrashBinsScanner, TheLiveLookupReadsTheTrashFoldersMovesWentToFromTheActionLog) {
    test::TempFolder tmp;
    const auto paths = platform::Paths::forHome(tmp.folder("home"));
    ActionLog log(ActionLog::defaultDirectory(paths), std::nullopt);
    auto moved = [&](const std::string& destination, Outcome outcome) {
        LogEntry entry(UUID::random(), Date::now(), "Duplicates", Destination::trash, "/somewhere/x", 10, destination,
                       outcome, std::nullopt, std::nullopt);
        return entry;
    };
    const URL a = tmp / "a/.Trash-501/files";
    const URL b = tmp / "b/.Trash-501/files";
    log.append({moved((a / "one.jpg").string(), Outcome::movedToTrash),
                moved((a / "two.jpg").string(), Outcome::movedToTrash),
                moved((b / "put-back.jpg").string(), Outcome::movedToTrash),
                moved((tmp / "c/deleted.txt").string(), Outcome::permanentlyDeleted)});
    const auto before = fs::last_write_time(log.file);
    EXPECT_EQ(TrashBins::Places::live(paths).movedInto(), (std::vector<URL>{a, b}));
    EXPECT_EQ(fs::last_write_time(log.file), before);
}

// A move by a path of a folder bound a second time goes to that mount's own
// Trash, which the shipped tool lists from the mount table though its scope
// (the home) doesn't reach it. Bound in a mount namespace of the test's own.
TEST(TrashBinsScanner, TheShippedToolListsTheTrashOfABindMountAMoveWentTo) {
    {
        test::TempFolder probe;
        if (!test::canMountTwice(probe.path()))
            GTEST_SKIP() << "No private mount namespace here; an injected mount table stands in for it in "
                            "TheBinsOfEveryMountAndOfEveryTrashAMoveUsedAreListedOnce.";
    }
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    test::TempFolder tmp;
    const URL home = tmp.folder("home");
    const URL old = tmp.folder("home/Pictures/old");
    const URL mirror = tmp.folder("home/Pictures/mirror");
    tmp.write("home/Pictures/old/vnc-old.jpg", std::string(3000, 'v'));
    const URL bin = mirror / (".Trash-" + std::to_string(::getuid())) / "files";
    EXPECT_EXIT(
        {
            if (!test::mountTwice(old, mirror)) std::_Exit(2);
            const auto paths = platform::Paths::forHome(home);
            const auto moved = platform::moveToTrash(mirror / "vnc-old.jpg", paths);
            // The child made its folders afresh: paths are told, not matched.
            std::cerr << (moved.trashedItem.parent_path() == bin ? "moved to the mount's own Trash"
                                                                 : "moved to " + moved.trashedItem.string())
                      << std::endl;
            const TrashBinsScanner shipped = TrashBinsScanner::live(paths);
            const auto result = ScanEngine(std::make_shared<ActivityGate>()).run(shipped, Scope({home}), Exclusions{});
            for (const auto& item : result.items)
                if (item.url == bin) std::cerr << "listed, " << item.badge.value_or("") << std::endl;
            ::umount2(mirror.c_str(), MNT_DETACH);
            std::error_code ec;
            fs::remove_all(tmp.path(), ec);
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "moved to the mount's own Trash\nlisted, 1 item");
    GTEST_FLAG_SET(death_test_style, style);
}

#include "OrvoScanners/Files/TrashBinsScanner.hpp"

#include "OrvoCore/Scan/ScanEngine.hpp"
#include "OrvoCore/Session/Session.hpp"
#include "OrvoCore/Text/Fixed/TrashBins.hpp"
#include "Support/Platform/ManualMainExecutor.hpp"
#include "Support/FakeFileFacts.hpp"
#include "Support/PinnedLocale.hpp"
#include "Support/TempFolder.hpp"
#include "Platform/TextServices.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <cstdlib>
#include <set>
#include <sstream>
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

    auto scanner = std::make_shared<TrashBinsScanner>(static_cast<uint32_t>(::getuid()),
                                                      platform::Paths::forHome(tmp / "home"),
                                                      [](const URL&) { return std::optional<std::string>("Disk"); });
    auto main = std::make_shared<ManualMainExecutor>();
    ExecutorEnvironment environment([](const URL&) { return true; }, [](const URL&) { return false; });
    auto session = Session::make(scanner, std::make_shared<ActionLog>(tmp / "Logs", std::nullopt),
                                 std::make_shared<ActivityGate>(), environment,
                                 RemovalSettings{false, tmp.path(), nullptr}, main);
    session->setScope({tmp / "vol"});
    session->startScan();
    ASSERT_TRUE(main->runUntil([&] { return !session->isBusy(); }));
    ASSERT_EQ(session->phase(), Session::Phase::results) << session->lastError().value_or("");
    ASSERT_EQ(session->result()->items.size(), 1u);
    EXPECT_EQ(session->result()->items[0].title, "Trash on Disk");

    session->changeReview([&](ReviewModel& review) { EXPECT_FALSE(review.select(bin)); });
    session->preparePlan(Destination::trash);
    ASSERT_TRUE(session->plan());
    EXPECT_EQ(session->plan()->permanentlyDelete.size(), 2u);
    EXPECT_TRUE(session->plan()->toTrash.empty());
    session->confirm();
    ASSERT_TRUE(main->runUntil([&] { return !session->isBusy(); }));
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

    auto scanner = std::make_shared<TrashBinsScanner>(static_cast<uint32_t>(::getuid()),
                                                      platform::Paths::forHome(tmp / "home"),
                                                      [](const URL&) { return std::optional<std::string>("Disk"); });
    auto main = std::make_shared<ManualMainExecutor>();
    ExecutorEnvironment environment([](const URL&) { return true; }, [](const URL&) { return false; });
    auto session = Session::make(scanner, std::make_shared<ActionLog>(tmp / "Logs", std::nullopt),
                                 std::make_shared<ActivityGate>(), environment,
                                 RemovalSettings{false, tmp.path(), nullptr}, main);
    session->setScope({tmp / "vol"});
    session->startScan();
    ASSERT_TRUE(main->runUntil([&] { return !session->isBusy(); }));
    ASSERT_EQ(session->phase(), Session::Phase::results) << session->lastError().value_or("");
    ASSERT_EQ(session->result()->items.size(), 1u);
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
    ASSERT_TRUE(main->runUntil([&] { return !session->isBusy(); }));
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

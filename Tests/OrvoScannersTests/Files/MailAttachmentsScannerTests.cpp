/*
 * Tests for MailAttachmentsScanner that build a Mail folder layout under a temporary home, run the
 * scanner through ScanEngine, and check the listed items and the notChecked entries. Fixture holds
 * the account rows, the creation dates by path and the fake file facts. Each call to scanner()
 * rebuilds the account types from `accounts` and uses the same `facts`, so a test changes
 * `accounts`, `created` or `fake` before calling run(). Listed paths are compared relative to the
 * home as a set, so the order of items doesn't matter.
 */
#include "OrvoScanners/Files/MailAttachmentsScanner.hpp"

#include "OrvoCore/Scan/ScanEngine.hpp"
#include "Support/FakeFileFacts.hpp"
#include "Support/PinnedLocale.hpp"
#include "Support/TempFolder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>

using namespace orvo;
namespace fs = std::filesystem;

namespace {

// Fixed reference time; the dereference relies on the ISO 8601 string parsing.
const Date tenAM = *Date::fromISO8601("2024-03-14T10:00:00Z");

// Sets a file's modification time to `date`, cut to whole seconds by the int64_t cast and
// converted from the system clock to the file clock with from_sys.
void setModified(const URL& url, Date date) {
    fs::last_write_time(url, fs::file_time_type::clock::from_sys(std::chrono::sys_seconds(
                                 std::chrono::seconds(static_cast<int64_t>(date.unixSeconds())))));
}

// Only the first test's run uses Exclusions rooted at `home`; the last test builds its own home
// and passes default Exclusions.
struct Fixture {
    test::TempFolder tmp;
    URL home = tmp.folder("home");
    URL mail = tmp.folder("home/Library/Mail");
    // Mail's accounts database: account identifier, account type identifier.
    std::vector<std::vector<std::optional<std::string>>> accounts{{"IMAP-ACCOUNT", "com.apple.account.IMAP"},
                                                                 {"EXCHANGE-ACCOUNT", "com.apple.account.Exchange"},
                                                                 {"POP-ACCOUNT", "com.apple.account.POP"},
                                                                 {"OTHER-ACCOUNT", "com.apple.account.CalDAV"}};
    // The creation dates the file system gives, by path (absent: it keeps none).
    std::map<std::string, std::optional<Date>> created;
    // AnUnreadableMailFolderIsNotChecked fills `fake.unreadable` after construction and expects
    // the scan to honour it.
    test::FakeFileFacts fake;
    platform::FileFacts facts = fake.layer();

    Fixture() {
        // Wraps the layer's values lookup so tests can choose the creation date per path. The
        // previous lookup is captured by value, so the new lambda doesn't call itself. It captures
        // `this`, so a copied Fixture would still read the original's `created`.
        facts.values = [this, live = facts.values](const platform::Place& place) {
            auto values = live(place);
            // Overrides only when the live lookup returned values and the path has an entry; an
            // entry of nullopt clears the creation date, which models a file system that keeps
            // none.
            if (auto it = created.find(std::string(place.path)); values && it != created.end())
                values->creationDate = it->second;
            return values;
        };
    }

    // Writes `size` bytes of 'm' at `rel` under the home and returns the file's URL.
    URL put(const fs::path& rel, std::size_t size = 100) const {
        return tmp.write(fs::path("home") / rel, std::string(size, 'm'));
    }
    MailAttachmentsScanner scanner() const {
        const MailAccountTypes types = MailAccountTypes::fromRows(accounts);
        // The scanner gets the same `facts` the constructor wrapped, so the creation-date
        // overrides reach it.
        return MailAttachmentsScanner(types, true, facts);
    }
    ScanResult run(const MailAttachmentsScanner& scanner) const {
        return ScanEngine(std::make_shared<ActivityGate>()).run(scanner, Scope({home}), Exclusions({}, {}, home));
    }
    ScanResult run() const { return run(scanner()); }
    // Makes each item's URL relative to the home; the set drops duplicates and ignores order.
    std::set<std::string> listed(const ScanResult& result) const {
        std::set<std::string> out;
        for (const auto& item : result.items) out.insert(item.url.lexically_relative(home).string());
        return out;
    }
};

} // namespace

TEST(MailAttachmentsScanner, AnAccountCacheListsOnlyFilesBelowAttachmentsOutsideTrashMailboxes) {
    Fixture f;
    f.put("Library/Mail/V10/IMAP-ACCOUNT/Attachments/12/2/report.pdf", 300);
    f.put("Library/Mail/V10/IMAP-ACCOUNT/INBOX.mbox/Attachments/7/1/photo.jpg");
    f.put("Library/Mail/V10/IMAP-ACCOUNT/loose.pdf");
    f.put("Library/Mail/V10/IMAP-ACCOUNT/INBOX.mbox/Messages/1.emlx");
    // Attachments inside Trash.mbox and Deleted Messages.mbox must not be listed, even for known
    // server accounts.
    f.put("Library/Mail/V10/IMAP-ACCOUNT/Trash.mbox/Attachments/3/1/gone.pdf");
    f.put("Library/Mail/V10/EXCHANGE-ACCOUNT/Deleted Messages.mbox/Attachments/4/1/gone.doc");
    // The folder name differs from the database row only in case, yet it is treated as the
    // Exchange account, and the package is listed once at deck.key rather than at its inner file.
    f.put("Library/Mail/V10/exchange-account/Attachments/9/1/deck.key/Index.zip", 500); // a package

    auto result = f.run();
    EXPECT_EQ(f.listed(result),
              (std::set<std::string>{"Library/Mail/V10/IMAP-ACCOUNT/Attachments/12/2/report.pdf",
                                     "Library/Mail/V10/IMAP-ACCOUNT/INBOX.mbox/Attachments/7/1/photo.jpg",
                                     "Library/Mail/V10/exchange-account/Attachments/9/1/deck.key"}));
    for (const auto& item : result.items) {
        EXPECT_EQ(item.reason, "Cached from the mail server; Mail downloads it again when you open the message.");
        EXPECT_EQ(item.tags.at("source"), "Account cache");
        EXPECT_TRUE(item.safety.isRemovable());
        if (item.url.filename() == "deck.key") {
            EXPECT_EQ(item.kind, ItemKind::bundle);
            EXPECT_EQ(item.logicalSize, 500);
            // The account tag keeps the folder's own spelling, not the database row's.
            EXPECT_EQ(item.tags.at("account"), "exchange-account");
        }
    }
}

TEST(MailAttachmentsScanner, LocalPopAndUnknownAccountsAreKeptWithTheirReasons) {
    Fixture f;
    // These folders hold no files, yet each kept folder still draws a notChecked entry. MailData
    // and Backup/IMAP-ACCOUNT draw none, and the POP folder of V2 is reported as well as the one
    // of V10.
    for (const char* folder : {"V10/Mailboxes/Notes.mbox", "V10/POP-ACCOUNT/Attachments/1", "V10/OTHER-ACCOUNT",
                               "V10/UNLISTED", "V10/MailData", "V2/POP-ACCOUNT", "Backup/IMAP-ACCOUNT"})
        f.tmp.folder(fs::path("home/Library/Mail") / folder);
    f.put("Library/Mail/V10/POP-ACCOUNT/Attachments/1/only-here.pdf");
    f.put("Library/Mail/V10/Mailboxes/Notes.mbox/Attachments/1/1/mine.pdf");

    auto result = f.run();
    EXPECT_TRUE(result.items.empty());
    const URL v10 = f.mail / "V10";
    // The vector comparison also fixes the order of the entries, which here is sorted by path.
    EXPECT_EQ(result.notChecked,
              (std::vector<NotChecked>{
                  {v10 / "Mailboxes", NotCheckedReason::kept("On My Mac mailboxes exist only on this Mac")},
                  {v10 / "OTHER-ACCOUNT", NotCheckedReason::kept("account type unknown")},
                  {v10 / "POP-ACCOUNT", NotCheckedReason::kept("POP account: its attachments exist only on this Mac")},
                  {v10 / "UNLISTED", NotCheckedReason::kept("account type unknown")},
                  {f.mail / "V2/POP-ACCOUNT",
                   NotCheckedReason::kept("POP account: its attachments exist only on this Mac")}}));
}

TEST(MailAttachmentsScanner, AccountTypesFromTheDatabaseRows) {
    using Rows = std::vector<std::vector<std::optional<std::string>>>;
    // The row for ACC-1 with POP comes after acc-1 with IMAP and is ignored, so ids match
    // regardless of case and the first row wins. EAS maps to exchange and CalDAV to other. A null
    // type or a row of three columns gives no type.
    const auto types = MailAccountTypes::fromRows(Rows{{"acc-1", "com.apple.account.IMAP"},
                                                       {"ACC-2", "com.apple.account.Exchange"},
                                                       {"ACC-3", "com.apple.account.EAS"},
                                                       {"ACC-4", "com.apple.account.POP"},
                                                       {"ACC-5", "com.apple.account.CalDAV"},
                                                       {"ACC-1", "com.apple.account.POP"}, // the first row wins
                                                       {"ACC-6", std::nullopt},
                                                       {"ACC-7", "imap", "extra"}});
    const std::vector<std::pair<std::string, std::optional<MailAccountType>>> cases{
        {"ACC-1", MailAccountType::imap},     {"acc-2", MailAccountType::exchange},
        {"ACC-3", MailAccountType::exchange}, {"ACC-4", MailAccountType::pop},
        {"ACC-5", MailAccountType::other},    {"ACC-6", std::nullopt},
        {"ACC-7", std::nullopt},              {"ACC-8", std::nullopt}};
    // The `<< id` names the failing case in the test output.
    for (const auto& [id, type] : cases) EXPECT_EQ(types.type(id), type) << id;

    // Without a database every account is unknown, so only the Mail Downloads folders can yield items.
    Fixture f;
    f.put("Library/Mail/V10/ACC-1/Attachments/1/1/a.pdf");
    f.put("Library/Mail Downloads/b.pdf");
    // The database path doesn't exist, so every account folder falls to "account type unknown".
    const MailAttachmentsScanner scanner(MailAccountTypes::live(f.home / "Library/Accounts/Accounts4.sqlite"), true,
                                         f.facts);
    auto result = f.run(scanner);
    EXPECT_EQ(f.listed(result), (std::set<std::string>{"Library/Mail Downloads/b.pdf"}));
    EXPECT_EQ(result.notChecked,
              (std::vector<NotChecked>{{f.mail / "V10/ACC-1", NotCheckedReason::kept("account type unknown")}}));
}

TEST(MailAttachmentsScanner, MailDownloadsFoldersListEveryFileWithItsMonthAndChangedBadge) {
    Fixture f;
    // `edited` is modified 61 seconds after its creation and gets the "changed" badge; `opened` at
    // exactly 60 seconds gets none, so the badge needs more than 60 seconds between the two.
    const URL edited = f.put("Library/Mail Downloads/edited.pdf");
    const URL opened = f.put("Library/Mail Downloads/opened.pdf");
    // A Mail Downloads folder inside Mail's container is scanned too, down through the ABC
    // subfolder.
    const URL undated = f.put("Library/Containers/com.apple.mail/Data/Library/Mail Downloads/ABC/undated.txt");
    // Hidden files such as .DS_Store are listed like any other file.
    const URL hidden = f.put("Library/Mail Downloads/.DS_Store");
    f.created[edited.string()] = tenAM;
    setModified(edited, tenAM.addingSeconds(61));
    f.created[opened.string()] = tenAM;
    setModified(opened, tenAM.addingSeconds(60));
    // Without a creation date the month comes from the modification date: November 2023 below.
    f.created[undated.string()] = std::nullopt;
    setModified(undated, *Date::fromISO8601("2023-11-20T12:00:00Z"));
    f.created[hidden.string()] = tenAM;
    setModified(hidden, tenAM);

    auto result = f.run();
    ASSERT_EQ(result.items.size(), 4u);
    std::map<std::string, std::pair<std::string, std::string>> seen; // name -> month, badge
    for (const auto& item : result.items) {
        EXPECT_EQ(item.reason, "A copy Mail made when you opened an attachment; the message still holds the original.");
        // Mail Downloads items carry only the source tag, with no account tag.
        EXPECT_EQ(item.tags, (std::map<std::string, std::string>{{"source", "Mail Downloads"}}));
        seen[item.url.filename().string()] = {*item.category, item.badge.value_or("")};
    }
    EXPECT_EQ(seen, (std::map<std::string, std::pair<std::string, std::string>>{
                        {"edited.pdf", {"March 2024", "changed"}},
                        {"opened.pdf", {"March 2024", ""}},
                        {"undated.txt", {"November 2023", ""}},
                        {".DS_Store", {"March 2024", ""}}}));
    // With no date at all the month reads "unknown".
    EXPECT_EQ(MailAttachmentsScanner::month(std::nullopt), "unknown");
    EXPECT_EQ(MailAttachmentsScanner::month(*Date::fromISO8601("2024-03-14T12:00:00Z")), "March 2024");
}

TEST(MailAttachmentsScanner, AnUnreadableMailFolderIsNotChecked) {
    Fixture f;
    f.put("Library/Mail/V10/IMAP-ACCOUNT/Attachments/1/1/a.pdf");
    // EPERM on the Mail folder itself hides everything below it, and the folder is reported as
    // needing Full Disk Access instead of being descended.
    f.fake.unreadable[f.mail.string()] = EPERM;
    auto result = f.run();
    EXPECT_TRUE(result.items.empty());
    EXPECT_EQ(result.notChecked, (std::vector<NotChecked>{{f.mail, NotCheckedReason::needsFullDiskAccess()}}));
}

// What ships here: no Mail store, and the tool says so rather than claiming
// there is nothing to free.
TEST(MailAttachmentsScanner, OnThisSystemNothingIsFoundAndTheHomeIsNotAvailable) {
    Fixture f;
    f.put("Library/Mail Downloads/b.pdf");
    // live() builds the scanner as shipped on this system, where it reports itself unavailable.
    const MailAttachmentsScanner shipped = MailAttachmentsScanner::live();
    EXPECT_FALSE(shipped.available);
    auto result = f.run(shipped);
    EXPECT_TRUE(result.items.empty());
    // The whole home is reported as not available, even though a Mail Downloads file exists under
    // it.
    EXPECT_EQ(result.notChecked, (std::vector<NotChecked>{{f.home, NotCheckedReason::kept("not available on this system")}}));
    // With an unavailable source the result must not claim that nothing was found.
    EXPECT_FALSE(result.mayClaimNothingFound());
}

// Only folders inside the account count: a home that lies in a folder named
// "Attachments" lets no message file of an account through.
TEST(MailAttachmentsScanner, AnAttachmentsFolderAboveTheAccountDoesNotCount) {
    Fixture f;
    // The home itself lies below a folder named Attachments; only the account's own Attachments
    // folder may let a file through, so 1.emlx must stay out.
    const URL home = f.tmp.folder("Attachments/home");
    f.tmp.write("Attachments/home/Library/Mail/V10/IMAP-ACCOUNT/INBOX.mbox/Messages/1.emlx", "message");
    f.tmp.write("Attachments/home/Library/Mail/V10/IMAP-ACCOUNT/Attachments/1/1/a.pdf", "attachment");
    auto result = ScanEngine(std::make_shared<ActivityGate>()).run(f.scanner(), Scope({home}), Exclusions{});
    ASSERT_EQ(result.items.size(), 1u);
    EXPECT_EQ(result.items[0].url, home / "Library/Mail/V10/IMAP-ACCOUNT/Attachments/1/1/a.pdf");
}

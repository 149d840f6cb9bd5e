/*
 * Lists, under each scope location taken as a home folder, the attachment files Mail keeps on
 * disk. Both downloads folders are listed whole; then every "V…" version folder under Library/Mail
 * is opened, and each account folder's type is looked up in `types`. IMAP and Exchange accounts
 * are listed only below their "Attachments" folders, while POP, local and unknown accounts are
 * reported as kept. list() walks a folder, passing over links, trash mailboxes, exclusions and
 * ignore-list matches, and adds each regular file or package dated by its creation month. When
 * `available` is false nothing on disk is read.
 */
#include "OrvoScanners/Files/MailAttachmentsScanner.hpp"

#include "OrvoCore/Scan/FileWalker.hpp"
#include "OrvoCore/Scan/Scope.hpp"
#include "OrvoCore/Services/SQLiteReader.hpp"
#include "OrvoCore/Text/Fixed/MailAttachments.hpp"
#include "OrvoCore/Text/Fixed/Overview.hpp"
#include "OrvoCore/Text/Fixed/Reasons.hpp"
#include "OrvoCore/Text/S.hpp"
#include "Platform/DateText.hpp"
#include "Platform/Paths.hpp"
#include "Platform/Tasks.hpp"
#include "Platform/TextServices.hpp"

#include <algorithm>
#include <memory>

namespace orvo {

namespace {

using platform::Place;

// A file changed this many seconds after it was made has been edited.
constexpr double changedAfter = 60;

// Only the 26 ASCII letters change; other bytes, UTF-8 ones included, stay, and keys and lookups
// both pass through here, so they agree.
std::string asciiUppercased(std::string text) {
    for (auto& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// Substring tests in this order decide ties: an identifier holding both "imap" and "pop" reads as
// IMAP.
MailAccountType typeFromIdentifier(const std::string& identifier) {
    const std::string lower = platform::asciiLowercased(identifier);
    if (lower.find("imap") != std::string::npos) return MailAccountType::imap;
    if (lower.find("exchange") != std::string::npos || lower.find("eas") != std::string::npos)
        return MailAccountType::exchange;
    if (lower.find("pop") != std::string::npos) return MailAccountType::pop;
    return MailAccountType::other;
}

// The real folders (not links) directly in `folder`, in name order.
std::vector<std::string> subfolders(const std::string& folder, const platform::FileFacts& files) {
    // A folder that can't be listed yields no names, so an unreadable Mail or version folder adds
    // no accounts.
    auto listing = files.list(Place::at(folder));
    std::vector<std::string> names;
    if (!listing.ok()) return names;
    for (std::size_t i = 0; i < listing.size(); ++i) {
        const std::string name = listing.name(i);
        // Only real folders are kept: a link to a folder is dropped, so no version or account is
        // reached twice.
        auto values = files.values(Place::at(folder + "/" + name));
        if (values && values->isDirectory && !values->isSymbolicLink) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// True when a folder between `root` and the entry at `path` is named `name`. Only
// the part below the listed folder counts: a home folder that happens to lie in a
// folder of that name must not let every file of an account through.
bool liesBelow(const std::string& path, const std::string& root, const std::string& name) {
    // E.g. root "/h/V10/acc", path "/h/V10/acc/In.mbox/Attachments/3/a.pdf", name "Attachments":
    // parent "/h/V10/acc/In.mbox/Attachments/3", rest "In.mbox/Attachments/3", second part
    // matches. A file directly in root has parent equal to root and gives false.
    const std::string_view parent = std::string_view(path).substr(0, path.rfind('/'));
    if (parent.size() <= root.size()) return false;
    std::string_view rest = parent.substr(root.size() + 1);
    while (!rest.empty()) {
        // find returns npos for the last part; min clamps it to the rest's length.
        const std::size_t end = std::min(rest.find('/'), rest.size());
        if (rest.substr(0, end) == name) return true;
        // For the last part end equals size, so end + 1 is clamped.
        rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    return false;
}

} // namespace

// Rows not exactly two non-null texts are skipped, and emplace keeps the first row of an
// identifier. The table is shared, so copies of the returned function use one map.
MailAccountTypes MailAccountTypes::fromRows(const std::vector<std::vector<std::optional<std::string>>>& rows) {
    auto table = std::make_shared<std::map<std::string, MailAccountType>>();
    for (const auto& row : rows) {
        if (row.size() != 2 || !row[0] || !row[1]) continue;
        table->emplace(asciiUppercased(*row[0]), typeFromIdentifier(*row[1]));
    }
    return MailAccountTypes{[table](const std::string& accountID) -> std::optional<MailAccountType> {
        auto it = table->find(asciiUppercased(accountID));
        if (it == table->end()) return std::nullopt;
        return it->second;
    }};
}

// With no rows every lookup is absent, so each account folder is reported as unknown and kept.
MailAccountTypes MailAccountTypes::live(const URL& accountsDB) {
    std::vector<SQLiteReader::Row> rows;
    try {
        SQLiteReader database(accountsDB);
        rows = database.rows("SELECT a.ZIDENTIFIER, t.ZIDENTIFIER FROM ZACCOUNT a JOIN ZACCOUNTTYPE t "
                             "ON a.ZACCOUNTTYPE = t.Z_PK");
    } catch (const SQLiteReader::Failure&) {
        // Every account then reads as unknown, so nothing that may exist only here is listed.
    }
    return fromRows(rows);
}

const std::vector<std::string>& MailAttachmentsScanner::downloadsFolders() {
    static const std::vector<std::string> folders{"Library/Containers/com.apple.mail/Data/Library/Mail Downloads",
                                                  "Library/Mail Downloads"};
    return folders;
}

const std::set<std::string>& MailAttachmentsScanner::trashMailboxes() {
    static const std::set<std::string> names{"Deleted Messages.mbox", "Trash.mbox"};
    return names;
}

MailAttachmentsScanner::MailAttachmentsScanner(MailAccountTypes types, bool available,
                                               const platform::FileFacts& files)
    : types(std::move(types)), available(available), files(&files) {}

// Built with available false, so its scan only reports its locations.
MailAttachmentsScanner MailAttachmentsScanner::live() {
    return MailAttachmentsScanner(
        MailAccountTypes::live(platform::Paths::current().home / "Library/Accounts/Accounts4.sqlite"), false);
}

std::string MailAttachmentsScanner::name() const { return std::string(S::mailTool); }

std::string MailAttachmentsScanner::month(const std::optional<Date>& date) {
    return date ? platform::monthAndYear(*date) : std::string(S::unknown);
}

void MailAttachmentsScanner::scan(ScanContext& context) const {
    // Every location is reported once, and nothing below it is looked at.
    if (!available) {
        for (const auto& location : context.scope.locations)
            context.notChecked(location, NotCheckedReason::kept(std::string(S::rNotAvailable)));
        return;
    }
    for (const auto& root : context.scope.locations) {
        // Standardised so the joined folder paths match the paths the walk reports.
        const std::string home = standardizedPath(root);
        for (const auto& folder : downloadsFolders()) {
            const URL downloads(home + "/" + folder);
            // A downloads folder holds only copies, so it is listed with no "Attachments" limit.
            if (platform::existsFollowingLinks(downloads.native()))
                list(downloads, context, std::string(S::mailDownloadsReason), {{"source", std::string(S::mailDownloads)}},
                     std::nullopt);
        }

        const URL mail(home + "/Library/Mail");
        if (!platform::existsFollowingLinks(mail.native())) continue;
        // Mail's folder exists but can't be read: reported with its reason, and the next location
        // follows.
        if (!FileWalker::isReadableDirectory(mail, *files)) {
            context.notChecked(mail, FileWalker::reason(mail, std::nullopt, *files));
            continue;
        }
        for (const auto& version : subfolders(mail.native(), *files)) {
            // Every data version of Mail ("V2" ... "V10") is laid out alike.
            if (!version.starts_with("V")) continue;
            const std::string versionFolder = mail.native() + "/" + version;
            for (const auto& account : subfolders(versionFolder, *files)) {
                // MailData is passed over without a report.
                if (account == "MailData") continue;
                checkCancellation();
                const URL folder(versionFolder + "/" + account);
                if (account == "Mailboxes") {
                    context.notChecked(folder, NotCheckedReason::kept(std::string(S::mailLocalKept)));
                    continue;
                }
                // Without a lookup function the type is absent and the account falls to the
                // unknown branch.
                const auto type = types.type ? types.type(account) : std::nullopt;
                if (type == MailAccountType::imap || type == MailAccountType::exchange) {
                    // Only files somewhere below an "Attachments" folder of the account count as
                    // cached attachments.
                    list(folder, context, std::string(S::mailAttachmentReason),
                         {{"source", std::string(S::mailAccount)}, {"account", account}}, "Attachments");
                } else if (type == MailAccountType::pop) {
                    context.notChecked(folder, NotCheckedReason::kept(std::string(S::mailPopKept)));
                } else {
                    context.notChecked(folder, NotCheckedReason::kept(std::string(S::mailAccountUnknown)));
                }
            }
        }
    }
}

void MailAttachmentsScanner::list(const URL& folder, ScanContext& context, const std::string& reason,
                                  const std::map<std::string, std::string>& tags,
                                  const std::optional<std::string>& onlyUnder) const {
    // The walk starts at this path, so liesBelow can cut its length off every entry's path.
    const std::string root = standardizedPath(folder);
    // The readability test and the listing are one step.
    auto listing = files->list(Place::at(root));
    if (!listing.ok()) {
        context.notChecked(folder, FileWalker::reason(folder, std::nullopt, *files));
        return;
    }
    platform::TreeEnumerator entries(*files, root, std::move(listing), {});
    while (entries.next()) {
        checkCancellation();
        const auto& values = entries.values();
        // An entry whose facts can't be read is passed over with all it holds.
        if (!values) {
            entries.skipDescendants();
            continue;
        }
        if (values->isSymbolicLink) continue;
        // A trash mailbox is never entered, at any depth.
        if (values->isDirectory && trashMailboxes().contains(std::string(entries.name()))) {
            entries.skipDescendants();
            continue;
        }
        const URL url(entries.path());
        // Not ScanContext::admits: the walk must also know whether to enter a
        // folder, and a rule for a plain folder alone hides nothing it holds.
        // Containers are allowed: the first Mail Downloads folder lies inside Mail's.
        if (context.exclusions.excludes(url, true)) {
            context.notChecked(url, NotCheckedReason::excluded());
            if (values->isDirectory) entries.skipDescendants();
            continue;
        }
        const bool isPackage = values->isDirectory && values->isPackage;
        switch (context.exclusions.ignore(url)) {
        // An ignored tree is hidden whole and counted once.
        case IgnoreMatch::tree:
            if (values->isDirectory) entries.skipDescendants();
            context.count(ScanCount::hiddenByIgnoreList, 1);
            continue;
        case IgnoreMatch::item:
            // An ignored plain folder hides only itself; its contents are still walked and matched
            // one by one.
            if (values->isDirectory && !isPackage) continue; // what is inside is asked on its own
            if (isPackage) entries.skipDescendants();
            context.count(ScanCount::hiddenByIgnoreList, 1);
            continue;
        case IgnoreMatch::none:
            break;
        }
        // Plain folders are only walked; a package is one item with its contents skipped; anything
        // not a regular file, such as a device or socket, is dropped.
        if (values->isDirectory && !isPackage) continue;
        if (isPackage) entries.skipDescendants();
        else if (!values->isRegularFile) continue;
        // Tested after skipDescendants so a package outside "Attachments" is still not entered.
        if (onlyUnder && !liesBelow(entries.path(), root, *onlyUnder)) continue;

        context.examining(url);
        const auto& created = values->creationDate;
        const auto& modified = values->contentModificationDate;
        // The month shown is the creation month, else the modification month, else unknown.
        ScanItem item = ScanItem::from(url, isPackage ? FileWalker::Entry::bundle : FileWalker::Entry::file, *values,
                                       reason, month(created ? created : modified), std::nullopt, *files);
        item.tags = tags;
        // E.g. created 10:00:00, modified 10:01:30: 90 seconds exceeds 60, so the item is badged
        // as changed.
        if (created && modified && modified->secondsSince(*created) > changedAfter)
            item.badge = std::string(S::badgeChanged);
        context.add(std::move(item));
    }
}

} // namespace orvo

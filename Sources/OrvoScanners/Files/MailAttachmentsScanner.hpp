#pragma once
// The "Mail attachments" tool: attachment files Mail keeps on disk and can get
// again: the copies made when the user opened an attachment ("Mail Downloads"),
// and the attachments cached for IMAP and Exchange accounts, whose originals stay
// on the server. Attachments of POP accounts and of local mailboxes exist only on
// this computer: their folders are reported as kept, never listed.
//
// This system has no such store (Thunderbird keeps attachments inside its
// mailboxes), so what ships (live()) finds nothing and reports its places as not
// available. The rules run over the original platform's layout, which tests
// rebuild under a temporary home.

#include "OrvoCore/Scan/ModuleScanner.hpp"
#include "Platform/FileFacts.hpp"

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace orvo {

enum class MailAccountType { imap, exchange, pop, other };

// The type of each Mail account, by its identifier (any letter case).
struct MailAccountTypes {
    std::function<std::optional<MailAccountType>(const std::string& accountID)> type;

    // Read once from Mail's accounts database; an unreadable one knows no account.
    static MailAccountTypes live(const URL& accountsDB);
    // The table of (account identifier, account type identifier) rows: the first
    // row of an identifier wins; rows without both texts are passed over.
    static MailAccountTypes fromRows(const std::vector<std::vector<std::optional<std::string>>>& rows);
};

class MailAttachmentsScanner final : public ModuleScanner {
public:
    // Home-relative folders of the copies Mail made of opened attachments.
    static const std::vector<std::string>& downloadsFolders();
    // Mailboxes whose attachments are never listed.
    static const std::set<std::string>& trashMailboxes();

    MailAccountTypes types;
    // False where the system has no Mail store: a scan then reports its places
    // as not available and looks at nothing.
    bool available;
    const platform::FileFacts* files; // never null; outlives the scanner

    explicit MailAttachmentsScanner(MailAccountTypes types, bool available = false,
                                    const platform::FileFacts& files = platform::FileFacts::live());
    // What ships here: no Mail store.
    static MailAttachmentsScanner live();

    std::string name() const override;
    std::string moduleID() const override { return "mailAttachments"; }
    // Fails with cancellation, or when a package attachment cannot be summarised.
    void scan(ScanContext& context) const override;
    bool fixedScope() const override { return true; }

    // Lists the attachment files below `folder` (with `onlyUnder`, only those
    // somewhere below a folder of that name).
    void list(const URL& folder, ScanContext& context, const std::string& reason,
              const std::map<std::string, std::string>& tags, const std::optional<std::string>& onlyUnder) const;
    // "March 2024": the month label of a date in the current locale; "unknown" without one.
    static std::string month(const std::optional<Date>& date);
};

} // namespace orvo

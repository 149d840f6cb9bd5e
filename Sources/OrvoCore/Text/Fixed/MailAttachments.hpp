#pragma once
// The fixed texts of the mail attachments tool.
// Part of the text table (see FixedTexts.hpp for its rules); a screen includes
// only its own areas, so changing one text rebuilds only what shows it.

#include <string_view>

namespace orvo::S {

// Mail attachments
inline constexpr std::string_view mailTool = "Mail attachments";
inline constexpr std::string_view mailToolNote = "Frees the space Mail's downloaded attachments take: the copies made when you opened an attachment, and the attachments cached for IMAP and Exchange accounts, whose originals stay on the server. Everything goes to the Trash; Mail downloads an attachment again when you open its message.";
inline constexpr std::string_view mailDownloads = "Mail Downloads";
inline constexpr std::string_view mailAccount = "Account cache";
inline constexpr std::string_view mailDownloadsReason = "A copy Mail made when you opened an attachment; the message still holds the original.";
inline constexpr std::string_view mailAttachmentReason = "Cached from the mail server; Mail downloads it again when you open the message.";
inline constexpr std::string_view badgeChanged = "changed";
inline constexpr std::string_view mailPopKept = "POP account: its attachments exist only on this Mac";
inline constexpr std::string_view mailLocalKept = "On My Mac mailboxes exist only on this Mac";
inline constexpr std::string_view mailAccountUnknown = "account type unknown";

} // namespace orvo::S

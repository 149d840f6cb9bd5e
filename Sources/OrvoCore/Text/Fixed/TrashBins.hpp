#pragma once
// The fixed texts of the trash bins tool.
// Part of the text table (see FixedTexts.hpp for its rules); a screen includes
// only its own areas, so changing one text rebuilds only what shows it.

#include <string_view>

namespace orvo::S {

// Trash bins
inline constexpr std::string_view trashTool = "Trash bins";
inline constexpr std::string_view trashToolNote = "Shows how much the Trash holds on every disk and what's inside, and empties the ones you choose. Emptying deletes for good, after a confirmation that lists every item; Mail's deleted messages are shown but left to Mail.";
inline constexpr std::string_view trashCategory = "Trash";
inline constexpr std::string_view trashYours = "Your Trash";
inline constexpr std::string_view trashReason = "Moved to the Trash by you or an app. Emptying deletes it for good; nothing can be put back.";
inline constexpr std::string_view trashMailTitle = "Mail's deleted messages";
inline constexpr std::string_view trashMailReason = "Mail keeps its own trash mailbox.";
inline constexpr std::string_view trashMailProtected = "Managed by Mail: empty it from Mail's Mailbox menu";
inline constexpr std::string_view trashEmptyEllipsis = "Empty…";
inline constexpr std::string_view insideHeader = "Inside";
inline constexpr std::string_view oldestItem = "Oldest item";
inline constexpr std::string_view nothingToPutBack = "Permanently deleted items can't be put back.";

} // namespace orvo::S

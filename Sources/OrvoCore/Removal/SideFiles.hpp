#pragma once
// Files that belong to an item and must go and come back with it, named by the
// item's name and a suffix: a SQLite database's "-journal", "-wal" and "-shm".
// Apart from the database they are worse than lost: a log left beside another
// database is read into it and corrupts it, and a database without its log comes
// back without its newest rows. In the Trash each lies beside the item, under the
// item's trashed name and its suffix, with an info file of its own (so a file
// manager shows and restores it too); the log line lists the suffixes.

#include "Platform/FileFacts.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::SideFiles {

// The suffixes of a log entry's `sideFiles` text, and that text for a list
// (absent for none).
std::vector<std::string> suffixes(const std::optional<std::string>& text);
std::optional<std::string> text(const std::vector<std::string>& suffixes);

// The suffixes of `suffixes` for which something is beside `item` now.
std::vector<std::string> present(const std::string& item, const std::vector<std::string>& suffixes);

// The info text of the side file `suffix` of an item whose own info text is
// `itemInfoText`: the same, with the suffix added to the recorded path.
std::string infoText(std::string_view itemInfoText, std::string_view suffix);

// Moves `item + suffix` into the Trash beside the item already trashed at
// `trashedItem`, to `trashedItem + suffix`: its name is reserved by its own info
// file (an info file of exactly that text that a move cut short left is taken
// over), then it is renamed without replacing anything. Throws UserError with
// nothing moved and no info file left.
void moveIntoTrashBeside(const std::string& item, const std::filesystem::path& trashedItem, std::string_view suffix,
                         const platform::FileFacts& files);

// Moves `trashedItem + suffix` back to `item + suffix` (nothing replaced) and
// removes its info file. Throws UserError with nothing moved.
void putBackBeside(const std::filesystem::path& trashedItem, const std::string& item, std::string_view suffix,
                   const platform::FileFacts& files);

// What stands at `path` now, precisely enough to tell whether it was changed
// since (a fresh copy a tool put in an item's place), together with what stands
// beside it under each suffix ("-" for nothing): the item and its side files
// seen as one. The suffixes are written into the text, so that the same text can
// be made again from it alone (suffixesIn). Absent when the item can't be read.
std::optional<std::string> freshCopyIdentity(const std::string& path, const std::vector<std::string>& suffixes,
                                             const platform::FileFacts& files);
// The suffixes written into such a text (none in one made without side files).
std::vector<std::string> suffixesIn(std::string_view identity);

} // namespace orvo::SideFiles

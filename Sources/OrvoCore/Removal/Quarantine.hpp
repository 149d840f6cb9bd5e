#pragma once
// Putting a suspicious item aside without deleting it: it moves into a folder of
// its own in our data folder, the permission modes of everything in it are saved
// beside it, and its files lose their execute bits so nothing in it can be
// started. Restoring moves it back and gives the saved modes back. There is no
// index: the log entry of the action is the only record of where an item went.

#include "OrvoCore/Scan/ScanModel.hpp"
#include "Platform/Date.hpp"
#include "Platform/FileFacts.hpp"
#include "Platform/SafeMove.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::Quarantine {

// The file beside a quarantined item that holds the modes it had.
inline constexpr std::string_view modesFile = "permissions.json";
// Its name beside an item that is itself named permissions.json.
inline constexpr std::string_view namesakeModesFile = "item-permissions.json";

// The largest modes file a quarantine writes, in bytes; an item whose record
// would be larger is refused before anything is moved. Every key is a whole
// path, so the record of a chain of folders grows with the square of its depth
// (2,000 levels of 200-character names: 400 MB, 10,000 levels: 10 GB) and must
// be written, and read back at Put Back and after a crash, whole. 128 MB is
// about two million entries at the lengths of usual paths, written or read in
// a few seconds, while the table of modes held meanwhile takes 16 bytes per
// entry; a chain of short names passes 10,000 levels.
inline constexpr std::size_t recordLimit = 128'000'000;

// The name of the modes file beside an item of this name.
std::string_view modesFileBeside(std::string_view itemName);

// The folder beside a quarantined item that holds the files elsewhere that
// went with it (its companions: a unit's drop-ins and the links that start
// it), each in a numbered folder of its own, and the record of where each
// was ("places.json": a JSON array of {"from": path, "at": place in the folder}).
std::string_view companionsFolderBeside(std::string_view itemName);
inline constexpr std::string_view companionsRecord = "places.json";

// The quarantine folder of a home: "Quarantine" in our data folder, which is
// $XDG_DATA_HOME/Orvo Clean for the user's own home, and
// <home>/.local/share/Orvo Clean for any other (a fake home in a test).
URL folder(const URL& home);

// The permission modes (the bits of 07777) of the item and of everything below
// it, links not followed and left out. Keys are paths relative to the item with
// "/" between components; the item itself is "". Never fails: what can't be read
// has no key.
std::map<std::string, int64_t> permissions(const URL& url,
                                           const platform::FileFacts& files = platform::FileFacts::live());

// Told of each stamp folder before it is made: the folder and the item's place in
// it. A caller that must be able to finish or undo a move cut short (by a crash)
// records them here; an exception stops the move with nothing made.
using BeforeMaking = std::function<void(const URL& stampFolder, const URL& destination)>;

// Moves the item at `url` into a new stamp folder of the home's quarantine folder,
// named by `now` in UTC ("2026-12-10T22-35-07Z", then "...Z-2", "...Z-3" for
// names already taken), with its modes file beside it, and clears the execute
// bits of every file in it (folders keep theirs, so they stay traversable).
// The modes file is written in one walk of the item, before it moves: an item
// whose file would pass `recordLimit` is refused with nothing moved. Returns
// the item's new place. Throws UserError naming the item; after a failure
// the item is where it was and the stamp folder made for it is gone again (one
// kept only when a copy across volumes is whole there and the original couldn't
// be removed entirely). Names that aren't UTF-8 are kept in the modes file as
// readable text with their exact bytes, so such an item comes back exactly.
// `steps` is told of each step of a copy across volumes (platform::moveItem).
// Once the item is moved, each of `companions` (full paths) that is there
// follows it into the companions folder, its place recorded first; one that
// can't stays where it is, and the item stays in quarantine all the same.
URL move(const URL& url, const URL& home, const platform::FileFacts& files = platform::FileFacts::live(),
         Date now = Date::now(), const BeforeMaking& beforeMaking = {}, const platform::MoveSteps& steps = {},
         const std::vector<URL>& companions = {});

// The last step of a move, again: clears the execute bits of the files of the
// item at `moved` (in its stamp folder) by the modes saved beside it, in one
// walk of the item. Never fails.
void finishMove(const URL& moved, const platform::FileFacts& files = platform::FileFacts::live());

// Moves the quarantined item at `url` back to `to` (its missing parent folders
// made), gives back the modes saved in its modes file (a missing or damaged file
// changes no mode), puts its companions back where they were (each whose place
// is free; one whose place is taken stays in quarantine with the stamp folder),
// and removes the stamp folder. Keys that would reach outside
// the item (an empty, "." or ".." component, a leading "/", a NUL byte) are passed over, and
// no mode is set through a link. Throws UserError naming the item when the parent
// folders can't be made or the move fails; the item then stays in quarantine.
void restore(const URL& url, const URL& to, const platform::FileFacts& files = platform::FileFacts::live(),
             const platform::MoveSteps& steps = {});

// What becomes of a quarantined item's modes file once its modes are given back.
enum class Record {
    removed, // with the then empty stamp folder
    kept,    // the quarantined item stays beside it (a copy of it was put back)
};

// The last steps of a restore of the item that was at `quarantined` and is
// already back at `to`: gives back the modes saved beside it, puts its
// companions back and removes its modes file and the then empty stamp folder,
// unless `record` keeps them (and the companions with them).
// Never fails.
void finishRestore(const URL& quarantined, const URL& to, Record record = Record::removed,
                   const platform::FileFacts& files = platform::FileFacts::live());

// Tidies a stamp folder that a move cut short left without its item: removes it
// when it holds nothing but a modes file and temporary files of its writing (a
// copy in progress is the recovery's to judge and remove first). A folder
// holding anything else is left untouched. Never fails.
void clearStampFolder(const URL& stampFolder);

} // namespace orvo::Quarantine

#pragma once
// The move to the Trash, in the layout desktop file managers share: a Trash
// folder holds `files/` (the trashed items) and `info/` (one NAME.trashinfo per
// item, recording where it came from and when). The user's home Trash is
// $XDG_DATA_HOME/Trash; an item on another volume goes to that volume's own
// Trash at its top folder, because items are only ever renamed, never copied.

#include "Platform/Date.hpp"
#include "Platform/Paths.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace orvo::platform {

// A Trash folder: `base` holds files/ and info/. For a Trash at the top of a
// volume, `top` is that folder, and the info files record paths relative to it
// so that they stay right wherever the volume is mounted next.
struct TrashFolder {
    std::filesystem::path base;
    std::optional<std::filesystem::path> top; // absent for the home Trash
    // volumeTrash made `base` just now: a move into it that fails takes it
    // away again while it is empty, as it does the files/ and info/ it made.
    bool made = false;
    friend bool operator==(const TrashFolder&, const TrashFolder&) = default;
};

// Where one move put an item: the item inside files/ and its info file. Put Back
// moves the item back from `trashedItem` and then calls forgetTrashInfo.
struct TrashMove {
    std::filesystem::path trashedItem;
    std::filesystem::path infoFile;
    friend bool operator==(const TrashMove&, const TrashMove&) = default;
};

// The user's Trash at the top folder of a volume: <top>/.Trash/<uid> when
// <top>/.Trash is a real folder (not a link) with the sticky bit, so that no
// other user can take our folder away; else <top>/.Trash-<uid>. The per-user
// folder is made (0700) when missing (`made` says so) and must be a real folder
// owned by the user. Throws NoTrashOnVolumeError when neither can be used.
TrashFolder volumeTrash(const std::filesystem::path& top, uid_t uid);

// The Trash an item goes to: the home Trash (paths.homeTrash()) when the item's
// folder is on the same mounted file system, else the Trash at the top of the
// item's volume. Throws NoTrashOnVolumeError when that volume has none.
TrashFolder trashFor(const std::filesystem::path& item, const Paths& paths, uid_t uid);

// Told of each name before it is reserved, while nothing of the move is made yet:
// where the item will be, the info file that will reserve the name, and that
// file's text. A caller that must be able to finish or undo a move cut short (by
// a crash) records them here; an exception stops the move with nothing made.
using BeforeReserving = std::function<void(const TrashMove& planned, const std::string& infoText)>;

// Moves `item` (not following a link at its end) into `trash` in two phases: the
// name is reserved by creating info/NAME.trashinfo exclusively, then the item is
// renamed to files/NAME without replacing anything; when the rename fails the
// info file is removed again. A name already used in the Trash gets " 2", " 3",
// ... before its extension; a name is taken only when the names of its
// `companions` (the name and each suffix, with their info files) are free too,
// so that files that go with the item can follow it. files/ and info/ are made
// (0700) when missing.
// Throws NoTrashOnVolumeError when the Trash can't be made or the item is on
// another file system than the Trash, UserError for every other failure; on a
// failure nothing has moved, no info file is left behind, and the folders the
// move made (files/, info/, the home Trash's, and `base` when `made`) are
// removed again while empty; a folder that was there before is left alone.
TrashMove moveIntoTrash(const std::filesystem::path& item, const TrashFolder& trash,
                        Date deletionDate = Date::now(), const BeforeReserving& beforeReserving = {},
                        const std::vector<std::string>& companions = {});

// trashFor, then moveIntoTrash; the home Trash is set aside for the volume's own
// when the rename finds the two on different file systems (a bind mount).
TrashMove moveToTrash(const std::filesystem::path& item, const Paths& paths = Paths::current(),
                      const BeforeReserving& beforeReserving = {}, const std::vector<std::string>& companions = {});

// The info file of an item directly inside a Trash's files/ folder (a sibling
// info/ folder holds NAME.trashinfo); absent for any other path.
std::optional<std::filesystem::path> trashInfoFile(const std::filesystem::path& trashedItem);

// Removes the info file of an item that has left the Trash, and its line in the
// Trash's directorysizes cache; given an info file whose entry was gone, drops
// that entry's cache line. Never fails.
void forgetTrashInfo(const std::filesystem::path& trashedItem);

// Undoes the reservation of a move that was cut short before its item arrived:
// removes `planned.infoFile` while nothing is at `planned.trashedItem` and the
// file is provably the one that move made: the info file of that item in its
// Trash (info/NAME.trashinfo beside files/NAME), reached without following a
// link, a regular file of this user with no other link to it, changed (which no
// program can back-date) no earlier than `writtenDown`, when the move was
// written down before its reservation, and holding `infoText` or a beginning of
// it (the move wrote it, or began to). Never fails; anything else is left as it is.
void dropReservation(const TrashMove& planned, std::string_view infoText, Date writtenDown);

// True for the name of a folder that holds a Trash, found on a volume: ".Trash"
// and ".Trashes" of the original platform's layouts (a volume's shared ".Trash"
// here too) and a volume's per-user ".Trash-<uid>" (the uid in decimal digits).
// The home Trash ($XDG_DATA_HOME/Trash) has no such name: callers know its path.
// Scanners do not enter such a folder, and the executor never acts on one.
bool isTrashFolderName(std::string_view name);

// The text of an info file: the original path (already relative to a volume's
// top where that applies) percent-escaped, and the deletion date in local time.
std::string trashInfoText(const std::string& originalPath, Date deletionDate);

} // namespace orvo::platform

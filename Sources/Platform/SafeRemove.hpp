#pragma once
// Deleting an item for good, as the tree is at that moment (which may differ from
// what a scan saw), without ever reaching anything outside it: no symbolic link
// is followed, and no other volume mounted inside it is entered.

#include "Platform/FileFacts.hpp"
#include "Platform/ItemPrint.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>

namespace orvo::platform {

// The folder at `folder` (absolute, made standard first) opened with O_PATH by
// openFolderNoFollow (HeldFolder.hpp), no component of the path followed when
// it is a link: -1 with errno set (ELOOP, ENOTDIR, ...)
// when any component is a link or no folder, EINVAL for a relative path or one
// with a NUL in it.
int openFolderWithoutLinks(const std::filesystem::path& folder);

// Removes the object at `item` and, for a folder, everything inside it.
// - The folders above `item` are opened one by one without following links, so
//   pass a resolved path: a link anywhere on the way is refused.
// - A link at `item` or inside it is removed as a link; its target stays.
// - The volume of `item` is never left: `item` itself must not be a mount point,
//   and a folder inside it that lies on another volume (as `files` reports it) is
//   neither entered nor removed.
// - Every folder is reached through the descriptor of the folder above it and
//   must be the folder that one's listing named, the one looked at before it
//   was opened (device and inode) and, before it is removed, the one its name
//   still leads to; a folder swapped in anywhere on the way stops the removal
//   and is left as it is, with everything in it.
// - Files and links that appear while a folder is emptied are removed too; a
//   folder that appears then is not entered (it may come from outside the item)
//   and stops the removal. Files and folders gone meanwhile are passed over;
//   one gone at a look and back under its name at the next (a program remaking
//   its temporary files) is looked at again, a few times, as what it is then.
// - With `scanned` (the folders a walk of the item read: its check against the
//   scan, or its deep print, ItemPrint.hpp), a folder is entered only when its
//   object (device, inode, kind, birth time) is one of them: a folder swapped
//   in from outside before its parent was listed has another, and stops the
//   removal with nothing in it touched, as replaced where one of them stood and
//   as appeared anywhere else.
// - A folder inside `item` (or `item` itself) that the user owns but made
//   read-only is made writable for its owner when, and only when, its mode is
//   what stops the removal; if the removal then stops, the folders that still
//   stand get their mode back. Nothing outside `item` changes mode.
// A path with a NUL in it is refused: the system would read it cut short.
// Stops at the first thing it cannot remove and throws UserError naming the item
// (and the entry inside it); what was removed before that stays removed.
// `removed`, when given, is told the number of entries removed so far after
// every entry inside a folder (the caller keeps it cheap).
void removeTree(const std::filesystem::path& item, const FileFacts& files = FileFacts::live(),
                const std::function<void(int64_t removed)>& removed = {}, const FolderObjects* scanned = nullptr);
// The same for the entry `name` of the open folder `parent`, which a caller
// opened once (without following links) and checked the entry in: what is
// removed is what that descriptor reaches, whatever the path leads to now.
// `path` only names the item in messages.
void removeTreeAt(int parent, const std::string& name, const std::filesystem::path& path,
                  const FileFacts& files = FileFacts::live());

} // namespace orvo::platform

#pragma once
// Moving an item to a new place that must be free: a rename where the two places
// share a volume, a copy followed by the safe removal of the original where they
// do not.

#include "Platform/FileFacts.hpp"
#include "Platform/ItemPrint.hpp"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace orvo::platform {

// How the name of a copy in progress begins (the rest is random): across volumes
// the item is copied under such a name beside `to` and renamed to `to` once whole.
inline constexpr std::string_view movingPrefix = ".orvo-moving-";
// How the name an original takes beside itself while it is removed begins (the
// rest is random), once its copy stands whole at `to`.
inline constexpr std::string_view removingPrefix = ".orvo-removing-";

// What a caller that must finish or undo a move cut short (by a crash) is told
// before each step of a copy across volumes, so that it can write the step down
// first. Each may throw to stop the move there.
struct MoveSteps {
    // Before the copy is begun: the name (beside `to`) it is made under. Stopped
    // here, nothing is made.
    std::function<void(const std::string& copyName)> copying;
    // The copy's own object is made under that name, and nothing is in it yet:
    // its print (ItemPrint.hpp, shallow), so that what stands under the name
    // later is known for the copy or not. Stopped here, the copy is removed.
    std::function<void(const std::string& madePrint)> made;
    // The copy is whole and matches the original: its print (ItemPrint.hpp,
    // taken deep), before it takes `to`'s name. Stopped here, the copy is removed.
    std::function<void(const std::string& copyPrint)> whole;
    // The copy has taken `to`'s name: its print again (deep), taken after that
    // rename, the last step of ours on it until the original is removed. Where
    // no birth time tells the copy from a new file given its inode since, its
    // change time, which only the kernel sets, can. Stopped here, the original
    // stays where it is.
    std::function<void(const std::string& namedPrint)> named;
    // The copy stands at `to`: the name (beside `from`) the original takes while
    // it is removed. Stopped here, the original stays where it is.
    std::function<void(const std::string& removalName)> removing;
    // The folders above `to` are opened one by one without following a link,
    // and the item is moved into the folder so opened: a place whose path now
    // leads elsewhere (a folder swapped for a link) is refused (ELOOP), never
    // entered. For a Put Back, whose place is the item's own real path.
    bool linkFreeDestination = false;
    // The folders the caller's check of the item read (ItemPrint.hpp), when
    // given: the only ones the move may carry or copy. On one volume the item
    // is checked again once renamed, where others no longer reach it, and goes
    // back to its place when it holds any other folder; across volumes no
    // other folder is copied, nor entered when the original is removed.
    const FolderObjects* scanned = nullptr;
};

// Moves the object at `from` (a link there is moved as the link) to `to`, which
// must not exist: nothing at `to` is ever replaced.
// - On one volume it is a rename (files.renameNoReplace).
// - Across volumes (EXDEV) it is copied: folders, regular files and links (as
//   links), with their modes, owners where allowed, times and extended
//   attributes, under a name beginning with movingPrefix, flushed to disk,
//   checked against the original as it stands then (every entry's name, kind,
//   size, modification time and link text) and renamed to `to` once whole; only
//   then is the original renamed aside (removingPrefix) and removed with
//   removeTree. A tree of any depth is copied holding a bounded number of
//   descriptors. An original found changed once aside (an edit just before)
//   goes back under its name and its copy is removed: the move fails, and no
//   copy is left that nothing names. A special file (device, FIFO, socket) or a mount inside, or an
//   original that changed while it was copied, stops the copy. A copy that fails
//   is removed again and the original stays as it was.
// `steps` is told of each step of a copy before it is taken.
// Throws UserError naming the item, and for a path with a NUL in it. When the copy is complete but the original
// could not be removed entirely, the error says so, the copy stays at `to` and
// what is left of the original is put back at `from` when that place is free.
void moveItem(const std::filesystem::path& from, const std::filesystem::path& to,
              const FileFacts& files = FileFacts::live(), const MoveSteps& steps = {});

} // namespace orvo::platform

#pragma once
// What tells one item from another across a crash. A move that recovery has to
// finish or undo may find, at a place it knew, the item it moved, a copy it made,
// or something someone made there since: ext4 hands a freed inode number to the
// next file made, so device and inode alone would take a newcomer for the item.
//
// A print has two parts. The object part names the object itself: device,
// inode, kind and birth time (which no one can set and which a new object never
// shares). The facts part is what a move keeps of the item, whether it is
// renamed or copied to another volume: its kind, size and modification time
// and, when taken deep, those of every entry inside a folder, by name, with the
// text of every link. Neither part holds what a move or our own steps change:
// the change time, the permission modes (quarantine clears execute bits) or the
// lock.
//
// Where the file system keeps no birth time (ext4 with 128-byte inodes), the
// object part can't tell a newcomer on the freed inode, and size and
// modification time are set by any program (touch -r, cp -p, rsync). Such a
// print also holds the change time, which only the kernel sets, and for a small
// regular file a digest of its content. The change time moves with our own
// steps (a rename, a mode, a lock), so it only proves "untouched since" a print
// taken after the item's last own step; the content digest survives them.

#include "Platform/FileFacts.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace orvo::platform {

struct ItemPrint {
    std::string object; // "device:inode:kind:birth" ("-" for a birth time the file system doesn't keep)
    std::string facts;  // a digest, 16 hexadecimal digits
    // Without a birth time only: the change time ("seconds.nanoseconds", with
    // "?" after it when it is in whole seconds and not yet past when the print
    // was taken, so that a newcomer could share it), and the SHA-256 of a
    // regular file of at most smallFile bytes that could be read.
    std::optional<std::string> changed;
    std::optional<std::string> content;

    static constexpr int64_t smallFile = 64 * 1024;

    bool birthKnown() const { return !object.ends_with(":-"); }

    // The text a journal keeps, and the print read back from it.
    std::string text() const;
    static std::optional<ItemPrint> fromText(const std::string& text);

    // The same object: the object parts agree and, where the file system keeps
    // no birth time to tell a newcomer that got the inode, the facts too, and
    // the contents where both prints hold a digest of it.
    bool sameObject(const ItemPrint& other) const;
    // The same object, unchanged: every part agrees, the change time included,
    // so that without a birth time nothing was made on the inode since. A print
    // written before prints held a change time never equals one that has it.
    // A change time that vouches for nothing ("?") makes no two prints equal.
    friend bool operator==(const ItemPrint& a, const ItemPrint& b) {
        if (a.object != b.object || a.facts != b.facts || a.content != b.content || a.changed != b.changed) return false;
        return !a.changed || !a.changed->ends_with('?');
    }
};

// The print of the object at `path` (a link there is taken as the link), its
// facts taken over everything inside a folder when `deep`; absent when it
// can't be read whole. Folders on the way are opened without following a link
// once below the part of the path the system resolves.
std::optional<ItemPrint> itemPrint(const std::filesystem::path& path, bool deep);
// Whether a print uses the birth time the file system reports, or is taken as
// on a file system that keeps none (for tests, on file systems that keep one).
enum class BirthTime { asReported, unknown };
// The same for the entry `name` of the open folder `folder`.
std::optional<ItemPrint> itemPrintAt(int folder, const char* name, bool deep,
                                     BirthTime birth = BirthTime::asReported);

// The folders a walk of an item read (a deep print, the check of an item
// against its scan), the item itself included, each by its object part (as
// ItemPrint::object, the birth time as reported): what a removal or a move of
// the item may enter (SafeRemove.hpp, SafeMove.hpp). A walk that can't be read
// whole still leaves the folders read before it stopped.
struct FolderObjects : std::unordered_set<std::string> {
    // Where the walk met folders: each one's path below the item, hashed
    // (placeOf; the item's own is itemPlace). A folder that isn't one of the
    // set, found where one stood, was swapped in; found elsewhere, it appeared
    // after the walk. Empty when not kept: every such folder was swapped in.
    std::unordered_set<uint64_t> places;
    static constexpr uint64_t itemPlace = 14695981039346656037ull;
    // The place of the entry `name` of the folder at place `above`.
    static uint64_t placeOf(uint64_t above, std::string_view name) {
        for (const char c : name) above = (above ^ static_cast<unsigned char>(c)) * 1099511628211ull;
        return (above ^ 0x2f) * 1099511628211ull; // and a "/", so that names can't run together
    }
};

// The same, as `files` takes the place (`place.folder` an open folder, or -1
// for the whole path): without a birth time where it keeps none. `folders`,
// when given, is told every folder a deep print reads.
std::optional<ItemPrint> itemPrintAt(const Place& place, bool deep, const FileFacts& files,
                                     FolderObjects* folders = nullptr);
std::optional<ItemPrint> itemPrint(const std::filesystem::path& path, bool deep, const FileFacts& files,
                                   FolderObjects* folders = nullptr);

// The object part of the open folder `folder` as FolderObjects holds it;
// absent for no folder, or when it can't be read.
std::optional<std::string> folderObject(int folder);

// The facts part alone of the entry `name` of the open folder `folder`, deep:
// what a copy must match to stand for its original. `folders`, when given, is
// told every folder read.
std::optional<std::string> treeFactsAt(int folder, const char* name, FolderObjects* folders = nullptr);

} // namespace orvo::platform

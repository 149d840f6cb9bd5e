#pragma once
// What removing a choice of items frees on disk, each file counted once. A file
// gives its blocks back only when the last of its directory entries (its hard
// links) goes: an item that is one of several paths to one file carries the
// file's identity and link count (noteLinks, notePathsFound), and the file's
// size counts once when every one of its entries is among the items, and not
// at all while one stays. A folder mounted a second time shows the same entry
// under another path: a move by either path takes the entry from both, so
// those paths count as one entry (see noteEntry). An item that shares its
// storage with a clone, or is marked linked without that record, frees nothing.
// The results' footer (ReviewModel::selectedSize), a copies group's summary
// (ReviewModel::freed of a group), the confirmation sheet
// (ConfirmationPlan::totalSize) and the executor's log entries (each removed
// item's size is what its removal added to the count, so the completion's
// headline and the overview's figures, sums of those sizes, agree too) all
// count through it.

#include "OrvoCore/Scan/ScanModel.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace orvo {

namespace platform {
struct ResourceValues;
struct FileFacts;
} // namespace platform

// The tags of an item that is one of several paths to one file.
inline constexpr const char* fileIdentityTag = "file"; // device:inode, as FileWalker::identity gives it
inline constexpr const char* linkCountTag = "links";   // how many links the file had at the scan, or paths found to it where more
inline constexpr const char* entryTag = "entry";       // device:inode of the folder that holds the path, as the scan read it

// When `values` (the item's own) say its file has more than one link: marks the
// item hard-linked, records the file's identity and link count, and the entry
// of its path as `files` read it.
void noteLinks(ScanItem& item, const platform::ResourceValues& values);
void noteLinks(ScanItem& item, const platform::ResourceValues& values, const platform::FileFacts& files);
// Marks the item as one of several paths to one file (device and inode as the
// scan met them), whatever its link count: a folder mounted a second time shows
// the same file under another path with a single link.
void noteSharedFile(ScanItem& item, uint64_t device, uint64_t inode, int64_t links);
// Marks the item as one of `paths` paths the scan found to one file, and
// records the entry of its path as `files` read it. Where that entry can't be
// read, the file frees its blocks in a count only when every one of those
// paths is among the items, as nothing then tells a second link from the same
// entry seen through another mount.
void notePathsFound(ScanItem& item, uint64_t device, uint64_t inode, int64_t paths);
void notePathsFound(ScanItem& item, uint64_t device, uint64_t inode, int64_t paths, const platform::FileFacts& files);
// Records `folder`, the values of the folder that holds the item's path, as
// the item's entry: the folder and the name in it. A directory entry is a name
// in one folder, and a folder mounted a second time is that same folder (same
// device and inode) under another path, so two paths that show one folder and
// one name are one entry, and a move by either takes the file from both; a
// second hard link is another name or another folder. (A file mounted on its
// own over another path keeps its file there too, where no folder or link
// count tells it: such a mount is counted as any file's is, by its links.)
// Nothing is recorded for a folder on another device than the file's.
void noteEntry(ScanItem& item, const platform::ResourceValues& folder);
// The identity of the file an item is a path of, when the scan recorded it.
const std::string* fileIdentity(const ScanItem& item);
// The item's directory entry (its folder's identity and its name), when the
// scan recorded it: two paths with the same entry go together.
std::optional<std::string> entryOf(const ScanItem& item);

class FreedSpace {
public:
    explicit FreedSpace(SizeMeasure measure = SizeMeasure::onDisk) : measure_(measure) {}

    // One item more that goes. The same path given twice counts once for its file.
    void add(const ScanItem& item);
    // What removing every item given frees.
    int64_t total() const { return plain_ + linkedTotal_; }
    // How much less the total would be if `item`, one of those given, stayed with
    // every other path of its file.
    int64_t keeping(const ScanItem& item) const;

private:
    struct File {
        int64_t size = 0;
        int64_t links = 0;
        std::unordered_map<std::string, int> paths; // the paths given, each with how often
        std::unordered_set<std::string> entries;    // the entries of those paths (a path where none was read)
        bool whole() const { return static_cast<int64_t>(entries.size()) >= links; }
    };
    int64_t size(const ScanItem& item) const;
    // The item's file, when it is one of several links with the record of them.
    const File* fileOf(const ScanItem& item) const;

    SizeMeasure measure_;
    int64_t plain_ = 0;
    int64_t linkedTotal_ = 0;
    std::unordered_map<std::string, File> files_;
};

} // namespace orvo

#pragma once
// What removing a choice of items frees on disk, each file counted once. A file
// with several hard links gives its blocks back only when its last link goes:
// an item that is one of those links carries its file's identity and link count
// (noteLinks), and the file's size counts once when every one of its links is
// among the items, and not at all while one stays. An item that shares its
// storage with a clone, or is marked linked without that record, frees nothing.
// The results' footer (ReviewModel::selectedSize), a copies group's summary
// (ReviewModel::freed of a group), the confirmation sheet
// (ConfirmationPlan::totalSize) and the executor's log entries (each removed
// item's size is what its removal added to the count, so the completion's
// headline and the overview's figures, sums of those sizes, agree too) all
// count through it.

#include "OrvoCore/Scan/ScanModel.hpp"

#include <cstdint>
#include <string>
#include <unordered_map>

namespace orvo {

namespace platform {
struct ResourceValues;
}

// The tags of an item that is one of several links to one file.
inline constexpr const char* fileIdentityTag = "file"; // device:inode, as FileWalker::identity gives it
inline constexpr const char* linkCountTag = "links";   // how many links the file had at the scan, or paths found to it where more

// When `values` (the item's own) say its file has more than one link: marks the
// item hard-linked and records the file's identity and link count.
void noteLinks(ScanItem& item, const platform::ResourceValues& values);
// Marks the item as one of several paths to one file (device and inode as the
// scan met them), whatever its link count: a folder mounted a second time shows
// the same file under another path with a single link.
void noteSharedFile(ScanItem& item, uint64_t device, uint64_t inode, int64_t links);
// Marks the item as one of `paths` paths the scan found to one file: its file
// frees its blocks in a count only when every link and every one of those
// paths is among the items, as a path of a folder mounted twice that stays
// keeps the file in the user's eyes (and from the Trash) though it has one link.
void notePathsFound(ScanItem& item, uint64_t device, uint64_t inode, int64_t paths);
// The identity of the file an item is a path of, when the scan recorded it.
const std::string* fileIdentity(const ScanItem& item);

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
        bool whole() const { return static_cast<int64_t>(paths.size()) >= links; }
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

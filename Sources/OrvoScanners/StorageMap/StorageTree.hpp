#pragma once
// The storage map's tree: the nodes one scan measured, largest first, which the
// storage-map screen shows, edits when the user ignores or removes something,
// and puts back on undo.
//
// A map of "/" holds millions of nodes, so a node is small: its name lives in
// the tree's name store, its children are a run of the tree's child table, its
// flags are bits and its protection a one-byte code. Nodes live as long as their
// tree, detached ones included, so a node taken out of the map can be put back.

#include "OrvoCore/Scan/ModuleScanner.hpp"
#include "Platform/Date.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvo {

namespace storage_map_detail {
class TreeBuilder;
class ParallelTreeBuilder;
} // namespace storage_map_detail

// The volume that holds the mapped folder, read when the scan starts.
struct VolumeInfo {
    std::string name;
    URL root; // where the volume is mounted
    int64_t capacity = 0;
    int64_t available = 0;
    int64_t purgeable = 0; // no space is freed by the system on demand here: always 0
    bool isStartupDisk = false;

    // The volume holding `url`; absent when the system cannot describe it.
    static std::optional<VolumeInfo> of(const URL& url);

    friend bool operator==(const VolumeInfo&, const VolumeInfo&) = default;
};

class StorageNode {
public:
    struct Flags {
        uint16_t rawValue = 0;

        static constexpr uint16_t folder = 0x1;
        static constexpr uint16_t bundle = 0x2;
        static constexpr uint16_t hidden = 0x4;
        static constexpr uint16_t system = 0x8;
        static constexpr uint16_t locked = 0x10;
        static constexpr uint16_t countedElsewhere = 0x20;
        static constexpr uint16_t shared = 0x40;
        static constexpr uint16_t cloudOnly = 0x80;
        static constexpr uint16_t notChecked = 0x100;
        static constexpr uint16_t linked = 0x200;

        // True when every option of `options` is set.
        constexpr bool contains(uint16_t options) const { return (rawValue & options) == options; }
        friend bool operator==(const Flags&, const Flags&) = default;
    };

    StorageNode() = default;
    StorageNode(const StorageNode&) = delete;
    StorageNode& operator=(const StorageNode&) = delete;

    // The node's identity is its address.
    const StorageNode* id() const { return this; }
    std::string_view name() const { return name_; }
    // The folder node holding it; none for the root. A detached node keeps it.
    StorageNode* parent() const { return parent_; }
    // The entries directly inside, in the map's order: largest first, equal
    // sizes by name as the file manager orders names (after a reattach, by size
    // alone).
    std::span<StorageNode* const> children() const { return {children_, childCount_}; }
    Flags flags() const { return Flags{flags_}; }
    int64_t allocated() const { return allocated_; }
    int64_t logical() const { return logical_; }
    int64_t count() const { return count_; }
    std::optional<Date> modified() const;
    std::optional<NotCheckedReason> notChecked() const;
    int64_t rawLogical() const { return rawLogical_; }
    // The marks of the folders the scan met in it, its own included, summed:
    // what an action on the folder checks its own walk against.
    uint32_t folders() const { return folders_; }
    std::optional<std::string_view> rootPath() const;
    std::optional<std::string_view> protection() const;

    std::string path() const;
    URL url() const { return URL(path()); }
    bool isFolder() const { return flags().contains(Flags::folder); }
    // A folder the scan could read: its sizes and count are the sums of its children's.
    bool isOrdinaryFolder() const { return isFolder() && !flags().contains(Flags::notChecked); }
    // Every node below, depth first, each child followed by its own descendants.
    std::vector<StorageNode*> descendants() const;
    // Why the node may not be ticked, or none.
    std::optional<std::string_view> refusal() const;

private:
    friend class StorageTree;
    friend class StorageMapScanner;
    friend class storage_map_detail::TreeBuilder;
    friend class storage_map_detail::ParallelTreeBuilder;

    // What only the root and unreadable places carry. Its address is kept in
    // the name store just before such a node's name (hasRare), so that the
    // millions of other nodes need no room for it.
    struct Rare {
        std::optional<std::string> rootPath;
        std::optional<NotCheckedReason> notChecked;
    };
    const Rare* rare() const;

    const char* name_ = "";
    StorageNode* parent_ = nullptr;
    // While the one-thread scan runs, each node's children are a list threaded
    // through `links_` (positions in the tree's node store); when it ends they
    // become a run of the child table.
    struct Links {
        uint32_t first;
        uint32_t next;
    };
    union {
        StorageNode** children_ = nullptr;
        Links links_;
    };
    int64_t allocated_ = 0;
    int64_t logical_ = 0;
    int64_t rawLogical_ = 0;
    double modified_ = 0;     // seconds since 2001; meaningful only with hasModified
    uint32_t count_ = 0;      // entries below; a map holds far fewer than 2^32
    uint32_t childCount_ = 0; // the children's run never grows past the entries found by the scan
    uint32_t folders_ = 0;    // the folders the scan met in it, its own included (FileWalker::foldersSeen)
    uint16_t flags_ = 0;
    uint8_t protection_ = 0; // index into the protection texts; 0 for none
    uint8_t state_ = 0;      // the State bits below

    // rulesInside: a folder some entry of which may have a protection of its own.
    // hasRare: the name is preceded by the address of the node's Rare.
    enum State : uint8_t { hasModified = 0x1, detached = 0x2, rulesInside = 0x4, hasRare = 0x8 };
};

// The storage map's scan payload. A scan builds it alone and hands it over
// finished; from then on it belongs to the thread that shows it. Lookups and
// changes (node, detach, reattach, itemsRemoved) each hold the tree's lock, so
// no lookup ever reads children that a change is moving; the nodes' own
// accessors take no lock and are read on the thread that makes the changes.
class StorageTree final : public ScanPayload {
public:
    ~StorageTree() override;
    StorageTree(const StorageTree&) = delete;
    StorageTree& operator=(const StorageTree&) = delete;

    StorageNode& root() const { return *root_; }
    const std::optional<VolumeInfo>& volume() const { return volume_; }

    // The node at `path`, or none (also for anything inside a detached node).
    StorageNode* node(std::string_view path) const;
    // Takes the node out of its parent's children and its sizes and counts out
    // of every ancestor. A root, or a node already out, is left alone.
    void detach(StorageNode& node);
    // Puts a detached node back, re-sorting its parent's children by size.
    void reattach(StorageNode& node);
    // Detaches the node of each path; paths without a node are passed over.
    void itemsRemoved(const std::set<std::string>& paths) override;

    // Adds `sign` (+1 or -1) times the node's sizes, and its counts plus one, to
    // `start` and every ancestor of it, stopping above a node that is itself
    // detached (its parent no longer counts it). Callers hold the tree's lock.
    static void adjust(StorageNode& start, const StorageNode& node, int64_t sign);

private:
    friend class storage_map_detail::TreeBuilder;
    friend class storage_map_detail::ParallelTreeBuilder;
    struct Storage;
    StorageTree(std::unique_ptr<Storage> storage, StorageNode* root, std::optional<VolumeInfo> volume);
    StorageNode* lookup(std::string_view path) const;
    void detachLocked(StorageNode& node);

    std::unique_ptr<Storage> storage_;
    StorageNode* const root_;
    const std::optional<VolumeInfo> volume_;
    mutable std::mutex lock_;
};

} // namespace orvo

template <>
struct std::hash<orvo::VolumeInfo> {
    std::size_t operator()(const orvo::VolumeInfo& v) const noexcept {
        std::size_t h = std::hash<std::string>{}(v.name);
        for (std::size_t part : {std::hash<std::string>{}(v.root.native()), std::hash<int64_t>{}(v.capacity),
                                 std::hash<int64_t>{}(v.available), std::hash<int64_t>{}(v.purgeable),
                                 std::hash<bool>{}(v.isStartupDisk)})
            h = h * 31 + part;
        return h;
    }
};

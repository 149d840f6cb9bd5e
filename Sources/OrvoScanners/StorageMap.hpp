#pragma once
// The storage map: a scan that measures one folder or a whole volume into a tree
// of nodes, largest first, and the tree the storage-map screen shows, edits when
// the user ignores or removes something, and puts back on undo; the planner that
// turns ticked nodes into removal items; the treemap layout the screen draws.
//
// A map of "/" holds millions of nodes, so a node is small: its name lives in
// the tree's name store, its children are a run of the tree's child table, its
// flags are bits and its protection a one-byte code. Nodes live as long as their
// tree, detached ones included, so a node taken out of the map can be put back.

#include "OrvoCore/Scan/ModuleScanner.hpp"
#include "OrvoCore/Scan/ScanContext.hpp"
#include "Platform/Date.hpp"
#include "Platform/FileFacts.hpp"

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
}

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

// Which places of a map may not be ticked, and why. The macOS places keep their
// rules; the Linux places stand beside them: /home like /Users, every mount
// point but "/" like a disk under /Volumes, the XDG user folders like the home's
// standard folders.
struct StorageProtection {
    std::string home;                     // real path of the user's home folder
    std::vector<std::string> userFolders; // real paths of the XDG user folders
    std::vector<std::string> mountPoints; // mount points; the scanner fills them in when a scan starts

    // The home's real path and its XDG user folders; no mount points.
    explicit StorageProtection(const URL& home);
    StorageProtection(const URL& home, std::vector<std::string> userFolders, std::vector<std::string> mountPoints);

    // The protection text for the entry at `path` (a standard path), or none.
    std::optional<std::string_view> reason(std::string_view path, bool isScopeRoot) const;
    // What the scan gives a node below the root: its own reason, else the text
    // of a parent protected as another user's files (the only rule that passes
    // down), else none.
    std::optional<std::string_view> inherited(std::string_view path,
                                              std::optional<std::string_view> parentProtection) const;
    // False when no entry directly inside `folder` can have a reason of its own,
    // so that a scan need not ask for each one.
    bool mayProtectInside(std::string_view folder) const;

    friend bool operator==(const StorageProtection&, const StorageProtection&) = default;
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
    // Kept equal to count by every operation, so it is count itself.
    int64_t rawCount() const { return count_; }
    std::optional<std::string_view> rootPath() const;
    std::optional<std::string_view> protection() const;

    std::string path() const;
    URL url() const { return URL(path()); }
    bool isFolder() const { return flags().contains(Flags::folder); }
    // Every node below, depth first, each child followed by its own descendants.
    std::vector<StorageNode*> descendants() const;
    // Why the node may not be ticked, or none.
    std::optional<std::string_view> refusal() const;

private:
    friend class StorageTree;
    friend class StorageMapScanner;
    friend class storage_map_detail::TreeBuilder;

    // What only the root and unreadable places carry.
    struct Rare {
        std::optional<std::string> rootPath;
        std::optional<NotCheckedReason> notChecked;
    };

    const char* name_ = "";
    StorageNode* parent_ = nullptr;
    // While the scan runs, each node's children are a list threaded through
    // `links_` (serials); when it ends they become a run of the child table.
    struct Links {
        uint32_t first;
        uint32_t next;
    };
    union {
        StorageNode** children_ = nullptr;
        Links links_;
    };
    const Rare* rare_ = nullptr;
    int64_t allocated_ = 0;
    int64_t logical_ = 0;
    int64_t rawLogical_ = 0;
    double modified_ = 0;     // seconds since 2001; meaningful only with hasModified
    uint32_t count_ = 0;      // entries below; a map holds far fewer than 2^32
    uint32_t childCount_ = 0; // the children's run never grows past the entries found by the scan
    uint32_t serial_ = 0;     // position in the tree's node store
    uint16_t flags_ = 0;
    uint8_t protection_ = 0; // index into the protection texts; 0 for none
    uint8_t state_ = 0;      // the State bits below

    // rulesInside: a folder some entry of which may have a protection of its own.
    enum State : uint8_t { hasModified = 0x1, detached = 0x2, rulesInside = 0x4 };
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
    struct Storage;
    StorageTree(std::unique_ptr<Storage> storage, StorageNode* root, std::optional<VolumeInfo> volume);
    StorageNode* lookup(std::string_view path) const;
    void detachLocked(StorageNode& node);

    std::unique_ptr<Storage> storage_;
    StorageNode* const root_;
    const std::optional<VolumeInfo> volume_;
    mutable std::mutex lock_;
};

class StorageMapScanner final : public ModuleScanner {
public:
    // What a scan reads of the system; tests replace parts of it.
    struct Environment {
        const platform::FileFacts* files = nullptr;
        std::function<std::vector<std::string>()> mountPoints;
        std::function<std::optional<VolumeInfo>(const URL&)> volume;
        static Environment live();
    };

    explicit StorageMapScanner(StorageProtection protection, Environment environment = Environment::live());

    std::string name() const override;
    std::string moduleID() const override { return "storageMap"; }
    bool singleLocation() const override { return true; }
    // Builds the tree of the scope's first location and sets it as the payload;
    // adds no items. A failure or cancellation still leaves the tree of what was reached.
    void scan(ScanContext& context) const override;

    // Totals every folder at and below `node` from its children and sorts each
    // folder's children by size, largest first, then by name.
    static void total(StorageNode& node);

    const StorageProtection protection;

private:
    Environment environment_;
};

// Decides, for the nodes ticked in a map, what goes to the removal pipeline as
// whole items and what stays, and makes the items. It reads the disk only
// through the recount it is given.
namespace StoragePlanner {

struct Plan {
    // Nodes to act on, each as one item (a folder moves with everything in it).
    std::vector<StorageNode*> move;
    // Ticked nodes, or nodes inside a ticked folder, that cannot be moved.
    std::vector<StorageNode*> stays;
    friend bool operator==(const Plan&, const Plan&) = default;
};

struct Measure {
    int64_t logical = 0;
    int64_t count = 0;
    friend bool operator==(const Measure&, const Measure&) = default;
};
// What a folder holds on disk now: its logical bytes (every hard link counted)
// and its entries. Never fails.
using Recount = std::function<Measure(const URL&)>;

// The folder summarised to its end, without heeding cancellation.
Measure recountOnDisk(const URL& folder);

// Both lists hold nodes in the order they were reached. A ticked node inside
// another ticked node is dropped. A folder moves whole only when it has no
// refusal, nothing below it is refused or locked, and `recount` finds exactly
// what the map measured; otherwise its children are planned one by one (a
// folder without children stays). A locked entry moves on its own only when its
// path is in `lockedOptIns`.
Plan plan(const std::vector<StorageNode*>& nodes, const std::set<std::string>& lockedOptIns,
          const Recount& recount = recountOnDisk);

// The removal item for a node.
ScanItem scanItem(const StorageNode& node, std::string reason);

} // namespace StoragePlanner

namespace Treemap {

// A rectangle: minimum corner and size. Its width and height are read as
// given; nothing here normalises a negative size.
struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

// One rectangle per value, in the order of the values (which are not sorted).
// A value not above 0 gets the zero rectangle; the others are scaled against
// the total of all values, so negative values make the other tiles together
// larger than `rect`. A remaining strip thinner than 1 is measured as 1, so the
// last tiles may reach past `rect`.
std::vector<Rect> layout(const std::vector<double>& values, const Rect& rect);

} // namespace Treemap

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

#include "OrvoScanners/StorageMap/StorageMapScanner.hpp"

#include "OrvoCore/Scan/FileWalker.hpp"
#include "OrvoCore/Scan/ThreadReserve.hpp"
#include "OrvoCore/Text/Fixed/StorageMap.hpp"
#include "OrvoScanners/StorageMap/MapInternals.hpp"
#include "Platform/Collation.hpp"
#include "Platform/MountTable.hpp"
#include "Platform/Paths.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <exception>
#include <future>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

namespace orvo {

namespace {

using Flags = StorageNode::Flags;
using platform::lastPathComponent;
using storage_map_detail::parentOf;
using storage_map_detail::keptNameBytes;
using storage_map_detail::prefixBelow;
using storage_map_detail::writeName;

// Entries at the top of "/" that are no folders of files: the macOS virtual
// entries, and this system's pseudo file systems (/proc alone claims more bytes
// than any disk holds).
constexpr std::array<std::string_view, 9> rootVirtualEntries{"/.file", "/.nofollow", "/.resolve", "/.vol", "/dev",
                                                              "/cores", "/proc",      "/sys",      "/run"};

bool isRootVirtualEntry(std::string_view path) {
    return std::find(rootVirtualEntries.begin(), rootVirtualEntries.end(), path) != rootVirtualEntries.end();
}

} // namespace

// ---- Building the tree

namespace storage_map_detail {

// Puts a folder's children in the map's order: largest first, equal sizes by
// name as the file browser sorts names, otherwise as they were. `scratch` is
// reused from folder to folder.
struct SortScratch {
    platform::StandardCollation collation;
    struct Entry {
        int64_t allocated;
        uint64_t keyStart; // the key's first bytes as a number: most comparisons end here
        std::string_view key;
        uint32_t position;
        StorageNode* node;
    };
    std::vector<std::string_view> names;
    std::vector<Entry> entries;
};

void sortChildren(StorageNode** children, uint32_t n, SortScratch& scratch) {
    if (n < 2) return;
    scratch.names.clear();
    for (uint32_t i = 0; i < n; ++i) scratch.names.push_back(children[i]->name());
    // One key per name, so that each name goes through the collation once.
    const auto keys = scratch.collation.sortKeys(scratch.names);
    scratch.entries.clear();
    for (uint32_t i = 0; i < n; ++i) {
        const std::string_view key = keys[i];
        uint64_t start = 0;
        for (std::size_t b = 0; b < 8; ++b)
            start = start << 8 | (b < key.size() ? static_cast<unsigned char>(key[b]) : 0u);
        scratch.entries.push_back({children[i]->allocated(), start, key, i, children[i]});
    }
    // The position breaks the last ties, so this order is total and a plain sort keeps equal elements in place.
    std::sort(scratch.entries.begin(), scratch.entries.end(), [](const auto& a, const auto& b) {
        if (a.allocated != b.allocated) return a.allocated > b.allocated;
        if (a.keyStart != b.keyStart) return a.keyStart < b.keyStart;
        if (int c = a.key.compare(b.key); c != 0) return c < 0;
        return a.position < b.position;
    });
    for (uint32_t i = 0; i < n; ++i) children[i] = scratch.entries[i].node;
}

// The collation is first needed when the walk is over; it is made meanwhile
// on a waiting thread (loading its data takes a few milliseconds), or when
// first asked for where no thread can be had.
class CollationAhead {
public:
    CollationAhead() {
        auto promise = std::make_shared<std::promise<platform::StandardCollation>>();
        collation_ = promise->get_future();
        try {
            maker_ = ThreadReserve::run([promise] {
                try {
                    promise->set_value(platform::StandardCollation());
                } catch (...) {
                    promise->set_exception(std::current_exception());
                }
            });
        } catch (const std::system_error&) {
            collation_ = std::async(std::launch::deferred, [] { return platform::StandardCollation(); });
        }
    }
    platform::StandardCollation get() { return collation_.get(); }

private:
    std::future<platform::StandardCollation> collation_;
    ThreadReserve::Running maker_; // last: waits for the thread before anything else goes
};

// The working state of one scan: the nodes made so far, the index of folder
// nodes by path, the children of each node as a linked list (laid out as runs
// of one table when the walk is over), and the hard-link identities seen.
class TreeBuilder {
public:
    // `onlyRoot`: the walk visits nothing outside the root, so that need not be tested.
    TreeBuilder(std::string rootPath, bool onlyRoot, const StorageProtection& rules, const platform::FileFacts& files)
        : storage_(std::make_unique<StorageTree::Storage>()), rules_(rules), files_(files),
          rootPath_(std::move(rootPath)), below_(prefixBelow(rootPath_)), onlyRoot_(onlyRoot) {
        root_ = makeRoot(*storage_, rootPath_, rules_);
        index_.emplace(rootPath_, root_);
        cachedPath_ = rootPath_;
        cachedFolder_ = root_;
    }

    void visit(const std::string& path, FileWalker::Entry entry, const ResourceValues& values) {
        // Only the first location of a scope is mapped.
        if (!onlyRoot_ && (path.size() != rootPath_.size() ? !path.starts_with(below_) : path != rootPath_)) return;
        switch (entry) {
        case FileWalker::Entry::file:
            addFile(path, values);
            break;
        case FileWalker::Entry::folder: {
            StorageNode* node = folder(path);
            node->folders_ = platform::folderMark(values);
            if (values.isHidden) node->flags_ |= Flags::hidden;
            setModified(*node, values.contentModificationDate);
            break;
        }
        case FileWalker::Entry::bundle:
        case FileWalker::Entry::bookkeeping:
            addSummarised(path, entry, values);
            break;
        }
    }

    // The places the walk could not read, under their parent folders.
    void addNotChecked(const std::vector<NotChecked>& places) {
        for (const auto& place : places) {
            const std::string path = standardizedPath(place.url);
            if (isRootVirtualEntry(path) || !path.starts_with(below_)) continue;
            StorageNode* parent = folder(parentOf(path));
            makeChild(parent, lastPathComponent(path), Flags::folder | Flags::notChecked, path,
                      &storage_->rare.emplace_back(StorageNode::Rare{std::nullopt, place.reason}));
        }
    }

    // Lays the children out, lets go of the working state, totals and sorts.
    std::shared_ptr<StorageTree> finish(std::optional<VolumeInfo> volume) {
        index_ = {};
        identities_ = {};
        layOutChildren();
        // Children come after their parents in the node store, so going
        // backwards totals every folder after everything inside it, in one
        // pass over memory.
        SortScratch scratch{collation_.get(), {}, {}};
        for (uint32_t serial = storage_->nodeCount; serial-- > 0;) {
            StorageNode* node = storage_->at(serial);
            if (node->isOrdinaryFolder()) sumAndSort(*node, scratch);
        }
        return std::shared_ptr<StorageTree>(new StorageTree(std::move(storage_), root_, std::move(volume)));
    }

    // A folder's sizes and counts from its children, and its children in order.
    static void sumAndSort(StorageNode& node, SortScratch& scratch) {
        int64_t allocated = 0, logical = 0, rawLogical = 0, count = 0;
        uint32_t folders = node.folders_; // its own, set as it was visited
        for (StorageNode* child : node.children()) {
            allocated += child->allocated_;
            logical += child->logical_;
            rawLogical += child->rawLogical_;
            count += static_cast<int64_t>(child->count_) + 1;
            folders += child->folders_;
        }
        node.folders_ = folders;
        node.allocated_ = allocated;
        node.logical_ = logical;
        node.rawLogical_ = rawLogical;
        node.count_ = static_cast<uint32_t>(count);
        sortChildren(node.children_, node.childCount_, scratch);
    }

private:
    static constexpr uint32_t none = std::numeric_limits<uint32_t>::max();

    struct PathHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
    };
    struct Identity {
        uint64_t device;
        uint64_t inode;
        friend bool operator==(const Identity&, const Identity&) = default;
    };
    struct IdentityHash {
        std::size_t operator()(const Identity& i) const noexcept {
            return std::hash<uint64_t>{}(i.inode * 0x9E3779B97F4A7C15ull ^ i.device);
        }
    };

public:
    // A new node's place under `parent`: its parent, flags and protection.
    static void placeUnder(StorageNode* node, StorageNode* parent, uint16_t flags, std::string_view path,
                           const StorageProtection& rules) {
        node->parent_ = parent;
        node->flags_ = flags;
        if (parent->state_ & StorageNode::rulesInside) {
            node->protection_ = StorageProtection::code(rules.inherited(path, parent->protection()));
        } else if (parent->protection_ == StorageProtection::otherUserCode) {
            node->protection_ = StorageProtection::otherUserCode; // the one rule that passes down
        }
        if ((flags & Flags::folder) && !(flags & Flags::notChecked) && rules.mayProtectInside(path))
            node->state_ |= StorageNode::rulesInside;
    }

    // The root node, made first in `storage`.
    static StorageNode* makeRoot(StorageTree::Storage& storage, const std::string& rootPath,
                                 const StorageProtection& rules) {
        StorageNode* root = storage.makeNode();
        root->links_ = {none, none};
        root->name_ = storage.keepName(lastPathComponent(rootPath),
                                       &storage.rare.emplace_back(StorageNode::Rare{rootPath, std::nullopt}));
        root->state_ |= StorageNode::hasRare;
        root->flags_ = Flags::folder;
        root->protection_ = StorageProtection::code(rules.reason(rootPath, true));
        if (rules.mayProtectInside(rootPath)) root->state_ |= StorageNode::rulesInside;
        return root;
    }

    static void setModified(StorageNode& node, const std::optional<Date>& date) {
        if (!date) return;
        node.modified_ = date->secondsSinceReferenceDate;
        node.state_ |= StorageNode::hasModified;
    }

    // A file's flags before its node is placed.
    static uint16_t fileFlags(const ResourceValues& values) {
        uint16_t flags = 0;
        if (values.isHidden) flags |= Flags::hidden;
        if (values.isUserImmutable) flags |= Flags::locked;
        return flags;
    }

    // A file's own values: its date and sizes.
    static void setFileValues(StorageNode& node, const ResourceValues& values) {
        setModified(node, values.contentModificationDate);
        node.logical_ = node.rawLogical_ = values.fileSize.value_or(0);
        node.allocated_ = values.totalFileAllocatedSize.value_or(values.fileAllocatedSize.value_or(0));
    }

    // The second and later paths of a file counted under its first.
    static void countElsewhere(StorageNode& node) {
        node.flags_ |= Flags::countedElsewhere;
        node.allocated_ = 0;
        node.logical_ = 0;
    }

    // A package's or bookkeeping folder's flags before its node is placed.
    static uint16_t summarisedFlags(FileWalker::Entry entry, const ResourceValues& values) {
        uint16_t flags = entry == FileWalker::Entry::bookkeeping ? Flags::system : Flags::bundle;
        if (values.isHidden) flags |= Flags::hidden;
        if (values.isUserImmutable) flags |= Flags::locked;
        return flags;
    }

    // A package's or bookkeeping folder's sizes from the summary of its contents.
    static void summarise(StorageNode& node, FileWalker::Entry entry, const std::string& path,
                          const ResourceValues& values, const platform::FileFacts& files) {
        // A failure here ends the walk and leaves the node with zero sizes.
        const FileWalker::Tree summary = FileWalker::tree(URL(path), files);
        setModified(node, values.contentModificationDate);
        node.allocated_ = summary.allocated;
        node.logical_ = node.rawLogical_ = summary.logical;
        node.count_ = static_cast<uint32_t>(summary.count);
        node.folders_ = FileWalker::foldersSeen(values, summary);
        if (entry == FileWalker::Entry::bundle && summary.hasDataless) node.flags_ |= Flags::cloudOnly;
    }

private:
    StorageNode* makeChild(StorageNode* parent, std::string_view name, uint16_t flags, std::string_view path,
                           const StorageNode::Rare* rare = nullptr) {
        StorageNode* node = storage_->makeNode();
        const uint32_t serial = storage_->nodeCount - 1;
        node->name_ = storage_->keepName(name, rare);
        if (rare) node->state_ |= StorageNode::hasRare;
        placeUnder(node, parent, flags, path, rules_);
        // Prepended here, put back in the order of arrival when laid out.
        node->links_ = {none, parent->links_.first};
        parent->links_.first = serial;
        ++parent->childCount_;
        return node;
    }

    // The node of the folder at `path`, made (with any missing folders above it)
    // when the walk has not met it yet; the root for anything not below the root.
    StorageNode* folder(std::string_view path) {
        if (path == cachedPath_) return cachedFolder_;
        StorageNode* node;
        if (auto it = index_.find(path); it != index_.end()) {
            node = it->second;
        } else if (path.size() > rootPath_.size()) {
            StorageNode* parent = folder(parentOf(path));
            node = makeChild(parent, lastPathComponent(path), Flags::folder, path);
            index_.emplace(std::string(path), node);
        } else {
            node = root_;
        }
        // The entries of one folder arrive together, so the last answer is usually the next.
        cachedPath_.assign(path);
        cachedFolder_ = node;
        return node;
    }

    void addFile(const std::string& path, const ResourceValues& values) {
        StorageNode* parent = folder(parentOf(path));
        StorageNode* node = makeChild(parent, lastPathComponent(path), fileFlags(values), path);
        setFileValues(*node, values);
        if (values.linkCount > 1) {
            // The walk's own values name the file, as FileWalker::identity would.
            if (identities_.insert(Identity{values.volume.device, values.inode}).second) {
                node->flags_ |= Flags::linked;
            } else {
                countElsewhere(*node);
            }
        } else if (volumeMayShare(values.volume, path) && FileWalker::sharesStorage(URL(path), node->allocated_, files_)) {
            node->flags_ |= Flags::shared;
        }
        if (values.isDataless) node->flags_ |= Flags::cloudOnly;
    }

    void addSummarised(const std::string& path, FileWalker::Entry entry, const ResourceValues& values) {
        StorageNode* parent = folder(parentOf(path));
        StorageNode* node = makeChild(parent, lastPathComponent(path), summarisedFlags(entry, values), path);
        summarise(*node, entry, path, values, files_);
    }

    // Whether files of this volume can share blocks at all; asked once per volume.
    bool volumeMayShare(const platform::VolumeIdentity& volume, const std::string& path) {
        for (const auto& [known, answer] : volumes_)
            if (known == volume) return answer;
        bool answer = files_.mayShareStorage(platform::Place::at(path));
        volumes_.emplace_back(volume, answer);
        return answer;
    }

    // Every node's children become one run of the child table, in the order
    // they arrived. A node's own link is read when its parent is laid out, and
    // a parent always comes before its children, so overwriting the links of
    // the node being laid out loses nothing still needed.
    void layOutChildren() {
        const uint32_t total = storage_->nodeCount;
        StorageNode** free = storage_->makeChildTable(total);
        for (uint32_t serial = 0; serial < total; ++serial) {
            StorageNode* node = storage_->at(serial);
            const uint32_t first = node->links_.first;
            if (node->childCount_ == 0) {
                node->children_ = nullptr;
                continue;
            }
            StorageNode** slot = free + node->childCount_;
            for (uint32_t c = first; c != none; c = storage_->at(c)->links_.next) *--slot = storage_->at(c);
            node->children_ = free;
            free += node->childCount_;
        }
    }

    std::unique_ptr<StorageTree::Storage> storage_;
    const StorageProtection& rules_;
    const platform::FileFacts& files_;
    const std::string rootPath_;
    const std::string below_;
    const bool onlyRoot_;
    CollationAhead collation_;
    StorageNode* root_ = nullptr;
    std::unordered_map<std::string, StorageNode*, PathHash, std::equal_to<>> index_;
    std::string cachedPath_;
    StorageNode* cachedFolder_ = nullptr;
    std::unordered_set<Identity, IdentityHash> identities_;
    std::vector<std::pair<platform::VolumeIdentity, bool>> volumes_;
};

// The tree of one folder built on the threads of a parallel walk: each thread
// makes the nodes of the folders it reads in an arena of its own, a folder's
// children in the walk's order, and the store of the tree takes the arenas
// over. What depends on the walk's order across folders (which path of a
// hard-linked file counts it, where places that could not be read go) is
// settled once the walk is over, as the one-thread walk settles it.
class ParallelTreeBuilder final : public FileWalker::FolderSink {
public:
    ParallelTreeBuilder(std::string rootPath, unsigned threads, const StorageProtection& rules,
                        const platform::FileFacts& files)
        : storage_(std::make_unique<StorageTree::Storage>()), rules_(rules), files_(files),
          rootPath_(std::move(rootPath)), below_(prefixBelow(rootPath_)), workers_(threads) {
        root_ = TreeBuilder::makeRoot(*storage_, rootPath_, rules_);
    }

    StorageNode* root() const { return root_; }

    Token visit(unsigned w, Token folder, const std::string& path, FileWalker::Entry entry,
                const ResourceValues& values, std::span<const uint32_t> order) override {
        Worker& worker = workers_[w];
        StorageNode* parent = static_cast<StorageNode*>(folder);
        switch (entry) {
        case FileWalker::Entry::file: {
            StorageNode* node = makeChild(worker, parent, path, TreeBuilder::fileFlags(values));
            TreeBuilder::setFileValues(*node, values);
            if (values.linkCount > 1) {
                worker.linked.push_back({node, values.volume.device, values.inode, {order.begin(), order.end()}});
            } else if (volumeMayShare(worker, values.volume, path) &&
                       FileWalker::sharesStorage(URL(path), node->allocated_, files_)) {
                node->flags_ |= Flags::shared;
            }
            if (values.isDataless) node->flags_ |= Flags::cloudOnly;
            return nullptr;
        }
        case FileWalker::Entry::folder: {
            StorageNode* node = makeChild(worker, parent, path, Flags::folder);
            node->folders_ = platform::folderMark(values);
            if (values.isHidden) node->flags_ |= Flags::hidden;
            TreeBuilder::setModified(*node, values.contentModificationDate);
            return node;
        }
        case FileWalker::Entry::bundle:
        case FileWalker::Entry::bookkeeping: {
            StorageNode* node = makeChild(worker, parent, path, TreeBuilder::summarisedFlags(entry, values));
            TreeBuilder::summarise(*node, entry, path, values, files_);
            return nullptr;
        }
        }
        return nullptr;
    }

    Token enter(unsigned w, Token folder, const std::string& path, std::span<const uint32_t> order) override {
        // The one-thread scan makes this node only when something inside it is
        // mapped; one that stays empty is taken out again when the walk is over.
        Worker& worker = workers_[w];
        StorageNode* node = makeChild(worker, static_cast<StorageNode*>(folder), path, Flags::folder);
        worker.unvisited.push_back({node, order.size()});
        return node;
    }

    void folderDone(unsigned w, Token folder) override {
        Worker& worker = workers_[w];
        StorageNode* parent = static_cast<StorageNode*>(folder);
        setChildren(worker.arena, parent, worker.children.data(), worker.children.size(), 0);
        worker.children.clear();
    }

    // Settles what depended on the order across folders, adds the places that
    // could not be read, totals and sorts, and hands the tree over.
    std::shared_ptr<StorageTree> finish(const std::vector<NotChecked>& places, std::optional<VolumeInfo> volume) {
        settleLinks();
        takeOutEmptyUnvisited();
        for (const auto& place : places) {
            const std::string path = standardizedPath(place.url);
            if (isRootVirtualEntry(path) || !path.starts_with(below_)) continue;
            StorageNode* parent = folder(parentOf(path));
            appendChild(parent, lastPathComponent(path), Flags::folder | Flags::notChecked, path,
                        &storage_->rare.emplace_back(StorageNode::Rare{std::nullopt, place.reason}));
        }
        for (auto& worker : workers_)
            for (Arena* arena : {&worker.arena, &worker.names})
                for (auto& block : arena->release()) storage_->adopted.push_back(std::move(block));
        for (auto& block : own_.release()) storage_->adopted.push_back(std::move(block));
        totalAll();
        return std::shared_ptr<StorageTree>(new StorageTree(std::move(storage_), root_, std::move(volume)));
    }

private:
    struct Linked {
        StorageNode* node;
        uint64_t device;
        uint64_t inode;
        std::vector<uint32_t> order;
    };
    struct Unvisited {
        StorageNode* node;
        std::size_t depth;
    };
    // Each thread's own on cache lines of its own: its arenas and lists change
    // with every entry, and a line shared with its neighbour's would pass
    // between their processors all the time.
    struct alignas(64) Worker {
        Arena arena; // nodes and runs of children
        Arena names; // apart, so that no name leaves a gap before the next node
        std::vector<StorageNode*> children; // of the folder being read
        std::vector<Linked> linked;
        std::vector<Unvisited> unvisited;
        std::vector<std::pair<platform::VolumeIdentity, bool>> volumes;
    };

    static StorageNode* newNode(Arena& nodes, Arena& names, std::string_view name,
                                const StorageNode::Rare* rare = nullptr) {
        auto* node = new (nodes.take(sizeof(StorageNode), alignof(StorageNode))) StorageNode();
        node->name_ = writeName(static_cast<char*>(names.take(keptNameBytes(name, rare != nullptr), 1)), name, rare);
        if (rare) node->state_ |= StorageNode::hasRare;
        return node;
    }

    StorageNode* makeChild(Worker& worker, StorageNode* parent, const std::string& path, uint16_t flags) {
        StorageNode* node = newNode(worker.arena, worker.names, lastPathComponent(path));
        TreeBuilder::placeUnder(node, parent, flags, path, rules_);
        worker.children.push_back(node);
        return node;
    }

    // `parent`'s children become the `n` nodes at `nodes`, in a run with
    // `spare` more slots.
    static void setChildren(Arena& arena, StorageNode* parent, StorageNode* const* nodes, std::size_t n,
                            std::size_t spare) {
        parent->childCount_ = static_cast<uint32_t>(n);
        if (n + spare == 0) {
            parent->children_ = nullptr;
            return;
        }
        auto** run = static_cast<StorageNode**>(arena.take((n + spare) * sizeof(StorageNode*), alignof(StorageNode*)));
        std::copy(nodes, nodes + n, run);
        parent->children_ = run;
    }

    // A node added under `parent` once the walk is over, after its other children.
    StorageNode* appendChild(StorageNode* parent, std::string_view name, uint16_t flags, std::string_view path,
                             const StorageNode::Rare* rare = nullptr) {
        StorageNode* node = newNode(own_, own_, name, rare);
        TreeBuilder::placeUnder(node, parent, flags, path, rules_);
        const std::size_t n = parent->childCount_;
        StorageNode* const* before = n ? parent->children_ : nullptr;
        setChildren(own_, parent, before, n, 1);
        parent->children_[n] = node;
        parent->childCount_ = static_cast<uint32_t>(n + 1);
        return node;
    }

    // The folder node at `path` as the one-thread scan's folder index knows it,
    // made with any missing folders above it; the root for anything not below the root.
    StorageNode* folder(std::string_view path) {
        if (path.size() <= rootPath_.size()) return root_;
        StorageNode* parent = folder(parentOf(path));
        const std::string_view name = lastPathComponent(path);
        for (StorageNode* child : parent->children())
            if (child->isOrdinaryFolder() && child->name() == name) return child;
        return appendChild(parent, name, Flags::folder, path);
    }

    // The first path of each hard-linked file in the walk's order counts it.
    void settleLinks() {
        std::vector<Linked*> all;
        for (auto& worker : workers_)
            for (auto& link : worker.linked) all.push_back(&link);
        std::sort(all.begin(), all.end(), [](const Linked* a, const Linked* b) {
            if (a->device != b->device) return a->device < b->device;
            if (a->inode != b->inode) return a->inode < b->inode;
            return a->order < b->order;
        });
        for (std::size_t i = 0; i < all.size(); ++i) {
            const bool first = i == 0 || all[i - 1]->device != all[i]->device || all[i - 1]->inode != all[i]->inode;
            if (first)
                all[i]->node->flags_ |= Flags::linked;
            else
                TreeBuilder::countElsewhere(*all[i]->node);
        }
    }

    // Folders entered without a visit that hold no node, innermost first, so
    // that one holding only such folders goes too.
    void takeOutEmptyUnvisited() {
        std::vector<Unvisited> all;
        for (auto& worker : workers_) all.insert(all.end(), worker.unvisited.begin(), worker.unvisited.end());
        std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.depth > b.depth; });
        for (const auto& [node, depth] : all) {
            if (node->childCount_ != 0) continue;
            StorageNode* parent = node->parent_;
            StorageNode** first = parent->children_;
            StorageNode** last = first + parent->childCount_;
            StorageNode** at = std::find(first, last, node);
            if (at == last) continue;
            std::copy(at + 1, last, at);
            --parent->childCount_;
        }
    }

    // Totals and sorts every folder at and below `top` after everything inside
    // it, not entering the folders `depth` levels below `top` (0: entering all).
    static void totalBelow(StorageNode* top, std::size_t depth, SortScratch& scratch) {
        struct Frame {
            StorageNode* node;
            uint32_t next;
        };
        std::vector<Frame> stack{{top, 0}};
        while (!stack.empty()) {
            StorageNode* node = stack.back().node;
            const uint32_t next = stack.back().next;
            if (next < node->childCount_ && (depth == 0 || stack.size() < depth)) {
                ++stack.back().next;
                StorageNode* child = node->children_[next];
                if (child->isOrdinaryFolder()) stack.push_back({child, 0});
                continue;
            }
            if (next < node->childCount_) {
                stack.back().next = node->childCount_; // done on another thread
                continue;
            }
            TreeBuilder::sumAndSort(*node, scratch);
            stack.pop_back();
        }
    }

    // Totals and sorts every folder after everything inside it: the folders a
    // few levels down on the walk's threads, each with what is inside it, then
    // those above them here.
    void totalAll() {
        const platform::StandardCollation collation = collation_.get();
        const unsigned threads = static_cast<unsigned>(workers_.size());
        std::size_t depth = 0;
        std::vector<StorageNode*> level{root_};
        while (threads > 1 && depth < 3 && level.size() < 4 * threads) {
            std::vector<StorageNode*> below;
            for (StorageNode* node : level)
                for (StorageNode* child : node->children())
                    if (child->isOrdinaryFolder()) below.push_back(child);
            if (below.empty()) break;
            level = std::move(below);
            ++depth;
        }
        if (depth > 0) {
            std::atomic<std::size_t> next{0};
            std::vector<std::exception_ptr> failures(threads);
            {
                std::vector<ThreadReserve::Running> pool;
                for (unsigned t = 0; t < threads && t < level.size(); ++t)
                    pool.push_back(ThreadReserve::run([&, t] {
                        try {
                            SortScratch scratch{collation, {}, {}};
                            for (std::size_t i = next++; i < level.size(); i = next++) totalBelow(level[i], 0, scratch);
                        } catch (...) {
                            failures[t] = std::current_exception();
                        }
                    }));
            }
            for (const auto& failure : failures)
                if (failure) std::rethrow_exception(failure);
        }
        SortScratch scratch{collation, {}, {}};
        totalBelow(root_, depth == 0 ? 0 : depth, scratch);
    }

    bool volumeMayShare(Worker& worker, const platform::VolumeIdentity& volume, const std::string& path) {
        for (const auto& [known, answer] : worker.volumes)
            if (known == volume) return answer;
        bool answer = files_.mayShareStorage(platform::Place::at(path));
        worker.volumes.emplace_back(volume, answer);
        return answer;
    }

    std::unique_ptr<StorageTree::Storage> storage_;
    const StorageProtection& rules_;
    const platform::FileFacts& files_;
    const std::string rootPath_;
    const std::string below_;
    CollationAhead collation_;
    StorageNode* root_ = nullptr;
    std::vector<Worker> workers_;
    Arena own_; // what is made once the walk is over
};

} // namespace storage_map_detail

// ---- StorageMapScanner

StorageMapScanner::Environment StorageMapScanner::Environment::live() {
    return Environment{.files = &platform::FileFacts::live(),
                       .mountPoints = [] { return platform::mountPoints(); },
                       .volume = [](const URL& url) { return VolumeInfo::of(url); }};
}

StorageMapScanner::StorageMapScanner(StorageProtection protectionIn, Environment environment)
    : protection(std::move(protectionIn)), environment_(std::move(environment)) {
    if (!environment_.files) environment_.files = &platform::FileFacts::live();
}

std::string StorageMapScanner::name() const { return std::string(S::mapTool); }

void StorageMapScanner::scan(ScanContext& context) const {
    if (context.scope.locations.empty()) return;
    const std::string rootPath = standardizedPath(context.scope.locations.front());
    // A map that leaves /usr or /var out hides where a full disk's space went;
    // what lies there is protected (StorageProtection), never offered.
    context.enterSystemFolders();

    StorageProtection rules = protection;
    if (environment_.mountPoints) {
        rules.mountPoints.clear();
        for (auto& point : environment_.mountPoints())
            if (point != "/") rules.mountPoints.push_back(std::move(point));
    }
    std::optional<VolumeInfo> volume = environment_.volume ? environment_.volume(URL(rootPath)) : std::nullopt;

    // Only the entries of "/" itself can be virtual ones.
    FileWalker::SkipTest skip;
    if (rootPath == "/") skip = [](const URL& url, const ResourceValues&) { return isRootVirtualEntry(url.native()); };

    std::exception_ptr failure;
    if (environment_.parallel) {
        const unsigned threads = environment_.threads == 0 ? FileWalker::defaultThreads() : environment_.threads;
        storage_map_detail::ParallelTreeBuilder builder(rootPath, threads, rules, *environment_.files);
        bool walked = false;
        try {
            walked = FileWalker::walkInParallel(context, skip, builder, builder.root(), threads, *environment_.files);
        } catch (...) {
            failure = std::current_exception();
            walked = true;
        }
        if (walked) {
            // What was reached is delivered whatever stopped the walk.
            context.setPayload(builder.finish(context.notCheckedSoFar(), std::move(volume)));
            if (failure) std::rethrow_exception(failure);
            return;
        }
    }

    storage_map_detail::TreeBuilder builder(rootPath, context.scope.locations.size() == 1, rules, *environment_.files);
    try {
        FileWalker::walkPaths(
            context, skip, true,
            [&builder](const std::string& path, FileWalker::Entry entry, const ResourceValues& values) {
                builder.visit(path, entry, values);
            },
            *environment_.files, environment_.parallel ? environment_.threads : 1);
    } catch (...) {
        failure = std::current_exception();
    }
    // What was reached is delivered whatever stopped the walk.
    builder.addNotChecked(context.notCheckedSoFar());
    context.setPayload(builder.finish(std::move(volume)));
    if (failure) std::rethrow_exception(failure);
}

} // namespace orvo

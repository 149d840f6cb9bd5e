/*
 * Builds the map's payload pieces: VolumeInfo reads the volume holding a path, and StorageNode's
 * accessors unpack its compact fields (state bits, the protection code, the Rare record stored
 * before the name). A node's path is rebuilt on demand by climbing parents to the node that
 * carries a root path. StorageTree finds nodes by walking names from the root. It takes a node out
 * of its parent's run of children and puts it back, keeping the sizes and counts of every ancestor
 * equal to the sum of what is still attached. Reattach depends on detach having left the node in
 * the slot just past the shortened run.
 */
#include "OrvoScanners/StorageMap/StorageTree.hpp"

#include "OrvoCore/Scan/Scope.hpp"
#include "OrvoCore/Text/Fixed/StorageMap.hpp"
#include "OrvoScanners/StorageMap/MapInternals.hpp"
#include "OrvoScanners/StorageMap/StorageProtection.hpp"
#include "Platform/VolumeSource.hpp"

#include <algorithm>
#include <sys/mman.h>
#include <unistd.h>

namespace orvo {

// Adding a field that pushes a node past this size fails the build.
static_assert(sizeof(StorageNode) <= 72, "a map of millions of entries needs small nodes");

// ---- VolumeInfo

std::optional<VolumeInfo> VolumeInfo::of(const URL& url) {
    auto volume = platform::VolumeSource::live().holding(standardizedPath(url));
    // A volume whose capacity or free space is unknown yields no info at all, even when its name
    // is known.
    if (!volume || !volume->capacity || !volume->available) return std::nullopt;
    return VolumeInfo{.name = volume->name,
                      .root = URL(volume->mountPoint),
                      .capacity = *volume->capacity,
                      .available = *volume->available,
                      // Space that the system would free by itself on demand: none on this system.
                      .purgeable = 0,
                      .isStartupDisk = volume->mountPoint == "/"};
}

// ---- StorageNode

std::optional<Date> StorageNode::modified() const {
    // A stored modified_ of 0 without the hasModified bit reads as absent, not as a date.
    if (!(state_ & hasModified)) return std::nullopt;
    return Date{modified_};
}

// The bytes before a name hold a Rare address only when hasRare is set; for other nodes they
// belong to another entry of the name store.
const StorageNode::Rare* StorageNode::rare() const {
    if (!(state_ & hasRare)) return nullptr;
    return storage_map_detail::rareBefore<Rare>(name_);
}

std::optional<NotCheckedReason> StorageNode::notChecked() const {
    const Rare* r = rare();
    if (!r) return std::nullopt;
    return r->notChecked;
}

std::optional<std::string_view> StorageNode::rootPath() const {
    const Rare* r = rare();
    if (!r || !r->rootPath) return std::nullopt;
    return std::string_view(*r->rootPath);
}

std::optional<std::string_view> StorageNode::protection() const {
    return StorageProtection::text(protection_);
}

// With root "/Users/a" and a grandchild "x.txt" in "Docs", the chain holds [x.txt, Docs] and the
// path is "/Users/a/Docs/x.txt". Under root "/" no extra slash is added, so a child "etc" gives
// "/etc". A parentless node without a root path falls back to "/" plus its name.
std::string StorageNode::path() const {
    std::vector<const StorageNode*> chain;
    const StorageNode* top = this;
    while (!top->rootPath() && top->parent_) {
        chain.push_back(top);
        top = top->parent_;
    }
    std::string path = top->rootPath() ? std::string(*top->rootPath()) : "/" + std::string(top->name());
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if (path != "/") path += '/';
        path += (*it)->name();
    }
    return path;
}

// Children are pushed in reverse, so the first child is popped first and the order is preorder. A
// detached node is outside its parent's run, so it and everything under it are left out.
std::vector<StorageNode*> StorageNode::descendants() const {
    std::vector<StorageNode*> found;
    std::vector<StorageNode*> pending(children().rbegin(), children().rend());
    while (!pending.empty()) {
        StorageNode* node = pending.back();
        pending.pop_back();
        found.push_back(node);
        auto inside = node->children();
        pending.insert(pending.end(), inside.rbegin(), inside.rend());
    }
    return found;
}

// The first matching rule gives the text: the system flag, then protection, then cloud-only, then
// unreadable.
std::optional<std::string_view> StorageNode::refusal() const {
    const Flags f = flags();
    if (f.contains(Flags::system)) return S::mapSystem;
    if (auto text = protection()) return text;
    if (f.contains(Flags::cloudOnly)) return S::mapCloud;
    if (f.contains(Flags::notChecked)) return S::mapUnreadable;
    return std::nullopt;
}

// ---- StorageTree

namespace storage_map_detail {

// aligned_alloc needs a size that is a multiple of the alignment, hence the rounding: 1.5 blocks'
// worth becomes 2 blocks. Small requests take at least one byte, so a zero-byte request still
// returns a block.
Block allocateBlock(std::size_t bytes) {
    void* block = nullptr;
    if (bytes >= bigBlockSize / 2) {
        const std::size_t rounded = (bytes + bigBlockSize - 1) / bigBlockSize * bigBlockSize;
        block = std::aligned_alloc(bigBlockSize, rounded);
        if (block) ::madvise(block, rounded, MADV_HUGEPAGE);
    } else {
        block = std::malloc(std::max<std::size_t>(bytes, 1));
    }
    if (!block) throw std::bad_alloc();
    return Block(block);
}

// With 4096-byte pages, from=100 and to=9000 give start 4096 and end 8192, so exactly one page is
// pre-faulted.
void populate(char* from, char* to) {
    static const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    // Only whole pages: the partial first one is either present already or made so by its fault.
    const std::uintptr_t start = (reinterpret_cast<std::uintptr_t>(from) + page - 1) / page * page;
    const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(to) / page * page;
    if (end > start) ::madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
}

} // namespace storage_map_detail

StorageTree::StorageTree(std::unique_ptr<Storage> storage, StorageNode* root, std::optional<VolumeInfo> volume)
    : storage_(std::move(storage)), root_(root), volume_(std::move(volume)) {}

StorageTree::~StorageTree() = default;

// Takes no lock; node() and itemsRemoved hold it. Empty components from doubled slashes are
// skipped. Children are matched by linear name search.
StorageNode* StorageTree::lookup(std::string_view path) const {
    const std::string_view rootPath = *root_->rootPath();
    if (path == rootPath) return root_;
    const std::string prefix = storage_map_detail::prefixBelow(rootPath);
    if (!path.starts_with(prefix)) return nullptr;
    std::string_view rest = path.substr(prefix.size());
    StorageNode* node = root_;
    while (!rest.empty()) {
        auto slash = rest.find('/');
        const std::string_view component = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (component.empty()) continue;
        const auto inside = node->children();
        auto match = std::find_if(inside.begin(), inside.end(), [&](StorageNode* c) { return c->name() == component; });
        if (match == inside.end()) return nullptr;
        node = *match;
    }
    return node;
}

StorageNode* StorageTree::node(std::string_view path) const {
    std::lock_guard guard(lock_);
    return lookup(path);
}

void StorageTree::adjust(StorageNode& start, const StorageNode& node, int64_t sign) {
    // The node itself counts as an entry: detaching a folder holding 3 entries lowers each
    // ancestor's count by 4.
    const int64_t entries = static_cast<int64_t>(node.count_) + 1;
    for (StorageNode* n = &start; n; n = n->parent_) {
        n->allocated_ += sign * node.allocated_;
        n->logical_ += sign * node.logical_;
        n->rawLogical_ += sign * node.rawLogical_;
        n->folders_ = sign > 0 ? n->folders_ + node.folders_ : n->folders_ - node.folders_;
        n->count_ = static_cast<uint32_t>(static_cast<int64_t>(n->count_) + sign * entries);
        // A node that is out of its parent no longer adds to the parent's sums.
        if (n->state_ & StorageNode::detached) break;
    }
}

// Without a parent, or when the node is no longer in the parent's run, nothing changes, so
// detaching twice subtracts once.
void StorageTree::detachLocked(StorageNode& node) {
    StorageNode* parent = node.parent_;
    if (!parent) return;
    StorageNode** first = parent->children_;
    StorageNode** last = first + parent->childCount_;
    StorageNode** at = std::find(first, last, &node);
    if (at == last) return;
    // The slot freed at the end stays reserved for the node's return.
    std::copy(at + 1, last, at);
    *(last - 1) = &node;
    --parent->childCount_;
    node.state_ |= StorageNode::detached;
    adjust(*parent, node, -1);
}

void StorageTree::detach(StorageNode& node) {
    std::lock_guard guard(lock_);
    detachLocked(node);
}

void StorageTree::reattach(StorageNode& node) {
    std::lock_guard guard(lock_);
    StorageNode* parent = node.parent_;
    if (!parent) return;
    StorageNode** first = parent->children_;
    StorageNode** last = first + parent->childCount_;
    // A node already among its parent's children is left alone, so its sizes are not added twice.
    if (std::find(first, last, &node) != last) return;
    // The parent's run was sized for every child the scan found, this one included.
    *last = &node;
    ++parent->childCount_;
    // Ties keep their current order; the name order of equal sizes is not restored.
    std::stable_sort(first, last + 1, [](const StorageNode* a, const StorageNode* b) { return a->allocated_ > b->allocated_; });
    node.state_ &= static_cast<uint8_t>(~StorageNode::detached);
    adjust(*parent, node, +1);
}

void StorageTree::itemsRemoved(const std::set<std::string>& paths) {
    for (const auto& path : paths) {
        // The lock is taken once per path. A path inside a folder detached earlier in the same
        // call finds no node, so its sizes are not subtracted twice.
        std::lock_guard guard(lock_);
        if (StorageNode* node = lookup(path)) detachLocked(*node);
    }
}

} // namespace orvo

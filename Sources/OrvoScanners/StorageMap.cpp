#include "OrvoScanners/StorageMap.hpp"

#include "OrvoCore/Scan/FileWalker.hpp"
#include "OrvoCore/Text/FixedTexts.hpp"
#include "Platform/MountTable.hpp"
#include "Platform/Collation.hpp"
#include "Platform/Paths.hpp"
#include "Platform/UserFolders.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <deque>
#include <exception>
#include <future>
#include <limits>
#include <new>
#include <system_error>
#include <sys/mman.h>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>

namespace orvo {

static_assert(sizeof(StorageNode) <= 80, "a map of millions of entries needs small nodes");

namespace {

using Flags = StorageNode::Flags;

// Index 0 stands for no protection; the others are what StorageProtection gives.
constexpr std::array<std::string_view, 8> protectionTexts{
    "", S::mapRoot, S::mapSystemLocation, S::mapDiskTop, S::mapHome, S::mapHomeFolder, S::mapLibrary, S::mapOtherUser};

constexpr uint8_t otherUserCode = 7;
static_assert(protectionTexts[otherUserCode] == S::mapOtherUser);

uint8_t protectionCode(std::optional<std::string_view> text) {
    if (!text) return 0;
    for (std::size_t i = 1; i < protectionTexts.size(); ++i)
        if (protectionTexts[i] == *text) return static_cast<uint8_t>(i);
    return 0;
}

// The home's own folders that every Mac has.
constexpr std::array<std::string_view, 9> homeFolderNames{"Desktop", "Movies",   "Documents", "Music",       "Downloads",
                                                          "Pictures", "Public", "Library",   "Applications"};

// Entries at the top of "/" that are no folders of files: the macOS virtual
// entries, and this system's pseudo file systems (/proc alone claims more bytes
// than any disk holds).
constexpr std::array<std::string_view, 9> rootVirtualEntries{"/.file", "/.nofollow", "/.resolve", "/.vol", "/dev",
                                                              "/cores", "/proc",      "/sys",      "/run"};

bool isRootVirtualEntry(std::string_view path) {
    return std::find(rootVirtualEntries.begin(), rootVirtualEntries.end(), path) != rootVirtualEntries.end();
}

// The path with its last component removed; "/" for "/" and for a child of "/".
std::string_view parentOf(std::string_view path) {
    auto slash = path.rfind('/');
    if (slash == std::string_view::npos || slash == 0) return "/";
    return path.substr(0, slash);
}

std::string_view lastComponentOf(std::string_view path) {
    if (path == "/") return "/";
    auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool contains(const std::vector<std::string>& list, std::string_view item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// What follows the root in the paths of the entries inside it.
std::string prefixBelow(std::string_view rootPath) {
    return rootPath == "/" ? std::string("/") : std::string(rootPath) + "/";
}

bool isOrdinaryFolder(const StorageNode& node) {
    const Flags f = node.flags();
    return f.contains(Flags::folder) && !f.contains(Flags::notChecked);
}

} // namespace

// ---- VolumeInfo

std::optional<VolumeInfo> VolumeInfo::of(const URL& url) {
    auto facts = platform::volumeFacts(standardizedPath(url));
    if (!facts) return std::nullopt;
    return VolumeInfo{.name = facts->name,
                      .root = URL(facts->root),
                      .capacity = facts->capacity,
                      .available = facts->available,
                      // Space that the system would free by itself on demand: none on this system.
                      .purgeable = 0,
                      .isStartupDisk = facts->isRoot};
}

// ---- StorageProtection

StorageProtection::StorageProtection(const URL& homeURL) : home(realPath(homeURL).string()) {
    auto paths = platform::Paths::current();
    if (realPath(paths.home).string() != home) paths = platform::Paths::forHome(homeURL);
    for (const auto& folder : platform::userFolders(paths)) userFolders.push_back(realPath(folder).string());
}

StorageProtection::StorageProtection(const URL& homeURL, std::vector<std::string> userFoldersIn,
                                     std::vector<std::string> mountPointsIn)
    : home(realPath(homeURL).string()), userFolders(std::move(userFoldersIn)), mountPoints(std::move(mountPointsIn)) {}

std::optional<std::string_view> StorageProtection::reason(std::string_view path, bool isScopeRoot) const {
    if (isScopeRoot) return S::mapRoot;
    const std::string_view parent = parentOf(path);
    if (path == "/" || parent == "/") return S::mapSystemLocation;
    if (parent == "/Volumes") return S::mapDiskTop;
    if (parent == "/Library") return S::mapSystemLocation;
    if (path == home) return S::mapHome;
    if (parent == home) {
        const std::string_view name = lastComponentOf(path);
        if (std::find(homeFolderNames.begin(), homeFolderNames.end(), name) != homeFolderNames.end())
            return S::mapHomeFolder;
    }
    if (contains(userFolders, path)) return S::mapHomeFolder;
    if (parent.size() == home.size() + 8 && parent.starts_with(home) && parent.ends_with("/Library"))
        return S::mapLibrary;
    if (path.starts_with("/Users/") || path.starts_with("/home/")) {
        // Neither the home folder nor anything inside it is another user's.
        if (!isAtOrUnder(path, home) && !path.starts_with("/Users/Shared/")) return S::mapOtherUser;
    }
    if (contains(mountPoints, path)) return S::mapDiskTop;
    return std::nullopt;
}

bool StorageProtection::mayProtectInside(std::string_view folder) const {
    // Each test stands for the rules of reason() that can name a child of `folder`.
    if (folder == "/" || folder == "/Volumes" || folder == "/Library") return true;
    if (folder == home || folder == parentOf(home)) return true;
    if (folder.size() == home.size() + 8 && folder.starts_with(home) && folder.ends_with("/Library")) return true;
    for (const auto& list : {&userFolders, &mountPoints})
        for (const auto& place : *list)
            if (parentOf(place) == folder) return true;
    if (folder == "/Users" || folder == "/home") return true;
    if (folder.starts_with("/Users/") || folder.starts_with("/home/")) {
        // Inside it, the home's own entries and those of the shared folder are free.
        const bool inHome = isAtOrUnder(folder, home);
        return !inHome && !isAtOrUnder(folder, "/Users/Shared");
    }
    return false;
}

std::optional<std::string_view> StorageProtection::inherited(std::string_view path,
                                                             std::optional<std::string_view> parentProtection) const {
    if (auto own = reason(path, false)) return own;
    if (parentProtection && *parentProtection == S::mapOtherUser) return S::mapOtherUser;
    return std::nullopt;
}

// ---- StorageNode

std::optional<Date> StorageNode::modified() const {
    if (!(state_ & hasModified)) return std::nullopt;
    return Date{modified_};
}

std::optional<NotCheckedReason> StorageNode::notChecked() const {
    if (!rare_) return std::nullopt;
    return rare_->notChecked;
}

std::optional<std::string_view> StorageNode::rootPath() const {
    if (!rare_ || !rare_->rootPath) return std::nullopt;
    return std::string_view(*rare_->rootPath);
}

std::optional<std::string_view> StorageNode::protection() const {
    if (protection_ == 0 || protection_ >= protectionTexts.size()) return std::nullopt;
    return protectionTexts[protection_];
}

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

std::optional<std::string_view> StorageNode::refusal() const {
    const Flags f = flags();
    if (f.contains(Flags::system)) return S::mapSystem;
    if (auto text = protection()) return text;
    if (f.contains(Flags::cloudOnly)) return S::mapCloud;
    if (f.contains(Flags::notChecked)) return S::mapUnreadable;
    return std::nullopt;
}

// ---- StorageTree

namespace {

// A large map keeps its nodes, names and children in blocks of 2 MB, which
// the system may back with huge pages: millions of entries then take a few
// hundred page faults rather than tens of thousands. A small map starts with
// small blocks, so that mapping one folder costs little.
constexpr std::size_t bigBlockSize = 2 * 1024 * 1024;

struct FreeBlock {
    void operator()(void* block) const { std::free(block); }
};
using Block = std::unique_ptr<void, FreeBlock>;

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

} // namespace

// Everything the nodes point into. Nothing here moves once made: nodes, names
// and children stay where they are for the tree's whole life.
struct StorageTree::Storage {
    static constexpr uint32_t firstNodes = 256; // the first block; every later one is big
    static constexpr uint32_t nodesPerBlock = bigBlockSize / sizeof(StorageNode);
    static constexpr std::size_t firstNameBytes = 8 * 1024;

    std::vector<Block> nodeBlocks;
    uint32_t nodeCount = 0;
    std::vector<Block> nameBlocks;
    std::size_t nameUsed = 0;
    std::size_t nameCapacity = 0;
    Block childTable;
    std::deque<StorageNode::Rare> rare;

    Storage() = default;
    Storage(const Storage&) = delete;
    Storage& operator=(const Storage&) = delete;
    // The nodes need no destruction: their blocks are simply let go.
    static_assert(std::is_trivially_destructible_v<StorageNode>);

    StorageNode* makeNode() {
        if (nodeCount == std::numeric_limits<uint32_t>::max()) throw std::length_error("too many entries to map");
        if (nodeCount == 0) {
            nodeBlocks.push_back(allocateBlock(firstNodes * sizeof(StorageNode)));
        } else if (nodeCount >= firstNodes && (nodeCount - firstNodes) % nodesPerBlock == 0) {
            nodeBlocks.push_back(allocateBlock(nodesPerBlock * sizeof(StorageNode)));
        }
        StorageNode* node = new (at(nodeCount)) StorageNode();
        node->serial_ = nodeCount++;
        return node;
    }

    StorageNode* at(uint32_t serial) const {
        if (serial < firstNodes) return static_cast<StorageNode*>(nodeBlocks[0].get()) + serial;
        const uint32_t later = serial - firstNodes;
        return static_cast<StorageNode*>(nodeBlocks[1 + later / nodesPerBlock].get()) + later % nodesPerBlock;
    }

    const char* keepName(std::string_view name) {
        if (nameCapacity - nameUsed < name.size() + 1) {
            nameCapacity = std::max(nameBlocks.empty() ? firstNameBytes : bigBlockSize, name.size() + 1);
            nameBlocks.push_back(allocateBlock(nameCapacity));
            nameUsed = 0;
        }
        char* kept = static_cast<char*>(nameBlocks.back().get()) + nameUsed;
        std::copy(name.begin(), name.end(), kept);
        kept[name.size()] = '\0';
        nameUsed += name.size() + 1;
        return kept;
    }

    StorageNode** makeChildTable(std::size_t entries) {
        childTable = allocateBlock(entries * sizeof(StorageNode*));
        return static_cast<StorageNode**>(childTable.get());
    }
};

StorageTree::StorageTree(std::unique_ptr<Storage> storage, StorageNode* root, std::optional<VolumeInfo> volume)
    : storage_(std::move(storage)), root_(root), volume_(std::move(volume)) {}

StorageTree::~StorageTree() = default;

StorageNode* StorageTree::lookup(std::string_view path) const {
    const std::string_view rootPath = *root_->rootPath();
    if (path == rootPath) return root_;
    const std::string prefix = prefixBelow(rootPath);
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
    const int64_t entries = static_cast<int64_t>(node.count_) + 1;
    for (StorageNode* n = &start; n; n = n->parent_) {
        n->allocated_ += sign * node.allocated_;
        n->logical_ += sign * node.logical_;
        n->rawLogical_ += sign * node.rawLogical_;
        n->count_ = static_cast<uint32_t>(static_cast<int64_t>(n->count_) + sign * entries);
        // A node that is out of its parent no longer adds to the parent's sums.
        if (n->state_ & StorageNode::detached) break;
    }
}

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
    if (std::find(first, last, &node) != last) return;
    // The parent's run was sized for every child the scan found, this one included.
    *last = &node;
    ++parent->childCount_;
    std::stable_sort(first, last + 1, [](const StorageNode* a, const StorageNode* b) { return a->allocated_ > b->allocated_; });
    node.state_ &= static_cast<uint8_t>(~StorageNode::detached);
    adjust(*parent, node, +1);
}

void StorageTree::itemsRemoved(const std::set<std::string>& paths) {
    for (const auto& path : paths) {
        std::lock_guard guard(lock_);
        if (StorageNode* node = lookup(path)) detachLocked(*node);
    }
}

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

// The working state of one scan: the nodes made so far, the index of folder
// nodes by path, the children of each node as a linked list (laid out as runs
// of one table when the walk is over), and the hard-link identities seen.
class TreeBuilder {
public:
    // `onlyRoot`: the walk visits nothing outside the root, so that need not be tested.
    TreeBuilder(std::string rootPath, bool onlyRoot, const StorageProtection& rules, const platform::FileFacts& files)
        : storage_(std::make_unique<StorageTree::Storage>()), rules_(rules), files_(files),
          rootPath_(std::move(rootPath)), below_(prefixBelow(rootPath_)), onlyRoot_(onlyRoot) {
        // The collation is first needed when the walk is over; it is made
        // meanwhile (loading its data takes a few milliseconds).
        try {
            collation_ = std::async(std::launch::async, [] { return platform::StandardCollation(); });
        } catch (const std::system_error&) {
            collation_ = std::async(std::launch::deferred, [] { return platform::StandardCollation(); });
        }
        root_ = storage_->makeNode();
        root_->links_ = {none, none};
        root_->name_ = storage_->keepName(lastComponentOf(rootPath_));
        root_->flags_ = Flags::folder;
        root_->rare_ = &storage_->rare.emplace_back(StorageNode::Rare{rootPath_, std::nullopt});
        root_->protection_ = protectionCode(rules_.reason(rootPath_, true));
        if (rules_.mayProtectInside(rootPath_)) root_->state_ |= StorageNode::rulesInside;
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
            StorageNode* node = makeChild(parent, lastComponentOf(path), Flags::folder | Flags::notChecked, path);
            node->rare_ = &storage_->rare.emplace_back(StorageNode::Rare{std::nullopt, place.reason});
        }
    }

    // Lays the children out, lets go of the working state, totals and sorts.
    std::shared_ptr<StorageTree> finish(std::optional<VolumeInfo> volume) {
        index_ = {};
        identities_ = {};
        layOutChildren();
        // Children come after their parents in the node store, so going
        // backwards totals every folder after everything inside it: the same
        // as StorageMapScanner::total(root) in one pass over memory.
        SortScratch scratch{collation_.get(), {}, {}};
        for (uint32_t serial = storage_->nodeCount; serial-- > 0;) {
            StorageNode* node = storage_->at(serial);
            if (isOrdinaryFolder(*node)) sumAndSort(*node, scratch);
        }
        return std::shared_ptr<StorageTree>(new StorageTree(std::move(storage_), root_, std::move(volume)));
    }

    // A folder's sizes and counts from its children, and its children in order.
    static void sumAndSort(StorageNode& node, SortScratch& scratch) {
        int64_t allocated = 0, logical = 0, rawLogical = 0, count = 0;
        for (StorageNode* child : node.children()) {
            allocated += child->allocated_;
            logical += child->logical_;
            rawLogical += child->rawLogical_;
            count += static_cast<int64_t>(child->count_) + 1;
        }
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

    StorageNode* makeChild(StorageNode* parent, std::string_view name, uint16_t flags, std::string_view path) {
        StorageNode* node = storage_->makeNode();
        node->name_ = storage_->keepName(name);
        node->parent_ = parent;
        node->flags_ = flags;
        if (parent->state_ & StorageNode::rulesInside) {
            node->protection_ = protectionCode(rules_.inherited(path, parent->protection()));
        } else if (parent->protection_ == otherUserCode) {
            node->protection_ = otherUserCode; // the one rule that passes down
        }
        if ((flags & Flags::folder) && !(flags & Flags::notChecked) && rules_.mayProtectInside(path))
            node->state_ |= StorageNode::rulesInside;
        // Prepended here, put back in the order of arrival when laid out.
        node->links_ = {none, parent->links_.first};
        parent->links_.first = node->serial_;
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
            node = makeChild(parent, lastComponentOf(path), Flags::folder, path);
            index_.emplace(std::string(path), node);
        } else {
            node = root_;
        }
        // The entries of one folder arrive together, so the last answer is usually the next.
        cachedPath_.assign(path);
        cachedFolder_ = node;
        return node;
    }

    static void setModified(StorageNode& node, const std::optional<Date>& date) {
        if (!date) return;
        node.modified_ = date->secondsSinceReferenceDate;
        node.state_ |= StorageNode::hasModified;
    }

    void addFile(const std::string& path, const ResourceValues& values) {
        StorageNode* parent = folder(parentOf(path));
        uint16_t flags = 0;
        if (values.isHidden) flags |= Flags::hidden;
        if (values.isUserImmutable) flags |= Flags::locked;
        StorageNode* node = makeChild(parent, lastComponentOf(path), flags, path);
        setModified(*node, values.contentModificationDate);
        node->logical_ = node->rawLogical_ = values.fileSize.value_or(0);
        node->allocated_ = values.totalFileAllocatedSize.value_or(values.fileAllocatedSize.value_or(0));
        if (values.linkCount > 1) {
            // The walk's own values name the file, as FileWalker::identity would.
            if (identities_.insert(Identity{values.volume.device, values.inode}).second) {
                node->flags_ |= Flags::linked;
            } else {
                node->flags_ |= Flags::countedElsewhere;
                node->allocated_ = 0;
                node->logical_ = 0;
            }
        } else if (volumeMayShare(values.volume, path) && FileWalker::sharesStorage(URL(path), node->allocated_, files_)) {
            node->flags_ |= Flags::shared;
        }
        if (values.isDataless) node->flags_ |= Flags::cloudOnly;
    }

    void addSummarised(const std::string& path, FileWalker::Entry entry, const ResourceValues& values) {
        StorageNode* parent = folder(parentOf(path));
        uint16_t flags = entry == FileWalker::Entry::bookkeeping ? Flags::system : Flags::bundle;
        if (values.isHidden) flags |= Flags::hidden;
        if (values.isUserImmutable) flags |= Flags::locked;
        StorageNode* node = makeChild(parent, lastComponentOf(path), flags, path);
        // A failure here ends the walk and leaves the node with zero sizes.
        const FileWalker::Tree summary = FileWalker::tree(URL(path), files_);
        setModified(*node, values.contentModificationDate);
        node->allocated_ = summary.allocated;
        node->logical_ = node->rawLogical_ = summary.logical;
        node->count_ = static_cast<uint32_t>(summary.count);
        if (entry == FileWalker::Entry::bundle && summary.hasDataless) node->flags_ |= Flags::cloudOnly;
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
    std::future<platform::StandardCollation> collation_;
    StorageNode* root_ = nullptr;
    std::unordered_map<std::string, StorageNode*, PathHash, std::equal_to<>> index_;
    std::string cachedPath_;
    StorageNode* cachedFolder_ = nullptr;
    std::unordered_set<Identity, IdentityHash> identities_;
    std::vector<std::pair<platform::VolumeIdentity, bool>> volumes_;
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

    StorageProtection rules = protection;
    if (environment_.mountPoints) {
        rules.mountPoints.clear();
        for (auto& point : environment_.mountPoints())
            if (point != "/") rules.mountPoints.push_back(std::move(point));
    }
    std::optional<VolumeInfo> volume = environment_.volume ? environment_.volume(URL(rootPath)) : std::nullopt;

    storage_map_detail::TreeBuilder builder(rootPath, context.scope.locations.size() == 1, rules, *environment_.files);
    // Only the entries of "/" itself can be virtual ones.
    FileWalker::SkipTest skip;
    if (rootPath == "/") skip = [](const URL& url, const ResourceValues&) { return isRootVirtualEntry(url.native()); };

    std::exception_ptr failure;
    try {
        FileWalker::walkPaths(
            context, skip, true,
            [&builder](const std::string& path, FileWalker::Entry entry, const ResourceValues& values) {
                builder.visit(path, entry, values);
            },
            *environment_.files);
    } catch (...) {
        failure = std::current_exception();
    }
    // What was reached is delivered whatever stopped the walk.
    builder.addNotChecked(context.notCheckedSoFar());
    context.setPayload(builder.finish(std::move(volume)));
    if (failure) std::rethrow_exception(failure);
}

void StorageMapScanner::total(StorageNode& top) {
    if (!isOrdinaryFolder(top)) return;
    // Depth first without recursion: a path may be thousands of folders deep.
    struct Frame {
        StorageNode* node;
        uint32_t next;
    };
    std::vector<Frame> stack{{&top, 0}};
    storage_map_detail::SortScratch scratch{platform::StandardCollation(), {}, {}};
    while (!stack.empty()) {
        StorageNode* node = stack.back().node;
        const uint32_t next = stack.back().next;
        if (next < node->childCount_) {
            ++stack.back().next;
            StorageNode* child = node->children_[next];
            if (isOrdinaryFolder(*child)) stack.push_back({child, 0});
            continue;
        }
        storage_map_detail::TreeBuilder::sumAndSort(*node, scratch);
        stack.pop_back();
    }
}

namespace StoragePlanner {

namespace {

bool isOrdinaryFolderNode(const StorageNode& node) {
    return node.flags().contains(StorageNode::Flags::folder) && !node.flags().contains(StorageNode::Flags::notChecked);
}

bool isLocked(const StorageNode& node) { return node.flags().contains(StorageNode::Flags::locked); }

// Whether some node below holds a refusal or a lock, for every node of a
// subtree in one pass, so that each folder reached is judged without walking
// its subtree again.
class BlockedBelow {
public:
    explicit BlockedBelow(const StorageNode& top) {
        const auto below = top.descendants();
        // Children come after their parent in depth-first order, so going
        // backwards every child is settled before its parent.
        for (auto it = below.rbegin(); it != below.rend(); ++it) settle(**it);
        settle(top);
    }
    bool operator()(const StorageNode& node) const { return blocked_.contains(&node); }

private:
    void settle(const StorageNode& node) {
        for (const StorageNode* child : node.children())
            if (child->refusal() || isLocked(*child) || blocked_.contains(child)) {
                blocked_.insert(&node);
                return;
            }
    }
    std::unordered_set<const StorageNode*> blocked_;
};

// True when `path` lies strictly inside one of `ticked`.
bool insideTicked(const std::string& path, const std::unordered_set<std::string>& ticked) {
    for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        const std::string folder = slash == 0 ? std::string("/") : path.substr(0, slash);
        if (folder != path && ticked.contains(folder)) return true;
    }
    return false;
}

} // namespace

Measure recountOnDisk(const URL& folder) {
    const auto tree = FileWalker::treeToEnd(folder);
    return {tree.logical, tree.count};
}

Plan plan(const std::vector<StorageNode*>& nodes, const std::set<std::string>& lockedOptIns, const Recount& recount) {
    std::unordered_set<std::string> ticked;
    for (const StorageNode* node : nodes) ticked.insert(node->path());

    Plan out;
    for (StorageNode* top : nodes) {
        if (insideTicked(top->path(), ticked)) continue;
        std::optional<BlockedBelow> blocked;
        // Depth first without recursion: a path may be thousands of folders deep.
        std::vector<StorageNode*> pending{top};
        while (!pending.empty()) {
            StorageNode* node = pending.back();
            pending.pop_back();
            if (!isOrdinaryFolderNode(*node)) {
                const bool refused = node->refusal() || (isLocked(*node) && !lockedOptIns.contains(node->path()));
                (refused ? out.stays : out.move).push_back(node);
                continue;
            }
            if (!blocked) blocked.emplace(*top);
            // The recount is the only test that reads the disk, so it comes last.
            if (!node->refusal() && !(*blocked)(*node) &&
                recount(node->url()) == Measure{node->rawLogical(), node->rawCount()}) {
                out.move.push_back(node);
                continue;
            }
            const auto children = node->children();
            if (children.empty()) {
                out.stays.push_back(node);
                continue;
            }
            for (auto it = children.rbegin(); it != children.rend(); ++it) pending.push_back(*it);
        }
    }
    return out;
}

ScanItem scanItem(const StorageNode& node, std::string reason) {
    using Flags = StorageNode::Flags;
    const Flags flags = node.flags();
    ScanItem item;
    item.url = node.url();
    item.kind = flags.contains(Flags::folder)   ? ItemKind::folder
                : flags.contains(Flags::bundle) ? ItemKind::bundle
                                                : ItemKind::file;
    const bool whole = flags.contains(Flags::folder) || flags.contains(Flags::bundle);
    item.logicalSize = whole ? node.rawLogical() : node.logical();
    item.allocatedSize = node.allocated();
    item.modified = node.modified();
    item.reason = std::move(reason);
    item.safety = SafetyClass::removable();
    item.removalClass = RemovalClass::ordinary;
    item.isLocked = flags.contains(Flags::locked);
    if (flags.contains(Flags::shared)) item.sharing = StorageSharing::sharedStorage;
    else if (flags.contains(Flags::linked) || flags.contains(Flags::countedElsewhere))
        item.sharing = StorageSharing::hardLinked;
    return item;
}

} // namespace StoragePlanner

namespace Treemap {

namespace {

// The areas of the row being built, summed in row order, with its extremes.
// Kept as the row grows, so judging one more value costs the same however
// long the row is.
struct RowFigures {
    double sum = 0;
    double smallest = std::numeric_limits<double>::infinity();
    double largest = 0;

    RowFigures with(double area) const {
        return {sum + area, std::min(smallest, area), std::max(largest, area)};
    }
};

// How far the row's least square tile is from a square (1 is square);
// infinite for a row that takes no area.
double worstRatio(const RowFigures& row, double side) {
    if (!(row.sum > 0) || !(row.smallest > 0)) return std::numeric_limits<double>::infinity();
    const double side2 = side * side;
    const double sum2 = row.sum * row.sum;
    return std::max(side2 * row.largest / sum2, sum2 / (side2 * row.smallest));
}

} // namespace

std::vector<Rect> layout(const std::vector<double>& values, const Rect& rect) {
    if (values.empty()) return {};
    double total = 0;
    for (double v : values) total += v;
    std::vector<Rect> tiles(values.size());
    if (!(total > 0) || !(rect.width > 0) || !(rect.height > 0)) return tiles;

    const double scale = rect.width * rect.height / total;
    Rect remaining = rect;
    std::vector<std::size_t> row;
    RowFigures figures;

    auto place = [&] {
        const double rowArea = figures.sum;
        if (remaining.width >= remaining.height) {
            const double t = rowArea / std::max(remaining.height, 1.0);
            double y = remaining.y;
            for (std::size_t i : row) {
                const double h = values[i] * scale / std::max(t, 0.0001);
                tiles[i] = Rect{remaining.x, y, t, h};
                y += h;
            }
            remaining = Rect{remaining.x + t, remaining.y, std::max(remaining.width - t, 0.0), remaining.height};
        } else {
            const double t = rowArea / std::max(remaining.width, 1.0);
            double x = remaining.x;
            for (std::size_t i : row) {
                const double w = values[i] * scale / std::max(t, 0.0001);
                tiles[i] = Rect{x, remaining.y, w, t};
                x += w;
            }
            remaining = Rect{remaining.x, remaining.y + t, remaining.width, std::max(remaining.height - t, 0.0)};
        }
        row.clear();
        figures = RowFigures{};
    };

    for (std::size_t i = 0; i < values.size();) {
        if (!(values[i] > 0)) {
            ++i;
            continue;
        }
        const double area = values[i] * scale;
        if (!row.empty()) {
            const double side = std::min(remaining.width, remaining.height);
            const RowFigures grown = figures.with(area);
            // A tie keeps growing the row.
            if (!(worstRatio(grown, side) <= worstRatio(figures, side))) {
                place();
                continue; // the same value starts the next row
            }
            row.push_back(i);
            figures = grown;
        } else {
            row.push_back(i);
            figures = figures.with(area);
        }
        ++i;
    }
    if (!row.empty()) place();
    return tiles;
}

} // namespace Treemap

} // namespace orvo

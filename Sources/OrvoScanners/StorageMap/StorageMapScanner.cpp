#include "OrvoScanners/StorageMap/StorageMapScanner.hpp"

#include "OrvoCore/Scan/FileWalker.hpp"
#include "OrvoCore/Text/FixedTexts.hpp"
#include "OrvoScanners/StorageMap/MapInternals.hpp"
#include "Platform/Collation.hpp"
#include "Platform/MountTable.hpp"
#include "Platform/Paths.hpp"

#include <algorithm>
#include <array>
#include <exception>
#include <future>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

namespace orvo {

namespace {

using Flags = StorageNode::Flags;
using platform::lastPathComponent;
using storage_map_detail::parentOf;
using storage_map_detail::prefixBelow;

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
        root_->name_ = storage_->keepName(lastPathComponent(rootPath_));
        root_->flags_ = Flags::folder;
        root_->rare_ = &storage_->rare.emplace_back(StorageNode::Rare{rootPath_, std::nullopt});
        root_->protection_ = StorageProtection::code(rules_.reason(rootPath_, true));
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
            StorageNode* node = makeChild(parent, lastPathComponent(path), Flags::folder | Flags::notChecked, path);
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
            if (node->isOrdinaryFolder()) sumAndSort(*node, scratch);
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
            node->protection_ = StorageProtection::code(rules_.inherited(path, parent->protection()));
        } else if (parent->protection_ == StorageProtection::otherUserCode) {
            node->protection_ = StorageProtection::otherUserCode; // the one rule that passes down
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
        StorageNode* node = makeChild(parent, lastPathComponent(path), flags, path);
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
        StorageNode* node = makeChild(parent, lastPathComponent(path), flags, path);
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
    if (!top.isOrdinaryFolder()) return;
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
            if (child->isOrdinaryFolder()) stack.push_back({child, 0});
            continue;
        }
        storage_map_detail::TreeBuilder::sumAndSort(*node, scratch);
        stack.pop_back();
    }
}

} // namespace orvo

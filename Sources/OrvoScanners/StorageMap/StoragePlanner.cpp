#include "OrvoScanners/StorageMap/StoragePlanner.hpp"

#include "OrvoCore/Scan/FileWalker.hpp"

#include <optional>
#include <unordered_set>

namespace orvo {

namespace StoragePlanner {

namespace {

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
            if (!node->isOrdinaryFolder()) {
                const bool refused = node->refusal() || (isLocked(*node) && !lockedOptIns.contains(node->path()));
                (refused ? out.stays : out.move).push_back(node);
                continue;
            }
            if (!blocked) blocked.emplace(*top);
            // The recount is the only test that reads the disk, so it comes last.
            if (!node->refusal() && !(*blocked)(*node) &&
                recount(node->url()) == Measure{node->rawLogical(), node->count()}) {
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
    if (whole) item.folders = node.folders();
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

} // namespace orvo

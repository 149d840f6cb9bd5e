/*
 * Widget-free decisions the storage map asks of a StorageNode or StorageTree. They filter and
 * order a folder's children, decide whether a path is covered by the set of ticked paths and
 * whether a tick may be set, pick a node's symbol, tile colour kind and notes from its flags, and
 * derive the breadcrumb trail and the header's figures. Nothing here keeps state: the caller owns
 * the ticked set and the locked opt-ins and passes them in on every call. In icon and tileKind the
 * first flag that matches decides.
 */
#include "OrvoCleanApp/StorageMap/StorageMapRules.hpp"

#include "OrvoCore/Scan/Scope.hpp"
#include "OrvoCore/Text/Fixed/StorageMap.hpp"
#include "OrvoCore/Text/S.hpp"
#include "Platform/Collation.hpp"

#include <algorithm>
#include <numeric>

namespace orvo::storage_map {

using Flags = StorageNode::Flags;

std::vector<StorageNode*> visibleChildren(const StorageNode& folder, bool showHidden, const SortKey& key) {
    const auto children = folder.children();
    std::vector<StorageNode*> shown;
    shown.reserve(children.size());
    for (StorageNode* child : children)
        if (showHidden || !child->flags().contains(Flags::hidden)) shown.push_back(child);
    switch (key.kind) {
    case SortKey::Case::size:
        break; // the tree keeps children largest first
    case SortKey::Case::name: {
        // One key per name, then plain byte comparisons: a large folder sorts in
        // a blink where the collator asked for every pair would take seconds.
        std::vector<std::string_view> names;
        names.reserve(shown.size());
        for (const StorageNode* node : shown) names.push_back(node->name());
        const auto keys = platform::StandardCollation().sortKeys(names);
        // Positions are sorted instead of nodes, so each comparison reads the precomputed keys by
        // index. The stable sort keeps tree order, which is largest first, among equal keys.
        std::vector<uint32_t> order(shown.size());
        std::iota(order.begin(), order.end(), 0u);
        std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return keys[a] < keys[b]; });
        std::vector<StorageNode*> sorted;
        sorted.reserve(shown.size());
        for (uint32_t index : order) sorted.push_back(shown[index]);
        shown = std::move(sorted);
        break;
    }
    case SortKey::Case::date: {
        // Undated nodes count as the earliest date, so they go last.
        auto when = [](const StorageNode* node) {
            auto date = node->modified();
            return date ? date->secondsSinceReferenceDate : -std::numeric_limits<double>::infinity();
        };
        // Newest first, and the stable sort keeps size order among equal dates. Example: dates
        // 100, none and 50 give the order 100, 50, none.
        std::stable_sort(shown.begin(), shown.end(),
                         [&](const StorageNode* a, const StorageNode* b) { return when(a) > when(b); });
        break;
    }
    }
    return shown;
}

// Example: for "/Users/a/b" the lookups are "/Users/a/b", then "/Users/a", then "/Users", and
// finally "/". So the cost grows with the path's depth, not with the number of ticks.
bool isTicked(const std::set<std::string>& ticked, const StorageNode& node) {
    if (ticked.empty()) return false;
    const std::string path = node.path();
    if (ticked.contains(path)) return true;
    // Only the folders above can cover it: look their paths up, not every tick.
    for (auto slash = path.rfind('/'); slash != std::string::npos && slash > 0; slash = path.rfind('/', slash - 1))
        if (ticked.contains(path.substr(0, slash))) return true;
    return path.size() > 1 && path.front() == '/' && ticked.contains("/");
}

std::optional<std::string> tickRefusal(const StorageNode& node, const std::set<std::string>& lockedOptIns) {
    // The node's own refusal comes first. The locked check uses an opt-in matched against this
    // node's exact path only.
    if (auto reason = node.refusal()) return S::cantTick(*reason);
    if (node.flags().contains(Flags::locked) && !lockedOptIns.contains(node.path()))
        return SelectionRefusalText(SelectionRefusal::lockedNeedsOptIn()).text;
    return std::nullopt;
}

std::vector<StorageNode*> tickedNodes(const StorageTree& tree, const std::set<std::string>& ticked) {
    std::vector<StorageNode*> nodes;
    // Paths that no longer resolve in the tree are skipped without notice. A ticked folder and a
    // ticked path inside it both appear.
    for (const auto& path : ticked)
        if (StorageNode* node = tree.node(path)) nodes.push_back(node);
    return nodes;
}

std::string_view icon(const StorageNode& node) {
    const Flags flags = node.flags();
    if (flags.contains(Flags::notChecked)) return "questionmark.folder";
    if (flags.contains(Flags::system)) return "gearshape";
    if (flags.contains(Flags::cloudOnly)) return "icloud";
    if (flags.contains(Flags::bundle)) return "shippingbox";
    if (node.isFolder()) return "folder";
    return "doc";
}

// Unlike icon, here a folder is decided before the bundle flag.
TileKind tileKind(const StorageNode& node) {
    const Flags flags = node.flags();
    if (flags.contains(Flags::system)) return TileKind::system;
    if (flags.contains(Flags::cloudOnly)) return TileKind::cloudOnly;
    if (node.isFolder()) return TileKind::folder;
    if (flags.contains(Flags::bundle)) return TileKind::bundle;
    // By the name's extension alone: nothing on disk is read.
    switch (contentKind(std::filesystem::path(std::string(node.name())))) {
    case ContentKind::document: return TileKind::document;
    case ContentKind::image: return TileKind::image;
    case ContentKind::video: return TileKind::video;
    case ContentKind::audio: return TileKind::audio;
    case ContentKind::archive: return TileKind::archive;
    case ContentKind::app: return TileKind::app;
    case ContentKind::other: return TileKind::other;
    }
    // Reached only for a value outside the listed enumerators.
    return TileKind::other;
}

// Unlike icon and tileKind, every matching flag adds its note.
std::vector<std::string> nodeNotes(const StorageNode& node) {
    const Flags flags = node.flags();
    std::vector<std::string> notes;
    if (flags.contains(Flags::countedElsewhere)) notes.emplace_back(S::nodeCountedElsewhere);
    if (flags.contains(Flags::linked)) notes.emplace_back(S::nodeLinked);
    if (flags.contains(Flags::shared)) notes.emplace_back(S::sharedHelp);
    if (flags.contains(Flags::cloudOnly)) notes.emplace_back(S::nodeCloudOnly);
    if (flags.contains(Flags::hidden)) notes.emplace_back(S::nodeHidden);
    if (flags.contains(Flags::locked)) notes.emplace_back(S::nodeLocked);
    // The stored reason, not the flag.
    if (auto reason = node.notChecked()) notes.push_back(S::nodeNotChecked(*reason));
    return notes;
}

// Example: with root → A → B and B shown, the walk collects B, A, root, and the reversal gives
// root, A, B. If the shown folder is the root, the trail is the root alone. The walk stops at the
// tree's root even when that node has a parent.
std::vector<StorageNode*> breadcrumbs(const StorageTree& tree, StorageNode& shown) {
    std::vector<StorageNode*> trail{&shown};
    for (StorageNode* node = &shown; node != &tree.root() && node->parent(); node = node->parent())
        trail.push_back(node->parent());
    std::reverse(trail.begin(), trail.end());
    return trail;
}

HeaderFigures headerFigures(const StorageTree& tree, const std::optional<ScanResult>& result) {
    HeaderFigures figures;
    figures.measured = tree.root().allocated();
    if (const auto& volume = tree.volume()) {
        // Only a map of the volume's own root can compare against the volume's figures.
        if (tree.root().path() == realPath(volume->root).native()) {
            // Example: capacity 500, available 200 and measured 250 leave 50 unmeasured; measured
            // 310 gives −10, which is left out.
            const int64_t unmeasured = volume->capacity - volume->available - figures.measured;
            if (unmeasured >= 1) figures.unmeasured = unmeasured;
        }
    }
    if (result) {
        figures.notChecked = static_cast<int64_t>(result->notChecked.size());
        figures.needsFullDiskAccess =
            std::any_of(result->notChecked.begin(), result->notChecked.end(), [](const NotChecked& place) {
                return place.reason.kind == NotCheckedReason::Case::needsFullDiskAccess;
            });
    }
    return figures;
}

} // namespace orvo::storage_map

#pragma once
// The storage map's rules that need no widget: which children a folder shows
// and in what order, what a tick means, the symbol, colour kind and notes of a
// node, and the figures of the header. Qt-free, so the screen's rules are
// tested and timed without painting anything.

#include "OrvoCore/Review/ReviewModel.hpp"
#include "OrvoCore/Scan/ContentKind.hpp"
#include "OrvoScanners/StorageMap/StorageTree.hpp"

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::storage_map {

// The children of `folder` in the order the screen lists them: the tree's own
// order (largest first) for size; a stable sort by the file manager's name
// order for name; newest first for date, undated last. Hidden children are
// left out unless `showHidden`.
std::vector<StorageNode*> visibleChildren(const StorageNode& folder, bool showHidden, const SortKey& key);

// Whether the row shows ticked: its own path or a ticked folder above it is in `ticked`.
bool isTicked(const std::set<std::string>& ticked, const StorageNode& node);
// Why turning the tick box on is refused (the sentence the alert shows), or none.
std::optional<std::string> tickRefusal(const StorageNode& node, const std::set<std::string>& lockedOptIns);
// The ticked paths that resolve in the tree, in the set's order.
std::vector<StorageNode*> tickedNodes(const StorageTree& tree, const std::set<std::string>& ticked);

// The symbol name before a node's name.
std::string_view icon(const StorageNode& node);
// What a treemap tile is coloured by, first match wins.
enum class TileKind { system, cloudOnly, folder, bundle, document, image, video, audio, archive, app, other };
TileKind tileKind(const StorageNode& node);
// The notes that explain a node's flags, in display order.
std::vector<std::string> nodeNotes(const StorageNode& node);

// The folders from the root down to `shown`.
std::vector<StorageNode*> breadcrumbs(const StorageTree& tree, StorageNode& shown);

// The header's figures.
struct HeaderFigures {
    int64_t measured = 0;
    // Used space the map does not account for; only for a map of a volume's
    // root, and only when at least one byte.
    std::optional<int64_t> unmeasured;
    int64_t notChecked = 0;
    bool needsFullDiskAccess = false;
};
HeaderFigures headerFigures(const StorageTree& tree, const std::optional<ScanResult>& result);

} // namespace orvo::storage_map

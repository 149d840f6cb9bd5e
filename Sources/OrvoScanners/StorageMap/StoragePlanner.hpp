#pragma once
// What a storage map hands to the removal pipeline: the ticked nodes turned
// into whole items where a folder can move whole, and the items themselves.

#include "OrvoScanners/StorageMap/StorageTree.hpp"

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace orvo {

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

} // namespace orvo

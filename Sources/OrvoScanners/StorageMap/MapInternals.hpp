#pragma once
// What the storage map's own files share, and nothing else includes: the text
// of standard paths taken apart, and the blocks a tree's nodes, names and
// children live in.

#include "OrvoScanners/StorageMap/StorageTree.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace orvo {

namespace storage_map_detail {

// The path with its last component removed; "/" for "/" and for a child of "/".
inline std::string_view parentOf(std::string_view path) {
    auto slash = path.rfind('/');
    if (slash == std::string_view::npos || slash == 0) return "/";
    return path.substr(0, slash);
}

// What follows the root in the paths of the entries inside it.
inline std::string prefixBelow(std::string_view rootPath) {
    return rootPath == "/" ? std::string("/") : std::string(rootPath) + "/";
}

// The name store's form of a name: the name and its NUL, preceded, for a node
// that has a Rare, by that Rare's address (unaligned). What a name takes there.
inline std::size_t keptNameBytes(std::string_view name, bool withRare) {
    return name.size() + 1 + (withRare ? sizeof(const void*) : 0);
}

// Writes a name in that form at `at`, which has keptNameBytes of room: where the name begins.
template <class Rare>
const char* writeName(char* at, std::string_view name, const Rare* rare) {
    if (rare) {
        std::memcpy(at, &rare, sizeof rare);
        at += sizeof rare;
    }
    std::copy(name.begin(), name.end(), at);
    at[name.size()] = '\0';
    return at;
}

// The Rare whose address precedes a name written with one.
template <class Rare>
const Rare* rareBefore(const char* name) {
    const Rare* rare;
    std::memcpy(&rare, name - sizeof rare, sizeof rare);
    return rare;
}

// A large map keeps its nodes, names and children in blocks of 2 MB, which
// the system may back with huge pages: millions of entries then take a few
// hundred page faults rather than tens of thousands. A small map starts with
// small blocks, so that mapping one folder costs little.
inline constexpr std::size_t bigBlockSize = 2 * 1024 * 1024;

struct FreeBlock {
    void operator()(void* block) const { std::free(block); }
};
using Block = std::unique_ptr<void, FreeBlock>;

// A block of at least `bytes`; a big one is aligned for huge pages. Throws
// std::bad_alloc.
Block allocateBlock(std::size_t bytes);

// Makes the pages of [from, to) present at once, where the system can: one
// call in place of a fault on every page, which costs several times more (on
// a virtual machine above all). Nothing happens where it cannot.
void populate(char* from, char* to);

// Memory handed out in order from blocks that are never moved or given back
// one by one. The stores of one thread of a parallel scan: the blocks are
// small and plain, so that the part of each thread's last block left unused
// costs little.
class Arena {
public:
    static constexpr std::size_t blockSize = 256 * 1024;

    // Pages are made present this many bytes ahead of what is taken.
    static constexpr std::size_t populatedAhead = 64 * 1024;

    void* take(std::size_t bytes, std::size_t alignment) {
        std::size_t pad = (alignment - reinterpret_cast<std::uintptr_t>(at_) % alignment) % alignment;
        if (!at_ || left_ < bytes + pad) {
            const std::size_t size = std::max(blockSize, bytes + alignment);
            blocks_.push_back(allocateBlock(size));
            at_ = static_cast<char*>(blocks_.back().get());
            left_ = size;
            populated_ = at_;
            pad = (alignment - reinterpret_cast<std::uintptr_t>(at_) % alignment) % alignment;
        }
        char* taken = at_ + pad;
        at_ = taken + bytes;
        left_ -= bytes + pad;
        if (at_ > populated_) {
            char* const end = at_ + left_;
            char* const to = end - at_ > static_cast<std::ptrdiff_t>(populatedAhead) ? at_ + populatedAhead : end;
            populate(populated_, to);
            populated_ = to;
        }
        return taken;
    }
    // The blocks, for a store that outlives this arena to keep.
    std::vector<Block> release() {
        at_ = nullptr;
        populated_ = nullptr;
        left_ = 0;
        return std::move(blocks_);
    }

private:
    std::vector<Block> blocks_;
    char* at_ = nullptr;
    char* populated_ = nullptr; // the end of what was made present in the current block
    std::size_t left_ = 0;
};

} // namespace storage_map_detail

// Everything the nodes point into. Nothing here moves once made: nodes, names
// and children stay where they are for the tree's whole life.
struct StorageTree::Storage {
    using Block = storage_map_detail::Block;
    static constexpr std::size_t bigBlockSize = storage_map_detail::bigBlockSize;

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
    // The nodes, names and children of a parallel scan, made in its threads' arenas.
    std::vector<Block> adopted;

    Storage() = default;
    Storage(const Storage&) = delete;
    Storage& operator=(const Storage&) = delete;
    // The nodes need no destruction: their blocks are simply let go.
    static_assert(std::is_trivially_destructible_v<StorageNode>);

    StorageNode* makeNode() {
        if (nodeCount == std::numeric_limits<uint32_t>::max()) throw std::length_error("too many entries to map");
        if (nodeCount == 0) {
            nodeBlocks.push_back(storage_map_detail::allocateBlock(firstNodes * sizeof(StorageNode)));
        } else if (nodeCount >= firstNodes && (nodeCount - firstNodes) % nodesPerBlock == 0) {
            nodeBlocks.push_back(storage_map_detail::allocateBlock(nodesPerBlock * sizeof(StorageNode)));
        }
        return new (at(nodeCount++)) StorageNode();
    }

    StorageNode* at(uint32_t serial) const {
        if (serial < firstNodes) return static_cast<StorageNode*>(nodeBlocks[0].get()) + serial;
        const uint32_t later = serial - firstNodes;
        return static_cast<StorageNode*>(nodeBlocks[1 + later / nodesPerBlock].get()) + later % nodesPerBlock;
    }

    // Keeps a name, with the node's Rare when it has one (see writeName).
    const char* keepName(std::string_view name, const StorageNode::Rare* rare = nullptr) {
        const std::size_t bytes = storage_map_detail::keptNameBytes(name, rare != nullptr);
        if (nameCapacity - nameUsed < bytes) {
            nameCapacity = std::max(nameBlocks.empty() ? firstNameBytes : bigBlockSize, bytes);
            nameBlocks.push_back(storage_map_detail::allocateBlock(nameCapacity));
            nameUsed = 0;
        }
        char* at = static_cast<char*>(nameBlocks.back().get()) + nameUsed;
        nameUsed += bytes;
        return storage_map_detail::writeName(at, name, rare);
    }

    StorageNode** makeChildTable(std::size_t entries) {
        childTable = storage_map_detail::allocateBlock(entries * sizeof(StorageNode*));
        return static_cast<StorageNode**>(childTable.get());
    }
};

} // namespace orvo

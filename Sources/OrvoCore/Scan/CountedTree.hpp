#pragma once
// Folder summaries that size each file of several links once in a run, as
// `du` does in one call: what the user's Trash folders hold.

#include "OrvoCore/Scan/FileWalker.hpp"

#include <cstdint>
#include <string>
#include <unordered_set>

namespace orvo::FileWalker {

// The files of several links a run of summaries has sized, by "device:inode".
using CountedFiles = std::unordered_set<std::string>;

struct CountedTree {
    // The summary, sizing a file of several links only where the run hadn't yet.
    Tree tree;
    // The logical bytes of the links left out, their file sized before.
    int64_t uncountedLogical = 0;
};

// tree() and treeToEnd() of a run that `counted` holds, adding to it each
// file of several links they size.
CountedTree countedTree(const URL& url, const platform::FileFacts& files, CountedFiles& counted);
CountedTree countedTreeToEnd(const URL& url, const platform::FileFacts& files, CountedFiles& counted);

} // namespace orvo::FileWalker

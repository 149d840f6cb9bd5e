#pragma once
// The comparison of one bucket of the duplicates tool: files of one size, or
// bundles of one size and entry count, told apart by their digests (the
// first digest, then the full hash) and made into copy groups; hard-linked
// paths with no copy elsewhere are shown but protected. A bucket is compared
// on one thread; the files it reads fail it only with CancellationError, any
// other failure makes the file a place that could not be read.

#include "OrvoCore/Scan/ScanContext.hpp"
#include "OrvoScanners/Duplicates/Candidates.hpp"

#include <cstddef>
#include <string>
#include <vector>

namespace orvo::duplicates_detail {

// What comparing one bucket found, in the order one thread finds it.
struct Findings {
    std::vector<NotChecked> unreadable;
    std::vector<ScanItem> items;

    void commit(ScanContext& context) {
        for (auto& place : unreadable) context.notChecked(place.url, std::move(place.reason));
        for (auto& item : items) context.add(std::move(item));
        unreadable.clear();
        items.clear();
    }
};

// The paths of one file, by their places in the bucket, in bucket order.
struct Identity {
    std::vector<std::size_t> paths;
    bool matched = false;
};

// The bucket's files without repeated paths, grouped by identity, identities in
// order of first sight.
std::vector<Identity> identitiesOf(const std::vector<FileCandidate*>& bucket);

// `identities`: those of `bucket` (identitiesOf). `fromDisk`: the content is
// not cached (see ContentDigests).
void compareFiles(const std::vector<FileCandidate*>& bucket, std::vector<Identity> identities,
                  const platform::FileFacts& files, Findings& found, bool fromDisk = false);
// The bundles of `bucket`, repeated paths left out, by their bundle digests.
void compareBundles(const std::vector<URL>& bucket, const platform::FileFacts& files, Findings& found);

} // namespace orvo::duplicates_detail

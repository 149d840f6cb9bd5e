#include "OrvoScanners/Duplicates/BucketComparison.hpp"

#include "OrvoCore/Scan/ContentKind.hpp"
#include "OrvoCore/Scan/FileWalker.hpp"
#include "OrvoCore/Scan/FreedSpace.hpp"
#include "OrvoCore/Text/Fixed/Duplicates.hpp"
#include "OrvoCore/Text/S.hpp"
#include "Platform/Errors.hpp"
#include "Platform/Tasks.hpp"

#include <algorithm>
#include <exception>
#include <numeric>
#include <optional>
#include <system_error>
#include <utility>

namespace orvo::duplicates_detail {

namespace {

std::string category(const URL& url) { return std::string(rawValue(contentKind(url))); }

std::string failureText(const std::exception& e) {
    if (const auto* system = dynamic_cast<const std::system_error*>(&e)) return system->code().message();
    return e.what();
}

// Computes one content test; a failure other than cancellation makes the path a
// place that couldn't be read.
template <class Test>
std::optional<Digest> attempt(std::string_view path, Findings& found, Test&& test) {
    try {
        return test();
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception& e) {
        found.unreadable.push_back(NotChecked{URL(path), NotCheckedReason::ioError(failureText(e))});
    }
    return std::nullopt;
}

// Members (by number) that share one digest.
struct SameDigest {
    Digest digest;
    std::vector<std::size_t> members;
};

// The members sharing a digest with at least one other, as groups: members keep
// their order within a group, and groups are in the order of their first member.
std::vector<SameDigest> sharedDigests(std::vector<std::pair<Digest, std::size_t>> keyed) {
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<SameDigest> groups;
    for (std::size_t i = 0; i < keyed.size();) {
        std::size_t end = i + 1;
        while (end < keyed.size() && keyed[end].first == keyed[i].first) ++end;
        if (end - i >= 2) {
            groups.push_back({keyed[i].first, {}});
            for (std::size_t k = i; k < end; ++k) groups.back().members.push_back(keyed[k].second);
        }
        i = end;
    }
    std::sort(groups.begin(), groups.end(),
              [](const auto& a, const auto& b) { return a.members.front() < b.members.front(); });
    return groups;
}

ScanItem itemFor(const std::string& path, FileWalker::Entry entry, std::string reason,
                 std::optional<std::string> itemCategory, const platform::FileFacts& files) {
    const URL url(path);
    auto values = files.values(Place::at(path)).value_or(platform::ResourceValues{});
    ScanItem item = ScanItem::from(url, entry, values, std::move(reason), std::move(itemCategory), std::nullopt, files);
    // A file linked from elsewhere too frees nothing while that link stays.
    noteLinks(item, values, files);
    return item;
}


// Computes `digest` of each of `members` (numbers of identities), reading the
// files in the order of their inodes, which on most file systems is close to
// the order of their places on the disk; what it found is handed on in the
// members' order, as reading them in that order would have found it.
template <class Digester>
std::vector<std::pair<Digest, std::size_t>> digestsOf(const std::vector<std::size_t>& members,
                                                      const std::vector<FileCandidate*>& bucket,
                                                      const std::vector<Identity>& identities, Findings& found,
                                                      Digester&& digest) {
    const auto first = [&](std::size_t i) -> const FileCandidate& { return *bucket[identities[i].paths.front()]; };
    std::vector<std::size_t> reading(members.size());
    std::iota(reading.begin(), reading.end(), 0);
    std::stable_sort(reading.begin(), reading.end(), [&](std::size_t a, std::size_t b) {
        const FileCandidate& x = first(members[a]);
        const FileCandidate& y = first(members[b]);
        return std::pair(x.device, x.inode) < std::pair(y.device, y.inode);
    });
    std::vector<std::optional<Digest>> digests(members.size());
    std::vector<Findings> failures(members.size());
    std::vector<char> done(members.size(), 0);
    const auto handOn = [&] {
        std::vector<std::pair<Digest, std::size_t>> out;
        for (std::size_t k = 0; k < members.size(); ++k) {
            if (!done[k]) continue;
            for (auto& place : failures[k].unreadable) found.unreadable.push_back(std::move(place));
            if (digests[k]) out.emplace_back(*digests[k], members[k]);
        }
        return out;
    };
    try {
        for (std::size_t k : reading) {
            checkCancellation();
            digests[k] = digest(first(members[k]), failures[k]);
            done[k] = 1;
        }
    } catch (...) {
        handOn();
        throw;
    }
    return handOn();
}

// The full hashes of `members` (numbers of identities), read side by side a
// few at a time (ContentDigests::fullOfEach): each content is hashed once, and
// the other files with it are compared byte by byte. What it found is handed
// on in the members' order.
std::vector<std::pair<Digest, std::size_t>> fullsSideBySide(const std::vector<std::size_t>& members,
                                                            const std::vector<FileCandidate*>& bucket,
                                                            const std::vector<Identity>& identities,
                                                            Findings& found, const platform::FileFacts& files) {
    constexpr std::size_t atOnce = 16;
    std::vector<std::pair<Digest, std::size_t>> out;
    for (std::size_t from = 0; from < members.size(); from += atOnce) {
        const std::size_t to = std::min(members.size(), from + atOnce);
        std::vector<Place> places;
        for (std::size_t k = from; k < to; ++k) {
            const std::string_view path = bucket[identities[members[k]].paths.front()]->path;
            places.push_back(Place{path, -1, path.data()});
        }
        const auto fulls = ContentDigests::fullOfEach(places, files);
        for (std::size_t k = from; k < to; ++k) {
            const auto& full = fulls[k - from];
            if (full.digest)
                out.emplace_back(*full.digest, members[k]);
            else
                found.unreadable.push_back(
                    NotChecked{URL(places[k - from].path), NotCheckedReason::ioError(full.error.message())});
        }
    }
    return out;
}

} // namespace

// The bucket's files without repeated paths, grouped by identity, identities in
// order of first sight.
std::vector<Identity> identitiesOf(const std::vector<FileCandidate*>& bucket) {
    // Files that each have one path are their own identities, unless a path
    // came twice (which is then the only way two of them share an inode).
    if (std::all_of(bucket.begin(), bucket.end(), [](const FileCandidate* file) { return file->singleLink; })) {
        std::vector<std::pair<uint64_t, uint64_t>> keys;
        keys.reserve(bucket.size());
        for (const FileCandidate* file : bucket) keys.emplace_back(file->device, file->inode);
        std::sort(keys.begin(), keys.end());
        if (std::adjacent_find(keys.begin(), keys.end()) == keys.end()) {
            std::vector<Identity> identities(bucket.size());
            for (std::size_t i = 0; i < bucket.size(); ++i) identities[i].paths.assign(1, i);
            return identities;
        }
    }
    std::vector<std::size_t> order(bucket.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return bucket[a]->path < bucket[b]->path; });
    std::vector<char> repeated(bucket.size(), 0);
    for (std::size_t k = 1; k < order.size(); ++k)
        if (bucket[order[k]]->path == bucket[order[k - 1]]->path) repeated[order[k]] = 1;

    std::iota(order.begin(), order.end(), 0);
    auto key = [&](std::size_t i) { return std::pair(bucket[i]->device, bucket[i]->inode); };
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return key(a) < key(b); });
    std::vector<Identity> identities;
    for (std::size_t k = 0; k < order.size(); ++k) {
        if (repeated[order[k]]) continue;
        if (identities.empty() || key(identities.back().paths.front()) != key(order[k])) identities.emplace_back();
        identities.back().paths.push_back(order[k]);
    }
    std::sort(identities.begin(), identities.end(),
              [](const Identity& a, const Identity& b) { return a.paths.front() < b.paths.front(); });
    return identities;
}

// `identities`: those of `bucket` (identitiesOf). `fromDisk`: the content is
// not cached (see ContentDigests).
void compareFiles(const std::vector<FileCandidate*>& bucket, std::vector<Identity> identities,
                  const platform::FileFacts& files, Findings& found, bool fromDisk) {
    if (identities.size() >= 2) {
        std::vector<std::size_t> everyone(identities.size());
        std::iota(everyone.begin(), everyone.end(), 0);
        auto firsts = digestsOf(everyone, bucket, identities, found,
                                [&](const FileCandidate& file, Findings& failed) -> std::optional<Digest> {
            if (!file.precomputed)
                return attempt(file.path, failed, [&] { return firstDigest(file, files, fromDisk); });
            if (file.failure != 0) {
                const std::string text = std::system_category().message(file.failure);
                failed.unreadable.push_back(NotChecked{URL(file.path), NotCheckedReason::ioError(text)});
                return std::nullopt;
            }
            return file.first;
        });
        for (const auto& sameStart : sharedDigests(std::move(firsts))) {
            // From the disk, one file after another, in the order of their
            // places; from the cache, side by side.
            const auto confirmed = sharedDigests(
                fromDisk ? digestsOf(sameStart.members, bucket, identities, found,
                                     [&](const FileCandidate& file, Findings& failed) {
                    return attempt(file.path, failed, [&] { return ContentDigests::full(file.path, files, true); });
                })
                         : fullsSideBySide(sameStart.members, bucket, identities, found, files));
            for (const auto& copies : confirmed) {
                const std::string full = ContentDigests::hex(copies.digest);
                std::size_t members = 0;
                for (std::size_t i : copies.members) {
                    identities[i].matched = true;
                    members += identities[i].paths.size();
                }
                const std::string reason = S::dupReason(static_cast<int64_t>(members - 1));
                for (std::size_t i : copies.members) {
                    const bool linked = identities[i].paths.size() >= 2;
                    for (std::size_t p : identities[i].paths) {
                        const std::string path(bucket[p]->path);
                        ScanItem item = itemFor(path, FileWalker::Entry::file, reason, category(path), files);
                        item.copyGroup = "file:" + full;
                        item.contentHash = full;
                        if (linked) {
                            // Every path of one file carries the file's identity, also
                            // where its folder is mounted twice (two paths, one link),
                            // so that no rule or count takes it for a second copy.
                            notePathsFound(item, bucket[p]->device, bucket[p]->inode,
                                           static_cast<int64_t>(identities[i].paths.size()), files);
                        }
                        else if (!item.sharing && FileWalker::sharesStorage(item.url, item.allocatedSize, files))
                            item.sharing = StorageSharing::sharedStorage;
                        found.items.push_back(std::move(item));
                    }
                }
            }
        }
    }

    for (const Identity& identity : identities) {
        if (identity.matched || identity.paths.size() < 2) continue;
        for (std::size_t p : identity.paths) {
            ScanItem item = itemFor(std::string(bucket[p]->path), FileWalker::Entry::file,
                                    std::string(S::dupLinkedReason), std::string(S::dupLinkedCategory), files);
            item.sharing = StorageSharing::hardLinked;
            item.safety = SafetyClass::protected_(std::string(S::dupLinkedProtected));
            found.items.push_back(std::move(item));
        }
    }
}

void compareBundles(const std::vector<URL>& bucket, const platform::FileFacts& files, Findings& found) {
    const std::vector<URL> bundles = DuplicateScanner::unique(bucket);
    std::vector<std::pair<Digest, std::size_t>> digests;
    for (std::size_t i = 0; i < bundles.size(); ++i) {
        checkCancellation();
        if (auto digest = attempt(bundles[i].native(), found, [&] { return ContentDigests::bundle(bundles[i], files); }))
            digests.emplace_back(*digest, i);
    }
    for (const auto& copies : sharedDigests(std::move(digests))) {
        const std::string digest = ContentDigests::hex(copies.digest);
        const std::string reason = S::dupReason(static_cast<int64_t>(copies.members.size() - 1));
        for (std::size_t i : copies.members) {
            const std::string& path = bundles[i].native();
            ScanItem item = itemFor(path, FileWalker::Entry::bundle, reason, category(path), files);
            item.copyGroup = "bundle:" + digest;
            item.contentHash = digest;
            if (DuplicateScanner::bundleSharesStorage(item.url, files)) item.sharing = StorageSharing::sharedStorage;
            found.items.push_back(std::move(item));
        }
    }
}

} // namespace orvo::duplicates_detail

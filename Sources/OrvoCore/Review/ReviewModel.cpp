/*
 * Holds one scan's items for review and answers what the review screen asks of them: groups,
 * filters, sorts, sizes and what removing frees. The constructor makes per-item sort and search
 * keys, ranks them by name, then builds indexes keyed by URL text; copy-group counts, shared-file
 * sets, related sizes and displaySizes_ are all derived from items_ and must be rebuilt together
 * when it changes, each rebuild taking a fresh revision. Position-based calls use the stored keys
 * and ranks, while calls that take item values reuse keys for known URLs and make the rest in a
 * scratch deque.
 */
#include "OrvoCore/Review/ReviewModel.hpp"

#include "OrvoCore/Scan/AsScanned.hpp"
#include "OrvoCore/Scan/FreedSpace.hpp"
#include "OrvoCore/Text/Fixed/SimilarPhotos.hpp"
#include "Platform/Hashing.hpp"
#include "Platform/Paths.hpp"

#include <algorithm>
#include <atomic>
#include <numeric>

namespace orvo {

namespace {

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

} // namespace

ReviewModel::ReviewModel(const ScanResult& result, SizeMeasure sizeMeasure, RecommendScore recommendScore)
    : items_(result.items), finishedAt_(result.finishedAt), sizeMeasure_(sizeMeasure) {
    setRecommendScore(std::move(recommendScore));
    keys_.reserve(items_.size());
    // Keys are built in items_ order, so keys_[i] always belongs to items_[i]; ranking needs them
    // all first.
    for (const auto& item : items_) keys_.push_back(makeKeys(item.url, collation_));
    rankItems();
    rebuildIndexes();
}

void ReviewModel::setRecommendScore(RecommendScore score) {
    // An empty score is replaced by one that gives every item zero, so recommendScore_ can always
    // be called unchecked.
    recommendScore_ = score ? std::move(score) : RecommendScore([](const ScanItem&) { return 0.0; });
}

// MARK: - Keys and indexes

ReviewModel::ItemKeys ReviewModel::makeKeys(const URL& url, const platform::StandardCollation& collation) {
    // Three keys: the collation sort key of the last path component, the composed path for ties,
    // and the folded path for search.
    const std::string& path = url.native();
    // The file name is the end of the path, so a search of the path covers both.
    return ItemKeys{collation.sortKey(platform::lastPathComponent(path)), platform::canonicallyComposed(path),
                    platform::foldedForSearch(path)};
}

// Returns pointers into keys_ or into scratch; a deque keeps earlier elements in place as it
// grows, so those pointers stay valid while scratch lives.
std::vector<const ReviewModel::ItemKeys*> ReviewModel::keysFor(const std::vector<ScanItem>& items,
                                                               std::deque<ItemKeys>& scratch) const {
    std::vector<const ItemKeys*> keys;
    keys.reserve(items.size());
    for (const auto& item : items) {
        // Keys depend on the URL alone, so an item with a known URL shares them.
        if (auto it = byURL_.find(item.url.native()); it != byURL_.end()) {
            keys.push_back(&keys_[it->second.first]);
        } else {
            keys.push_back(&scratch.emplace_back(makeKeys(item.url, collation_)));
        }
    }
    return keys;
}

// Orders by the name's sort key, then by composed path compared as bytes.
bool ReviewModel::keysBefore(const ItemKeys& a, const ItemKeys& b) {
    if (int order = a.name.compare(b.name); order != 0) return order < 0;
    return a.path < b.path;
}

// nameRank counts distinct names in sorted order, so equal names share a rank; tieRank is the
// place in the full order and is unique. For names b, a, a at positions 0, 1, 2 the order is 1, 2,
// 0, giving ranks 0, 0, 1 and tie ranks 0, 1, 2.
void ReviewModel::rankItems() {
    std::vector<uint32_t> order(keys_.size());
    std::iota(order.begin(), order.end(), uint32_t{0});
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return keysBefore(keys_[a], keys_[b]); });
    uint32_t name = 0;
    for (std::size_t k = 0; k < order.size(); ++k) {
        ItemKeys& keys = keys_[order[k]];
        if (k > 0 && keys.name != keys_[order[k - 1]].name) ++name;
        keys.nameRank = name;
        keys.tieRank = static_cast<uint32_t>(k);
    }
}

namespace {

// The items put into the given order (position k receives items[order[k]]) in
// place, cycle by cycle: no second list of large items is allocated and touched.
std::vector<ScanItem> reordered(std::vector<ScanItem>& items, const std::vector<std::size_t>& order) {
    std::vector<bool> placed(items.size(), false);
    for (std::size_t start = 0; start < items.size(); ++start) {
        // Fixed points and positions already written by an earlier cycle are skipped. For order
        // {1, 2, 0}, the cycle from 0 saves items[0], moves items[1] to 0 and items[2] to 1, then
        // puts the saved item at 2: [i1, i2, i0].
        if (placed[start] || order[start] == start) continue;
        ScanItem first = std::move(items[start]);
        std::size_t to = start;
        while (true) {
            placed[to] = true;
            const std::size_t from = order[to];
            if (from == start) {
                items[to] = std::move(first);
                break;
            }
            items[to] = std::move(items[from]);
            to = from;
        }
    }
    // The argument is moved out, so callers pass a vector they no longer need.
    return std::move(items);
}

// The positions 0..<count, stably sorted by `before`.
template <class Before>
std::vector<std::size_t> stableOrder(std::size_t count, Before before) {
    std::vector<std::size_t> order(count);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), before);
    return order;
}

} // namespace

std::vector<ScanItem> ReviewModel::stableByKeys(std::vector<ScanItem> items) const {
    std::deque<ItemKeys> scratch;
    const auto keys = keysFor(items, scratch);
    return reordered(items, stableOrder(items.size(), [&](std::size_t a, std::size_t b) { return keysBefore(*keys[a], *keys[b]); }));
}

// The pointer is into items_ and holds only until items_ changes.
const ScanItem* ReviewModel::lookup(const URL& url) const {
    auto it = byURL_.find(url.native());
    return it == byURL_.end() ? nullptr : &items_[it->second.first];
}

void ReviewModel::rebuildIndexes() {
    // One counter for every model, so two models never share a revision by chance.
    static std::atomic<uint64_t> revisions{0};
    // The counter starts at zero and is incremented before use, so revisions start at 1 and rise
    // across all models.
    revision_ = ++revisions;
    byURL_.clear();
    children_.clear();
    related_.clear();
    copyGroupIDs_.clear();
    copyGroupCounts_.clear();
    extraCopyGroups_.clear();
    itemCopyGroup_.assign(items_.size(), noCopyGroup);
    byURL_.reserve(items_.size());

    for (std::size_t i = 0; i < items_.size(); ++i) {
        const ScanItem& item = items_[i];
        // try_emplace keeps the first position of a URL listed twice; a later duplicate still
        // joins its copy group through that same entry.
        auto& entry = byURL_.try_emplace(item.url.native(), URLEntry{i}).first->second;
        if (item.relatedTo) {
            const std::string& parent = item.relatedTo->native();
            children_[parent].push_back(i);
            // Only the direct parent receives an item's size, and only of what
            // goes with it when it is ticked: the row tells what removing it frees.
            if (item.includeWithParent) {
                auto& sizes = related_[parent];
                sizes.onDisk += item.allocatedSize;
                sizes.logical += item.logicalSize;
            }
        }
        if (item.copyGroup) {
            // Copy group ids get dense numbers in order of first appearance, and copyGroupCounts_
            // grows in step with them.
            auto [found, added] = copyGroupIDs_.try_emplace(*item.copyGroup, static_cast<uint32_t>(copyGroupCounts_.size()));
            if (added) copyGroupCounts_.emplace_back();
            itemCopyGroup_[i] = found->second;
            addToCopyGroup(item.url.native(), entry, found->second);
        }
    }
    // indexSharedFiles sizes its tables from copyGroupCounts_, so it runs after the loop has
    // counted every group.
    indexSharedFiles();
    // selection_ survives the rebuild, so the selected counts are replayed from it against the new
    // groups.
    for (const URL& url : selection_) countSelected(url.native(), 1);
    displaySizes_.resize(items_.size());
    // displaySize reads related_, so sizes are taken only once every item's related sizes are
    // summed.
    for (std::size_t i = 0; i < items_.size(); ++i) displaySizes_[i] = displaySize(items_[i]);
}

void ReviewModel::indexSharedFiles() {
    sharedFiles_.clear();
    itemSharedFile_.assign(items_.size(), noSharedFile);
    copyGroupMembers_.assign(copyGroupCounts_.size(), {});
    // The file each item is, as the scan recorded it (device and inode).
    std::unordered_map<std::string, std::vector<std::size_t>> byFile;
    for (std::size_t i = 0; i < items_.size(); ++i) {
        std::optional<std::string> file = AsScanned::object(items_[i]);
        // The recorded scan object comes first, then the file identity; an item with neither takes
        // part in no shared file.
        if (!file)
            if (const std::string* identity = fileIdentity(items_[i])) file = *identity;
        if (file) byFile[*file].push_back(i);
    }
    for (auto& [file, positions] : byFile) {
        const URL& first = items_[positions.front()].url;
        const bool twoPaths = std::any_of(positions.begin(), positions.end(),
                                          [&](std::size_t i) { return items_[i].url != first; });
        // A file met under one path only, even if listed more than once, is not shared.
        if (!twoPaths) continue;
        for (std::size_t i : positions) itemSharedFile_[i] = static_cast<uint32_t>(sharedFiles_.size());
        sharedFiles_.push_back(std::move(positions));
    }
    for (std::size_t i = 0; i < items_.size(); ++i)
        if (itemCopyGroup_[i] != noCopyGroup && itemSharedFile_[i] != noSharedFile)
            copyGroupCounts_[itemCopyGroup_[i]].sharesFiles = true;
    // Only the groups that share files are walked member by member.
    for (std::size_t i = 0; i < items_.size(); ++i)
        if (itemCopyGroup_[i] != noCopyGroup && copyGroupCounts_[itemCopyGroup_[i]].sharesFiles)
            copyGroupMembers_[itemCopyGroup_[i]].push_back(i);
}

// True when another path of the same file is already ticked, or is the path being ticked now.
bool ReviewModel::fileTickedElsewhere(std::size_t i, const URL* ticking) const {
    const uint32_t file = itemSharedFile_[i];
    if (file == noSharedFile) return false;
    const URL& url = items_[i].url;
    return std::any_of(sharedFiles_[file].begin(), sharedFiles_[file].end(), [&](std::size_t other) {
        const URL& path = items_[other].url;
        return path != url && (selection_.contains(path) || (ticking && path == *ticking));
    });
}

// True when some member of the group, other than the one being ticked and not itself ticked, keeps
// its file because no other path of it goes too. copyGroupMembers_ is filled only for groups that
// share files, so for every other group this is false.
bool ReviewModel::anotherFileStays(uint32_t group, std::size_t ticking) const {
    const URL& url = items_[ticking].url;
    for (std::size_t member : copyGroupMembers_[group]) {
        const URL& path = items_[member].url;
        if (path == url || selection_.contains(path)) continue;
        if (!fileTickedElsewhere(member, &url)) return true;
    }
    return false;
}

// The first group of a URL lives in its entry and any more in extraCopyGroups_; urls grows once
// per distinct URL and group pair.
void ReviewModel::addToCopyGroup(const std::string& url, URLEntry& entry, uint32_t group) {
    if (entry.copyGroup == group) return;
    if (entry.copyGroup == noCopyGroup) {
        entry.copyGroup = group;
    } else {
        auto& extra = extraCopyGroups_[url];
        if (std::find(extra.begin(), extra.end(), group) != extra.end()) return;
        extra.push_back(group);
        entry.inMoreCopyGroups = true;
    }
    ++copyGroupCounts_[group].urls;
}

// Only the sign of delta matters: each group of the URL moves by one. A URL the model does not
// hold is ignored.
void ReviewModel::countSelected(const std::string& url, int delta) {
    auto it = byURL_.find(url);
    if (it == byURL_.end()) return;
    auto adjust = [&](uint32_t group) {
        auto& selected = copyGroupCounts_[group].selected;
        selected = delta > 0 ? selected + 1 : selected - 1;
    };
    const URLEntry& entry = it->second;
    if (entry.copyGroup != noCopyGroup) adjust(entry.copyGroup);
    if (entry.inMoreCopyGroups)
        for (uint32_t group : extraCopyGroups_.at(url)) adjust(group);
}

// MARK: - Sizes, dates, freshness

bool ReviewModel::mayBeOutOfDate(Date now) const {
    // outOfDate_ marks the model stale outright; otherwise it is stale once more than freshness
    // seconds have passed since the scan finished.
    return outOfDate_ || now.secondsSince(finishedAt_) > freshness;
}

// An item that shares its storage frees nothing.
int64_t ReviewModel::freed(const ScanItem& item) const { return item.sharing ? 0 : item.allocatedSize; }

template <class ItemAt>
int64_t ReviewModel::freedOf(std::size_t count, ItemAt itemAt) const {
    // FreedSpace totals the set, and then the cost of keeping one member is subtracted. With a
    // total of 300 and keeping costs 120, 100 and 100, a suggested first item gives 180 and no
    // suggestion gives 200.
    if (count == 0) return 0;
    FreedSpace all;
    for (std::size_t i = 0; i < count; ++i) all.add(itemAt(i));
    // A set whose scanner suggests the one to keep frees all but that one,
    // which need not be the cheapest to keep (similar photos keep the best);
    // otherwise the copy that stays is the one whose keeping costs least.
    std::optional<int64_t> keeper;
    int64_t cheapest = all.keeping(itemAt(0));
    for (std::size_t i = 0; i < count; ++i) {
        const int64_t cost = all.keeping(itemAt(i));
        cheapest = std::min(cheapest, cost);
        const auto& badge = itemAt(i).badge;
        // Only the first suggested member counts, even when several carry the badge.
        if (!keeper && badge && badge->find(S::badgeSuggested) != std::string::npos) keeper = cost;
    }
    return all.total() - keeper.value_or(cheapest);
}

int64_t ReviewModel::freed(const ReviewGroup& group) const {
    return freedOf(group.items.size(), [&](std::size_t i) -> const ScanItem& { return group.items[i]; });
}

int64_t ReviewModel::freed(const ReviewGroupPositions& group) const {
    return freedOf(group.positions.size(), [&](std::size_t i) -> const ScanItem& { return items_[group.positions[i]]; });
}

int64_t ReviewModel::size(const ScanItem& item) const {
    return sizeMeasure_ == SizeMeasure::logical ? item.logicalSize : item.allocatedSize;
}

// An item's own size plus the sizes of its includeWithParent children, in the chosen measure.
int64_t ReviewModel::displaySize(const ScanItem& item) const {
    auto it = related_.find(item.url.native());
    if (it == related_.end()) return size(item);
    return size(item) + (sizeMeasure_ == SizeMeasure::logical ? it->second.logical : it->second.onDisk);
}

std::optional<Date> ReviewModel::date(const ScanItem& item, DateField field) {
    switch (field) {
    case DateField::created: return item.created;
    case DateField::modified: return item.modified;
    case DateField::lastOpened: return item.lastOpened;
    // age uses the last opening and falls back to the modification date when the item was never
    // opened.
    case DateField::age: return item.lastOpened ? item.lastOpened : item.modified;
    }
    return std::nullopt;
}

// MARK: - Groups

std::vector<ReviewGroupPositions> ReviewModel::groupPositions() const {
    std::vector<ReviewGroupPositions> slots;
    std::unordered_map<std::string, std::size_t> slotOfKey;
    for (std::size_t i = 0; i < items_.size(); ++i) {
        const ScanItem& item = items_[i];
        // Related items are left out of the groups, as they are counted under their parent.
        if (item.relatedTo) continue;
        const bool copies = item.copyGroup.has_value();
        // The prefixes keep a copy group id from clashing with a category name; items with no
        // category go to "All".
        std::string key = copies ? "copies:" + *item.copyGroup : "category:" + item.category.value_or("All");
        auto [found, added] = slotOfKey.try_emplace(std::move(key), slots.size());
        if (added) slots.push_back(ReviewGroupPositions{found->first, copies, {}});
        slots[found->second].positions.push_back(i);
    }

    std::vector<ReviewGroupPositions> categories;
    std::vector<ReviewGroupPositions> copyGroups;
    std::vector<int64_t> copyFreed;
    for (auto& slot : slots) {
        // Sorting by tieRank puts each group in name, then path order.
        std::sort(slot.positions.begin(), slot.positions.end(),
                  [&](std::size_t a, std::size_t b) { return keys_[a].tieRank < keys_[b].tieRank; });
        if (slot.isCopies) {
            copyFreed.push_back(freed(slot));
            copyGroups.push_back(std::move(slot));
        } else {
            categories.push_back(std::move(slot));
        }
    }

    // Copy groups go by most freed first, with ties broken by id; categories keep the order first
    // met and all come before the copy groups.
    const auto order = stableOrder(copyGroups.size(), [&](std::size_t a, std::size_t b) {
        if (copyFreed[a] != copyFreed[b]) return copyFreed[a] > copyFreed[b];
        return copyGroups[a].id < copyGroups[b].id;
    });
    std::vector<ReviewGroupPositions> out = std::move(categories);
    out.reserve(out.size() + copyGroups.size());
    for (std::size_t i : order) out.push_back(std::move(copyGroups[i]));
    return out;
}

ReviewGroup ReviewModel::group(const ReviewGroupPositions& positions) const {
    ReviewGroup made{positions.id, positions.isCopies, {}};
    made.items.reserve(positions.positions.size());
    for (std::size_t i : positions.positions) made.items.push_back(items_[i]);
    return made;
}

std::vector<ReviewGroup> ReviewModel::groups() const {
    std::vector<ReviewGroup> out;
    for (const auto& positions : groupPositions()) out.push_back(group(positions));
    return out;
}

// MARK: - Filter and sort

ReviewModel::PreparedFilter ReviewModel::prepare(const ReviewFilter& filter) {
    // The search text is trimmed and folded once; the location gets a trailing slash, so "/a/b"
    // does not match "/a/bc".
    PreparedFilter made{filter, platform::foldedForSearch(platform::trimmingWhitespace(filter.search)), {}};
    if (filter.location) {
        made.location = filter.location->native();
        if (made.location.empty() || made.location.back() != '/') made.location += '/';
    }
    return made;
}

bool ReviewModel::passes(const ScanItem& item, const ItemKeys* keys, const PreparedFilter& prepared) const {
    const ReviewFilter& filter = prepared.filter;
    // An item with no category fails any category filter.
    if (filter.category && (!item.category || !platform::canonicallyEqual(*item.category, *filter.category))) return false;
    if (filter.location && !startsWith(item.url.native(), prepared.location)) return false;
    if (filter.sizeRange && !filter.sizeRange->contains(size(item))) return false;
    if (filter.date) {
        const auto when = date(item, filter.date->field);
        // An item lacking the chosen date fails the date filter.
        if (!when || !filter.date->range.contains(*when)) return false;
    }
    // keys is dereferenced only when the search is not empty, which is when filtered supplies it.
    return prepared.search.empty() || keys->search.find(prepared.search) != std::string::npos;
}

std::vector<ScanItem> ReviewModel::filtered(std::vector<ScanItem> items, const ReviewFilter& filter) const {
    const PreparedFilter prepared = prepare(filter);
    std::deque<ItemKeys> scratch;
    std::vector<const ItemKeys*> keys;
    // Keys are needed for the search alone, so they are made only when there is one.
    if (!prepared.search.empty()) keys = keysFor(items, scratch);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (!passes(items[i], keys.empty() ? nullptr : keys[i], prepared)) continue;
        // Kept items are compacted forward in place, keeping their order.
        if (kept != i) items[kept] = std::move(items[i]);
        ++kept;
    }
    items.resize(kept);
    return items;
}

std::vector<std::size_t> ReviewModel::filteredPositions(std::vector<std::size_t> positions,
                                                        const ReviewFilter& filter) const {
    const PreparedFilter prepared = prepare(filter);
    std::erase_if(positions, [&](std::size_t i) { return !passes(items_[i], &keys_[i], prepared); });
    return positions;
}

std::vector<std::size_t> ReviewModel::sortOrder(const std::vector<const ScanItem*>& items,
                                                const std::vector<const ItemKeys*>& keys, SortKey key,
                                                bool ascending) const {
    struct Row {
        const ItemKeys* keys;
        int64_t size;
        Date date;
    };
    // Each row fills in only what the sort key needs; a missing date sorts as the distant past.
    std::vector<Row> rows(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        rows[i].keys = keys[i];
        if (key.kind == SortKey::Case::size) rows[i].size = displaySize(*items[i]);
        if (key.kind == SortKey::Case::date) rows[i].date = date(*items[i], key.field).value_or(Date::distantPast());
    }

    // Negative, zero or positive for the sort key alone; ties go to keysBefore,
    // which is always ascending.
    auto primary = [&](const Row& a, const Row& b) -> int {
        switch (key.kind) {
        case SortKey::Case::name: return a.keys->name.compare(b.keys->name);
        case SortKey::Case::size: return a.size < b.size ? -1 : a.size > b.size ? 1 : 0;
        case SortKey::Case::date: return a.date < b.date ? -1 : b.date < a.date ? 1 : 0;
        }
        return 0;
    };
    return stableOrder(items.size(), [&](std::size_t a, std::size_t b) {
        const int order = primary(rows[a], rows[b]);
        // Descending flips the primary comparison only; ties stay ascending by name and path.
        if (order != 0) return ascending ? order < 0 : order > 0;
        return keysBefore(*rows[a].keys, *rows[b].keys);
    });
}

std::vector<ScanItem> ReviewModel::sorted(std::vector<ScanItem> items, SortKey key, bool ascending) const {
    std::deque<ItemKeys> scratch;
    const auto keys = keysFor(items, scratch);
    std::vector<const ScanItem*> pointers(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) pointers[i] = &items[i];
    return reordered(items, sortOrder(pointers, keys, key, ascending));
}

std::vector<std::size_t> ReviewModel::sortedPositions(std::vector<std::size_t> positions, SortKey key,
                                                      bool ascending) const {
    // The items' own ranks stand in for their names, so the sort compares
    // numbers only; the tie-break rank is unique, so any sort is stable here.
    struct Row {
        // For a name sort this holds nameRank, so equal names compare equal and fall through to
        // tie.
        int64_t number; // size or name rank
        Date date;
        uint32_t tie;
        // at is the row's place in positions, used to map the sorted rows back.
        uint32_t at;
    };
    std::vector<Row> rows(positions.size());
    for (std::size_t i = 0; i < positions.size(); ++i) {
        const std::size_t position = positions[i];
        Row& row = rows[i];
        row.tie = keys_[position].tieRank;
        row.at = static_cast<uint32_t>(i);
        switch (key.kind) {
        case SortKey::Case::name: row.number = keys_[position].nameRank; break;
        case SortKey::Case::size: row.number = displaySizes_[position]; break;
        case SortKey::Case::date: row.date = date(items_[position], key.field).value_or(Date::distantPast()); break;
        }
    }
    const bool byDate = key.kind == SortKey::Case::date;
    std::sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) {
        // First tests for inequality under the key, then picks the direction; equal keys fall to
        // tieRank, which is unique, so std::sort gives the same result as a stable sort.
        if (byDate ? a.date < b.date || b.date < a.date : a.number != b.number)
            return ascending == (byDate ? a.date < b.date : a.number < b.number);
        return a.tie < b.tie;
    });
    std::vector<std::size_t> out(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) out[i] = positions[rows[i].at];
    return out;
}

// Same order as keysBefore, but it builds the keys and a collation on every call and needs no
// model.
bool ReviewModel::tieBreak(const ScanItem& a, const ScanItem& b) {
    const platform::StandardCollation collation;
    if (int order = collation.compare(platform::lastPathComponent(a.url.native()), platform::lastPathComponent(b.url.native())); order != 0)
        return order < 0;
    return platform::canonicallyComposed(a.url.native()) < platform::canonicallyComposed(b.url.native());
}

// Static counterpart of stableByKeys, making keys for every item with a local collation.
std::vector<ScanItem> ReviewModel::stable(std::vector<ScanItem> items) {
    const platform::StandardCollation collation;
    std::vector<ItemKeys> keys;
    keys.reserve(items.size());
    for (const auto& item : items) keys.push_back(makeKeys(item.url, collation));
    return reordered(items, stableOrder(items.size(), [&](std::size_t a, std::size_t b) { return keysBefore(keys[a], keys[b]); }));
}

} // namespace orvo

std::size_t std::hash<orvo::DateFilter>::operator()(const orvo::DateFilter& filter) const noexcept {
    // Mixes in the field and both bounds of the range.
    std::size_t seed = static_cast<std::size_t>(filter.field);
    orvo::hashField(seed, filter.range.lowerBound.secondsSinceReferenceDate);
    orvo::hashField(seed, filter.range.upperBound.secondsSinceReferenceDate);
    return seed;
}

std::size_t std::hash<orvo::ReviewFilter>::operator()(const orvo::ReviewFilter& filter) const noexcept {
    std::size_t seed = 0;
    orvo::hashField(seed, filter.category);
    // A size range is hashed as lower times 31 plus upper; a fixed constant is mixed in when there
    // is no range.
    orvo::hashCombine(seed, filter.sizeRange ? std::hash<int64_t>{}(filter.sizeRange->lowerBound) * 31 +
                                                   std::hash<int64_t>{}(filter.sizeRange->upperBound)
                                             : 0x5bd1e995u);
    orvo::hashField(seed, filter.date);
    orvo::hashField(seed, filter.search);
    orvo::hashCombine(seed, filter.location ? std::hash<std::string>{}(filter.location->native()) : 0x3c6ef372u);
    return seed;
}

std::size_t std::hash<orvo::SortKey>::operator()(const orvo::SortKey& key) const noexcept {
    std::size_t seed = static_cast<std::size_t>(key.kind);
    // The date field is mixed in for date keys only, so non-date keys that differ only in field
    // hash alike.
    if (key.kind == orvo::SortKey::Case::date) orvo::hashCombine(seed, static_cast<std::size_t>(key.field));
    return seed;
}

std::size_t std::hash<orvo::KeepRule>::operator()(const orvo::KeepRule& rule) const noexcept {
    using Case = orvo::KeepRule::Case;
    std::size_t seed = static_cast<std::size_t>(rule.kind);
    // Only the parts a rule's kind uses are hashed: the date field for newest and oldest, the
    // folder's text for inside.
    if (rule.kind == Case::newest || rule.kind == Case::oldest) orvo::hashCombine(seed, static_cast<std::size_t>(rule.field));
    if (rule.kind == Case::inside) orvo::hashField(seed, rule.folder.native());
    return seed;
}

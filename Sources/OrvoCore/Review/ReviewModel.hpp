#pragma once
// What a tool's results screen works on after a scan: the items of one result,
// the user's selection, and the views derived from them (groups, related sizes,
// filter, sort, freshness). Selection, keep rules, removal and restoring are in
// ReviewSelection.cpp.
//
// A plain value: copying copies items, sets and indexes. No locks and no threads
// of its own; its owner keeps it on one thread.

#include "OrvoCore/Scan/ScanModel.hpp"
#include "OrvoCore/Scan/SelectionRefusal.hpp"
#include "Platform/Collation.hpp"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace orvo {

// A range that holds its lower bound and not its upper one.
template <class Bound>
struct HalfOpenRange {
    Bound lowerBound{};
    Bound upperBound{};

    bool contains(const Bound& value) const { return lowerBound <= value && value < upperBound; }
    friend bool operator==(const HalfOpenRange&, const HalfOpenRange&) = default;
};

struct DateFilter {
    DateField field = DateField::modified;
    HalfOpenRange<Date> range;
    friend bool operator==(const DateFilter&, const DateFilter&) = default;
};

struct ReviewFilter {
    std::optional<std::string> category;
    std::optional<HalfOpenRange<int64_t>> sizeRange;
    std::optional<DateFilter> date;
    std::string search; // blank after trimming means no constraint
    std::optional<URL> location; // only items strictly inside this folder

    // Locations compare by path text, like every URL here.
    friend bool operator==(const ReviewFilter& a, const ReviewFilter& b) {
        return a.category == b.category && a.sizeRange == b.sizeRange && a.date == b.date && a.search == b.search &&
               a.location.has_value() == b.location.has_value() &&
               (!a.location || a.location->native() == b.location->native());
    }
};

struct SortKey {
    enum class Case { size, name, date };
    Case kind = Case::size;
    DateField field = DateField::modified; // only for date

    static SortKey size() { return {Case::size, DateField::modified}; }
    static SortKey name() { return {Case::name, DateField::modified}; }
    static SortKey date(DateField field) { return {Case::date, field}; }

    friend bool operator==(const SortKey& a, const SortKey& b) {
        return a.kind == b.kind && (a.kind != Case::date || a.field == b.field);
    }
};

// Which copy of a copy group stays.
struct KeepRule {
    enum class Case { newest, oldest, largest, smallest, recommended, shortestPath, inside };
    Case kind = Case::largest;
    DateField field = DateField::modified; // only for newest and oldest
    URL folder;                            // only for inside

    static KeepRule newest(DateField field) { return {Case::newest, field, {}}; }
    static KeepRule oldest(DateField field) { return {Case::oldest, field, {}}; }
    static KeepRule largest() { return {Case::largest, DateField::modified, {}}; }
    static KeepRule smallest() { return {Case::smallest, DateField::modified, {}}; }
    static KeepRule recommended() { return {Case::recommended, DateField::modified, {}}; }
    static KeepRule shortestPath() { return {Case::shortestPath, DateField::modified, {}}; }
    static KeepRule inside(URL folder) { return {Case::inside, DateField::modified, std::move(folder)}; }

    friend bool operator==(const KeepRule& a, const KeepRule& b) {
        if (a.kind != b.kind) return false;
        if (a.kind == Case::newest || a.kind == Case::oldest) return a.field == b.field;
        if (a.kind == Case::inside) return a.folder.native() == b.folder.native();
        return true;
    }
};

struct ReviewGroup {
    std::string id; // "copies:" + copy group, or "category:" + category ("category:All" without one)
    bool isCopies = false;
    std::vector<ScanItem> items; // in tie-break order
    friend bool operator==(const ReviewGroup&, const ReviewGroup&) = default;
};

// A group as positions in the model's items: what a screen lists and counts
// without copying a single item. Valid while the model's revision stays.
struct ReviewGroupPositions {
    std::string id;
    bool isCopies = false;
    std::vector<std::size_t> positions; // in tie-break order
    friend bool operator==(const ReviewGroupPositions&, const ReviewGroupPositions&) = default;
};

// URLs compared by their path text, the identity of an item.
struct URLTextHash {
    std::size_t operator()(const URL& url) const noexcept { return std::hash<std::string>{}(url.native()); }
};
struct URLTextEqual {
    bool operator()(const URL& a, const URL& b) const noexcept { return a.native() == b.native(); }
};
using URLSet = std::unordered_set<URL, URLTextHash, URLTextEqual>;

class ReviewModel {
public:
    using RecommendScore = std::function<double(const ScanItem&)>; // safe to call from any thread

    static constexpr double freshness = 3600; // seconds

    // Takes the result's items and end time; without a score function every item
    // scores 0. Names are ordered by the current locale's collation.
    ReviewModel(const ScanResult& result, SizeMeasure sizeMeasure, RecommendScore recommendScore = {});

    // --- State ---------------------------------------------------------------
    const std::vector<ScanItem>& items() const { return items_; }
    Date finishedAt() const { return finishedAt_; }
    SizeMeasure sizeMeasure() const { return sizeMeasure_; }
    void setSizeMeasure(SizeMeasure measure) { sizeMeasure_ = measure; }
    const RecommendScore& recommendScore() const { return recommendScore_; }
    void setRecommendScore(RecommendScore score);
    const URLSet& selection() const { return selection_; }
    const URLSet& lockedOptIns() const { return lockedOptIns_; }
    const std::unordered_set<std::string>& allCopiesAllowed() const { return allCopiesAllowed_; }
    // Changes whenever the items change (never for selection or opt-ins); a copy
    // keeps its model's revision, and no two different item lists share one.
    uint64_t revision() const { return revision_; }
    // The first of the items whose URL this is; null when none is. Valid while
    // the revision stays.
    const ScanItem* item(const URL& url) const { return lookup(url); }

    // --- Derived views -------------------------------------------------------
    // True when `now` lies strictly more than `freshness` after the scan, or once
    // the disk is known to have changed under the items (markOutOfDate).
    bool mayBeOutOfDate(Date now) const;
    // Items came back to the disk that these results no longer list, so they no
    // longer describe it, whatever their age.
    void markOutOfDate() { outOfDate_ = true; }
    // Category groups in order of first appearance, then copy groups by freed
    // space, largest first, equal ones by id. Items of another item are in none.
    std::vector<ReviewGroup> groups() const;
    // The same groups, in the same order, as positions in items().
    std::vector<ReviewGroupPositions> groupPositions() const;
    ReviewGroup group(const ReviewGroupPositions& positions) const;
    // What removing all copies of the group but one frees, on disk.
    int64_t freed(const ReviewGroup& group) const;
    int64_t freed(const ReviewGroupPositions& group) const;
    // An item's share of that: its allocated size, 0 when it shares storage.
    int64_t freed(const ScanItem& item) const;
    int64_t size(const ScanItem& item) const;
    // size() plus the sizes of the items that belong to it (direct ones only).
    int64_t displaySize(const ScanItem& item) const;
    // `age` reads lastOpened, else modified.
    static std::optional<Date> date(const ScanItem& item, DateField field);

    // The lists below are taken by value: a list the caller no longer needs (the
    // result of another call, or one passed with std::move) has its items moved,
    // not copied, which is most of the cost with large results.
    std::vector<ScanItem> filtered(std::vector<ScanItem> items, const ReviewFilter& filter) const;
    // A stable sort; equal keys fall back to the tie-break, ascending in either direction.
    std::vector<ScanItem> sorted(std::vector<ScanItem> items, SortKey key, bool ascending) const;
    // The same two over positions in items(), which copy no item: a screen's rows.
    std::vector<std::size_t> filteredPositions(std::vector<std::size_t> positions, const ReviewFilter& filter) const;
    std::vector<std::size_t> sortedPositions(std::vector<std::size_t> positions, SortKey key, bool ascending) const;
    // The fixed order that settles every tie: file name by the current locale's
    // standard comparison, then path by Unicode scalar values after canonical
    // composition. The model's own versions use keys derived once per item.
    static bool tieBreak(const ScanItem& a, const ScanItem& b);
    static std::vector<ScanItem> stable(std::vector<ScanItem> items);

    // --- Selection (ReviewSelection.cpp) --------------------------------------
    // Why the item with this URL may not be selected now; none when it may.
    std::optional<SelectionRefusal> refusal(const URL& url) const;
    // Selects the item and the related items that go with it. Returns the refusal
    // and changes nothing when the item may not be selected.
    std::optional<SelectionRefusal> select(const URL& url);
    // Unselects the item and all items that belong to it (one level).
    void deselect(const URL& url);
    void selectNone();
    void includeLocked(const URL& url);
    void allowAllCopies(const std::string& copyGroup);
    // Selects what may be selected of a category group; a copies group is left alone.
    void selectAll(const ReviewGroup& group);
    // In each copies group: leaves the rule's keeper unselected, selects the rest.
    void apply(const KeepRule& rule, const std::vector<ReviewGroup>& groups);
    std::optional<ScanItem> keeper(const KeepRule& rule, const std::vector<ScanItem>& items) const;
    // The items whose relatedTo is this URL, in items order.
    std::vector<ScanItem> related(const URL& url) const;
    std::vector<ScanItem> selectedItems() const;
    std::size_t selectedCount() const { return selection_.size(); }
    int64_t selectedSize() const;
    // The copies that stay: unselected copies of every copy group that has a
    // selected copy, in tie-break order. A path of a selected item's file (as
    // the scan recorded it: a folder mounted twice, a second link) is that
    // file, never a copy that stays. The confirmation sheet lists these and
    // the action's check of the kept copies checks these.
    std::vector<ScanItem> keptCopies() const;
    // Unselected paths that a selected item's move takes with it: the same
    // entry of the same file under another path (a folder mounted twice), in
    // tie-break order. A second link of that file is not one: it stays.
    std::vector<ScanItem> goingWithSelected() const;
    // Takes the matching items and the items that belong to them out of the
    // model; returns them (matches first) so that restore() can bring them back.
    std::vector<ScanItem> remove(const std::function<bool(const ScanItem&)>& test);
    // Appends the items whose URL the model lacks, unselected.
    void restore(const std::vector<ScanItem>& items);

private:
    // Text derived from an item's URL once, so that sorting and searching do no
    // text work per comparison.
    struct ItemKeys {
        std::string name;   // collation sort key of the file name
        std::string path;   // path in canonical composition
        std::string search; // path folded for search
        // Where the item stands among the model's items by name alone and in
        // the tie-break order (name, then path), so that the screen's sorts
        // compare numbers: equal names share a name rank. Set by rankItems;
        // taking items out keeps the order of those that stay.
        uint32_t nameRank = 0;
        uint32_t tieRank = 0;
    };
    struct URLEntry {
        std::size_t first = 0;             // the item every lookup by this URL finds
        uint32_t copyGroup = noCopyGroup;  // a copy group that holds this URL
        bool inMoreCopyGroups = false;     // see extraCopyGroups_
    };
    struct CopyGroupCount {
        std::size_t urls = 0;     // distinct URLs among the group's items
        std::size_t selected = 0; // how many of them are selected
        bool sharesFiles = false; // a member's file is at another path of the model too
    };
    static constexpr uint32_t noSharedFile = UINT32_MAX;
    struct RelatedSizes {
        int64_t onDisk = 0;
        int64_t logical = 0;
    };
    static constexpr uint32_t noCopyGroup = UINT32_MAX;

    static ItemKeys makeKeys(const URL& url, const platform::StandardCollation& collation);
    // The model's keys of each item, or keys made into `scratch` for items it lacks.
    std::vector<const ItemKeys*> keysFor(const std::vector<ScanItem>& items, std::deque<ItemKeys>& scratch) const;
    static bool keysBefore(const ItemKeys& a, const ItemKeys& b);
    // Fills the ranks of keys_ after items were added.
    void rankItems();
    // A filter with its search folded and its location ended by a slash, once per call.
    struct PreparedFilter {
        const ReviewFilter& filter;
        std::string search;
        std::string location;
    };
    static PreparedFilter prepare(const ReviewFilter& filter);
    // `keys` is read only when the filter searches.
    bool passes(const ScanItem& item, const ItemKeys* keys, const PreparedFilter& filter) const;
    // The stable order of the items (with their keys) by the sort key.
    std::vector<std::size_t> sortOrder(const std::vector<const ScanItem*>& items,
                                       const std::vector<const ItemKeys*>& keys, SortKey key, bool ascending) const;
    template <class ItemAt>
    int64_t freedOf(std::size_t count, ItemAt itemAt) const;
    std::vector<ScanItem> stableByKeys(std::vector<ScanItem> items) const;
    // Where in `items` the copy that the rule keeps is.
    std::optional<std::size_t> keeperPosition(const KeepRule& rule, const std::vector<ScanItem>& items) const;
    const ScanItem* lookup(const URL& url) const;

    void rebuildIndexes();
    void indexSharedFiles();
    // Whether another path of the file at `i` is selected, or is `ticking`.
    bool fileTickedElsewhere(std::size_t i, const URL* ticking = nullptr) const;
    // Whether a copy of `group` other than `url`'s file stays once `url` is ticked too.
    bool anotherFileStays(uint32_t group, std::size_t ticking) const;
    void addToCopyGroup(const std::string& url, URLEntry& entry, uint32_t group);
    // Counts the URL in (delta +1) or out of (-1) the selected copies of every copy group that holds it.
    void countSelected(const std::string& url, int delta);
    void insertSelected(const URL& url);
    void eraseSelected(const URL& url);

    std::vector<ScanItem> items_;
    std::vector<ItemKeys> keys_; // parallel to items_
    uint64_t revision_ = 0;
    Date finishedAt_;
    bool outOfDate_ = false;
    SizeMeasure sizeMeasure_;
    RecommendScore recommendScore_;
    URLSet selection_;
    URLSet lockedOptIns_;
    std::unordered_set<std::string> allCopiesAllowed_;
    platform::StandardCollation collation_;

    // Indexes, rebuilt in one pass after every change to items_.
    std::unordered_map<std::string, URLEntry> byURL_;
    std::unordered_map<std::string, std::vector<std::size_t>> children_; // parent URL -> items
    std::unordered_map<std::string, RelatedSizes> related_;
    std::unordered_map<std::string, uint32_t> copyGroupIDs_;
    std::vector<CopyGroupCount> copyGroupCounts_;
    std::vector<uint32_t> itemCopyGroup_; // parallel to items_
    // Files the model shows at two or more paths, each as the positions of its
    // items, and the file of each item (noSharedFile for a file at one path).
    std::vector<std::vector<std::size_t>> sharedFiles_;
    std::vector<uint32_t> itemSharedFile_;            // parallel to items_
    std::vector<std::vector<std::size_t>> copyGroupMembers_; // of groups that share files
    std::vector<int64_t> displaySizes_;   // parallel to items_: displaySize of each
    // The rare URL whose items sit in several copy groups: the groups beyond URLEntry::copyGroup.
    std::unordered_map<std::string, std::vector<uint32_t>> extraCopyGroups_;
};

} // namespace orvo

template <>
struct std::hash<orvo::DateFilter> {
    std::size_t operator()(const orvo::DateFilter& filter) const noexcept;
};
template <>
struct std::hash<orvo::ReviewFilter> {
    std::size_t operator()(const orvo::ReviewFilter& filter) const noexcept;
};
template <>
struct std::hash<orvo::SortKey> {
    std::size_t operator()(const orvo::SortKey& key) const noexcept;
};
template <>
struct std::hash<orvo::KeepRule> {
    std::size_t operator()(const orvo::KeepRule& rule) const noexcept;
};

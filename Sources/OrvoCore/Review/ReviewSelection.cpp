// The selection half of ReviewModel: refusals, opt-ins, keep rules, related
// items, and taking items out of the model and back.

#include "OrvoCore/Review/ReviewModel.hpp"

#include "OrvoCore/Scan/FreedSpace.hpp"
#include "OrvoCore/Scan/Scope.hpp"
#include "Platform/TextServices.hpp"

#include <algorithm>
#include <numeric>

namespace orvo {

namespace {

// Path components as a file manager counts them: the root is one, repeated and
// trailing slashes add none.
std::size_t pathComponentCount(std::string_view path) {
    std::size_t count = !path.empty() && path.front() == '/' ? 1 : 0;
    bool inComponent = false;
    for (char c : path) {
        if (c == '/') {
            inComponent = false;
        } else if (!inComponent) {
            inComponent = true;
            ++count;
        }
    }
    return count;
}

} // namespace

// MARK: - Selection bookkeeping

void ReviewModel::insertSelected(const URL& url) {
    if (selection_.insert(url).second) countSelected(url.native(), 1);
}

void ReviewModel::eraseSelected(const URL& url) {
    if (selection_.erase(url) != 0) countSelected(url.native(), -1);
}

// MARK: - Refusals and selection

std::optional<SelectionRefusal> ReviewModel::refusal(const URL& url) const {
    auto found = byURL_.find(url.native());
    if (found == byURL_.end()) return SelectionRefusal::notInResults();
    const ScanItem& item = items_[found->second.first];
    if (item.safety.isProtected()) return SelectionRefusal::protected_(item.safety.text);
    if (item.safety.isSystem()) return SelectionRefusal::system();
    if (item.isLocked && !lockedOptIns_.contains(url)) return SelectionRefusal::lockedNeedsOptIn();
    if (item.relatedTo && !selection_.contains(*item.relatedTo)) return SelectionRefusal::appStays();
    if (item.copyGroup && !allCopiesAllowed_.contains(*item.copyGroup)) {
        // The counts make this constant time, however large the group.
        const CopyGroupCount& count = copyGroupCounts_[itemCopyGroup_[found->second.first]];
        const std::size_t others = count.urls - 1;
        const std::size_t selectedOthers = count.selected - (selection_.contains(url) ? 1 : 0);
        if (selectedOthers == others) return SelectionRefusal::lastCopy();
        // A copy left unticked that is the ticked file at another path goes
        // with it, or is that very file: it keeps no copy.
        if (count.sharesFiles && !anotherFileStays(itemCopyGroup_[found->second.first], found->second.first))
            return SelectionRefusal::lastCopy();
    }
    return std::nullopt;
}

std::optional<SelectionRefusal> ReviewModel::select(const URL& url) {
    if (selection_.contains(url)) return std::nullopt;
    if (auto refused = refusal(url)) return refused;
    insertSelected(url);

    // Related items that go with their parent follow, depth first in items
    // order; an explicit stack keeps long chains off the call stack. Refused
    // ones stay unselected, and an already selected one ends a cycle.
    struct Frame {
        const std::vector<std::size_t>* children;
        std::size_t next;
    };
    std::vector<Frame> stack;
    auto descend = [&](const URL& parent) {
        if (auto it = children_.find(parent.native()); it != children_.end()) stack.push_back({&it->second, 0});
    };
    descend(url);
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next == top.children->size()) {
            stack.pop_back();
            continue;
        }
        const ScanItem& child = items_[(*top.children)[top.next++]];
        if (!child.includeWithParent || selection_.contains(child.url) || refusal(child.url)) continue;
        insertSelected(child.url);
        descend(child.url);
    }
    return std::nullopt;
}

void ReviewModel::deselect(const URL& url) {
    eraseSelected(url);
    if (auto it = children_.find(url.native()); it != children_.end())
        for (std::size_t child : it->second) eraseSelected(items_[child].url);
}

void ReviewModel::selectNone() {
    selection_.clear();
    for (auto& count : copyGroupCounts_) count.selected = 0;
}

void ReviewModel::includeLocked(const URL& url) { lockedOptIns_.insert(url); }

void ReviewModel::allowAllCopies(const std::string& copyGroup) { allCopiesAllowed_.insert(copyGroup); }

void ReviewModel::selectAll(const ReviewGroup& group) {
    if (group.isCopies) return;
    for (const auto& item : group.items) (void)select(item.url);
}

// MARK: - Keep rules

std::optional<ScanItem> ReviewModel::keeper(const KeepRule& rule, const std::vector<ScanItem>& items) const {
    const auto position = keeperPosition(rule, items);
    if (!position) return std::nullopt;
    return items[*position];
}

std::optional<std::size_t> ReviewModel::keeperPosition(const KeepRule& rule, const std::vector<ScanItem>& items) const {
    if (items.empty()) return std::nullopt;
    std::deque<ItemKeys> scratch;
    const auto keys = keysFor(items, scratch);
    std::vector<std::size_t> ordered(items.size());
    std::iota(ordered.begin(), ordered.end(), std::size_t{0});
    std::stable_sort(ordered.begin(), ordered.end(), [&](std::size_t a, std::size_t b) { return keysBefore(*keys[a], *keys[b]); });

    if (rule.kind == KeepRule::Case::inside) {
        std::string folder = standardizedPath(rule.folder);
        if (folder.back() != '/') folder += '/';
        for (std::size_t i : ordered)
            if (items[i].url.native().compare(0, folder.size(), folder) == 0) return i;
        return std::nullopt;
    }

    // Each rule as a measure where greater is better; only a strictly better
    // copy replaces the keeper so far, so ties go to the earliest.
    struct Measure {
        double primary = 0;
        double secondary = 0;
        auto operator<=>(const Measure&) const = default;
    };
    auto measure = [&](const ScanItem& item) -> Measure {
        switch (rule.kind) {
        case KeepRule::Case::newest:
            return {date(item, rule.field).value_or(Date::distantPast()).secondsSinceReferenceDate, 0};
        case KeepRule::Case::oldest:
            return {-date(item, rule.field).value_or(Date::distantFuture()).secondsSinceReferenceDate, 0};
        case KeepRule::Case::largest: return {static_cast<double>(size(item)), 0};
        case KeepRule::Case::smallest: return {-static_cast<double>(size(item)), 0};
        case KeepRule::Case::recommended: return {recommendScore_(item), 0};
        case KeepRule::Case::shortestPath:
            return {-static_cast<double>(pathComponentCount(item.url.native())),
                    -static_cast<double>(platform::graphemeCount(item.url.native()))};
        case KeepRule::Case::inside: break;
        }
        return {};
    };
    std::size_t best = ordered[0];
    Measure bestMeasure = measure(items[best]);
    for (std::size_t n = 1; n < ordered.size(); ++n) {
        const Measure candidate = measure(items[ordered[n]]);
        if (candidate > bestMeasure) {
            best = ordered[n];
            bestMeasure = candidate;
        }
    }
    return best;
}

void ReviewModel::apply(const KeepRule& rule, const std::vector<ReviewGroup>& groups) {
    for (const auto& group : groups) {
        if (!group.isCopies) continue;
        const auto kept = keeperPosition(rule, group.items);
        if (!kept) continue;
        const ScanItem& keeper = group.items[*kept];
        // Another path of the very file that stays (a second link, or the same
        // folder mounted twice) is that file: removing it would take the keeper.
        const std::string* keptFile = fileIdentity(keeper);
        auto isKept = [&](const ScanItem& item) {
            if (item.url == keeper.url) return true;
            const std::string* file = fileIdentity(item);
            return keptFile && file && *file == *keptFile;
        };
        // A plain removal: the related items of these copies keep their state.
        for (const auto& item : group.items) eraseSelected(item.url);
        for (const auto& item : group.items)
            if (!isKept(item)) (void)select(item.url);
    }
}

// MARK: - Derived lists

std::vector<ScanItem> ReviewModel::related(const URL& url) const {
    std::vector<ScanItem> out;
    if (auto it = children_.find(url.native()); it != children_.end())
        for (std::size_t child : it->second) out.push_back(items_[child]);
    return out;
}

std::vector<ScanItem> ReviewModel::selectedItems() const {
    std::vector<ScanItem> out;
    if (selection_.empty()) return out;
    for (const auto& item : items_)
        if (selection_.contains(item.url)) out.push_back(item);
    return out;
}

int64_t ReviewModel::selectedSize() const {
    if (selection_.empty()) return 0;
    FreedSpace freed;
    for (const auto& item : items_)
        if (selection_.contains(item.url)) freed.add(item);
    return freed.total();
}

std::vector<ScanItem> ReviewModel::keptCopies() const {
    std::vector<ScanItem> kept;
    for (std::size_t i = 0; i < items_.size(); ++i) {
        const uint32_t group = itemCopyGroup_[i];
        if (group == noCopyGroup || copyGroupCounts_[group].selected == 0) continue;
        if (!selection_.contains(items_[i].url) && !fileTickedElsewhere(i)) kept.push_back(items_[i]);
    }
    return stableByKeys(std::move(kept));
}

std::vector<ScanItem> ReviewModel::goingWithSelected() const {
    std::vector<ScanItem> going;
    for (const auto& positions : sharedFiles_)
        for (std::size_t i : positions) {
            const ScanItem& item = items_[i];
            if (selection_.contains(item.url)) continue;
            const auto entry = entryOf(item);
            if (!entry) continue;
            const bool taken = std::any_of(positions.begin(), positions.end(), [&](std::size_t other) {
                const ScanItem& ticked = items_[other];
                return ticked.url != item.url && selection_.contains(ticked.url) && entryOf(ticked) == entry;
            });
            // An item listed twice (in two groups) is one path.
            if (taken && std::none_of(going.begin(), going.end(), [&](const ScanItem& g) { return g.url == item.url; }))
                going.push_back(item);
        }
    return stableByKeys(std::move(going));
}

// MARK: - Removal and restoring

std::vector<ScanItem> ReviewModel::remove(const std::function<bool(const ScanItem&)>& test) {
    std::unordered_set<std::string> matchedURLs;
    std::vector<ScanItem> taken;
    for (const auto& item : items_) {
        if (!test(item)) continue;
        matchedURLs.insert(item.url.native());
        taken.push_back(item);
    }
    if (taken.empty()) return taken;
    // Children of a match leave with it (one level), after the matches.
    std::unordered_set<std::string> gone = matchedURLs;
    for (const auto& item : items_) {
        if (!item.relatedTo || !matchedURLs.contains(item.relatedTo->native()) || matchedURLs.contains(item.url.native()))
            continue;
        gone.insert(item.url.native());
        taken.push_back(item);
    }

    std::size_t kept = 0;
    for (std::size_t i = 0; i < items_.size(); ++i) {
        if (gone.contains(items_[i].url.native())) continue;
        if (kept != i) {
            items_[kept] = std::move(items_[i]);
            keys_[kept] = std::move(keys_[i]);
        }
        ++kept;
    }
    items_.resize(kept);
    keys_.resize(kept);
    for (const auto& url : gone) {
        selection_.erase(URL(url));
        lockedOptIns_.erase(URL(url));
    }
    rebuildIndexes();
    return taken;
}

void ReviewModel::restore(const std::vector<ScanItem>& items) {
    bool added = false;
    for (const auto& item : items) {
        if (byURL_.contains(item.url.native())) continue;
        items_.push_back(item);
        keys_.push_back(makeKeys(item.url, collation_));
        byURL_.emplace(item.url.native(), URLEntry{items_.size() - 1});
        added = true;
    }
    if (added) rankItems();
    rebuildIndexes();
}

} // namespace orvo

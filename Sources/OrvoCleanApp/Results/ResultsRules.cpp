/*
 * Works out, without any widget, what the results screen shows: which review items the table lists
 * and in what order, group titles, column headers, date text, the sort, keep and footer choices,
 * and the context menu's texts. The sidebar value in ResultsState::group picks the base positions:
 * all items, the selection, a facet bucket or a group's own. The review then filters and sorts
 * those positions. CopySets, built from the same items and groups, regroups the sorted rows so
 * that each set of copies stays together. facetValue writes the "facet:N:bucket" values that
 * basePositions parses back.
 */
#include "OrvoCleanApp/Results/ResultsRules.hpp"

#include "OrvoCleanApp/Style/Widgets.hpp"
#include "OrvoCore/Text/Fixed/CloudDownloads.hpp"
#include "OrvoCore/Text/Fixed/Downloads.hpp"
#include "OrvoCore/Text/Fixed/Duplicates.hpp"
#include "OrvoCore/Text/Fixed/LargeOld.hpp"
#include "OrvoCore/Text/Fixed/Results.hpp"
#include "OrvoCore/Text/Fixed/Security.hpp"
#include "OrvoCore/Text/Fixed/SimilarPhotos.hpp"
#include "OrvoCore/Text/Fixed/Startup.hpp"
#include "OrvoCore/Text/S.hpp"
#include "Platform/Paths.hpp"
#include "Platform/TextServices.hpp"

#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>

#include <algorithm>
#include <unordered_map>
#include <charconv>
#include <cmath>
#include <set>

namespace orvo::results {

namespace {

// Splits at ':' at most twice, dropping empty parts (as the values were made).
std::vector<std::string_view> facetParts(std::string_view value) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // Splitting stops after two parts, so a bucket id that holds ':' stays whole. "facet:2:a:b"
    // gives "facet", "2", "a:b". "facet::x" gives only "facet", "x", because the empty part is
    // skipped.
    for (std::size_t i = 0; i < value.size() && parts.size() < 2; ++i) {
        if (value[i] != ':') continue;
        if (i > start) parts.push_back(value.substr(start, i - start));
        start = i + 1;
    }
    if (start < value.size()) parts.push_back(value.substr(start));
    return parts;
}

// Accepts the text only when every character is parsed. Trailing characters, empty text or a value
// beyond size_t give nullopt.
std::optional<std::size_t> decimal(std::string_view text) {
    std::size_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// With withRelated false, items whose relatedTo is set are left out.
std::vector<std::size_t> allPositions(const ReviewModel& review, bool withRelated) {
    std::vector<std::size_t> out;
    out.reserve(review.items().size());
    for (std::size_t i = 0; i < review.items().size(); ++i)
        if (withRelated || !review.items()[i].relatedTo) out.push_back(i);
    return out;
}

// Absent group means every unrelated item. "selected" means the selected items, related ones
// included. A facet value means that bucket's items. Any other value is a group id, and an unknown
// id falls back to every unrelated item.
std::vector<std::size_t> basePositions(const ReviewModel& review, const std::vector<ReviewGroupPositions>& groups,
                                       const std::vector<ReviewFacet>& facets, const std::optional<std::string>& group) {
    if (!group) return allPositions(review, false);
    const auto& items = review.items();
    if (*group == selectedValue) {
        std::vector<std::size_t> out;
        for (std::size_t i = 0; i < items.size(); ++i)
            if (review.selection().contains(items[i].url)) out.push_back(i);
        return out;
    }
    if (group->starts_with("facet:")) {
        const auto parts = facetParts(*group);
        // Only a value of exactly three parts with a numeric middle is read. "facet:x:pdf" or an
        // index past the facets falls through to the fallback.
        const auto index = parts.size() == 3 ? decimal(parts[1]) : std::nullopt;
        if (index && *index < facets.size()) {
            const auto& buckets = facets[*index].buckets;
            auto bucket = std::find_if(buckets.begin(), buckets.end(), [&](const auto& b) { return b.id == parts[2]; });
            if (bucket != buckets.end()) {
                std::vector<std::size_t> out;
                for (std::size_t i = 0; i < items.size(); ++i)
                    if (bucket->contains(items[i])) out.push_back(i);
                return out;
            }
        }
        // A facet value that is malformed or names no existing bucket shows every item, related
        // ones too.
        return allPositions(review, true);
    }
    if (const auto* found = groupWithID(groups, group)) return found->positions;
    return allPositions(review, false);
}

} // namespace

// For example, facetValue(2, "pdf") gives "facet:2:pdf", which basePositions reads back as facet
// 2, bucket "pdf".
std::string facetValue(std::size_t facet, std::string_view bucket) {
    return "facet:" + std::to_string(facet) + ":" + std::string(bucket);
}

// Numbers each distinct copyGroup in the order its first item appears. Items with copyGroup A, B,
// A get sets 0, 1, 0. listed then ranks each set by the first copies group whose first position
// belongs to it.
CopySets CopySets::of(const ReviewModel& review, const std::vector<ReviewGroupPositions>& groups) {
    CopySets made;
    const auto& items = review.items();
    made.setOf.assign(items.size(), none);
    std::unordered_map<std::string_view, uint32_t> ids;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (!items[i].copyGroup) continue;
        // try_emplace keeps an existing number, so repeated copyGroup values share one set. A new
        // set takes the map's size before insertion, so numbers run 0, 1, 2 without gaps.
        made.setOf[i] = ids.try_emplace(*items[i].copyGroup, static_cast<uint32_t>(ids.size())).first->second;
    }
    made.listed.assign(ids.size(), none);
    for (const auto& group : groups) {
        if (!group.isCopies || group.positions.empty()) continue;
        // A group's set is read from its first position only. A set that already has a place keeps
        // it, so a later group for the same set is skipped.
        const uint32_t set = made.setOf[group.positions.front()];
        if (set != none && made.listed[set] == none) made.listed[set] = made.listedCount++;
    }
    return made;
}

std::vector<std::size_t> visiblePositions(const ReviewModel& review, const std::vector<ReviewGroupPositions>& groups,
                                          const CopySets& sets, const std::vector<ReviewFacet>& facets,
                                          const ResultsState& state) {
    ReviewFilter filter{.category = state.kind, .search = state.search, .location = state.location};
    auto sorted = review.sortedPositions(
        review.filteredPositions(basePositions(review, groups, facets, state.group), filter), state.sortKey,
        state.ascending);
    // The rows of one set of copies stay together, the sets in their own order
    // and the sort within each; rows outside any set come first, as sorted.
    // Sets the groups don't list (a filter may reach items the groups leave
    // out) follow, in the order their first row was sorted.
    if (sets.setOf.size() != review.items().size()) return sorted; // made for other items
    // Example: sorted rows a (place 1), b (no set), c (place 0), d (place 1) end up as b, c, a, d.
    // The keys (0,2), (1,0), (1,3) sort c, a, d after b.
    std::vector<std::size_t> ordered;
    ordered.reserve(sorted.size());
    std::vector<uint64_t> inSets; // the set's place, then the row's place in `sorted`
    std::unordered_map<uint32_t, uint32_t> unlisted;
    for (std::size_t k = 0; k < sorted.size(); ++k) {
        const uint32_t set = sets.setOf[sorted[k]];
        if (set == CopySets::none) {
            ordered.push_back(sorted[k]);
            continue;
        }
        uint32_t place = sets.listed[set];
        if (place == CopySets::none)
            place = unlisted.try_emplace(set, sets.listedCount + static_cast<uint32_t>(unlisted.size())).first->second;
        // The place fills the upper 32 bits and k the lower, so one integer sort orders by place
        // and keeps the sort order within a place.
        inSets.push_back(uint64_t{place} << 32 | k);
    }
    // No row belongs to a set, so the sorted order stands unchanged.
    if (inSets.empty()) return sorted;
    std::sort(inSets.begin(), inSets.end());
    for (uint64_t entry : inSets) ordered.push_back(sorted[entry & 0xFFFF'FFFFu]);
    return ordered;
}

std::string title(const ReviewModel& review, const ReviewGroupPositions& group) {
    // An empty copies group gets an empty title.
    if (group.isCopies)
        return group.positions.empty() ? std::string()
                                       : std::string(platform::lastPathComponent(review.items()[group.positions.front()].url.native()));
    // The nine characters dropped are the length of "category:". "category:Logs" gives "Logs", and
    // an id of nine characters or fewer gives an empty title.
    return group.id.size() > 9 ? group.id.substr(9) : std::string();
}

const ReviewGroupPositions* groupWithID(const std::vector<ReviewGroupPositions>& groups,
                                        const std::optional<std::string>& id) {
    // An absent id matches nothing. The returned pointer points into `groups` and lasts only while
    // that vector is unchanged.
    if (!id) return nullptr;
    auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.id == *id; });
    return it == groups.end() ? nullptr : &*it;
}

const ReviewGroupPositions* selectedCopyGroup(const std::vector<ReviewGroupPositions>& groups,
                                              const std::optional<std::string>& group) {
    const auto* found = groupWithID(groups, group);
    return found && found->isCopies ? found : nullptr;
}

std::vector<ReviewFacet> facetsOf(const Session& session) {
    // Without a scanner there are no facets. Without a result, facets are dated against the
    // present moment.
    if (!session.scanner()) return {};
    return session.scanner()->facets(session.result() ? session.result()->finishedAt : Date::now());
}

std::optional<std::string> ignoreListLine(const std::map<ScanCount, int64_t>& counts) {
    auto it = counts.find(ScanCount::hiddenByIgnoreList);
    // Only the ignore list's count is passed, as 0 when the map lacks it. The answer is absent
    // when S::counts yields no line for it.
    auto lines = S::counts({{ScanCount::hiddenByIgnoreList, it == counts.end() ? 0 : it->second}});
    if (lines.empty()) return std::nullopt;
    return lines.front();
}

Columns columnsFor(SizeMeasure measure, DateField dateColumn, std::string_view moduleID) {
    Columns made;
    made.size = std::string(measure == SizeMeasure::logical ? S::logicalSize : S::colSize);
    switch (dateColumn) {
    case DateField::age:
        made.date = std::string(S::colAge);
        // The age column is wider than the default 98 because dateCell appends which date it
        // shows.
        made.dateWidth = 142;
        break;
    // Only a download's creation is the moment it was downloaded.
    case DateField::created: made.date = std::string(moduleID == "downloads" ? S::downloadedColumn : S::created); break;
    default: made.date = std::string(S::colModified); break;
    }
    return made;
}

QString abbreviatedDate(const Date& date) {
    const QLocale locale(QString::fromStdString(platform::currentLocale()));
    // The locale's long date without the weekday and with the month abbreviated.
    QString format = locale.dateFormat(QLocale::LongFormat);
    // Example: "dddd, MMMM d, yyyy" loses "dddd, " and then shortens MMMM, giving "MMM d, yyyy".
    format.remove(QRegularExpression(QStringLiteral("d{4}[,.]?\\s*")));
    format.replace(QRegularExpression(QStringLiteral("M{4}")), QStringLiteral("MMM"));
    // Seconds become milliseconds, rounded to the nearest one.
    const auto when = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(date.unixSeconds() * 1000)));
    return locale.toString(when.date(), format.trimmed());
}

QString dateCell(const ScanItem& item, DateField dateColumn) {
    const auto when = ReviewModel::date(item, dateColumn);
    if (!when) return qshown(S::unknownDate);
    QString text = abbreviatedDate(*when);
    if (dateColumn == DateField::age)
        text += QStringLiteral(" · ") + qshown(item.lastOpened ? S::lastOpened : S::modified).toLower();
    return text;
}

std::vector<SortChoice> sortChoices(DateField dateColumn) {
    return {{S::sortSize, SortKey::size()},
            {S::sortName, SortKey::name()},
            dateColumn == DateField::age ? SortChoice{S::sortAge, SortKey::date(DateField::age)}
                                         : SortChoice{S::sortModified, SortKey::date(DateField::modified)}};
}

std::vector<KeepEntry> keepEntries(KeepRules rules) {
    std::vector<KeepEntry> entries;
    // Photo tools choose by creation date, size or the suggestion, while other tools choose by
    // modification date. Both lists end with shortest path and the folder entry.
    if (rules == KeepRules::photos) {
        entries = {{S::keepSuggested, KeepRule::recommended()},
                   {S::keepNewestCreated, KeepRule::newest(DateField::created)},
                   {S::keepOldestCreated, KeepRule::oldest(DateField::created)},
                   {S::keepLargest, KeepRule::largest()},
                   {S::keepSmallest, KeepRule::smallest()}};
    } else {
        entries = {{S::keepNewest, KeepRule::newest(DateField::modified)},
                   {S::keepOldest, KeepRule::oldest(DateField::modified)}};
    }
    entries.push_back({S::keepShortestPath, KeepRule::shortestPath()});
    entries.push_back({S::keepInsideFolder, std::nullopt});
    return entries;
}

std::vector<FooterAction> footerActions(const ModuleScanner& scanner) {
    std::vector<FooterAction> actions;
    // Tools that can be toggled put enable and disable first.
    if (scanner.canToggle()) {
        actions.push_back({Destination::enable, std::string(S::enableEllipsis), "enable", false, false});
        actions.push_back({Destination::disable, std::string(S::disableEllipsis), "disable", false, false});
    }
    // An evicting tool ends with evict as its removing button and gets no trash button.
    if (scanner.evicts()) {
        actions.push_back({Destination::evict, std::string(S::evictEllipsis), "evict", true, true});
        return actions;
    }
    if (scanner.quarantines())
        actions.push_back({Destination::quarantine, std::string(S::quarantineEllipsis), "quarantine", true, false});
    // A quarantining tool's trash button always reads "move to trash". Otherwise the scanner's own
    // removal verb is used when it has one.
    const std::string title = scanner.quarantines() ? std::string(S::moveToTrashEllipsis)
                                                    : scanner.removalVerb().value_or(std::string(S::moveToTrashEllipsis));
    // Only the default trash title can turn into "permanently delete". A custom verb or quarantine
    // keeps its title whatever is selected.
    const bool saysTrash = !scanner.quarantines() && !scanner.removalVerb();
    // The trash button is prominent only when neither toggle nor quarantine buttons sit beside it.
    actions.push_back({Destination::trash, title, "remove", !scanner.canToggle() && !scanner.quarantines(), true,
                       saysTrash ? std::string(S::permanentlyDeleteEllipsis) : std::string()});
    return actions;
}

bool deletesForGood(const ReviewModel& review, const RemovalSettings& settings) {
    // With the setting off, nothing is deleted for good, whatever the selection holds.
    if (!settings.permanentlyDeleteRegenerableCaches) return false;
    return std::any_of(review.selection().begin(), review.selection().end(), [&](const URL& url) {
        const ScanItem* item = review.item(url);
        // Selected URLs that the review has no item for do not count.
        return item && item->removalClass == RemovalClass::regenerableCache;
    });
}

std::string copyPathText(const std::vector<URL>& urls) {
    std::vector<std::string> paths;
    paths.reserve(urls.size());
    for (const auto& url : urls) paths.push_back(url.native());
    // Paths are sorted by their bytes, so uppercase sorts before lowercase. An empty list gives an
    // empty string.
    std::sort(paths.begin(), paths.end());
    std::string text;
    for (const auto& path : paths) {
        if (!text.empty()) text += '\n';
        text += path;
    }
    return text;
}

bool allApps(const std::vector<URL>& urls) {
    // The comparison is case-sensitive, and an empty list counts as all apps.
    return std::all_of(urls.begin(), urls.end(), [](const URL& url) { return url.extension().native() == ".app"; });
}

std::vector<URL> holdingFolders(const std::vector<URL>& urls) {
    std::set<std::string> seen;
    std::vector<URL> folders;
    for (const auto& url : urls)
        if (seen.insert(url.parent_path().native()).second) folders.push_back(url.parent_path());
    return folders;
}

} // namespace orvo::results

#pragma once
// The rules of the results screen that need no widget: which findings the
// table shows, what the sidebar's rows and the table's columns read, the
// footer's actions per tool, the sort and keep choices, and the texts the
// context menu puts together. The screen (ResultsView) draws from these.

#include "OrvoCleanApp/Results/ResultsState.hpp"
#include "OrvoCleanApp/State/ToolRegistry.hpp"
#include "OrvoCore/Scan/ContentKind.hpp"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::results {

// The sidebar's values besides "All" (absent) and a group's id.
inline constexpr std::string_view selectedValue = "selected";
std::string facetValue(std::size_t facet, std::string_view bucket);
inline constexpr std::string_view allCategory = "category:All";

// Where the rows of each set of copies go in the table, worked out once per
// change of the review's items: the sets in the order of the copies groups,
// as numbers, so that placing the rows compares no text.
struct CopySets {
    static constexpr uint32_t none = UINT32_MAX;
    std::vector<uint32_t> setOf;  // per item: its set of copies, none outside any
    std::vector<uint32_t> listed; // per set: its place among the copies groups, none where no group lists it
    uint32_t listedCount = 0;
    static CopySets of(const ReviewModel& review, const std::vector<ReviewGroupPositions>& groups);
};

// The findings the table shows, as positions in the review's items, in display
// order. `groups` are the review's groups, `sets` made from them, and `facets`
// the scanner's, all of this moment.
std::vector<std::size_t> visiblePositions(const ReviewModel& review, const std::vector<ReviewGroupPositions>& groups,
                                          const CopySets& sets, const std::vector<ReviewFacet>& facets,
                                          const ResultsState& state);

// A copies group is titled by its first file's name, any other by its category.
std::string title(const ReviewModel& review, const ReviewGroupPositions& group);

// The group the sidebar names, when it is a copies group.
const ReviewGroupPositions* selectedCopyGroup(const std::vector<ReviewGroupPositions>& groups,
                                              const std::optional<std::string>& group);
// The first group with that id; null when none has it.
const ReviewGroupPositions* groupWithID(const std::vector<ReviewGroupPositions>& groups,
                                        const std::optional<std::string>& id);

// The facets the scanner offers for the session's result, as of its finish.
std::vector<ReviewFacet> facetsOf(const Session& session);

// The count notes of a result, and the one among them that the ignore list's
// count yields (the line that carries the link to it).
std::optional<std::string> ignoreListLine(const std::map<ScanCount, int64_t>& counts);

// The item table's changing headers and the date column's width.
struct Columns {
    std::string size;
    std::string date;
    int dateWidth = 98;
};
Columns columnsFor(SizeMeasure measure, DateField dateColumn, std::string_view moduleID = {});
// The date cell: the scanner's date of the item in the abbreviated style of
// the current locale, "Unknown" without one; the age column says which date.
QString dateCell(const ScanItem& item, DateField dateColumn);
QString abbreviatedDate(const Date& date);

// The sort menu's choices, in order.
struct SortChoice {
    std::string_view title;
    SortKey key;
};
std::vector<SortChoice> sortChoices(DateField dateColumn);

// The keep menu's rule entries, in order; an entry without a rule asks for a folder.
struct KeepEntry {
    std::string_view title;
    std::optional<KeepRule> rule;
};
std::vector<KeepEntry> keepEntries(KeepRules rules);

// The footer's action buttons, left to right.
struct FooterAction {
    Destination destination;
    std::string title;
    std::string id;
    bool prominent = false;
    bool removes = false; // the one the delete shortcut presses
    // Its title while the selection holds items the sheet deletes for good;
    // empty where the title says what it does whatever is selected.
    std::string forGoodTitle;
};
std::vector<FooterAction> footerActions(const ModuleScanner& scanner);
// Whether the removal sheet for the selection will delete some of it for good:
// regenerable caches while the user lets those be deleted at once.
bool deletesForGood(const ReviewModel& review, const RemovalSettings& settings);

// "Copy Path": the paths sorted as plain text, one per line, no line feed after the last.
std::string copyPathText(const std::vector<URL>& urls);
// Whether every URL ends in exactly ".app".
bool allApps(const std::vector<URL>& urls);
// The folders that hold the URLs, each once.
std::vector<URL> holdingFolders(const std::vector<URL>& urls);

} // namespace orvo::results

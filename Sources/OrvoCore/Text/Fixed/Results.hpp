#pragma once
// The fixed texts of the results screen shared by every tool: its table, filters, banners, the detail pane and the explanation prompt.
// Part of the text table (see FixedTexts.hpp for its rules); a screen includes
// only its own areas, so changing one text rebuilds only what shows it.

#include <string_view>

namespace orvo::S {

// Results
inline constexpr std::string_view partialScan = "Partial scan — stopped before it finished";
inline constexpr std::string_view outOfDate = "These results may be out of date.";
inline constexpr std::string_view rescan = "Scan Again";
inline constexpr std::string_view newScan = "New Scan";
inline constexpr std::string_view notCheckedHeader = "Not checked";
inline constexpr std::string_view nothingFound = "Nothing found in the chosen locations.";
inline constexpr std::string_view nothingFoundButGaps = "Nothing found in the locations that could be read. Some locations weren't checked.";
// In place of the table when findings there are, but a search or the filters hide every one.
inline constexpr std::string_view noSearchMatch = "No items match your search.";
inline constexpr std::string_view noFilterMatch = "No items match the chosen filters.";
inline constexpr std::string_view all = "All";
inline constexpr std::string_view search = "Search names and paths";
inline constexpr std::string_view sortBy = "Sort by";
inline constexpr std::string_view sortSize = "Size";
inline constexpr std::string_view sortName = "Name";
inline constexpr std::string_view sortModified = "Date modified";
inline constexpr std::string_view sortOrder = "Order";
inline constexpr std::string_view tickColumn = "✓";
inline constexpr std::string_view ascending = "Ascending";
inline constexpr std::string_view descending = "Descending";
inline constexpr std::string_view colName = "Name";
inline constexpr std::string_view colLocation = "Location";
inline constexpr std::string_view colSize = "Size on disk";
inline constexpr std::string_view colModified = "Modified";
inline constexpr std::string_view selectNone = "Select None";
inline constexpr std::string_view selectAllInGroup = "Select All in This Group";
inline constexpr std::string_view moveToTrashEllipsis = "Move to Trash…";
// The remove button while the sheet it opens deletes some of the selection for good.
inline constexpr std::string_view permanentlyDeleteEllipsis = "Permanently Delete…";
inline constexpr std::string_view details = "Details";
inline constexpr std::string_view revealInFinder = "Reveal in Finder";
inline constexpr std::string_view quickLook = "Quick Look";
inline constexpr std::string_view copyPath = "Copy Path";
inline constexpr std::string_view select = "Select";
inline constexpr std::string_view deselect = "Deselect";
inline constexpr std::string_view includeLocked = "Include Locked Item";
inline constexpr std::string_view system = "System item — can't be removed";
inline constexpr std::string_view locked = "Locked";
inline constexpr std::string_view created = "Created";
inline constexpr std::string_view modified = "Modified";
inline constexpr std::string_view lastOpened = "Last opened";
inline constexpr std::string_view sizeOnDisk = "Size on disk";
inline constexpr std::string_view logicalSize = "Size";
inline constexpr std::string_view whyFound = "Why it's listed";

// Explanation prompt
inline constexpr std::string_view insightAsk = "What is this file?";
inline constexpr std::string_view insightNote = "Answered on this Mac by Apple's on-device model; it can be wrong. Only the name, kind, size, location and dates were used, never the contents.";
inline constexpr std::string_view insightThinking = "Asking the on-device model…";

} // namespace orvo::S

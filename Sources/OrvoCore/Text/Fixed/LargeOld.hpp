/*
 * Holds the fixed texts of the large and old files tool as inline constexpr string_view constants:
 * its note, which date counts as age, the column and sort labels, and the grouping and band names.
 * Two reasons tell a real last-opened date apart from a modification date shown in its place.
 */
#pragma once
// The fixed texts of the large and old files tool.
// Part of the text table (see FixedTexts.hpp for its rules); a screen includes
// only its own areas, so changing one text rebuilds only what shows it.

#include <string_view>

namespace orvo::S {

// Large and old files
inline constexpr std::string_view largeTool = "Large & old files";
// The note says the Library folder and the Trash are left out, so it stays true only while the
// scan skips both.
inline constexpr std::string_view largeToolNote = "Lists your biggest files and when you last opened them, so you can decide what to keep. Your Library folder and the Trash aren't included.";
inline constexpr std::string_view largeAgeSource = "Age is based on";
// When last opened is unknown, the modification date stands in, and largeAgeNote and
// largeReasonModified both tell the user so.
inline constexpr std::string_view ageLastOpened = "Last opened (modified if unknown)";
inline constexpr std::string_view ageModified = "Last modified";
inline constexpr std::string_view largeAgeNote = "“Last opened” comes from Spotlight. When macOS doesn't know it, the modification date is shown and labelled.";
// This phrase is left open for a chosen span to complete; anyAge is the choice with no limit.
inline constexpr std::string_view largeAgeFilter = "Only list items untouched for";
inline constexpr std::string_view anyAge = "Any age";
inline constexpr std::string_view selectedGroup = "Selected";
inline constexpr std::string_view colAge = "Last opened";
inline constexpr std::string_view colKind = "Kind";
inline constexpr std::string_view sortAge = "Date last opened";
inline constexpr std::string_view unknownDate = "Unknown";
inline constexpr std::string_view largeReasonOpened = "Large, and not opened since the date shown.";
inline constexpr std::string_view largeReasonModified = "Large. macOS has no “last opened” date for it, so its modification date is shown.";
inline constexpr std::string_view byKind = "By kind";
inline constexpr std::string_view bySize = "By size";
inline constexpr std::string_view byLastOpened = "By last opened";
inline constexpr std::string_view byLastModified = "By last modified";
// The band labels name fixed limits: 500 MB and 1 GB for size, and one, six and twelve months for
// age. They stay accurate only while the grouping uses those same limits.
inline constexpr std::string_view size1G = "1 GB and over";
inline constexpr std::string_view size500M = "500 MB – 1 GB";
inline constexpr std::string_view ageYear = "Over a year ago";
inline constexpr std::string_view age6to12 = "6–12 months ago";
inline constexpr std::string_view age1to6 = "1–6 months ago";
inline constexpr std::string_view ageRecent = "Within the last month";
// This lowercase reason points to the tool whose heading is appsTool, so renaming that tool means
// changing this text too.
inline constexpr std::string_view largeAppProtected = "apps are removed with Apps & leftovers, which also finds their leftover files";
// The label ends open, so a size follows it as the threshold.
inline constexpr std::string_view largeThreshold = "List files of at least";

} // namespace orvo::S

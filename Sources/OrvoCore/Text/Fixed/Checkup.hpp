/*
 * Holds the fixed texts of the check-up as inline constexpr string_view constants: its heading and
 * note, the start, run and review buttons, the stop prompt, and the words a tool card shows for
 * its state. The lowercase texts are short reasons a card gives when its tool produced nothing.
 */
#pragma once
// The fixed texts of the check-up.
// Part of the text table (see FixedTexts.hpp for its rules); a screen includes
// only its own areas, so changing one text rebuilds only what shows it.

#include <string_view>

namespace orvo::S {

// Check-up
inline constexpr std::string_view checkupTool = "Check-up";
// The note names caches, logs and build products from User junk as the only things Run acts on.
// checkupRunNote repeats that promise, so the two must change together.
inline constexpr std::string_view checkupNote = "Scans the tools you include, one after another, and shows a card for each. Run acts only on what is safe unattended: caches, logs and build products from User junk, to the Trash. Everything else is for you to review.";
inline constexpr std::string_view checkupStart = "Start Check-up";
inline constexpr std::string_view checkupRun = "Run";
inline constexpr std::string_view checkupNothingToRun = "Nothing to run";
inline constexpr std::string_view checkupReview = "Review";
inline constexpr std::string_view checkupStopTitle = "Stop the Check-up?";
// This explains what stopping does: the tool being scanned keeps its results so far and the
// remaining tools are skipped.
inline constexpr std::string_view checkupStopBody = "The tool being scanned keeps its results so far; the rest are skipped.";
inline constexpr std::string_view checkupNoTools = "No tool is included. Choose the tools in Settings › Check-up.";
inline constexpr std::string_view checkupIncluded = "Tools included in a Check-up";
inline constexpr std::string_view checkupNotIncluded = "not included";
// These are the lowercase reasons for a card with no result: nothing to scan, another scan busy,
// stopped before starting, or nothing returned.
inline constexpr std::string_view checkupNoScope = "nothing to scan";
inline constexpr std::string_view checkupBusy = "another scan was running";
inline constexpr std::string_view checkupStoppedBefore = "stopped before it started";
inline constexpr std::string_view checkupNoResult = "no result";
// These are the capitalised state labels of a card, from waiting through to nothing found.
inline constexpr std::string_view checkupWaiting = "Waiting";
inline constexpr std::string_view checkupStopped = "Stopped";
inline constexpr std::string_view checkupSkipped = "Skipped";
inline constexpr std::string_view checkupReviewOnly = "Review only";
inline constexpr std::string_view checkupNothingFound = "Nothing found";
inline constexpr std::string_view checkupPutBackSince = "Items were put back since the check-up";
inline constexpr std::string_view checkupRunNote = "Run moves the auto-safe items of User junk to the Trash after one confirmation; Put Back All on the next screen returns all of them.";

} // namespace orvo::S

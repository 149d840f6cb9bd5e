// Text-building members of S for the file and content tools, the holding area,
// maintenance and snapshots.

#include "OrvoCore/Text/S.hpp"

#include "OrvoCore/Text/Fixed/Duplicates.hpp"
#include "OrvoCore/Text/Fixed/MenuBar.hpp"
#include "OrvoCore/Text/Fixed/Overview.hpp"
#include "OrvoCore/Text/Fixed/Reasons.hpp"
#include "OrvoCore/Text/Fixed/Results.hpp"
#include "OrvoCore/Text/Fixed/Scanning.hpp"
#include "OrvoCore/Text/TextBuilding.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <system_error>

namespace orvo::S {

using namespace textbuilding;

std::string trashOn(Text volume) { return join({"Trash on ", volume}); }

// Maps each browser data category to its display name; a value outside the listed enumerators
// falls through the switch to an empty string.
std::string privacyCategory(PrivacyCategoryName category) {
    switch (category) {
    case PrivacyCategoryName::history: return "History";
    case PrivacyCategoryName::downloads: return "Downloads list";
    case PrivacyCategoryName::cookies: return "Cookies";
    case PrivacyCategoryName::cache: return "Cache";
    case PrivacyCategoryName::autofill: return "Autofill and form history";
    case PrivacyCategoryName::session: return "Last session";
    case PrivacyCategoryName::siteStorage: return "Site storage";
    case PrivacyCategoryName::passwords: return "Saved passwords";
    }
    return {};
}

// Full sentences ending in a full stop, unlike the lowercase fragments built below; an unlisted
// value yields an empty string.
std::string privacyReason(PrivacyCategoryName category) {
    switch (category) {
    case PrivacyCategoryName::history: return "Pages visited and files downloaded, as the browser recorded them.";
    case PrivacyCategoryName::downloads: return "The browser's list of downloaded files (not the files themselves).";
    case PrivacyCategoryName::cookies: return "Cookies set by websites; removing them signs you out of sites.";
    case PrivacyCategoryName::cache:
        return "Copies of pages and images the browser keeps to load sites faster; it fills again as you browse.";
    case PrivacyCategoryName::autofill: return "Form entries the browser offers to fill in again.";
    case PrivacyCategoryName::session: return "The tabs and windows the browser reopens on launch.";
    case PrivacyCategoryName::siteStorage: return "Data websites keep on this Mac (settings, offline content).";
    case PrivacyCategoryName::passwords: return "Saved passwords are counted only; Orvo Clean never removes them.";
    }
    return {};
}

// Uses digits, so the count is plain std::to_string output with no locale grouping: 2500 gives
// "fresh copy without 2500 entries".
std::string privacyRowsRemoved(int64_t n) { return join({"fresh copy without ", digits(n), " entries"}); }

std::string privacyNoFreshCopy(Text detail) {
    return join({"no fresh copy (", detail, "); the browser makes a new file"});
}

// Like privacyNoFreshCopy, the detail goes between parentheses as given and the result is a
// lowercase fragment with no full stop.
std::string privacyNotCleaned(Text detail) {
    return join({"no cleaned copy could be made (", detail, "); the database was left as it is"});
}

std::string privacyNotCountedBecause(Text detail) {
    // An empty detail drops the colon so the sentence doesn't end in ": ."; otherwise "locked"
    // gives "Its entries couldn't be counted: locked."
    if (detail.empty()) return "Its entries couldn't be counted.";
    return join({"Its entries couldn't be counted: ", detail, "."});
}

// size arrives already formatted and is placed between the parentheses unchanged.
std::string privacyCountTooLarge(Text size) {
    return join({"the database and its log are larger than a count reads (", size, ")"});
}

// counted picks the singular only for exactly 1 and groups the number by locale, so 1 gives "1
// photo examined" and 0 gives "0 photos examined".
std::string photosExamined(int64_t n) { return join({counted(n, "photo", "photos"), " examined"}); }

std::string photosNotDownloaded(int64_t n) {
    return join({counted(n, "photo", "photos"), " only in iCloud, not checked"});
}

std::string photosSkipped(int64_t n) {
    return join({counted(n, "item", "items"), " left out (videos, screenshots, small images)"});
}

std::string photosSetTitle(int64_t n) { return join({counted(n, "photo", "photos"), " alike"}); }

// Zero gets its own wording; 1 gives "1 photo selected" and 3 gives "3 photos selected".
std::string photosSelected(int64_t n) {
    if (n == 0) return "Nothing selected";
    return join({counted(n, "photo", "photos"), " selected"});
}

std::string photosConfirmTitle(int64_t n) { return join({"Delete ", counted(n, "photo", "photos"), " in Photos?"}); }

// n=1 gives "Looks like 1 other photo in this set."; any other count takes the plural.
std::string similarReason(int64_t n) {
    return join({"Looks like ", counted(n, "other photo", "other photos"), " in this set."});
}

// A fixed label per strictness level; a value outside the three enumerators gives an empty string.
std::string strictness(SimilarStrictness strictness) {
    switch (strictness) {
    case SimilarStrictness::strict: return "Strict (near copies only)";
    case SimilarStrictness::normal: return "Normal";
    case SimilarStrictness::loose: return "Loose (more sets, more mistakes)";
    }
    return {};
}

// The cloud size bands take whole megabytes in plain digits; cloudBetween joins its bounds with an
// en dash, so 100 and 500 give "100–500 MB".
std::string cloudOver(int64_t megabytes) { return join({"Over ", digits(megabytes), " MB"}); }
std::string cloudUnder(int64_t megabytes) { return join({"Under ", digits(megabytes), " MB"}); }
std::string cloudBetween(int64_t low, int64_t high) { return join({digits(low), "–", digits(high), " MB"}); }

// The wording depends on which of app and site are present, checking both first; with neither, the
// text says macOS recorded no source.
std::string downloadReason(OptionalText app, OptionalText site) {
    if (app && site) return join({"Downloaded with ", *app, " from ", *site, "."});
    if (app) return join({"Downloaded with ", *app, "."});
    if (site) return join({"Downloaded from ", *site, "."});
    return "In Downloads; macOS recorded no source for it.";
}

// The folder name is wrapped in typographic quotes, so "build" gives "“build” folders".
std::string dupSkipFolder(Text name) { return join({"“", name, "” folders"}); }

// n=1 gives "Same content as 1 other copy (...)"; larger counts take the plural and are
// locale-grouped by counted.
std::string dupReason(int64_t n) {
    return join({"Same content as ", counted(n, "other copy", "other copies"), " (names and dates don't matter)."});
}

// The lower bound arrives formatted; the upper bound is fixed at 500 MB, joined by an en dash.
std::string sizeUpTo500M(Text size) { return join({size, " – 500 MB"}); }

// A lowercase fragment that adds the quit-and-rescan advice; junkInUseReason and appRunning are
// shorter forms of the same notice.
std::string junkInUseProtected(Text app) {
    return join({"in use: ", app, " is running. Quit it, then scan again to include this."});
}

// Capitalised and ending in a full stop and a space, unlike appRunning's lowercase fragment with
// no stop.
std::string junkInUseReason(Text app) { return join({"In use: ", app, " is running. "}); }
std::string appRunning(Text app) { return join({"in use: ", app, " is running"}); }

// n goes through counted and size is preformatted, so 2 and "1.2 GB" give "Move 2 items (1.2 GB)
// to the holding area?"
std::string systemJunkConfirmTitle(int64_t n, Text size) {
    return join({"Move ", counted(n, "item", "items"), " (", size, ") to the holding area?"});
}

std::string systemJunkConfirmBody(int64_t n) {
    // Only n == 1 gets the singular sentence; 0 and every larger count get the plural one.
    if (n == 1)
        return "It stays in Orvo Clean's holding area for 7 days, then is deleted for good (up to a day later if Put "
               "Back is asked for it on its last day). Put Back returns it until then.";
    return "They stay in Orvo Clean's holding area for 7 days, then are deleted for good (one whose Put Back is asked "
           "for on its last day, up to a day later). Put Back returns them until then.";
}

std::string systemJunkHeldCaption(int64_t n) {
    return join({counted(n, "item", "items"), " moved to the holding area"});
}

// The same split as systemJunkConfirmBody: the singular wording only for exactly one item.
std::string systemJunkHeldNote(int64_t n) {
    if (n == 1)
        return "It is deleted for good 7 days after it was moved there, or up to a day later if Put Back is asked for "
               "it on its last day. Put Back All returns it now.";
    return "They are deleted for good 7 days after they were moved there, or up to a day later for one whose Put Back "
           "is asked for on its last day. Put Back All returns them now.";
}

std::string holdingSize(Text size) { return join({"Holding area: ", size}); }

std::string holdingEmptyTitle(Text size) {
    return join({"Permanently delete everything in the holding area (", size, ")?"});
}

// With no failures the second clause is left out; otherwise n is locale-grouped by counted while
// failed is plain digits, so 3 and 1 give "3 items put back, 1 couldn't be."
std::string putBackResult(int64_t n, int64_t failed) {
    if (failed == 0) return join({counted(n, "item", "items"), " put back."});
    return join({counted(n, "item", "items"), " put back, ", digits(failed), " couldn't be."});
}

namespace {

// Both views point at string literals, which live for the whole program, so returning them from
// maintenanceWords leaves nothing dangling.
struct MaintenanceWords {
    std::string_view title, note;
};

// Known identifiers have their own words; "periodicScripts" and anything else
// get the periodic-scripts words.
MaintenanceWords maintenanceWords(std::string_view task) {
    // Matching is exact and case-sensitive: "flushdns" falls through to the periodic-scripts
    // words.
    if (task == "flushDNS")
        return {"Flush the DNS cache",
                "Clears stored name lookups, which fixes sites that moved but still open the old address."};
    if (task == "purgeMemory")
        return {"Free inactive memory", "Releases memory apps no longer use. The Mac may pause for a moment."};
    if (task == "reindexSpotlight")
        return {"Re-index Spotlight on the startup disk",
                "Rebuilds Spotlight's index when search misses files. Indexing then runs in the background for a "
                "while."};
    return {"Run the periodic maintenance scripts",
            "The daily, weekly and monthly housekeeping scripts macOS ships (rotating logs, tidying temporary "
            "files)."};
}

} // namespace

// Each copies the chosen view into an owned string, so an unknown task identifier still yields
// text, never an empty string.
std::string maintenanceTitle(Text task) { return std::string(maintenanceWords(task).title); }
std::string maintenanceNoteFor(Text task) { return std::string(maintenanceWords(task).note); }

// fmt, unlike printf, ignores the C locale, so the separator stays a point.
std::string maintenanceOK(double seconds) { return fmt::format("Done in {:.1f} s", seconds); }

// status is printed as plain digits, and output passes through platform::graphemePrefix with a
// limit of 120 before it is appended.
std::string maintenanceFailed(int32_t status, Text output) {
    return join({"Failed (status ", digits(status), "): ", platform::graphemePrefix(output, 120)});
}

std::string maintenanceMissingProgram(Text program) {
    return join({"Not available on this system: ", program, " is not installed."});
}

// ENOENT and ENOTDIR both mean the program's path didn't resolve, so both are worded as "not
// installed"; any other errno is described by std::system_category's message for that value.
std::string commandCouldntStart(Text program, int error) {
    if (error == ENOENT || error == ENOTDIR) return join({rHelperCouldntStart, ": ", program, " is not installed"});
    return join({rHelperCouldntStart, ": ", program, ": ", std::system_category().message(error)});
}

// seconds goes through std::to_string, so there is no locale grouping: 30 gives "... didn't finish
// within 30 seconds and was stopped".
std::string commandTimedOut(Text program, int64_t seconds) {
    return join({program, " didn't finish within ", std::to_string(seconds), " seconds and was stopped"});
}

std::string snapshotDeleteTitle(Text date) { return join({"Delete the local snapshot from ", date, "?"}); }

std::string snapshotsPurgeable(Text size) {
    return join({"Purgeable on this volume: ", size,
                 " (snapshots and other items macOS can free by itself; not per snapshot)"});
}

// The error text follows "No answer: " unchanged, with no full stop added.
std::string insightFailed(Text error) { return join({"No answer: ", error}); }

} // namespace orvo::S

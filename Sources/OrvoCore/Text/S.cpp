// Text-building members of S: counting words, scanning and results, removal and
// the action log, the ignore list, and the refusal sentences.

#include "OrvoCore/Text/S.hpp"

#include "OrvoCore/Text/Fixed/Duplicates.hpp"
#include "OrvoCore/Text/Fixed/Overview.hpp"
#include "OrvoCore/Text/Fixed/Removal.hpp"
#include "OrvoCore/Text/Fixed/Results.hpp"
#include "OrvoCore/Text/Fixed/Scanning.hpp"
#include "OrvoCore/Text/Fixed/Startup.hpp"
#include "OrvoCore/Text/TextBuilding.hpp"

namespace orvo {

using namespace textbuilding;

// Builds the English sentences the interface shows, from counts, enum cases and names the caller
// passes in, by joining fixed pieces with join and turning numbers into words with counted,
// grouped or digits. Every function is stateless, so no call order is needed. A
// SelectionRefusalText fixes its sentence once, from the refusal's case, with only the protected
// case adding the refusal's reason, and S::refusal later just hands that sentence back. The
// switch-based functions return an empty string for an enum value outside their listed cases.
SelectionRefusalText::SelectionRefusalText(const SelectionRefusal& refusal) {
    using Case = SelectionRefusal::Case;
    switch (refusal.kind) {
    case Case::protected_: text = join({"Protected: ", refusal.reason}); break;
    case Case::system: text = "System item — can't be removed."; break;
    case Case::lockedNeedsOptIn: text = "This item is locked. Choose “Include Locked Item” to select it."; break;
    case Case::lastCopy:
        text = "At least one copy stays. To include the last one, choose “Remove All Copies of This File…” from the "
               "Keep menu.";
        break;
    case Case::notInResults: text = "This item is no longer in the results."; break;
    case Case::appStays:
        text = "This file belongs to an app that stays. Tick the app to remove it with its files, or use Remnants "
               "for apps already deleted.";
        break;
    }
}

namespace S {

// Counting words

std::string count(int64_t n, Text singular, Text plural) { return counted(n, singular, plural); }
// These wrappers only fix the word pair that counted uses to add the singular or plural noun to n.
std::string trashBadge(int64_t n) { return counted(n, "item", "items"); }
std::string entries(int64_t n) { return counted(n, "entry", "entries"); }
std::string days(int64_t n) { return counted(n, "day", "days"); }
std::string minutes(int64_t n) { return counted(n, "minute", "minutes"); }
std::string updaterAppsHeader(int64_t n) { return counted(n, "app", "apps"); }

// Whole years are preferred when they fit exactly: 24 gives "At least 2 years" and 18 gives "At
// least 18 months". Zero also passes the modulo test, so it takes the years branch with a count of
// 0.
std::string months(int64_t n) {
    if (n % 12 == 0) return join({"At least ", counted(n / 12, "year", "years")});
    return join({"At least ", counted(n, "month", "months")});
}

// The number goes through digits with no noun, so 3 gives "… and 3 more".
std::string andMore(int64_t n) { return join({"… and ", digits(n), " more"}); }

// Scanning and results

std::string anotherTask(Text name) { return join({"Another task is running (", name, ")."}); }

// Only the examined count carries a noun; the found count is given as a bare grouped number, as in
// "… examined · 12 found".
std::string examined(int64_t examined, int64_t found) {
    return join({counted(examined, "item", "items"), " examined · ", grouped(found), " found"});
}

// The sentence about locations not checked is added only when notChecked is at least 1, so zero or
// a negative count leaves it out. The partial flag changes only the opening word, "stopped" or
// "finished".
std::string announceScanDone(int64_t found, int64_t notChecked, bool partial) {
    return join({partial ? "Scan stopped. " : "Scan finished. ", grouped(found), " found.",
                 notChecked >= 1 ? join({" ", counted(notChecked, "location", "locations"), " not checked."})
                                 : std::string()});
}

// Turns the scan's side counts into display lines, one per table entry whose count is present in
// the map and above zero; the result can be empty.
std::vector<std::string> counts(const std::map<ScanCount, int64_t>& counts) {
    struct Line {
        ScanCount key;
        std::string_view singular, plural, rest;
    };
    // The lines keep this order whatever the map's order.
    static constexpr Line lines[] = {
        {ScanCount::smallFilesSkipped, "small file", "small files", " skipped (below the minimum size in Settings)"},
        {ScanCount::smallImagesSkipped, "small image", "small images", " skipped (under 128 px)"},
        {ScanCount::notCompared, "image", "images", " not compared (over the limit of "},
        {ScanCount::cloudPlaceholdersSkipped, "cloud item", "cloud items", " not downloaded to this Mac, skipped"},
        {ScanCount::hiddenByIgnoreList, "item", "items", " hidden by your Ignore List"},
    };
    std::vector<std::string> out;
    for (const auto& line : lines) {
        auto it = counts.find(line.key);
        if (it == counts.end() || it->second <= 0) continue;
        std::string text = join({counted(it->second, line.singular, line.plural), line.rest});
        // The notCompared line's fixed tail ends with an open parenthesis, which is closed here
        // with the per-scan limit, giving text like "40 images not compared (over the limit of N
        // per scan)" with SmallImage::maxImages as N.
        if (line.key == ScanCount::notCompared) text += join({grouped(SmallImage::maxImages), " per scan)"});
        out.push_back(std::move(text));
    }
    return out;
}

// Only the ioError and kept cases append the reason's own text after their label; the other cases
// are fixed phrases.
std::string notChecked(const NotCheckedReason& reason) {
    using Case = NotCheckedReason::Case;
    switch (reason.kind) {
    case Case::permissionDenied: return "No permission to read";
    case Case::needsFullDiskAccess: return "Needs Full Disk Access";
    case Case::volumeUnavailable: return "Not available";
    case Case::ioError: return join({"Read error: ", reason.text});
    case Case::excluded: return "Excluded (Settings › Exclusions)";
    case Case::kept: return join({"Kept: ", reason.text});
    }
    // Reached only for a value outside the listed cases, and then the reason is shown as an empty
    // phrase.
    return {};
}

// Embeds the short reason from notChecked in a full sentence, which also tells that the item's
// size is left out of totals.
std::string nodeNotChecked(const NotCheckedReason& reason) {
    return join({"Not checked: ", notChecked(reason), ". Its size is unknown and isn't counted."});
}

// A count of zero gets its own phrase instead of "0 selected"; any other value, negative included,
// goes through grouped.
std::string footer(int64_t n, Text size) {
    if (n == 0) return "Nothing selected";
    return join({grouped(n), " selected · ", size});
}

std::string copiesSummary(int64_t n, Text size) { return join({counted(n, "copy", "copies"), " · frees ", size}); }

// Returns the plural category heading for a content kind, not a per-item noun.
std::string kind(ContentKind kind) {
    switch (kind) {
    case ContentKind::document: return "Documents";
    case ContentKind::image: return "Images";
    case ContentKind::video: return "Video";
    case ContentKind::audio: return "Audio";
    case ContentKind::archive: return "Archives & disk images";
    case ContentKind::app: return "Apps";
    case ContentKind::other: return "Other";
    }
    return {};
}

// Only the two listed kinds of sharing have text; both tell that removing the item frees no space.
std::string sharing(StorageSharing sharing) {
    switch (sharing) {
    case StorageSharing::hardLinked: return "linked, frees 0 bytes";
    case StorageSharing::sharedStorage: return "shared storage, frees 0 bytes";
    }
    return {};
}

// The sentence was already chosen when the SelectionRefusalText was built, so this only copies it
// out.
std::string refusal(const SelectionRefusalText& refusal) { return refusal.text; }

std::string cantTick(Text reason) { return join({"This can't be removed: ", reason, "."}); }

// Only the startup disk gets a suffix; any other volume keeps its name unchanged.
std::string volumeTitle(Text name, bool isStartupDisk) {
    return isStartupDisk ? join({name, " (startup disk)"}) : std::string(name);
}

// Puts the same "On " prefix before the volume name as the inline helper for the storage map's
// volume line.
std::string mapOnVolume(Text volume) { return join({"On ", volume}); }

// Confirmation, removal, put back and the action log

std::string confirmTitle(int64_t n, Text size) {
    return join({"Remove ", counted(n, "item", "items"), " (", size, ")?"});
}

// The verb follows the enable flag, and the item count carries its own noun.
std::string toggleTitle(bool enable, int64_t n) {
    return join({enable ? "Enable " : "Disable ", counted(n, "item", "items"), "?"});
}

// Only a count of exactly 1 takes the singular wording; every other count, zero included, takes
// the plural.
std::string disableHeader(int64_t n) {
    return n == 1 ? "Turn off — the file stays, and you can turn it on again"
                  : "Turn off — the files stay, and you can turn them on again";
}

std::string enableHeader(int64_t n) {
    return n == 1 ? "Turn on — it starts as usual from now on" : "Turn on — they start as usual from now on";
}

std::string toTrashHeader(int64_t n) {
    return n == 1 ? "Move to the Trash — you can put it back" : "Move to the Trash — you can put these back";
}

std::string quitAndContinue(Text apps) { return join({"Quit ", apps, " and Continue"}); }
std::string quitOnly(Text apps) { return join({"Quit ", apps}); }

std::string runningNote(Text apps) {
    return join({apps, " is running. If you continue without quitting, it and its files are skipped. Orvo Clean "
                       "never force-quits."});
}

// Both numbers go through digits, with no grouping and no noun, as in "Removing… 3 of 10".
std::string acting(int64_t done, int64_t total) { return join({"Removing… ", digits(done), " of ", digits(total)}); }

std::string actingInsideChecked(int64_t n) { return join({"Inside this item: ", counted(n, "file", "files"), " checked"}); }

// The noun follows the total rather than the done count, as in "2 of 5 files removed".
std::string actingInsideRemoved(int64_t done, int64_t total) {
    return join({"Inside this item: ", grouped(done), " of ", counted(total, "file", "files"), " removed"});
}

std::string doneCaption(int64_t n) { return join({counted(n, "item", "items"), " moved"}); }

// No noun is added, so the caption reads as a bare number followed by "put back".
std::string donePutBackCaption(int64_t n) { return join({grouped(n), " put back"}); }
std::string doneDeletedCaption(int64_t n) { return join({counted(n, "item", "items"), " deleted"}); }

// No number appears in this caption; n only decides between "item" and "items", so 1 with enable
// gives "item enabled" and 4 without it gives "items disabled".
std::string doneToggledCaption(bool enable, int64_t n) {
    return join({n == 1 ? "item" : "items", enable ? " enabled" : " disabled"});
}

// Each outcome of an action, including the skipped and failed ones, maps to the short phrase the
// action log and results show.
std::string outcome(Outcome outcome) {
    switch (outcome) {
    case Outcome::movedToTrash: return "Moved to the Trash";
    case Outcome::permanentlyDeleted: return "Permanently deleted";
    case Outcome::disabled: return "Disabled";
    case Outcome::enabled: return "Enabled";
    case Outcome::quarantined: return "Quarantined";
    case Outcome::evicted: return "Local copy removed (iCloud keeps the file)";
    case Outcome::held: return "Moved to the holding area";
    case Outcome::ran: return "Ran";
    case Outcome::reset: return "Permission reset";
    case Outcome::movedToRecentlyDeleted: return "Moved to Recently Deleted (Photos)";
    case Outcome::skippedChangedSinceScan: return "Skipped — changed since the scan";
    case Outcome::skippedInUse: return "Skipped — in use";
    case Outcome::skippedLocked: return "Skipped — locked";
    case Outcome::skippedNoTrash: return "Skipped — no Trash on that volume";
    case Outcome::failed: return "Failed";
    case Outcome::notProcessed: return "Not processed";
    case Outcome::putBack: return "Put back";
    case Outcome::putBackFailed: return "Couldn't put back";
    case Outcome::asked: return "Not confirmed";
    case Outcome::goneWithAnotherPath: return "Gone with the same file at another path";
    }
    return {};
}

std::string notPutBackMore(int64_t n) { return join({"And ", grouped(n), " more; View Log lists them all."}); }

// The problems clause appears only when problems is at least 1; handled is always shown, even when
// it is zero.
std::string announceActionDone(int64_t handled, int64_t problems) {
    return join({"Finished. ", grouped(handled), " done.",
                 problems >= 1 ? join({" ", grouped(problems), " skipped or failed."}) : std::string()});
}

std::string logNotAFile(Text path) {
    return join({"The action log at ", path, " isn't a plain file, so nothing was changed."});
}

std::string logNotFlushed(Text path) {
    return join({"The action log at ", path, " couldn't be written to the disk, so nothing more was changed."});
}

std::string revealUnanswered(Text folder) {
    return join({"No file manager answered, and nothing on this desktop opens folders, so “", folder,
                 "” can't be shown. Open it yourself to see the files."});
}

std::string logWriteFailed(Text error) {
    return join({"The action log couldn't be written (", error,
                 "), so Orvo Clean stopped. Put Back All on this screen still works."});
}

// Ignore list

std::string ignoredNow(int64_t n) {
    return join({"Added to your Ignore List — ", counted(n, "item", "items"), " hidden."});
}

std::string ignoreResetSectionTitle(Text tool) { return join({"Clear the Ignore List for ", tool, "?"}); }
std::string ignoreResetDone(Text path) { return join({"Cleared. A copy was saved to ", path, "."}); }

std::string ignoreRemoved(int64_t n) {
    return join({"Removed ", counted(n, "entry", "entries"), ". Items reappear at the next scan."});
}

std::string ignoreImported(int64_t n) { return join({"Imported ", counted(n, "entry", "entries"), "."}); }

std::string ignoreSaveFailed(Text reason) {
    return join({"The Ignore List couldn't be saved: ", reason,
                 " The list below keeps your changes, and the next change saves them again."});
}

std::string ignoreRefusedRoot(Text path) {
    return join({"“", path, "” can't be ignored: it is the top of the disk, so every scan would find nothing."});
}

std::string ignoreRefusedNul(Text path) {
    return join({"“", path, "” can't be ignored: its name holds a character no path can hold."});
}

// Names at most five refused paths, each in curly quotes, and counts the rest with andMore, so
// seven paths give five names followed by "… and 2 more". The leading count comes from n, not from
// the length of paths, and with an empty list the parentheses at the end stay empty.
std::string ignoreImportRefused(int64_t n, const std::vector<std::string>& paths) {
    std::string named;
    constexpr std::size_t shownAtMost = 5;
    // Only the first name goes without a leading comma, which keeps the list from starting with a
    // separator.
    for (std::size_t i = 0; i < paths.size() && i < shownAtMost; ++i) named += join({i ? ", “" : "“", paths[i], "”"});
    // The subtraction is done only when paths has more than five entries, so the unsigned
    // difference can't wrap below zero.
    if (paths.size() > shownAtMost) named += join({" ", andMore(static_cast<int64_t>(paths.size() - shownAtMost))});
    return join({counted(n, "entry was", "entries were"),
                 " not imported: a rule must name a full path, one that starts with “/”, and not the top of the disk (",
                 named, ")."});
}

std::string settingsSaveFailed(Text reason) {
    return join({"Your settings can't be saved: ", reason,
                 " Your changes hold until Orvo Clean quits, and each change tries again."});
}

std::string settingsUnreadable(Text file, Text keptAt) {
    return join({"The settings file “", file, "” couldn't be read, so Orvo Clean started with its default settings. "
                 "Your excluded folders and other choices are not in effect until you set them again. "
                 "The unreadable file was kept as “", keptAt, "”."});
}

std::string settingsUnreadableNotKept(Text file, Text reason) {
    return join({"The settings file “", file, "” couldn't be read, so Orvo Clean started with its default settings. "
                 "Your excluded folders and other choices are not in effect until you set them again. "
                 "The file couldn't be moved aside (", reason, "), so it stays where it is and your changes won't be saved."});
}

// Describes how far an ignore entry reaches, from a single item through a whole folder to an app
// matched by its identifier.
std::string ignoreKind(IgnoreEntry::Kind kind) {
    switch (kind) {
    case IgnoreEntry::Kind::exactPath: return "Only this item";
    case IgnoreEntry::Kind::folder: return "Folder and everything inside";
    case IgnoreEntry::Kind::app: return "App (by its identifier)";
    }
    return {};
}

std::string ignoreDownloadsFrom(Text source) { return join({"Ignore downloads from ", source}); }

} // namespace S
} // namespace orvo

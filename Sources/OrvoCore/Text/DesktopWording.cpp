// This desktop's wording of the texts that name another system's facilities.

#include "OrvoCore/Text/DesktopWording.hpp"
#include "OrvoCore/Text/Fixed/AppPermissions.hpp"
#include "OrvoCore/Text/Fixed/AppUpdates.hpp"
#include "OrvoCore/Text/Fixed/Apps.hpp"
#include "OrvoCore/Text/Fixed/CloudDownloads.hpp"
#include "OrvoCore/Text/Fixed/Downloads.hpp"
#include "OrvoCore/Text/Fixed/Duplicates.hpp"
#include "OrvoCore/Text/Fixed/Helper.hpp"
#include "OrvoCore/Text/Fixed/IgnoreList.hpp"
#include "OrvoCore/Text/Fixed/LargeOld.hpp"
#include "OrvoCore/Text/Fixed/MailAttachments.hpp"
#include "OrvoCore/Text/Fixed/Maintenance.hpp"
#include "OrvoCore/Text/Fixed/MenuBar.hpp"
#include "OrvoCore/Text/Fixed/Overview.hpp"
#include "OrvoCore/Text/Fixed/PhotosLibrary.hpp"
#include "OrvoCore/Text/Fixed/Privacy.hpp"
#include "OrvoCore/Text/Fixed/Reasons.hpp"
#include "OrvoCore/Text/Fixed/Reminder.hpp"
#include "OrvoCore/Text/Fixed/Removal.hpp"
#include "OrvoCore/Text/Fixed/Results.hpp"
#include "OrvoCore/Text/Fixed/Scanning.hpp"
#include "OrvoCore/Text/Fixed/Security.hpp"
#include "OrvoCore/Text/Fixed/SelfUpdate.hpp"
#include "OrvoCore/Text/Fixed/SimilarPhotos.hpp"
#include "OrvoCore/Text/Fixed/Snapshots.hpp"
#include "OrvoCore/Text/Fixed/Startup.hpp"
#include "OrvoCore/Text/Fixed/StorageMap.hpp"
#include "OrvoCore/Text/Fixed/SystemJunk.hpp"
#include "OrvoCore/Text/Fixed/TrashBins.hpp"
#include "OrvoCore/Text/Fixed/WipeDown.hpp"
#include "OrvoCore/Text/TextBuilding.hpp"


#include <algorithm>
#include <fmt/format.h>
#include <vector>

namespace orvo::S {

namespace {

// Facilities the desktop has under another name: Finder is the file manager,
// System Settings the desktop's Settings, "this Mac" this computer, Activity
// Monitor the system monitor, launch agents the startup items (autostart
// entries and systemd units), launchd the service manager, the App Store the
// package manager, Time Machine's local snapshots those of Timeshift and
// snapper, Spotlight's index the desktop's file search index (Tracker or
// Baloo). Facilities it lacks (iCloud Drive, Full Disk Access, the on-device
// model) are said to be not
// available on this system.
constexpr DesktopWording table[] = {
    // Results, removal and the action log
    {revealInFinder, "Show in File Manager"},
    {quickLook, "Preview"},
    {insightNote,
     "Answered on this computer by an on-device model; it can be wrong. Only the name, kind, size, location and "
     "dates were used, never the contents."},
    {quitPutBackBody, "Items not yet put back stay in the Trash, where the file manager can restore them."},
    {rNotCloudItem, "not a cloud file any more"},
    {rCloudKeeps, "the cloud keeps the file"},
    {rDownloadRequested, "download requested from the cloud"},

    // The name begins with a vowel sound.
    {ignoreImportFailed, "That file isn't an Orvo Clean Ignore List."},

    // File and content tools
    // No mail program here keeps a trash mailbox of its own as files, so the tool has none to show.
    {trashToolNote,
     "Shows how much the Trash holds on every disk and what's inside, and empties the ones you choose. Emptying "
     "deletes for good, after a confirmation that lists every item."},
    {trashMailTitle, "A mail program's deleted messages"},
    {trashMailReason, "The mail program keeps its own trash mailbox."},
    {trashMailProtected, "Managed by the mail program: empty it from the mail program"},
    {mailToolNote,
     "Not available on this system: no mail program here keeps attachments as files of their own (Thunderbird keeps "
     "them inside its mailboxes), so there is nothing to free."},
    {mailDownloadsReason, "A copy the mail program made when you opened an attachment; the message still holds the "
                          "original."},
    {mailAttachmentReason, "Cached from the mail server; the mail program downloads it again when you open the "
                           "message."},
    {mailPopKept, "POP account: its attachments exist only on this computer"},
    {mailLocalKept, "Local mailboxes exist only on this computer"},
    {privacyToolNote,
     "Clears browsing history, cookies, caches, autofill, last sessions and site storage per browser and profile "
     "(Chrome, Brave, Edge, Vivaldi, Chromium, Firefox). Each category is one item with its count. The browser must "
     "be quit first. A database goes to the Trash whole and a fresh copy without those entries takes its place, so "
     "Put Back All restores it; saved passwords are only counted."},
    {photosNote,
     "Not available on this system: there is no photos library service here, so there is no library to scan. "
     "Similar photos finds near-identical photos in the folders you choose."},
    {photosDenied, "The photos library is not available on this system."},
    {photosScopeNote,
     "Videos, the movie parts of motion photos and screenshots are left out. Photos only in the cloud are not "
     "downloaded: they are counted as not checked."},
    {photosConfirmBody,
     "The photos library asks once more, then moves them to its deleted items, from where it can put them back. "
     "Nothing is deleted for good by Orvo Clean."},
    {photosDoneCaption, "moved to the library's deleted items"},
    {photosRecentlyDeletedNote,
     "Put Back All doesn't apply here: a photo is recovered from the photos library's deleted items."},
    {photosRecentlyDeleted, "Deleted items (photos library)"},
    {similarStrictnessNote,
     "Photos are compared by image features Orvo Clean computes on this computer. Nothing leaves the computer, and "
     "the originals are never changed."},
    {cloudTool, "Cloud downloads"},
    {cloudToolNote, "Not available on this system: no file here is a cloud copy, so there is no local download to remove."},
    {cloudReason, "Downloaded on this computer; the cloud keeps the file, so removing the local copy frees the space."},
    {cloudTopLevel, "Cloud drive (top level)"},
    {cloudFixedScope, "Looks at the cloud drive folder. Files only in the cloud (placeholders) are counted, not listed."},
    {cloudNotSetUp, "Not available on this system: there is no cloud drive here, so there's nothing to free."},
    {evictHeader, "Remove the local copy — the cloud keeps the file"},
    {evictPutBackNote, "Put Back All asks the cloud to download these files again; the download runs in the background."},
    {downloadsToolNote,
     "Lists what has piled up in Downloads, grouped by the site and app it came from, what it is and how old it is. "
     "Sources come from the address browsers and download tools attach to a download; no browser files are read."},
    {downloadDateSource, "The date is the download date recorded with the file."},
    {largeAgeNote,
     "“Last opened” comes from the desktop's list of recently used files. When it doesn't name a file, the "
     "modification date is shown and labelled."},
    {largeToolNote,
     "Lists your biggest files and when you last opened them, so you can decide what to keep. The data folders "
     "programs keep in your home (.cache, .config, .local) and the Trash aren't included."},
    {dupMinimumNote, "Smaller files are skipped and counted."},
    {dupAlwaysSkipped, "Always skipped: the Trash."},
    {largeReasonModified,
     "Large. The desktop has no “last opened” date for it, so its modification date is shown."},
    {volPurgeableHelp, "Space the system frees by itself when needed. This system keeps no such space, so it is 0 here."},
    {nodeCloudOnly, "In the cloud only: not downloaded to this computer, so nothing here to remove."},
    {nodeHidden, "Hidden in the file manager."},
    {mapSystem, "file-system bookkeeping, used by the system"},
    {mapCloud, "stored in the cloud only: nothing on this computer to remove"},
    {mapLibrary, "a folder the system and apps rely on"},
    {systemJunkNote,
     "Caches and logs that apps and the system keep outside your account: caches in /var/cache (never the package "
     "manager's own, nor the folders services need to run), and only the old, rotated logs in /var/log. Items move to a holding area, from which Put Back "
     "returns them; each is deleted for good 7 days after it was moved there, or up to a day later if Put Back was "
     "asked for it on its last day."},
    {maintenanceNote,
     "Housekeeping tasks the system can run itself, one at a time, each after a confirmation. They don't remove "
     "your files."},
    {snapshotDeleteBody,
     "The tool that keeps it removes it for good and frees the space it alone holds; its other snapshots and any "
     "backups elsewhere are not touched. It can't be undone."},
    {snapshotsNote,
     "Timeshift and snapper keep local snapshots of this computer's disks. They are listed here by disk and date. "
     "Listing and deleting them needs the administrator helper; deleting one frees the space it alone holds."},
    {snapshotsHowFreed,
     "Timeshift and snapper remove old snapshots by themselves, keeping as many as their settings ask for."},
    {openTimeMachineSettings, "Open Backup Settings"},

    // Apps, startup items, security, permissions, the helper and updates
    {permissionsNote,
     "Which apps hold which privacy permissions, read from the desktop's permission store (never changed by Orvo "
     "Clean). Reset makes the desktop ask an app again; granting or refusing stays with the desktop."},
    {permSystemWideNote,
     "Only apps installed with Flatpak have permissions the desktop records; other apps are not listed. The "
     "desktop's Settings shows the complete picture."},
    {permResetBody,
     "The desktop forgets the app's answer and asks again the next time the app needs it. Nothing is granted or "
     "refused here."},
    {permOpenSettings, "Open in Settings"},
    {permNoBundle, "no app identifier: change it in Settings"},
    {permFallbackHeader, "Settings panes"},
    {permNeedsFDA, "the desktop's permission store can't be read"},
    {permFullDiskAccess, "Access to all files"}, // also fullDiskAccess
    {securityToolNote,
     "Checks every startup item and app by Orvo Clean's own rules: whether the package manager vouches for its "
     "program (unsigned, or changed since its package installed it), and whether it sits in a place no honest "
     "program uses. Findings can be quarantined (put aside, made non-executable, restorable) or moved to the Trash. "
     "Nothing about your files leaves the computer."},
    {whyRevoked, "Its developer's certificate was revoked."},
    {whyNotNotarized, "Signed with a developer identity but not notarized."},
    {securityRevocationNote,
     "Not available on this system: the package manager's records vouch for programs here, and nothing is looked "
     "up online."},
    {securityFixedScope,
     "Looks at the autostart and systemd unit folders, the desktop's applications folders, and the programs in "
     "~/.local/bin and the temporary folders."},
    {securityWatchNote,
     "While the panel icon is shown, new startup items, services and apps are checked as they appear and a "
     "notification names any that fail a check. Nothing is moved by the notification."},
    {securityWatchOff, "Some folders can't be read, so they can't be watched; new items there won't be reported."},
    {clamMissing,
     "ClamAV isn't installed (looked in /usr/local/bin and /usr/bin; Debian's package is clamav). Orvo Clean never "
     "installs or bundles it."},
    {updaterNote,
     "Lists your apps with their installed versions. Check Apps for Updates… asks each app's own update feed (when the "
     "app declares one) and, for apps from the package manager or Flatpak, what they offer, then shows what's newer "
     "and where to get it. Nothing connects until you press the button; Orvo Clean never downloads or installs "
     "apps."},
    {updaterConfirmBody,
     "This fetches the update feed of each app that declares one (from its vendor), reads the package lists already "
     "on this computer and asks Flatpak's remotes for their updates. Requests carry only the label \"OrvoClean\"; "
     "nothing about your files is sent and nothing is stored."},
    {updaterSourceAppStore, "Package manager"}, // also badgeAppStore
    {helperNote,
     "This needs Orvo Clean's administrator helper, a small part of the app that does a short, fixed list of system "
     "tasks for it. Setting it up asks once for an administrator's password."},
    {helperNeedsApproval, "Waiting for your approval: enter an administrator's password when the system asks for it."},
    {openLoginItems, "Open Autostart Folder"}, // also helperOpenSettings
    {appleAppProtected, "part of the operating system; it can't be removed here"},
    {appTraceNeedsAdmin,
     "needs admin: system-wide trace owned by root; show it in the file manager to remove it with administrator "
     "permission"},
    {startupFixedScope,
     "This tool always looks in your own autostart and systemd user unit folders and, read-only, in the folders for "
     "all users."},
    {loginItemsNote,
     "Only autostart entries and systemd units are listed here; programs that apps start some other way are not. The "
     "autostart folder holds the entries your session starts at login."},
    {startupUserCategory, "Your startup items"},
    {startupAllUsersCategory, "Startup items for all users"},
    {agentNoLabel, "This file isn't a readable startup item (it has no name), so it can't start anything."},
    {agentProgramMissing, "Its program isn't on this computer any more, so it can't run. You can remove it."},
    {agentApple, "part of the operating system"},
    {agentOnlyYours, "only your own startup items can be changed"},
    {agentDevNever, "development builds never change the real service manager"},

    // Menu bar, overview, check-up and the application
    {actionActivity, "System Monitor"},
    {openActivityMonitor, "Open System Monitor"},
    {networkQualityNote, "Runs speedtest-cli where it is installed; it connects to speedtest.net’s servers."},
    {hungAppsNeedAccessibility,
     "Not available on this system: nothing here tells whether an app’s windows answer, so this alert never shows."},
    {menuBarPrivacy,
     "Everything in the panel window is read on this computer. The only connection is the network test, which runs "
     "speedtest-cli (where it is installed) when you press its button and contacts speedtest.net’s servers."},
    // This desktop calls the place of the application's icon the panel (its tray).
    {menuBarTab, "Panel"},
    {showInMenuBar, "Show in the panel"},
    {devMenuPreview, "Panel (preview)"},
    {wipeDownLimitHint, "It also ends by itself after the time limit, or when the computer sleeps."},
    {wipeDownSystemShortcuts,
     "Switching to a text console (Ctrl+Alt+F1…) and the power button still work; the system handles them before "
     "any app. Orvo Clean doesn’t try to block them."},
    {trashNeedsAccess, "couldn't be read to measure"},
    {suggestLongUptime, "The computer hasn’t restarted in over two weeks. A restart frees memory that apps hold on to."},
    {suggestBigTrash, "The Trash holds over 1 GB. Emptying it in the file manager frees it."},
    {suggestNoFDA, "Some locations can’t be read with your account’s permissions, so they can’t be checked."},
    {reminderDenied, "No notification service answers on this desktop, so the reminder stays off."},
    {trashWatchOff, "The trashed-app prompt can't read your Trash to watch it; it is off until it can."},
    {updateVerifying, "Verifying SHA-256 checksum & signature…"},
    {updateReadOnlyLocation,
     "Orvo Clean is running from a read-only location. The verified release was copied to your Downloads folder and "
     "opened so you can install it by hand."},

    // Phrases of the text-building functions (S.hpp), and of what is built from them.
    {" not downloaded to this Mac, skipped", " not downloaded to this computer, skipped"}, // counts
    {"Needs Full Disk Access", "Not permitted by the system"},                              // notChecked
    {"Local copy removed (iCloud keeps the file)", "Local copy removed (the cloud keeps the file)"}, // outcome
    {"Data websites keep on this Mac (settings, offline content).",
     "Data websites keep on this computer (settings, offline content)."}, // privacyReason
    {" only in iCloud, not checked", " only in the cloud, not checked"},  // photosNotDownloaded
    {"Moved to Recently Deleted (Photos)", "Moved to deleted items (photos library)"}, // outcome
    {"In Downloads; macOS recorded no source for it.", "In Downloads; no source was recorded for it."}, // downloadReason
    {"Re-index Spotlight on the startup disk", "Re-index the desktop's file search"}, // maintenanceTitle
    {"Rebuilds Spotlight's index when search misses files. Indexing then runs in the background for a while.",
     "Rebuilds the file search index (Tracker's or Baloo's) when search misses files. Runs as you; indexing then "
     "runs in the background for a while."}, // maintenanceNoteFor
    {"Releases memory apps no longer use. The Mac may pause for a moment.",
     "Releases memory apps no longer use. The computer may pause for a moment."},
    {"The daily, weekly and monthly housekeeping scripts macOS ships (rotating logs, tidying temporary files).",
     "The daily, weekly and monthly housekeeping scripts the system ships (rotating logs, tidying temporary files)."},
    {" (snapshots and other items macOS can free by itself; not per snapshot)",
     " (snapshots and other items the system can free by itself; not per snapshot)"}, // snapshotsPurgeable
    {"Move Orvo Clean to the Trash from the Finder (",
     "Move Orvo Clean to the Trash from the file manager ("}, // uninstallAppStaysBody
    {". Each pane opens in System Settings.", ". Each pane opens in Settings."},         // permFallback
    {"A launch agent starts a program inside your Library folder: ",
     "A startup item starts a program inside your Library folder: "}, // whyLibraryProgram
    {"A launch agent that names ", "A startup item that names "},      // strongByAgent
    {"in your Library", "in your home folder"},                        // appReason, trashedAppBody and notes
    {"launchd couldn't load it (", "the service manager couldn't load it ("}, // launchdCouldntLoad
    {"launchd refused the change (", "the service manager refused the change ("}, // launchdRefused
    {"The Trash holds more than your limit. Finder’s Empty Trash frees it.",
     "The Trash holds more than your limit. Emptying it in the file manager frees it."}, // alertBody
    {" isn’t answering. Activity Monitor shows it; Orvo Clean never force-quits anything.",
     " isn’t answering. The system monitor shows it; Orvo Clean never force-quits anything."},
    {"macOS didn’t register Orvo Clean to open at login: ",
     "Orvo Clean couldn’t be set to open at login: "}, // openAtLoginRefused
    {". An unsigned test build can’t be registered.", "."},
};

// The texts' words are English: a byte outside ASCII is a curly quote, a dash
// or an ellipsis, which ends a word.
bool wordCharacter(char c) {
    // Comparing as unsigned keeps every byte of a multi-byte UTF-8 character above 127, outside
    // all three ranges, so such a byte never counts as part of a word and a phrase may end right
    // before a curly quote or a dash.
    const auto u = static_cast<unsigned char>(c);
    return (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z');
}

// The table's phrases, longest first, so that at any place the longest phrase
// that starts there wins over a shorter one it contains.
const std::vector<const DesktopWording*>& byLength() {
    // Built once, on the first call; the function-local static's initialisation is thread-safe in
    // C++, and the pointers aim into the static table, so they stay valid for the whole run.
    static const std::vector<const DesktopWording*> sorted = [] {
        std::vector<const DesktopWording*> made;
        for (const auto& entry : table) made.push_back(&entry);
        // Sorts by descending length of `text`. The stable sort keeps table order among equal
        // lengths, so if two entries had the same text, the earlier one would come first and win
        // in shown().
        std::stable_sort(made.begin(), made.end(),
                         [](const auto* a, const auto* b) { return a->text.size() > b->text.size(); });
        return made;
    }();
    return sorted;
}

// `phrase` stands at `at` in `text` as whole words: a letter or digit at either
// end of it does not run on into one of the text's.
bool standsAt(std::string_view text, std::size_t at, std::string_view phrase) {
    // Precondition: `at` is at most text.size(), or compare throws. A phrase that would run past
    // the end compares against a shorter piece, which differs, so it fails here without reading
    // out of bounds.
    if (text.compare(at, phrase.size(), phrase) != 0) return false;
    // The boundary test applies only when the phrase itself starts with a letter or digit; phrases
    // that open with a space, such as " only in the cloud, not checked", may follow anything.
    // Example: "in your Library" inside "within your Library" is refused, because 'h' comes before
    // its 'i'.
    if (wordCharacter(phrase.front()) && at > 0 && wordCharacter(text[at - 1])) return false;
    const std::size_t end = at + phrase.size();
    // The same test at the end: "in your Library" followed by "’s" still stands, since the curly
    // quote's first byte is not a word character, while a letter straight after "Library" would
    // refuse it.
    if (wordCharacter(phrase.back()) && end < text.size() && wordCharacter(text[end])) return false;
    return true;
}

} // namespace

// The span views the static table itself, in table order rather than by length, and stays valid
// for the program's lifetime.
std::span<const DesktopWording> desktopWordings() { return table; }

std::string snapshotHolds(std::string_view size) { return "holds " + std::string(size); }

// The identifier is inserted as given, between parentheses, with no quoting or escaping.
std::string launcherReason(std::string_view identifier) {
    return "A launcher in your applications folder. Its related files in your home folder are found by its "
           "identifier (" + std::string(identifier) + ") and name.";
}

// `keptAt` is the name the unreadable file was moved aside to; the text tells the user that the
// ignored items reappear until they are ignored again.
std::string ignoreListUnreadable(std::string_view file, std::string_view keptAt) {
    return "The Ignore List file “" + std::string(file) +
           "” couldn't be read. It was kept as “" + std::string(keptAt) +
           "”, and a new, empty Ignore List takes its place: items you ignored before show up in results again "
           "until you ignore them again.";
}

// Used when the file could not be moved aside either: `reason` is placed in parentheses
// mid-sentence, so it should read as a clause without its own final period.
std::string ignoreListUnreadableNotKept(std::string_view file, std::string_view reason) {
    return "The Ignore List file “" + std::string(file) + "” couldn't be read, and it couldn't be moved aside (" +
           std::string(reason) +
           "), so it stays where it is: items you ignored before show up in results, and nothing can be ignored "
           "until the file is repaired or removed and Orvo Clean is started again.";
}

std::string openToolNamed(std::string_view title) { return "Open " + std::string(title); }

// Chooses among four wordings by which counts are positive: any pending Put Back takes the first
// branch, whatever the other counts are. Otherwise only moves, only other actions, or both. The
// moves and the Put Backs are said to reach the action log after a restart, while other actions
// are said to show there as not confirmed.
std::string quitHelperBody(int64_t moves, int64_t others, int64_t putBacks) {
    // Exactly 1 gives the singular phrase with its article ("a move"); any other count, 0
    // included, gives the number and the plural ("0 moves", "3 moves").
    auto counted = [](int64_t n, std::string_view one, std::string_view many) {
        return n == 1 ? std::string(one) : std::to_string(n) + " " + std::string(many);
    };
    // Put Backs are listed between moves and other actions, and the Put Back part is always
    // present in this branch, so `parts` is never empty and parts[0] is valid.
    if (putBacks > 0) {
        // A Put Back may not have reached the helper yet (it waits its turn,
        // or for its move to be confirmed): its end is not promised.
        std::vector<std::string> parts;
        if (moves > 0) parts.push_back(counted(moves, "a move", "moves"));
        parts.push_back(counted(putBacks, "a Put Back", "Put Backs"));
        if (others > 0) parts.push_back(counted(others, "another action", "other actions"));
        std::string list = parts[0];
        // Parts after the first are joined with ", " except the last, which takes " and ".
        // Example: moves 2, putBacks 1, others 1 gives "2 moves, a Put Back and another action";
        // with only two parts the join is just " and ".
        for (std::size_t i = 1; i < parts.size(); ++i) list += (i + 1 == parts.size() ? " and " : ", ") + parts[i];
        std::string text = "The helper is still working on " + list + " you asked for.";
        // This sentence already explains when the log is written, so the Put Back sentence below
        // says "too" instead of repeating that condition; without moves, it carries the condition
        // itself.
        if (moves > 0)
            text += std::string(" What ") + (moves == 1 ? "the move" : "the moves") +
                    " did is written in the action log once Orvo Clean has started again and the helper answers.";
        text += std::string(" If Orvo Clean quits now, ") + (putBacks == 1 ? "the Put Back" : "the Put Backs") +
                " may not be carried out: what the helper put back is written in the action log " +
                (moves > 0 ? "too" : "once Orvo Clean has started again and the helper answers") +
                ", and what it didn't stays in the holding area, where Put Back still returns it.";
        // The other actions, unlike moves and Put Backs, never reach the action log, so they get
        // their own closing sentence whenever their count is positive.
        if (others > 0)
            text += std::string(" What ") + (others == 1 ? "the other action" : "the other actions") +
                    " did isn't written there, and the log shows " + (others == 1 ? "it" : "them") +
                    " as not confirmed.";
        return text;
    }
    // "It" versus "them" follows the total of moves and other actions: moves 1 and others 0 read
    // "finishes it", while moves 1 and others 1 reach the final branch, which always says "them".
    const bool single = moves + others == 1;
    const std::string it = single ? "it" : "them";
    if (others == 0)
        return "The helper is still working on " + counted(moves, "a move", "moves") +
               " you asked for. It finishes " + it + " even if Orvo Clean quits; what " + (single ? "it" : "they") +
               " did is written in the action log once Orvo Clean has started again and the helper answers.";
    // Reached only with no moves and no Put Backs, so every pending action is one the log will
    // show as not confirmed.
    if (moves == 0)
        return "The helper is still working on " + counted(others, "an action", "actions") +
               " you asked for. It finishes " + it + " even if Orvo Clean quits, but what " + (single ? "it" : "they") +
               " did then isn't written in the action log, which shows " + it + " as not confirmed.";
    // Both counts are at least 1 here, so the plural "them" is fixed, while each group picks its
    // own singular or plural article.
    return "The helper is still working on " + counted(moves, "a move", "moves") + " and " +
           counted(others, "another action", "other actions") +
           " you asked for. It finishes them even if Orvo Clean quits. What " + (moves == 1 ? "the move" : "the moves") +
           " did is written in the action log once Orvo Clean has started again and the helper answers; what " +
           (others == 1 ? "the other action" : "the other actions") +
           " did isn't written there, and the log shows " + (others == 1 ? "it" : "them") + " as not confirmed.";
}

// Zero has its own sentence instead of "0 items are"; exactly 1 takes "item is", and any other
// count takes "items are".
std::string systemJunkStillHeld(int64_t n) {
    if (n == 0) return "Nothing of this move is left in the holding area";
    return std::to_string(n) + (n == 1 ? " item is" : " items are") + " still in the holding area";
}

// Only exactly 1 takes the singular text; every other count, 0 included, gets the plural wording.
std::string systemJunkStillHeldNote(int64_t n) {
    if (n == 1)
        return "It is deleted for good 7 days after it was moved there, or up to a day later if its Put Back was "
               "asked for on its last day; Put Back All can return it until then.";
    return "They are deleted for good 7 days after they were moved there, or up to a day later for one whose Put "
           "Back was asked for on its last day; Put Back All can return them until then.";
}

namespace {
// Shared by the builders below for "1 item" or "N items"; systemJunkLeftOut's parameter of the
// same name hides it, so that function counts through textbuilding::counted instead.
std::string items(int64_t n) { return std::to_string(n) + (n == 1 ? " item" : " items"); }
} // namespace

// `size` is already formatted by the caller and is inserted unchanged; the text ends with an
// ellipsis because it is shown while the move runs.
std::string systemJunkMoving(int64_t n, std::string_view size) {
    return "Moving " + items(n) + " (" + std::string(size) + ") into the holding area…";
}

std::string snapshotDeleting(std::string_view name) { return "Deleting the snapshot " + std::string(name) + "…"; }

// The "›" is the same arrow the other texts use to name a Settings path; `size` arrives already
// formatted.
std::string largeSizeFloor(std::string_view size) {
    return "Only files and packages of at least " + std::string(size) +
           " are listed; Settings › Large & old files sets that size.";
}

// Three outcomes: both flags give the snapper and Timeshift reasons joined by ", and"; snapper
// alone gives the snapper reason; any case without snapper, both flags false included, gives the
// Timeshift reason.
std::string snapshotsNothingListed(bool timeshift, bool snapper) {
    constexpr std::string_view none = "No local snapshots: ";
    constexpr std::string_view noConfiguration = "snapper has no configuration";
    constexpr std::string_view notSetUp = "Timeshift isn't set up or keeps none on its backup device";
    if (timeshift && snapper)
        return std::string(none) + std::string(noConfiguration) + ", and " + std::string(notSetUp) + ".";
    if (snapper) return std::string(none) + std::string(noConfiguration) + ", so it keeps none.";
    return std::string(none) + std::string(notSetUp) + ".";
}

// {:.1f} rounds to one decimal place, so 12.06 seconds reads "in 12.1 s."
std::string snapshotDeleted(std::string_view name, double seconds) {
    // fmt ignores the C locale: the point stays a point, as in the other timings.
    return fmt::format("Deleted the snapshot {} in {:.1f} s.", name, seconds);
}

// Used when deletion finds the snapshot absent; the text puts this down to something deleting it
// after the list was shown.
std::string snapshotAlreadyGone(std::string_view name) {
    return "The snapshot " + std::string(name) + " was already gone: something else deleted it after the list was shown.";
}

// Worded as uncertain because the helper never answered; `n` decides "it" or "them", and the same
// Put Back is offered either way.
std::string systemJunkNotConfirmed(int64_t n, std::string_view size) {
    return "A move of " + items(n) + " (" + std::string(size) + ") got no answer. The helper may have moved " +
           (n == 1 ? "it" : "them") + ": Put Back returns whatever it holds of this move.";
}

// The mirror of the move text: the helper may have put the items back, so Put Back returns only
// what it still holds.
std::string systemJunkPutBackNotConfirmed(int64_t n, std::string_view size) {
    return "A Put Back of " + items(n) + " (" + std::string(size) + ") got no answer. The helper may have put " +
           (n == 1 ? "it" : "them") + " back: Put Back returns whatever it still holds of this move.";
}

// Shown while a Put Back waits for its move to be confirmed; the item count is only used to choose
// "this item" or "these items".
std::string putBackWaitsForMove(int64_t n) {
    return std::string("Put Back waits for the helper to finish moving ") + (n == 1 ? "this item" : "these items") +
           " into the holding area, then goes ahead by itself.";
}

// An absent count, or one below 1, gives the short sentence alone. Example: 3 gives "The Put Back
// wasn't carried out: the 3 items are still in the holding area, and Put Back All returns them."
std::string putBackNotCarriedOut(std::optional<int64_t> stillHeld) {
    constexpr std::string_view notDone = "The Put Back wasn't carried out";
    if (!stillHeld || *stillHeld < 1) return std::string(notDone) + ".";
    const bool one = *stillHeld == 1;
    return std::string(notDone) + ": " + (one ? "the item is" : "the " + items(*stillHeld) + " are") +
           " still in the holding area, and Put Back All returns " + (one ? "it." : "them.");
}

// When exactly one item is involved in total, it is named by `onlyPath` instead of counted.
// Otherwise, back 3 and failed 2 gives "From an earlier move, 3 items were put back, 2 couldn't
// be."; back 0 still says "0 items were put back".
std::string earlierMovePutBack(int64_t back, int64_t failed, std::string_view onlyPath) {
    const std::string earlier = "From an earlier move, ";
    if (back + failed == 1)
        return earlier + std::string(onlyPath) + (back == 1 ? " was put back." : " couldn't be put back.");
    std::string text = earlier + items(back) + (back == 1 ? " was" : " were") + " put back";
    if (failed > 0) text += ", " + std::to_string(failed) + " couldn't be";
    return text + ".";
}

// `path` names the one item put back; the failed clause is added only when some did fail, worded
// like the one in earlierMovePutBack.
std::string putBackOne(std::string_view path, int64_t failed) {
    std::string text = std::string(path) + " was put back";
    if (failed > 0) text += ", " + std::to_string(failed) + " couldn't be";
    return text + ".";
}

// A count of exactly 1 gives singular wording throughout; any other value gets the counted plural
// form.
std::string putBackUnansweredNotBack(int64_t stillHeld) {
    const bool one = stillHeld == 1;
    return "The Put Back got no answer, and " +
           (one ? std::string("the item wasn't") : "the " + items(stillHeld) + " weren't") + " put back: " +
           (one ? "it is" : "they are") + " still in the holding area, and Put Back All returns " + (one ? "it." : "them.");
}

// Without `folder` the sentence speaks of "other folders". Parts come in a fixed order: items with
// their size, folders too full to measure, then entries not looked at. Only positive counts
// appear.
std::string systemJunkLeftOut(std::optional<std::string_view> folder, int64_t items, std::string_view size,
                              int64_t notExamined, bool unread, int64_t unmeasured) {
    using textbuilding::counted;
    std::string text = folder ? "Left out in " + std::string(*folder) + ":" : std::string("Left out in other folders:");
    std::vector<std::string> parts;
    if (items > 0) parts.push_back(counted(items, "item", "items") + " (" + std::string(size) + ")");
    if (unmeasured > 0) parts.push_back(counted(unmeasured, "folder", "folders") + " too full to measure");
    if (notExamined > 0) parts.push_back(counted(notExamined, "entry", "entries") + " not looked at");
    for (std::size_t i = 0; i < parts.size(); ++i)
        text += (i == 0 ? " " : i + 1 == parts.size() ? " and " : ", ") + parts[i];
    if (!parts.empty()) text += ".";
    // The wording follows `folder`: one named folder is "It", the combined line is "Some".
    if (unread) text += folder ? " It holds more entries than were read." : " Some hold more entries than were read.";
    return text;
}

// Unlike putBackNotCarriedOut, this always counts the items, including when `n` is 1 ("1 item").
std::string systemJunkNotPutBack(int64_t n, std::string_view size) {
    return "Put Back didn't return " + items(n) + " (" + std::string(size) + "): " + (n == 1 ? "it is" : "they are") +
           " still in the holding area.";
}

// Used when an unanswered move is confirmed afterwards; the items are reported as being in the
// holding area.
std::string systemJunkConfirmedLate(int64_t n, std::string_view size) {
    return "The helper confirmed later: " + items(n) + " (" + std::string(size) + ") " + (n == 1 ? "is" : "are") +
           " in the holding area.";
}

// `error` is expected to be a full sentence, since the uncertainty note is appended after one
// space.
std::string helperNotConfirmed(std::string_view error) {
    return std::string(error) + " It isn't known whether it was done; the action log shows it as not confirmed.";
}

// `why` sits inside parentheses, and the text states that nothing was done so a retry is harmless.
std::string helperBusy(std::string_view why) {
    return "The helper was too busy to take the request (" + std::string(why) +
           "), so nothing was done. Try again in a moment.";
}

// A period is added unless `reason` already ends with one, so the sentence never ends with "..".
// An empty reason ends the text in ": ."
std::string helperRefused(std::string_view reason) {
    std::string text = "The helper refused the request, so nothing was done: " + std::string(reason);
    if (!text.ends_with('.')) text += '.';
    return text;
}

// Puts the snapshot's name before the shared not-confirmed wording, so the error text keeps its
// own sentence form.
std::string snapshotNotConfirmed(std::string_view name, std::string_view error) {
    return "Deleting the snapshot " + std::string(name) + ": " + helperNotConfirmed(error);
}

// Rewrites a text by swapping every table phrase that stands as whole words for its desktop
// wording. Example: "Kept in your Library." becomes "Kept in your home folder.", because "in your
// Library" has a space before it and a period after it.
std::string shown(std::string_view text) {
    // Most texts hold none of the phrases: find that out first, and keep only
    // those present for the replacing pass.
    std::vector<const DesktopWording*> present;
    // A plain substring test that ignores word boundaries: a phrase found only inside a longer
    // word passes this filter but is refused by standsAt below. `present` keeps the longest-first
    // order of byLength().
    for (const auto* entry : byLength())
        if (text.find(entry->text) != std::string_view::npos) present.push_back(entry);
    if (present.empty()) return std::string(text);
    std::string out;
    out.reserve(text.size());
    // Walks the text once, byte by byte. Since the position skips past each replaced phrase, a
    // replacement is never scanned again and two matches never overlap.
    for (std::size_t at = 0; at < text.size();) {
        // find_if returns the first entry in `present` that stands here, which is the longest one,
        // so a longer phrase is preferred over a shorter phrase starting at the same byte.
        const auto match = std::find_if(present.begin(), present.end(),
                                        [&](const auto* entry) { return standsAt(text, at, entry->text); });
        if (match != present.end()) {
            out += (*match)->desktop;
            at += (*match)->text.size();
        } else {
            // No phrase stands here, so one byte is copied unchanged; a multi-byte UTF-8 character
            // passes through one byte at a time and stays intact.
            out += text[at++];
        }
    }
    return out;
}

} // namespace orvo::S

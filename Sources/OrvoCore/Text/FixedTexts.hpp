/*
 * Holds every fixed text as a compile-time std::string_view in namespace orvo::S, grouped by
 * screen under banner comments. There is no code here, so nothing runs and no state is shared.
 * Each constant is an inline variable, so every translation unit that includes the header refers
 * to the same object. size() counts bytes, not characters: under a UTF-8 execution character set,
 * each "…", "—" or "›" adds three bytes. The values come in a few shapes: title-case labels, full
 * sentences with a stop, lowercase fragments without a stop, suffixes that start with a space, and
 * "…" commands paired with a plain confirming word.
 */
#pragma once
// Every fixed user-visible text of Orvo Clean, by area. Each value is the
// final English text, character for character: "…", "—", "–", "·", "›",
// curly quotes and leading spaces are part of the text (callers append the
// leading-space members to another text). Constants live in the program image:
// no initialisation at run time, safe from any thread.
//
// Members whose plain name is taken by a text-building function of the same
// table carry a trailing underscore.

#include <string_view>

namespace orvo::S {

// ===== Scanning, results, removal and the action log =====

// Scope and scanning
inline constexpr std::string_view scopeTitle = "What to scan";
// The "…" is one character: under UTF-8, size() is 13 bytes for the 11 visible characters of this
// value (10 ASCII bytes plus 3 for the ellipsis).
inline constexpr std::string_view addFolder = "Add Folder…";
inline constexpr std::string_view removeLocation = "Remove";
inline constexpr std::string_view scan = "Scan";
// The text promises that scanning changes nothing; it stays true for a tool only as long as none
// of its scan steps write.
inline constexpr std::string_view scanHelp = "Look through the chosen locations. Nothing is changed by a scan.";
// A full sentence ending in a stop, while otherTaskRunning below is a label without one; the two
// shapes are not interchangeable in a sentence.
inline constexpr std::string_view noScope = "Choose at least one folder or volume to scan.";
inline constexpr std::string_view otherTaskRunning = "Another scan is running";
// The colon separates the problem from the two ways out: choosing the place again or removing it.
inline constexpr std::string_view scanPlaceMissing = "A place to scan isn't there: choose it again or remove it.";
// The em dash and its two spaces are part of the value; under UTF-8 the value is 31 bytes for 29
// characters (11 + 1 + 3 + 1 + 15).
inline constexpr std::string_view unavailable = "Unavailable — choose it again";
// The "…" after "OrvoTest-" is shown as written; it stands for the rest of a volume name only in
// the text.
inline constexpr std::string_view devScopeOnly = "Development build: only test volumes (OrvoTest-… or OrvoLab) can be scanned.";
inline constexpr std::string_view scanning = "Scanning…";
inline constexpr std::string_view stop = "Stop";
// This title, stopScanBody and keepScanning read as one dialog: the question, what stopping keeps,
// and the choice to go on; stop is the word for the other choice.
inline constexpr std::string_view stopScanTitle = "Stop scanning?";
inline constexpr std::string_view stopScanBody = "Results so far will be kept as a partial result.";
inline constexpr std::string_view keepScanning = "Keep Scanning";

// Results
inline constexpr std::string_view partialScan = "Partial scan — stopped before it finished";
// Pairs with freshnessNote, which gives the one-hour age this text refers to; only the wording
// lives here, not the age test.
inline constexpr std::string_view outOfDate = "These results may be out of date.";
inline constexpr std::string_view rescan = "Scan Again";
inline constexpr std::string_view newScan = "New Scan";
inline constexpr std::string_view notCheckedHeader = "Not checked";
// Differs from nothingFoundButGaps in whether any location went unchecked; this one says every
// chosen location was looked through.
inline constexpr std::string_view nothingFound = "Nothing found in the chosen locations.";
inline constexpr std::string_view nothingFoundButGaps = "Nothing found in the locations that could be read. Some locations weren't checked.";
inline constexpr std::string_view all = "All";
inline constexpr std::string_view search = "Search names and paths";
inline constexpr std::string_view sortBy = "Sort by";
inline constexpr std::string_view sortSize = "Size";
inline constexpr std::string_view sortName = "Name";
inline constexpr std::string_view sortModified = "Date modified";
inline constexpr std::string_view sortOrder = "Order";
// A single check-mark character, 3 bytes under UTF-8, used as a column title with no words.
inline constexpr std::string_view tickColumn = "✓";
inline constexpr std::string_view ascending = "Ascending";
inline constexpr std::string_view descending = "Descending";
// Same text as sortName, kept as a separate constant so a column title and a sort choice can be
// reworded apart.
inline constexpr std::string_view colName = "Name";
inline constexpr std::string_view colLocation = "Location";
// Same text as sizeOnDisk, while logicalSize is the bare "Size"; these labels are how the two
// figures are told apart.
inline constexpr std::string_view colSize = "Size on disk";
inline constexpr std::string_view colModified = "Modified";
inline constexpr std::string_view selectNone = "Select None";
inline constexpr std::string_view selectAllInGroup = "Select All in This Group";
// The "…" form for a command that leads to a confirmation; moveToTrash, without it, is the
// confirming word.
inline constexpr std::string_view moveToTrashEllipsis = "Move to Trash…";
inline constexpr std::string_view details = "Details";
inline constexpr std::string_view revealInFinder = "Reveal in Finder";
inline constexpr std::string_view quickLook = "Quick Look";
inline constexpr std::string_view copyPath = "Copy Path";
inline constexpr std::string_view select = "Select";
inline constexpr std::string_view deselect = "Deselect";
// nodeLocked quotes this title inside curly quotes, so a change here must be copied there by hand.
inline constexpr std::string_view includeLocked = "Include Locked Item";
// The em dash splits what the item is from why it can't be removed.
inline constexpr std::string_view system = "System item — can't be removed";
inline constexpr std::string_view locked = "Locked";
inline constexpr std::string_view created = "Created";
inline constexpr std::string_view modified = "Modified";
inline constexpr std::string_view lastOpened = "Last opened";
inline constexpr std::string_view sizeOnDisk = "Size on disk";
// The bare word stands for the logical size here, although sortSize has the same text for a sort
// choice.
inline constexpr std::string_view logicalSize = "Size";
inline constexpr std::string_view whyFound = "Why it's listed";

// Explanation prompt
inline constexpr std::string_view insightAsk = "What is this file?";
// States which facts about a file go to the model and that contents never do; the sentence is true
// only while the prompt holds to that list.
inline constexpr std::string_view insightNote = "Answered on this Mac by Apple's on-device model; it can be wrong. Only the name, kind, size, location and dates were used, never the contents.";
inline constexpr std::string_view insightThinking = "Asking the on-device model…";

// Confirmation
inline constexpr std::string_view toTrashHeader = "Move to the Trash — you can put these back";
inline constexpr std::string_view permanentHeader = "Permanently delete — this can't be undone";
// For a volume without a Trash; includeNoTrash is the choice that lets those items go into
// permanent deletion.
inline constexpr std::string_view noTrashHeader = "No Trash on this volume — would be permanently deleted";
inline constexpr std::string_view includeNoTrash = "Include these items";
inline constexpr std::string_view lockedHeader = "Locked items you chose to include";
inline constexpr std::string_view cancel = "Cancel";
inline constexpr std::string_view moveToTrash = "Move to Trash";
// permanentNote quotes these words in curly quotes as the confirmation's wording, so the two must
// stay the same.
inline constexpr std::string_view permanentlyDelete = "Permanently Delete";

// Removal in progress, completion and put back
inline constexpr std::string_view stopActionTitle = "Stop now?";
// Says what stopping keeps: items already handled stay where they went, and the rest are
// untouched.
inline constexpr std::string_view stopActionBody = "Items already handled stay where they are. The rest won't be touched.";
inline constexpr std::string_view keepGoing = "Keep Going";
inline constexpr std::string_view doneTitle = "Finished";
inline constexpr std::string_view showInTrash = "Show in Trash";
inline constexpr std::string_view putBackAll = "Put Back All";
// The question for putting back a whole action; putBackNote then limits it to items still in the
// Trash.
inline constexpr std::string_view putBackConfirm = "Put every item from this action back where it was?";
inline constexpr std::string_view putBackNote = "Only items still in the Trash can be put back.";
inline constexpr std::string_view viewLog = "View Log";
inline constexpr std::string_view backToResults = "Back to Results";
inline constexpr std::string_view done = "Done";
inline constexpr std::string_view copyProblems = "Copy Problems";
inline constexpr std::string_view openPrivacySettings = "Open Privacy Settings";
// Each quit dialog is a title question plus a body naming what is lost; quit is their shared
// confirming word.
inline constexpr std::string_view quitScanTitle = "Quit while scanning?";
inline constexpr std::string_view quitScanBody = "The results found so far will be lost.";
inline constexpr std::string_view quitActionTitle = "Quit while removing items?";
inline constexpr std::string_view quitActionBody = "The remaining items won't be processed. Items already handled stay where they are.";
inline constexpr std::string_view quit = "Quit";
inline constexpr std::string_view quitPutBackTitle = "Quit while putting items back?";
// Unlike the two bodies before it, this one points to Finder as the way to finish putting items
// back.
inline constexpr std::string_view quitPutBackBody = "Items not yet put back stay in the Trash, where Finder can put them back.";
// The quit question once the work it asked about has ended while it was open.
inline constexpr std::string_view quitDoneTitle = "Quit Orvo Clean?";
// Takes the place of quitScanBody once the scan has ended while the question was open;
// quitWorkDoneBody does the same for removal and put back.
inline constexpr std::string_view quitScanDoneBody = "The scan has finished. Its results will be lost.";
inline constexpr std::string_view quitWorkDoneBody = "The work has finished: nothing is left unprocessed.";

// Action log
inline constexpr std::string_view logTitle = "Action Log";
inline constexpr std::string_view logTime = "Time";
inline constexpr std::string_view logTool = "Tool";
inline constexpr std::string_view logItem = "Item";
inline constexpr std::string_view logResult = "Result";
inline constexpr std::string_view logDetails = "Details";
// The value contains spaces, so any shell command built from it must quote it; its ".csv" ending
// matches the format named by exportCSV.
inline constexpr std::string_view logFileName = "Orvo Clean log.csv";
// A title-case word that can stand as one choice of the retention picker introduced by
// logRetention.
inline constexpr std::string_view forever = "Forever";
inline constexpr std::string_view ok = "OK";
inline constexpr std::string_view exportCSV = "Export CSV…";
inline constexpr std::string_view allOutcomes = "All outcomes";
inline constexpr std::string_view pendingRefusedTitle = "Moves cut short are not finished";
// Ends in a colon so that text placed after it completes the sentence; chmod 700 gives the owner
// read, write and execute (7) and group and others nothing (0, 0).
inline constexpr std::string_view pendingRefusedBody = "Others may write in the folder where moves are written down, so nothing in it is trusted. Make it yours alone (chmod 700) and open Orvo Clean again:";
// A full sentence with a stop, for a log that holds no entries.
inline constexpr std::string_view logEmpty = "No actions recorded yet.";

// Settings: general and exclusions
inline constexpr std::string_view settingsGeneral = "General";
inline constexpr std::string_view settingsExclusions = "Exclusions";
inline constexpr std::string_view permanentToggle = "Permanently delete regenerable caches";
// Quotes permanentlyDelete's text, "Permanently Delete", in curly quotes; the two change together.
inline constexpr std::string_view permanentNote = "Off by default. When on, caches that apps rebuild automatically are deleted instead of moved to the Trash, after a confirmation that says “Permanently Delete”. Everything else always goes to the Trash.";
inline constexpr std::string_view logRetention = "Keep the action log for";
// The one hour is wording only; the age test it describes isn't set in this table.
inline constexpr std::string_view freshnessNote = "Results older than one hour are marked as possibly out of date.";
inline constexpr std::string_view builtInExclusions = "Never scanned (built in)";
inline constexpr std::string_view yourExclusions = "Never scanned (yours)";
inline constexpr std::string_view addExclusion = "Add…";

// Ignore List
inline constexpr std::string_view ignoreListTab = "Ignore List";
// ignoreHere and ignoreEverywhere name the two reaches of an ignore; ignoreItem and ignoreFolder
// name the two extents.
inline constexpr std::string_view ignoreHere = "Ignore in This Tool";
inline constexpr std::string_view ignoreEverywhere = "Ignore in All Tools";
inline constexpr std::string_view ignoreItem = "This Item";
// Title case even though it is a clause, in the way a menu item is written.
inline constexpr std::string_view ignoreFolder = "The Folder It's In, and Everything Inside";
inline constexpr std::string_view undo = "Undo";
// A title-case noun phrase naming the change, not a sentence.
inline constexpr std::string_view ignoreUndoName = "Ignore List Change";
inline constexpr std::string_view showIgnoreList = "Show Ignore List";
inline constexpr std::string_view ignoreSearch = "Search the Ignore List";
inline constexpr std::string_view ignoreSectionEmpty = "Nothing ignored";
inline constexpr std::string_view ignoreResetSection = "Reset…";
inline constexpr std::string_view ignoreResetAll = "Reset All…";
inline constexpr std::string_view ignoreResetAllTitle = "Clear the whole Ignore List?";
// Says a copy is saved before the list is cleared; ignoreImport is the way to bring that copy
// back.
inline constexpr std::string_view ignoreResetNote = "A copy of the list is saved first, next to the action log, so you can import it to restore.";
inline constexpr std::string_view ignoreResetConfirm = "Clear";
inline constexpr std::string_view ignoreAddHelp = "Add files or folders to ignore";
inline constexpr std::string_view ignoreRemoveHelp = "Remove from the Ignore List (Undo is available)";
inline constexpr std::string_view ignoreImport = "Import…";
inline constexpr std::string_view ignoreExport = "Export…";
inline constexpr std::string_view ignoreImportFailed = "That file isn't a Orvo Clean Ignore List.";
// A full sentence for a list file that couldn't be read, separate from ignoreImportFailed, which
// rejects a file's content.
inline constexpr std::string_view ignoreUnavailable = "The Ignore List file couldn't be read.";
inline constexpr std::string_view ignoreHow = "Ignore";
inline constexpr std::string_view ignoreWhere = "In";
inline constexpr std::string_view ignoreAddButton = "Add to Ignore List";
inline constexpr std::string_view ignoreAppNote = "Apps chosen with “Folder and everything inside” are ignored by their identifier, so they stay ignored if moved.";
// Lowercase single words with no stop, meant to sit inside a longer line about an entry.
inline constexpr std::string_view ignoreAdded = "added";
inline constexpr std::string_view ignoreFrom = "from";

// Reasons recorded with outcomes and unchecked locations
inline constexpr std::string_view rStoppedBefore = "stopped before this item";
// Reasons are lowercase fragments with no stop, so each can follow an item name or another reason.
inline constexpr std::string_view rAppInUse = "its app is in use";
inline constexpr std::string_view rAppNotMoved = "kept because its app wasn't moved";
inline constexpr std::string_view rProtected = "protected location";
inline constexpr std::string_view rCantToggle = "this item can't be turned off or on";
// Close to rAppInUse: this one names a running app holding the item, while rAppInUse names the
// item's own app.
inline constexpr std::string_view rInUse = "in use by a running app";
inline constexpr std::string_view rNoTrash = "this volume has no Trash";
// A refusal of permanent deletion, unlike rPermanentlyDeleted, which reports that it was done.
inline constexpr std::string_view rPermanentNotPermitted = "permanent deletion not permitted for this item";
inline constexpr std::string_view rPermanentlyDeleted = "permanently deleted";
// From here to rModified, each reason names one way the item now differs from what the scan saw.
inline constexpr std::string_view rPathChanged = "its path now goes through a link";
inline constexpr std::string_view rKindChanged = "changed between a file and a folder since the scan";
inline constexpr std::string_view rContainsMount = "contains a mounted volume";
inline constexpr std::string_view rLockedInside = "contains a locked item";
// The item has vanished; rNotInTrash is the put-back counterpart for an item gone from the Trash.
inline constexpr std::string_view rGone = "no longer exists";
inline constexpr std::string_view rLink = "replaced by a link";
inline constexpr std::string_view rSizeChanged = "size changed since scan";
inline constexpr std::string_view rModified = "modified since scan";
inline constexpr std::string_view rNotInTrash = "no longer in the Trash";
// For put back: the Trash holds something under the recorded name, but not the item that was moved
// there.
inline constexpr std::string_view rTrashNameReused = "a different item now has this name in the Trash";
// Says the item was not processed, and ties that to the action log failing to be written.
inline constexpr std::string_view rLogFailed = "not processed: the action log couldn't be written";
inline constexpr std::string_view rAgentStopped = "stopped for this session";
// For put back: the original place is now taken by something else.
inline constexpr std::string_view rOccupied = "something else is now at the original location";
// Lowercase like the rest, even when it stands for a whole location that couldn't be listed.
inline constexpr std::string_view rCouldNotEnumerate = "could not enumerate";
inline constexpr std::string_view rNotAvailable = "not available on this system";
// Two refusals for duplicate removal: no copy would be left, or the copy meant to stay has changed
// or is gone.
inline constexpr std::string_view rNoCopyStays = "no other copy would stay";
inline constexpr std::string_view rKeptCopyChanged = "the copy that would stay has changed or is gone";
// Three cloud outcomes: no longer a cloud file, iCloud keeps it, or a download was asked for.
inline constexpr std::string_view rNotCloudItem = "not an iCloud file any more";
inline constexpr std::string_view rCloudKeeps = "iCloud keeps the file";
inline constexpr std::string_view rDownloadRequested = "download requested from iCloud";
// Refusals reported from the administrator helper: a path outside its list, invalid arguments, or
// a command that couldn't start.
inline constexpr std::string_view rHelperNotInCatalog = "not in the system junk list";
inline constexpr std::string_view rHelperBadArguments = "refused: not a valid snapshot or volume";
inline constexpr std::string_view rHelperCouldntStart = "the command couldn't start";

// ===== File and content tools =====

// Trash bins
inline constexpr std::string_view trashTool = "Trash bins";
inline constexpr std::string_view trashToolNote = "Shows how much the Trash holds on every disk and what's inside, and empties the ones you choose. Emptying deletes for good, after a confirmation that lists every item; Mail's deleted messages are shown but left to Mail.";
inline constexpr std::string_view trashCategory = "Trash";
inline constexpr std::string_view trashYours = "Your Trash";
// Says nothing can be put back after emptying; nothingToPutBack says the same for permanent
// deletion.
inline constexpr std::string_view trashReason = "Moved to the Trash by you or an app. Emptying deletes it for good; nothing can be put back.";
inline constexpr std::string_view trashMailTitle = "Mail's deleted messages";
inline constexpr std::string_view trashMailReason = "Mail keeps its own trash mailbox.";
// The colon splits who manages the mailbox from where to act.
inline constexpr std::string_view trashMailProtected = "Managed by Mail: empty it from Mail's Mailbox menu";
inline constexpr std::string_view trashEmptyEllipsis = "Empty…";
inline constexpr std::string_view insideHeader = "Inside";
inline constexpr std::string_view oldestItem = "Oldest item";
inline constexpr std::string_view nothingToPutBack = "Permanently deleted items can't be put back.";

// Mail attachments
inline constexpr std::string_view mailTool = "Mail attachments";
// Limits removal to attachment copies and server-cached attachments; mailPopKept and mailLocalKept
// give the two cases that are kept.
inline constexpr std::string_view mailToolNote = "Frees the space Mail's downloaded attachments take: the copies made when you opened an attachment, and the attachments cached for IMAP and Exchange accounts, whose originals stay on the server. Everything goes to the Trash; Mail downloads an attachment again when you open its message.";
inline constexpr std::string_view mailDownloads = "Mail Downloads";
inline constexpr std::string_view mailAccount = "Account cache";
inline constexpr std::string_view mailDownloadsReason = "A copy Mail made when you opened an attachment; the message still holds the original.";
inline constexpr std::string_view mailAttachmentReason = "Cached from the mail server; Mail downloads it again when you open the message.";
// A lowercase badge, unlike the title-case badges of other tools.
inline constexpr std::string_view badgeChanged = "changed";
// Lowercase fragments with a colon before the reason, each saying why an account's attachments are
// kept.
inline constexpr std::string_view mailPopKept = "POP account: its attachments exist only on this Mac";
inline constexpr std::string_view mailLocalKept = "On My Mac mailboxes exist only on this Mac";
inline constexpr std::string_view mailAccountUnknown = "account type unknown";

// Privacy
inline constexpr std::string_view privacyTool = "Privacy";
// Names eight browsers and says saved passwords are only counted; privacyPasswordsProtected
// repeats that rule on the item itself.
inline constexpr std::string_view privacyToolNote = "Clears browsing history, cookies, caches, autofill, last sessions and site storage per browser and profile (Safari, Chrome, Brave, Edge, Arc, Vivaldi, Chromium, Firefox). Each category is one item with its count. The browser must be quit first. A database goes to the Trash whole and a fresh copy without those entries takes its place, so Put Back All restores it; saved passwords are only counted.";
inline constexpr std::string_view privacyByCategory = "By category";
inline constexpr std::string_view privacyHistoryAndDownloads = "History and downloads list";
inline constexpr std::string_view badgeSync = "syncs";
inline constexpr std::string_view privacyPasswordsProtected = "Counted only: saved passwords are never removed";
// A lowercase badge for a database replaced by a copy without the cleared entries.
inline constexpr std::string_view privacyFreshCopy = "fresh copy in place";

// Photos library
inline constexpr std::string_view photosTool = "Photos library";
// States 30 days, as photosConfirmBody and photosRecentlyDeletedNote do; the three texts change
// together.
inline constexpr std::string_view photosNote = "Finds near-identical photos inside your Photos library (resized, re-saved, slightly edited, burst shots) and suggests which one of each set to keep. Deleting goes through Photos itself: the photos land in Recently Deleted, where Photos can put them back for 30 days.";
inline constexpr std::string_view photosAccessHeader = "Access";
inline constexpr std::string_view photosAccessOK = "Orvo Clean can read your Photos library and ask Photos to delete.";
inline constexpr std::string_view photosAllow = "Allow Access to Photos";
// Uses "›" between settings levels; each "›" is one character and 3 bytes under UTF-8.
inline constexpr std::string_view photosDenied = "Access to Photos was refused. You can allow it in System Settings › Privacy & Security › Photos.";
inline constexpr std::string_view photosOpenSettings = "Open Photos Settings";
inline constexpr std::string_view photosScope = "What to scan";
inline constexpr std::string_view photosAll = "All photos";
// Photos held only in iCloud are counted as not checked rather than listed.
inline constexpr std::string_view photosScopeNote = "Videos, Live Photo movies and screenshots are left out. Photos only in iCloud are not downloaded: they are counted as not checked.";
// A lowercase caption with no stop that reads after a count, for example "3 sets of similar
// photos".
inline constexpr std::string_view photosSetsCaption = "sets of similar photos";
// A title-case command that leaves one photo per set unselected: the one marked by badgeSuggested.
inline constexpr std::string_view photosSelectAllButSuggested = "Select All but Suggested";
// The "…" form of photosConfirmButton.
inline constexpr std::string_view photosDelete = "Delete in Photos…";
inline constexpr std::string_view photosConfirmBody = "Photos asks once more, then moves them to its Recently Deleted album, where they stay for 30 days and can be put back from Photos. Nothing is deleted for good by Orvo Clean.";
inline constexpr std::string_view photosConfirmButton = "Delete in Photos";
inline constexpr std::string_view photosDeleting = "Asking Photos…";
// A lowercase caption after a count, in the same shape as photosSetsCaption.
inline constexpr std::string_view photosDoneCaption = "moved to Recently Deleted";
inline constexpr std::string_view photosRecentlyDeletedNote = "Put Back All doesn't apply here: open Photos › Recently Deleted to recover a photo within 30 days.";
// Names the Photos album in its own words, with the app in parentheses.
inline constexpr std::string_view photosRecentlyDeleted = "Recently Deleted (Photos)";
inline constexpr std::string_view openPhotos = "Open Photos";
inline constexpr std::string_view photosNothingFound = "No similar photos found";

// Similar photos
inline constexpr std::string_view similarTool = "Similar photos";
inline constexpr std::string_view similarToolNote = "Finds photos that are near-identical (resized, re-saved, slightly edited, burst shots) in the folders you choose, and suggests which one of each set to keep. Removal goes to the Trash.";
// These three badges are lowercase words, unlike the title-case badges of other tools.
inline constexpr std::string_view badgeSuggested = "suggested to keep";
inline constexpr std::string_view badgeBlurry = "blurry";
inline constexpr std::string_view badgeIdenticalCopy = "identical copy";
inline constexpr std::string_view keepSuggested = "Keep the Suggested Photo";
inline constexpr std::string_view keepLargest = "Keep the Largest";
inline constexpr std::string_view keepSmallest = "Keep the Smallest";
// Worded for creation date; the duplicate-file keepNewest and keepOldest choose by modification
// date and carry other names.
inline constexpr std::string_view keepNewestCreated = "Keep the Newest";
inline constexpr std::string_view keepOldestCreated = "Keep the Oldest";
// Lead-in for the strictness control; similarStrictnessNote says the comparison stays on the Mac.
inline constexpr std::string_view similarStrictness = "How alike two photos must be";
inline constexpr std::string_view similarStrictnessNote = "Photos are compared with the image features macOS computes on this Mac. Nothing leaves the Mac, and the originals are never changed.";

// iCloud downloads
inline constexpr std::string_view cloudTool = "iCloud downloads";
// Says nothing goes to the Trash or is deleted from iCloud; evictPutBackNote describes put back as
// a new download.
inline constexpr std::string_view cloudToolNote = "Large iCloud Drive files that are downloaded on this Mac. Remove Download frees the local space while iCloud keeps the file; it comes back as a placeholder you can download again, and Put Back All asks for the download right away. Nothing goes to the Trash and nothing is deleted from iCloud.";
inline constexpr std::string_view cloudReason = "Downloaded on this Mac; iCloud keeps the file, so removing the local copy frees the space.";
inline constexpr std::string_view cloudTopLevel = "iCloud Drive (top level)";
// In the text, placeholders are counted, not listed.
inline constexpr std::string_view cloudFixedScope = "Looks at iCloud Drive. Files only in iCloud (placeholders) are counted, not listed.";
// A path into System Settings with "›" separators, like photosDenied.
inline constexpr std::string_view cloudNotSetUp = "iCloud Drive isn't turned on on this Mac, so there's nothing to free here. Turn it on in System Settings › your name › iCloud › iCloud Drive.";
inline constexpr std::string_view evictEllipsis = "Remove Download…";
inline constexpr std::string_view evictButton = "Remove Download";
// An em dash header for the confirmation, worded like toTrashHeader.
inline constexpr std::string_view evictHeader = "Remove the local copy — iCloud keeps the file";
inline constexpr std::string_view evictPutBackNote = "Put Back All asks iCloud to download these files again; the download runs in the background.";

// Downloads tidy-up
inline constexpr std::string_view downloadsTool = "Downloads tidy-up";
inline constexpr std::string_view downloadsToolNote = "Lists what has piled up in Downloads, grouped by the site and app it came from, what it is and how old it is. Sources come from the information macOS attaches to downloads; no browser files are read.";
// Placeholders for when a download's source site or app isn't recorded.
inline constexpr std::string_view downloadsUnknownSite = "Unknown site";
inline constexpr std::string_view downloadsUnknownApp = "Unknown app";
// Four facet names, each "By" plus a noun in title case.
inline constexpr std::string_view facetByApp = "By app";
inline constexpr std::string_view facetBySite = "By site";
inline constexpr std::string_view facetByKind = "By kind";
inline constexpr std::string_view facetByAge = "By age";
inline constexpr std::string_view kindInstaller = "Installers";
// A lowercase badge, using the same word as the state selectInstalledInstallers refers to.
inline constexpr std::string_view badgeInstalled = "installed";
inline constexpr std::string_view selectInstalledInstallers = "Select Installers Already Installed";
inline constexpr std::string_view downloadsIgnoredSources = "Downloads sources you ignore";
// Quotes a command title that itself ends in "…", inside curly quotes.
inline constexpr std::string_view downloadsNoIgnoredSources = "None yet. In a download’s details, choose “Ignore downloads from …”.";
// The two date-source texts are full sentences; the second says the creation date stands in when
// no download date is recorded.
inline constexpr std::string_view downloadDateSource = "The date is the download date macOS recorded.";
inline constexpr std::string_view createdDateSource = "The date is the file’s creation date (no download date recorded).";
inline constexpr std::string_view downloadedColumn = "Downloaded";

// User junk
inline constexpr std::string_view junkTool = "User junk";
inline constexpr std::string_view junkToolNote = "Finds caches, logs and developer and AI tool leftovers in your own account, only in the locations Orvo Clean knows (Settings shows them). Caches go to the Trash unless you turn on permanent deletion for caches in Settings.";
// A full sentence naming the fixed scope; startupFixedScope and cloudFixedScope do the same for
// their tools.
inline constexpr std::string_view fixedScope = "This tool always looks in your home folder.";
inline constexpr std::string_view junkLocationsHeader = "Locations User junk looks in";
// Title-case badges; recentlyUsedBadge is appended after one, so "Cache" becomes "Cache · recently
// used".
inline constexpr std::string_view badgeCache = "Cache";
inline constexpr std::string_view badgeLog = "Log";
inline constexpr std::string_view badgeBuild = "Build product";
inline constexpr std::string_view badgeUserData = "Your data";
inline constexpr std::string_view badgeOldVersion = "Old version";
// Appended after a title, so "Log" becomes "Log — small items".
inline constexpr std::string_view smallItemsSuffix = " — small items";
inline constexpr std::string_view recentlyUsedBadge = " · recently used";
// Begins with a space and ends with a stop, so it follows a reason that already ends with a stop
// and leaves one space between the two sentences; it states 24 hours.
inline constexpr std::string_view recentlyUsedReason = " Recently used: something inside changed in the last 24 hours.";

// Large and old files
inline constexpr std::string_view largeTool = "Large & old files";
// Names two places left out: the Library folder and the Trash.
inline constexpr std::string_view largeToolNote = "Lists your biggest files and when you last opened them, so you can decide what to keep. Your Library folder and the Trash aren't included.";
inline constexpr std::string_view largeAgeSource = "Age is based on";
// The choices for largeAgeSource; the first falls back to the modification date when the
// last-opened date is unknown.
inline constexpr std::string_view ageLastOpened = "Last opened (modified if unknown)";
inline constexpr std::string_view ageModified = "Last modified";
// Quotes "Last opened" in curly quotes; the same words are the texts of colAge and lastOpened.
inline constexpr std::string_view largeAgeNote = "“Last opened” comes from Spotlight. When macOS doesn't know it, the modification date is shown and labelled.";
inline constexpr std::string_view largeAgeFilter = "Only list items untouched for";
// The choice of largeAgeFilter that sets no age limit.
inline constexpr std::string_view anyAge = "Any age";
inline constexpr std::string_view selectedGroup = "Selected";
inline constexpr std::string_view colAge = "Last opened";
inline constexpr std::string_view colKind = "Kind";
inline constexpr std::string_view sortAge = "Date last opened";
// Shown for a missing date, in title case, unlike the lowercase snapshotDateUnknown.
inline constexpr std::string_view unknownDate = "Unknown";
// Two reasons that tell which date is shown; by its own words, the second covers items with no
// last-opened date.
inline constexpr std::string_view largeReasonOpened = "Large, and not opened since the date shown.";
inline constexpr std::string_view largeReasonModified = "Large. macOS has no “last opened” date for it, so its modification date is shown.";
inline constexpr std::string_view byKind = "By kind";
inline constexpr std::string_view bySize = "By size";
inline constexpr std::string_view byLastOpened = "By last opened";
inline constexpr std::string_view byLastModified = "By last modified";
// By its wording, "and over" puts exactly 1 GB in this bucket, and the en dash in the next label
// marks a range.
inline constexpr std::string_view size1G = "1 GB and over";
inline constexpr std::string_view size500M = "500 MB – 1 GB";
// Four age buckets, from over a year down to the last month, with en dashes in the ranges.
inline constexpr std::string_view ageYear = "Over a year ago";
inline constexpr std::string_view age6to12 = "6–12 months ago";
inline constexpr std::string_view age1to6 = "1–6 months ago";
inline constexpr std::string_view ageRecent = "Within the last month";
// A lowercase fragment that sends the user to another tool by the name held in appsTool.
inline constexpr std::string_view largeAppProtected = "apps are removed with Apps & leftovers, which also finds their leftover files";
// Lead-in for a size threshold, with the value shown after it.
inline constexpr std::string_view largeThreshold = "List files of at least";

// Storage map
inline constexpr std::string_view mapTool = "Storage map";
inline constexpr std::string_view mapToolNote = "Shows where space goes on a disk or in a folder, largest first. Open folders to look deeper; tick what you want to move to the Trash.";
inline constexpr std::string_view chooseDiskOrFolder = "Choose Disk or Folder…";
inline constexpr std::string_view measureNote = "Sizes are size on disk (the space files take). Each item's details also show its logical size.";
// The three volume labels are single title-case words; volPurgeableHelp explains the third.
inline constexpr std::string_view volCapacity = "Capacity";
inline constexpr std::string_view volAvailable = "Available";
inline constexpr std::string_view volPurgeable = "Purgeable";
inline constexpr std::string_view volPurgeableHelp = "Space macOS frees by itself when needed (for example, local snapshots and caches it manages). It can't be removed here.";
inline constexpr std::string_view mapMeasured = "Measured in this map";
inline constexpr std::string_view mapUnmeasured = "Not measured";
inline constexpr std::string_view mapUnmeasuredHelp = "Used space this map couldn't measure: system areas that are never scanned, folders that couldn't be read, and other users' files. It isn't free space.";
inline constexpr std::string_view colItems = "Items";
inline constexpr std::string_view showHidden = "Show Hidden Files";
inline constexpr std::string_view goBack = "Back";
inline constexpr std::string_view goForward = "Forward";
inline constexpr std::string_view openFolder = "Open Folder";
inline constexpr std::string_view mapEmptyFolder = "Nothing here takes space on disk";
inline constexpr std::string_view sharedHelp = "Shares storage with another file: freeing it may free less than its size.";
inline constexpr std::string_view mapReason = "Chosen in the storage map.";
inline constexpr std::string_view mapStaysReason = "Can't be moved with its folder, so it stays.";
inline constexpr std::string_view staysHeader = "Stays where it is (can't be moved with its folder)";
// By the text, such a node adds 0 bytes, so a hard-linked file counts once in the map's totals.
inline constexpr std::string_view nodeCountedElsewhere = "Another path to a file already counted in this map, so it adds 0 bytes here.";
inline constexpr std::string_view nodeCloudOnly = "In the cloud only: not downloaded to this Mac, so nothing here to remove.";
inline constexpr std::string_view nodeHidden = "Hidden in Finder.";
inline constexpr std::string_view nodeLocked = "Locked. Tick it only after choosing “Include Locked Item”.";
inline constexpr std::string_view nodeLinked = "Other paths lead to this same file (hard links), so removing this one frees nothing.";
inline constexpr std::string_view mapSystem = "file-system bookkeeping, used by macOS";
inline constexpr std::string_view mapCloud = "stored in the cloud only: nothing on this Mac to remove";
inline constexpr std::string_view mapUnreadable = "couldn't be read, so it can't be checked";
inline constexpr std::string_view mapRoot = "the folder being mapped";
inline constexpr std::string_view mapSystemLocation = "a system location";
inline constexpr std::string_view mapDiskTop = "the top of a disk";
inline constexpr std::string_view mapHome = "your home folder";
inline constexpr std::string_view mapHomeFolder = "a standard folder of your home";
inline constexpr std::string_view mapLibrary = "a folder macOS and apps rely on";
// The last of the place fragments; each is lowercase with no stop.
inline constexpr std::string_view mapOtherUser = "another user's files";

// Duplicate files
inline constexpr std::string_view dupTool = "Duplicate files";
// Defines a duplicate as equal contents, whatever the names or dates.
inline constexpr std::string_view dupToolNote = "Finds files and bundles whose contents are exactly the same, whatever their names or dates. Choose the folders to compare.";
inline constexpr std::string_view dupMinimum = "Ignore files smaller than";
// By the text, bundles are compared at any size despite dupMinimum; anySize is the choice that
// turns the minimum off.
inline constexpr std::string_view dupMinimumNote = "Smaller files are skipped and counted. Bundles (apps, packages) are compared at any size.";
inline constexpr std::string_view anySize = "Compare every size";
inline constexpr std::string_view dupSkipHeader = "Skip while comparing";
inline constexpr std::string_view dupSkipHidden = "Hidden files";
// Lists the places never compared, whatever the skip choices.
inline constexpr std::string_view dupAlwaysSkipped = "Always skipped: the Trash, photo and music libraries, and cloud files that aren't downloaded.";
// The keep commands work on every group or on one; the choices below each keep one copy by a rule.
inline constexpr std::string_view keepInAll = "Keep One Copy in Every Group";
inline constexpr std::string_view keepInThis = "Keep One Copy in This Group";
inline constexpr std::string_view keepNewest = "Keep the Most Recently Modified";
inline constexpr std::string_view keepOldest = "Keep the Oldest Modified";
inline constexpr std::string_view keepShortestPath = "Keep the Copy with the Shortest Path";
// The "…" marks a choice that asks for a folder first.
inline constexpr std::string_view keepInsideFolder = "Keep the Copy Inside a Folder…";
inline constexpr std::string_view allCopiesMenu = "Remove All Copies of This File…";
// A dialog for selecting every copy: the question, the body and the confirming button; the body
// says the copies go to the Trash.
inline constexpr std::string_view allCopiesTitle = "Select every copy, including the last one?";
inline constexpr std::string_view allCopiesBody = "No copy of this file will be left in the chosen locations. They go to the Trash, so you can put them back.";
inline constexpr std::string_view allCopiesConfirm = "Select All Copies";
// Worded like staysHeader, with the kept copy named in parentheses.
inline constexpr std::string_view keptHeader = "Stays where it is (the copy you keep)";
inline constexpr std::string_view kindFilter = "Kind";
inline constexpr std::string_view allKinds = "All kinds";
// The Kind column's words for a folder and for a log, which their extension doesn't tell.
inline constexpr std::string_view kindFolder = "Folder";
inline constexpr std::string_view kindLog = "Log";
// A full sentence for a kind of file that no program on the computer opens.
inline constexpr std::string_view noProgramOpensFile = "No program on this computer opens this kind of file.";
inline constexpr std::string_view locationFilter = "Location";
inline constexpr std::string_view allLocations = "All locations";
inline constexpr std::string_view storage = "Storage";
inline constexpr std::string_view contentHash = "Content fingerprint";
// Three texts for hard links (a reason, a category and a fragment); each says removing one frees 0
// bytes.
inline constexpr std::string_view dupLinkedReason = "Another path to the same file. Removing one frees 0 bytes.";
inline constexpr std::string_view dupLinkedCategory = "Linked files";
inline constexpr std::string_view dupLinkedProtected = "a link to the same file, not a copy: removing it frees 0 bytes";
// Lowercase fragments for items refused when their content is checked again.
inline constexpr std::string_view dupUnreadable = "couldn't be read to re-check its content";
inline constexpr std::string_view dupChanged = "content changed since scan";

// File list
inline constexpr std::string_view fileListTool = "File list";
// A category label; fileListReason, below it, has no final stop.
inline constexpr std::string_view fileListBookkeeping = "File-system bookkeeping";
inline constexpr std::string_view fileListReason = "In the chosen folder";

// Test files (development builds)
inline constexpr std::string_view devTool = "Test files (development)";
// Says the development tool lists every file in a test volume.
inline constexpr std::string_view devToolNote = "Lists every file in a test volume. Used to check the shared scan, review and removal steps.";

// System junk and holding area
inline constexpr std::string_view systemJunkTool = "System junk";
// States 7 days, as systemJunkConfirmBody and systemJunkHeldNote do; a change to the period must
// change all three.
inline constexpr std::string_view systemJunkNote = "Caches and logs that apps and macOS keep outside your account: third-party caches in /Library/Caches (never Apple's), logs in /Library/Logs, and only the old, rotated logs in /private/var/log. Items move to a holding area, from which Put Back returns them; it empties itself after 7 days.";
inline constexpr std::string_view systemJunkConfirmBody = "They stay in Orvo Clean's holding area for 7 days, then are deleted for good. Put Back returns them until then.";
// The "…" form; systemJunkHoldButton is the confirming word.
inline constexpr std::string_view systemJunkHoldEllipsis = "Move to Holding…";
inline constexpr std::string_view systemJunkHoldButton = "Move to Holding";
inline constexpr std::string_view systemJunkHeldNote = "They are deleted for good after 7 days. Put Back All returns them now.";
inline constexpr std::string_view holdingEmpty = "Empty Holding…";
// A colon before the state, with the cause in parentheses: a helper that didn't answer.
inline constexpr std::string_view holdingNotKnown = "Holding area: not known (the helper didn't answer)";
inline constexpr std::string_view holdingAskAgain = "Try Again";
// Says emptying ends Put Back for what was held.
inline constexpr std::string_view holdingEmptyBody = "This can't be undone; Put Back won't be possible any more.";

// Maintenance
inline constexpr std::string_view maintenanceTool = "Maintenance";
// Says tasks run one at a time, each after a confirmation.
inline constexpr std::string_view maintenanceNote = "Housekeeping tasks macOS can run itself, one at a time, each after a confirmation. They don't remove your files.";
inline constexpr std::string_view maintenanceRun = "Run…";
// The confirmation's button acts at once: no ellipsis.
inline constexpr std::string_view maintenanceConfirmRun = "Run";
// The straight quotes are written as \" escapes, unlike the curly quotes used elsewhere in the
// table.
inline constexpr std::string_view maintenanceOpenWith = "Rebuild the \"Open With\" list";
// Says the task runs as the user and needs no helper.
inline constexpr std::string_view maintenanceOpenWithNote = "Removes duplicate and stale apps from the Open With menu. Runs as you; no helper needed.";
// Where flushing the DNS cache found no cache running, and where no search indexer runs for the user.
inline constexpr std::string_view maintenanceNothingToFlush = "Nothing to flush: no DNS cache runs on this computer.";
// A task that nothing on this system can do.
inline constexpr std::string_view maintenanceNotAvailable = "Not available on this system.";
// Begins with the words of maintenanceNotAvailable and adds the reason after a colon, naming two
// indexers.
inline constexpr std::string_view maintenanceNoIndexer = "Not available on this system: no file search indexer (Tracker or Baloo) runs for you here.";

// Local snapshots
inline constexpr std::string_view snapshotDelete = "Delete…";
// Says only the copy on this Mac is removed and that this can't be undone.
inline constexpr std::string_view snapshotDeleteBody = "Time Machine keeps its backups on the backup disk; this removes only the copy on this Mac and frees its space. It can't be undone.";
inline constexpr std::string_view snapshotsTool = "Local snapshots";
inline constexpr std::string_view snapshotsNote = "Time Machine keeps local snapshots on APFS volumes between backups. They are listed here by date. Deleting one needs the administrator helper and frees its space on this Mac; your backups on the backup disk are not touched.";
// The 24 hours and the oldest-first order describe how macOS removes snapshots by itself, not this
// tool.
inline constexpr std::string_view snapshotsHowFreed = "macOS removes local snapshots by itself when the disk needs space, oldest first, and keeps the last 24 hours’ worth where it can.";
inline constexpr std::string_view snapshotsRefresh = "Refresh";
inline constexpr std::string_view openTimeMachineSettings = "Open Time Machine Settings";
inline constexpr std::string_view snapshotsNone = "No local snapshots.";
// A lowercase fragment that stands in for a date that couldn't be read.
inline constexpr std::string_view snapshotDateUnknown = "date unknown";
// Uses a curly apostrophe, so a search for the straight "didn't" won't find it.
inline constexpr std::string_view snapshotsToolFailed = "The snapshot tool didn’t answer.";
// The helper's refusals of a deletion: the snapshot the request names is not
// the one that was listed; the snapshot tools are running for another request
// for longer than a request waits; Timeshift was started outside Orvo Clean.
inline constexpr std::string_view snapshotChanged = "This snapshot has changed since the list was shown; nothing was deleted.";
inline constexpr std::string_view snapshotToolsBusy = "the snapshot tools are busy with another call; try again";
// A full sentence, while snapshotToolsBusy is a lowercase fragment; both ask the user to try
// again.
inline constexpr std::string_view timeshiftAlreadyRunning = "Another instance of Timeshift is running; try again when it has finished.";

// ===== Apps, startup items, security and the administrator helper =====

// App permissions
inline constexpr std::string_view permissionsTool = "App permissions";
// Says the privacy list is read and never changed, and that Reset only makes macOS ask again.
inline constexpr std::string_view permissionsNote = "Which apps hold which privacy permissions, read from your own account's privacy list (never changed by Orvo Clean). Reset makes macOS ask an app again; granting or refusing stays with macOS.";
// Names four permissions kept system-wide that aren't read here.
inline constexpr std::string_view permSystemWideNote = "Accessibility, Full Disk Access, Screen Recording and Input Monitoring are also kept system-wide; that list needs administrator rights and isn't read here. System Settings shows the complete picture.";
// Fifteen permission names follow in title case, ending with permDeveloperTools.
inline constexpr std::string_view permCamera = "Camera";
inline constexpr std::string_view permMicrophone = "Microphone";
inline constexpr std::string_view permScreenRecording = "Screen Recording";
inline constexpr std::string_view permAccessibility = "Accessibility";
inline constexpr std::string_view permFilesAndFolders = "Files and Folders";
inline constexpr std::string_view permContacts = "Contacts";
inline constexpr std::string_view permCalendars = "Calendars";
inline constexpr std::string_view permReminders = "Reminders";
inline constexpr std::string_view permPhotos = "Photos";
inline constexpr std::string_view permLocation = "Location";
inline constexpr std::string_view permAutomation = "Automation";
inline constexpr std::string_view permInputMonitoring = "Input Monitoring";
inline constexpr std::string_view permBluetooth = "Bluetooth";
inline constexpr std::string_view permSpeech = "Speech Recognition";
inline constexpr std::string_view permDeveloperTools = "Developer Tools";
// Three lowercase state words for a permission.
inline constexpr std::string_view permAllowed = "allowed";
inline constexpr std::string_view permDenied = "denied";
inline constexpr std::string_view permLimited = "limited";
// The "…" form of permResetButton.
inline constexpr std::string_view permReset = "Reset…";
inline constexpr std::string_view permResetButton = "Reset";
inline constexpr std::string_view permResetBody = "macOS forgets the app's answer and asks again the next time the app needs it. Nothing is granted or refused here.";
inline constexpr std::string_view permOpenSettings = "Open in System Settings";
// A fragment with a colon before where to act.
inline constexpr std::string_view permNoBundle = "no app identifier: change it in System Settings";
inline constexpr std::string_view permNone = "No permissions recorded for this account.";
inline constexpr std::string_view permFallbackHeader = "System Settings panes";
// Two fragments for a privacy list that couldn't be read: no Full Disk Access, or a layout this
// version doesn't expect.
inline constexpr std::string_view permNeedsFDA = "reading the privacy list needs Full Disk Access";
inline constexpr std::string_view permLayoutChanged = "the privacy list isn't in the layout this version expects";
inline constexpr std::string_view refresh = "Refresh";
// Same text as fullDiskAccess in the overview section.
inline constexpr std::string_view permFullDiskAccess = "Full Disk Access";

// Security check
inline constexpr std::string_view securityTool = "Security check";
// Lists six kinds of finding and two ways to act on one: quarantine or the Trash.
inline constexpr std::string_view securityToolNote = "Checks the signature of every startup item and app with Apple's code-signing API, and where each program sits, by Orvo Clean's own rules: unsigned, ad-hoc, not notarized, invalid, revoked, or in a place no honest program uses. Findings can be quarantined (put aside, made non-executable, restorable) or moved to the Trash. Nothing about your files leaves the Mac.";
// Ten check titles follow, each a title-case noun phrase.
inline constexpr std::string_view checkUnsignedProgram = "Unsigned program";
inline constexpr std::string_view checkUnsignedApp = "Unsigned app";
inline constexpr std::string_view checkInvalid = "Invalid or modified signature";
inline constexpr std::string_view checkRevoked = "Revoked certificate";
inline constexpr std::string_view checkAdHoc = "Ad-hoc signature";
inline constexpr std::string_view checkNotNotarized = "Not notarized";
inline constexpr std::string_view checkMissingProgram = "Missing program";
inline constexpr std::string_view checkHiddenProgram = "Hidden program";
inline constexpr std::string_view checkTemporaryProgram = "Program in a temporary folder";
inline constexpr std::string_view checkLibraryProgram = "Program inside your Library";
// Four full sentences that each explain one finding.
inline constexpr std::string_view whyUnsigned = "It carries no code signature, so nothing says who made it or whether it was changed.";
inline constexpr std::string_view whyAdHoc = "It is signed without a developer identity (as development builds are), so nothing says who made it.";
inline constexpr std::string_view whyRevoked = "Its developer's certificate was revoked by Apple.";
inline constexpr std::string_view whyNotNotarized = "Signed with a Developer ID but not notarized by Apple.";
// A lowercase fragment for a step taken before an item is moved.
inline constexpr std::string_view agentUnloaded = "unloaded first";
inline constexpr std::string_view quarantineEllipsis = "Quarantine…";
inline constexpr std::string_view quarantineButton = "Quarantine";
// An em dash header that explains quarantine in three parts: put aside, made non-executable,
// restorable.
inline constexpr std::string_view quarantineHeader = "Quarantine — put aside, made non-executable, restorable with Put Back All";
inline constexpr std::string_view securityRevocation = "Check whether developer certificates were revoked";
// Says the setting is off by default and what may be contacted when it is on.
inline constexpr std::string_view securityRevocationNote = "Off by default. When on, macOS may contact Apple's certificate service while verifying a signature. That is macOS checking a certificate, not a lookup of your files; with it off, nothing leaves the Mac.";
inline constexpr std::string_view securityFixedScope = "Looks at the launch agent and daemon folders and the Applications folders. Login items that apps register directly with macOS can't be listed.";
inline constexpr std::string_view securityWatch = "Watch for new startup items and apps";
// Says a notification never moves anything.
inline constexpr std::string_view securityWatchNote = "While the menu bar item is shown, new launch agents, daemons and apps are checked as they appear and a notification names any that fail a check. Nothing is moved by the notification.";
inline constexpr std::string_view securityWatchOff = "Some folders can't be watched without Full Disk Access; new items there won't be reported.";
inline constexpr std::string_view clamNote = "ClamAV is a separate program you installed; Orvo Clean runs it as you, over the same folders, and never downloads its database. Keep it updated with freshclam.";
// Names the two folders, in parentheses, where the program was looked for.
inline constexpr std::string_view clamMissing = "ClamAV isn't installed (looked in /opt/homebrew/bin and /usr/local/bin). Orvo Clean never installs or bundles it.";
// Three titles, each with its source in parentheses.
inline constexpr std::string_view checkClam = "Known malware (ClamAV)";
inline constexpr std::string_view checkKnownMalware = "Known malware (rule match)";
inline constexpr std::string_view checkSuspiciousRule = "Suspicious (rule match)";
// A credit line naming the rule set, its licence and the matcher's licence in one paragraph.
inline constexpr std::string_view rulesCredit = "Known-malware rules: signature-base by Florian Roth (Nextron Systems), used under the Detection Rule License 1.1 and matched on this computer with YARA (BSD-3). Nothing is looked up online.";

// App updates
inline constexpr std::string_view updaterTool = "App updates";
// Says nothing connects until the button is pressed.
inline constexpr std::string_view updaterNote = "Lists your apps with their installed versions. Check for Updates… asks each app's own update feed (when the app declares one) and, for App Store apps, Apple's public lookup, then shows what's newer and where to get it. Nothing connects until you press the button; Orvo Clean never downloads or installs apps.";
// Same text as checkForUpdates in the self-update section.
inline constexpr std::string_view updaterCheck = "Check for Updates…";
// The button for the other apps, beside the application's own "Check for Updates" on the same page.
inline constexpr std::string_view updaterCheckApps = "Check Apps for Updates…";
inline constexpr std::string_view updaterConfirmTitle = "Check for updates now?";
// The quoted label, in straight quotes written as escapes, has no space, unlike appName.
inline constexpr std::string_view updaterConfirmBody = "This fetches the update feed of each app that declares one (from its vendor) and sends the bundle identifiers of App Store apps to Apple's public lookup. Requests carry only the label \"OrvoClean\"; nothing about your files is sent and nothing is stored.";
// The confirming button of the dialog titled by updaterConfirmTitle, without "…".
inline constexpr std::string_view updaterConfirmButton = "Check Now";
inline constexpr std::string_view updaterOpenSoftwareUpdate = "Open Software Update";
inline constexpr std::string_view updaterNoUpdates = "Nothing newer was found.";
// Lowercase fragments for why no newer version can be shown.
inline constexpr std::string_view updaterNoVersion = "no version in the reply";
inline constexpr std::string_view updaterSourceFeed = "vendor feed";
inline constexpr std::string_view updaterSourceAppStore = "App Store";
inline constexpr std::string_view updaterNoSource = "no update source";
inline constexpr std::string_view updaterInstalled = "Installed";
// Shown in place of an installed version, which a development build lacks.
inline constexpr std::string_view updateDevelopmentBuild = "Development build (built from source, without a version)";
// A lowercase word, unlike the title-case updaterInstalled.
inline constexpr std::string_view updaterAvailable = "available";
inline constexpr std::string_view updaterOpenPage = "Open";
inline constexpr std::string_view updaterNoApps = "No apps found in the Applications folders.";

// Administrator helper
inline constexpr std::string_view helperTitle = "Administrator helper";
// A path into System Settings with "›" separators; helperNeedsApproval adds one more level to it.
inline constexpr std::string_view helperNote = "This needs Orvo Clean's administrator helper, a small part of the app that does a short, fixed list of system tasks for it. macOS asks you once to allow it in System Settings › General › Login Items.";
inline constexpr std::string_view helperNeedsApproval = "Waiting for your approval: switch on Orvo Clean in System Settings › General › Login Items › Allow in the Background.";
inline constexpr std::string_view helperInstall = "Set Up Helper…";
inline constexpr std::string_view helperRemove = "Remove Helper";
// Says the helper is missing from this copy and that reinstalling is the remedy.
inline constexpr std::string_view helperNotFound = "The helper is missing from this copy of the app; reinstall Orvo Clean.";
// A lowercase fragment.
inline constexpr std::string_view helperDevSimulated = "simulated in a development build";
inline constexpr std::string_view helperOpenSettings = "Open Login Items Settings";

// Apps and leftovers
inline constexpr std::string_view appsTool = "Apps & leftovers";
// Says everything goes to the Trash.
inline constexpr std::string_view appsToolNote = "Uninstall apps together with the files they keep in your Library, find files left behind by apps you already deleted, and tidy installers in the folders below. Everything goes to the Trash.";
inline constexpr std::string_view appsScopeTitle = "Installer folders";
inline constexpr std::string_view relatedHeader = "Related files";
// The two match strengths, also named by badgeStrong and badgeWeak.
inline constexpr std::string_view relatedNote = "Strong matches are ticked with the app; weak matches only if you tick them.";
inline constexpr std::string_view noRelated = "No related files found in your Library.";
// Opens with a curly-quoted term; a duration completes the sentence.
inline constexpr std::string_view appsUnused = "“Not opened” means for at least";
// An ignore choice for an app wherever it is, beside ignoreItem and ignoreFolder.
inline constexpr std::string_view ignoreThisApp = "This App (wherever it is)";
inline constexpr std::string_view appsCategory = "Apps";
inline constexpr std::string_view remnantsCategory = "Remnants";
inline constexpr std::string_view installersCategory = "Installers";
// Begins with a space and ends with a stop, so it follows a finished sentence.
inline constexpr std::string_view appDuplicateNote = " Another copy of this app is installed, so its related files aren't offered.";
inline constexpr std::string_view badgeAppStore = "App Store";
inline constexpr std::string_view badgeOther = "Other";
// Four fragments for apps and traces that can't be removed here.
inline constexpr std::string_view appleAppProtected = "an Apple app; it is part of macOS and can't be removed here";
inline constexpr std::string_view appNeedsAdmin = "needs admin: removing apps installed for all users isn't supported in this version";
inline constexpr std::string_view appPackageManaged = "installed by the system's package manager";
inline constexpr std::string_view appTraceNeedsAdmin = "needs admin: system-wide trace owned by root; reveal in Finder to remove with administrator permission";
inline constexpr std::string_view badgeStrong = "Strong match";
inline constexpr std::string_view badgeWeak = "Weak match";
// installerNote begins with a space, so installerDMG followed by it reads "A disk image, usually
// an app's installer. Once the app is installed, the installer is no longer needed."
inline constexpr std::string_view installerDMG = "A disk image, usually an app's installer.";
inline constexpr std::string_view installerPKG = "An installer package.";
inline constexpr std::string_view installerNote = " Once the app is installed, the installer is no longer needed.";
// A lowercase fragment with a colon, like the other refusals.
inline constexpr std::string_view relatedAppRunning = "in use: its app is running";

// Startup items
inline constexpr std::string_view startupTool = "Startup items";
inline constexpr std::string_view startupToolNote = "Shows what starts by itself when you log in or runs in the background, and lets you turn your own items off and on again. Items installed for all users are shown but can't be changed here.";
inline constexpr std::string_view startupFixedScope = "This tool always looks in your own launch agents folder and, read-only, in the folders for all users.";
inline constexpr std::string_view loginItemsNote = "Login items and background items that apps register with macOS can't be listed here. Manage them in System Settings.";
inline constexpr std::string_view openLoginItems = "Open Login Items Settings";
inline constexpr std::string_view disableEllipsis = "Disable…";
inline constexpr std::string_view enableEllipsis = "Enable…";
inline constexpr std::string_view disable = "Disable";
inline constexpr std::string_view enable = "Enable";
// Em dash headers for the two confirmations; each says what stays or what starts.
inline constexpr std::string_view disableHeader = "Turn off — the files stay, and you can turn them on again";
inline constexpr std::string_view enableHeader = "Turn on — they start as usual from now on";
inline constexpr std::string_view startupUserCategory = "Your launch agents";
inline constexpr std::string_view startupAllUsersCategory = "Launch agents for all users";
inline constexpr std::string_view startupDaemonsCategory = "System services";
inline constexpr std::string_view whenOnDemand = "On demand";
inline constexpr std::string_view whenKeepsRunning = "Keeps running";
inline constexpr std::string_view whenIntervals = "At intervals";
inline constexpr std::string_view whenLogin = "At login";
// A full sentence; agentHasNoLabel repeats the cause as a fragment.
inline constexpr std::string_view agentNoLabel = "This file isn't a readable launch agent (it has no label), so it can't start anything.";
inline constexpr std::string_view badgeNotReadable = "Not readable";
inline constexpr std::string_view agentAllUsers = "installed for all users: needs admin, read-only in this version";
inline constexpr std::string_view statusDisabled = "Disabled";
inline constexpr std::string_view statusLoaded = "Loaded";
inline constexpr std::string_view statusNotLoaded = "Not loaded";
inline constexpr std::string_view badgeAppNotInstalled = "App not installed";
inline constexpr std::string_view agentAppMissing = "That app isn't installed any more, so this item is probably left over. You can remove it.";
inline constexpr std::string_view badgeProgramMissing = "Program missing";
inline constexpr std::string_view agentProgramMissing = "Its program isn't on this Mac any more, so it can't run. You can remove it.";
inline constexpr std::string_view badgeAppRunning = "App running";
inline constexpr std::string_view agentAppRunning = "The app is running and may register it again.";
inline constexpr std::string_view agentApple = "part of macOS";
inline constexpr std::string_view agentTurnedOff = "Turned off: it won't start until you turn it on.";
inline constexpr std::string_view agentDisableHint = "Disable turns it off and keeps the file, so you can turn it on again.";
inline constexpr std::string_view agentOnlyYours = "only your own launch agents can be changed";
inline constexpr std::string_view agentDevNever = "development builds never change the real launchd";
inline constexpr std::string_view agentHasNoLabel = "it has no label";

// ===== Menu bar, overview, check-up and the application =====

// Application, navigation and windows
inline constexpr std::string_view appName = "Orvo Clean";
// Headers for the sidebar's groups.
inline constexpr std::string_view toolsHeader = "Tools";
inline constexpr std::string_view otherScreens = "Other";
// Five pillar names, each a title-case word or pair.
inline constexpr std::string_view pillarClean = "Clean";
inline constexpr std::string_view pillarStorage = "Storage";
inline constexpr std::string_view pillarApps = "Apps";
inline constexpr std::string_view pillarSecurity = "Security & Privacy";
inline constexpr std::string_view pillarSystem = "System";
inline constexpr std::string_view allTools = "All tools";
inline constexpr std::string_view settingsWindow = "Settings";

// Menu bar status
inline constexpr std::string_view statusGood = "Running smoothly";
// Three status headlines, from fine to needing a look.
inline constexpr std::string_view statusFair = "Mostly fine";
inline constexpr std::string_view statusAttention = "Needs a look";
// A full sentence for the good status that names four areas.
inline constexpr std::string_view statusGoodDetail = "Space, memory, battery and network all look right.";
// Eight lowercase clauses with no stop, one per cause, so several can be joined in one sentence.
inline constexpr std::string_view reasonDiskLow = "the startup disk is nearly full";
inline constexpr std::string_view reasonDiskFilling = "the startup disk is filling up";
inline constexpr std::string_view reasonMemoryCritical = "memory is under heavy pressure";
inline constexpr std::string_view reasonMemoryBusy = "memory is busy";
inline constexpr std::string_view reasonCPUBusy = "the processor is very busy";
inline constexpr std::string_view reasonBatteryWorn = "the battery has aged";
inline constexpr std::string_view reasonTrashBig = "the Trash is large";
inline constexpr std::string_view reasonWifiUnsafe = "this Wi-Fi network isn't protected";

// Menu bar cards and actions
inline constexpr std::string_view cardDisk = "Startup disk";
// Six card titles, single words or short title-case phrases.
inline constexpr std::string_view cardMemory = "Memory";
inline constexpr std::string_view cardBattery = "Battery";
inline constexpr std::string_view cardCPU = "Processor";
inline constexpr std::string_view cardWifi = "Wi-Fi";
inline constexpr std::string_view cardExternal = "External disks";
// Three battery states in title case.
inline constexpr std::string_view batteryCharging = "Charging";
inline constexpr std::string_view batteryOnBattery = "On battery";
inline constexpr std::string_view batteryFull = "Fully charged";
inline constexpr std::string_view noExternal = "None connected";
// Four action labels in title case.
inline constexpr std::string_view actionFindSpace = "Find Space";
inline constexpr std::string_view actionFreeMemory = "Free Memory";
inline constexpr std::string_view actionActivity = "Activity Monitor";
inline constexpr std::string_view actionTestNetwork = "Test Network";
inline constexpr std::string_view nextStep = "Next step";
// Two full sentences for the next-step card.
inline constexpr std::string_view nextCheckup = "A Check-up looks at junk, duplicates, large files, apps and startup items in one go.";
inline constexpr std::string_view nextWipe = "Screens collect fingerprints: Wipe-down mode blanks the display and ignores keys while you clean it.";
inline constexpr std::string_view actionRunCheckup = "Start Check-up";
inline constexpr std::string_view actionWipe = "Start Wipe-down…";
// A full sentence shown after memory is released.
inline constexpr std::string_view memoryFreed = "Inactive memory released.";
inline constexpr std::string_view settingsButton = "Settings";
// Lowercase captions that read after a figure, such as a size followed by "freed this month".
inline constexpr std::string_view freedThisMonthCaption = "freed this month";
inline constexpr std::string_view examinedCaption = "examined";
inline constexpr std::string_view foundCaption = "found";

// Menu bar readings, network test and snooze
inline constexpr std::string_view memory = "Memory";
// A lowercase word that reads after the memory figure.
inline constexpr std::string_view swap = "swap";
inline constexpr std::string_view cpuLoad = "CPU load";
inline constexpr std::string_view battery = "Battery";
inline constexpr std::string_view batteryHealth = "health";
inline constexpr std::string_view wifi = "Wi-Fi";
// Three Wi-Fi protection fragments; WEP is the one named as weak.
inline constexpr std::string_view wifiOpen = "open network (no password)";
inline constexpr std::string_view wifiWeak = "weak protection (WEP)";
inline constexpr std::string_view wifiProtected = "protected";
inline constexpr std::string_view eject = "Eject";
inline constexpr std::string_view openApp = "Open Orvo Clean";
inline constexpr std::string_view openActivityMonitor = "Open Activity Monitor";
inline constexpr std::string_view networkQualityButton = "Test network quality";
inline constexpr std::string_view networkQualityRunning = "Testing…";
// Curly apostrophes in "Apple’s"; a search for the straight form won't find it.
inline constexpr std::string_view networkQualityNote = "Runs Apple’s test; it connects to Apple’s servers.";
inline constexpr std::string_view networkQualityFailed = "The test couldn’t run.";
inline constexpr std::string_view snooze_ = "Snooze";  // snooze(...) builds the worded choices

// Menu bar settings and alerts
inline constexpr std::string_view menuBarTab = "Menu bar";
inline constexpr std::string_view showInMenuBar = "Show in the menu bar";
inline constexpr std::string_view openAtLogin = "Open at login";
inline constexpr std::string_view alertsHeader = "Alerts";
inline constexpr std::string_view alertsOn = "Show alerts as notifications";
inline constexpr std::string_view hungAppsNeedAccessibility = "“An app isn’t responding” needs Accessibility access for Orvo Clean, which you can grant in System Settings › Privacy & Security. Orvo Clean never asks for it on its own.";
// Lead-ins for the threshold pickers, each with the value shown after it.
inline constexpr std::string_view lowDiskThreshold = "Low disk alert under";
inline constexpr std::string_view trashThreshold = "Trash alert over";
inline constexpr std::string_view resetSnoozes = "Show snoozed alerts again";
// Says the network-quality test is the only connection the menu bar makes.
inline constexpr std::string_view menuBarPrivacy = "Everything in the menu bar is read on this Mac. The only connection is the network-quality test, which runs when you press its button and contacts Apple’s servers.";
inline constexpr std::string_view devMenuPreview = "Menu bar (preview)";

// Wipe-down mode
inline constexpr std::string_view wipeDownTool = "Wipe-down mode";
inline constexpr std::string_view wipeDownNote = "Blanks every screen and ignores key presses and clicks so you can wipe the display and keyboard. Nothing is scanned or changed.";
inline constexpr std::string_view wipeDownStart = "Start Wipe-down Mode";
inline constexpr std::string_view wipeDownLimitPicker = "End by itself after";
// "2 seconds" here and "two seconds" in wipeDownAnnounce describe one hold time, so both change
// together.
inline constexpr std::string_view wipeDownHint = "Hold Esc for 2 seconds to finish";
inline constexpr std::string_view wipeDownLimitHint = "It also ends by itself after the time limit, or when the Mac sleeps.";
inline constexpr std::string_view wipeDownSystemShortcuts = "System shortcuts such as ⌘ Tab, ⌘ Space, Mission Control, the media keys and Touch ID still work; macOS handles them before any app. Orvo Clean doesn’t try to block them.";
inline constexpr std::string_view wipeDownAnnounce = "Wipe-down mode is on. Hold the Escape key for two seconds to finish.";
// Five lowercase end reasons with no stop.
inline constexpr std::string_view wipeDownEndedEsc = "Esc held";
inline constexpr std::string_view wipeDownEndedLimit = "time limit";
inline constexpr std::string_view wipeDownEndedSleep = "sleep";
inline constexpr std::string_view wipeDownEndedScreens = "screens changed";
inline constexpr std::string_view wipeDownEndedFocus = "lost the key window";
// Where the compositor keeps its own shortcuts while the screens are blank.
inline constexpr std::string_view wipeDownShortcutsKept = "On this desktop the compositor keeps its own shortcuts, such as switching windows, while the screens are blank: no app can keep them out here.";

// Overview and suggestions
inline constexpr std::string_view overviewTool = "Overview";
// Labels for the figures on the overview.
inline constexpr std::string_view overviewFreed = "Space freed";
// Three time spans in title case.
inline constexpr std::string_view thisWeek = "This week";
inline constexpr std::string_view thisMonth = "This month";
inline constexpr std::string_view allTime = "All time";
inline constexpr std::string_view itemsHandled = "Items handled";
inline constexpr std::string_view itemsPutBack = "Put back";
inline constexpr std::string_view overviewStatus = "Status";
inline constexpr std::string_view startupDisk = "Startup disk";
inline constexpr std::string_view diskAvailable = "Available";
inline constexpr std::string_view diskPurgeable = "Purgeable";
inline constexpr std::string_view trashSize = "Trash";
// A lowercase fragment that reads after trashSize.
inline constexpr std::string_view trashNeedsAccess = "needs Full Disk Access to measure";
inline constexpr std::string_view uptime = "Running since the last restart";
inline constexpr std::string_view fullDiskAccess = "Full Disk Access";
// Lowercase state words that read after fullDiskAccess.
inline constexpr std::string_view granted = "granted";
inline constexpr std::string_view notGranted = "not granted";
inline constexpr std::string_view unknown = "unknown";
inline constexpr std::string_view lastRun = "Last run";
// A lowercase word that stands in for a date after lastRun.
inline constexpr std::string_view never = "never";
inline constexpr std::string_view nextSteps = "Next steps";
// Two ways to dismiss a suggestion; resetSuggestions brings back the hidden ones.
inline constexpr std::string_view notNow = "Not now";
inline constexpr std::string_view dontShowAgain = "Don’t show again";
inline constexpr std::string_view resetSuggestions = "Show hidden suggestions again";
inline constexpr std::string_view nothingToSuggest = "Nothing to suggest right now.";
// Each suggestion states its threshold in words (two weeks, 1 GB); the words aren't tied to the
// numbers that trigger the suggestions.
inline constexpr std::string_view suggestLowSpace = "The startup disk is getting full. Large & old files and the Storage map show what takes the space.";
inline constexpr std::string_view suggestLongUptime = "The Mac hasn’t restarted in over two weeks. A restart frees memory that apps hold on to.";
inline constexpr std::string_view suggestBigTrash = "The Trash holds over 1 GB. Finder’s Empty Trash frees it.";
inline constexpr std::string_view suggestNoFDA = "Without Full Disk Access, some locations can’t be checked. Orvo Clean asks for it only when a tool needs it.";
inline constexpr std::string_view openTool = "Open";

// Check-up
inline constexpr std::string_view checkupTool = "Check-up";
// Says Run acts only on caches, logs and build products from User junk; checkupRunNote repeats
// this.
inline constexpr std::string_view checkupNote = "Scans the tools you include, one after another, and shows a card for each. Run acts only on what is safe unattended: caches, logs and build products from User junk, to the Trash. Everything else is for you to review.";
inline constexpr std::string_view checkupStart = "Start Check-up";
inline constexpr std::string_view checkupRun = "Run";
inline constexpr std::string_view checkupNothingToRun = "Nothing to run";
inline constexpr std::string_view checkupReview = "Review";
inline constexpr std::string_view checkupStopTitle = "Stop the Check-up?";
// The body for checkupStopTitle.
inline constexpr std::string_view checkupStopBody = "The tool being scanned keeps its results so far; the rest are skipped.";
// The path ends in settingsCheckup's text, "Check-up"; the two must stay the same.
inline constexpr std::string_view checkupNoTools = "No tool is included. Choose the tools in Settings › Check-up.";
inline constexpr std::string_view checkupIncluded = "Tools included in a Check-up";
// Lowercase card reasons with no stop.
inline constexpr std::string_view checkupNotIncluded = "not included";
inline constexpr std::string_view checkupNoScope = "nothing to scan";
inline constexpr std::string_view checkupBusy = "another scan was running";
inline constexpr std::string_view checkupStoppedBefore = "stopped before it started";
inline constexpr std::string_view checkupNoResult = "no result";
// Title-case card states.
inline constexpr std::string_view checkupWaiting = "Waiting";
inline constexpr std::string_view checkupStopped = "Stopped";
inline constexpr std::string_view checkupSkipped = "Skipped";
inline constexpr std::string_view checkupReviewOnly = "Review only";
inline constexpr std::string_view checkupNothingFound = "Nothing found";
// A sentence without a final stop.
inline constexpr std::string_view checkupPutBackSince = "Items were put back since the check-up";
// Says there is one confirmation and that Put Back All returns every item.
inline constexpr std::string_view checkupRunNote = "Run moves the auto-safe items of User junk to the Trash after one confirmation; Put Back All on the next screen returns all of them.";

// All tools
inline constexpr std::string_view allToolsNote = "Every tool, with when it last ran. Star the ones you use most to keep them at the top of the sidebar.";
inline constexpr std::string_view searchTools = "Search tools";
// The British spelling "Favourites" is used in all three favourite texts.
inline constexpr std::string_view favourites = "Favourites";
inline constexpr std::string_view addFavourite = "Add to Favourites";
inline constexpr std::string_view removeFavourite = "Remove from Favourites";

// Check-up reminder
inline constexpr std::string_view reminderTitle = "Remind me to run a Check-up";
// A full sentence; the reminder stays off while notifications are off.
inline constexpr std::string_view reminderDenied = "Notifications are off for Orvo Clean in System Settings, so the reminder stays off.";
inline constexpr std::string_view openNotificationSettings = "Open Notification Settings";
// The notification's title and body.
inline constexpr std::string_view reminderNotificationTitle = "Time for a Check-up";
inline constexpr std::string_view reminderNotificationBody = "Open Orvo Clean to scan the tools you include.";
inline constexpr std::string_view settingsCheckup = "Check-up";

// Trashed-app prompt
inline constexpr std::string_view trashedAppTitle = "An app went to the Trash";
// A full sentence; the prompt stays off until Full Disk Access is granted.
inline constexpr std::string_view trashWatchOff = "The trashed-app prompt needs Full Disk Access to watch your Trash; it is off until then.";

// Uninstalling the application
inline constexpr std::string_view uninstallSelf = "Uninstall Orvo Clean…";
// The menu item ends in "…"; the dialog title is a question.
inline constexpr std::string_view uninstallTitle = "Uninstall Orvo Clean?";
inline constexpr std::string_view uninstallButton = "Move to Trash and Quit";
// The title shown when the app itself couldn't be moved.
inline constexpr std::string_view uninstallAppStaysTitle = "The app itself couldn't be moved";

// Self-update
inline constexpr std::string_view updateNotSetUp = "Update checks aren't set up in this version.";
// Promises that the application never connects by itself, and that this menu item connects only
// when chosen.
inline constexpr std::string_view updateNotSetUpNote = "Orvo Clean never connects to the internet by itself. This menu item is the only thing that can, and only when you choose it.";
inline constexpr std::string_view updateAvailableNote = "Nothing is downloaded or installed automatically. Open the download page to get it.";
inline constexpr std::string_view openDownloadPage = "Open Download Page";
inline constexpr std::string_view installUpdate = "Download & Install";
inline constexpr std::string_view installUpdateAction = "Install Update…";
inline constexpr std::string_view updateDownloading = "Downloading update…";
// SHA-256 names the checksum mentioned in the text.
inline constexpr std::string_view updateVerifying = "Verifying SHA-256 checksum & Apple signature…";
inline constexpr std::string_view updateInstalling = "Installing and relaunching Orvo Clean…";
inline constexpr std::string_view updateVerifyFailed = "The downloaded update failed cryptographic verification and was discarded.";
inline constexpr std::string_view updateReadOnlyLocation = "Orvo Clean is running from a read-only location. The verified installer was opened so you can drag it to Applications.";
inline constexpr std::string_view updateSelfHeader = "Orvo Clean";
inline constexpr std::string_view updateCheckNow = "Check for Updates";
inline constexpr std::string_view updateFailed = "Couldn't check for updates.";
// A full sentence for an update address that isn't https.
inline constexpr std::string_view updateNotSecure = "The update address isn't a secure (https) address.";
inline constexpr std::string_view updateUnreadable = "The update information couldn't be read.";
inline constexpr std::string_view updateUnreachable = "The update server didn't answer.";
// Same text as updaterCheck in the app updates section.
inline constexpr std::string_view checkForUpdates = "Check for Updates…";

}  // namespace orvo::S

#pragma once
// This desktop's wording, beside the text table. The text table keeps every text
// word for word as the application was first written for another system (tests
// and stored files rely on them), and some of those texts name that system's
// facilities: Finder, System Settings, "this Mac", Time Machine, iCloud, launch
// agents, ⌘ and so on. Here each such text has the words a Linux desktop shows
// instead; a sentence about something this system does not do says briefly that
// it is not available here.
//
// One mechanism for fixed texts, built texts and texts that arrive as data: the
// table pairs a phrase of the text table with its desktop wording, and shown()
// replaces every phrase of the table found in a text, the longest first, where
// it stands as whole words. A fixed text is its own phrase, so its desktop
// wording replaces it whole; the text-building functions (S.hpp) have phrases
// for the parts of their sentences that name a facility, so their output, and
// any reason or note built from them and stored in a scan result or the action
// log, is worded for this desktop when it is shown. Nothing stored is rewritten:
// the wording is applied on the way to the screen.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orvo::S {

// One entry of the table.
struct DesktopWording {
    std::string_view text;    // a phrase of the text table, as stored
    std::string_view desktop; // what this desktop shows in its place
};

// Every entry, in no particular order.
std::span<const DesktopWording> desktopWordings();

// The words shown for `text`: each phrase of the table found in it replaced by
// its desktop wording; a text without one is returned unchanged. Pure and
// cheap (a text with no phrase costs a scan for each phrase), safe on any thread.
std::string shown(std::string_view text);

// Texts only this desktop shows: the window's menus, which the original
// platform drew for the application.
inline constexpr std::string_view editMenu = "Edit";
// The local snapshots screen: where neither snapshot tool is installed; while
// the helper that lists them is not on; and what a snapshot's row says of it.
inline constexpr std::string_view snapshotsNoTool = "No snapshot tool is installed: neither Timeshift nor snapper.";
inline constexpr std::string_view snapshotsNeedHelper = "Listing the snapshots needs the administrator helper.";
inline constexpr std::string_view snapshotToolTimeshift = "Timeshift";
inline constexpr std::string_view snapshotToolSnapper = "snapper";
// The large and old files tool lists nothing below the size its settings
// set: its scope page says so, and its results where they are empty.
std::string largeSizeFloor(std::string_view size);
// A listing of the tools installed here (`timeshift`, `snapper`) that found
// nothing at all: what was looked at, and why it keeps nothing here. snapper
// lists a volume for each of its configurations; Timeshift lists only once it
// is set up, on its backup device.
std::string snapshotsNothingListed(bool timeshift, bool snapper);
// The store an app came from when Flatpak installed it (its badge and its
// update source), beside the package manager.
inline constexpr std::string_view badgeFlatpak = "Flatpak";
// Why the apps tool lists a launcher of the user's own, an entry of theirs
// removed as itself: one whose program stays on the computer when it goes,
// one whose command doesn't tell which program it starts, and any other (of a
// script of theirs, of a program that is gone), whose files named after it go
// with it.
inline constexpr std::string_view launcherOfInstalledProgram =
    "A launcher in your applications folder that starts a program installed elsewhere. Removing it takes the "
    "launcher alone; the program stays, with its settings and data.";
// A launcher whose program is gone while a program of its name stays installed.
inline constexpr std::string_view launcherOfMovedProgram =
    "A launcher in your applications folder whose program isn't there any more, while a program of its name is "
    "still installed. Removing it takes the launcher alone; that program's settings and data stay.";
// A launcher of a script of the user's while a program of its name stays installed.
inline constexpr std::string_view launcherOfScriptBesideProgram =
    "A launcher in your applications folder that runs a script of yours, while a program of its name is "
    "installed. Removing it takes the launcher and its script; that program's settings and data stay.";
// A launcher of a program of the user's that is no script, while a program of its name stays installed.
inline constexpr std::string_view launcherOfOwnProgramBesideProgram =
    "A launcher in your applications folder that runs a program of your own, while another program of its name is "
    "installed. Removing it takes the launcher and its program; the installed program's settings and data stay.";
// A launcher whose program goes while a command that doesn't tell which
// program it starts (another entry's, a job of the session's) may start one of its name.
inline constexpr std::string_view launcherBesideUntoldCommand =
    "A launcher in your applications folder, while another command that doesn't tell which program it starts may "
    "start a program of its name. Removing it takes the launcher and what only it runs; files named like it stay.";
inline constexpr std::string_view launcherOfUntoldProgram =
    "A launcher in your applications folder whose command doesn't tell which program it starts. Removing it takes "
    "the launcher alone; files named like it stay.";
// The related files of such a launcher that goes alone, in place of saying
// none were found: files named like it may be listed, on rows of their own.
inline constexpr std::string_view noRelatedGoWithIt = "No related files go with it.";
std::string launcherReason(std::string_view identifier);
// The space a snapshot alone holds, as its tool measured it.
std::string snapshotHolds(std::string_view size);
// The permissions page where the desktop's permission store can't be read: the
// heading of the sentence that says why.
inline constexpr std::string_view permStoreHeader = "Permission store";
// The photos library page where the system has no photos library service: the
// way to the tool that finds similar photos in folders.
inline constexpr std::string_view openSimilarPhotos = "Open Similar Photos";
// The scope page of a tool that can find nothing here: why (the cloud tool's
// is the text table's cloudNotSetUp), and the way to the tool that does the
// nearest job on this system.
inline constexpr std::string_view mailNotHere =
    "Not available on this system: no mail program here keeps attachments as files of their own, so there is "
    "nothing to scan. Attachments you saved are with your other files, in Downloads for most mail programs.";
std::string openToolNamed(std::string_view title);
// The tray icon's own menu, and the main window's way to the menu-bar window
// where the desktop has no tray.
inline constexpr std::string_view removeTrayIcon = "Remove from Panel";
inline constexpr std::string_view statusWindow = "Panel Window";
inline constexpr std::string_view trayOpen = "Open Orvo Clean";
// The start-up notice about a settings file that couldn't be read, and the
// name under which it holds back every scan until the user has read it.
inline constexpr std::string_view settingsUnreadableTitle = "Your settings couldn't be read";
inline constexpr std::string_view settingsNoticeActivity = "the notice about your settings";
// The maintenance screen's re-index row while it looks for the desktop's search indexer.
inline constexpr std::string_view maintenanceCheckingIndexer = "Checking for the desktop's search indexer…";
// The check-up reminder where no service manager of the user's can keep it.
inline constexpr std::string_view reminderOnlyWhileRunning =
    "Reminders come only while Orvo Clean is running: this desktop has no user service manager with notify-send to "
    "bring them when it isn't.";
// Start-up found the Ignore List's file damaged: the notice's title, and what it says.
inline constexpr std::string_view ignoreListUnreadableTitle = "Your Ignore List couldn't be read";
std::string ignoreListUnreadable(std::string_view file, std::string_view keptAt);
std::string ignoreListUnreadableNotKept(std::string_view file, std::string_view reason);
// While the administrator helper's status is being read (the helper may be busy).
inline constexpr std::string_view helperChecking = "Checking the administrator helper…";
// The system junk completion once its move was put back: the figure's caption
// for what is still held, and the note about what happens to it, which Put
// Back All can still return.
std::string systemJunkStillHeld(int64_t n);
std::string systemJunkStillHeldNote(int64_t n);
// What the administrator helper is doing for the user, while it does it.
std::string systemJunkMoving(int64_t n, std::string_view size);
inline constexpr std::string_view systemJunkPuttingBack = "Putting back from the holding area…";
std::string snapshotDeleting(std::string_view name);
// What a snapshot deletion did; and that it found the snapshot already
// deleted by something else since the list was shown.
std::string snapshotDeleted(std::string_view name, double seconds);
std::string snapshotAlreadyGone(std::string_view name);
// A move or put back whose answer never came, listed on the system junk page
// with Put Back; and one the helper confirmed only later.
std::string systemJunkNotConfirmed(int64_t n, std::string_view size);
std::string systemJunkPutBackNotConfirmed(int64_t n, std::string_view size);
std::string systemJunkConfirmedLate(int64_t n, std::string_view size);
// A Put Back of such a move that the helper answered while it was still
// moving the items in: it goes ahead once the helper confirms the move.
std::string putBackWaitsForMove(int64_t n);
// A Put Back of such a move that found nothing of it held.
inline constexpr std::string_view putBackNothingHeld =
    "Nothing was put back, and nothing needed to be: the helper holds nothing of that move (it wasn't carried out, "
    "or what it moved has gone since).";
// What a Put Back did where it put back one item: that item, by its path,
// and how many it couldn't (the counted text says it of more).
std::string putBackOne(std::string_view path, int64_t failed);
// A Put Back the helper never carried out: turned away, refused or never
// reached. With the number of items known to be still held, it says where
// they are and that Put Back All returns them.
std::string putBackNotCarriedOut(std::optional<int64_t> stillHeld);
// What a Put Back of an earlier move than the one shown did: `back` items put
// back, `failed` not; the item's path where it was one item alone.
std::string earlierMovePutBack(int64_t back, int64_t failed, std::string_view onlyPath);
// A Put Back whose answer was lost, after which the helper said it still holds
// the items: whether it tried them is not known, only that they are not back.
std::string putBackUnansweredNotBack(int64_t stillHeld);
inline constexpr std::string_view systemJunkNotConfirmedTitle = "Not confirmed by the helper";
inline constexpr std::string_view systemJunkConfirmedLateTitle = "Confirmed after Orvo Clean stopped waiting";
// The moves whose Put Back the user asked for and which are still held, each
// offered again.
inline constexpr std::string_view systemJunkNotPutBackTitle = "Not put back";
std::string systemJunkNotPutBack(int64_t n, std::string_view size);
// A system junk list the helper cut short: it lists the largest items only,
// and a line for each folder where it left some out (`folder` absent: the
// other folders together) says how many it measured and their bytes, how
// many folders held too many entries to measure, how many entries it didn't
// look at, and whether it read no further.
inline constexpr std::string_view systemJunkLargestOnly = "The list shows only the largest items the helper found.";
std::string systemJunkLeftOut(std::optional<std::string_view> folder, int64_t items, std::string_view size,
                              int64_t notExamined, bool unread, int64_t unmeasured);
// Why an action got no answer: the call's own error, and what became of it.
std::string helperNotConfirmed(std::string_view error);
// The same of a snapshot deletion, naming the snapshot (with its tool).
std::string snapshotNotConfirmed(std::string_view name, std::string_view error);
// A call the helper did nothing of: it was too busy to take the request (its
// words say why), or it refused it whole (with its reason).
std::string helperBusy(std::string_view why);
std::string helperRefused(std::string_view reason);
// Why an answer of the helper was not believed, and nothing was written of it.
inline constexpr std::string_view helperAnswerImplausible =
    "The helper's answer named items that weren't asked for, or sizes no item can have.";
// The reasons the action log gives when an action is settled later: the helper
// holds nothing of a move; an item still held after a put back; a rebuild the
// quit stopped.
inline constexpr std::string_view heldNothingOfIt =
    "The helper holds nothing of it: the move wasn't carried out, or what it moved has gone since (put back, "
    "emptied or past its 7 days).";
inline constexpr std::string_view stillHeld = "It is still in the holding area.";
inline constexpr std::string_view cutShortByQuit = "Stopped when Orvo Clean quit, before it ended.";
inline constexpr std::string_view ranNothing = "Nothing was run: no command of this task applies here.";
// The action log couldn't take the record of an action, so it wasn't asked for.
inline constexpr std::string_view notAskedUnlogged =
    "Nothing was asked of the helper: the action log couldn't record it first.";
// The quit question while the administrator helper works on actions the user
// asked for: `moves` into the holding area, whose end the action log learns
// when the helper next answers, after a restart too; `others` (snapshot
// deletions, maintenance tasks), whose end it never learns; `putBacks` from
// the holding area, which may not have reached the helper yet.
inline constexpr std::string_view quitHelperTitle = "Quit while the administrator helper is working?";
std::string quitHelperBody(int64_t moves, int64_t others, int64_t putBacks = 0);
// The helper card's note where it has no set-up to offer (the helper is
// installed but stopped, or nothing here could set it up): the reason under it
// says what to do instead.
inline constexpr std::string_view helperNoteWithoutSetUp =
    "This needs Orvo Clean's administrator helper, a small part of the app that does a short, fixed list of system "
    "tasks for it.";

} // namespace orvo::S

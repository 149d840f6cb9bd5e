#pragma once
// The text-building members of the text table `S`: every user-visible text that
// takes a count, a name, a size, a path or a value to word. Each returns the
// finished English text; none can fail, and all are pure, so any thread may call
// them. Counts written {n} are grouped in the current locale's integer format
// (platform::formatInteger); the few numbers written as plain digits say so.
// Sizes arrive already formatted (platform::formatByteCount).

#include "OrvoCore/Scan/AlertRules.hpp"
#include "OrvoCore/Scan/ContentKind.hpp"
#include "OrvoCore/Scan/Destination.hpp"
#include "OrvoCore/Scan/IgnoreEntry.hpp"
#include "OrvoCore/Scan/ReminderInterval.hpp"
#include "OrvoCore/Scan/ScanModel.hpp"
#include "OrvoCore/Scan/SelectionRefusal.hpp"
#include "OrvoCore/Scan/SimilarStrictness.hpp"
#include "OrvoCore/Scan/SystemFacts.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvo {

// The sentence shown when the results screen or the storage map refuses a tick.
struct SelectionRefusalText {
    explicit SelectionRefusalText(const SelectionRefusal& refusal);
    std::string text;
    friend bool operator==(const SelectionRefusalText&, const SelectionRefusalText&) = default;
};

namespace S {

using Text = std::string_view;
using OptionalText = std::optional<std::string_view>;

// Counting words. The singular is used exactly when the count is 1.
std::string count(int64_t n, Text singular, Text plural);
std::string trashBadge(int64_t n);
std::string entries(int64_t n);
std::string days(int64_t n);
std::string minutes(int64_t n);
std::string updaterAppsHeader(int64_t n);
std::string months(int64_t n);
std::string andMore(int64_t n); // plain digits

// Scanning and results.
std::string anotherTask(Text name);
std::string examined(int64_t examined, int64_t found);
std::string announceScanDone(int64_t found, int64_t notChecked, bool partial);
// One line per key above 0, always in the same order whatever the map's.
std::vector<std::string> counts(const std::map<ScanCount, int64_t>& counts);
std::string notChecked(const NotCheckedReason& reason);
std::string nodeNotChecked(const NotCheckedReason& reason);
std::string footer(int64_t n, Text size);
std::string copiesSummary(int64_t n, Text size);
std::string kind(ContentKind kind);
std::string sharing(StorageSharing sharing);
std::string refusal(const SelectionRefusalText& refusal);
std::string cantTick(Text reason);
std::string volumeTitle(Text name, bool isStartupDisk);
// Under the title of a map of a folder inside a volume: the volume it is on.
std::string mapOnVolume(Text volume);

// Confirmation, removal, put back and the action log.
std::string confirmTitle(int64_t n, Text size);
std::string toggleTitle(bool enable, int64_t n);
// The heading over the items of a disable plan of `n` items: "the files stay,
// and you can turn them on again", or of one item, the file and it.
std::string disableHeader(int64_t n);
std::string enableHeader(int64_t n);
// The heading over the items of a plan that go to the Trash: "you can put these
// back", or of one item, it.
std::string toTrashHeader(int64_t n);
std::string quitAndContinue(Text apps);
std::string quitOnly(Text apps);
std::string runningNote(Text apps);
std::string acting(int64_t done, int64_t total); // plain digits
// The work inside one big item, below that line.
std::string actingInsideChecked(int64_t n);                  // "Inside this item: {n} {file/files} checked"
std::string actingInsideRemoved(int64_t done, int64_t total); // "Inside this item: {done} of {total} files removed"
std::string doneCaption(int64_t n);
// The completion header's words for items deleted for good, and for startup
// items switched off or on (the count is the header's figure then).
std::string donePutBackCaption(int64_t n);                 // "{n} put back"
std::string doneDeletedCaption(int64_t n);                 // "{n} {item/items} deleted"
std::string doneToggledCaption(bool enable, int64_t n);    // "{item/items} enabled|disabled"
std::string outcome(Outcome outcome);
// Past the items a Put Back couldn't return that the completion lists by name.
std::string notPutBackMore(int64_t n);                     // "And {n} more; View Log lists them all."
std::string announceActionDone(int64_t handled, int64_t problems);
std::string logNotAFile(Text path);
std::string logNotFlushed(Text path);
std::string logWriteFailed(Text error);
// Neither the file manager nor the desktop's handler for folders showed `folder`.
std::string revealUnanswered(Text folder);

// Ignore list.
std::string ignoredNow(int64_t n);
std::string ignoreResetSectionTitle(Text tool);
std::string ignoreResetDone(Text path);
std::string ignoreRemoved(int64_t n);
std::string ignoreImported(int64_t n);
std::string ignoreKind(IgnoreEntry::Kind kind);
std::string ignoreDownloadsFrom(Text source);
// The list's file couldn't be written: the reason, and that the rules shown stay.
std::string ignoreSaveFailed(Text reason);
// A place the add-ignore sheet refuses, and why.
std::string ignoreRefusedRoot(Text path);
std::string ignoreRefusedNul(Text path);
// An import's rules that were not added because no rule may name their place:
// how many, and the first few of them.
std::string ignoreImportRefused(int64_t n, const std::vector<std::string>& paths);

// Settings.
// The settings file couldn't be written: why, and that the changes hold until the application quits.
std::string settingsSaveFailed(Text reason);
// The settings file found unreadable at start-up, where it was kept, and what that means.
std::string settingsUnreadable(Text file, Text keptAt);
// The same when it couldn't be moved aside: it stays where it is and isn't written over.
std::string settingsUnreadableNotKept(Text file, Text reason);

// File and content tools.
std::string trashOn(Text volume);
std::string privacyCategory(PrivacyCategoryName category);
std::string privacyReason(PrivacyCategoryName category);
std::string privacyRowsRemoved(int64_t n); // plain digits
std::string privacyNoFreshCopy(Text detail);
std::string privacyNotCleaned(Text detail);
// Why a database's entries weren't counted; an empty detail says only that.
std::string privacyNotCountedBecause(Text detail);
std::string privacyCountTooLarge(Text size);
std::string photosExamined(int64_t n);
std::string photosNotDownloaded(int64_t n);
std::string photosSkipped(int64_t n);
std::string photosSetTitle(int64_t n);
std::string photosSelected(int64_t n);
std::string photosConfirmTitle(int64_t n);
std::string similarReason(int64_t n);
std::string strictness(SimilarStrictness strictness);
std::string cloudOver(int64_t megabytes);           // plain digits
std::string cloudUnder(int64_t megabytes);          // plain digits
std::string cloudBetween(int64_t low, int64_t high); // plain digits
std::string downloadReason(OptionalText app, OptionalText site);
std::string dupSkipFolder(Text name);
std::string dupReason(int64_t n);
std::string sizeUpTo500M(Text size);
std::string junkInUseProtected(Text app);
std::string junkInUseReason(Text app);
std::string appRunning(Text app);
std::string systemJunkConfirmTitle(int64_t n, Text size);
// Under that question: where the `n` items stay, and for how long.
std::string systemJunkConfirmBody(int64_t n);
std::string systemJunkHeldCaption(int64_t n);
std::string systemJunkHeldNote(int64_t n);
std::string holdingSize(Text size);
std::string holdingEmptyTitle(Text size);
std::string putBackResult(int64_t n, int64_t failed);
// `task` is a MaintenanceTask raw value; any other text gets the periodic-scripts words.
std::string maintenanceTitle(Text task);
std::string maintenanceNoteFor(Text task);
std::string maintenanceOK(double seconds);
// The output is cut to its first 120 user-perceived characters.
std::string maintenanceFailed(int32_t status, Text output);
// A task whose program is not installed here: `program` is its file name.
std::string maintenanceMissingProgram(Text program);
// Why a command's program (its file name) couldn't start; `error` is the
// start's errno. Begins with rHelperCouldntStart.
std::string commandCouldntStart(Text program, int error);
// A program (its file name) that ran past its time limit and was stopped.
std::string commandTimedOut(Text program, int64_t seconds);
std::string snapshotDeleteTitle(Text date);
std::string snapshotsPurgeable(Text size);
std::string insightFailed(Text error);

// Apps, startup items, security, permissions, helper and updates.
std::string trashedAppBody(Text app);
std::string uninstallBody(const std::vector<std::string>& items);
std::string uninstallAppStaysBody(Text path);
std::string permResetTitle(Text app, Text permission);
std::string permFallback(Text reason);
std::string severity(Text level);
std::string whyInvalid(Text detail);
std::string whyMissingProgram(Text path);
// Said first of a finding on a drop-in: the unit (its path) whose lines it adds to.
std::string whyDropIn(Text unit);
// A startup item or app whose command line doesn't tell which program it starts.
std::string whyUntoldCommand(Text command);
// The same for a line whose reading ran past the work any line that plainly starts one program takes.
std::string whyUntoldCommandPastBounds(Text command);
// A startup item or app whose command line names more files than are checked one by one.
std::string whyTooManyFiles(int64_t count, bool inTemporaryFolder);
std::string whyHiddenProgram(Text path);
std::string whyTemporaryProgram(Text path);
// A file of data, not the program, that a startup item's command line names in a temporary folder.
std::string whyTemporaryFile(Text path);
// A startup item's file too large to be read whole (its size as shown).
std::string whyUnreadJob(Text size);
// A startup item's file that is a link to `target`, which isn't there, or
// which leads round in a loop; one whose target lies in a temporary folder.
std::string whyLinkNowhere(Text target);
std::string whyLinkLoops(Text target);
std::string whyLinkedIntoTemporary(Text target);
// A folder a startup item's command line names in a temporary folder, or one of those folders itself.
std::string whyTemporaryFolder(Text path, bool isTemporaryFolder);
// A library a startup item's command line has loaded, by where it sits.
std::string whyTemporaryLibrary(Text path);
std::string whyHiddenLibrary(Text path);
// Said after a finding's first file where more of the files a command line
// names fail the same check.
std::string sameForMoreFiles(int64_t count);
// A command line or name as a finding shows it: whole up to a bound, past it
// the start and how many characters more there are.
std::string shownCommandPart(Text command);
std::string whyLibraryProgram(Text path);
std::string securityWatchTitle(Text check);
std::string securityWatchBody(Text name, Text severity);
std::string clamSwitch(Text path);
std::string whyClam(Text signature, Text path);
std::string clamFailed(Text error);
std::string clamPlaceFailed(Text error);
std::string whyKnownMalware(Text rule, OptionalText author, OptionalText description, Text path);
std::string updaterUpdatesHeader(int64_t n); // plain digits
std::string updaterUpToDate(int64_t n);
std::string updaterCouldntCheck(Text error);
std::string helperUnreachable(Text error);
// Where a browser's finding is, beside its name: "{browser}, {profile}".
std::string privacyPlace(Text browser, Text profile);
// The helper is installed where nothing starts it (no systemd) and doesn't run: how to start it.
std::string helperStoppedNoSystemd(Text program);
std::string appReason(OptionalText identifier);
std::string strongByID(Text identifier);
std::string strongByAgent(Text app);
std::string strongBySystemID(Text identifier);
std::string strongBySystemDaemon(Text identifier);
std::string weakByName(Text name);
std::string remnantContainer(Text identifier);
std::string remnantPrefs(Text identifier);
std::string remnantSupport(Text identifier);
std::string remnantCache(Text identifier);
std::string remnantState(Text identifier);
std::string remnantHTTP(Text identifier);
std::string remnantWebKit(Text identifier);
std::string remnantLogs(Text identifier);
std::string remnantScripts(Text identifier);
std::string installerZip(Text app);
std::string notOpenedFor(int64_t n);
std::string agentRuns(Text when, OptionalText program);
// A job file too large to be read whole (its size as shown), which its manager may still start.
std::string agentTooLargeToRead(Text size);
// A job file that is a link: where it leads; one that leads nowhere, or round in a loop.
std::string linkedTo(Text target);
std::string agentLinkNowhere(Text target);
std::string agentLinkLoops(Text target);
// A job whose command line doesn't tell which program it starts, and the programs it names.
std::string agentRunsUntold(Text when, const std::vector<std::string>& programs);
// A unit whose command a drop-in sets (its path), not the unit's own file.
std::string agentCommandFrom(Text dropIn);
std::string belongsTo(Text app);
std::string launchdCouldntLoad(int32_t code); // plain digits
std::string launchdRefused(int32_t code);     // plain digits
std::string statusChange(Text before, Text after);
std::string wasStopped(Text status);
std::string upToDate(Text version);
std::string updateAvailable(Text version);
std::string updateCurrentVersion(Text version);

// Menu bar, overview, check-up and settings.
std::string reasonExternalFull(Text disk);
std::string statusReasons(const std::vector<std::string>& reasons);
std::string cardFree(Text size);
std::string cardPressure(Text level);
std::string cardCPULoad(int64_t percent); // plain digits
std::string rateDown(Text rate);
std::string rateUp(Text rate);
std::string pressure(SystemFacts::Pressure pressure);
std::string networkQualityResult(int64_t down, int64_t up, std::optional<int64_t> responsiveness); // plain digits
// networkQualityFailed with why: "The test couldn’t run: <reason>."
std::string networkQualityFailedBecause(Text reason);
std::string snooze(Snooze snooze);
std::string alertTitle(AlertKind kind);
std::string alertBody(AlertKind kind, Text name);
// The low-disk alert's body with the limits in force: the free share in whole
// per cent, and the free space as the byte count shows it.
std::string lowDiskBody(Text name, int64_t percent, Text bytes);
std::string openAtLoginRefused(Text error);
std::string allTimeWindow(int64_t days);
std::string uptimeValue(int64_t days, int64_t hours);
std::string suggestNeverRun(Text tool);
std::string checkupScanning(int64_t examined, int64_t found);
std::string checkupFound(int64_t n, Text size);
std::string checkupNotChecked(int64_t n);
std::string checkupInUse(int64_t n);
std::string checkupAutoSafe(int64_t n, Text size);
std::string checkupCardSafe(int64_t n);
std::string lastRunLine(Text when);
std::string reminderInterval(ReminderInterval interval);

} // namespace S
} // namespace orvo
